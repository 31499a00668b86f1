// The outbox of exchanges the CHDU refused: the file form read back exactly, damaged
// files refused with the system's error, the answer joined to a kept entry (and a
// join a power loss cut off read as no answer), and the flush: oldest first, stopping
// at the first refusal, a damaged file set aside without blocking the others.
#include "foundation/FmException.h"
#include "intake/IntakeTestSupport.h"
#include "model/registration/ExchangeOutbox.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // It still holds its number: counted among the entries set aside.
    EXPECT_EQ(outbox.setAside().size(), 1u);
}

// What holds a receipt number and what gives it back. A file that cannot be read now
// (an I/O error, no descriptor left) says nothing of the entry: it stays waiting, the flush stops at it
// and nothing is set aside; one read whole but no exchange is set aside and reported.
// Every entry's number is known from its name, readable or not; the entries set aside
// after refusals are put back by restoreSetAside, a damaged one is not.
TEST(ExchangeOutbox, AnEntryThatCannotBeReadWaitsAndEveryNumberStaysHeld) {
    testsupport::TempDir dir;
    intaketest::RecordingLog log;
    ExchangeOutbox outbox(dir / "ekasaOutbox");
    const auto first = outbox.keep(record("XO", 7, 1));
    const auto second = outbox.keep(record("XN", 8, 2));
    // No descriptor left while the listed entries are read: the program's own entry
    // cannot be read now.
    const std::vector<std::filesystem::path> listed = outbox.entries();
    ASSERT_EQ(listed.size(), 2u);
    std::vector<uint32_t> stored;
    ExchangeOutbox::FlushResult result;
    {
        // A call through the log before the descriptors run out: the sanitizers' type
        // check of a first call tests the memory it reads through a pipe.
        LogLocator::get()->log(0, "the descriptors run out");
        struct rlimit was {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowestFree, 0);
        ::close(lowestFree);
        struct rlimit none = was;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
        result = outbox.flush(
            listed,
            [&](const ExchangeRecord& r, const std::filesystem::path&) {
                stored.push_back(r.number);
                return ExchangeOutbox::Verdict::Stored;
            },
            5);
        ::setrlimit(RLIMIT_NOFILE, &was);
    }
    EXPECT_TRUE(result.unreadable);
    EXPECT_EQ(result.left, 2u) << "the unreadable entry and the one behind it wait";
    EXPECT_TRUE(result.setAsideNow.empty());
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(first)) << "not renamed";
    EXPECT_TRUE(log.contains(kDamagedOutboxEntry, "cannot be read now"));

    std::vector<std::pair<std::string, uint32_t>> held;
    for (const auto& h : outbox.heldNumbers()) held.emplace_back(h.month, h.number);
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::pair<std::string, uint32_t>>{{"2612", 7}, {"2612", 8}}));

    // Read whole but no exchange: set aside, reported, still holding its number.
    std::filesystem::remove(first);
    testsupport::writeFile(first, "EKASA-EXCHANGE 1\ncommand XO\n");
    result = outbox.flush([](const ExchangeRecord&, const std::filesystem::path&) {
        return ExchangeOutbox::Verdict::Refused;
    }, 1);
    ASSERT_EQ(result.setAsideNow.size(), 2u) << "the damaged one, then the one refused once";
    EXPECT_EQ(result.setAsideNow[0].extension(), ".damaged");
    EXPECT_EQ(result.setAsideNow[1].extension(), ".setaside");
    EXPECT_EQ(outbox.setAside().size(), 2u);
    EXPECT_EQ(outbox.heldNumbers().size(), 2u);

    EXPECT_EQ(outbox.restoreSetAside(), 1u);
    EXPECT_EQ(outbox.entries(), std::vector<std::filesystem::path>{second});
    EXPECT_EQ(outbox.setAside().size(), 1u) << "the damaged file stays for a person";
    EXPECT_FALSE(std::filesystem::exists(second.string() + ".tries"));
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

