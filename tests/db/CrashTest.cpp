// A process recording receipts is killed (SIGKILL) at random moments: every
// receipt it acknowledged must be there complete, and none may be half written.
#include "DbTestSupport.h"

#include <csignal>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

using namespace dbtest;

namespace {

// The SQL checks below spell these counts out as 5 and 2, so both places have to change together.
constexpr int kItems = 5;
constexpr int kTenders = 2;

// Gives "25" and eight digits, so 7 becomes 2500000007. The check later drops the two leading
// characters to get the id back.
std::string numberOf(int id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "25%08d", id);
    return buf;
}

[[noreturn]] void insertForever(const std::string& path, int firstId, int ackFd) {
    LogLocator::set(nullptr);
    UiLocator::set(nullptr);
    // Opened in the child after the fork, because an SQLite connection must not be carried from
    // one process into another.
    ReceiptDatabase db(path);
    for (int id = firstId;; ++id) {
        try {
            db.insertReceipt("CHDU", true, sampleRecord(numberOf(id), kItems, kTenders), 23, 19, 5, 0, 0, 0, "");
        } catch (...) {
            // Leaves without running destructors or exit handlers, which belong to the parent's
            // copy of the test program.
            _exit(3);
        }
        // The id is sent only after insertReceipt has returned, so an id in the pipe means a
        // finished insert. Such a small pipe write is not split, so a kill cannot leave half an
        // id.
        if (::write(ackFd, &id, sizeof id) != static_cast<ssize_t>(sizeof id)) _exit(4);
    }
}

class Crash : public DbTest {};

TEST_F(Crash, KilledWriterLosesNoAcknowledgedReceipt) {
    std::mt19937 rng(20240307);
    std::set<int> acknowledged;
    int nextId = 1;
    for (int round = 0; round < 50; ++round) {
        // The parent has to close its copy of the write end. Otherwise the loop that drains the
        // pipe after the kill would wait forever instead of seeing its end.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            insertForever(dbPath(), nextId, fds[1]);
        }
        ::close(fds[1]);
        // Let a random number of receipts through, then kill at a random point of the next.
        const int wanted = std::uniform_int_distribution<int>(0, 12)(rng);
        int id = 0;
        for (int got = 0; got < wanted && ::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id); ++got)
            acknowledged.insert(id);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that left through _exit(3) or _exit(4) was not ended by a signal, so a failed
        // insert or acknowledgement stops the test here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;
        while (::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) acknowledged.insert(id);
        ::close(fds[0]);

        // Opening the file anew lets SQLite recover whatever the killed writer left unfinished
        // before the checks read it.
        RawDb raw(dbPath());
        ASSERT_EQ(raw.scalar("PRAGMA integrity_check"), "ok") << "round " << round;
        // Every receipt in the file is complete, whether acknowledged or not.
        EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Receipt r WHERE (SELECT COUNT(*) FROM Item i WHERE i.receiptId = "
                            "r.id) != 5 OR (SELECT COUNT(*) FROM Tender t WHERE t.receiptId = r.id) != 2"),
                  0)
            << "round " << round;
        EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Item WHERE receiptId NOT IN (SELECT id FROM Receipt)"), 0);
        EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Tender WHERE receiptId NOT IN (SELECT id FROM Receipt)"), 0);
        std::set<int> stored;
        for (const std::string& n : raw.rows("SELECT uniqueNumber FROM Receipt")) stored.insert(std::stoi(n.substr(2)));
        // The set grows over all rounds, so receipts from earlier rounds are checked again after
        // each later kill.
        for (int a : acknowledged) ASSERT_TRUE(stored.count(a)) << "acknowledged receipt " << a << " lost";
        // Counts on from the highest stored id, not the highest acknowledged one: a receipt may
        // have been committed just before the kill cut off its acknowledgement.
        nextId = stored.empty() ? nextId : *stored.rbegin() + 1;
    }
    EXPECT_GT(acknowledged.size(), 50u);
}

}  // namespace
