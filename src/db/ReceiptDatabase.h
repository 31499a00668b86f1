#pragma once
// The local record of issued receipts: Sales/sales.db in the program folder.
//
// Opening creates, cleans, seeds and converts the file and never throws a
// database error (nor opens a database whose file, -wal, -shm or -journal is not
// this user's own, foundation/OwnEntry.h): failures go to the program log (code -1019) and warnings about
// the conversion to the user interface (asyncNotify, never blocking). Every
// operation afterwards holds one mutex for its whole length, so a bill insert,
// a daily close and a registration update on different threads never interleave
// on the one connection. A receipt is written in one transaction: all its rows
// or none.
#include "db/ReceiptRecord.h"
#include "db/SQLite3.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class Clock;

// What the program's record of a month knows of the CHDU's last record: the one the
// CHDU named when the record last gave a number (`seen`), and what that number may
// have made it name since (`next`: the number's text, or a word the numbering gives a
// meaning). A record that names neither of what the CHDU names now is behind it.
struct ChduMark {
    std::string seen;
    std::string next;
};

class ReceiptDatabase {
public:
    static constexpr int kSchemaVersion = 2;

    struct Options {
        int busyTimeoutMs = 10000;
        // The clock of the date texts (receipt date, registration date); the
        // program clock (ClockLocator) when null.
        const Clock* clock = nullptr;
        // Called with the raw connection right after the file is open, before the
        // rest of the opening: a seam for fault injection (authorizer, hooks).
        std::function<void(sqlite3*)> afterOpen;
    };

    explicit ReceiptDatabase(const std::string& path);
    ReceiptDatabase(const std::string& path, Options options);
    ~ReceiptDatabase();
    ReceiptDatabase(const ReceiptDatabase&) = delete;
    ReceiptDatabase& operator=(const ReceiptDatabase&) = delete;

    // False when the file could not be opened; every operation then tries to open it
    // again and, when that fails too, raises SQLite3Error "Receipt database is not open".
    bool isConnected() const noexcept { return connection_ != nullptr; }

    // Records one receipt with its tenders and items in one transaction. Any
    // failure leaves no row of the receipt and raises SQLite3Error.
    void insertReceipt(const char* chduId, bool vatPayer, const ReceiptRecord& record, int vatb, int vatr, int vat3,
                       int vat1o, int vat2o, int vat3o, const std::string& transactionId);

    // True while some receipt is in no daily close.
    bool hasOpenReceipts();

    // True when that receipt is recorded: the one with that OKP (the digest of its
    // signed request), or without an OKP ("err", empty) one with that unique number.
    bool hasReceipt(const std::string& uniqueNumber, const std::string& okp);
    // The local time ("%Y-%m-%d %H:%M:%S") of the latest recorded receipt with that
    // unique number when it was recorded as registered online (with its uid, not
    // offline and registered by a later sending); nothing otherwise or when none is
    // recorded.
    std::optional<std::string> receiptTime(const std::string& uniqueNumber);

    // The highest receipt number recorded in the month ("YYMM"): the counter after the
    // date of the unique numbers of that month (every digit, past 99999 too); 0 when
    // none is recorded. Read from the rows once a month and then kept, raised by each
    // receipt recorded here, so it costs the same however full the month is. Raises
    // SQLite3Error when the database cannot be read.
    uint32_t lastReceiptNumber(const std::string& month);
    // The unique number of the highest-numbered receipt recorded in the month ("YYMM"),
    // as it was recorded; nothing when none is. Raises SQLite3Error when the database
    // cannot be read.
    std::optional<std::string> lastRecordedReceipt(const std::string& month);

    // The program's note of a month ("YYMM"): begun (0) before the month's first
    // request goes out, raised for each refused receipt (which gets no sales row) and
    // to the count before a location. Nothing for a month without a note. One look-up
    // by the month.
    std::optional<uint32_t> notedLastNumber(const std::string& month);
    // Raises the month's note to `number` (a higher note stays); makes it when missing.
    void noteNumberGiven(const std::string& month, uint32_t number);

    // The month's mark of the CHDU's last record; nothing for a month without one (a
    // note an older version wrote). One look-up by the month.
    std::optional<ChduMark> chduMark(const std::string& month);
    // Replaces the month's mark (makes it when missing).
    void noteChduMark(const std::string& month, const ChduMark& mark);

    // Stores the late registration (uid, now) of every receipt with that unique number.
    void updateRegistration(const std::string& uniqueNumber, const std::string& uid);

    // Runs fn(SQLite3Database&) under the database's lock, for the summaries and
    // the daily close; wrap writes in an SQLite3Transaction.
    template <class F>
    decltype(auto) withConnection(F&& fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::forward<F>(fn)(connected());
    }

private:
    struct Opening;
    SQLite3Database& connected();
    std::string nowText() const;
    // Raises the kept last number of the receipt's month (under mutex_).
    void keepRecorded(const std::string& uniqueNumber);

    std::mutex mutex_;
    void open();

    std::unique_ptr<SQLite3Database> connection_;
    std::map<std::string, uint32_t> monthLast_;  // lastReceiptNumber by month, under mutex_
    std::string path_;
    Options options_;
};

// Folder "Sales" with the file "sales.db" in the given program folder; the
// folder is created when missing. The folder of this user that others may use is
// narrowed (0700; not logged). Raises FmException -1104 "No access granted for db file"
// when the folder cannot be made, and names the folder when it is not this user's own
// (foundation/OwnEntry.h); the database files are the opening's to check. The path returned names the folders as they really are (no
// link on the way): SQLite opens it following no link.
std::filesystem::path salesDatabasePath(const std::filesystem::path& programFolder);

// Begins the database at `path` (this user's own, closed in this process) anew: its
// whole contents, with what its -wal holds, are copied into a new file of mode 0600
// (VACUUM INTO) that then takes its name, and the old -wal and -shm are removed. A
// descriptor of the old files, held by whoever could open them before, reaches nothing
// written afterwards. Empty when done or there is no database; otherwise why not (the
// database is then as it was).
std::string renewDatabaseFile(const std::string& path);

// Item classification by the four-character item code (missing characters count
// as zero bytes).
int16_t specialRegIdOf(std::string_view escSeq) noexcept;
int16_t negativeTypeIdOf(std::string_view escSeq) noexcept;

// The schema script that a new file is created with (version 2).
const char* receiptSchemaScript() noexcept;
