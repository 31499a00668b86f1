// Receipts on the 7300 printer line: the bill handed to the printer whole, the QR
// failure slip behind it, the device information read again only for an information
// callback, and the copy and journal steps after the receipt. The path's steps on a
// fake driver; the model on the device simulator.
#include "SimulatedPrinter.h"
#include "model/bills/Receipt7300.h"
#include "qr/QrSettings.h"
#include "support/TempDir.h"

#include <fstream>

using namespace modeltest;
using namespace orvik::zk7300;

namespace {

// A fiscal driver that records the bills it is given; it can fail them.
class RecordingFiscal final : public dal::IFiscal {
public:
    explicit RecordingFiscal(dal::IPrinter* printer = nullptr) : IFiscal(printer) {}
    std::string printReceipt(const be::Bill& bill) override {
        if (failWith) throw FmException(failWith, "Chyba pri spracovaní dokladu.");
        bills.push_back(bill.text);
        return answer;
    }
    void sendCommand(const std::string&) override {}
    int connect() override { return 13; }
    void openDrawer(int, const std::string&) override {}
    dal::DeviceInfo readDeviceInfo(bool) override { return {be::FullInfo{}, false, {}}; }
    int queryState(short*) override { return 13; }
    bool printLastCopy() override {
        ++copies;
        return copyWorks;
    }
    int deviceLine() override { return 2; }
    std::string identificationText() override { return {}; }
    void initialize() override {}

    std::vector<std::string> bills;
    std::string answer = "answer of the printer";
    int16_t failWith = 0;
    int copies = 0;
    bool copyWorks = true;
};

const std::string kReceipt = "\x1B" "b^t\r\n\x1B" "1NNN Pecivo 0.30\r\n\x1Bk 0.30\r\n\x1BP1 0.30\r\n\x1B" "e";
const std::string kSlip = "\x1B" "b^t== Zamietnuta QR platba ==\r\nErr: -1505\r\n\x1BP3 1.00\r\x1Bi\x1B" "e";

}  // namespace

TEST(Receipt7300Steps, TheSlipFollowsTheBillOnlyAfterAFailedQrPayment) {
    struct Case {
        int32_t status;
        bool slipped;
    };
    for (Case c : {Case{-1505, true}, Case{-1, true}, Case{0, false}, Case{1, false}}) {
        be::Bill bill;
        bill.text = kReceipt;
        RecordingFiscal fiscal;
        int reads = 0, slips = 0;
        bll::Receipt7300Steps steps;
        steps.qrStatus = c.status;
        steps.qrErrorSlip = [&] {
            ++slips;
            return kSlip;
        };
        steps.deviceInfoRead = [&] { ++reads; };
        bll::printReceipt7300(bill, fiscal, steps);
        ASSERT_EQ(fiscal.bills.size(), 1u) << c.status;
        EXPECT_EQ(fiscal.bills[0], c.slipped ? kReceipt + kSlip : kReceipt) << c.status;
        EXPECT_EQ(slips, c.slipped ? 1 : 0) << "the slip is built only when printed";
        EXPECT_EQ(reads, 1) << c.status;
    }
}

TEST(Receipt7300Steps, APrinterFailureSkipsTheInformationRead) {
    be::Bill bill;
    bill.text = kReceipt;
    RecordingFiscal fiscal;
    fiscal.failWith = -1008;
    int reads = 0;
    bll::Receipt7300Steps steps;
    steps.deviceInfoRead = [&] { ++reads; };
    try {
        bll::printReceipt7300(bill, fiscal, steps);
        ADD_FAILURE() << "a failed print passed";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1008);
    }
    EXPECT_EQ(reads, 0);
}

namespace {

// The model with a printer whose driver is a RecordingFiscal, arranged by the test,
// copy and journal after each receipt.
class Fiscal7300Bill : public ModelTest {
protected:
    std::unique_ptr<OrvikModel> withFiscal(const std::function<void(RecordingFiscal&)>& arrange) {
        configure([&](AppConfig& c) {
            c.printerType = 1;
            c.paths.infoPath = dir.path().string();
            c.paths.outPath = (dir / "journal.txt").string();
            c.billPrinterCopy = true;
            c.billCopy = true;
        });
        ModelServices services;
        auto script = printerScript;
        services.createPrinter = [script, arrange, this](const PrinterConfig*, Clock& clock) {
            auto p = std::make_unique<ScriptedPrinter>(script, &clock);
            auto f = std::make_unique<RecordingFiscal>(p.get());
            arrange(*f);
            fiscal = f.get();
            p->setFiscal(std::move(f));
            return p;
        };
        auto model = make(std::move(services));
        model->createPrinter();
        model->setReady(true);
        return model;
    }
    RecordingFiscal* fiscal = nullptr;
};

}  // namespace

// A printer whose driver fails the receipt: the failure is the bill's error; neither
// the copy nor the journal follows, and the only device information handed on is
// the failed bill's record.
TEST_F(Fiscal7300Bill, AFailedReceiptOnThe7300LineSkipsItsCopyAndJournal) {
    auto model = withFiscal([](RecordingFiscal& f) { f.failWith = -1008; });
    ASSERT_TRUE(model->onBillText(kReceipt));
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == 1 && !model->isProcessing(); }));
    EXPECT_EQ(ui.errorCodes(), std::vector<int>{-1008});
    EXPECT_EQ(fiscal->copies, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "journal.txt"));
    EXPECT_EQ(infoCalls, 1);
    EXPECT_EQ(lastInfoCode, -1008);
}