// A power loss while the answer was written leaves any prefix of the block (in the
// entry's zero room, or the file grown): the kept record holds (the answer unknown,
// as when the stop came before the join), the flush hands it on and logs the cut; the
// next join writes the entry anew instead of behind the cut. Zeros alone after the
// records are the room itself: the entry reads whole.
TEST(ExchangeOutbox, AJoinCutOffReadsAsTheKeptRecordWithoutAnswer) {
    const ExchangeRecord kept = record("XN", 52, 9);
    const std::string first = encodeExchange(kept);
    testsupport::TempDir dir;
    ExchangeOutbox scratch(dir / "scratch");
    const auto joinedEntry = scratch.keep(kept);
    scratch.replace(joinedEntry, record("XO", 53, 9));
    std::string block = testsupport::readFile(joinedEntry).substr(first.size());
    block.erase(block.find_last_not_of('\0') + 1);  // the room after it
    ASSERT_EQ(block.rfind("joined ", 0), 0u);

    std::vector<std::string> tails;
    for (std::size_t n : {std::size_t{1}, std::size_t{7}, block.find('\n'), block.find('\n') + 1, block.size() / 2,
                          block.size() - 1}) {
        tails.push_back(block.substr(0, n));
        tails.push_back(block.substr(0, n) + std::string(64, '\0'));
    }
    tails.push_back(std::string(block.size(), '\0') + block.substr(block.size() / 2));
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

    for (const std::string& room : {std::string(1, '\0'), std::string(block.size() * 3, '\0')}) {
        bool whole = false;
        std::size_t end = 0;
        EXPECT_EQ(decodeExchange(first + room, &whole, &end).number, 52u);
        EXPECT_TRUE(whole);
        EXPECT_EQ(end, first.size());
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

// A removed entry's file is the next entry's spare: the next entry is written over it
// whole (nothing of the one before shows through) and its join lands in the room the
// file already has. Never while another entry waits (a power loss could bring the
// spare back under its old name, ahead of it), and never a large file.
TEST(ExchangeOutbox, ARemovedEntryIsTheNextOnesSpare) {
    testsupport::TempDir dir;
    ExchangeOutbox outbox(dir / "ekasaOutbox");
    const auto spare = outbox.folder() / ".spare";
    auto inode = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };

    ExchangeRecord large = record("XO", 1, 1);
    large.request.append(40000, '#');
    const auto first = outbox.keep(large);
    const ino_t file = inode(first);
    const auto size = std::filesystem::file_size(first);
    ASSERT_TRUE(outbox.remove(first, false));
    EXPECT_EQ(inode(spare), file);
    EXPECT_TRUE(outbox.empty());

    const ExchangeRecord small = record("XN", 2, 2);
    const auto second = outbox.keep(small);
    EXPECT_EQ(inode(second), file);
    EXPECT_FALSE(std::filesystem::exists(spare));
    const std::string text = testsupport::readFile(second);
    EXPECT_EQ(text.size(), size);
    EXPECT_EQ(text.rfind(encodeExchange(small), 0), 0u);
    EXPECT_EQ(text.find('#'), std::string::npos) << "the entry before shows through";
    ExchangeRecord answered = record("XO", 3, 2);
    outbox.replace(second, answered);
    EXPECT_EQ(std::filesystem::file_size(second), size) << "the join grew the file";
    bool whole = false;
    EXPECT_EQ(decodeExchange(testsupport::readFile(second), &whole).command, "XO");
    EXPECT_TRUE(whole);

    // Another entry waits: the new one is not written into the spare.
    const auto waiting = outbox.keep(record("XO", 4, 3));
    ASSERT_TRUE(outbox.remove(second, true));
    const auto next = outbox.keep(record("XO", 5, 4));
    EXPECT_EQ(inode(spare), file);
    EXPECT_EQ(outbox.entries(), (std::vector<std::filesystem::path>{waiting, next}));

    // A large entry is removed, not kept as the spare; with a spare there already, the
    // removed entry goes too.
    ASSERT_TRUE(outbox.remove(waiting, true));
    EXPECT_FALSE(std::filesystem::exists(waiting));
    EXPECT_EQ(inode(spare), file);
    ASSERT_TRUE(outbox.remove(next, true));
    ExchangeRecord huge = record("XO", 6, 5);
    huge.request.append(200000, 'B');
    std::filesystem::remove(spare);
    const auto hugeEntry = outbox.keep(huge);
    ASSERT_TRUE(outbox.remove(hugeEntry, true));
    EXPECT_FALSE(std::filesystem::exists(spare));
    EXPECT_FALSE(std::filesystem::exists(hugeEntry));
}

// A spare the program did not leave (another account's file, a second name of another
// file, one others may write) takes no exchange: the entry is a file of its own and the
// file under the spare's name keeps its bytes.
TEST(ExchangeOutbox, ASpareThatIsNotTheProgramsOwnTakesNoExchange) {
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path& spare, const std::filesystem::path& theirs)> leave;
        bool needsRoot;
    };
    const Row rows[] = {
        {"another account's", [](const std::filesystem::path& spare, const std::filesystem::path&) {
             testsupport::writeFile(spare, std::string(100, 'T'));
             ASSERT_EQ(::chown(spare.c_str(), 65534, 65534), 0);
         }, true},
        {"a second name", [](const std::filesystem::path& spare, const std::filesystem::path& theirs) {
             std::filesystem::create_hard_link(theirs, spare);
         }, false},
        {"open to others", [](const std::filesystem::path& spare, const std::filesystem::path&) {
             testsupport::writeFile(spare, std::string(100, 'T'));
             ::chmod(spare.c_str(), 0666);
         }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        testsupport::TempDir dir;
        ExchangeOutbox outbox(dir / "ekasaOutbox");
        const auto spare = outbox.folder() / ".spare";
        const auto theirs = dir / "theirs";
        testsupport::writeFile(theirs, std::string(100, 'T'));
        std::filesystem::create_directories(outbox.folder());
        ASSERT_NO_FATAL_FAILURE(row.leave(spare, theirs));
        const std::string left = testsupport::readFile(spare);

        const ExchangeRecord kept = record("XO", 7, 1);
        const auto entry = outbox.keep(kept);
        EXPECT_EQ(testsupport::readFile(entry).rfind(encodeExchange(kept), 0), 0u);
        EXPECT_EQ(testsupport::readFile(spare), left);
        EXPECT_EQ(testsupport::readFile(theirs), std::string(100, 'T'));
    }
}

