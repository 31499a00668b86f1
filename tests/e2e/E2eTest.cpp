// The whole system on loopback: the device simulator as a CHDU-line printer over TCP
// with a test identity in its CHDU, the eKasa service double with its test CA, and
// the windowless program on a temporary data folder, talked to as a POS does.
#include "E2eFixture.h"

using namespace std::chrono_literals;
using namespace e2e;

TEST_F(EndToEnd, ProgramGreetsThePosStopsDuringStartUpAndRunsOncePerDataFolder) {
    ASSERT_NO_FATAL_FAILURE(shortenDeviceReadTime());

    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    EXPECT_EQ(greeting(posPort, 120s), "QK7300 1") << programLog();

    // A second program on the same data folder is refused at once.
    auto second = startProgram("second.out");
    EXPECT_EQ(second->waitExit(60s), std::optional<int>(1));
    EXPECT_NE(readText(dir / "second.out").find("Aplikácia je už spustená"), std::string::npos)
        << readText(dir / "second.out");

    // The stop comes during the start-up device read: it must not wait for the device.
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(5s), std::optional<int>(0)) << programLog();
    EXPECT_NE(programLog().find("Stopping (SIGTERM)"), std::string::npos) << programLog();
    EXPECT_NE(programLog().find("QK7300WS stopped"), std::string::npos) << programLog();
    EXPECT_TRUE(std::filesystem::exists(data / "errorLog.txt"));
}

TEST_F(EndToEnd, ReadyProgramTakesABillFromThePosClientAndStopsOnSigterm) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();

    Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "2",
                 std::string(ORVIK_SOURCE_DIR) + "/examples/receipt.txt"},
                dir / "pos.out");
    // No answer: the bill runs on the worker and its pre-check refuses it before any
    // registration: this data folder configures no VAT rates, and the receipt sells
    // in a VAT level whose default rate is 0.
    EXPECT_EQ(pos.waitExit(60s), std::optional<int>(0)) << "a receipt expects no answer: " << readText(dir / "pos.out");
    EXPECT_NE(readText(dir / "pos.out").find("greeting: QK7300 1"), std::string::npos) << readText(dir / "pos.out");
    auto end = std::chrono::steady_clock::now() + 30s;
    const std::string refused = "ErrNo: -521";
    while (programLog().find(refused) == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(programLog().find(refused), std::string::npos) << programLog();

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(5s), std::optional<int>(0)) << programLog();
    EXPECT_NE(programLog().find("QK7300WS stopped"), std::string::npos) << programLog();
}

// The demo's sale through the POS client told the data folder: the client ends as
// soon as the receipt's result is in info.json, and prints it, instead of waiting out
// an answer a receipt never gets.
TEST_F(EndToEnd, PosClientEndsWhenTheReceiptsResultIsWritten) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();

    const auto sent = std::chrono::steady_clock::now();
    Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--data", data.string(), "--wait", "120",
                 std::string(ORVIK_SOURCE_DIR) + "/examples/sale.txt"},
                dir / "pos.out");
    ASSERT_EQ(pos.waitExit(150s), std::optional<int>(0)) << readText(dir / "pos.out") << programLog();
    const auto took = std::chrono::steady_clock::now() - sent;
    const std::string out = readText(dir / "pos.out");
    EXPECT_NE(out.find("result:   " + readText(data / "info.json")), std::string::npos) << out;
    EXPECT_NE(out.find("\"errCode\":1,"), std::string::npos) << out;
    EXPECT_LT(took, 100s) << "ended on the result, not at the end of its wait";

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(20s), std::optional<int>(0)) << programLog();
}

// Both programs, the windowless "ekasa" and the windowed "ekasa-gui" (offscreen),
// run the same start-up, bill channel and stop.
class EitherProgram : public EndToEnd, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "ekasa-gui" && !windowedProgramBuilt()) GTEST_SKIP() << "built without ORVIK_GUI";
        EndToEnd::SetUp();
    }
};

INSTANTIATE_TEST_SUITE_P(Programs, EitherProgram, ::testing::Values("ekasa", "ekasa-gui"),
                         [](const auto& info) { return info.param == "ekasa" ? "windowless" : "windowed"; });

// A receipt on the CHDU line, online: registered once at the service, its exchange
// stored as a registered receipt, printed with its UID by the CHDU, and the device
// information for the POS carries the UID. SIGTERM then ends the program.
TEST_P(EitherProgram, AnOnlineReceiptIsRegisteredStoredAndPrinted) {
    auto program = startProgramNamed(GetParam(), "program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();

    std::ofstream(dir / "online.txt", std::ios::binary) << kCashSale;
    Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "2", (dir / "online.txt").string()},
                dir / "pos.out");
    auto posExit = pos.waitExit(120s);
    ASSERT_TRUE(posExit == 0 || posExit == 3) << readText(dir / "pos.out");
    std::vector<e2e::SimulatorControl::Slip> receipts;
    auto end = std::chrono::steady_clock::now() + 120s;
    auto receiptSlips = [&] {
        receipts.clear();
        for (const auto& slip : simulatorControl.slips())
            if (slip.command == "BT" && slip.data.find("UID: ") != std::string::npos) receipts.push_back(slip);
        return receipts.size();
    };
    while (receiptSlips() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(receipts.size(), 1u) << programLog();
    const std::string& text = receipts[0].data;
    const auto at = text.find("UID: ") + 5;
    const std::string uid = text.substr(at, text.find("\r\n", at) - at);

    auto requests = serviceControl.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].verdict, "verified");
    bool stored = false;
    for (const auto& [key, data] : simulatorControl.records()) stored = stored || key.rfind("XO:", 0) == 0;
    EXPECT_TRUE(stored) << "the exchange is in the CHDU";
    end = std::chrono::steady_clock::now() + 30s;
    while (readText(data / "info.json").find(uid) == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    const std::string info = readText(data / "info.json");
    EXPECT_NE(info.find("\"errCode\":1,"), std::string::npos) << info;
    EXPECT_NE(info.find(uid), std::string::npos) << info;
    EXPECT_FALSE(errorOnceReady(programLog())) << programLog();

    // Nothing of the bill runs any more: the stop ends the program at once (under a
    // second here). A device read still in flight is waited for (the link is not cut
    // mid-answer), and may last this data folder's read time (15 s) on a loaded machine.
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(20s), std::optional<int>(0)) << programLog();
    EXPECT_NE(programLog().find("QK7300WS stopped"), std::string::npos) << programLog();
}

