// The model on the device simulator: the start-up read of a CHDU-line printer over
// TCP, and the cash register's certificate taken from the CHDU.
#include "ModelFixture.h"
#include "devices/support/StoredXml.h"
#include "devices/support/TestClock.h"
#include "devsim/DevSim.h"
#include "foundation/Certificates.h"
#include "summaries/SummaryService.h"
#include "support/TestPki.h"

#include <openssl/x509.h>

using namespace modeltest;

namespace {

class ModelDeviceTest : public ModelTest {
protected:
    ModelDeviceTest() {
        makeChdu7301(sim);
        attachSimulator(sim);
    }
    std::unique_ptr<OrvikModel> makeOnSimulator() {
        ModelServices services;
        services.clock = &clock;
        return make(std::move(services));
    }
    // The device's own pauses (seconds for the secure store) pass twenty times faster.
    chdutest::ScaledClock clock{20};
    devsim::Simulator sim;
};

}  // namespace

TEST_F(ModelDeviceTest, StartUpReadsTheDeviceWritesInfoAndStartsThePoller) {
    auto model = makeOnSimulator();
    model->loadPrinterInfo();
    ASSERT_NE(model->currentPrinter(), nullptr);
    EXPECT_EQ(model->printerType(), 1);
    EXPECT_EQ(infoCalls, 1);
    EXPECT_TRUE(model->currentPrinter()->getListener().isRunning());
    EXPECT_FALSE(testsupport::readFile(dir / "info.txt").empty());
    EXPECT_FALSE(log.contains(-510, ""));
    model->disconnectPrinter();
    EXPECT_FALSE(model->currentPrinter()->isConnected());
}

// The CHDU holds the last receipt as registered online, its record named by the
// service's processing time a minute after the sale recorded it as made: the device
// read at the start and again after a reconnect (a new printer, read afresh) gives
// that receipt, never "OFFLINE" with amounts 0.00 (what the main window shows).
TEST_F(ModelDeviceTest, TheDeviceReadGivesTheReceiptTheChduHoldsAtTheStartAndAfterAReconnect) {
    sim.with([](devsim::SimState& s) {
        s.chdu.lastReceipt = "240131000123";
        s.chdu.records["XO:202401311231000123"] = chdutest::requestXml() + chdutest::answerXml("O-8-TEST");
    });
    auto model = makeOnSimulator();
    ReceiptRecord sale;
    sale.uniqueNumber = "24013100123";
    sale.number = 123;
    sale.type = 'P';
    sale.uid = "O-8-TEST";
    sale.okp = chdutest::kOkp;
    sale.errCode = 1;
    sale.date = "2024-01-31 12:30:40";
    model->summaryService()->insertReceipt("CHDU-1", true, sale, 0, 0, 0, 0, 0, 0, "");

    auto shown = [&](const char* when) {
        const auto info = model->deviceInfo();
        EXPECT_EQ(info.uid, "O-8-TEST") << when;
        EXPECT_EQ(info.billNumber, "24013100123") << when;
        EXPECT_EQ(info.billType, "PD") << when;
        EXPECT_DOUBLE_EQ(info.amount[0], 12.30) << when;
        EXPECT_EQ(static_cast<int>(info.vatRate[0]), static_cast<int>(ConfigLocator::get()->vatRates[0])) << when;
    };
    model->loadPrinterInfo();
    shown("at the start");
    model->reconnectPrinter();
    model->connectPrinter();
    shown("after a reconnect");
}

