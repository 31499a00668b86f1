// The outbox's failure paths on the real processes: the program, the device simulator
// and the eKasa double, with faults the peers make on request (a CHDU answer code, a
// held frame, a held answer, a printer gone and back) or strace makes in the
// program's own system calls (a full disk, an I/O error, a file that cannot be opened
// or read). After each fault every party is checked: the service's registrations, the
// CHDU's exchange records, the outbox folder, the sales rows, what the POS read and
// what the operator was told. No number goes to two receipts, no registered receipt
// is lost or told as failed, and none waits unseen.
//
// The fault sweep (every durable system call of one receipt, each failed with EIO,
// with ENOSPC, and the program killed there) runs only with ORVIK_FAULT_SWEEP=1 (see
// the README); its figures go to the test's output.
#include "OutboxScenario.h"
#include "SyscallFaults.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace std::chrono_literals;
using namespace e2e;

namespace {

class OutboxFaultPaths : public WriteAhead {
protected:
    // The numbers of the sales rows, in insert order.
    std::vector<std::string> saleNumbers() {
        std::vector<std::string> out;
        for (const auto& row : salesRows()) out.push_back(row.substr(0, row.find('|')));
        return out;
    }
    static bool distinct(const std::vector<std::string>& values) {
        return std::set<std::string>(values.begin(), values.end()).size() == values.size();
    }
    // Receipts 1 to `count` each registered once, stored once in the CHDU and recorded
    // once, no two sales with one number.
    void expectEachReceiptOnce(int count) {
        std::map<std::string, size_t> once;
        for (int n = 1; n <= count; ++n) once[std::to_string(n)] = 1;
        EXPECT_EQ(registeredNumbers(), once);
        EXPECT_EQ(exchangeRecords(), std::vector<std::string>(static_cast<size_t>(count), "XO"));
        const auto numbers = saleNumbers();
        EXPECT_EQ(numbers.size(), static_cast<size_t>(count)) << "each sale recorded once";
        EXPECT_TRUE(distinct(numbers)) << ::testing::PrintToString(numbers);
    }
    // The outbox's waiting entries (".exchange").
    std::vector<std::filesystem::path> waitingEntries() {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(data / "ekasaOutbox", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".exchange") out.push_back(it->path());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Sends the bill and waits, with the bill under way, until the service holds its request.
    std::unique_ptr<Process> sendUntilRegistering(const std::string& name) {
        const size_t before = serviceControl.requests().size();
        auto pos = sendBill(name, kSale);
        EXPECT_TRUE(waitFor([&] { return serviceControl.requests().size() > before; }, 120s)) << log("program.out");
        return pos;
    }
    // The names the outbox may give the entry of the run's `sequence`-th receipt (from 0)
    // numbered `first` or after it: its time to the second is not known beforehand.
    std::vector<std::filesystem::path> entryNames(unsigned sequence, uint32_t first, uint32_t numbers = 2) {
        std::vector<std::filesystem::path> out;
        const std::time_t now = std::time(nullptr);
        for (std::time_t t = now - 2; t < now + 60; ++t) {
            std::tm local{};
            localtime_r(&t, &local);
            char time[32];
            std::strftime(time, sizeof time, "%Y%m%d%H%M%S", &local);
            for (uint32_t n = first; n < first + numbers; ++n) {
                char name[96];
                std::snprintf(name, sizeof name, "%s-%06u-XN-%010u.exchange", time, sequence, n);
                out.push_back(data / "ekasaOutbox" / name);
            }
        }
        return out;
    }
    std::string errCodeRead() {
        const std::string read = posRead();
        const auto at = read.find("\"errCode\":");
        return at == std::string::npos ? std::string() : read.substr(at + 10, read.find(',', at) - at - 10);
    }
};

class PrinterGoneAndBack : public OutboxFaultPaths {
protected:
    PrinterGoneAndBack() { printerKeepsItsState = true; }
};

// The data folder on a small file system of its own, so the disk can really be full
// (mounting one needs the right to; without it the rows are skipped).
class FullDisk : public OutboxFaultPaths {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data);
        if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=48m,mode=0700") != 0)
            GTEST_SKIP() << "a file system of its own cannot be mounted here: " << std::strerror(errno);
        mounted = true;
        OutboxFaultPaths::SetUp();
    }
    void TearDown() override {
        OutboxFaultPaths::TearDown();
        if (mounted) ::umount2(data.c_str(), MNT_DETACH);
    }
    // The disk filled up to `leave` bytes (none: full).
    void fill(uint64_t leave = 0) {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(data.c_str(), &st), 0);
        const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        const int fd = ::open((data / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0);
        struct stat have {};
        ::fstat(fd, &have);
        if (free > leave) ::fallocate(fd, 0, have.st_size, static_cast<off_t>(free - leave));
        ::close(fd);
    }
    void makeRoom() { std::filesystem::remove(data / "filler"); }
    std::string billNumberRead() {
        const std::string read = posRead();
        const auto at = read.find("\"billNumber\":");
        return at == std::string::npos ? std::string() : read.substr(at + 13, read.find(',', at) - at - 13);
    }
    bool mounted = false;
};

}  // namespace

