// The file that keeps the SendingCount of offline records whose sending went
// unanswered: what reads from it (each line checked, damage told from good lines, the
// earlier form still read), and the store that keeps, replaces and forgets a record's
// count across instances, as a restart reads it.
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "intake/IntakeTestSupport.h"
#include "model/registration/UnansweredSendings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

using namespace orvik::zk7300::bll;

namespace {

const std::string kOldHead = "EKASA-SENDINGS 1\n";

// The bytes with the first `from` replaced by `to` (a damage the test makes).
std::string spoiled(std::string bytes, const std::string& from, const std::string& to) {
    const auto at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

// The bytes without their line `n` (the first line is 1).
std::string withoutLine(const std::string& bytes, int n) {
    std::size_t begin = 0;
    for (int i = 1; i < n; ++i) begin = bytes.find('\n', begin) + 1;
    return bytes.substr(0, begin) + bytes.substr(bytes.find('\n', begin) + 1);
}

}  // namespace

TEST(SendingCountsFile, TellsDamagedLinesFromGoodOnes) {
    const std::string two = encodeSendingCounts({{"O-1", 3}, {"O-2", 12}});
    struct Row {
        const char* name;
        std::string bytes;
        SendingCounts counts;  // those it vouches for
        std::optional<int32_t> mark;
        std::vector<std::size_t> damagedAt;
        bool linesLost = false;
    };
    const Row rows[] = {
        {"no record", encodeSendingCounts({}), {}, 0, {}},
        {"two records", two, {{"O-1", 3}, {"O-2", 12}}, 12, {}},
        {"a digit of a count changed", spoiled(two, "12 O-2", "13 O-2"), {{"O-1", 3}}, 12, {3}},
        {"printable bytes over a name", spoiled(two, "3 O-1", "3 O-7"), {{"O-2", 12}}, 12, {2}},
        {"a line's check changed", spoiled(two, "3 O-1 ", "3 O-1 0"), {{"O-2", 12}}, 12, {2}},
        {"a line lost whole", withoutLine(two, 2), {{"O-2", 12}}, 12, {}, true},
        {"the mark changed", spoiled(two, "SENDINGS 2 12", "SENDINGS 2 19"), {{"O-1", 3}, {"O-2", 12}}, std::nullopt, {1}},
        {"a line cut short", two.substr(0, two.size() - 5), {{"O-1", 3}}, 12, {3}},
        {"a mark a person set", "EKASA-SENDINGS 2 40\n" + withoutLine(two, 1), {{"O-1", 3}, {"O-2", 12}}, 40, {}, true},
        {"a mark not known", spoiled(encodeSendingCounts({}), "2 0 0", "2 - 0"), {}, std::nullopt, {1}},
        {"empty", "", {}, std::nullopt, {1}},
        {"earlier form, whole", kOldHead + "3 O-1\n12 O-2\n", {{"O-1", 3}, {"O-2", 12}}, 12, {}},
        {"earlier form, cut", kOldHead + "3 O-1\n4 O-2", {{"O-1", 3}}, std::nullopt, {3}},
        {"earlier form, no count", kOldHead + "3 O-1\nO-2\n", {{"O-1", 3}}, std::nullopt, {3}},
        {"earlier form, count zero", kOldHead + "0 O-1\n", {}, std::nullopt, {2}},
        {"earlier form, a count past 32 bits", kOldHead + "4294967298 O-1\n", {}, std::nullopt, {2}},
        {"earlier form, a name with a space", kOldHead + "3 O-1 x\n", {}, std::nullopt, {2}},
        {"earlier form, a control byte in the name", kOldHead + "3 O-\x01\n", {}, std::nullopt, {2}},
        {"earlier form, a name again after the damage", kOldHead + "3 O-1\nx\n9 O-1\n", {}, std::nullopt, {2, 3, 4}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const SendingsFile file = decodeSendingsFile(r.bytes);
        EXPECT_EQ(file.counts, r.counts);
        EXPECT_EQ(file.mark, r.mark);
        EXPECT_EQ(file.damagedAt, r.damagedAt);
        EXPECT_EQ(file.linesLost, r.linesLost);
        const bool whole = r.damagedAt.empty() && !r.linesLost && r.mark;
        EXPECT_EQ(file.whole(), whole);
        if (whole) {
            EXPECT_EQ(decodeSendingCounts(r.bytes), r.counts);
        } else {
            try {
                decodeSendingCounts(r.bytes);
                ADD_FAILURE() << "read as whole";
            } catch (const FmException& e) {
                EXPECT_EQ(e.code(), kDamagedSendingsFile);
            }
        }
        // Written back: what it vouched for stays, the damaged lines as they were, and
        // a file that could not vouch for every record still cannot.
        const SendingsFile again = decodeSendingsFile(encodeSendingsFile(file));
        EXPECT_EQ(again.counts, r.counts);
        if (!r.linesLost) {
            EXPECT_EQ(again.damaged, file.damaged);
        }
        EXPECT_EQ(again.mark, r.mark);
        EXPECT_EQ(again.whole(), whole);
    }
}

// Each step runs on a new instance over the same file, as each sending (and a restart)
// reads it afresh.
TEST(UnansweredSendings, KeepsEachRecordsCountUntilItIsForgotten) {
    testsupport::TempDir dir;
    const auto file = dir / UnansweredSendings::kFileName;
    auto store = [&] { return UnansweredSendings(file); };
    EXPECT_EQ(store().count("O-1"), 0) << "no file: nothing kept";
    EXPECT_TRUE(store().keep("O-1", 2));
    EXPECT_TRUE(store().keep("O-2", 5));
    EXPECT_TRUE(store().keep("O-1", 3));
    EXPECT_EQ(store().count("O-1"), 3);
    EXPECT_EQ(store().count("O-2"), 5);
    EXPECT_TRUE(store().keep("O-1", 0));
    EXPECT_EQ(store().count("O-1"), 0);
    EXPECT_EQ(store().count("O-2"), 5) << "another record's count stays";
    EXPECT_TRUE(store().keep("O-9", 0)) << "forgetting what is not kept";
    EXPECT_FALSE(store().keep("O 1", 2)) << "a name the file cannot hold";
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), UnansweredSendings::kFileName) << "no temporary file stays";
    EXPECT_TRUE(store().keep("O-2", 0));
    EXPECT_EQ(decodeSendingsFile(testsupport::readFile(file)).mark, 5) << "the mark never falls";

