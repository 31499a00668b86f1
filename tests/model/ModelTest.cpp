/*
 * Exercises an OrvikModel from construction to destruction: library checks, defaults, readiness,
 * bills arriving by direct call or TCP, failures, and the VAT switch. Bills are handed over with
 * onBillText or through a socket client and run on a worker thread, while the test thread pumps
 * main-thread calls until the recorded user-interface counters and isProcessing() show the bill is
 * over. Results are then read from several places: model state, the scripted printer, the log, and
 * the info.txt and info.json files in the test directory. Configuration and replacement services
 * are set before the model is made wherever construction depends on them. Counters and logs add up
 * within a test, so loops over several cases compare with values taken beforehand or expect
 * running totals.
 */
#include "ModelFixture.h"
#include "foundation/CodePage.h"
#include "foundation/Log.h"
#include "intake/TcpBillListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <ctime>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using namespace modeltest;
using orvik::zk7300::bll::RequiredLibrary;
using orvik::zk7300::dal::TcpBillListener;

namespace {

// Yields 0 when the listener is null or of another type, because dynamic_cast then gives a null
// pointer. Port 0 therefore means there is no TCP channel to connect to.
uint16_t listenerPort(OrvikModel& model) {
    auto* tcp = dynamic_cast<TcpBillListener*>(model.billListener());
    return tcp ? tcp->boundPort() : 0;
}

// Holds a listening socket on a free loopback port.
class TakenPort {
public:
    TakenPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Value initialisation leaves sin_port at 0, which asks the kernel to choose a free port
        // at bind; the number is only known afterwards through getsockname.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    // The port stays occupied only as long as the object lives, so it must outlive every attempt
    // that is meant to find the port in use.
    ~TakenPort() { ::close(fd_); }
    uint16_t port() const { return port_; }

private:
    int fd_;
    uint16_t port_ = 0;
};

// Gives the local date as day.month.year, for example 05.03.2025. That is ten characters plus the
// terminator, so the 16-byte buffer is large enough.
std::string today() {
    time_t now = ::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%d.%m.%Y", &tm);
    return text;
}

}  // namespace

TEST_F(ModelTest, TcpChannelOnAnEphemeralPortListensAndGreets) {
    auto model = make();
    uint16_t port = listenerPort(*model);
    // Stops here on 0, since the client below needs a real port to connect to.
    ASSERT_NE(port, 0);
    intaketest::PosClient pos(port);
    ASSERT_TRUE(pos.connected());
    EXPECT_EQ(pos.receive(8), TcpBillListener::greetingText());
    EXPECT_FALSE(model->isReady()) << "bills wait until start-up makes the model ready";
}

TEST_F(ModelTest, PortInUseIsLoggedOnceAndConstructionCompletes) {
    TakenPort taken;
    // The occupied port must be in the configuration before make(), because construction already
    // tries to open the channel.
    configure([&](AppConfig& c) { c.tcpListener.setPort(taken.port()); });
    FileLog file((dir / "errorLog.txt").string());
    // The file log replaces the fixture's log only while the model is constructed. It is a local
    // object, so the locator has to be pointed back before the test ends or it would keep a
    // dangling pointer.
    LogLocator::set(&file);
    std::unique_ptr<OrvikModel> model;
    EXPECT_NO_THROW(model = make());
    LogLocator::set(&log);
    std::string text = testsupport::readFile(dir / "errorLog.txt");
    size_t lines = 0, socketLines = 0;
    // Counts each "ErrNo: " in the log; the ++at steps past the start of the last match so that
    // the search does not find it again. The 12 characters compared are the 7 of the prefix plus
    // the 5 of "-1240". Both counts being 1 means the socket error is the only error logged.
    for (size_t at = 0; (at = text.find("ErrNo: ", at)) != std::string::npos; ++at) {
        ++lines;
        socketLines += text.compare(at, 12, "ErrNo: -1240") == 0;
    }
    EXPECT_EQ(socketLines, 1u) << text;
    EXPECT_EQ(lines, 1u) << text;
    // Making it ready tries the port again; the failure is not the caller's.
    EXPECT_NO_THROW(model->setReady(true));
}

