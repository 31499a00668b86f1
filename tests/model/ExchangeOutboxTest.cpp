// The outbox of exchanges the CHDU refused: the file form read back exactly, damaged
// files refused with the system's error, the answer joined to a kept entry (and a
// join a power loss cut off read as no answer), and the flush: oldest first, stopping
// at the first refusal, a damaged file set aside without blocking the others.
#include "foundation/FmException.h"
#include "intake/IntakeTestSupport.h"
#include "model/ExchangeOutbox.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace orvik::zk7300::bll;

namespace {

ExchangeRecord record(const std::string& command, uint32_t number, int minute) {
    ExchangeRecord r;
    r.command = command;
    r.number = number;
    r.time.tm_year = 126;
    r.time.tm_mon = 11;
    r.time.tm_mday = 14;
    r.time.tm_hour = 12;
    r.time.tm_min = minute;
    r.request = std::string("<?xml version=\"1.0\"?><request n=\"") + std::to_string(number) + "\">\n\r\0</request>";
    r.answer = number % 2 ? "<answer/>" : "";
    r.withAnswer = number % 2;
    return r;
}

}  // namespace

TEST(ExchangeOutbox, FileFormReadsBackExactly) {
    for (const auto& r : {record("XO", 17, 5), record("XN", 131108, 59), record("Xw", 0, 0)}) {
        ExchangeRecord back = decodeExchange(encodeExchange(r));
        EXPECT_EQ(back.command, r.command);
        EXPECT_EQ(back.number, r.number);
        EXPECT_EQ(back.request, r.request);
        EXPECT_EQ(back.answer, r.answer);
        EXPECT_EQ(back.withAnswer, r.withAnswer);
        EXPECT_EQ(std::mktime(&back.time), [&] {
            std::tm t = r.time;
            t.tm_isdst = -1;
            return std::mktime(&t);
        }());
    }
}

TEST(ExchangeOutbox, DamagedFilesAreRefused) {
    const std::string good = encodeExchange(record("XO", 17, 5));
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const std::string cases[] = {
        "",
        "EKASA-EXCHANGE 2\n",
        good.substr(0, good.size() - 1),
        replaced("command XO", "command XX"),
        replaced("number 17", "number -17"),
        replaced("number 17", "number 99999999999"),
        replaced("time 2026", "time 2O26"),
        replaced("time 20261214", "time 20261314"),
        replaced("answer 1", "answer 2"),
        replaced("request ", "request 999999999999"),
        replaced("request ", "request 9"),
        replaced("response 9", "response 1"),
    };
    for (const auto& text : cases) {
        try {
            decodeExchange(text);
            ADD_FAILURE() << "accepted: " << testing::PrintToString(text);
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), kDamagedOutboxEntry);
        }
    }
}

TEST(ExchangeOutbox, FlushStoresOldestFirstAndStopsAtARefusal) {
    testsupport::TempDir dir;
    intaketest::RecordingLog log;
    ExchangeOutbox outbox(dir / "ekasaOutbox");
    EXPECT_TRUE(outbox.empty());
    EXPECT_EQ(outbox.flush([](const ExchangeRecord&) { return true; }), 0u) << "no folder yet";
    outbox.keep(record("XO", 1, 1));
    outbox.keep(record("XO", 2, 2));
    outbox.keep(record("XO", 3, 3));
    ASSERT_EQ(outbox.entries().size(), 3u);

    std::vector<uint32_t> stored;
    EXPECT_EQ(outbox.flush([&](const ExchangeRecord& r) {
        stored.push_back(r.number);
        return r.number != 2;
    }), 2u);
    EXPECT_EQ(stored, (std::vector<uint32_t>{1, 2}));

    // A damaged file is set aside; the rest go on.
    testsupport::writeFile(outbox.entries()[0], "EKASA-EXCHANGE 1\ncommand XO\n");
    stored.clear();
    EXPECT_EQ(outbox.flush([&](const ExchangeRecord& r) {
        stored.push_back(r.number);
        return true;
    }), 0u);
    EXPECT_EQ(stored, std::vector<uint32_t>{3});
    EXPECT_TRUE(outbox.empty());
    EXPECT_TRUE(log.contains(kDamagedOutboxEntry, ".exchange"));
    int damaged = 0;
    for (const auto& e : std::filesystem::directory_iterator(outbox.folder()))
        damaged += e.path().extension() == ".damaged";
    EXPECT_EQ(damaged, 1);
}

