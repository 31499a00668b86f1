#pragma once
// One eKasa exchange as the CHDU stores it (the frames' command, number and time, the
// request and answer XML), and the outbox that keeps such exchanges on disk until the
// CHDU holds them: a receipt's exchange is written here before its request goes to
// the service (as the offline record it would be), its answer joins it, and it goes
// only once the CHDU acknowledged it; one the CHDU refused waits in the data folder
// (one file each, written atomically) and is stored before any new receipt, at the
// next start or reconnect. An entry the CHDU keeps refusing is set aside after a
// bounded number of refusals (kept for a person, never deleted).
#include "model/registration/Registration.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::zk7300::bll {

struct ExchangeRecord {
    std::string command;  // "XO", "XL", "Xw", "XW", "XN" or "XE"
    uint32_t number = 0;
    std::tm time{};  // local time of the frames
    std::string request;
    std::string answer;
    bool withAnswer = false;  // the answer frame follows the request frame
};

// The kinds one numbered receipt's exchange is stored under: registered (XO, Xw, the
// latter beside an error receipt), offline (XN, also its write-ahead entry) and
// refused (XE). They are one receipt under one number.
inline constexpr std::array<std::string_view, 4> kReceiptKinds{"XO", "Xw", "XN", "XE"};
inline bool isReceiptKind(std::string_view command) {
    return std::find(kReceiptKinds.begin(), kReceiptKinds.end(), command) != kReceiptKinds.end();
}

// A damaged outbox file.
constexpr int16_t kDamagedOutboxEntry = -1280;
// An outbox that cannot be listed: it may hold receipt numbers, as a waiting one does
// (the code receipts are refused with while exchanges wait).
constexpr int16_t kOutboxUnlisted = registration::kExchangesWaiting;

// The file form: a line "EKASA-EXCHANGE 1", then lines "command XO", "number 123",
// "time YYYYMMDDhhmmss", "answer 0|1", "request <bytes>" and "response <bytes>", each
// length line followed by exactly that many bytes and LF. A record joined later (the
// exchange with its answer) follows as a block "joined <length> <checksum>" LF, the
// record in this form and LF, and replaces the one before it. Zero bytes may follow the
// records: room the entry keeps for its join, so the join does not grow the file. A
// line "printed" among the blocks marks the entry's receipt as needing no copy: its
// print was tried (printed, or the operator told it was not) or the operator was told
// to print a copy; an entry without it (all entries before the mark existed) needs one.
std::string encodeExchange(const ExchangeRecord& record);
// The last whole record. Bytes after it that are neither a whole joined block, the
// mark nor zero room are a join a power loss cut off: the record before it holds (its
// answer unknown) and `whole`, when given, is set false. `end`, when given, gets where
// the records end (a join or the mark goes there); `printed`, when given, whether the
// mark is there. FmException kDamagedOutboxEntry for a damaged first record.
ExchangeRecord decodeExchange(std::string_view text, bool* whole = nullptr, std::size_t* end = nullptr,
                              bool* printed = nullptr);

class ExchangeOutbox {
public:
    struct Listing;
    // The folder is made on the first keep.
    explicit ExchangeOutbox(std::filesystem::path folder);