TEST_F(ModelTest, FreshModelHoldsTheDefaults) {
    auto model = make();
    auto info = model->deviceInfo();
    // The initial result code is 1, not 0, so code that reads deviceInfo() before a bill must not
    // expect zero.
    EXPECT_EQ(info.errCode, 1);
    EXPECT_EQ(info.billNumber, "00000000000");
    EXPECT_EQ(info.billMonthNumber, "00000");
    EXPECT_EQ(info.uid, "NONE");
    EXPECT_EQ(info.okp, "NONE");
    EXPECT_EQ(info.billType, "NONE");
    EXPECT_EQ(info.amount, (std::array<double, 7>{}));
    EXPECT_EQ(info.date, today());
    EXPECT_EQ(model->printerType(), 0);
    EXPECT_FALSE(model->isReady());
    EXPECT_FALSE(model->isBillDone());

    // Without a printer the information is the defaults and no file is written.
    auto read = model->getPrinterInfo(true, true, "");
    EXPECT_EQ(read.billNumber, "00000000000");
    EXPECT_FALSE(fileExists((dir / "info.txt").string()));
    EXPECT_TRUE(model->readChduInfo().model.empty());
    EXPECT_EQ(model->getSigningIdentity(), nullptr);
}

TEST_F(ModelTest, LibraryCheckNamesTheFirstMissingLibrary) {
    // One row of the check: present lists the sonames the fake loader accepts, and tried is the
    // exact sequence of load requests expected, which also shows where the check stops.
    struct Case {
        const char* name;
        std::vector<RequiredLibrary> libraries;
        std::vector<std::string> present;
        const char* missing;  // null: the check passes
        std::vector<std::string> tried;
    };
    // In the second row liba.so.1 loads and libb.so.2 fails, so "b" is reported and libc.so.6 is
    // not requested at all. An entry with an empty soname is passed over without a load request,
    // as zint and IPSerial show.
    const std::vector<Case> cases = {
        {"all present", {{"zint", ""}, {"libcrypto.so.3", "libcrypto.so.3"}}, {"libcrypto.so.3"}, nullptr,
         {"libcrypto.so.3"}},
        {"second missing",
         {{"a", "liba.so.1"}, {"b", "libb.so.2"}, {"c", "libc.so.6"}},
         {"liba.so.1", "libc.so.6"},
         "b",
         {"liba.so.1", "libb.so.2"}},
        {"no counterpart counts as present", {{"IPSerial", ""}, {"x", "libx.so"}}, {}, "x", {"libx.so"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> tried;
        ModelServices services;
        services.libraries = c.libraries;
        // Stands in for the real loader: it records every request and answers from the row's list,
        // so the outcome does not depend on what is installed on the machine.
        services.libraryLoads = [&](const std::string& soname) {
            tried.push_back(soname);
            return std::find(c.present.begin(), c.present.end(), soname) != c.present.end();
        };
        if (!c.missing) {
            EXPECT_NO_THROW(make(std::move(services)));
        } else {
            try {
                make(std::move(services));
                ADD_FAILURE() << "constructed without " << c.missing;
            } catch (const FmException& e) {
                EXPECT_EQ(e.code(), -1102);
                // The message is in code page 1250, so the accented prefix is converted before
                // comparing; the library names are plain ASCII and have the same bytes in both
                // encodings.
                EXPECT_EQ(std::string(e.what()), utf8ToCp1250("Chyba knižnice '") + c.missing + "'");
                EXPECT_TRUE(e.isFatal());
                EXPECT_TRUE(log.contains(-1102, c.missing));
            }
        }
        // Checked for passing and failing rows alike, because a wrong order or an extra load would
        // not show in the exception.
        EXPECT_EQ(tried, c.tried);
    }
}

TEST_F(ModelTest, TheProgramsOwnLibrariesLoad) {
    EXPECT_NO_THROW(make());
}

TEST_F(ModelTest, ABillWhileNotReadyIsDroppedWithoutTrace) {
    auto model = makeWithPrinter();
    // Log and directory are compared with a snapshot rather than with empty, since making the
    // model and its printer may already have left entries.
    const auto logBefore = log.lines();
    // Directory iteration has no defined order, so the names are sorted to make two listings
    // comparable. Only names are compared, not contents.
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto filesBefore = files();
    // The literals are split because a hex escape takes in every hex digit that follows: "\x1bb"
    // would be read as one oversized escape instead of ESC and the letter b. The same holds for
    // the closing e.
    EXPECT_FALSE(model->onBillText("\x1b" "b text \x1b" "e")) << "the window learns it was not taken";
    // A condition that is never true makes the pump run for its whole time, giving any wrongly
    // queued call the chance to arrive before the counters are checked.
    pumpUntil([] { return false; });  // nothing may arrive
    EXPECT_EQ(ui.starts, 0);
    EXPECT_EQ(ui.ends, 0);
    EXPECT_TRUE(ui.errorCodes().empty());
    EXPECT_FALSE(model->isProcessing());
    EXPECT_EQ(printerScript->bills, 0) << "nothing reached the printer";
    EXPECT_EQ(infoCalls, 0) << "no device information, no failed bill's record";
    EXPECT_EQ(log.lines(), logBefore) << "no log line";
    EXPECT_EQ(files(), filesBefore) << "no info, error or journal file";
}

TEST_F(ModelTest, ABillRunsOnTheWorkerBetweenStartAndEndAndMakesTheModelReadyAgain) {
    auto model = makeWithPrinter();
    model->setReady(true);
    // Starts as true so that the later check for false also fails if the start callback did not
    // run. It is atomic because the worker writes it and the test thread reads it.
    std::atomic<bool> readyDuringBill{true};
    std::thread::id workerId;
    ui.onStart = [&] {
        readyDuringBill = model->isReady();
        workerId = std::this_thread::get_id();
    };
    model->onBillText("\x1b" "b text \x1b" "e");
    EXPECT_FALSE(model->isReady()) << "onBill clears the ready flag itself";
    // Waits for the end call and for processing to stop, because readiness is restored around the
    // end of the bill and the checks below need the settled state.
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == 1 && !model->isProcessing(); }));
    EXPECT_FALSE(readyDuringBill);
    EXPECT_NE(workerId, std::this_thread::get_id());
    EXPECT_TRUE(model->isReady());
    EXPECT_TRUE(model->isBillDone());
    EXPECT_EQ(printerScript->bills, 1) << "the receipt went to the fiscal printer";
}

