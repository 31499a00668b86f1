// The model's side of a POS QR request: the answer to the POS and the fiscal status
// file, the payment slip with the bank step and the wait when the printer carries the
// QR code, and the refund-request slip before the receipt of a failed payment.
#include "model/QrProcessing.h"

#include "ModelFixture.h"
#include "foundation/CodePage.h"
#include "qr/QrSettings.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <mutex>

namespace bll = orvik::zk7300::bll;
namespace dal = orvik::zk7300::dal;
namespace be = orvik::zk7300::be;
namespace qrm = orvik::zk7300::qr;
using modeltest::ModelTest;

namespace {

// The QR module as the model sees it, scripted; every call is recorded in order.
class ScriptedQr final : public qrm::IQrPayments {
public:
    // Answers with the script's isQrRequest and leaves jsonReceipt cleared, so a flag still set
    // from an earlier request cannot survive the check.
    bool checkQrRequest(const std::string&, bool& jsonReceipt) override {
        jsonReceipt = false;
        calls.push_back("check");
        return isQrRequest;
    }
    std::string lastRequestId() const override { return {}; }
    qrm::QrRequestOutcome processQrRequest(const std::string&) override {
        calls.push_back("process");
        return outcome;
    }
    // Hands out a copy, so a status code changed by the bank step or by the wait is seen only by
    // asking for the state again afterwards.
    qrm::QrRequestState state() const override { return st; }
    std::string qrPaymentSlip(const std::string& command, bool framing) override {
        // Both the command and the framing go into the record. An empty command leaves two spaces,
        // which is why the tests expect "slip  framed".
        calls.push_back("slip " + command + (framing ? " framed" : " plain"));
        return "<payment slip>";
    }
    std::string qrErrorSlip(int32_t) override { return {}; }
    std::string displaySlip(const std::string& command, bool framing) override {
        calls.push_back("display slip " + command + (framing ? " framed" : " plain"));
        return displaySlipText;
    }
    // The caller owns the returned lock, and the operations stay closed to other threads until it
    // is released. The mutex is recursive, so the owning thread may call in again without blocking
    // itself.
    std::unique_lock<std::recursive_mutex> lockOperations() override { return std::unique_lock(operations); }
    // Whether another thread could take the operations lock now.
    bool freeForOthers() {
        // The try has to be made on another thread: the mutex is recursive, so a try on the thread
        // that already holds it would succeed and prove nothing. The lock taken here is a
        // temporary, given back before get() returns the answer.
        return std::async(std::launch::async, [this] { return std::unique_lock(operations, std::try_to_lock).owns_lock(); })
            .get();
    }
    std::string paymentConfirmationSlip() override {
        calls.push_back("confirmation slip");
        return confirmationSlip;
    }
    std::string confirmationSlip = "<confirmation slip>";  // empty: no payment to confirm
    void rejectTransaction() override {
        // The recorded text also tells who held the lock: plain "bank step" means that no other
        // thread could get in at that moment. A test that expects the plain text therefore checks
        // the locking along with the order of the calls.
        calls.push_back(freeForOthers() ? "bank step (unlocked)" : "bank step");
        // The rejection has no return value; it shows only as the new status code in the state.
        if (rejects) st.statusCode = -1503;
    }
    std::string awaitPrintedPayment(int32_t waitMs) override {
        // Marked in the same way as the bank step, so an expected "wait 90000" also says that the
        // lock was held when the wait began.
        calls.push_back("wait " + std::to_string(waitMs) + (freeForOthers() ? " (unlocked)" : ""));
        // Without a scripted value the code stays as the bank step left it; with one, the wait
        // ends as if a notification had changed the outcome.
        st.statusCode = statusAfterWait.value_or(st.statusCode);
        return awaitAnswer;
    }
    void showOnDisplayForm(const std::string& line1, const std::string& line2, int32_t timeMs) override {
        calls.push_back("display " + line1 + "|" + line2 + "|" + std::to_string(timeMs));
    }