// The scenarios drive the peers through their control ports: the identity records are
// in the CHDU, nothing is printed or registered before a bill, scripted faults are
// taken, and the program's start-up device read reaches the simulator.
TEST_F(EndToEnd, ScenariosDriveThePeersThroughTheirControlPorts) {
    auto records = simulatorControl.records();
    bool identity = false, auth = false;
    for (const auto& [key, data] : records) {
        identity = identity || (key == "UI" && data.find("<CashRegisterCode>") != std::string::npos);
        auth = auth || (key == "UC" && !data.empty());
    }
    EXPECT_TRUE(identity && auth) << records.size();
    EXPECT_TRUE(simulatorControl.slips().empty());
    EXPECT_TRUE(serviceControl.requests().empty());
    EXPECT_TRUE(simulatorControl.nak("BT", 2));
    EXPECT_TRUE(simulatorControl.freeCapacity(4096));
    EXPECT_TRUE(simulatorControl.processDate("20991231"));
    EXPECT_TRUE(simulatorControl.errorReceipt("202501311230000007"));
    EXPECT_TRUE(simulatorControl.clearFaults());
    EXPECT_FALSE(simulatorControl.ok("nak"));
    EXPECT_TRUE(serviceControl.refuse(-104));
    EXPECT_TRUE(serviceControl.status5xx(503));
    EXPECT_TRUE(serviceControl.ok("clear"));
    EXPECT_FALSE(serviceControl.status5xx(404));

    const int before = simulatorControl.frames();
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    EXPECT_EQ(greeting(posPort, 120s), "QK7300 1") << programLog();
    auto end = std::chrono::steady_clock::now() + 120s;
    while (simulatorControl.frames() == before && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_GT(simulatorControl.frames(), before) << programLog();
    // The printer's own resend request while the program runs leaves it running.
    EXPECT_TRUE(simulatorControl.requestResend());
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(program->waitExit(0ms).has_value()) << programLog();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

namespace {

// The 7300 printer line on the device simulator: that printer registers and prints
// its receipts itself, so no eKasa service takes part.
class EndToEnd7300 : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data);
        printer = std::make_unique<Process>(std::vector<std::string>{kBin + "devsim", "tcp", "0", "--line", "7300"},
                                            dir / "devsim.out");
        ASSERT_TRUE(printer->started());
        auto printerLines = waitLines(dir / "devsim.out", 1, 30s);
        ASSERT_GE(printerLines.size(), 1u) << readText(dir / "devsim.out");
        posPort = freePort();
        std::ofstream(data / "config.ini") << "[GENERAL]\nappDelay=0\n"
                                           << "[PRINTER]\ntype=1\ntcpHost=127.0.0.1\ntcpPort=" << printerLines[0]
                                           << "\ntcpConTime=2000\ntcpReadTime=1000\n"
                                           << "[LISTENER]\ntype=1\ntcpPort=" << posPort << "\ntcpWelcomeMsg=1\n";
    }
    std::string programLog() { return readText(dir / "program.out"); }
    size_t count(const std::string& text) {
        const std::string log = programLog();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    testsupport::TempDir dir;
    std::filesystem::path data = dir / "data";
    std::unique_ptr<Process> printer;
    uint16_t posPort = 0;
};

}  // namespace

TEST_F(EndToEnd7300, AReceiptGoesToThePrinterAndTheDeviceInformationIsReadAgain) {
    Process program({kBin + "ekasa", "--data", data.string()}, dir / "program.out");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitProgramReady(dir / "program.out")) << programLog();
    const std::string read = "Device information read; last receipt";
    ASSERT_EQ(count(read), 1u) << programLog();

    Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "2",
                 std::string(ORVIK_SOURCE_DIR) + "/examples/receipt.txt"},
                dir / "pos.out");
    auto posExit = pos.waitExit(60s);
    ASSERT_TRUE(posExit == 0 || posExit == 3) << readText(dir / "pos.out");
    // Printed, then the information read again for the windows: the bill went through.
    auto end = std::chrono::steady_clock::now() + 30s;
    while (count(read) < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count(read), 2u) << programLog();
    EXPECT_EQ(count("ErrNo: -"), 0u) << programLog();
    // What the POS reads after the receipt: the bill result of a completed bill.
    const std::string result = readText(data / "info.json");
    EXPECT_NE(result.find("\"errCode\":1,"), std::string::npos) << result;
    EXPECT_FALSE(readText(data / "chduInfo.json").empty());

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(10s), std::optional<int>(0)) << programLog();
}