TEST_F(ModelTest, ReadinessAskedDuringABillTakesEffectAfterItsEnd) {
    struct Case {
        const char* name;
        // An empty optional means the callback leaves readiness alone, which is different from
        // asking for false: the first case ends ready, the second does not.
        std::optional<bool> asked;
        bool readyAfter;
    };
    const std::vector<Case> cases = {
        {"nothing asked: ready after a completed bill", std::nullopt, true},
        {"not ready asked during the bill", false, false},
        {"ready asked during the bill", true, true},
    };
    auto model = makeWithPrinter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->setReady(true);
        // One model and one set of counters serve all cases, so the end of this bill is recognised
        // by an increase of one, not by a fixed number.
        int endsBefore = ui.ends;
        std::atomic<bool> readyInsideBill{false};
        ui.onStart = [&] {
            // Readiness is read straight after the request. Even setReady(true) must still read as
            // false here, because the request is only kept until the bill ends.
            if (c.asked) model->setReady(*c.asked);
            readyInsideBill = model->isReady();
        };
        model->onBillText("\x1b" "b x \x1b" "e");
        ASSERT_TRUE(pumpUntil([&] { return ui.ends == endsBefore + 1 && !model->isProcessing(); }));
        EXPECT_FALSE(readyInsideBill) << "no change before the bill's end";
        EXPECT_EQ(model->isReady(), c.readyAfter);
        auto* tcp = dynamic_cast<TcpBillListener*>(model->billListener());
        ASSERT_NE(tcp, nullptr);
        // The listener keeps its own accepting state, which must agree with isReady(); otherwise
        // the channel would take bills the model drops, or hold back ones it could run.
        EXPECT_EQ(tcp->accepting(), c.readyAfter) << "the channel follows readiness";
    }
}

