/*
 * Checks the error log from the format of one line up to files that fill, rotate or cannot be
 * used, and the locators that hand out the current log and user interface. FileLog tests write
 * into a temporary folder and read the bytes back, so the expected texts depend on the time zone
 * and, where the stamp is compared, on a clock the test controls. Log sizes are derived from the
 * limits in the code, which lets those limits change without new numbers here. The locators are
 * program-wide state: a test that installs a log has to set nullptr before that log goes out of
 * scope.
 */
#include "foundation/Log.h"
#include "foundation/UserInterface.h"
#include "support/ScopedClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;
using testsupport::readFile;

namespace {
// 2026-01-28 14:05:09 in Bratislava (CET).
constexpr long long kJan28 = 1769605509;

// Keeps a count and drops the text, which is enough to tell whether a call through LogLocator
// reached the installed log.
struct CountingLog : Log {
    int calls = 0;
    void log(int16_t, const std::string&) override { ++calls; }
};
}  // namespace

TEST(FileLog, LineIsByteExact) {
    // The expected stamps are local time: 13:05:09 UTC is 14:05:09 in winter, and 06:00 UTC is
    // 08:00 in summer. In another zone each comparison below would fail for a reason unrelated to
    // the format, so the test stops here.
    ASSERT_STREQ(std::getenv("TZ"), "Europe/Bratislava");
    struct Case { int16_t code; std::string text, line; };
    const Case cases[] = {
        {-1240, "Chyba", "2026.01.28 14:05:09 :\tErrNo: -1240\tChyba\r\n"},
        {-1007, "x", "2026.01.28 14:05:09 :\tErrNo: -1007\tx\r\n"},           // signed, never 64529
        {0, "", "2026.01.28 14:05:09 :\tErrNo: 0\t\r\n"},                     // empty text: tab, CR LF
        {32767, "a\r\nb\xe8", "2026.01.28 14:05:09 :\tErrNo: 32767\ta\r\nb\xe8\r\n"},  // bytes unchanged
        {-32768, "m", "2026.01.28 14:05:09 :\tErrNo: -32768\tm\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileLog::formatLine(kJan28, c.code, c.text), c.line) << c.code;
    // Summer time: 2025-07-01 08:00:00 CEST.
    EXPECT_EQ(FileLog::formatLine(1751349600, 1, "s"), "2025.07.01 08:00:00 :\tErrNo: 1\ts\r\n");
}

TEST(FileLog, AppendsLinesInOrder) {
    TempDir dir;
    auto path = (dir / "errorLog.txt").string();
    // Content from an earlier run must survive: the log appends and does not truncate.
    testsupport::writeFile(path, "old\r\n");
    FileLog log(path);
    log.log(-1007, "first");
    log.log(5, "");
    std::string content = readFile(path);
    ASSERT_EQ(content.substr(0, 5), "old\r\n");
    std::string rest = content.substr(5);
    auto firstEnd = rest.find("\r\n");
    // Stops before the arithmetic below, where npos + 2 would wrap round to 1 and split the text
    // at a meaningless place.
    ASSERT_NE(firstEnd, std::string::npos);
    std::string first = rest.substr(0, firstEnd + 2), second = rest.substr(firstEnd + 2);
    // The stamp, as in 2026.01.28 14:05:09, is 19 characters long. It comes from the running clock
    // here, so only what follows it is compared.
    EXPECT_EQ(first.substr(19), " :\tErrNo: -1007\tfirst\r\n");
    EXPECT_EQ(second.substr(19), " :\tErrNo: 5\t\r\n");
    // The 23 are 10 for the part up to the code, 5 for -1007, 1 for the tab, 5 for first and 2 for
    // CR LF.
    EXPECT_EQ(first.size(), 19 + 23u);
    EXPECT_EQ(second.find("\r\n"), second.size() - 2);  // no blank line between
}

TEST(FileLog, LineTimeIsTheProgramClocks) {
    ManualClock clock{std::chrono::system_clock::from_time_t(kJan28)};
    testsupport::ScopedClock program(clock);
    TempDir dir;
    const auto path = (dir / "errorLog.txt").string();
    FileLog log(path);
    log.log(1, "a");
    // 61 seconds carry both fields, 14:05:09 to 14:06:10, and show that the time is read at each
    // call and not once when the log is built.
    clock.advance(std::chrono::seconds{61});
    log.log(2, "b");
    EXPECT_EQ(readFile(path), "2026.01.28 14:05:09 :\tErrNo: 1\ta\r\n2026.01.28 14:06:10 :\tErrNo: 2\tb\r\n");
}

TEST(FileLog, UnopenableFileLosesTheLineSilently) {
    TempDir dir;
    // Two ways for opening to fail: the parent folder does not exist, and, further down, the path
    // itself is a folder. Neither may throw into the code that only wanted to report an error.
    FileLog log((dir / "missing" / "errorLog.txt").string());
    EXPECT_NO_THROW(log.log(-1, "lost"));
    FileLog onFolder(dir.path().string());
    EXPECT_NO_THROW(onFolder.log(-1, "lost"));
}

TEST(FileLog, ConcurrentWritersNeverInterleaveLines) {
    TempDir dir;
    auto path = (dir / "errorLog.txt").string();
    FileLog log(path);
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            // Long lines make a torn write likely if the line went out in pieces.
            std::string text = "thread " + std::to_string(t) + " " + std::string(3000, static_cast<char>('a' + t));
            // The code is the negated thread number, so the check below can match the head of a
            // line against its text. A text has at most 3014 characters and must stay under
            // FileLog::kLogTextLimit, or the cut would remove the # part.
            for (int i = 0; i < kLines; ++i) log.log(static_cast<int16_t>(-t), text + " #" + std::to_string(i));
        });
    for (auto& th : threads) th.join();

    // Past the log's limit the older lines are in its older copy.
    std::string content = readFile(path + ".1") + readFile(path);
    // Used together with the line count: the count shows that no line was lost, the set that none
    // was written twice in place of another. Both need the roughly 4.9 MB written here to cause no
    // more than one rotation, since a second one would discard lines.
    std::set<std::string> seen;
    size_t pos = 0;
    int lines = 0;
    while (pos < content.size()) {
        auto end = content.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        std::string line = content.substr(pos, end - pos);
        pos = end + 2;
        ++lines;
        auto textAt = line.find("\tthread ");
        ASSERT_NE(textAt, std::string::npos) << line.substr(0, 80);
        // The tab, the word and the space take 8 characters, and the number is read as one digit,
        // so kThreads must not exceed 10.
        int t = line[textAt + 8] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        std::string expectedHead = " :\tErrNo: " + std::to_string(-t) + "\tthread " + std::to_string(t) + " " +
                                   std::string(3000, static_cast<char>('a' + t)) + " #";
        // For thread 3 the head holds code -3, thread 3 and 3000 times d. A piece of another
        // thread's line would bring in a different letter.
        ASSERT_EQ(line.substr(19, expectedHead.size()), expectedHead);
        seen.insert(line.substr(textAt));
    }
    EXPECT_EQ(lines, kThreads * kLines);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(FileLog, TheFileRotatesToOneOlderCopyAndALineIsCut) {
    // Garbage from a peer logged line after line: the log and its older copy stay
    // within twice the limit, the newest line is in the log itself.
    TempDir dir;
    const auto path = dir / "errorLog.txt";
    const auto older = dir / "errorLog.txt.1";
    FileLog log(path.string());
    // The 100 characters left free hold the "line N " prefix, so these lines stay below the cap
    // and are not cut.
    const std::string text(FileLog::kLogTextLimit - 100, 'x');
    // Enough text for three full files. With room for two, the oldest lines must be gone by the
    // end.
    const int lines = static_cast<int>(3 * kLogFileLimit / text.size());
    for (int i = 0; i < lines; ++i) log.log(-1240, "line " + std::to_string(i) + " " + text);
    ASSERT_TRUE(std::filesystem::exists(older));
    EXPECT_LE(std::filesystem::file_size(path), kLogFileLimit);
    EXPECT_LE(std::filesystem::file_size(path) + std::filesystem::file_size(older), 2 * kLogFileLimit);
    EXPECT_NE(readFile(path).find("line " + std::to_string(lines - 1) + " "), std::string::npos);
    EXPECT_EQ(readFile(path).find("line 0 "), std::string::npos);
    EXPECT_EQ(readFile(older).find("line 0 "), std::string::npos) << "only one older copy is kept";

    // One text beyond the cap is cut, not let grow the file by itself.
    TempDir other;
    FileLog big((other / "errorLog.txt").string());
    big.log(-999, std::string(5 * FileLog::kLogTextLimit, 'y'));
    // The 200 bytes allow for the stamp, the code, the cut mark and the line end around the capped
    // text.
    EXPECT_LT(std::filesystem::file_size(other / "errorLog.txt"), FileLog::kLogTextLimit + 200);
    EXPECT_NE(readFile(other / "errorLog.txt").find("y [...]\r\n"), std::string::npos);
}

TEST(LogLocator, NullLogUntilSetAndAfterReset) {
    // Holds only if no earlier test left a log installed.
    EXPECT_EQ(LogLocator::get(), &NullLog::instance());
    EXPECT_NO_THROW(LogLocator::get()->log(-1, "nowhere"));

    CountingLog counting;
    LogLocator::set(&counting);
    LogLocator::get()->log(1, "a");
    EXPECT_EQ(counting.calls, 1);
    // Passing null brings the null log back, so callers can use get() without a check. It also has
    // to happen before counting, a local object, is destroyed.
    LogLocator::set(nullptr);
    LogLocator::get()->log(1, "b");  // vanishes
    EXPECT_EQ(counting.calls, 1);
    EXPECT_EQ(LogLocator::get(), &NullLog::instance());
}

TEST(LogLocator, FileLogStopsReceivingAfterNullIsInstalled) {
    TempDir dir;
    auto path = (dir / "errorLog.txt").string();
    FileLog log(path);
    LogLocator::set(&log);
    LogLocator::get()->log(-5, "kept");
    LogLocator::set(nullptr);
    LogLocator::get()->log(-6, "dropped");
    std::string content = readFile(path);
    EXPECT_NE(content.find("kept"), std::string::npos);
    EXPECT_EQ(content.find("dropped"), std::string::npos);
}

TEST(UiLocator, NullUserInterfaceAnswersYes) {
    UserInterface* ui = UiLocator::get();
    ASSERT_NE(ui, nullptr);
    // With no user interface installed a question is answered with yes, so code that asks first
    // carries on.
    EXPECT_TRUE(ui->ask("?"));
    EXPECT_NO_THROW(ui->notify("n"));
    UiLocator::set(nullptr);
    EXPECT_TRUE(UiLocator::get()->ask("?"));
}

TEST(FileLog, ALogThatIsNotTheProgramsOwnFileIsNotWrittenThrough) {
    // Left in the data folder under the log's name before the program started.
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path& log, const std::filesystem::path& target)> leave;
    };
    // The two rows need different detection: a symbolic link can be told by its type, while a hard
    // link looks like an ordinary file and differs only in its link count.
    const Row rows[] = {
        {"link", [](const auto& log, const auto& target) { std::filesystem::create_symlink(target, log); }},
        {"second name", [](const auto& log, const auto& target) { std::filesystem::create_hard_link(target, log); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const auto path = dir / "errorLog.txt";
        const auto target = dir / "authorized_keys";
        testsupport::writeFile(target, "theirs\n");
        // Planted before the log object exists, so the check is met whether FileLog looks at the
        // file when it is built or when it writes.
        row.leave(path, target);
        FileLog log(path.string());
        log.log(-999, "ssh-ed25519 AAAA a bill line");
        EXPECT_EQ(readFile(target), "theirs\n");
    }
}

TEST(FileLog, AFolderInTheOlderCopysPlaceKeepsTheLogWithinItsLimitAndIsToldOnce) {
    TempDir dir;
    const auto path = dir / "errorLog.txt";
    // A file cannot be renamed over a folder, so the usual move to the older copy fails each time
    // the limit is reached.
    std::filesystem::create_directory(dir / "errorLog.txt.1");
    const std::string told = path.string() + " could not be rotated (" + path.string() +
                             ".1 is a folder); it begins anew each time it reaches its limit";
    FileLog log(path.string());
    const std::string text(FileLog::kLogTextLimit - 100, 'x');
    const int lines = static_cast<int>(3 * kLogFileLimit / text.size());
    int beginnings = 0;
    std::uintmax_t size = 0;
    for (int i = 0; i < lines; ++i) {
        log.log(-1240, "line " + std::to_string(i) + " " + text);
        const std::uintmax_t now = std::filesystem::file_size(path);
        // Checked after each line, because the size rises and falls and a look at the end alone
        // could miss an overrun.
        ASSERT_LE(now, kLogFileLimit) << i;
        // One line is added per round, so a smaller file means it was emptied in between. The
        // starting size of 0 keeps the first round from counting.
        if (now < size) {
            // The log began anew: the first time with the line that says why.
            ++beginnings;
            // Compares two truths: the explanation must be present after the first new beginning
            // and absent after later ones.
            EXPECT_EQ(readFile(path).find(told) != std::string::npos, beginnings == 1) << beginnings;
        }
        size = now;
    }
    // Without a second beginning the loop would not have shown that the explanation is given once.
    EXPECT_GE(beginnings, 2);
    EXPECT_NE(readFile(path).find("line " + std::to_string(lines - 1) + " "), std::string::npos);

    // The same for the raw bills' record, which is rotated before each record.
    TempDir other;
    std::filesystem::create_directory(other / "debug.txt.1");
    testsupport::writeFile(other / "debug.txt", std::string(100, 'd'));
    // The file already holds 100 bytes, which with these arguments counts as full. Here the
    // explanation is the return value, for the caller to report, and the file is emptied by the
    // call itself.
    EXPECT_EQ(rotateLogWhenFull((other / "debug.txt").string(), 1, 100),
              (other / "debug.txt").string() + " could not be rotated (" + (other / "debug.txt").string() +
                  ".1 is a folder); it begins anew each time it reaches its limit");
    EXPECT_EQ(std::filesystem::file_size(other / "debug.txt"), 0u);
}
