// Random walks over months of receipts checked against a true month kept beside them:
// the numbering (makeUniqueNumber, the record the sales database gives, its note and
// its mark of the CHDU's last record) on a real sales database, with a CHDU and a
// service whose records are the truth. Every disturbance a till meets is in the walk:
// receipts registered, refused by the service or refused before sending, locations
// registered or refused, stops, the note's writes failing, the database lost or
// unreadable, an older copy of it put back, the operator's --month-last-receipt, days
// and months going by, five- and six-digit CHDUs, months past 31,070 and 100,000
// receipts. No number may be given twice in a month, and a receipt is refused for an
// unknown last number only where the CHDU's last record is no printed receipt (a
// location or a refused receipt) and the record was disturbed. A failing seed is
// printed; keep it as a row of kSeeds.
#include "db/ReceiptDatabase.h"
#include "foundation/FmException.h"
#include "model/registration/ReceiptNumbering.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace bll = orvik::zk7300::bll;
namespace fs = std::filesystem;

namespace {

// The note's tables refuse writes while `fail` is set, as a full disk or an I/O error
// would refuse them.
int refuseNoteWrites(void* fail, int action, const char* table, const char*, const char*, const char*) {
    if (!*static_cast<bool*>(fail) || !table) return SQLITE_OK;
    const std::string name = table;
    const bool write = action == SQLITE_INSERT || action == SQLITE_UPDATE;
    return write && (name == "MonthNumbers" || name == "MonthChduMarks") ? SQLITE_DENY : SQLITE_OK;
}

// The truth of one month at the CHDU and the service.
struct TrueMonth {
    std::set<uint32_t> used;                  // every number sent to the service or stored in the CHDU
    std::set<std::pair<int, uint32_t>> printed;  // (day, number) of each printed copy
    uint32_t highest = 0;
};

class Walk {
public:
    Walk(unsigned seed, const fs::path& folder) : random_(seed), folder_(folder) {
        digits_ = pick(2) ? 5 : 6;
        day_ = 1 + pick(20);
        open();
        // The month may begin where its counter passes 31,070 or 100,000 soon.
        const uint32_t starts[] = {0, 31066, 63836, 99997};
        const uint32_t start = starts[pick(4)];
        if (start > 0) {
            TrueMonth& t = truth();
            for (uint32_t n = 1; n <= start; ++n) t.used.insert(n);
            t.highest = start;
            t.printed.insert({day_, start});
            chduLast_ = numberText(start);
            db_->noteNumberGiven(month(), start);
            db_->noteChduMark(month(), ChduMark{numberText(start - 1), numberText(start)});
        }
    }

    // One step; false when the walk found a fault (said through gtest).
    void step() {
        const int kind = static_cast<int>(pick(100));
        if (kind < 40) receipt(Outcome::Registered);
        else if (kind < 48) receipt(Outcome::Refused);
        else if (kind < 52) receipt(Outcome::NotSent);
        else if (kind < 57) location(pick(2) == 0);
        else if (kind < 62) restart();
        else if (kind < 67) copies_.push_back({copyOfDatabase(), databaseWhole_});
        else if (kind < 71) putBack();
        else if (kind < 73) lose(false);
        else if (kind < 75) lose(true);
        else if (kind < 80) {
            failNotes_ = !failNotes_;
            note(failNotes_ ? "the note's writes fail" : "the note's writes work");
        }
        else if (kind < 83) vouch();
        else if (kind < 90) nextDay();
        else receipt(Outcome::Registered);
    }

    const std::string& trace() const { return trace_; }

private:
    enum class Outcome { Registered, Refused, NotSent };

    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }
    fs::path dbPath() const { return folder_ / "sales.db"; }
    std::string month() const {
        char text[32];
        std::snprintf(text, sizeof text, "%02d%02d", year_ % 100, month_ + 1);
        return text;
    }
    std::tm today() const {
        std::tm t{};
        t.tm_year = year_ - 1900;
        t.tm_mon = month_;
        t.tm_mday = day_;
        return t;
    }
    TrueMonth& truth() { return months_[month()]; }
    // A number as this CHDU names it: the day and the counter, cut to five digits by a
    // five-digit CHDU.
    std::string numberText(uint32_t counter) const {
        char text[40];
        std::snprintf(text, sizeof text, "%02d%02d%02d", year_ % 100, month_ + 1, day_);
        if (digits_ == 5) {
            char cut[16];
            std::snprintf(cut, sizeof cut, "%05u", counter % 100000);
            return text + std::string(cut);
        }
        return bll::uniqueNumberText(text, counter);
    }
    void note(const std::string& what) { trace_ += what + "\n"; }

    void open() {
        ReceiptDatabase::Options options;
        options.afterOpen = [this](sqlite3* handle) { sqlite3_set_authorizer(handle, refuseNoteWrites, &failNotes_); };
        db_.reset();
        db_ = std::make_unique<ReceiptDatabase>(dbPath().string(), options);
        failedMonths_.clear();
        ++run_;  // each opening is a start of the program
    }