TEST_F(ModelTest, DestroyingTheModelDuringABillWaitsForItWithoutDeadlock) {
    // The bill's user-interface calls need the main thread, as the windows' do; the
    // destruction runs on the main thread and must keep serving it.
    auto model = makeWithPrinter();
    model->setReady(true);
    std::atomic<bool> inStart{false};
    std::atomic<int> mainThreadCalls{0};
    // Each invokeBlocking call holds the worker until the main thread has run the callable. Before
    // reset() the main thread only sleeps, so all three calls have to be served from inside the
    // destructor; one that merely joined the worker would hang.
    ui.onStart = [&] {
        inStart = true;
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(20ms);
            mt.invokeBlocking([&] { ++mainThreadCalls; });
        }
    };
    model->onBillText("\x1b" "b x \x1b" "e");
    while (!inStart) std::this_thread::sleep_for(1ms);
    // Timing starts once the worker is known to be inside the bill. The callback itself sleeps
    // about 3 times 20 ms, so 10 seconds leaves ample room for a slow machine.
    auto started = std::chrono::steady_clock::now();
    model.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(mainThreadCalls, 3) << "the bill ran to its end";
    EXPECT_EQ(ui.ends, 1);
}

TEST_F(ModelTest, ListenerStopConditionIsReportedAsFatal) {
    auto model = make();
    model->onListenerError(FmException(-1103, "terminate"));
    EXPECT_EQ(ui.errorCodes(), std::vector<int>{-1103});
}

TEST_F(ModelTest, NoPrinterTypeConfiguredIsLoggedAtStartUp) {
    configure([](AppConfig& c) { c.accessControl = false; });
    auto model = make();
    // A missing printer type is reported through the return value and the log, not by an
    // exception, and loadPrinterInfo() has to cope with there being no printer afterwards.
    EXPECT_EQ(model->createPrinter(), 16);
    EXPECT_NO_THROW(model->loadPrinterInfo());
    EXPECT_TRUE(log.contains(-510, utf8ToCp1250("Tlačiareň nie je nakonfigurovaná")));
    EXPECT_EQ(model->currentPrinter(), nullptr);
    EXPECT_EQ(infoCalls, 0);
}

TEST_F(ModelTest, SummaryServiceIsMadeOnFirstUse) {
    int made = 0;
    ModelServices services;
    // Counts how often the factory runs: 0 after construction, 1 after the first summaryService()
    // call, and still 1 after the second, which must return the service already made.
    services.createSummaryService = [&]() -> std::unique_ptr<ISummaryService> {
        ++made;
        return std::make_unique<SummaryService>((dir / "sales.db").string(), 40);
    };
    auto model = make(std::move(services));
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(model->summaryService()->hasOpenReceipts());
    model->summaryService();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(model->summaryService()->tenderNames, ConfigLocator::get()->tenders);
}

namespace {
const std::string kReceiptBill = "\x1b" "b text \x1b" "e";
// The exclamation mark is not a hex digit, so it can follow the escape directly; only the final e
// needs a separate literal.
const std::string kStatusBill = "\x1b!\x1b" "e";
}  // namespace

TEST_F(ModelTest, WithoutAPrinterABillFailsAsADeviceErrorAndTheModelStaysNotReady) {
    auto model = make();
    model->setReady(true);
    // The bill is accepted although it cannot succeed: the return value only says that it was
    // taken. The failure shows up later through the error code, the files and the end call.
    ASSERT_TRUE(model->onBillText(kReceiptBill));
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == 1 && !model->isProcessing(); }));
    EXPECT_EQ(ui.errorCodes(), std::vector<int>{-1007});
    // End is reported without a start here, so the two calls are not a guaranteed pair and code
    // must not rely on a start having come first.
    EXPECT_EQ(ui.starts, 0) << "no start before the printer check";
    EXPECT_FALSE(model->isReady());
    EXPECT_FALSE(model->isBillDone());
    EXPECT_TRUE(log.contains(-1007, ""));
    EXPECT_EQ(infoCalls, 1) << "the window still learns the failure";
    EXPECT_EQ(lastInfoCode, -1007);
    // The POS still gets the failure as its bill's result.
    EXPECT_NE(testsupport::readFile(dir / "info.json").find("\"errCode\":-1007,"), std::string::npos) << testsupport::readFile(dir / "info.json");
    EXPECT_TRUE(std::filesystem::exists(dir / "info.txt"));
    EXPECT_EQ(model->deviceInfo().errCode, -1007);
}