// One listing gives all a receipt decides on: what waits, what is set aside and the
// numbers all of them hold (also of a set-aside entry); after a flush the listing drops
// what was stored and counts what was set aside. A folder that is not there yet is an
// empty outbox; one that cannot be read is no empty answer but the system's error.
TEST(ExchangeOutbox, OneListingHoldsWhatWaitsAndAFolderThatCannotBeListedIsAnError) {
    testsupport::TempDir dir;
    intaketest::RecordingLog log;
    EXPECT_TRUE(ExchangeOutbox(dir / "missing").list().entries.empty());

    ExchangeOutbox outbox(dir / "ekasaOutbox");
    const auto stored = outbox.keep(record("XO", 7, 1));
    const auto refused = outbox.keep(record("XN", 8, 2));
    const auto location = outbox.keep(record("XL", 131072, 3));
    testsupport::writeFile(refused.string() + ".tries", "4");
    ExchangeOutbox::Listing listing = outbox.list();
    EXPECT_EQ(listing.entries, (std::vector<std::filesystem::path>{stored, refused, location}));
    EXPECT_EQ(listing.held.size(), 2u) << "a location holds no receipt number";
    std::vector<std::filesystem::path> gone;
    const auto result = outbox.flush(
        listing.entries,
        [&](const ExchangeRecord& r, const std::filesystem::path&) {
            return r.number == 7 ? ExchangeOutbox::Verdict::Stored : ExchangeOutbox::Verdict::Refused;
        },
        5, &gone);
    EXPECT_EQ(gone, std::vector<std::filesystem::path>{stored});
    ASSERT_EQ(result.setAsideNow.size(), 1u) << "refused the fifth time";
    listing.settle(gone, result.setAsideNow);
    EXPECT_EQ(listing.entries, std::vector<std::filesystem::path>{location});
    EXPECT_EQ(listing.setAside, result.setAsideNow);
    ASSERT_EQ(listing.held.size(), 1u);
    EXPECT_EQ(listing.held[0].number, 8u);
    EXPECT_EQ(listing.held[0].file, result.setAsideNow[0]);
    const ExchangeOutbox::Listing again = outbox.list();
    EXPECT_EQ(again.entries, listing.entries);
    EXPECT_EQ(again.setAside, listing.setAside);

    // A file where the folder should be: no listing, the code receipts are refused with.
    testsupport::writeFile(dir / "notAFolder", "x");
    try {
        ExchangeOutbox(dir / "notAFolder").list();
        ADD_FAILURE() << "listed";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), kOutboxUnlisted);
        EXPECT_NE(std::string(e.what()).find("cannot be listed"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(log.contains(kOutboxUnlisted, "notAFolder"));
}

// The "printed" mark: read back after the kept record and after a join, made once
// (a second mark changes nothing), kept in the entry's room (the file does not grow),
// and absent from an entry written before it existed. An entry that does not read
// cannot be marked, and counts as not printed.
TEST(ExchangeOutbox, ThePrintedMarkIsReadBackWhereverTheEntryStands) {
    testsupport::TempDir dir;
    ExchangeOutbox outbox(dir / "ekasaOutbox");
    for (const bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "after its join" : "the kept record");
        const auto entry = outbox.keep(record("XN", 31, 1));
        ExchangeRecord answered = record("XO", 31, 1);
        answered.answer = "<answer/>";
        answered.withAnswer = true;
        if (joined) outbox.replace(entry, answered);
        EXPECT_FALSE(outbox.printed(entry)) << "no mark: a copy is asked for";
        const auto size = std::filesystem::file_size(entry);
        ASSERT_TRUE(outbox.markPrinted(entry, true));
        ASSERT_TRUE(outbox.markPrinted(entry, false));
        EXPECT_TRUE(outbox.printed(entry));
        EXPECT_EQ(std::filesystem::file_size(entry), size);
        const std::string text = testsupport::readFile(entry);
        bool whole = false, printed = false;
        const ExchangeRecord back = decodeExchange(text, &whole, nullptr, &printed);
        EXPECT_TRUE(whole);
        EXPECT_TRUE(printed);
        EXPECT_EQ(back.command, joined ? "XO" : "XN");
        EXPECT_EQ(text.find("printed\n"), text.rfind("printed\n")) << "marked once";
        ASSERT_TRUE(outbox.remove(entry));
    }
    // An old entry's bytes (no room, no mark) and a file that is no exchange.
    const auto old = dir / "ekasaOutbox" / "20261216101000-000000-XO-0000000032.exchange";
    testsupport::writeFile(old, encodeExchange(record("XO", 32, 2)));
    EXPECT_FALSE(outbox.printed(old));
    EXPECT_TRUE(outbox.markPrinted(old, true)) << "the mark grows a file without room";
    EXPECT_TRUE(outbox.printed(old));
    EXPECT_EQ(decodeExchange(testsupport::readFile(old)).number, 32u);
    testsupport::writeFile(old, "EKASA-EXCHANGE 1\ncommand XO\n");
    EXPECT_FALSE(outbox.markPrinted(old, true));
    EXPECT_FALSE(outbox.printed(old));
}

