// The exchange files the POS reads, on a scripted printer whose fiscal driver
// reports a known device state: info.txt, info.json and chduInfo.json byte for
// byte, the status writers, the start-up read of a printer that becomes ready on
// the second look, the pre-check's outcomes, and 200 bills from the TCP channel while the UI answers on
// the main thread.
#include "ModelFixture.h"
#include "devices/Fiscal.h"
#include "foundation/CodePage.h"
#include "intake/TcpBillListener.h"

#include <set>
#include <thread>

using namespace modeltest;
using namespace std::chrono_literals;
using orvik::zk7300::dal::DeviceInfo;
using orvik::zk7300::dal::IFiscal;
using orvik::zk7300::dal::IPrinter;
using orvik::zk7300::dal::TcpBillListener;

namespace {

// A fiscal driver that answers what the test sets and counts the device reads.
class ScriptedFiscal final : public IFiscal {
public:
    struct Script {
        std::atomic<int> status{13};
        std::atomic<int> secondStatus{13};  // what connect (the second look) answers
        std::atomic<int> reads{0};
        std::mutex m;
        orvik::zk7300::be::FullInfo info;
        bool ok = true;
        std::string text;
        std::vector<std::string> printed;  // the bills handed to the printer, in order
        std::vector<std::string> takePrinted() {
            std::lock_guard<std::mutex> l(m);
            return std::exchange(printed, {});
        }
    };
    ScriptedFiscal(IPrinter* printer, std::shared_ptr<Script> script) : IFiscal(printer), script(std::move(script)) {}
    std::string printReceipt(const orvik::zk7300::be::Bill& bill) override {
        std::lock_guard<std::mutex> l(script->m);
        script->printed.push_back(bill.text);
        return {};
    }
    void sendCommand(const std::string&) override {}
    int connect() override { return script->secondStatus; }
    void openDrawer(int, const std::string&) override {}
    DeviceInfo readDeviceInfo(bool) override {
        ++script->reads;
        std::lock_guard<std::mutex> l(script->m);
        return {script->info, script->ok, script->text};
    }
    int queryState(short*) override { return script->status; }
    bool printLastCopy() override { return false; }
    int deviceLine() override { return 2; }
    std::string identificationText() override { return {}; }
    int getStatus() override { return script->status; }
    void initialize() override {}

    std::shared_ptr<Script> script;
};

class StatusFilesTest : public ModelTest {
protected:
    StatusFilesTest() {
        configure([&](AppConfig& c) {
            c.accessControl = false;
            c.vatRates = {20, 10, 0, 0, 0, 0, 0};
            c.dph_2025 = 99999;  // the VAT switch far ahead
        });
        orvik::zk7300::be::FullInfo info = orvik::zk7300::be::DefaultFullInfo(0);
        info.billNumber = "26020300042";
        info.billMonthNumber = "00017";
        info.uid = "O-0C1D2E3F";
        info.okp = "OKP-1";
        info.billType = "PD";
        info.amount[0] = 12.3;
        info.tax[0] = 2.05;
        info.round = 0.02;
        info.date = "03.02.2026";
        info.time = "09:05";
        info.infoJson = "{\"device\":1}";
        fiscal->info = info;
        fiscal->text = "1\r\nO-0C1D2E3F\r\n\x03";
    }
    // A model whose printer line 2 driver is the scripted fiscal driver.
    std::unique_ptr<OrvikModel> makeWithFiscal(bool create = true) {
        configure([&](AppConfig& c) {
            c.printerType = 1;
            c.debug = false;
            c.paths.debugPath = dir.path().string();
            c.paths.infoPath = dir.path().string();
        });
        ModelServices services;
        auto script = printerScript;
        auto fiscalScript = fiscal;
        services.createPrinter = [script, fiscalScript](const PrinterConfig*, Clock& clock) {
            auto printer = std::make_unique<ScriptedPrinter>(script, &clock);
            printer->setFiscal(std::make_unique<ScriptedFiscal>(printer.get(), fiscalScript));
            return printer;
        };
        auto model = make(std::move(services));
        if (create) model->createPrinter();
        return model;
    }
    std::string file(const char* name) { return testsupport::readFile(dir / name); }
    bool runBill(OrvikModel& model, const std::string& text) {
        int ends = ui.ends;
        model.setReady(true);
        if (!model.onBillText(text)) return false;
        return pumpUntil([&] { return ui.ends == ends + 1 && !model.isProcessing(); });
    }