// Not ready for want of a printer, the model refuses a TCP bill once it has waited,
// with its result written, and tells the user of each refusal (the cashier's box);
// it stays closed to bills and refuses the next one the same way.
TEST_F(ModelTest, NotReadyWithoutAPrinterABillThatWaitedIsRefusedWithItsResultWritten) {
    auto model = make();
    model->setReady(true);
    // Readiness is granted and then withdrawn so that the start-up counts as over. The bill is
    // then held by its own waiting time, not by an unfinished start-up.
    model->setReady(false);
    intaketest::PosClient pos(listenerPort(*model));
    ASSERT_TRUE(pos.connected());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The old result is removed before each bill, so the file's existence proves that this
        // round wrote it.
        std::filesystem::remove(dir / "info.json");
        pos.send(kReceiptBill);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(dir / "info.json") && !model->isProcessing(); }));
        // The clock is read after the send, so the measured time can fall a little short of the
        // full wait; the 500 ms allow for that.
        EXPECT_GE(std::chrono::steady_clock::now() - sent, OrvikModel::kNotReadyBillWait - 500ms);
        EXPECT_NE(testsupport::readFile(dir / "info.json").find("\"errCode\":-510,"), std::string::npos)
            << testsupport::readFile(dir / "info.json");
        // Parentheses pick the count-and-value constructor: one -510 after the first round, two
        // after the second. Braces would make a list of the two numbers instead.
        EXPECT_EQ(ui.errorCodes(), std::vector<int>(static_cast<size_t>(round + 1), -510)) << "each refusal is told";
        EXPECT_EQ(ui.starts, 0);
        EXPECT_FALSE(model->isReady());
        EXPECT_FALSE(model->isBillDone());
    }
    EXPECT_EQ(logCount(-510), 2u);
}

// A TCP bill that comes while the model is still starting (made, not yet ready) is
// neither run nor lost: it waits on its connection until the start-up ends, and is
// then taken, or refused with its result written when the start ends without a
// working printer.
TEST_F(ModelTest, ATcpBillBeforeTheStartUpEndsIsTakenOrRefusedWhenItEnds) {
    struct Row {
        const char* name;
        bool printer;  // the start-up found a working printer
    };
    for (const Row row : {Row{"no printer", false}, Row{"ready", true}}) {
        SCOPED_TRACE(row.name);
        // Both rows share the user-interface recorder and the directory, so the start counter and
        // the info.json left by the refused row are cleared before the next row.
        ui.starts = 0;
        auto model = row.printer ? makeWithPrinter() : make();
        std::filesystem::remove(dir / "info.json");
        intaketest::PosClient pos(listenerPort(*model));
        ASSERT_TRUE(pos.connected());
        pos.send(kReceiptBill);
        // Pumps for half a second with no condition to meet, so a bill that was started too early
        // would have time to show.
        intaketest::pumpUntil(mt, [] { return false; }, 500ms);
        EXPECT_EQ(ui.starts, 0) << "not run before the start-up ends";
        EXPECT_FALSE(std::filesystem::exists(dir / "info.json"));

        // This call ends the start-up with either value: true lets the waiting bill run, false has
        // it refused with -510.
        model->setReady(row.printer);
        if (row.printer) {
            EXPECT_TRUE(pumpUntil([&] { return ui.starts == 1 && !model->isProcessing(); }));
        } else {
            ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(dir / "info.json") && !model->isProcessing(); }));
            EXPECT_NE(testsupport::readFile(dir / "info.json").find("\"errCode\":-510,"), std::string::npos)
                << testsupport::readFile(dir / "info.json");
            EXPECT_EQ(ui.starts, 0);
        }
    }
}