    bool isQrRequest = true;
    qrm::QrRequestOutcome outcome;
    qrm::QrRequestState st;
    bool rejects = false;
    std::optional<int32_t> statusAfterWait;
    std::string awaitAnswer = "{\"type\":\"PAVRIX\"}";
    std::string displaySlipText = "<display slip>";
    std::vector<std::string> calls;
    std::recursive_mutex operations;
};

// What went out, in order: the replies to the POS with their header, and the texts for the fiscal
// status file. Both lists grow over several runs within one test.
struct Sent {
    std::vector<std::string> replies;
    std::vector<std::string> fiscalStatus;
};

// Runs one request with the system clock and, unless a test gives one, no printer. The result says
// whether the request ended here (true) or goes on as a receipt or was not handled (false); json
// is the flag that processing sets for the caller.
bool runQr(ScriptedQr& q, Sent& sent, bool& json, dal::IPrinter* printer = nullptr, int type = 0) {
    bll::QrProcessingContext ctx{q, printer, type, Clock::system(), {}, {}};
    ctx.writeFiscalStatus = [&](const std::string& s) { sent.fiscalStatus.push_back(s); };
    ctx.reply = [&](const std::string& s) { sent.replies.push_back(s); };
    return bll::processQr7300("bill", ctx, json);
}

class QrProcessingTest : public ::testing::Test {
protected:
    // The settings are shared by the whole process, so they are reset before and after each test.
    // The 90000 set here comes back as the full wait in the expected calls, and the IBAN as a line
    // of the refund slip.
    void SetUp() override {
        ::qr::QrSettingsLocator::reset();
        ::qr::QrSettingsLocator::update([](::qr::QrSettings& s) {
            s.nopServer.bankTimeout = 90000;
            s.payment.iban = "SK3112000000198742637541";
        });
        q.outcome.handled = true;
        // Becomes the first byte of the reply, \x06, in the tests that leave it alone.
        q.outcome.code = 6;
    }
    void TearDown() override { ::qr::QrSettingsLocator::reset(); }
    ScriptedQr q;
    Sent sent;
    bool json = false;
};

}  // namespace

TEST_F(QrProcessingTest, ThePrinterCarriesTheCodeThenTheBankStepTheWaitAndTheAnswer) {
    q.st.printQrSlip = true;
    q.st.transactionId = "a1b2";
    EXPECT_TRUE(runQr(q, sent, json));
    // The order matters: the customer needs the printed code before the wait for the payment
    // starts, and the display line can only be chosen once the wait has ended.
    EXPECT_EQ(q.calls, (std::vector<std::string>{"process", "slip  framed", "bank step", "wait 90000",
                                                 "display Platba  POTVRDENA||7000"}));
    const std::string answer = "{\"type\":\"PAVRIX\"}";
    EXPECT_EQ(sent.fiscalStatus, std::vector<std::string>{answer});
    // The reply is the code byte, the length of the answer in two bytes with the high one first,
    // then the answer: 17 characters give 00 11. The explicit 3 keeps the zero byte, at which a
    // plain literal would end. The status file gets the answer without this header.
    EXPECT_EQ(sent.replies, std::vector<std::string>{std::string("\x06\x00\x11", 3) + answer});
}

TEST_F(QrProcessingTest, ARejectionInTheBankStepShortensTheWait) {
    q.st.printQrSlip = true;
    q.rejects = true;
    EXPECT_TRUE(runQr(q, sent, json));
    // With -1503 set in the bank step the wait is 3000 instead of the configured 90000, but it is
    // still made.
    EXPECT_EQ(q.calls, (std::vector<std::string>{"process", "slip  framed", "bank step", "wait 3000",
                                                 "display Platba  ZAMIETNUTA||7000"}));
    // A notification that still came within the short wait confirms the payment.
    q.calls.clear();
    // The 1 set here does not last, as rejects is still true and the bank step sets -1503 again.
    // The 1 that counts is the one the wait leaves, so the display line must be chosen from the
    // state after the wait.
    q.st.statusCode = 1;
    q.statusAfterWait = 1;
    EXPECT_TRUE(runQr(q, sent, json));
    EXPECT_EQ(q.calls.back(), "display Platba  POTVRDENA||7000");
}

TEST_F(QrProcessingTest, PaymeAndAScreenShownCodeAnswerAtOnce) {
    q.outcome.answer = "{\"type\":\"PAYME\"}";
    q.st.printQrSlip = true;
    q.st.paymeActive = true;
    EXPECT_TRUE(runQr(q, sent, json));
    // The slip is still printed while paymeActive is set, but no bank step, wait or display line
    // follows it.
    EXPECT_EQ(q.calls, (std::vector<std::string>{"process", "slip  framed"}));
    EXPECT_EQ(sent.replies.back(), std::string("\x06\x00\x10", 3) + "{\"type\":\"PAYME\"}");

    q.calls.clear();
    // Clears printQrSlip and paymeActive together, so this run prints nothing and only processes
    // and answers.
    q.st = {};
    q.outcome.answer = std::string(300, 'a');
    EXPECT_TRUE(runQr(q, sent, json));
    EXPECT_EQ(q.calls, std::vector<std::string>{"process"});
    // An answer longer than 255 characters needs both length bytes: 300 is 0x012C, sent as 01 2C.
    EXPECT_EQ(sent.replies.back(), std::string("\x06\x01\x2C", 3) + std::string(300, 'a'));
    EXPECT_EQ(sent.fiscalStatus.back(), std::string(300, 'a'));
}