// The printer disappears while a registered receipt's exchange is on its way to the
// CHDU and comes back as the same device: without a restart of the program, the next
// receipt stores the waiting exchange first and takes the next number after it.
TEST_F(PrinterGoneAndBack, TheNextReceiptStoresTheWaitingExchangeAndTakesTheNextNumber) {
    auto program = start("program.out");
    ASSERT_TRUE(simulatorControl.hold("XO", 1, 30000));
    const size_t before = billsEnded("program.out");
    auto pos = sendUntilRegistering("first");
    std::this_thread::sleep_for(500ms);
    killPrinter();
    ASSERT_TRUE(waitFor([&] { return billsEnded("program.out") > before; }, 180s)) << log("program.out");
    EXPECT_EQ(outboxEntries(), 1u);
    EXPECT_NE(posRead().find("\"chduStored\":false"), std::string::npos) << posRead();

    ASSERT_NO_FATAL_FAILURE(startPrinterAgain("devsim2.out"));
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{}) << "the held frame was never taken";
    runBill("program.out", "second");
    EXPECT_EQ(outboxEntries(), 0u) << log("program.out");
    expectEachReceiptOnce(2);
    EXPECT_EQ(errCodeRead(), "1") << posRead();
    EXPECT_EQ(posRead().find("chduStored"), std::string::npos) << posRead();
    stop(program, "program.out");
}

// A CHDU that does not answer in time ("ET", the handler's time-out) or whose answer
// arrives damaged ("ER") is a lost link, not a refusal: the waiting exchange is never
// set aside however many receipts come meanwhile, each of them is refused at once
// (-1281, without the earlier receipt's "chduStored":false), and once the CHDU answers
// again the next receipt stores the exchange and takes the next number.
TEST_F(OutboxFaultPaths, AChduThatDoesNotAnswerIsALostLinkAndNeverSetsTheEntryAside) {
    auto program = start("program.out", {"--ask", "no"});
    int number = 0;
    for (const std::string code : {"ET", "ER"}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(simulatorControl.nak("XO", 1000, code));
        runBill("program.out", "first" + code);
        ++number;
        EXPECT_EQ(outboxEntries(), 1u) << log("program.out");
        EXPECT_NE(posRead().find("\"chduStored\":false"), std::string::npos) << posRead();
        for (int i = 0; i < 6; ++i) {
            const auto began = std::chrono::steady_clock::now();
            runBill("program.out", "refused" + code + std::to_string(i));
            EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "within the link's read time";
            EXPECT_EQ(errCodeRead(), "-1281") << posRead();
            EXPECT_EQ(posRead().find("chduStored"), std::string::npos) << posRead();
        }
        EXPECT_EQ(outboxFiles(data, ".setaside"), 0u) << log("program.out");
        EXPECT_EQ(outboxFiles(data, ".tries"), 0u) << "a lost link counts no refusal";
        EXPECT_EQ(log("program.out").find("is set aside"), std::string::npos);

        ASSERT_TRUE(simulatorControl.clearFaults());
        runBill("program.out", "next" + code);
        ++number;
        EXPECT_EQ(outboxEntries(), 0u) << log("program.out");
        EXPECT_EQ(errCodeRead(), "1") << posRead();
    }
    expectEachReceiptOnce(number);
    stop(program, "program.out");
}