// A completed receipt whose copy cannot be printed and whose journal text cannot be
// read: both are warnings, the bill succeeds and its information is the receipt's.
TEST_F(Fiscal7300Bill, ACompletedReceiptStaysASuccessWhenItsCopyAndJournalFail) {
    auto model = withFiscal([](RecordingFiscal& f) { f.copyWorks = false; });
    ASSERT_TRUE(model->onBillText(kReceipt));
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == 1 && !model->isProcessing(); }));
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    ASSERT_FALSE(fiscal->bills.empty());
    EXPECT_EQ(fiscal->bills.front(), kReceipt) << "the receipt, then the journal's query";
    EXPECT_EQ(fiscal->copies, 1);
    EXPECT_NE(lastInfoCode, -1120) << "the bill did not fail";
    bool warned = false;
    for (const auto& [code, text] : log.lines()) warned = warned || code == -1120;
    EXPECT_TRUE(warned) << "the failed copy is logged";
}

using Zk7300Model = OnSimulator<devsim::Line::Zk7300>;

TEST_F(Zk7300Model, AReceiptGoesToThePrinterWholeAndTheInformationIsReadAgain) {
    auto model = makeOnSimulator();
    ASSERT_EQ(model->createPrinter(), 13);
    ASSERT_EQ(model->printerType(), 2);
    runBill(*model, kReceipt);
    EXPECT_TRUE(ui.errorCodes().empty());

    auto docs = deviceAfter(3).documents;
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[0], kReceipt);
    // Then the information: VAT table and information text.
    EXPECT_EQ(docs[1], "\x1B!d\x1B" "e");
    EXPECT_EQ(docs.back(), "\x1BI\x1B" "e");
    EXPECT_EQ(infoCalls, 1);
    EXPECT_EQ(model->deviceInfo().billNumber, "25010100017");
    EXPECT_EQ(testsupport::readFile(dir / "info.txt"), kZkInfoLines + "\x03");
}

TEST_F(Zk7300Model, AFailedQrPaymentPrintsItsSlipBehindTheReceipt) {
    ::qr::QrSettingsLocator::update([](::qr::QrSettings& q) { q.currency = 3; });
    slip = kSlip;
    auto model = makeOnSimulator();
    ASSERT_EQ(model->createPrinter(), 13);
    struct Case {
        int32_t status;
        bool slipped;
    };
    for (Case c : {Case{-1505, true}, Case{0, false}, Case{1, false}}) {
        qrStatus = c.status;
        sim.with([](devsim::SimState& s) { s.zk.documents.clear(); });
        runBill(*model, kReceipt);
        auto docs = deviceAfter(2).documents;
        ASSERT_GE(docs.size(), 2u) << c.status;
        EXPECT_EQ(docs[0], kReceipt) << c.status;
        // The printer reads each document up to its end mark: the slip is the next one.
        EXPECT_EQ(docs[1] == kSlip, c.slipped) << c.status;
    }
    EXPECT_EQ(slipCurrency, 3) << "the slip is made for the QR currency setting";
    EXPECT_TRUE(ui.errorCodes().empty());
    ::qr::QrSettingsLocator::reset();
}

TEST_F(Zk7300Model, WithoutAnInformationCallbackNothingIsReadAndNoFileWritten) {
    auto model = makeOnSimulator(false);
    ASSERT_EQ(model->createPrinter(), 13);
    std::ofstream(dir / "info.txt") << "before";
    runBill(*model, kReceipt);
    EXPECT_TRUE(ui.errorCodes().empty());
    // Whatever the bill sent goes out before the copy command sent after it.
    model->printChduCopy();
    EXPECT_EQ(deviceAfter(2).documents, (std::vector<std::string>{kReceipt, "\x1B" "c\x1B" "e"}));
    EXPECT_EQ(testsupport::readFile(dir / "info.txt"), "before");
    EXPECT_EQ(infoCalls, 0);
}

TEST_F(Zk7300Model, TheCopyAndTheJournalFollowTheReceipt) {
    configure([](AppConfig& c) {
        c.billPrinterCopy = true;
        c.billCopy = true;
    });
    // The printer's text of its last receipt: CP852 bytes and a NUL, kept as they are.
    const std::string copy = std::string("Kopia \xA0\x9F") + '\0' + " dokladu\r\n";
    sim.with([&](devsim::SimState& s) { s.zk.answers[std::string("\x1BQ\x1B" "e")] = ackFramed(copy); });
    auto model = makeOnSimulator();
    ASSERT_EQ(model->createPrinter(), 13);
    runBill(*model, kReceipt);
    EXPECT_TRUE(ui.errorCodes().empty());
    EXPECT_EQ(deviceAfter(5).copies, 1);
    EXPECT_EQ(testsupport::readFile(dir / "journal.txt"), copy);
    // The journal grows by one copy a receipt.
    runBill(*model, kReceipt);
    EXPECT_EQ(testsupport::readFile(dir / "journal.txt"), copy + copy);
    EXPECT_EQ(model->receiptCopyText("whatever"), copy) << "the number is not used on this line";
}
