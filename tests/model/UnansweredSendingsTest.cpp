// The file that keeps the SendingCount of offline records whose sending went
// unanswered: what reads from it (damage refused, the counts before it kept), and the
// store that keeps, replaces and forgets a record's count across instances, as a
// restart reads it.
#include "foundation/FmException.h"
#include "model/registration/UnansweredSendings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <stdexcept>

using namespace orvik::zk7300::bll;

TEST(SendingCountsFile, ReadsWholeFilesAndRefusesDamage) {
    const std::string head = "EKASA-SENDINGS 1\n";
    struct Row {
        const char* name;
        std::string bytes;
        bool damaged;
        SendingCounts counts;  // all of them, or those before the damage
    };
    const Row rows[] = {
        {"no record", head, false, {}},
        {"two records", head + "3 O-1\n12 O-2\n", false, {{"O-1", 3}, {"O-2", 12}}},
        {"empty", "", true, {}},
        {"another head", "EKASA-SENDINGS 2\n3 O-1\n", true, {}},
        {"a line cut short", head + "3 O-1\n4 O-2", true, {{"O-1", 3}}},
        {"no count", head + "3 O-1\nO-2\n", true, {{"O-1", 3}}},
        {"a count that is no number", head + "3x O-1\n", true, {}},
        {"count zero", head + "0 O-1\n", true, {}},
        {"a negative count", head + "-2 O-1\n", true, {}},
        {"a count past 32 bits", head + "4294967298 O-1\n", true, {}},
        {"a name with a space", head + "3 O-1 x\n", true, {}},
        {"an empty name", head + "3 \n", true, {}},
        {"a control byte in the name", head + "3 O-\x01\n", true, {}},
        {"a name twice", head + "3 O-1\n4 O-1\n", true, {{"O-1", 3}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SendingCounts complete;
        if (r.damaged) {
            try {
                decodeSendingCounts(r.bytes, &complete);
                ADD_FAILURE() << "read as whole";
            } catch (const FmException& e) {
                EXPECT_EQ(e.code(), kDamagedSendingsFile);
            }
        } else {
            EXPECT_EQ(decodeSendingCounts(r.bytes, &complete), r.counts);
            EXPECT_EQ(encodeSendingCounts(r.counts), r.bytes);
        }
        EXPECT_EQ(complete, r.counts);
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

    // A file cut by a crash: the counts before the damage still count, and a keep
    // writes the damaged rest back as it was (it may hold another record's count).
    std::ofstream(file, std::ios::binary | std::ios::app) << "7 O-";
    EXPECT_EQ(store().count("O-2"), 5);
    EXPECT_TRUE(store().keep("O-2", 6));
    EXPECT_EQ(testsupport::readFile(file), "EKASA-SENDINGS 1\n6 O-2\n7 O-");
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

// A damaged file vouches only for the records of its whole lines before the damage
// that the damaged rest does not name: any other record may have its count in the
// rest, so asking for it fails (the record is not sent) rather than giving a count
// the service may have seen. Keeping a count leaves the rest as it was.
TEST(UnansweredSendings, ADamagedFileNeverGivesACountItCannotVouchFor) {
    const std::string head = "EKASA-SENDINGS 1\n";
    struct Row {
        const char* name;
        std::string bytes;
        const char* record;
        std::optional<int32_t> count;  // none: the record is not sent
    };
    const Row rows[] = {
        {"whole: a record not there", head + "3 O-1\n", "O-2", 0},
        {"before the damage", head + "3 O-1\n4 O-", "O-1", 3},
        {"cut in the record's own line", head + "3 O-1\n4 O-", "O-2", std::nullopt},
        {"after the damage", head + "3 O-1\nx\n5 O-2\n", "O-2", std::nullopt},
        {"a record the file never held", head + "3 O-1\nx\n", "O-9", std::nullopt},
        {"before the damage and named again after it", head + "3 O-1\n9 O-1\n", "O-1", std::nullopt},
        {"another head", "EKASA-SENDINGS 2\n3 O-1\n", "O-1", std::nullopt},
        {"empty", "", "O-1", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        testsupport::TempDir dir;
        const auto file = dir / UnansweredSendings::kFileName;
        std::ofstream(file, std::ios::binary) << r.bytes;
        const UnansweredSendings store(file);
        if (r.count) {
            EXPECT_EQ(store.count(r.record), *r.count);
        } else {
            EXPECT_THROW(store.count(r.record), std::runtime_error);
        }
        // Another record's count kept: the damaged rest stays behind the whole lines.
        ASSERT_TRUE(store.keep("O-5", 2));
        const std::string written = testsupport::readFile(file);
        SendingCounts before;
        std::size_t damageAt = 0;
        try {
            decodeSendingCounts(r.bytes, &before, &damageAt);
        } catch (const FmException&) {
        }
        EXPECT_EQ(written.substr(written.size() - (r.bytes.size() - damageAt)), r.bytes.substr(damageAt));
        if (r.count) {
            EXPECT_EQ(store.count(r.record), *r.count) << written;
        } else {
            EXPECT_THROW(store.count(r.record), std::runtime_error) << written;
        }
    }
}