    // A file cut by a crash: the good lines still count, a record without one counts
    // on past the mark, and a keep writes the damaged line back as it was.
    EXPECT_TRUE(store().keep("O-2", 4));
    std::ofstream(file, std::ios::binary | std::ios::app) << "7 O-";
    EXPECT_EQ(store().count("O-2"), 4);
    EXPECT_EQ(store().count("O-7"), 5);
    EXPECT_TRUE(store().keep("O-2", 6));
    const std::string written = testsupport::readFile(file);
    EXPECT_EQ(written.substr(written.size() - 5), "7 O-\n");
    EXPECT_EQ(store().count("O-2"), 6);
    EXPECT_EQ(store().count("O-7"), 6);
    std::filesystem::remove(file);

    // An earlier form's file is read and written in the current form.
    testsupport::writeFile(file, kOldHead + "3 O-1\n");
    EXPECT_EQ(store().count("O-1"), 3);
    EXPECT_TRUE(store().keep("O-2", 1));
    EXPECT_EQ(decodeSendingCounts(testsupport::readFile(file)), (SendingCounts{{"O-1", 3}, {"O-2", 1}}));
    std::filesystem::remove(file);

    // A folder the file cannot be written in: the keep says so.
    const UnansweredSendings nowhere(dir / "missing" / UnansweredSendings::kFileName);
    EXPECT_FALSE(nowhere.keep("O-1", 2));
    EXPECT_EQ(nowhere.count("O-1"), 0);

    // A file that is there and cannot be read may hold the record's count: no count is
    // given (the record is not sent) and nothing is written over it.
    const auto unreadable = dir / "unreadable";
    std::filesystem::create_directory(unreadable);
    const UnansweredSendings folder(unreadable);
    EXPECT_THROW(folder.count("O-2"), std::runtime_error);
    EXPECT_FALSE(folder.keep("O-2", 6));
    EXPECT_TRUE(std::filesystem::is_directory(unreadable));
}