// The disk is full (ENOSPC) for the sales database and the pending-sales file when a
// registered receipt's sale is written: the POS is told the receipt as registered,
// the CHDU holds it, and its sale waits in its outbox entry, the operator told it is
// not recorded. Receipts are refused (-1281) while it waits; once the disk takes it
// again, the next receipt records it first and takes the next number.
TEST_F(OutboxFaultPaths, AFullDiskKeepsTheSaleInItsEntryUntilItIsRecorded) {
    if (const auto missing = syscallFaultsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    auto program = start("program.out");
    runBill("program.out", "first");
    ASSERT_EQ(salesRows().size(), 1u) << log("program.out");
    {
        SyscallFaults full(program->pid(),
                           {data / "Sales" / "sales.db", data / "Sales" / "sales.db-wal",
                            data / "Sales" / "sales.db-journal", data / "pendingSales.dat"},
                           {"openat,write,pwrite64:error=ENOSPC"}, dir / "strace.out");
        ASSERT_TRUE(full.attached()) << readText(dir / "strace.out");
        runBill("program.out", "second");
        EXPECT_FALSE(full.injected().empty()) << readText(dir / "strace.out");
        EXPECT_EQ(errCodeRead(), "1") << posRead();
        EXPECT_EQ(posRead().find("\"uid\":\"NONE\""), std::string::npos) << posRead();
        EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XO", "XO"}));
        EXPECT_EQ(salesRows().size(), 1u);
        EXPECT_EQ(outboxEntries(), 1u) << "the sale lives in its entry";
        EXPECT_NE(log("program.out").find("Pending sale could not be kept"), std::string::npos) << log("program.out");
        EXPECT_NE(log("program.out").find("is kept only in its outbox entry"), std::string::npos);

        runBill("program.out", "refused");
        EXPECT_EQ(errCodeRead(), "-1281") << posRead();
        EXPECT_EQ(registeredNumbers().size(), 2u) << "refused before registration";
        EXPECT_EQ(outboxEntries(), 1u);
    }
    runBill("program.out", "third");
    EXPECT_EQ(errCodeRead(), "1") << posRead() << log("program.out");
    EXPECT_EQ(outboxEntries(), 0u);
    expectEachReceiptOnce(3);
    stop(program, "program.out");
}

// The disk fails (EIO) when the service's answer joins the receipt's entry: both data
// syncs on the entry (the join's, and the one after cutting the join back) fail, and
// the entry is written anew whole. The service registered the receipt, so the bill is
// not failed: it is stored in the CHDU, recorded and told to the POS with its UID, and
// the next receipt takes the next number; nothing is registered twice. (A rewrite that
// fails too is the model's row: its rename is not one strace can single out here.)
TEST_F(OutboxFaultPaths, AnAnswerThatCannotBeSyncedStillEndsTheReceiptRegistered) {
    if (const auto missing = syscallFaultsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    auto program = start("program.out");
    {
        SyscallFaults failing(program->pid(), entryNames(0, 1, 1), {"fdatasync:error=EIO"}, dir / "strace.out");
        ASSERT_TRUE(failing.attached()) << readText(dir / "strace.out");
        runBill("program.out", "first");
        EXPECT_EQ(failing.injected().size(), 2u) << readText(dir / "strace.out.trace");
    }
    EXPECT_EQ(errCodeRead(), "1") << posRead();
    const auto rows = salesRows();
    ASSERT_EQ(rows.size(), 1u) << log("program.out");
    EXPECT_EQ(uidOf(rows[0]).rfind("O-", 0), 0u) << rows[0];
    EXPECT_NE(posRead().find("\"uid\":\"" + uidOf(rows[0]) + "\""), std::string::npos) << posRead();
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    EXPECT_EQ(outboxEntries(), 0u);

    runBill("program.out", "second");
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}, {"2", 1}})) << "no second sending";
    EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XO", "XO"}));
    EXPECT_EQ(salesRows().size(), 2u);
    stop(program, "program.out");
}

// The folder sync after a new entry took its name fails (EIO): nothing was sent, so
// the bill fails (-1280) and no entry stays behind that could be stored or sent later
// for a bill the POS was told had failed. The POS's next try is the only receipt.
TEST_F(OutboxFaultPaths, AnEntryWhoseNameDidNotReachTheDiskIsGoneAndNothingWasSent) {
    if (const auto missing = syscallFaultsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    auto program = start("program.out");
    {
        SyscallFaults failing(program->pid(), {data / "ekasaOutbox"}, {"fsync:error=EIO"}, dir / "strace.out");
        ASSERT_TRUE(failing.attached()) << readText(dir / "strace.out");
        runBill("program.out", "failed");
        EXPECT_FALSE(failing.injected().empty()) << readText(dir / "strace.out.trace");
    }
    EXPECT_EQ(errCodeRead(), "-1280") << posRead() << log("program.out");
    EXPECT_TRUE(serviceControl.requests().empty());
    EXPECT_EQ(outboxEntries(), 0u);
    EXPECT_TRUE(salesRows().empty());

    runBill("program.out", "again");
    EXPECT_EQ(errCodeRead(), "1") << posRead();
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}}));
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    EXPECT_EQ(salesRows().size(), 1u);
    EXPECT_EQ(outboxEntries(), 0u);
    stop(program, "program.out");
}