// A connection attempt replaces the printer (its making, the secure store's opening,
// can take many seconds): a bill that waited meanwhile is refused when its wait ends,
// not when the attempt does, since the refusal uses no device. The attempt here is
// held until the refusal has been read (or the patience ran out).
TEST_F(ModelTest, ABillThatWaitedIsRefusedWhenItsWaitEndsWhileAConnectionAttemptReplacesThePrinter) {
    configure([&](AppConfig& c) {
        c.printerType = 1;
        c.paths.infoPath = dir.path().string();
    });
    // Guards making and release, through which the attempt's thread and the test thread signal
    // each other in both directions.
    std::mutex m;
    std::condition_variable changed;
    bool making = false, release = false;
    ModelServices services;
    // Called from within reconnectPrinter(): it announces that the attempt has got this far and
    // then blocks. The wait gives up the mutex, so the test can set release, and the 60 second
    // limit keeps the later join from hanging for good.
    services.createPrinter = [&](const PrinterConfig*, Clock&) -> std::unique_ptr<orvik::zk7300::dal::IPrinter> {
        std::unique_lock<std::mutex> l(m);
        making = true;
        changed.notify_all();
        changed.wait_for(l, 60s, [&] { return release; });
        return nullptr;  // the printer did not answer
    };
    auto model = make(std::move(services));
    model->setReady(true);
    model->setReady(false);
    intaketest::PosClient pos(listenerPort(*model));
    ASSERT_TRUE(pos.connected());
    // The attempt gets its own thread because it blocks while the test thread must keep pumping.
    // Its exceptions are caught inside, since one that escaped a thread function would terminate
    // the program.
    std::thread attempt([&] {
        try {
            model->reconnectPrinter();
        } catch (const std::exception&) {
            // Not connected: the attempt's own failure.
        }
    });
    auto letGo = [&] {
        std::lock_guard<std::mutex> l(m);
        release = true;
        changed.notify_all();
    };
    {
        // The bill is sent only after the factory has been entered, which ensures that the whole
        // wait falls within the connection attempt.
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(changed.wait_for(l, 30s, [&] { return making; })) << "the attempt makes the printer";
    }
    std::filesystem::remove(dir / "info.json");
    pos.send(kReceiptBill);
    const auto sent = std::chrono::steady_clock::now();
    // The outcome is stored rather than asserted at once: a failing assertion would leave the test
    // with the thread still joinable, and destroying such a thread terminates the program. The
    // elapsed time is also taken before the release, so it does not include the attempt.
    const bool refused = intaketest::pumpUntil(
        mt, [&] { return std::filesystem::exists(dir / "info.json"); }, OrvikModel::kNotReadyBillWait + 15s);
    const auto took = std::chrono::steady_clock::now() - sent;
    letGo();
    attempt.join();
    ASSERT_TRUE(refused) << "the refusal waited for the attempt";
    EXPECT_GE(took, OrvikModel::kNotReadyBillWait - 500ms);
    EXPECT_NE(testsupport::readFile(dir / "info.json").find("\"errCode\":-510,"), std::string::npos)
        << testsupport::readFile(dir / "info.json");
    ASSERT_TRUE(pumpUntil([&] { return !model->isProcessing(); }));
    EXPECT_TRUE(log.contains(-510, "was refused"));
    EXPECT_FALSE(model->isReady());
}