// A DISPLAY request prints its own code when no serial display shows it, and
// nothing of the last payment: no payment slip, no bank step, no wait, a single ACK.
TEST_F(QrProcessingTest, ADisplayRequestPrintsItsOwnSlipAndAnswersAck) {
    // The link and the identifier of the last payment are left in the state on purpose. If
    // processing looked at them before displayActive, a payment slip and a bank step would turn up
    // among the calls.
    q.st.displayActive = true;
    q.st.displayQrText = "display-data";
    q.st.qrText = "last payment's link";
    q.st.transactionId = "a1b2";
    for (const bool printed : {true, false}) {
        SCOPED_TRACE(printed);
        q.calls.clear();
        q.st.printQrSlip = printed;
        EXPECT_TRUE(runQr(q, sent, json));
        EXPECT_EQ(q.calls, printed ? (std::vector<std::string>{"process", "display slip  framed"})
                                   : std::vector<std::string>{"process"});
        // The outcome has no answer text, so the reply is the code byte alone, without length
        // bytes, and the status file gets the same byte.
        EXPECT_EQ(sent.replies.back(), "\x06");
        EXPECT_EQ(sent.fiscalStatus.back(), "\x06");
    }
    // Without QR data the module has no slip, and nothing goes to the printer.
    q.calls.clear();
    q.st.printQrSlip = true;
    q.displaySlipText.clear();
    EXPECT_TRUE(runQr(q, sent, json));
    EXPECT_EQ(sent.replies.back(), "\x06");
}

TEST_F(QrProcessingTest, AnEmptyAnswerSendsTheCodeByteAndNothingDoneSendsNothing) {
    // 21 is 0x15, the single byte expected below: with an empty answer the code itself is sent,
    // whatever its value.
    q.outcome.code = 21;
    EXPECT_TRUE(runQr(q, sent, json));
    EXPECT_EQ(sent.replies, std::vector<std::string>{"\x15"});
    EXPECT_EQ(sent.fiscalStatus, std::vector<std::string>{"\x15"});

    // A default outcome is one that was not handled. The list of replies still holds the one from
    // the first run, so a size of 1 means that nothing was added.
    q.outcome = {};
    EXPECT_FALSE(runQr(q, sent, json));
    EXPECT_EQ(sent.replies.size(), 1u);
}

TEST_F(QrProcessingTest, AReceiptPayingWithTheQrTenderGoesOnAsAReceiptAfterItsWait) {
    q.outcome.notQrRequest = true;
    q.st.printQrSlip = true;
    // Set beforehand to show that processing clears the flag when the request goes on as an
    // ordinary receipt.
    json = true;
    EXPECT_FALSE(runQr(q, sent, json));
    EXPECT_FALSE(json);
    // Third after "process" and the slip: the QR tender of a receipt goes through the bank step
    // too, although nothing is answered to the POS afterwards.
    EXPECT_EQ(q.calls[2], "bank step");
    EXPECT_TRUE(sent.replies.empty());
    EXPECT_TRUE(sent.fiscalStatus.empty());

    q.outcome.notQrRequest = false;
    // This way on also returns false and answers nothing, but it leaves json true, which tells the
    // two kinds of receipt apart for the caller.
    q.outcome.asReceipt = true;
    EXPECT_FALSE(runQr(q, sent, json));
    EXPECT_TRUE(json);
    EXPECT_TRUE(sent.replies.empty());
}

