// The rules of offline records that need no device: the values derived from a record
// name, the default listing bounds, the printout's frame, and the run over the
// listing (limit, batches, cancellation, records that stay listed, failures).
#include "model/registration/OfflineReceipts.h"

#include "foundation/FmException.h"
#include "foundation/UserInterface.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace orvik::zk7300::bll;

namespace {

// Both values come from one 18-character record name: yymmdd plus the counter for the sale, and
// the counter plus one for the location. They fail separately: a wrong length gives "" and -1,
// while a counter that isn't a number gives -1 but still yields a sale text.
TEST(OfflineRecordName, GivesTheSalesNumberAndTheLocationNumber) {
    struct Case {
        const char* name;
        const char* uniqueNumber;
        int16_t locationNumber;
    };
    // The location number is an int16_t, so the large counter expects the narrowed value: 131100 -
    // 2 * 65536 = 28.
    const Case cases[] = {
        // 6 May 2021 12:30, record 000042: the sale "21050600042"; a location resends as 43.
        {"202105061230000042", "21050600042", 43},
        // A month's 131099th receipt keeps every digit of its counter.
        {"202105061230131099", "210506131099", static_cast<int16_t>(131100)},
        {"20210506123000004", "", -1},                   // 17 characters: neither
        {"202105061230--0042", "210506-0042", -1},      // no number where it stands
        {"", "", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offlineUniqueNumber(c.name), c.uniqueNumber) << c.name;
        EXPECT_EQ(offlineLocationNumber(c.name), c.locationNumber) << c.name;
    }
}

TEST(OfflineFilter, ZeroDatesBecomeTheDefaultRangeAndNumberRangesStillDecide) {
    EKasa::BillFilter none;
    applyDefaultBounds(none);
    EXPECT_DOUBLE_EQ(none.from.date, EKasa::encodeDate(2021, 1, 1));
    EXPECT_DOUBLE_EQ(none.to.date, EKasa::encodeDate(2100, 12, 31));
    // Both times stay zero, so each default bound means midnight at the start of its day.
    EXPECT_DOUBLE_EQ(none.from.time + none.to.time, 0);
    // One minute before the lower bound, 1 January 2021 at 00:00.
    EXPECT_FALSE(none.matches("202012312359000001"));
    EXPECT_TRUE(none.matches("202101010000000002"));
    EXPECT_TRUE(none.matches("210012310000000003"));
    EXPECT_FALSE(none.matches("210012310001000004")) << "the upper bound is 31 December 2100 at 00:00";

    // Default dates are filled in beside a number range but don't take part in matching: record 2
    // of 2019 passes although it is older than 2021, and record 4 of 2021 fails although its date
    // fits.
    EKasa::BillFilter numbers;
    numbers.setNumbers(2, 3);
    applyDefaultBounds(numbers);
    EXPECT_DOUBLE_EQ(numbers.from.date, EKasa::encodeDate(2021, 1, 1));
    EXPECT_EQ(numbers.from.number, 2);
    EXPECT_TRUE(numbers.matches("201901010000000002")) << "a number range ignores the dates";
    EXPECT_FALSE(numbers.matches("202101010000000004"));

    EKasa::BillFilter dated;
    dated.setDates(EKasa::encodeDate(2024, 3, 1), EKasa::encodeDate(2024, 3, 31));
    applyDefaultBounds(dated);
    EXPECT_DOUBLE_EQ(dated.from.date, EKasa::encodeDate(2024, 3, 1)) << "chosen dates stay";
}

// The 40-dash rule follows each block that has text, never the head, so an empty list gives just
// the head and the ending.
TEST(UnsentPrintout, FramesTheBlocksAndEndsWithSevenLinesAndTheCut) {
    const std::string rule(40, '-');
    const std::string end = "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\x1B" "i";
    EXPECT_EQ(unsentPrintout("HEAD\r\n", {}), "HEAD\r\n" + end);
    EXPECT_EQ(unsentPrintout("HEAD\r\n", {"A\r\n", "", "B\r\n"}),
              "HEAD\r\nA\r\n" + rule + "\r\nB\r\n" + rule + "\r\n" + end)
        << "a record without a block is left out";
}

// Progress as the run reports it.
class RecordingProgress final : public ProgressNotifier {
public:
    void start(const std::string& title, const std::string&, int max) override {
        ++starts;
        maximum = max;
        // The parameter hides the member of the same name, so this-> is needed.
        this->title = title;
    }
    void progressMade(const std::string&, int position) override { positions.push_back(position); }
    void end(const std::string& text) override {
        ++ends;
        endText = text;
    }
    // Counts reported positions: with cancelAfter 3 it turns true once the third record is
    // reported. A negative value never cancels.
    bool isCancelled() override { return cancelAfter >= 0 && static_cast<int>(positions.size()) >= cancelAfter; }

    // A maximum still at -1 shows that start() was never called.
    int starts = 0, ends = 0, maximum = -1, cancelAfter = -1;
    // The initial endText differs from "", so a run that ends with an empty text can be told from
    // one that never ended.
    std::string title, endText = "not ended";
    std::vector<int> positions;
};

// A CHDU listing of `count` records from `first` on; sent records leave it unless they
// are "stuck".
struct Listing {
    std::vector<std::string> records;
    std::set<std::string> stuck;
    int listings = 0;
    std::vector<std::string> sent;