TEST_F(ModelTest, APrinterThatIsNotReadyRefusesReceiptsButAnswersTheStatusCommand) {
    struct Case {
        const char* name;
        // The scripted printer's state: 13 is ready, 6 busy and 14 not connected. It is separate
        // from the model's own readiness, which is switched on before every case.
        int state;
        std::string bill;
        int error;  // 0: the bill is dispatched
    };
    const std::string busy = orvik::zk7300::be::printerStatusTexts().at(6);
    const std::vector<Case> cases = {
        {"ready printer, receipt", 13, kReceiptBill, 0},
        {"busy printer, receipt", 6, kReceiptBill, -510},
        {"busy printer, ESC ! status command", 6, kStatusBill, 0},
        {"printer not connected, receipt", 14, kReceiptBill, -510},
    };
    auto model = makeWithPrinter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        printerScript->state = c.state;
        // Adds up two traces of a dispatched bill: the printer's bill count and the "Bill
        // received" log lines. Each dispatched bill must raise the sum by exactly one, whether it
        // is a receipt or a status command.
        auto received = [&] {
            size_t n = static_cast<size_t>(printerScript->bills.load());
            for (const auto& line : log.lines()) n += line.second.find("Bill received") != std::string::npos;
            return n;
        };
        size_t receivedBefore = received();
        // Needed in every round, because a refused receipt leaves the model not ready and the next
        // bill would be dropped before reaching the printer check.
        model->setReady(true);
        int ends = ui.ends, starts = ui.starts, errors = static_cast<int>(ui.errorCodes().size());
        ASSERT_TRUE(model->onBillText(c.bill));
        ASSERT_TRUE(pumpUntil([&] { return ui.ends == ends + 1 && !model->isProcessing(); }));
        if (c.error == 0) {
            EXPECT_EQ(ui.starts, starts + 1);
            EXPECT_TRUE(model->isBillDone());
            EXPECT_TRUE(model->isReady());
            EXPECT_EQ(received(), receivedBefore + 1);
        } else {
            EXPECT_EQ(ui.starts, starts) << "refused before the start";
            ASSERT_EQ(static_cast<int>(ui.errorCodes().size()), errors + 1);
            EXPECT_EQ(ui.errorCodes().back(), c.error);
            EXPECT_TRUE(log.contains(c.error, c.state == 6 ? busy : ""));
            EXPECT_FALSE(model->isReady());
            // Six characters cover "-510" and its CR LF, so the check also proves that nothing
            // else stands on the first line.
            EXPECT_EQ(testsupport::readFile(dir / "info.txt").substr(0, 6), "-510\r\n");
        }
    }
}

TEST_F(ModelTest, FailedBillWritesInfoTxtLineByLine) {
    printerScript->state = 6;
    auto model = makeWithPrinter();
    model->setReady(true);
    ASSERT_TRUE(model->onBillText(kReceiptBill));
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == 1 && !model->isProcessing(); }));
    std::string text = testsupport::readFile(dir / "info.txt");
    ASSERT_FALSE(text.empty());
    // The file ends with the byte 0x03 after its last line, which a reader can use to tell that it
    // is complete.
    EXPECT_EQ(text.back(), '\x03');
    std::vector<std::string> lines;
    // Collects only text closed by CR LF; the tail with the end byte is left out. With "-510"
    // first, next is 4 and the following line starts at 6.
    for (size_t at = 0, next; (next = text.find("\r\n", at)) != std::string::npos; at = next + 2)
        lines.push_back(text.substr(at, next - at));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "-510");
    EXPECT_EQ(lines[1], "NONE") << "UID";
    EXPECT_EQ(lines[2], "NONE") << "OKP";
    EXPECT_EQ(lines[3], "00000000000");
    EXPECT_EQ(lines[4], "00000");
    EXPECT_EQ(lastInfoCode, -510);
}

TEST_F(ModelTest, AnyExceptionInTheWorkerBecomesMinus999WithTheFailureSequence) {
    auto model = makeWithPrinter();
    // Has no base class, so a handler for std::exception would miss it; only a catch-all in the
    // worker can turn it into -999.
    struct NotAStdException {};
    const std::vector<std::function<void()>> throwers = {
        [] { throw std::runtime_error("library failure"); },
        [] { throw NotAStdException{}; },
    };
    for (const auto& thrower : throwers) {
        model->setReady(true);
        int ends = ui.ends;
        // Throwing from the start callback raises the exception inside the worker, in the middle
        // of a bill, and the end call must still follow.
        ui.onStart = thrower;
        ASSERT_TRUE(model->onBillText(kReceiptBill));
        ASSERT_TRUE(pumpUntil([&] { return ui.ends == ends + 1 && !model->isProcessing(); }));
        EXPECT_EQ(ui.errorCodes().back(), -999);
        EXPECT_FALSE(model->isReady());
        EXPECT_EQ(lastInfoCode, -999);
    }
    EXPECT_EQ(logCount(-999), 2u);
}