TEST_F(QrProcessingTest, RefundSlipByPrinterLine) {
    // The moment is 10:15:30 UTC on 1 March 2025; the slip must show local time, an hour ahead in
    // winter.
    const Clock::SystemTime at{std::chrono::seconds{1740824130}};  // 11:15:30 in Bratislava
    EXPECT_EQ(bll::buildRefundSlip(q, 1, at), "") << "no transaction identifier";
    EXPECT_EQ(bll::buildRefundSlip(q, 2, at), "<confirmation slip>") << "the module's slip, even without one";
    q.st.transactionId = "a1b2";
    q.st.amount = 7;
    // Kept apart from the text that follows it: a hex escape takes in every hex digit after it, so
    // "\x1B" written together with "a1" would be read as one longer escape.
    const std::string esc = "\x1B";
    // The accented letters are expected as single bytes, not as UTF-8, and the amount 7 as "7.00".
    // The zero byte is added as a string of length one because a literal would stop there.
    EXPECT_EQ(bll::buildRefundSlip(q, 1, at),
              esc + "!\x08" + "===== \xA6IADOST O VR\xB5TENIE QR PLATBY =====" + "\r\n\n" + esc + "a1" +
                  "D\xA0tum: 01.03.2025  11:15:30" + "\r\n\n" +
                  "Potvrdenka k \xA7iadosti o vr\xA0tenie\r\nokam\xA7itej \xA3hrady." + "\r\n\n" + esc + "!8" +
                  "Suma: 7.00 EUR\r\n\n" + esc + "!\x08" + esc + "a0IBAN: SK3112000000198742637541\r\n" +
                  "ID: a1b2\r\n" + std::string(40, '=') + "\r\n" + esc + "!" + std::string(1, '\0') +
                  "\r\n\n\n\n\n" + esc + "i");
    // Only the edges are tried here: -1501 and -1503 want a slip, while the neighbour -1504 and
    // the success code 1 do not.
    EXPECT_TRUE(bll::needsRefundSlip(-1501));
    EXPECT_TRUE(bll::needsRefundSlip(-1503));
    EXPECT_FALSE(bll::needsRefundSlip(-1504));
    EXPECT_FALSE(bll::needsRefundSlip(1));
}

namespace {

// The fiscal printer's driver, recording what it is sent.
class RecordingFiscal final : public dal::IFiscal {
public:
    // The printer takes ownership of this driver, so the record is shared: the test keeps its own
    // pointer and can read and clear the list without reaching into the printer.
    explicit RecordingFiscal(dal::IPrinter* p, std::shared_ptr<std::vector<std::string>> sent)
        : IFiscal(p), sent_(std::move(sent)) {}
    std::string printReceipt(const be::Bill&) override {
        // A fixed mark instead of the bill's contents is enough, since the tests compare only what
        // is printed and in which order.
        sent_->push_back("<receipt>");
        return {};
    }
    // Slips arrive here as raw text and land in the same list as the receipt mark, which makes
    // their order visible.
    void sendCommand(const std::string& text) override { sent_->push_back(text); }
    int connect() override { return 0; }
    void openDrawer(int, const std::string&) override {}
    dal::DeviceInfo readDeviceInfo(bool) override { return {be::DefaultFullInfo(), false, std::string()}; }
    int queryState(short*) override { return 13; }
    bool printLastCopy() override { return false; }
    int deviceLine() override { return 2; }
    std::string identificationText() override { return {}; }
    int getStatus() override { return 13; }
    void initialize() override {}

private:
    std::shared_ptr<std::vector<std::string>> sent_;
};

// A model with the QR module and a scripted printer of the CHDU line's settings (not yet made).
class QrModelTest : public ModelTest {
protected:
    // The test keeps its own shared pointer to the module and goes on scripting it after the model
    // has taken this one. No printer exists until the test calls createPrinter on the model.
    std::unique_ptr<modeltest::OrvikModel> makeQrModel(std::shared_ptr<ScriptedQr> qrModule) {
        configure([&](AppConfig& c) {
            c.printerType = 1;
            c.paths.infoPath = dir.path().string();
            c.paths.debugPath = dir.path().string();
        });
        bll::ModelServices services;
        auto script = printerScript;
        // The script is captured by value, so the factory does not depend on the fixture's member
        // when the model calls it later.
        services.createPrinter = [script](const PrinterConfig*, Clock& clock) {
            return std::make_unique<modeltest::ScriptedPrinter>(script, &clock);
        };
        services.qrPayments = std::move(qrModule);
        return make(std::move(services));
    }
};

}  // namespace

