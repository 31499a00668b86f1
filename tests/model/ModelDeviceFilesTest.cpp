// The model on the device simulator for what the POS reads and what the printer
// keeps: chduInfo.json of a known CHDU, and the VAT rates that the fiscal printer
// line receives (capped, and sent once by the switch on its date).
#include "ModelFixture.h"
#include "devices/support/TestClock.h"
#include "devsim/DevSim.h"

using namespace modeltest;

namespace {

class DeviceFilesTest : public ModelTest {
protected:
    void attach(devsim::Simulator& sim) {
        attachSimulator(sim, [&](AppConfig& c) {
            c.accessControl = false;
            c.paths.infoPath = dir.path().string();
            c.vatRates = {20, 10, 0, 5, 0, 0, 0};
        });
    }
    std::unique_ptr<OrvikModel> makeOnSimulator() {
        ModelServices services;
        services.clock = &clock;
        return make(std::move(services));
    }
    chdutest::ScaledClock clock{20};
};

}  // namespace

TEST_F(DeviceFilesTest, ChduInfoJsonOfAKnownChdu) {
    devsim::Simulator sim;
    sim.with([](devsim::SimState& s) {
        s.chdu.model = "CHDU7301";
        s.chdu.version = "1.3.4";
        s.chdu.offline = {"202402011200000001", "202402011201000002"};
    });
    attach(sim);
    auto model = makeOnSimulator();
    model->loadPrinterInfo();
    EXPECT_EQ(testsupport::readFile(dir / "chduInfo.json"),
              "{\"name\":\"CHDU7300\",\"printerReady\":true,"
              "\"serialNumber\":\"A0A1A2A3-B0B1B2B3-C0C1C2C3-D0D1D2D3\",\"spaceTotal\":1048576,\"spaceFree\":524288,"
              "\"version\":\"1.3.4\",\"type\":\"CHDU7301\",\"ppekkVersion\":\"3.3.0\",\"lastReceipt\":\"240131000123\","
              "\"lastProcDate\":\"2024-01-31\",\"certifValid\":null,\"errorReceipt\":null,\"offlineCount\":2,"
              "\"procType\":\"uP-1.0\",\"cashCode\":\"\",\"testMode\":false,\"vat\":[{\"vatId\":1,\"vatRate\":20},"
              "{\"vatId\":2,\"vatRate\":10},{\"vatId\":3,\"vatRate\":0},{\"vatId\":4,\"vatRate\":5},"
              "{\"vatId\":5,\"vatRate\":0},{\"vatId\":6,\"vatRate\":0},{\"vatId\":7,\"vatRate\":0}]}");
}

TEST_F(DeviceFilesTest, TheFiscalPrinterKeepsTheVatRates) {
    devsim::Simulator sim(devsim::Line::Zk7300);
    attach(sim);
    configure([](AppConfig& c) {
        c.dph_2025 = 1;  // long past
        c.vatRatesNew = {23, 19, 5};
    });
    auto model = makeOnSimulator();
    ASSERT_EQ(model->createPrinter(), 13);
    ASSERT_EQ(model->printerType(), 2);
    // The VAT commands the printer received, in order (the simulator reads them
    // after the model's write has returned).
    auto vatCommands = [&] {
        std::vector<std::string> commands;
        sim.with([&](devsim::SimState& s) {
            for (const auto& d : s.zk.documents)
                if (d.rfind("\x1b+d", 0) == 0) commands.push_back(d);
        });
        return commands;
    };
    auto received = [&](size_t n) { return pumpUntil([&] { return vatCommands().size() >= n; }); };

    model->applyVatRates({95, 10, 0, 5, 0, 0, 0});
    ASSERT_TRUE(received(1));
    EXPECT_EQ(vatCommands().back(), "\x1b+d80\r10\r0\r5\r0\r0\r0\r\x1b" "e") << "capped at 80";
    EXPECT_EQ(ConfigLocator::get()->vatRates[0], 20) << "the settings keep theirs";

    // The switch on its date: sent and saved once.
    const std::string bill = "\x1b!\x1b" "e";
    for (int i = 0; i < 2; ++i) {
        model->setReady(true);
        ASSERT_TRUE(model->onBillText(bill));
        ASSERT_TRUE(pumpUntil([&] { return ui.ends == i + 1 && !model->isProcessing(); }));
    }
    ASSERT_TRUE(received(2));
    EXPECT_EQ(vatCommands().back(), "\x1b+d23\r19\r0\r5\r0\r0\r0\r\x1b" "e");
    // A last command of the test's own: anything the second bill sent arrives before it.
    model->applyVatRates({1, 1, 1, 1, 1, 1, 1});
    ASSERT_TRUE(received(3));
    EXPECT_EQ(vatCommands().size(), 3u) << "the switch is not sent again";
    EXPECT_EQ(vatCommands().back(), "\x1b+d1\r1\r1\r1\r1\r1\r1\r\x1b" "e");
    EXPECT_TRUE(ui.errorCodes().empty());
    ConfigLocator::reset();
    ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "config.ini").string()));
    ConfigLocator::load();
    EXPECT_EQ(ConfigLocator::get()->vatRates, (std::array<uint16_t, 7>{23, 19, 0, 5, 0, 0, 0})) << "saved";
}

TEST_F(DeviceFilesTest, ARefusedReceiptOnTheChduLineRecordsItsTypeInTheInfoFiles) {
    devsim::Simulator sim;
    sim.with([](devsim::SimState& s) {
        s.chdu.model = "CHDU7301";
        s.chdu.version = "1.3.4";
    });
    attach(sim);
    auto model = makeOnSimulator();
    model->loadPrinterInfo();
    // A declared total that does not match the items: refused before anything is
    // registered.
    const std::string mismatch =
        "\x1b" "b^t\r\n^DMlieko^k^Q1^k\x1b" "2NNN 1.20\r\n\x1bk 2.00\r\n\x1bP1 2.00\r\n\x1b" "e";
    model->setReady(true);
    ASSERT_TRUE(model->onBillText(mismatch));
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == 1 && !model->isProcessing(); }));
    ASSERT_EQ(ui.errorCodes(), std::vector<int>{-500});
    EXPECT_EQ(model->deviceInfo().billType, "PD");
    EXPECT_EQ(lastInfoCode, -500);
    const std::string info = testsupport::readFile(dir / "info.txt");
    EXPECT_EQ(info.substr(0, 6), "-500\r\n");
    EXPECT_NE(testsupport::readFile(dir / "info.json").find("\"errCode\":-500,"), std::string::npos);
    EXPECT_NE(testsupport::readFile(dir / "chduInfo.json").find("\"type\":\"CHDU7301\""), std::string::npos);
    EXPECT_EQ(testsupport::readFile(dir / "fmerr.bin"), "Nezhoda SUM v doklade\r\n" + mismatch);
    EXPECT_FALSE(model->isReady());
}
