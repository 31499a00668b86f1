// The file that keeps the SendingCount of offline records whose sending went
// unanswered: what reads from it (damage refused, the counts before it kept), and the
// store that keeps, replaces and forgets a record's count across instances, as a
// restart reads it.
#include "foundation/FmException.h"
#include "model/registration/UnansweredSendings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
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

    // A file cut by a crash: the counts before the damage still count, and the next
    // keep writes it whole again.
    std::ofstream(file, std::ios::binary | std::ios::app) << "7 O-";
    EXPECT_EQ(store().count("O-2"), 5);
    EXPECT_TRUE(store().keep("O-3", 4));
    EXPECT_EQ(decodeSendingCounts([&] {
                  std::ifstream in(file, std::ios::binary);
                  return std::string(std::istreambuf_iterator<char>(in), {});
              }()),
              (SendingCounts{{"O-2", 5}, {"O-3", 4}}));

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