// A damaged file vouches only for the records of its good lines: any other record may
// have had its count on a damaged or lost line, so it counts on past the file's mark
// (which no count it kept exceeds), or, where the mark is not known, is not sent at
// all rather than given a count the service may have seen. Keeping a count leaves the
// damaged lines as they were.
TEST(UnansweredSendings, ADamagedFileNeverGivesACountItCannotVouchFor) {
    const std::string two = encodeSendingCounts({{"O-1", 3}, {"O-2", 12}});
    struct Row {
        const char* name;
        std::string bytes;
        const char* record;
        std::optional<int32_t> count;  // none: the record is not sent
    };
    const Row rows[] = {
        {"whole: a record not there", two, "O-9", 0},
        {"a good line", spoiled(two, "12 O-2", "13 O-2"), "O-1", 3},
        {"its count's digit changed", spoiled(two, "12 O-2", "13 O-2"), "O-2", 12},
        {"a name spoiled over it", spoiled(two, "3 O-1", "3 O-2"), "O-1", 12},
        {"its line lost whole", withoutLine(two, 2), "O-1", 12},
        {"a record the file never held", spoiled(two, "3 O-1", "3 O-7"), "O-9", 12},
        {"the mark spoiled, a good line", spoiled(two, "SENDINGS 2 12", "SENDINGS 2 19"), "O-2", 12},
        {"the mark spoiled, no line", spoiled(two, "SENDINGS 2 12", "SENDINGS 2 19"), "O-9", std::nullopt},
        {"earlier form, before the damage", kOldHead + "3 O-1\n4 O-", "O-1", 3},
        {"earlier form, cut in the record's own line", kOldHead + "3 O-1\n4 O-", "O-2", std::nullopt},
        {"earlier form, after the damage", kOldHead + "3 O-1\nx\n5 O-2\n", "O-2", std::nullopt},
        {"earlier form, named again after the damage", kOldHead + "3 O-1\n9 O-1\n", "O-1", std::nullopt},
        {"empty", "", "O-1", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        testsupport::TempDir dir;
        const auto file = dir / UnansweredSendings::kFileName;
        testsupport::writeFile(file, r.bytes);
        const UnansweredSendings store(file);
        if (r.count) {
            EXPECT_EQ(store.count(r.record), *r.count);
        } else {
            EXPECT_THROW(store.count(r.record), std::runtime_error);
        }
        // Another record's count kept: the damaged lines stay, and so does the answer.
        const SendingsFile before = decodeSendingsFile(r.bytes);
        ASSERT_TRUE(store.keep("O-5", 2));
        const std::string written = testsupport::readFile(file);
        if (!before.linesLost) {
            EXPECT_EQ(decodeSendingsFile(written).damaged, before.damaged) << written;
        }
        EXPECT_EQ(decodeSendingsFile(written).whole(), before.whole()) << written;
        if (r.count) {
            EXPECT_EQ(store.count(r.record), *r.count) << written;
        } else {
            EXPECT_THROW(store.count(r.record), std::runtime_error) << written;
        }
    }
}

// Every waiting record the damaged file cannot vouch for is named in one line, with
// the way out; the way out the log gives (a mark set by hand) sends no count twice,
// and mending a damaged line does not make the file vouch for a record whose line
// was lost.
TEST(UnansweredSendings, TheLogNamesEveryRecordItCannotVouchForAtOnce) {
    intaketest::RecordingLog log;
    testsupport::TempDir dir;
    const auto file = dir / UnansweredSendings::kFileName;
    const std::vector<std::string> waiting = {"O-1", "O-2", "O-3", "O-4"};
    const UnansweredSendings store(file, [&] { return waiting; });
    const std::string three = encodeSendingCounts({{"O-1", 3}, {"O-2", 4}, {"O-3", 6}});

    // The mark spoiled and two lines lost: the records not vouched for are not sent.
    testsupport::writeFile(file, spoiled(withoutLine(withoutLine(three, 3), 2), "SENDINGS 2 6", "SENDINGS 2 7"));
    EXPECT_THROW(store.count("O-2"), std::runtime_error);
    ASSERT_FALSE(log.lines().empty());
    const std::string told = log.lines().back().second;
    EXPECT_NE(told.find("offline records O-1, O-2, O-4"), std::string::npos) << told;
    EXPECT_EQ(told.find("O-3"), std::string::npos) << "vouched for: " << told;
    EXPECT_NE(told.find("EKASA-SENDINGS 2 <n>"), std::string::npos) << told;
    EXPECT_EQ(told.find("remove"), told.find("never remove") + 6) << "no way out removes the file: " << told;
    EXPECT_EQ(store.count("O-3"), 6);

    // The way out: the first line set by hand. Each record counts on past it.
    std::string bytes = testsupport::readFile(file);
    bytes = "EKASA-SENDINGS 2 100\n" + bytes.substr(bytes.find('\n') + 1);
    testsupport::writeFile(file, bytes);
    for (const char* name : {"O-1", "O-2", "O-4"}) EXPECT_EQ(store.count(name), 100) << name;
    EXPECT_EQ(store.count("O-3"), 6);

    // A line lost from a whole file (a hand edit): no longer whole, the records without
    // a line count on past the mark.
    testsupport::writeFile(file, withoutLine(three, 2));
    EXPECT_EQ(store.count("O-1"), 6);
    EXPECT_EQ(store.count("O-2"), 4);
}