    // The stuck records are the first ones, so they take up the head of every later listing.
    Listing(int count, int stuckCount = 0) {
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "20250101120000%04d", i);
            records.push_back(name);
            if (i <= stuckCount) stuck.insert(name);
        }
    }
    // The CHDU lists at most 100 at once.
    std::vector<std::string> list() {
        // Empty listings count too, which is how the cases see the extra request after a full
        // batch.
        ++listings;
        return {records.begin(), records.begin() + std::min<std::size_t>(records.size(), offline::kBatchSize)};
    }
    // The name must still be listed, because erasing the end iterator is undefined. A stuck record
    // stays in place and is listed again.
    void send(const std::string& name) {
        sent.push_back(name);
        if (!stuck.count(name)) records.erase(std::find(records.begin(), records.end(), name));
    }
};

// A listing shorter than 100 ends the run, and so does one with nothing new. With 230 records, 50
// of them stuck, the listings bring 100, 50, 50 and 30 new ones; the fourth holds only 80 and is
// the last. A limit of 0 or below means all.
TEST(OfflineRun, LimitBatchesStuckRecordsAndCancellation) {
    struct Case {
        const char* what;
        int records, stuck, limit, cancelAfter;
        int sent, listings, maximum;
    };
    const Case cases[] = {
        {"limit 10 of 250", 250, 0, 10, -1, 10, 1, 77},
        {"all: batches of 100, then a shorter one", 250, 0, 0, -1, 250, 3, 77},
        {"all: a full batch, then an empty listing", 100, 0, -1, -1, 100, 2, 77},
        {"a short batch is not listed again", 99, 0, 0, -1, 99, 1, 77},
        // 100 records stay listed: the second listing holds nothing new and ends the run.
        {"records that stay listed end the run", 130, 100, 0, -1, 100, 2, 77},
        {"stuck records are skipped, the rest still sent", 230, 50, 0, -1, 230, 4, 77},
        {"cancelled after three", 250, 0, 0, 3, 3, 1, 77},
        {"nothing listed", 0, 0, 0, -1, 0, 1, -1},
    };
    for (const auto& c : cases) {
        Listing chdu(c.records, c.stuck);
        RecordingProgress progress;
        progress.cancelAfter = c.cancelAfter;
        // The last callback supplies the progress maximum, which reaches start() unchanged even
        // when a limit is set.
        const int sent = sendOfflineBatches([&] { return chdu.list(); },
                                            [&](const std::string& n) { chdu.send(n); }, progress, c.limit,
                                            [] { return 77; });
        EXPECT_EQ(sent, c.sent) << c.what;
        EXPECT_EQ(static_cast<int>(chdu.sent.size()), c.sent) << c.what;
        EXPECT_EQ(std::set<std::string>(chdu.sent.begin(), chdu.sent.end()).size(), chdu.sent.size())
            << c.what << ": no record is sent twice in one run";
        EXPECT_EQ(chdu.listings, c.listings) << c.what;
        EXPECT_EQ(progress.maximum, c.maximum) << c.what;
        // One start and one end cover the whole run, however many batches it takes; an empty first
        // listing shows no progress at all.
        EXPECT_EQ(progress.starts, c.records > 0 ? 1 : 0) << c.what;
        EXPECT_EQ(progress.ends, c.records > 0 ? 1 : 0) << c.what;
        if (c.records > 0) {
            EXPECT_EQ(progress.title, "Odosielanie offline dokladov") << c.what;
            EXPECT_EQ(progress.endText, "") << c.what;
            // One position is reported per record sent. The assertion stops here on a mismatch, so
            // back() below never reads an empty vector.
            ASSERT_EQ(static_cast<int>(progress.positions.size()), c.sent) << c.what;
            if (c.sent > 0) {
                // Positions run on across batches instead of starting again at each listing.
                EXPECT_EQ(progress.positions.back(), c.sent) << c.what;
            }
        }
    }
}

TEST(OfflineRun, AFailureEndsTheProgressAndPassesOn) {
    Listing chdu(5);
    RecordingProgress progress;
    int calls = 0;
    EXPECT_THROW(sendOfflineBatches([&] { return chdu.list(); },
                                    [&](const std::string& n) {
                                        // Thrown before chdu.send(), so the second record is
                                        // neither noted as sent nor taken off the listing.
                                        if (++calls == 2) throw FmException(-1, "EKasa offline on Offline sending");
                                        chdu.send(n);
                                    },
                                    progress, 0, [] { return 5; }),
                 FmException);
    // The progress must be closed on the exception path as well, exactly once, before the caller
    // gets the exception.
    EXPECT_EQ(progress.ends, 1);
    EXPECT_EQ(progress.endText, "");
    // Only the first of five was sent; the four left include the one that failed.
    EXPECT_EQ(chdu.records.size(), 4u) << "the records after the failure stay for the next run";
}

}  // namespace
