// The sales-summary reader over a hostile sales.db: a valid database with receipts of
// several kinds whose cells are then overwritten with values of any type (NULL,
// integers, reals, texts and blobs where numbers or dates belong), rows copied or
// removed, then every summary kind read and written as a report. Only the system's
// errors may come out; nothing crashes or reads past a value.
#include "FuzzSupport.h"

#include "config/Configuration.h"
#include "db/ReceiptDatabase.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "summaries/SummaryService.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds one database image per process, then gives each input its own copy to damage, read and
// throw away. The first two input bytes choose the summary kind and the range options, while the
// rest feeds the edits and then, from whatever they leave, the range's dates and numbers. The
// steps share a single path, so the order matters: old files are removed, the image is written and
// the edits' connection is closed before the service opens the file, and the service is gone
// before the files are removed again.
const std::filesystem::path& dbFile() {
    static const std::filesystem::path p = fuzzing::workDir("fuzz_sale_summary_db") / "sales.db";
    return p;
}

void removeFiles() { fuzzing::removeDatabaseFiles(dbFile()); }

// The options take this clock's address, so it is a static that outlives every database opened
// with it.
const ManualClock& fixedClock() {
    static const ManualClock c{std::chrono::system_clock::from_time_t(1735732800)};  // 2025-01-01 12:00 UTC
    return c;
}

// Needs a number of at least five characters, whose last five give the numeric one ("25010100001"
// gives 1), and a code of at least four bytes, copied without a terminator. The amount includes
// 23% VAT: 12.3 splits into 2.3 of tax and 10 of base.
ReceiptRecord receipt(const std::string& number, char type, double amount, const char* code, uint16_t tender) {
    ReceiptRecord r;
    r.uniqueNumber = number;
    r.number = std::stoi(number.substr(number.size() - 5));
    r.type = type;
    r.amount = amount;
    r.errCode = 1;
    r.uid = "O-" + number;
    r.vat.bva = amount * 0.23 / 1.23;
    r.vat.tbb = amount - r.vat.bva;
    r.rnd = 0.01;
    ReceiptItemRow it;
    std::memcpy(it.escSeq, code, 4);
    it.amount = amount;
    it.vat = 23;
    it.name = "item";
    it.mj = "ks";
    it.quantity = 1;
    r.items.push_back(it);
    r.tenders.push_back({tender, static_cast<float>(amount)});
    return r;
}

