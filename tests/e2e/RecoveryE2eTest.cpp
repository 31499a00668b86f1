// The windowless program as a shop runs it: it gets back to taking bills once the
// printer answers again, keeps the settings edited by hand while it ran, and starts
// although a stale input file cannot be deleted.
#include "E2eFixture.h"

#include <csignal>

using namespace e2e;
using namespace std::chrono_literals;

namespace {

class Recovery : public EndToEnd {
protected:
    // The printer's port from config.ini.
    std::string printerPort() {
        const std::string ini = readText(data / "config.ini");
        const auto at = ini.find("tcpPort=") + 8;
        return ini.substr(at, ini.find('\n', at) - at);
    }
    std::unique_ptr<Process> startSimulator(const std::string& port, const std::string& out,
                                            const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{kBin + "devsim", "tcp", port, "--chdu-model", "CHDU7301", "--chdu-version",
                                      "1.3.4", "--record", "UI=" + (dir / "identity" / "identity.xml").string(),
                                      "--record", "UC=" + (dir / "identity" / "auth.b64").string(), "--control"};
        args.insert(args.end(), more.begin(), more.end());
        auto sim = std::make_unique<Process>(args, dir / out);
        auto lines = waitLines(dir / out, 2, 30s);
        if (lines.size() >= 2) simulatorControl.port = controlPortOf(lines);
        return sim;
    }
    // The ids (date, time and number) of the registered receipts the simulator printed.
    std::vector<std::string> registeredIds() {
        std::vector<std::string> ids;
        for (const auto& slip : simulatorControl.slips())
            if (slip.command == "BT" && slip.data.find("UID: ") != std::string::npos) ids.push_back(slip.id);
        return ids;
    }
    size_t registeredReceipts() {
        size_t n = 0;
        for (const auto& slip : simulatorControl.slips())
            n += slip.command == "BT" && slip.data.find("UID: ") != std::string::npos;
        return n;
    }
    bool sell(const std::string& name) {
        std::ofstream(dir / name, std::ios::binary) << kCashSale;
        Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "2", (dir / name).string()},
                    dir / (name + ".out"));
        auto exit = pos.waitExit(120s);
        return exit == 0 || exit == 3;
    }
};

}  // namespace