TEST_F(ModelTest, AnInfoFileThatCannotBeWrittenIsLoggedOnceAndTheWindowStillLearns) {
    auto model = makeWithPrinter();
    // The parent folder does not exist either, so the file cannot be opened and the write fails.
    configure([&](AppConfig& c) { c.paths.infoPath = (dir / "missing" / "folder").string(); });
    model->saveErrorInfo(-1015);
    EXPECT_EQ(infoCalls, 1);
    EXPECT_EQ(lastInfoCode, -1015);
    size_t prefixed = 0;
    // Searching backwards from position 0 can only match at the very beginning, so this is a
    // starts-with test that does not scan the rest of the line.
    for (const auto& [code, text] : log.lines()) prefixed += text.rfind("Error:saveErrorInfo() - ", 0) == 0;
    EXPECT_EQ(prefixed, 1u);
}

TEST_F(ModelTest, VatRatesSwitchOnTheirDayOnceAndAreSaved) {
    configure([](AppConfig& c) {
        c.dph_2025 = 1;  // long past
        c.vatRates = {20, 10, 0, 5, 0, 0, 0};
        c.vatRatesNew = {23, 19, 5};
    });
    auto model = makeWithPrinter();
    // The second bill runs with the switch already made and must leave the rates as they are.
    for (int i = 0; i < 2; ++i) {
        model->setReady(true);
        ASSERT_TRUE(model->onBillText(kReceiptBill));
        ASSERT_TRUE(pumpUntil([&] { return ui.ends == i + 1 && !model->isProcessing(); }));
    }
    auto rates = ConfigLocator::get()->vatRates;
    // 20 has become 23 and 10 has become 19. The third new rate, 5, does not go into the third
    // slot, which stays 0; the fourth slot holds 5.
    EXPECT_EQ(rates, (std::array<uint16_t, 7>{23, 19, 0, 5, 0, 0, 0}));
    // The settings in memory are discarded and read again from config.ini, so the comparison that
    // follows proves what was saved, not what was merely set.
    ConfigLocator::reset();
    ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "config.ini").string()));
    ConfigLocator::load();
    EXPECT_EQ(ConfigLocator::get()->vatRates, rates) << "saved";
}

TEST_F(ModelTest, TheVatSwitchOnItsDayTellsTheSettingsWindowOnce) {
    // 2024-12-31 12:00 UTC; the change day is 2025-01-01 (day 45658).
    ManualClock clock(Clock::SystemTime{std::chrono::seconds{1735646400}});
    configure([&](AppConfig& c) {
        c.dph_2025 = 45658;
        c.vatRates = {20, 10, 0, 5, 0, 0, 0};
        c.vatRatesNew = {23, 19, 5};
        c.printerType = 1;
        c.paths.debugPath = dir.path().string();
        c.paths.infoPath = dir.path().string();
    });
    ModelServices services;
    services.clock = &clock;
    auto script = printerScript;
    services.createPrinter = [script](const PrinterConfig*, Clock& c) { return std::make_unique<ScriptedPrinter>(script, &c); };
    auto model = make(std::move(services));
    model->createPrinter();
    std::atomic<int> refreshes{0};
    std::array<uint16_t, 7> seen{};
    model->setVatSwitchCallback([&] {
        // The rates are read inside the callback to prove that the switch was finished before the
        // notification. They are stored before the counter rises.
        seen = ConfigLocator::get()->vatRates;
        ++refreshes;
    });
    // The argument is the total number of ended bills expected after this one, so the calls must
    // be numbered 1, 2, 3 without gaps.
    auto bill = [&](int n) {
        model->setReady(true);
        ASSERT_TRUE(model->onBillText(kReceiptBill));
        ASSERT_TRUE(pumpUntil([&] { return ui.ends == n && !model->isProcessing(); }));
    };
    bill(1);
    EXPECT_EQ(refreshes.load(), 0) << "the day before";
    // Moves from noon on 31 December to noon on 1 January, which is day 45658, so the next bill is
    // the first to meet the change day.
    clock.advance(std::chrono::hours(24));
    bill(2);
    EXPECT_EQ(refreshes.load(), 1);
    EXPECT_EQ(seen, (std::array<uint16_t, 7>{23, 19, 0, 5, 0, 0, 0})) << "called after the switch";
    // The clock has not moved, so this bill still falls on the change day and shows that a switch
    // already made is not announced again.
    bill(3);
    EXPECT_EQ(refreshes.load(), 1) << "once";
}