// The answer joins the kept entry as a block appended to it: read back in place of
// the kept record, and a second join replaces the first. The entry keeps its name.
TEST(ExchangeOutbox, AJoinedRecordIsReadInPlaceOfTheKeptOne) {
    testsupport::TempDir dir;
    ExchangeOutbox outbox(dir / "ekasaOutbox");
    ExchangeRecord kept = record("XN", 40, 7);
    const auto entry = outbox.keep(kept);
    ExchangeRecord answered = record("XO", 41, 8);
    answered.number = 40;
    outbox.replace(entry, answered);
    ExchangeRecord corrected = answered;
    corrected.answer = "<answer again/>";
    outbox.replace(entry, corrected);
    ASSERT_EQ(outbox.entries(), std::vector<std::filesystem::path>{entry});

    const std::string text = testsupport::readFile(entry);
    EXPECT_EQ(text.rfind(encodeExchange(kept), 0), 0u) << "the kept record stays first, unchanged";
    bool whole = false;
    const ExchangeRecord back = decodeExchange(text, &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(back.command, "XO");
    EXPECT_EQ(back.answer, "<answer again/>");
    EXPECT_TRUE(back.withAnswer);
    EXPECT_EQ(back.request, answered.request);
}

// A power loss while the answer was appended leaves any prefix of the block, or the
// file grown with zeros: the kept record holds (the answer unknown, as when the stop
// came before the join), the flush hands it on and logs the cut; the next join
// writes the entry anew instead of appending behind the cut.
TEST(ExchangeOutbox, AJoinCutOffReadsAsTheKeptRecordWithoutAnswer) {
    const ExchangeRecord kept = record("XN", 52, 9);
    const std::string first = encodeExchange(kept);
    testsupport::TempDir dir;
    ExchangeOutbox scratch(dir / "scratch");
    const auto joinedEntry = scratch.keep(kept);
    scratch.replace(joinedEntry, record("XO", 53, 9));
    const std::string block = testsupport::readFile(joinedEntry).substr(first.size());
    ASSERT_EQ(block.rfind("joined ", 0), 0u);

    std::vector<std::string> tails;
    for (std::size_t n : {std::size_t{1}, std::size_t{7}, block.find('\n'), block.find('\n') + 1, block.size() / 2,
                          block.size() - 1})
        tails.push_back(block.substr(0, n));
    tails.push_back(std::string(block.size(), '\0'));
    std::string wrongSum = block;
    wrongSum[block.size() - 3] ^= 0x20;
    tails.push_back(wrongSum);
    tails.push_back("x");
    for (const auto& tail : tails) {
        SCOPED_TRACE(testing::PrintToString(tail.substr(0, 40)));
        bool whole = true;
        const ExchangeRecord back = decodeExchange(first + tail, &whole);
        EXPECT_FALSE(whole);
        EXPECT_EQ(back.command, "XN");
        EXPECT_EQ(back.number, 52u);
        EXPECT_EQ(back.request, kept.request);
    }

    intaketest::RecordingLog log;
    ExchangeOutbox outbox(dir / "ekasaOutbox");
    const auto entry = outbox.keep(kept);
    testsupport::writeFile(entry, first + block.substr(0, block.size() / 2));
    std::vector<std::string> commands;
    EXPECT_EQ(outbox.flush([&](const ExchangeRecord& r) {
        commands.push_back(r.command);
        return false;
    }), 1u);
    EXPECT_EQ(commands, std::vector<std::string>{"XN"});
    EXPECT_TRUE(log.contains(kDamagedOutboxEntry, "cut off"));

    ExchangeRecord answered = record("XO", 53, 9);
    outbox.replace(entry, answered);
    EXPECT_EQ(testsupport::readFile(entry), encodeExchange(answered));
}