// After a restart the device read tells the month's last receipt that was made: a
// last receipt the service refused (no sales row, its number in the month's note, its
// exchange under XE) is never told as a receipt made offline. Each row is a month of
// its own in the same sales database.
TEST_F(ModelDeviceTest, TheDeviceReadTellsTheLastReceiptMadeNeverARefusedOne) {
    struct Row {
        const char* name;
        const char* month;       // "YYMM"
        bool saleBefore;         // receipt 123 of the month recorded, registered online
        const char* lastKind;    // the CHDU's record of receipt 124: "XE" refused, "XN" offline
        bool lastRecorded;       // receipt 124's sale recorded (offline, no uid)
        uint32_t noted;          // the month's note
        const char* number;      // what the device read tells
        const char* uid;
    };
    const Row rows[] = {
        {"refused after a receipt made online", "2401", true, "XE", false, 124, "24011500123", "O-8-TEST"},
        {"refused, the month's first", "2402", false, "XE", false, 124, "00000000000", "NONE"},
        {"made offline", "2403", true, "XN", true, 124, "24031500124", "OFFLINE"},
        {"not recorded, its number not noted", "2404", true, "XN", false, 123, "24041500124", "OFFLINE"},
    };
    for (const Row& row : rows) {
        const std::string m = row.month;
        const std::string day = "20" + m + "15";
        sim.with([&](devsim::SimState& s) {
            s.chdu.lastReceipt = m + "15000124";
            s.chdu.offline.clear();
            s.chdu.records.clear();
            if (row.saleBefore) s.chdu.records["XO:" + day + "1231000123"] = chdutest::requestXml() + chdutest::answerXml("O-8-TEST");
            s.chdu.records[std::string(row.lastKind) + ":" + day + "1235000124"] = chdutest::requestXml();
        });
        auto model = makeOnSimulator();
        auto sales = model->summaryService();
        auto record = [&](uint32_t number, const std::string& uid, const char* time) {
            ReceiptRecord sale;
            sale.uniqueNumber = m + "15" + (number == 123 ? "00123" : "00124");
            sale.number = static_cast<int>(number);
            sale.type = 'P';
            sale.uid = uid;
            sale.okp = chdutest::kOkp + std::to_string(number);
            sale.errCode = 1;
            sale.date = "20" + m.substr(0, 2) + "-" + m.substr(2) + "-15 " + time;
            sales->insertReceipt("CHDU-1", true, sale, 0, 0, 0, 0, 0, 0, "");
        };
        if (row.saleBefore) record(123, "O-8-TEST", "12:30:40");
        if (row.lastRecorded) record(124, "", "12:35:10");
        sales->noteNumberGiven(m, row.noted);
        model->loadPrinterInfo();
        const auto info = model->deviceInfo();
        EXPECT_EQ(info.errCode, 1) << row.name;
        EXPECT_EQ(info.billNumber, row.number) << row.name;
        EXPECT_EQ(info.uid, row.uid) << row.name;
        const std::string json = testsupport::readFile(dir / "info.json");
        EXPECT_NE(json.find("\"uid\":\"" + std::string(row.uid) + "\""), std::string::npos) << row.name << ": " << json;
        std::filesystem::remove(dir / "info.json");
        std::filesystem::remove(dir / "info.txt");
    }
}

TEST_F(ModelDeviceTest, UnsupportedChduVersionFailsTheStartUpAsADeviceError) {
    sim.with([](devsim::SimState& s) { s.chdu.version = "0.0.1"; });
    auto model = makeOnSimulator();
    try {
        model->loadPrinterInfo();
        ADD_FAILURE() << "an unsupported CHDU passed";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -557);
        EXPECT_TRUE(e.isDeviceError());
        EXPECT_TRUE(log.contains(-557, ""));
    }
}

TEST_F(ModelDeviceTest, SigningIdentityComesFromTheChduAuthenticationData) {
    auto key = testsupport::sharedRsaKey(1);
    testsupport::CertRequest setup;
    setup.subject = {{"CN", "Pokladnica"}, {"OU", "88812345678900001"}};
    setup.notAfter = ::time(nullptr) + 20 * 86400;
    auto cert = testsupport::makeCertificate(setup, key.get());
    std::string p12 = testsupport::makePkcs12(cert.get(), key.get(), nullptr, testsupport::P12Cipher::Modern);
    sim.with([&](devsim::SimState& s) { s.chdu.records["UC"] = testsupport::base64Of(p12); });

    auto model = makeOnSimulator();
    model->loadPrinterInfo();
    auto identity = model->getSigningIdentity();
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(certificateNotAfter(*identity), certificateNotAfter(cert.get()));
    EXPECT_EQ(certificateExpiryState(*identity), 1) << "fewer than 31 days left";
    EXPECT_EQ(model->getSigningIdentity(), identity) << "opened once per CHDU";
    model->clearChduCache();
    auto reopened = model->getSigningIdentity();
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened, identity) << "a new CHDU is read anew";
}

TEST_F(ModelDeviceTest, EachBillAddsItsDebugRecord) {
    configure([&](AppConfig& c) {
        c.debug = true;
        c.paths.debugPath = dir.path().string();
    });
    auto model = makeOnSimulator();
    model->loadPrinterInfo();
    const std::string chdu = model->chduInfoText();
    ASSERT_FALSE(chdu.empty());
    const std::string bill = "\x1b!\x1b" "e";
    model->setReady(true);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(model->onBillText(bill));
        ASSERT_TRUE(pumpUntil([&] { return ui.ends == i + 1 && !model->isProcessing(); }));
    }
    EXPECT_TRUE(ui.errorCodes().empty());
    const std::string text = testsupport::readFile(dir / "debug.txt");
    // The time stamp is the only part that varies: "dd.mm.yyyy hh:mm:ss ".
    std::string record = "\r\n\r\n>>> " + std::string(20, '#') + "QK7300WS 3.3.0 PRN: OK  CHDU ver. " + chdu + "\r\n" + bill;
    ASSERT_EQ(text.size(), 2 * record.size()) << text;
    for (size_t at : {size_t{0}, record.size()}) {
        std::string got = text.substr(at, record.size());
        std::string stamp = got.substr(8, 20);
        EXPECT_TRUE(stamp[2] == '.' && stamp[5] == '.' && stamp[10] == ' ' && stamp[13] == ':' && stamp[16] == ':' &&
                    stamp[19] == ' ')
            << stamp;
        got.replace(8, 20, std::string(20, '#'));
        EXPECT_EQ(got, record);
    }
}