// A waiting entry that cannot be read (EIO on every read) is not set aside or
// dropped: it stays waiting, still holding its number, receipts are refused (-1281).
// A read that fails once (no descriptor left, EMFILE) is tried again: the exchange
// is stored and the receipt takes the next number.
TEST_F(OutboxFaultPaths, AnEntryThatCannotBeReadStaysWaitingAndKeepsItsNumber) {
    if (const auto missing = syscallFaultsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    auto program = start("program.out", {"--ask", "no"});
    ASSERT_TRUE(simulatorControl.nak("XO", 1));
    runBill("program.out", "first");
    const auto entries = waitingEntries();
    ASSERT_EQ(entries.size(), 1u) << log("program.out");
    {
        SyscallFaults unreadable(program->pid(), {entries[0]}, {"read:error=EIO"}, dir / "strace.out");
        ASSERT_TRUE(unreadable.attached()) << readText(dir / "strace.out");
        runBill("program.out", "refused");
        EXPECT_FALSE(unreadable.injected().empty()) << readText(dir / "strace.out.trace");
    }
    EXPECT_EQ(errCodeRead(), "-1281") << posRead();
    EXPECT_NE(log("program.out").find("cannot be read now"), std::string::npos) << log("program.out");
    EXPECT_EQ(waitingEntries(), entries);
    EXPECT_EQ(outboxFiles(data, ".damaged"), 0u);
    EXPECT_EQ(registeredNumbers().size(), 1u);
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{});
    {
        SyscallFaults once(program->pid(), {entries[0]}, {"openat:error=EMFILE:when=1"}, dir / "strace2.out");
        ASSERT_TRUE(once.attached()) << readText(dir / "strace2.out");
        runBill("program.out", "second");
        EXPECT_FALSE(once.injected().empty()) << readText(dir / "strace2.out.trace");
    }
    EXPECT_EQ(errCodeRead(), "1") << posRead() << log("program.out");
    EXPECT_EQ(outboxEntries(), 0u);
    expectEachReceiptOnce(2);
    stop(program, "program.out");
}

// A receipt's exchange waits (the CHDU refused it, "chduStored":false), the CHDU takes
// frames again, and the outbox folder cannot be opened for the next receipt (EMFILE on
// every opening): a folder that cannot be listed may hold a number, so the receipt is
// refused before registration (-1281) and the failure logged, never numbered as if
// nothing waited. Once the folder reads again, the next receipt stores the waiting
// exchange first and takes the next number.
TEST_F(OutboxFaultPaths, AnOutboxThatCannotBeListedRefusesTheReceiptInsteadOfNumberingItAgain) {
    if (const auto missing = syscallFaultsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    auto program = start("program.out", {"--ask", "no"});
    ASSERT_TRUE(simulatorControl.nak("XO", 12, "EN"));
    runBill("program.out", "kept");
    ASSERT_EQ(outboxEntries(), 1u) << log("program.out");
    EXPECT_NE(posRead().find("\"chduStored\":false"), std::string::npos) << posRead();
    ASSERT_TRUE(simulatorControl.clearFaults());
    {
        SyscallFaults unlisted(program->pid(), {data / "ekasaOutbox"}, {"openat:error=EMFILE"}, dir / "strace.out");
        ASSERT_TRUE(unlisted.attached()) << readText(dir / "strace.out");
        runBill("program.out", "refused");
        EXPECT_FALSE(unlisted.injected().empty()) << readText(dir / "strace.out.trace");
    }
    EXPECT_EQ(errCodeRead(), "-1281") << posRead() << log("program.out");
    EXPECT_NE(log("program.out").find("cannot be listed"), std::string::npos) << log("program.out");
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}})) << "refused before registration";
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{});
    EXPECT_EQ(outboxEntries(), 1u);
    EXPECT_EQ(salesRows().size(), 1u);

    runBill("program.out", "next");
    EXPECT_EQ(errCodeRead(), "1") << posRead() << log("program.out");
    EXPECT_EQ(outboxEntries(), 0u);
    expectEachReceiptOnce(2);
    stop(program, "program.out");
}