    // What the program's numbering reads of its own record, and writes after it, as the
    // model does: the note, the sales rows and the mark; the pending sales (rows the
    // database did not take) count as given.
    bll::MonthRecord recorded(const std::string& m) {
        bll::MonthRecord record;
        try {
            record = bll::monthRecordOf(db_->notedLastNumber(m), db_->lastReceiptNumber(m), db_->chduMark(m),
                                        failedMonths_.count(m) != 0);
        } catch (const std::exception&) {
            record = bll::MonthRecord{};
        }
        for (uint32_t n : pending_[m]) record.last = std::max(record.last, n);
        return record;
    }
    template <class F>
    bool tryWrite(const std::string& m, F write) {
        try {
            write();
            return true;
        } catch (const std::exception&) {
            // The model marks the month's note as failed for the rest of the run; after a
            // restart only the mark left behind tells that the record is incomplete.
            failedMonths_.insert(m);
            disturbed_ = true;
            return false;
        }
    }

    // The numbering of one receipt; nothing when refused for an unknown last number.
    std::optional<bll::UniqueNumber> number() {
        bll::NumberingSources sources;
        sources.recorded = [this](const std::string& m) { return recorded(m); };
        sources.printed = [this](const std::tm& day, uint32_t n) {
            return truth().printed.count({day.tm_mday, n}) != 0;
        };
        sources.run = std::to_string(run_);
        const std::string last = chduLast_;
        {
            const bll::MonthRecord r = recorded(month());
            note("  (record " + std::to_string(r.last) + ", mark " +
                 (r.mark ? r.mark->seen + " / " + r.mark->next : std::string("none")) + ")");
        }
        try {
            bll::UniqueNumber n = bll::makeUniqueNumber(last, today(), sources);
            const bool marked = tryWrite(month(), [&] { db_->noteChduMark(month(), ChduMark{last, n.text}); });
            // Current again once marked, until a write of the month fails in this run.
            if (marked && databaseWhole_ && !failedMonths_.count(month())) disturbed_ = false;
            return n;
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), bll::kLastNumberUnknown) << e.what() << "\n" << trace_;
            note("refused -1285 (CHDU last " + last + ")");
            EXPECT_TRUE(disturbed_) << "refused while the record was current\n" << trace_;
            // A five-digit 31070 may be a refused location's 131070: the copy of receipt
            // 31070 cannot tell.
            const bool locationsNumber = last.size() == 11 && last.compare(6, 5, "31070") == 0;
            EXPECT_FALSE(lastIsPrinted_ && !vouchedLow_ && !locationsNumber)
                << "refused where the CHDU's last record is a printed receipt\n" << trace_;
            return std::nullopt;
        }
    }

    void receipt(Outcome outcome) {
        const std::optional<bll::UniqueNumber> n = number();
        if (!n) return;
        vouchedLow_ = false;
        const uint32_t counter = static_cast<uint32_t>(n->counter);
        note(std::string(outcome == Outcome::Registered ? "sale " : outcome == Outcome::Refused ? "refused " : "unsent ") +
             n->text);
        if (outcome == Outcome::NotSent) return;
        TrueMonth& t = truth();
        EXPECT_TRUE(t.used.insert(counter).second) << "number " << n->text << " given twice\n" << trace_;
        t.highest = std::max(t.highest, counter);
        chduLast_ = numberText(counter);
        if (outcome == Outcome::Refused) {
            lastIsPrinted_ = false;
            tryWrite(month(), [&] { db_->noteNumberGiven(month(), counter); });
            return;
        }
        lastIsPrinted_ = true;
        printedSinceRefusedLocation_ = true;
        t.printed.insert({day_, counter});
        ReceiptRecord row;
        row.uniqueNumber = n->text;
        row.number = static_cast<int32_t>(counter % 100000);
        row.uid = "O-1";
        row.errCode = 1;
        // A sale the database does not take waits in the pending sales (a file of its own,
        // which no copy of the database puts back) and is recorded with the next one.
        pending_[month()].push_back(counter);
        try {
            for (const auto& [m, numbers] : pending_)
                for (uint32_t p : numbers) {
                    row.uniqueNumber = m + "01" + (p > 99999 ? std::to_string(p) : std::to_string(100000 + p).substr(1));
                    row.number = static_cast<int32_t>(p % 100000);
                    db_->insertReceipt("chdu", true, row, 20, 10, 0, 0, 0, 0, row.uniqueNumber);
                }
            pending_.clear();
        } catch (const std::exception&) {
        }
    }

    void location(bool refused) {
        // Two refused locations of one day with no printed receipt between them leave the
        // CHDU naming one record (131070 of that day) both times; a copy of the record
        // taken after the first and put back after the second cannot be told from the
        // truth by the CHDU's printed copies, only by its refused receipts' records read
        // minute by minute. The walk keeps to what a few reads can tell: the second is
        // registered.
        if (refused && refusedLocationDay_ == day_ && !printedSinceRefusedLocation_) refused = false;
        // As the model notes the month's count before a location is stored.
        const std::optional<bll::UniqueNumber> next = number();
        if (!next) return;
        const std::string seen = chduLast_;
        note(std::string(refused ? "refused location" : "location") + " after " + seen);
        const uint32_t count = static_cast<uint32_t>(next->counter - 1);
        if (tryWrite(month(), [&] { db_->noteNumberGiven(month(), count); }))
            tryWrite(month(), [&] { db_->noteChduMark(month(), ChduMark{seen, bll::locationMark(count, next->date)}); });
        if (!refused) return;  // a registered location leaves the CHDU's last receipt as it was
        chduLast_ = numberText(bll::kLastReceiptNumber + 1);
        lastIsPrinted_ = false;
        refusedLocationDay_ = day_;
        printedSinceRefusedLocation_ = false;
    }

    void restart() {
        note("restart");
        open();
    }

    std::vector<std::string> copyOfDatabase() {
        note("copy taken");
        db_.reset();
        std::vector<std::string> files;
        for (const char* extra : {"", "-wal", "-shm"}) {
            std::ifstream in(dbPath().string() + extra, std::ios::binary);
            files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        open();
        return files;
    }

    void writeDatabase(const std::vector<std::string>& files) {
        db_.reset();
        const char* extras[] = {"", "-wal", "-shm"};
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string path = dbPath().string() + extras[i];
            fs::remove(path);
            if (!files[i].empty()) std::ofstream(path, std::ios::binary) << files[i];
        }
        open();
    }

    void putBack() {
        if (copies_.empty()) return;
        note("an older copy put back");
        const auto& [files, whole] = copies_[pick(static_cast<unsigned>(copies_.size()))];
        writeDatabase(files);
        databaseWhole_ = whole;
        disturbed_ = true;
    }

    void lose(bool junk) {
        note(junk ? "database unreadable" : "database lost");
        writeDatabase({junk ? std::string(4096, 'Z') : std::string(), {}, {}});
        databaseWhole_ = !junk;
        disturbed_ = true;
    }

    // The operator's reading of the month's last number, the true one or (where its
    // successor's copy shows it) one too low.
    void vouch() {
        if (!databaseWhole_) {
            writeDatabase({std::string(), {}, {}});  // moved aside first, as the message says
            databaseWhole_ = true;
        }
        const TrueMonth& t = truth();
        uint32_t number = t.highest;
        vouchedLow_ = number > 0 && t.printed.count({day_, number}) && pick(3) == 0;
        if (vouchedLow_) --number;
        note("--month-last-receipt " + std::to_string(number));
        const bool failing = failNotes_;
        failNotes_ = false;
        bll::noteMonthLastReceipt(*db_, month(), number, std::to_string(run_));
        failNotes_ = failing;
        disturbed_ = true;
    }

    void nextDay() {
        if (day_ < 28) {
            ++day_;
            note("next day");
            return;
        }
        // A new month: its numbers begin again.
        day_ = 1;
        refusedLocationDay_ = 0;
        if (++month_ == 12) {
            month_ = 0;
            ++year_;
        }
        note("next month " + month());
        lastIsPrinted_ = false;
        vouchedLow_ = false;
    }

    std::mt19937 random_;
    fs::path folder_;
    std::unique_ptr<ReceiptDatabase> db_;
    int digits_ = 6;
    int year_ = 2026, month_ = 10, day_ = 1;
    std::string chduLast_;
    std::map<std::string, TrueMonth> months_;
    std::map<std::string, std::vector<uint32_t>> pending_;
    std::set<std::string> failedMonths_;
    std::vector<std::pair<std::vector<std::string>, bool>> copies_;  // the files, and whether they were a database
    unsigned run_ = 0;
    int refusedLocationDay_ = 0;
    bool printedSinceRefusedLocation_ = true;
    bool failNotes_ = false;
    bool databaseWhole_ = true;
    bool disturbed_ = false;
    bool lastIsPrinted_ = false;
    bool vouchedLow_ = false;
    std::string trace_;
};

}  // namespace

TEST(NumberingWalk, NoNumberTwiceAndNoRefusalWhereTheRecordOrTheChduTells) {
    // Seeds that once failed stay here as rows; the rest are drawn anew each run and
    // printed on failure.
    const unsigned kSeeds[] = {1396186794, 1027195562, 1424025278, 1893947221, 355290633, 1241787675, 2378876620, 1485167843,
                               1960672658, 2484397411, 3991800437};
    std::vector<unsigned> seeds(std::begin(kSeeds), std::end(kSeeds));
    if (const char* one = std::getenv("ORVIK_WALK_SEED")) {
        seeds = {static_cast<unsigned>(std::stoul(one))};
    } else {
        std::random_device device;
        for (int i = 0; i < 24; ++i) seeds.push_back(device());
    }
    for (unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        testsupport::TempDir dir;
        Walk walk(seed, dir.path());
        for (int step = 0; step < 150 && !::testing::Test::HasFailure(); ++step) walk.step();
        if (::testing::Test::HasFailure()) {
            std::printf("failing seed %u:\n%s", seed, walk.trace().c_str());
            break;
        }
    }
}