    std::shared_ptr<ScriptedFiscal::Script> fiscal = std::make_shared<ScriptedFiscal::Script>();
};

const std::string kVats =
    "[{\"amount\":\"12.30\",\"tax\":\"2.05\",\"vatBase\":\"10.25\",\"vatRate\":20},"
    "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":10},"
    "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":0},"
    "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":0},"
    "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":0},"
    "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":0},"
    "{\"amount\":\"0.00\",\"tax\":\"0.00\",\"vatBase\":\"0.00\",\"vatRate\":0}]";
const std::string kInfoJson =
    "{\"VO\":\"0.00\",\"billAmount\":\"12.30\",\"billMonthNumber\":17,\"billNumber\":26020300042,\"billType\":\"PD\","
    "\"date\":\"2026-02-03\",\"errCode\":1,\"invoiceAmount\":\"0.00\",\"okp\":\"OKP-1\",\"qrId\":\"\","
    "\"round\":\"0.02\",\"time\":\"09:05\",\"uid\":\"O-0C1D2E3F\",\"vats\":" +
    kVats + "}";
// The fiscal printer line has no CHDU: the empty record with the configured rates.
const std::string kChduJson =
    "{\"name\":\"CHDU7300\",\"printerReady\":false,\"serialNumber\":\"\",\"spaceTotal\":0,\"spaceFree\":0,"
    "\"version\":\"\",\"type\":\"\",\"ppekkVersion\":\"3.3.0\",\"lastReceipt\":\"\",\"lastProcDate\":\"1900-01-00\","
    "\"certifValid\":null,\"errorReceipt\":null,\"offlineCount\":0,\"procType\":\"\",\"cashCode\":\"\","
    "\"testMode\":false,\"vat\":[{\"vatId\":1,\"vatRate\":20},{\"vatId\":2,\"vatRate\":10},{\"vatId\":3,\"vatRate\":0},"
    "{\"vatId\":4,\"vatRate\":0},{\"vatId\":5,\"vatRate\":0},{\"vatId\":6,\"vatRate\":0},{\"vatId\":7,\"vatRate\":0}]}";

const std::string kReceiptBill = "\x1b" "b text \x1b" "e";

}  // namespace