// The disk fills while a receipt is on its way to the CHDU: the receipt is registered
// and stored, its sale waits in its outbox entry, and info.json, which can no longer be
// replaced through a temporary file, is written over in place, so the POS learns the
// receipt's result. While the disk stays without room the next bill is refused for the
// room (-1282), not for the waiting sale; once there is room again the waiting sale is
// recorded first and the next receipt takes the next number.
TEST_F(FullDisk, TheReceiptsResultReachesThePosAndTheRoomIsToldFirst) {
    auto program = start("program.out", {"--ask", "no"});
    runBill("program.out", "first");
    ASSERT_EQ(errCodeRead(), "1") << posRead();
    const std::string firstNumber = billNumberRead();

    // Full once the service's answer is kept, while the exchange waits for the CHDU.
    ASSERT_TRUE(simulatorControl.hold("XO", 1, 5000));
    const size_t before = billsEnded("program.out");
    auto pos = sendUntilRegistering("second");
    std::this_thread::sleep_for(1500ms);
    fill();
    ASSERT_TRUE(waitFor([&] { return billsEnded("program.out") > before; }, 180s)) << log("program.out");
    pos->waitExit(30s);
    EXPECT_EQ(errCodeRead(), "1") << posRead() << log("program.out");
    EXPECT_NE(log("program.out").find("info.json could not be replaced"), std::string::npos) << log("program.out");
    EXPECT_NE(billNumberRead(), firstNumber) << "the POS read the second receipt's result: " << posRead();
    EXPECT_EQ(posRead().find("\"uid\":\"NONE\""), std::string::npos) << posRead();
    EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XO", "XO"}));
    EXPECT_EQ(salesRows().size(), 1u) << "the second sale waits for room";
    EXPECT_EQ(outboxEntries(), 1u) << "in its entry";

    runBill("program.out", "refused");
    EXPECT_EQ(errCodeRead(), "-1282") << posRead() << log("program.out");
    EXPECT_EQ(registeredNumbers().size(), 2u) << "refused before registration";
    EXPECT_EQ(outboxEntries(), 1u);

    makeRoom();
    runBill("program.out", "third");
    EXPECT_EQ(errCodeRead(), "1") << posRead() << log("program.out");
    EXPECT_EQ(outboxEntries(), 0u);
    expectEachReceiptOnce(3);
    stop(program, "program.out");
}

// Killed after the sale was recorded and before the receipt was printed (the CHDU
// holds back the print): the receipt is registered, stored and recorded, and after
// the restart the operator is told to print a copy; nothing is stored or recorded
// again and the next receipt takes the next number.
TEST_F(OutboxFaultPaths, KilledBeforeThePrintTheNextStartTellsTheOperatorToPrintACopy) {
    ASSERT_NO_FATAL_FAILURE(killBeforeThePrint());

    auto program = start("program2.out");
    EXPECT_NE(log("program2.out").find("print a copy"), std::string::npos) << log("program2.out");
    EXPECT_EQ(outboxEntries(), 0u);
    EXPECT_EQ(exchangeRecords(), std::vector<std::string>{"XO"});
    EXPECT_EQ(salesRows().size(), 1u) << "recorded once";
    runBill("program2.out", "second");
    EXPECT_EQ(registeredNumbers(), (std::map<std::string, size_t>{{"1", 1}, {"2", 1}}));
    EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XO", "XO"}));
    EXPECT_EQ(salesRows().size(), 2u);
    stop(program, "program2.out");
}