// A damaged entry a person repaired is put back only when it reads whole as the
// exchange its name holds (kind and number): one still damaged, one holding another
// number or kind, or one whose name is not an entry's (nor would be once put back)
// stays set aside, logged.
TEST(ExchangeOutbox, ARepairedEntryIsPutBackOnlyAsTheExchangeItsNameHolds) {
    testsupport::TempDir dir;
    intaketest::RecordingLog log;
    ExchangeOutbox outbox(dir / "ekasaOutbox");
    outbox.keep(record("XO", 40, 1));  // makes the folder
    ASSERT_TRUE(outbox.remove(outbox.entries()[0]));
    const auto folder = dir / "ekasaOutbox";
    struct Case {
        const char* name;
        std::string bytes;
        bool back;
    };
    const std::vector<Case> cases = {
        {"20261216101000-000000-XO-0000000041.exchange.damaged", encodeExchange(record("XO", 41, 1)), true},
        {"20261216101100-000000-XO-0000000042.exchange.damaged", "EKASA-EXCHANGE 1\ncommand XO\n", false},
        {"20261216101200-000000-XO-0000000043.exchange.damaged", encodeExchange(record("XO", 44, 1)), false},
        {"20261216101300-000000-XN-0000000045.exchange.damaged", encodeExchange(record("XO", 45, 1)), false},
        {"20261216101400-000000-XO-0000000046.exchange.damaged",
         encodeExchange(record("XO", 46, 1)) + "joined 9 0\n", false},
        {"short.exchange.damaged", encodeExchange(record("XO", 47, 1)), false},
        // Put back, it would end in ".exchange-0": neither waiting nor set aside, its
        // number held by its name and its exchange never stored.
        {"20261216101500-000000-XO-0000000048.exchange-0.damaged", encodeExchange(record("XO", 48, 1)), false},
    };
    for (const auto& c : cases) testsupport::writeFile(folder / c.name, c.bytes);
    EXPECT_EQ(outbox.restoreRepaired(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.back);
    }
    ASSERT_EQ(outbox.entries().size(), 1u);
    EXPECT_EQ(decodeExchange(testsupport::readFile(outbox.entries()[0])).number, 41u);
    EXPECT_TRUE(log.contains(kDamagedOutboxEntry, "not what its name says"));
    EXPECT_TRUE(log.contains(kDamagedOutboxEntry, "does not read whole"));
    EXPECT_TRUE(log.contains(kDamagedOutboxEntry, "its name is not an entry's"));
    EXPECT_EQ(outbox.setAside().size(), cases.size() - 1);
}