TEST_F(StatusFilesTest, StartUpWritesTheThreeInfoFilesForAKnownDeviceState) {
    auto model = makeWithFiscal(false);
    model->loadPrinterInfo();
    EXPECT_EQ(file("info.txt"), fiscal->text);
    EXPECT_EQ(file("info.json"), kInfoJson);
    EXPECT_EQ(file("chduInfo.json"), kChduJson);
    EXPECT_EQ(infoCalls, 1);
    EXPECT_TRUE(model->currentPrinter()->getListener().isRunning());
    // Written whole: no temporary file is left beside them.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(StatusFilesTest, StartUpWithAPrinterReadyOnlyOnTheSecondLook) {
    struct Case {
        const char* name;
        int first, second;
        bool readAndPolled;
    };
    const Case cases[] = {
        {"ready at once", 13, 6, true},
        {"busy, then ready: read and polled as well", 6, 13, true},
        {"busy twice: logged only", 6, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fiscal->status = c.first;
        fiscal->secondStatus = c.second;
        std::filesystem::remove(dir / "info.txt");
        int calls = infoCalls;
        size_t logged = logCount(-510);
        auto model = makeWithFiscal(false);
        model->loadPrinterInfo();
        EXPECT_EQ(infoCalls, calls + (c.readAndPolled ? 1 : 0));
        EXPECT_EQ(std::filesystem::exists(dir / "info.txt"), c.readAndPolled);
        EXPECT_EQ(model->currentPrinter()->getListener().isRunning(), c.readAndPolled);
        EXPECT_EQ(logCount(-510), logged + (c.readAndPolled ? 0 : 1));
    }
}

TEST_F(StatusFilesTest, DeviceInformationOnDemand) {
    auto model = makeWithFiscal();
    // A text and no completed bill: the text as it is, the JSON files from the state held.
    model->writeInfoFiles("ESC I answer\x03");
    EXPECT_EQ(fiscal->reads, 0) << "no device command";
    EXPECT_EQ(file("info.txt"), "ESC I answer\x03");
    EXPECT_NE(file("info.json").find("\"billNumber\":0,"), std::string::npos) << "the defaults held so far";
    EXPECT_EQ(file("chduInfo.json"), kChduJson);

    // After a completed bill the device is read even when a text is given.
    ASSERT_TRUE(runBill(*model, kReceiptBill));
    ASSERT_TRUE(model->isBillDone());
    const int readsBefore = fiscal->reads;
    model->writeInfoFiles("ESC I answer\x03");
    EXPECT_EQ(fiscal->reads, readsBefore + 1);
    EXPECT_EQ(file("info.txt"), fiscal->text);
    EXPECT_EQ(file("info.json"), kInfoJson);

    // A device that answers nothing usable and no text: -1006, no file touched.
    {
        std::lock_guard<std::mutex> l(fiscal->m);
        fiscal->text.clear();
        fiscal->info.infoJson.clear();
    }
    std::filesystem::remove(dir / "info.txt");
    try {
        model->getPrinterInfo(true, true, "");
        ADD_FAILURE() << "an empty device answer passed";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1006);
        EXPECT_EQ(std::string(e.what()), utf8ToCp1250("Error:getPrinterInfo() - Chyba vyčítania info stavu"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "info.txt"));
}

TEST_F(StatusFilesTest, StatusWritersWriteTheAnswerForm) {
    auto model = makeWithFiscal();
    struct Case {
        std::string answer, expected;
    };
    const Case numbers[] = {
        {std::string("xx\x01\x02x", 5), "9999\r\n258"},
        {"xxx", "9999\r\n0"},
        {std::string("xx\x00\x00x", 5), "9999\r\n1"},
    };
    for (const auto& c : numbers) {
        model->writeNumberAnswer(c.answer);
        EXPECT_EQ(file("info.txt"), c.expected);
    }
    model->writeFiscalStatus("");
    EXPECT_EQ(file("Fm_sts.bin"), "\x06");
    model->writeFiscalStatus(std::string("\x06\x00\x02", 3));
    EXPECT_EQ(file("Fm_sts.bin"), std::string("\x06\x00\x02", 3));
    model->writeInfoText("ZK7300 v1");
    EXPECT_EQ(file("info.txt"), "ZK7300 v1");

    // The error record: nothing without a bill; with one, stamp, error and bill text,
    // and the model closed to bills.
    model->writeErrorFile(std::runtime_error("Chyba"));
    EXPECT_FALSE(std::filesystem::exists(dir / "fmerr.bin"));
    ASSERT_TRUE(runBill(*model, kReceiptBill));
    ASSERT_TRUE(model->isReady());
    model->writeErrorFile(std::runtime_error("Chyba"));
    std::string record = file("fmerr.bin");
    ASSERT_GE(record.size(), 21u);
    EXPECT_TRUE(record[2] == '.' && record[5] == '.' && record[13] == ':' && record.substr(19, 2) == "\r\n") << record;
    EXPECT_EQ(record.substr(21), "Chyba\r\n" + kReceiptBill);
    EXPECT_FALSE(model->isReady());
}

TEST_F(StatusFilesTest, PreCheckOutcomes) {
    struct Case {
        const char* name;
        std::string bill;
        int state;
        bool messages;
        bool throwAtStart;
        int printedSize;  // the size of the bill the receipt path printed, -1: not dispatched
    };
    const std::vector<Case> cases = {
        {"empty bill", "", 13, true, false, -1},
        {"empty bill without messages", "", 13, false, false, -1},
        {"no initial sequence: refused by the loader", "plain text", 13, true, false, -1},
        {"receipt: completed", kReceiptBill, 13, true, false, 10},
        {"receipt without messages", kReceiptBill, 13, false, false, 10},
        {"busy printer", kReceiptBill, 6, true, false, -1},
        {"a foreign exception", kReceiptBill, 13, true, true, -1},
        {"NULs become ^0 and only the last ESC I goes",
         std::string("\x1b" "b a\0b \x1bI c \x1bI d \x1b" "e", 19), 13, false, false, 18},
    };
    configure([](AppConfig& c) { c.delESCI = true; });
    auto model = makeWithFiscal();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure([&](AppConfig& cfg) { cfg.messages.use = c.messages; });
        printerScript->state = c.state;
        ui.onStart = c.throwAtStart ? std::function<void()>([] { throw std::runtime_error("library failure"); })
                                    : std::function<void()>();
        fiscal->takePrinted();
        ASSERT_TRUE(runBill(*model, c.bill));
        if (c.bill == "plain text") {
            EXPECT_EQ(ui.errorCodes().back(), -1001);
            EXPECT_NE(file("fmerr.bin").find("plain text"), std::string::npos) << "the refused bill is kept";
        }
        const auto printed = fiscal->takePrinted();
        if (c.printedSize >= 0) {
            ASSERT_EQ(printed.size(), 1u);
            EXPECT_EQ(printed[0].size(), static_cast<size_t>(c.printedSize));
        } else {
            EXPECT_TRUE(printed.empty());
        }
    }
    ui.onStart = nullptr;
}