// A power loss brings back, after an offline receipt was resent and its sale got the
// service's identifier, what was rewritten or removed without a folder sync: the
// receipt's outbox entry (its request as the offline record) and the pending-sales
// file that held its sale while the database refused it. The next start finds the
// entry in the CHDU and the sale in the database by number and request, not by the
// identifier the resend changed: the sale stays recorded once and nothing is stored
// or registered again.
TEST_F(OutboxFaultPaths, AnOfflineReceiptsEntryAndPendingSaleBackAfterItsResendAreRecordedOnce) {
    if (const auto missing = syscallFaultsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    auto program = start("program.out");
    runBill("program.out", "before");
    ASSERT_TRUE(serviceControl.down());
    {
        SyscallFaults full(program->pid(), {data / "Sales" / "sales.db", data / "Sales" / "sales.db-wal"},
                           {"write,pwrite64:error=ENOSPC"}, dir / "strace.out");
        ASSERT_TRUE(full.attached()) << readText(dir / "strace.out");
        runBill("program.out", "offline");
    }
    EXPECT_EQ(exchangeRecords(), (std::vector<std::string>{"XN", "XO"})) << log("program.out");
    ASSERT_TRUE(std::filesystem::exists(data / "pendingSales.dat")) << log("program.out");
    ASSERT_TRUE(std::filesystem::exists(data / "ekasaOutbox" / ".spare")) << "the done entry's file";
    // The entry as it was, under its own name.
    const std::string entryImage = readText(data / "ekasaOutbox" / ".spare");
    const std::string pendingImage = readText(data / "pendingSales.dat");
    auto field = [&](const std::string& name) {
        const auto at = entryImage.find("\n" + name + " ");
        return at == std::string::npos ? std::string()
                                       : entryImage.substr(at + name.size() + 2,
                                                           entryImage.find('\n', at + 1) - at - name.size() - 2);
    };
    ASSERT_EQ(field("command"), "XN");
    char entryName[96];
    std::snprintf(entryName, sizeof entryName, "%s-000000-XN-%010lu.exchange", field("time").c_str(),
                  std::stoul(field("number")));

    // The service back: the next bill records the pending sale, and the offline
    // receipt is resent after it (closed by XW, its sale given the service's UID).
    ASSERT_TRUE(serviceControl.up());
    runBill("program.out", "online");
    const std::vector<std::string> records{"XN", "XO", "XO", "XW"};
    ASSERT_TRUE(waitFor([&] { return exchangeRecords() == records; }, 120s))
        << ::testing::PrintToString(exchangeRecords()) << log("program.out");
    stop(program, "program.out");
    const auto rows = salesRows();
    ASSERT_EQ(rows.size(), 3u) << log("program.out");
    ASSERT_FALSE(std::filesystem::exists(data / "pendingSales.dat"));
    const auto sendings = serviceControl.requests().size();

    std::ofstream(data / "ekasaOutbox" / entryName, std::ios::binary) << entryImage;
    std::ofstream(data / "pendingSales.dat", std::ios::binary) << pendingImage;
    program = start("program2.out");
    EXPECT_EQ(outboxEntries(), 0u) << log("program2.out");
    EXPECT_FALSE(std::filesystem::exists(data / "pendingSales.dat"));
    EXPECT_EQ(salesRows(), rows) << "recorded once, with the identifier of its resend";
    EXPECT_EQ(exchangeRecords(), records) << "nothing stored again";
    EXPECT_EQ(serviceControl.requests().size(), sendings) << "nothing sent again";
    runBill("program2.out", "next");
    EXPECT_EQ(registeredNumbers().count("4"), 1u);
    EXPECT_EQ(salesRows().size(), 4u);
    stop(program, "program2.out");
}

namespace {

// One durable system call of a receipt: the call, its place among the calls of its
// kind on the receipt's files in the thread that made it, and what it touched.
struct DurableCall {
    std::string call;
    int nth = 0;
    std::string line;
};

// The file a traced call touched (its descriptor's or its first path).
std::string touched(const std::string& line) {
    const auto open = line.find_first_of("<\"");
    if (open == std::string::npos) return {};
    return line.substr(open + 1, line.find_first_of(">\"", open + 1) - open - 1);
}

// The calls of the worker thread (the one that made most of them) from a trace.
std::vector<DurableCall> durableCalls(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::string>> byThread;
    for (const auto& line : lines) byThread[line.substr(0, line.find(' '))].push_back(line);
    const auto worker = std::max_element(byThread.begin(), byThread.end(),
                                         [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    std::vector<DurableCall> out;
    if (worker == byThread.end()) return out;
    std::map<std::string, int> seen;
    for (const auto& line : worker->second) {
        const auto from = line.find_first_not_of(' ', line.find(' '));
        const std::string call = line.substr(from, line.find('(') - from);
        out.push_back({call, ++seen[call], line});
    }
    return out;
}

}  // namespace

// The fault sweep: the durable system calls one receipt makes on the outbox, the sales
// database and the pending files are traced; then, for each, a receipt meets a fault
// there (EIO, ENOSPC, or the program killed on entering the call), the program is
// started again and settles, and a receipt after it must go through. After each: every
// receipt the service registered is once in the CHDU (XO, Xw, or XN closed later) and
// once in the sales database, no number is registered for two receipts, a receipt the
// POS was told had failed is registered nowhere, and nothing waits in the outbox.
TEST_F(OutboxFaultPaths, FaultSweep) {
    if (!std::getenv("ORVIK_FAULT_SWEEP")) GTEST_SKIP() << "ORVIK_FAULT_SWEEP=1 runs it";
    if (const auto missing = syscallFaultsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    // The calls that change or read what decides a receipt: the syncs, the renames
    // (the program renames with renameat, which names the target to strace's path
    // filter too, so a replacement is faulted by the file it replaces), the writes, the
    // openings and listings (a listing that fails must not read as an empty outbox)
    // and the removals.
    const std::string kCalls =
        "fsync,fdatasync,rename,renameat,renameat2,write,pwrite64,openat,getdents64,unlink";
    // ORVIK_FAULT_SWEEP_CALLS: only these calls swept (a comma list), for a shorter run.
    std::set<std::string> only;
    if (const char* calls = std::getenv("ORVIK_FAULT_SWEEP_CALLS")) {
        std::istringstream in(calls);
        for (std::string call; std::getline(in, call, ',');) only.insert(call);
    }
    // ORVIK_FAULT_SWEEP_FAULTS: only these faults (a comma list of EIO, ENOSPC, SIGKILL).
    std::vector<std::string> faults{"error=EIO", "error=ENOSPC", "signal=SIGKILL"};
    if (const char* named = std::getenv("ORVIK_FAULT_SWEEP_FAULTS")) {
        const std::string list = std::string(",") + named + ",";
        faults.erase(std::remove_if(faults.begin(), faults.end(),
                                    [&](const std::string& f) {
                                        return list.find("," + f.substr(f.find('=') + 1) + ",") == std::string::npos;
                                    }),
                     faults.end());
    }
    int run = 0;
    std::string out = "run0.out";
    auto program = start(out);
    runBill(out, "warm");
    auto restart = [&] {
        out = "run" + std::to_string(++run) + ".out";
        program = start(out);
    };
    // The files a receipt writes durably; its entry by the names it can take (its time
    // to the second, the run's first entry after the warm-up, the next numbers).
    auto files = [&] {
        std::vector<std::filesystem::path> paths{data / "ekasaOutbox",
                                                 data / "ekasaOutbox" / ".spare",
                                                 data / "Sales" / "sales.db",
                                                 data / "Sales" / "sales.db-wal",
                                                 data / "Sales" / "sales.db-journal",
                                                 data / "pendingSales.dat",
                                                 data / "pendingRegistrations.dat",
                                                 data / "info.json",
                                                 data / "info.txt"};
        uint32_t last = 0;
        for (const auto& [key, bytes] : simulatorControl.records())
            if (key.size() == 21 && key[0] == 'X') last = std::max(last, static_cast<uint32_t>(std::stoul(key.substr(15))));
        const auto entries = entryNames(1, last + 1);
        paths.insert(paths.end(), entries.begin(), entries.end());
        return paths;
    };
    // The invariant over what every party holds.
    auto check = [&](const std::string& what) {
        std::map<std::string, std::set<std::string>> createdByNumber;
        std::set<uint32_t> registered;
        for (const auto& r : serviceControl.requests()) {
            if (r.kind != "receipt") continue;
            createdByNumber[r.receiptNumber].insert(r.createDate);
            if (r.verdict == "verified") registered.insert(static_cast<uint32_t>(std::stoul(r.receiptNumber)));
        }
        for (const auto& [number, dates] : createdByNumber)
            EXPECT_EQ(dates.size(), 1u) << what << ": receipt number " << number << " registered for two receipts";
        std::map<uint32_t, size_t> stored;
        for (const auto& [key, bytes] : simulatorControl.records())
            if (key.size() == 21 && (key.rfind("XO", 0) == 0 || key.rfind("Xw", 0) == 0 || key.rfind("XN", 0) == 0))
                ++stored[static_cast<uint32_t>(std::stoul(key.substr(15)))];
        std::map<uint32_t, size_t> rows;
        for (const auto& row : salesRows()) ++rows[static_cast<uint32_t>(std::stoul(row.substr(6, 5)))];
        for (const auto n : registered) {
            EXPECT_EQ(stored[n], 1u) << what << ": registered receipt " << n << " in the CHDU";
            EXPECT_EQ(rows[n], 1u) << what << ": registered receipt " << n << " in the sales database";
        }
        EXPECT_EQ(outboxEntries(), 0u) << what << ": nothing waits";
        EXPECT_EQ(outboxFiles(data, ".damaged"), 0u) << what;
    };
    auto verifiedCount = [&] {
        size_t n = 0;
        for (const auto& r : serviceControl.requests()) n += r.kind == "receipt" && r.verdict == "verified";
        return n;
    };

    // One receipt traced: the calls to sweep.
    std::vector<DurableCall> sweep;
    {
        SyscallFaults trace(program->pid(), files(), {}, dir / "trace.out", kCalls);
        ASSERT_TRUE(trace.attached()) << readText(dir / "trace.out");
        runBill(out, "traced");
        trace.detach();
        sweep = durableCalls(trace.calls());
    }
    ASSERT_FALSE(sweep.empty());
    const size_t traced = sweep.size();
    // Of a run of the same call on the same file (the database's page writes) the first
    // and the last, unless ORVIK_FAULT_SWEEP=all.
    if (std::string(std::getenv("ORVIK_FAULT_SWEEP")) != "all") {
        std::vector<DurableCall> ends;
        for (size_t i = 0; i < sweep.size(); ++i) {
            auto same = [&](size_t a, size_t b) {
                return sweep[a].call == sweep[b].call && touched(sweep[a].line) == touched(sweep[b].line);
            };
            if (i == 0 || i + 1 == sweep.size() || !same(i, i - 1) || !same(i, i + 1)) ends.push_back(sweep[i]);
        }
        sweep = ends;
    }
    if (!only.empty())
        sweep.erase(std::remove_if(sweep.begin(), sweep.end(), [&](const DurableCall& c) { return !only.count(c.call); }),
                    sweep.end());
    check("traced");
    stop(program, out);
    restart();
    runBill(out, "warm");

    struct Figures {
        int faults = 0, reached = 0, toldSuccess = 0, toldFailure = 0, noAnswer = 0, failedButRegistered = 0;
    };
    std::map<std::string, Figures> figures;
    int steps = 0;
    for (const auto& target : sweep) {
        for (const std::string& fault : faults) {
            const std::string what = fault + " at " + target.call + " #" + std::to_string(target.nth) + " (" +
                                     target.line.substr(0, 160) + ")";
            SCOPED_TRACE(what);
            Figures& f = figures[fault];
            ++f.faults;
            std::filesystem::remove(data / "info.json");
            const size_t verifiedBefore = verifiedCount();
            const bool kill = fault == "signal=SIGKILL";
            {
                const auto faultOut = dir / ("fault" + std::to_string(++steps) + ".out");
                SyscallFaults faulty(program->pid(), files(),
                                     {target.call + ":" + fault + ":when=" + std::to_string(target.nth)}, faultOut,
                                     kCalls);
                ASSERT_TRUE(faulty.attached()) << readText(faultOut);
                if (kill) {
                    const size_t before = billsEnded(out);
                    auto pos = sendBill("fault", kSale);
                    waitFor([&] { return program->waitExit(0ms) || billsEnded(out) > before; }, 240s);
                    pos->waitExit(30s);
                } else {
                    runBill(out, "fault");
                }
                // A kill leaves no line of the call it stopped: the program's end tells.
                const bool hit = kill ? program->waitExit(0ms).has_value() : !faulty.injected().empty();
                f.reached += hit;
            }
            if (!kill && program->waitExit(0ms)) ADD_FAILURE() << "the program ended: " << log(out);
            const std::string read = readText(data / "info.json");
            const bool success = read.find("\"errCode\":1,") != std::string::npos;
            if (read.empty()) {
                ++f.noAnswer;
            } else if (success) {
                ++f.toldSuccess;
            } else {
                ++f.toldFailure;
                if (verifiedCount() != verifiedBefore) {
                    ++f.failedButRegistered;
                    ADD_FAILURE() << "told failure for a registered receipt: " << read;
                }
            }
            // Started again: it settles what the fault left; a receipt must go through.
            if (!program->waitExit(0ms)) {
                program->signal(SIGTERM);
                EXPECT_EQ(program->waitExit(120s), std::optional<int>(0)) << log(out);
            }
            program.reset();
            restart();
            runBill(out, "settle");
            EXPECT_NE(readText(data / "info.json").find("\"errCode\":1,"), std::string::npos)
                << readText(data / "info.json") << log(out);
            ASSERT_TRUE(waitFor(
                [&] {
                    std::set<std::string> closed, open;
                    for (const auto& [key, bytes] : simulatorControl.records()) {
                        if (key.rfind("XW:", 0) == 0 || key.rfind("XR:", 0) == 0) closed.insert(key.substr(3));
                        if (key.rfind("XN:", 0) == 0) open.insert(key.substr(3));
                    }
                    return std::includes(closed.begin(), closed.end(), open.begin(), open.end());
                },
                120s))
                << "offline receipts resent: " << log(out);
            check(what);
        }
    }
    stop(program, out);
    std::cout << "fault sweep: " << traced << " durable calls of one receipt, " << sweep.size() << " swept (";
    std::map<std::string, int> kinds;
    for (const auto& c : sweep) ++kinds[c.call];
    for (const auto& [call, n] : kinds) std::cout << call << " " << n << " ";
    std::cout << "), " << run << " restarts\n";
    for (const auto& [fault, f] : figures)
        std::cout << "  " << fault << ": " << f.faults << " faults, " << f.reached << " reached; POS told success "
                  << f.toldSuccess << ", failure " << f.toldFailure << " (" << f.failedButRegistered
                  << " of them registered), no answer " << f.noAnswer << "\n";
}