TEST_F(Recovery, APrinterSwitchedOnAfterTheStartTakesTheNextSale) {
    // The printer is off when the program starts.
    const std::string port = printerPort();
    printer->signal(SIGKILL);
    (void)printer->waitExit(10s);
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    const auto notReady = std::chrono::steady_clock::now() + 120s;
    while (programLog().find("Not ready") == std::string::npos && std::chrono::steady_clock::now() < notReady)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(programLog().find("Not ready"), std::string::npos) << programLog();
    std::this_thread::sleep_for(10s);

    auto again = startSimulator(port, "devsim2.out");
    ASSERT_NE(simulatorControl.port, 0) << readText(dir / "devsim2.out");
    const auto switchedOn = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitReady(90s)) << programLog();
    EXPECT_LE(std::chrono::steady_clock::now() - switchedOn, 60s) << "ready within two tries";
    ASSERT_TRUE(sell("sale1.txt"));
    auto end = std::chrono::steady_clock::now() + 120s;
    while (registeredReceipts() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(registeredReceipts(), 1u) << programLog();

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

TEST_F(Recovery, AHandEditOfConfigIniOutlivesTheStop) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();
    const std::string before = readText(data / "config.ini");
    {
        std::ofstream out(data / "config.ini", std::ios::app | std::ios::binary);
        out << "[HAND]\nedited=1\n";
    }
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
    const std::string after = readText(data / "config.ini");
    EXPECT_NE(after.find("[HAND]\nedited=1\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("accessControl"), std::string::npos) << "not rewritten whole at the stop: " << after;
}

TEST_F(Recovery, AStaleInputFileThatCannotBeDeletedDoesNotStopTheStart) {
    // A folder with something in it where the input file belongs: it cannot be deleted.
    const auto input = data / "blocek.txt";
    std::filesystem::create_directories(input);
    std::ofstream(input / "inside") << "x";
    {
        std::ofstream out(data / "config.ini", std::ios::app | std::ios::binary);
        out << "[GENERAL]\nbillDelete=1\n[PATHS]\ninputPath=" << input.string() << "\n";
    }
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();
    EXPECT_NE(programLog().find("could not be deleted"), std::string::npos) << programLog();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

TEST_F(Recovery, AfterADeviceErrorInABillTheNextSaleIsTaken) {
    // The CHDU refuses to store a location's exchange and the operator gives up: -1015,
    // a device error, which closes the program to bills until the printer answers
    // again. (A receipt's refused store no longer fails its bill: the registered
    // receipt completes and its exchange waits in the outbox.)
    auto program = startProgramWithOptions("program.out", {"--ask", "no"});
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();
    ASSERT_TRUE(simulatorControl.nak("XL", 1000));
    {
        std::ofstream(dir / "location.txt", std::ios::binary)
            << "\x1BG\r\n^GX48.1486000000^k\r\n^GY17.1077000000^k\r\n\x1B" "e";
        Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--wait", "2",
                     (dir / "location.txt").string()},
                    dir / "location.txt.out");
        const auto exit = pos.waitExit(120s);
        ASSERT_TRUE(exit == 0 || exit == 3);
    }
    auto end = std::chrono::steady_clock::now() + 120s;
    while (programLog().find("ErrNo: -1015") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(programLog().find("ErrNo: -1015"), std::string::npos) << programLog();
    ASSERT_TRUE(simulatorControl.clearFaults());

    const auto failedAt = std::chrono::steady_clock::now();
    const std::string back = "Printer connected. Ready: bills are taken on TCP";
    while (programLog().find(back) == std::string::npos && std::chrono::steady_clock::now() < failedAt + 90s)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(programLog().find(back), std::string::npos) << programLog();
    EXPECT_LE(std::chrono::steady_clock::now() - failedAt, 60s);
    ASSERT_TRUE(sell("sale.txt"));
    end = std::chrono::steady_clock::now() + 120s;
    while (registeredReceipts() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
    EXPECT_GE(registeredReceipts(), 1u) << programLog();
    EXPECT_EQ(serviceControl.requests().size(), 2u) << "the location and then the sale registered: " << programLog();

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

TEST_F(Recovery, ASimulatorStartedAgainWithItsChduFileKeepsItsReceipts) {
    // The demo's simulator: its CHDU kept in a file and its last receipt in the device's
    // 11 characters. Stopped and started again, it is the same CHDU, so the next receipt
    // number follows the last one instead of repeating it.
    const std::string port = printerPort();
    printer->signal(SIGKILL);
    (void)printer->waitExit(10s);
    const std::vector<std::string> kept{"--receipt-digits", "5", "--store-key", (dir / "store_key.pem").string(),
                                        "--chdu-file", (dir / "chdu.dat").string()};
    auto sim = startSimulator(port, "devsim_kept1.out", kept);
    ASSERT_NE(simulatorControl.port, 0) << readText(dir / "devsim_kept1.out");
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();
    ASSERT_TRUE(sell("first.txt"));
    auto end = std::chrono::steady_clock::now() + 120s;
    while (registeredIds().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
    const auto first = registeredIds();
    ASSERT_EQ(first.size(), 1u) << programLog();
    ASSERT_EQ(first[0].size(), 18u);

    sim->signal(SIGTERM);
    ASSERT_EQ(sim->waitExit(10s), std::optional<int>(0));
    auto again = startSimulator(port, "devsim_kept2.out", kept);
    ASSERT_NE(simulatorControl.port, 0) << readText(dir / "devsim_kept2.out");
    // The program may find the printer gone only with this sale; it connects again
    // within 30 s, and a sale sent then is taken.
    end = std::chrono::steady_clock::now() + 150s;
    while (registeredIds().empty() && std::chrono::steady_clock::now() < end) {
        if (!sell("next.txt")) break;
        for (int i = 0; i < 400 && registeredIds().empty(); ++i) std::this_thread::sleep_for(100ms);
    }
    const auto next = registeredIds();
    ASSERT_FALSE(next.empty()) << programLog();
    EXPECT_EQ(std::stoi(next[0].substr(12)), std::stoi(first[0].substr(12)) + 1) << first[0] << " then " << next[0];
    // The exchange file the POS reads after the bill names the last receipt as the CHDU
    // reports it: YYMMDD and five digits.
    const std::string lastReceipt = "\"lastReceipt\":\"" + next.back().substr(2, 6) + next.back().substr(13, 5) + "\"";
    end = std::chrono::steady_clock::now() + 30s;
    while (readText(data / "chduInfo.json").find(lastReceipt) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(readText(data / "chduInfo.json").find(lastReceipt), std::string::npos) << readText(data / "chduInfo.json");

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}