    // The record with room for its join, written whole and synced before it takes its
    // name (the name then synced with the folder): into the spare a removed entry left
    // when there is one (its blocks already on disk, so only data is synced), else
    // through a temporary file. FmException kDamagedOutboxEntry naming the file when
    // it cannot be written. Gives the entry.
    // `listed`: the receipt's listing of the folder, taken before (the spare is used
    // only when it shows no entry); without it the folder is listed here.
    std::filesystem::path keep(const ExchangeRecord& record, const Listing* listed = nullptr);
    // The entry's record replaced: written after its records as a joined block with one
    // data sync (no new name, no folder sync; in the entry's room, the file does not
    // grow); an entry that does not read whole is written anew through a temporary
    // file (FmException kDamagedOutboxEntry when that fails).
    void replace(const std::filesystem::path& entry, const ExchangeRecord& record);
    // The entry marked "printed" (see encodeExchange): written after its records, in
    // its room; `synced`: with a data sync, for an entry that stays after this (a stop
    // then tells nobody to print a copy); without it for one removed right after (a
    // kill meanwhile leaves the mark in the page cache; a power loss may lose it, and a
    // copy is then asked for as before). False when the entry cannot be read whole or
    // the mark not written: the receipt then counts as not printed.
    bool markPrinted(const std::filesystem::path& entry, bool synced);
    // Whether the entry carries the mark; false when it cannot be read.
    bool printed(const std::filesystem::path& entry) const;
    // The entry and its count of refusals removed; false when it stays. The entry's file
    // becomes the spare the next `keep` writes into when there is none. `synced`: the
    // removal reaches the disk before this returns. An entry whose exchange the CHDU
    // holds and whose sale is recorded needs no sync: brought back by a power loss, it
    // is found in the CHDU at the next start and dropped again (its sale row found by
    // number and UID), and the next entry kept syncs the folder anyway. An entry never
    // stored needs it, or a receipt that failed could come back and be sent later.
    bool remove(const std::filesystem::path& entry, bool synced = true);
    // The receipt numbers the folder's entries hold, waiting, set aside or damaged,
    // read from their file names (so also of a file that cannot be read): the month
    // ("YYMM") of the frames' time and the number in it. Locations hold none.
    struct HeldNumber {
        std::string month;
        uint32_t number = 0;
        std::filesystem::path file;
    };
    // What the folder holds, from one reading of it: every decision of one receipt
    // (what waits, what is set aside, which numbers are held, whether the spare may
    // take the next entry) is made on the same listing.
    struct Listing {
        std::vector<std::filesystem::path> entries;   // waiting, oldest first
        std::vector<std::filesystem::path> setAside;  // ".setaside" and ".damaged", oldest first
        std::vector<HeldNumber> held;                 // of all of them
        // The listing after a flush: the entries it stored are gone, those it set aside
        // are counted as such.
        void settle(const std::vector<std::filesystem::path>& stored,
                    const std::vector<std::filesystem::path>& setAsideNow);
    };
    // FmException kOutboxUnlisted naming the folder and the failure when the folder
    // cannot be read whole (a partial listing could miss an entry that holds a
    // number, and a receipt would take it again); logged. A folder not made yet is an
    // empty outbox. A name the program cannot have written (a link, a pipe, another
    // account's file, a second name of another file) is set aside as "<name>.foreign" first, logged: it holds no
    // number and does not wait, so it refuses no receipt.
    Listing list() const;
    // What one listing holds, each read by a listing of its own (for checks outside a receipt).
    std::vector<std::filesystem::path> entries() const { return list().entries; }
    bool empty() const { return entries().empty(); }
    // The entries set aside, oldest first: refused again and again ("<name>.setaside")
    // or read whole but no exchange ("<name>.damaged"). Each still holds its number.
    std::vector<std::filesystem::path> setAside() const { return list().setAside; }
    std::vector<HeldNumber> heldNumbers() const { return list().held; }
    // The number an outbox file's name holds, when it is a receipt's entry (waiting,
    // set aside or damaged); nothing for any other name.
    static std::optional<HeldNumber> heldNumberOf(const std::string& fileName);
    // An entry whose exchange the CHDU holds while its sale cannot be made from it:
    // renamed "<name>.unrecorded" (synced) and kept for a person, never deleted. It
    // still holds its number; it no longer waits, as the CHDU holds its exchange.
    // Gives the new path; nothing when it could not be renamed (logged).
    std::optional<std::filesystem::path> keepUnrecorded(const std::filesystem::path& entry);
    // The entries set aside after refusals put back to be tried again (their refusals
    // counted afresh); a damaged one stays for a person. Gives how many.
    std::size_t restoreSetAside();
    // The damaged entries a person repaired put back to be stored: each that now reads
    // whole as an exchange of the kind and number its name holds (so it keeps the
    // number it held); any other stays damaged, logged. Gives how many.
    std::size_t restoreRepaired();

    // How one stored exchange went.
    enum class Verdict {
        Stored,       // the CHDU holds it: the entry goes
        Refused,      // the CHDU answered with a refusal: counted towards setting it aside
        Unreachable,  // no answer (link down): nothing counted, the flush stops
        KeptAside,    // the store kept the entry aside itself: it no longer waits
    };
    struct FlushResult {
        std::size_t left = 0;                            // entries still waiting
        std::vector<std::filesystem::path> setAsideNow;  // set aside by this flush
        bool unreadable = false;  // an entry could not be read (it waits, counted in `left`)
    };
    // Hands each kept exchange, oldest first, to `store` and removes it once stored;
    // stops at the first one not stored. A refusal is counted in "<name>.tries"; the
    // entry refused `maxRefusals` times (0: never) is renamed "<name>.setaside",
    // logged, and the flush goes on with the next. A file that reads but holds no
    // exchange is renamed to "<name>.damaged" (kept for a person to look at), logged
    // and reported as set aside. A file that cannot be read (twice) stops the flush
    // and stays waiting.
    using Store = std::function<Verdict(const ExchangeRecord&, const std::filesystem::path&)>;
    FlushResult flush(const Store& store, int maxRefusals);
    // The same over the entries of a listing taken before; `stored` (when given) gets
    // the entries that went.
    FlushResult flush(const std::vector<std::filesystem::path>& entries, const Store& store, int maxRefusals,
                      std::vector<std::filesystem::path>* stored = nullptr);
    // As above with true for stored and no setting aside; returns how many remain.
    std::size_t flush(const std::function<bool(const ExchangeRecord&)>& store);

    const std::filesystem::path& folder() const { return folder_; }

private:
    // Into the spare: true when kept; false to keep it otherwise (no spare, or it could
    // not be written); FmException when its name did not reach the disk.
    bool keepInSpare(const std::filesystem::path& path, std::string& image, const Listing* listed);
    // The entry's file renamed to the spare; false when it is not fit for one or a
    // spare is there already.
    bool becomeSpare(const std::filesystem::path& entry);
    // A name of the outbox's files that holds what the program cannot have written
    // (a link, a pipe, another account's file, a second name of another file) renamed "<name>.foreign" and logged;
    // true when it was such a name (then neither read nor listed).
    bool setAsideForeign(const std::filesystem::path& path) const;

    std::filesystem::path folder_;
};

}  // namespace orvik::zk7300::bll