// A valid database: receipts of a closed day, open ones of several types, checkpointed
// into the main file.
const std::string& baseImage() {
    // Runs on the first call only; later inputs reuse the same bytes.
    static const std::string image = [] {
        removeFiles();
        {
            ReceiptDatabase::Options o;
            o.clock = &fixedClock();
            ReceiptDatabase db(dbFile().string(), o);
            db.insertReceipt("C", true, receipt("25010100001", '1', 12.3, "4AON", 1), 23, 19, 5, 0, 0, 0, "");
            db.insertReceipt("C", true, receipt("25010100002", '3', -5, "7NNN", 2), 23, 19, 5, 0, 0, 0, "TX2");
            db.insertReceipt("C", false, receipt("25010100003", '2', 7.5, "8ANN", 3), 23, 19, 5, 0, 0, 0, "");
            db.insertReceipt("C", true, receipt("25010100004", '1', 100, "1NNN", 9), 23, 19, 5, 0, 0, 0, "TX4");
            // Moves the write-ahead log into the main file, since only that file is read back and
            // the others are deleted.
            db.withConnection([](SQLite3Database& c) { c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
        }
        std::string bytes = fuzzing::readFile(dbFile());
        removeFiles();
        {
            // A closed day: written through the service, so its rows are as the program writes them.
            std::ofstream(dbFile(), std::ios::binary) << bytes;
            ReceiptDatabase::Options o;
            o.clock = &fixedClock();
            SummaryService service(dbFile().string(), 40, o);
            service.makeSummaryText("C", SummaryKind::Daily, Interval{});
            // Inserted after the daily summary, so the image also holds a receipt that came later
            // than it.
            service.insertReceipt("C", true, receipt("25010100005", '1', 3, "4AON", 1), 23, 19, 5, 0, 0, 0, "");
            service.database().withConnection(
                [](SQLite3Database& c) { c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
        }
        bytes = fuzzing::readFile(dbFile());
        removeFiles();
        return bytes;
    }();
    return image;
}

using fuzzing::Input;

// Returns the first column of each row. SQL that does not prepare gives an empty list, and a NULL
// becomes an empty string; finalizing a null statement does nothing.
std::vector<std::string> names(sqlite3* db, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
    sqlite3_finalize(st);
    return out;
}

// Column 1 of table_info is the column's name; column 0 is only its position.
std::vector<std::string> columns(sqlite3* db, const std::string& table) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + table + "\")").c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 1);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
    sqlite3_finalize(st);
    return out;
}

// Edits of the input applied to the database with the SQLite library itself: each
// names a table, a column and a row by number, and what happens there.
void edit(Input& in) {
    sqlite3* db = nullptr;
    if (sqlite3_open(dbFile().c_str(), &db) != SQLITE_OK) {
        // A failed open can still leave a handle that has to be closed.
        sqlite3_close(db);
        return;
    }
    // Sorted, so that the same input byte picks the same table in every run.
    const std::vector<std::string> tables = names(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    const int edits = in.byte() % 16;
    for (int e = 0; e < edits && in.n > 0 && !tables.empty(); ++e) {
        const std::string& table = tables[in.byte() % tables.size()];
        const std::vector<std::string> cols = columns(db, table);
        if (cols.empty()) continue;
        const std::string& col = cols[in.byte() % cols.size()];
        const int row = in.byte() % 8;
        const uint8_t what = in.byte();
        // With fewer rows than the offset the subquery yields NULL, which equals no rowid, so the
        // statement changes nothing.
        const std::string where = " WHERE rowid=(SELECT rowid FROM \"" + table + "\" LIMIT 1 OFFSET " +
                                  std::to_string(row) + ")";
        std::string sql;
        switch (what % 8) {
            case 6: sql = "DELETE FROM \"" + table + "\"" + where; break;
            case 7: sql = "INSERT INTO \"" + table + "\" SELECT * FROM \"" + table + "\"" + where; break;
            // Cases 0 to 5 share this one-parameter update and differ in the value bound below; 6
            // and 7 have no parameter, so nothing is bound for them.
            default: sql = "UPDATE \"" + table + "\" SET \"" + col + "\"=?" + where;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            continue;
        }
        switch (what % 8) {
            case 0: sqlite3_bind_null(st, 1); break;
            case 1: {
                const std::string b = in.bytes(8);
                int64_t v = 0;
                // The first byte is the highest: 01 02 gives 258, and eight FF bytes give -1. The
                // shift is done unsigned to avoid signed overflow.
                for (char x : b) v = static_cast<int64_t>(static_cast<uint64_t>(v) << 8 | static_cast<uint8_t>(x));
                sqlite3_bind_int64(st, 1, v);
                break;
            }
            case 2: {
                std::string b = in.bytes(8);
                // Pads a short piece with zeros so the copy below always has eight bytes. Any bit
                // pattern may result; SQLite stores a NaN as NULL.
                b.resize(8);
                double d;
                std::memcpy(&d, b.data(), 8);
                sqlite3_bind_double(st, 1, d);
                break;
            }
            case 3:
            case 4: {
                const std::string b = in.bytes(in.byte() % 40);
                // SQLite must take its own copy, because b is gone before the statement is
                // stepped. The bytes need not be valid UTF-8.
                sqlite3_bind_text(st, 1, b.data(), static_cast<int>(b.size()),
                                  SQLITE_TRANSIENT);
                break;
            }
            case 5: {
                const std::string b = in.bytes(in.byte() % 40);
                sqlite3_bind_blob(st, 1, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
                break;
            }
            default: break;
        }
        // The result is ignored: an edit that breaks a constraint, such as a copied row with a
        // duplicate key, leaves the table as it was.
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::configureVatRates();
    if (size < 2) return 0;
    const std::string& image = baseImage();
    removeFiles();
    // The temporary stream is flushed and closed at the end of this statement, before the edits
    // open the file.
    std::ofstream(dbFile(), std::ios::binary) << image;
    Input in{data + 2, size - 2};
    edit(in);
    // The report's range and kind.
    const auto kind = static_cast<SummaryKind>(data[0] % 6);
    Interval range;
    range.flags = data[1] & 0x0F;
    // Counts from midnight of the fixed clock's day: byte 30 gives that day, 0 gives 30 days
    // earlier and 255 gives 225 days later. The end is 0 to 63 days after the start, never before
    // it.
    range.from = 1735689600 + static_cast<int64_t>(in.byte()) * 86400 - 30 * 86400;
    range.to = range.from + static_cast<int64_t>(in.byte() % 64) * 86400;
    // One digit five times: 3 gives "25010133333". Any digit but 0 lies above the upper number set
    // below, so reversed ranges occur too.
    range.numberFrom = "250101" + std::string(5, static_cast<char>('0' + in.byte() % 10));
    range.numberTo = (data[1] & 0x10) ? std::string("25010100004") : std::string();
    // Gives TX0 to TX5, of which the image holds TX2 and TX4.
    if (data[1] & 0x20) range.numberFrom = "TX" + std::to_string(in.byte() % 6);
    {
        ReceiptDatabase::Options o;
        o.busyTimeoutMs = 0;
        o.clock = &fixedClock();
        SummaryService service(dbFile().string(), static_cast<int16_t>(20 + in.byte() % 60), o);
        try {
            (void)service.readSummary("C", kind, range);
        } catch (const FmException&) {
        }
        // A separate try, so the report is attempted even when the plain read was refused. Any
        // other exception type escapes and ends the run as a failure.
        try {
            service.makeSummaryText("C", kind, range);
            (void)service.getText();
        } catch (const FmException&) {
        }
    }
    removeFiles();
    return 0;
}