TEST_F(QrModelTest, AFailedQrPaymentPrintsTheRefundSlipBeforeTheReceipt) {
    struct Case {
        int32_t code;
        bool slip;
    } cases[] = {{-1501, true}, {-1502, true}, {-1503, true}, {-1504, false}, {1, false}};
    ::qr::QrSettingsLocator::reset();
    ::qr::QrSettingsLocator::update([](::qr::QrSettings& s) { s.qrEnable = true; });
    auto qrModule = std::make_shared<ScriptedQr>();
    // The receipt pays with the QR tender; the payment ended with the case's code.
    qrModule->outcome.handled = true;
    qrModule->outcome.code = 6;
    // Lets the bill go on as a receipt after the QR step, so the slip and the receipt can both
    // appear in one run.
    qrModule->outcome.notQrRequest = true;
    auto model = makeQrModel(qrModule);
    // The printer has to exist before its driver can be replaced by the recording one.
    model->createPrinter();
    auto printed = std::make_shared<std::vector<std::string>>();
    model->currentPrinter()->setFiscal(std::make_unique<RecordingFiscal>(model->currentPrinter(), printed));

    // One model serves all the cases, so the record and the calls are cleared each time and the
    // status code is set before the bill is handed in.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        printed->clear();
        qrModule->calls.clear();
        qrModule->st.statusCode = c.code;
        model->setReady(true);
        const int ends = ui.ends;
        ASSERT_TRUE(model->onBillText("\x1b" "b text \x1b" "e"));
        // Waits for the end shown to the user and for the processing to be over. Only then is the
        // record read, as it has no lock of its own against the thread that prints.
        ASSERT_TRUE(pumpUntil([&] { return ui.ends == ends + 1 && !model->isProcessing(); }));
        // The slip, when one is due, goes before the receipt.
        std::vector<std::string> expected;
        if (c.slip) expected.push_back("<confirmation slip>");
        expected.push_back("<receipt>");
        EXPECT_EQ(*printed, expected);
    }
    ::qr::QrSettingsLocator::reset();
}

TEST_F(QrModelTest, TheTrayRefundSlipPrintsOnRequestButNotOverABill) {
    ::qr::QrSettingsLocator::reset();
    auto qrModule = std::make_shared<ScriptedQr>();
    // The bill sent further down then runs as an ordinary one, without a QR step.
    qrModule->isQrRequest = false;
    qrModule->st.statusCode = 1;  // a payment that needed no slip: the cashier asks for one
    auto model = makeQrModel(qrModule);
    // A call that returns normally is a failure too; without that check a missing exception would
    // pass unnoticed.
    auto expectCode = [&](int16_t code) {
        try {
            model->printRefundSlip();
            ADD_FAILURE() << "printed";
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), code);
        }
    };
    expectCode(-1007);  // no printer yet
    model->createPrinter();
    auto printed = std::make_shared<std::vector<std::string>>();
    model->currentPrinter()->setFiscal(std::make_unique<RecordingFiscal>(model->currentPrinter(), printed));

    model->printRefundSlip();
    EXPECT_EQ(*printed, std::vector<std::string>{"<confirmation slip>"});

    // Nothing to make a slip of: told, not silently nothing.
    qrModule->confirmationSlip.clear();
    // The module now gives an empty slip, which must be reported as -1283, and the record must
    // still hold just the first slip.
    expectCode(-1283);
    EXPECT_EQ(printed->size(), 1u);
    qrModule->confirmationSlip = "<confirmation slip>";

    // While a bill runs the slip is refused as a busy printer, and nothing is printed.
    std::atomic<bool> release{false};
    // Holds the bill at its start until the test lets go. The flag is atomic because one thread
    // polls it while the test's thread sets it.
    ui.onStart = [&release] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    printed->clear();
    model->setReady(true);
    ASSERT_TRUE(model->onBillText("\x1b" "b text \x1b" "e"));
    // Without this wait the slip could be asked for before the bill has started, and it would
    // simply be printed.
    ASSERT_TRUE(pumpUntil([&] { return ui.starts == 1; }));
    expectCode(-510);
    EXPECT_TRUE(printed->empty());
    release = true;
    // The callback reads release by reference, so the bill must be over before that local variable
    // goes out of scope.
    ASSERT_TRUE(pumpUntil([&] { return !model->isProcessing(); }));
}

TEST_F(ModelTest, TheCheckOffTheBillWorkerIsRefusedWhileABillRuns) {
    // The tray's repair runs checkChdu on a thread of its own: never between a bill's
    // CHDU commands.
    auto model = makeWithPrinter();
    std::atomic<bool> release{false};
    // Keeps the bill running for as long as the check is tried, so the refusal does not depend on
    // timing.
    ui.onStart = [&release] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    model->setReady(true);
    ASSERT_TRUE(model->onBillText("\x1b" "b text \x1b" "e"));
    ASSERT_TRUE(pumpUntil([&] { return ui.starts == 1; }));
    try {
        // Called from the test's own thread, which stands for the tray's thread and is not the one
        // running the bill.
        model->checkChdu(true);
        ADD_FAILURE() << "checked under the bill";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -510);
    }
    // The bill is let go only after the refusal was seen, and it must finish before the flag it
    // polls is gone.
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return !model->isProcessing(); }));
}