// What another account left in the outbox under an entry's name (while the folder was
// open to it) is neither read nor counted: it holds no number and refuses no receipt.
// It is set aside by name, logged, and the program's own entries beside it go on.
TEST(ExchangeOutbox, WhatAnotherAccountLeftIsSetAsideAndHoldsNoNumber) {
    constexpr uid_t kOtherAccount = 65534;
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path& at, const std::filesystem::path& elsewhere)> leave;
        const char* why;
        bool needsRoot;
    };
    const Row rows[] = {
        {"a link", [](const auto& at, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, at); },
         "it is a link", false},
        {"a pipe", [](const auto& at, const auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "it is no regular file", false},
        {"another account's entry",
         [](const auto& at, const auto&) {
             testsupport::writeFile(at, encodeExchange(record("XO", 9, 3)));
             ASSERT_EQ(::lchown(at.c_str(), kOtherAccount, kOtherAccount), 0);
         },
         "it belongs to another user (uid 65534)", true},
        {"a second name of a file elsewhere",
         [](const auto& at, const auto& elsewhere) { ASSERT_EQ(::link(elsewhere.c_str(), at.c_str()), 0); },
         "it has 2 links (another name for the same file)", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        testsupport::TempDir dir;
        intaketest::RecordingLog log;
        ExchangeOutbox outbox(dir / "ekasaOutbox");
        const auto own = outbox.keep(record("XO", 7, 1));
        const auto elsewhere = dir / "elsewhere";
        testsupport::writeFile(elsewhere, encodeExchange(record("XO", 9, 3)));
        const std::string name = "20261214120300-000099-XO-0000000009.exchange";
        const auto theirs = dir / "ekasaOutbox" / name;
        row.leave(theirs, elsewhere);
        // Its count of refusals, under the entry's name: a link too.
        std::filesystem::create_symlink(elsewhere, own.string() + ".tries");

        const ExchangeOutbox::Listing listing = outbox.list();
        EXPECT_EQ(listing.entries, std::vector<std::filesystem::path>{own});
        EXPECT_TRUE(listing.setAside.empty());
        ASSERT_EQ(listing.held.size(), 1u);
        EXPECT_EQ(listing.held[0].number, 7u);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(theirs)));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(theirs.string() + ".foreign")));
        EXPECT_TRUE(log.contains(kDamagedOutboxEntry, name + ", which this program did not write (" + row.why + ")"));

        std::vector<uint32_t> stored;
        const auto result = outbox.flush(
            [&](const ExchangeRecord& r, const std::filesystem::path&) {
                stored.push_back(r.number);
                return ExchangeOutbox::Verdict::Stored;
            },
            5);
        EXPECT_EQ(stored, std::vector<uint32_t>{7});
        EXPECT_EQ(result.left, 0u);
        EXPECT_TRUE(outbox.heldNumbers().empty());
        EXPECT_EQ(testsupport::readFile(elsewhere), encodeExchange(record("XO", 9, 3)));
    }
}