TEST_F(StatusFilesTest, TwoHundredBillsFromTheChannelEachProcessedOnce) {
    auto model = makeWithFiscal();
    auto* tcp = dynamic_cast<TcpBillListener*>(model->billListener());
    ASSERT_NE(tcp, nullptr);
    // The user interface answers on the main thread, as the windows do.
    std::atomic<int> mainThreadStarts{0};
    ui.onStart = [&] { mt.invokeBlocking([&] { ++mainThreadStarts; }); };
    model->setReady(true);
    intaketest::PosClient pos(tcp->boundPort());
    ASSERT_TRUE(pos.connected());
    constexpr int kBills = 200;
    std::string all;
    for (int i = 0; i < kBills; ++i) all += "\x1b" "b " + std::string(static_cast<size_t>(i + 1), 'x') + " \x1b" "e";
    // The POS writes from its own thread while the worker runs and the main thread pumps.
    std::thread writer([&] {
        size_t at = 0;
        while (at < all.size()) {
            ssize_t n = ::send(pos.fd(), all.data() + at, std::min<size_t>(all.size() - at, 700), MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    });
    bool done = intaketest::pumpUntil(mt, [&] { return ui.ends == kBills && !model->isProcessing(); }, 120s);
    writer.join();
    EXPECT_TRUE(done) << ui.ends << " bills ended";
    EXPECT_EQ(ui.starts, kBills);
    EXPECT_EQ(mainThreadStarts, kBills);
    EXPECT_TRUE(ui.errorCodes().empty());
    std::set<std::string> received;
    for (const auto& text : fiscal->takePrinted()) EXPECT_TRUE(received.insert(text).second) << "twice: " << text;
    EXPECT_EQ(received.size(), static_cast<size_t>(kBills)) << "each bill once";
    ui.onStart = nullptr;
}

// A device read outside a bill (the start's, a reconnect's) writes info.txt and
// info.json only where they are missing and no bill waits: a POS that cleared them
// and sent a sale of the last receipt's total would take the device's record (its
// total, a number the POS has not seen) for its sale's result. The bill then writes
// its own result.
TEST_F(StatusFilesTest, ADeviceReadWritesNoResultWhileABillWaits) {
    enum class Read { Start, Reconnect };
    const struct {
        const char* name;
        Read read;
        bool billWaits;
    } rows[] = {
        {"the start's read, nothing waits", Read::Start, false},
        {"the start's read, a sale waits", Read::Start, true},
        {"a reconnect's read, nothing waits", Read::Reconnect, false},
        {"a reconnect's read, a sale waits", Read::Reconnect, true},
    };
    // The last receipt's total, as the device read tells it.
    const std::string sale = "\x1b" "b^t\r\n\x1bk 12.30\r\n\x1b" "e";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* name : {"info.txt", "info.json", "chduInfo.json"}) std::filesystem::remove(dir / name);
        auto model = makeWithFiscal(false);
        if (row.read == Read::Reconnect) {
            model->loadPrinterInfo();
            std::filesystem::remove(dir / "info.txt");
            std::filesystem::remove(dir / "info.json");
            std::filesystem::remove(dir / "chduInfo.json");
        }
        auto* tcp = dynamic_cast<TcpBillListener*>(model->billListener());
        ASSERT_NE(tcp, nullptr);
        intaketest::PosClient pos(tcp->boundPort());
        ASSERT_TRUE(pos.connected());
        ASSERT_EQ(pos.receive(8), "QK7300 1") << "served: an idle POS holds no bill";
        if (row.billWaits) {
            ASSERT_TRUE(pos.send(sale));
        }
        const int ends = ui.ends;
        if (row.read == Read::Start)
            model->loadPrinterInfo();
        else
            model->connectPrinter();
        EXPECT_TRUE(std::filesystem::exists(dir / "chduInfo.json"));
        EXPECT_EQ(std::filesystem::exists(dir / "info.json"), !row.billWaits);
        EXPECT_EQ(std::filesystem::exists(dir / "info.txt"), !row.billWaits);
        if (!row.billWaits) continue;
        EXPECT_EQ(ui.ends, ends) << "the sale still waits";
        model->setReady(true);
        ASSERT_TRUE(pumpUntil([&] { return ui.ends == ends + 1 && !model->isProcessing(); }));
        EXPECT_EQ(fiscal->takePrinted(), std::vector<std::string>{sale});
        EXPECT_EQ(file("info.json"), kInfoJson) << "the sale's own result";
    }
}
