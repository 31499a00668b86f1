// The flows of a POS QR request on the QR data module against the HTTPS double of
// the payment service and a real mosquitto broker: the PAVRIX payment from the
// request to its answer, its failure codes, the printer path, and the answers of the
// DISPLAY, PAYME, QRCODE and NOTIFY requests.
#include "qr/TDMQ.h"

#include "PaymentServiceDouble.h"
#include "foundation/Log.h"
#include "qr/PaymeLink.h"
#include "qr/PtyPort.h"
#include "qr/QrAnswers.h"
#include "qr/QrTestSupport.h"
#include "QrServiceFixture.h"

#include <gtest/gtest.h>
#include <mqtt/client.h>

#include <future>
#include <mutex>

using namespace qr;
using qrtest::MosquittoBroker;
using qrtest::QrPki;
using testsupport::TempDir;

namespace {

// The account that answers name when the request brings none; notification() also hashes with it
// by default.
const std::string kIban = "SK3112000000198742637541";
// The module subscribes to this prefix followed by the transaction identifier, so a test must
// publish to exactly that topic to be heard.
const std::string kTopicPrefix = "VAT-SK2020202020/POKL-88812345678900001/";
// Answers are compared as text, so the order of the members counts as much as their values.
const std::string kHead = R"({"ReceiptFormat":"ORVIK_JSON","Version":"1.0.0","ReceiptType":"QR",)";

// The request usually runs in another thread than the test, so the list is locked and handed out
// as a copy. Closing and the timer leave no trace, which makes the number of contents the number
// of shows.
class RecordingDisplay final : public ICustomerDisplay {
public:
    void show(const CustomerDisplayContent& c) override {
        std::lock_guard<std::mutex> l(m_);
        shown.push_back(c);
    }
    void close() override {}
    void startCloseTimer() override {}
    std::vector<CustomerDisplayContent> contents() {
        std::lock_guard<std::mutex> l(m_);
        return shown;
    }

private:
    std::mutex m_;
    std::vector<CustomerDisplayContent> shown;
};

// Gives its fixed decision at once and returns the amount and identifier it was asked about. An
// empty asked list proves that the bank step did not take place; the tests read it once the
// request has returned.
class ScriptedBank final : public IBankConfirmation {
public:
    explicit ScriptedBank(bool confirm) : confirm_(confirm) {}
    bool bringToFrontIfShown() override { return false; }
    BankConfirmationAnswer ask(const std::string& id, double amount) override {
        asked.push_back(id);
        return {confirm_, amount, id};
    }
    std::vector<std::string> asked;

private:
    bool confirm_;
};

// Builds the bank's message for kIban. An empty hash means that the right one is computed, so a
// test passes a hash only to send a wrong one. The amount text and the hash come from the same
// number and cannot drift apart.
std::string notification(const std::string& e2e, double amount, const std::string& status = "ACCC",
                         const std::string& hash = "") {
    return R"({"transactionStatus":")" + status + R"(","transactionAmount":{"currency":"EUR","amount":")" +
           notificationAmountText(amount) + R"("},"endToEndId":")" + e2e + R"(","dataIntegrityHash":")" +
           (hash.empty() ? computeIntegrityHash(kIban, amount, e2e) : hash) +
           R"(","creditorAccount":{"iban":")" + kIban + R"("},"receivedAt":"2025-03-01T10:00:00Z"})";
}

// Polls every 10 ms until the condition holds or the limit passes. The steady clock keeps changes
// of the system time from cutting the wait short.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return pred();
}

// Wraps JSON members into a QR bill: an ESC byte, the two fixed members, then the given text as it
// stands. The caller therefore passes members separated by commas, without the outer braces.
std::string bill(const std::string& members) {
    return "\x1B" + std::string(R"({"ReceiptFormat":"ORVIK_JSON","ReceiptType":"QR",)") + members + "}";
}

// What processQrRequest returns and writes, in one value, so that a request run in another thread
// can hand it over through a future. A code of 6 is the ACK, and 0 stays when the module gives no
// code.
struct Outcome {
    bool handled = false;
    std::string answer;
    uint8_t code = 0;
    bool notQr = false;
    bool asReceipt = false;
};

class QrFlowTest : public ::testing::Test {
protected:
    // Starts the HTTPS double for each test with the certificates of the shared key set, which are
    // only borrowed here. Its addresses go into setup, and create() later writes them into the
    // program folder.
    void SetUp() override {
        QrSettingsLocator::reset();
        QrPki& pki = QrPki::shared();
        service = std::make_unique<qrdouble::PaymentServiceDouble>(
            qrdouble::Settings{pki.server.server.get(), pki.server.serverKey.get(), pki.server.ca.get()});
        service->start();
        setup.apiBase = service->apiBase();
        setup.bankHost = service->bankHost();
        // Long limits, so a slow machine does not turn a working connection into a failure; the
        // test for the missing server shortens connectTimeout.
        setup.authTimeout = 30000;
        setup.connectTimeout = 30000;
    }
    // The module goes while the service still answers, and the settings are reset last, when
    // nothing uses them any more.
    void TearDown() override {
        module.reset();
        service->stop();
        QrSettingsLocator::reset();
    }
    // The module with the serial display on the pseudo-terminal (or off).
    TDMQ& create(int brokerPort, Clock& clock, bool serialDisplay, int bankTimeout = 90000) {
        // The old module must be gone before its program folder is rewritten for the new one.
        module.reset();
        setup.nopPort = brokerPort;
        // The folder is written from setup at this point, so a test has to change setup before it
        // calls create().
        qrtest::writeProgramFolder(dir.path(), setup);
        module = std::make_unique<TDMQ>(dir.path().string(), clock, random);
        // Set after the module is built, so that its constructor cannot replace them. A test may
        // change the settings again later, while the module lives.
        QrSettingsLocator::update([&](QrSettings& s) {
            s.pd500.enable = serialDisplay;
            s.pd500.port = serialDisplay ? pty.path() : "";
            s.nopServer.bankTimeout = bankTimeout;
            s.showWindow = true;
        });
        module->customerDisplay = display;
        return *module;
    }
    // Passes one bill through both steps, checkQrRequest and then processQrRequest with the same
    // text. For a payment shown on the display it returns only when the payment is decided, so
    // such tests run it in another thread and play the bank themselves.
    Outcome run(TDMQ& m, const std::string& billText) {
        bool json = false;
        m.checkQrRequest(billText, json);
        Outcome o;
        o.handled = m.processQrRequest(billText, o.answer, o.code, o.notQr, o.asReceipt);
        return o;
    }

    TempDir dir;
    qrtest::ScopedUi ui;
    qrtest::RecordingLog log;
    qrtest::PtyPort pty;
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    // The fixed seed makes the random values the same in each run.
    MersenneRandomSource random{5};
    // A clock that the tests leave standing, so links and dates built from it can be compared
    // exactly. Answers show local time, one hour ahead: 11:15:30.
    ManualClock clock{Clock::SystemTime{std::chrono::seconds{1740824130}}};  // 2025-03-01 10:15:30 UTC
    qrtest::ProgramFolderLayout setup;
    std::unique_ptr<qrdouble::PaymentServiceDouble> service;
    // Declared after the clock, the random source and the service, so it is destroyed before them.
    std::unique_ptr<TDMQ> module;
};

// A payment of 12.50 that asks for the customer display. Its timeout is in seconds, so the window
// gets 30000 ms.
const std::string kPavrix = bill(R"("type":"PAVRIX","Id":"R1","Value":"12.50","showOnDsp":true,"timeout":30)");

}  // namespace

TEST_F(QrFlowTest, PavrixPaymentFromRequestToAnswer) {
    MosquittoBroker broker;
    TDMQ& m = create(broker.port(), clock, true);
    auto bank = std::make_shared<ScriptedBank>(true);
    m.bankConfirmation = bank;
    auto flow = std::async(std::launch::async, [&] { return run(m, kPavrix); });
    // The broker passes a message on only to those already subscribed, unless it is retained, so
    // publishing before the acknowledgement could lose it and leave the flow waiting.
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() >= 1; }));
    publish(broker, kTopicPrefix + "a1b2", notification("a1b2", 12.5));
    const Outcome o = flow.get();

    EXPECT_TRUE(o.handled);
    EXPECT_EQ(o.code, 6);
    // The date and time are those of the notification, received at 10:00:00 UTC and shown as
    // 11:00:00 local time, not those of the module's clock.
    EXPECT_EQ(o.answer, kHead + R"("type":"PAVRIX","QrId":"a1b2","Id":"R1","Value":"12.50","Date":"2025-03-01",)"
                                R"("Time":"11:00:00","IBAN":"SK3112000000198742637541","errorCode":1,"errorMsg":""})");
    EXPECT_FALSE(m.printQrSlip);
    // The link carried the transaction identifier; the serial display showed the
    // amount and then the confirmation; the window showed the code and then the result.
    EXPECT_EQ(m.qrText, buildPaymeLink("a1b2", 12.5, m.request.bank, false, clock.now()));
    const std::string serial = pty.readUntil(" Platba  POTVRDENA\r\n");
    // Also fails when the amount text is missing, because npos is not less than any position.
    EXPECT_LT(serial.find("Celkom EUR"), serial.find(" Platba  POTVRDENA\r\n")) << serial;
    const auto shown = display->contents();
    // Two shows: the code for the request's 30 seconds, then the result for 7.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].qrText, m.qrText);
    EXPECT_EQ(shown[0].timeMs, 30000);
    EXPECT_EQ(shown[1].line1, "Platba  POTVRDENA");
    EXPECT_EQ(shown[1].timeMs, 7000);
    // The bank step ran against the test service, was logged and sent the payment.
    EXPECT_EQ(bank->asked, std::vector<std::string>{"a1b2"});
    EXPECT_TRUE(log.contains("Bank confirmation step: the operator confirmed transaction a1b2 for 12.50 EUR"));
    const auto seen = service->seen();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& s) { return s.path == "/api/v1/payments"; }));
}

// One failure the payment can end with. The code also tells the test which fault to set up, and
// the name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct FailureCase {
    const char* name;
    int32_t code;
    const char* message;
};

class QrFlowFailureTest : public QrFlowTest, public ::testing::WithParamInterface<FailureCase> {};

// One body serves all the codes: each selects a single fault, and the rest of the payment stays in
// order. The faults are a port without a broker, a service error, a negative amount, a rejecting
// operator, a wrong status, a wrong hash and no notification at all.
TEST_P(QrFlowFailureTest, EachFailureAnswersWithItsCodeAndTheFullAnswer) {
    const FailureCase c = GetParam();
    MosquittoBroker broker;
    const int port = c.code == kNoNotificationServer ? qrtest::freeLoopbackPort() : broker.port();
    // Has to come before create(), which writes the limit into the program folder.
    if (c.code == kNoNotificationServer) setup.connectTimeout = 300;
    std::string request = kPavrix;
    if (c.code == kAmountTooSmall) request = bill(R"("type":"PAVRIX","Id":"R1","Value":"-0.01","showOnDsp":true)");
    if (c.code == kNoTransactionId) service->setMode(qrdouble::Mode::ServerError);
    // Real time: each wait here ends by a deadline that nothing can beat.
    TDMQ& m = create(port, Clock::system(), true, c.code == kNoNotification ? 500 : 90000);
    m.bankConfirmation = std::make_shared<ScriptedBank>(c.code != kTransactionRejected);
    auto flow = std::async(std::launch::async, [&] { return run(m, request); });
    // These two failures lie in the content of a message, so one must arrive. The others end
    // without a notification, and for kNoNotification its absence is the fault, with the wait cut
    // to 500.
    if (c.code == kWrongNotificationData || c.code == kIntegrityHashMismatch) {
        ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() >= 1; }));
        // One fault at a time: the first message has a rejected status but a matching hash, the
        // second a good status and a hash of 64 zeros.
        publish(broker, kTopicPrefix + "a1b2",
                c.code == kWrongNotificationData ? notification("a1b2", 12.5, "RJCT")
                                                 : notification("a1b2", 12.5, "ACCC", std::string(64, '0')));
    }
    const Outcome o = flow.get();
    // A failed payment is still acknowledged with 6; the failure itself travels in the JSON
    // answer.
    EXPECT_EQ(o.code, 6);
    EXPECT_EQ(m.statusCode.load(), c.code);
    EXPECT_EQ(m.errorText, c.message);
    // The code and message close the answer, so comparing its end also proves that nothing follows
    // them.
    const std::string tail = R"("errorCode":)" + std::to_string(c.code) + R"(,"errorMsg":")" + c.message + "\"}";
    ASSERT_GE(o.answer.size(), tail.size());
    EXPECT_EQ(o.answer.substr(o.answer.size() - tail.size()), tail) << o.answer;
    // Compared only up to the QrId, whose value depends on how far the payment got.
    EXPECT_EQ(o.answer.rfind(kHead + R"("type":"PAVRIX","QrId":")", 0), 0u) << o.answer;
    for (const char* member : {"\"Id\":\"R1\"", "\"Value\":", "\"Date\":", "\"Time\":", "\"IBAN\":"})
        EXPECT_NE(o.answer.find(member), std::string::npos) << member;
    // Failures before the code was shown leave the customer display alone; later
    // ones show the rejection.
    const bool shown = c.code != kNoTransactionId && c.code != kAmountTooSmall;
    // The code is shown before the notification server is needed, so even a server that cannot be
    // reached leaves two shows: the code and the rejection.
    EXPECT_EQ(display->contents().size(), shown ? 2u : 0u);
    if (shown) {
        EXPECT_EQ(display->contents().back().line1, "Platba  ZAMIETNUTA");
    }
}

// The codes stand here as numbers while the test body uses the named constants, so changing a
// constant breaks its case. Some messages hold CP1250 bytes, split where the next letter could be
// read as a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Codes, QrFlowFailureTest,
    ::testing::Values(FailureCase{"NoTransactionId", -1500, "Nepodarilo sa ziskat Qr identifikator."},
                      FailureCase{"NoNotification", -1501, "Notifikacny server neodpoveda, alebo nie su dostupne data."},
                      FailureCase{"NoServer", -1502, "Nepodarilo sa spojit s notifikacn\xFDm serverom."},
                      FailureCase{"Rejected", -1503, "Zamietnutie transakcie"},
                      FailureCase{"WrongData", -1504, "Chyba v n\xE1vratov\xFD" "ch \xFA" "dajoch z NOP servera"},
                      FailureCase{"WrongHash", -1505,
                                  "Chyba kontroln\xE9ho s\xFA\xE8tu v \xFA" "dajoch prijat\xFD" "ch z NOP servera."},
                      FailureCase{"NegativeAmount", -1506, "Zaporny obrat v platidle."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QrFlowTest, WithTheDisplayOffThePrinterCarriesTheCodeAndTheWaitFollows) {
    MosquittoBroker broker;
    TDMQ& m = create(broker.port(), clock, false);
    // This operator would reject if asked, so the final errorCode of 1 also shows that no refusal
    // from this step entered the printed payment.
    auto bank = std::make_shared<ScriptedBank>(false);
    m.bankConfirmation = bank;
    // Runs in the test's own thread, because this path returns without waiting for the bank.
    const Outcome o = run(m, kPavrix);
    // Handed over at once: no answer, no bank step, no wait yet.
    EXPECT_TRUE(o.handled);
    EXPECT_EQ(o.code, 6);
    EXPECT_EQ(o.answer, "");
    EXPECT_TRUE(m.printQrSlip);
    EXPECT_TRUE(bank->asked.empty());
    EXPECT_EQ(m.transactionId, "a1b2");
    // The slip must carry the same link that the request prepared, as this is the only place where
    // the customer sees the code.
    EXPECT_NE(m.qrPaymentSlip("", true).find(m.qrText), std::string::npos);

    // The second half of the printed path: it blocks until the notification comes, so it needs a
    // thread of its own. The answer must be the same text as on the display path.
    auto wait = std::async(std::launch::async, [&] { return m.awaitPrintedPayment(90000); });
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() >= 1; }));
    publish(broker, kTopicPrefix + "a1b2", notification("a1b2", 12.5));
    EXPECT_EQ(wait.get(), kHead + R"("type":"PAVRIX","QrId":"a1b2","Id":"R1","Value":"12.50","Date":"2025-03-01",)"
                                  R"("Time":"11:00:00","IBAN":"SK3112000000198742637541","errorCode":1,"errorMsg":""})");
}

// Calls the step directly, with the identifier and status set by hand in place of a payment. It
// may ask only when isProduct is off and bankWindow is on, and the three setting changes go
// through both refusals before the case that asks.
TEST_F(QrFlowTest, TheBankStepOnlyAgainstTheTestServiceAndOnlyWithItsWindow) {
    TDMQ& m = create(1, clock, false);
    auto bank = std::make_shared<ScriptedBank>(false);
    m.bankConfirmation = bank;
    m.transactionId = "tx7";
    m.statusCode = 1;
    QrSettingsLocator::update([](QrSettings& s) { s.isProduct = true; });
    m.rejectTransaction();
    EXPECT_TRUE(bank->asked.empty());
    EXPECT_EQ(m.statusCode.load(), 1);
    EXPECT_TRUE(log.contains("Bank confirmation step not offered: the production service is set (transaction tx7)"));
    QrSettingsLocator::update([](QrSettings& s) {
        s.isProduct = false;
        s.bankWindow = false;
    });
    m.rejectTransaction();
    EXPECT_TRUE(bank->asked.empty());
    QrSettingsLocator::update([](QrSettings& s) { s.bankWindow = true; });
    m.rejectTransaction();
    // A single entry shows that neither of the two calls before had asked.
    EXPECT_EQ(bank->asked, std::vector<std::string>{"tx7"});
    EXPECT_EQ(m.statusCode.load(), kTransactionRejected);
    EXPECT_TRUE(log.contains("Bank confirmation step: the operator rejected transaction tx7"));
    // Without windows the step is skipped and logged: the real notification decides.
    m.bankConfirmation = std::make_shared<RejectingBankConfirmation>();
    // Set back because the step before left the rejection here.
    m.statusCode = 1;
    m.rejectTransaction();
    EXPECT_EQ(m.statusCode.load(), 1);
    EXPECT_TRUE(log.contains("Bank confirmation step skipped: no window to ask in; waiting for the bank's "
                             "notification (transaction tx7)"));
}

// "+" and "#" are MQTT wildcards and "/" parts topic levels, so such an identifier in a topic
// would receive the messages of other payments. It must count as no identifier at all.
TEST_F(QrFlowTest, AnUnusableTransactionIdentifierNeverReachesATopicOrALink) {
    MosquittoBroker broker;
    TDMQ& m = create(broker.port(), clock, true);
    service->setTransactionAnswer(R"({"transaction_id":"+/#","created_at":"2025-03-01T10:15:30Z"})");
    const Outcome o = run(m, kPavrix);
    EXPECT_EQ(m.statusCode.load(), kNoTransactionId);
    EXPECT_EQ(m.qrText, "");
    // The refused identifier does not come back in the answer either; QrId is empty.
    EXPECT_NE(o.answer.find(R"("QrId":"","Id":"R1")"), std::string::npos) << o.answer;
    EXPECT_EQ(m.mqtt().subscriptionsAcknowledged(), 0);
    // The printed path's wait with a foreign identifier subscribes nothing either.
    m.transactionId = "a/#";
    // Cleared to 1 so that the -1500 below must come from this wait and not from the request
    // before.
    m.statusCode = 1;
    EXPECT_NE(m.awaitPrintedPayment(90000).find(R"("errorCode":-1500)"), std::string::npos);
    EXPECT_EQ(m.mqtt().subscriptionsAcknowledged(), 0);
}

// Runs the other request types one after another on one module, so each step also shows that the
// state of the previous type does not leak into its answer.
TEST_F(QrFlowTest, DisplayPaymeQrCodeAndNotifyAnswers) {
    MosquittoBroker broker;
    TDMQ& m = create(broker.port(), clock, true);

    Outcome o = run(m, bill(R"("type":"DISPLAY","data":"hello","Value":"3.00","Line1":"A","Line2":"B","timeout":7)"));
    EXPECT_TRUE(o.handled);
    // A DISPLAY request gives no JSON, so the framed answer is the bare ACK byte.
    EXPECT_EQ(framePosAnswer(o.answer, o.code), "\x06");
    EXPECT_EQ(display->contents().back().timeMs, 7000);
    EXPECT_FALSE(m.printQrSlip);

    // PAYME only builds and shows a link: its answer has no QrId, date or error code, and it waits
    // for no payment. The value 12.3 is written back with two decimals.
    o = run(m, bill(R"("type":"PAYME","Id":"P1","Value":"12.3","IBAN":"SK3112000000198742637541","VS":"55","showOnDsp":true)"));
    EXPECT_EQ(o.code, 6);
    EXPECT_EQ(o.answer, kHead + R"("type":"PAYME","Id":"P1","Value":"12.30","IBAN":"SK3112000000198742637541"})");
    EXPECT_TRUE(m.paymeActive);
    EXPECT_EQ(display->contents().back().qrText, m.qrText);

    // QRCODE hands the link back to the POS in the answer instead of waiting for the payment, and
    // it names its result errCode where PAVRIX says errorCode.
    o = run(m, bill(R"("type":"QRCODE","Id":"Q1","Value":"7")"));
    EXPECT_FALSE(m.paymeActive);
    EXPECT_EQ(o.code, 6);
    EXPECT_EQ(o.answer,
              kHead + R"("type":"QRCODE","QrId":"a1b2","Id":"Q1","QrCode":")" +
                  buildPaymeLink("a1b2", 7, m.request.bank, false, clock.now()) +
                  R"(","Value":"7.00","IBAN":"SK3112000000198742637541","errCode":1,"errMsg":""})");
    // 0.0009 lies below the smallest amount of 0.001, so no identifier is fetched and the answer
    // has an empty QrId and QrCode. The value rounds to 0.00.
    o = run(m, bill(R"("type":"QRCODE","Id":"Q2","Value":"0.0009")"));
    EXPECT_EQ(o.answer, kHead + R"("type":"QRCODE","QrId":"","Id":"Q2","QrCode":"","Value":"0.00",)"
                                R"("IBAN":"SK3112000000198742637541","errCode":-1506,)"
                                R"("errMsg":"Zaporny obrat v platidle."})");

    // NOTIFY waits for the payment of a code handed out earlier. The requests before it subscribed
    // to nothing, so the first acknowledgement belongs to this one.
    auto notify = std::async(std::launch::async,
                             [&] { return run(m, bill(R"("type":"NOTIFY","QrId":"a1b2","Id":"N1","Value":"7")")); });
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() >= 1; }));
    publish(broker, kTopicPrefix + "a1b2", notification("a1b2", 7));
    o = notify.get();
    EXPECT_EQ(o.answer, kHead + R"("type":"NOTIFY","QrId":"a1b2","Id":"N1","Value":"7.00","Date":"2025-03-01",)"
                                R"("Time":"11:00:00","IBAN":"SK3112000000198742637541","errCode":1,"errMsg":""})");
    // A QR identifier that would widen the subscription is refused before it.
    o = run(m, bill(R"("type":"NOTIFY","QrId":"#","Id":"N2","Value":"7")"));
    EXPECT_EQ(o.code, 6);
    // With no notification to take them from, the date and time come from the module's clock,
    // 10:15:30 UTC in local time, and the IBAN is empty.
    EXPECT_EQ(o.answer, kHead + R"("type":"NOTIFY","QrId":"#","Id":"N2","Value":"7.00","Date":"2025-03-01",)"
                                R"("Time":"11:15:30","IBAN":"","errCode":-1500,)"
                                R"("errMsg":"Nepodarilo sa ziskat Qr identifikator."})");

    // Types that start no flow still count as handled, so the POS gets a NAK, 0x15, instead of
    // silence.
    for (const char* type : {"NONE", "ORVIK_ESC", "BOGUS"}) {
        o = run(m, bill(std::string(R"("type":")") + type + R"(","Value":"1")"));
        EXPECT_TRUE(o.handled) << type;
        EXPECT_EQ(framePosAnswer(o.answer, o.code), "\x15") << type;
    }
    // With QR switched off the same bill is not taken at all, which differs from a refusal: there
    // is no code and no answer.
    QrSettingsLocator::update([](QrSettings& s) { s.qrEnable = false; });
    o = run(m, kPavrix);
    EXPECT_FALSE(o.handled);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.answer, "");
}

TEST_F(QrFlowTest, AMalformedNotificationEndsThePaymentWithItsCodeAndTheFullAnswer) {
    MosquittoBroker broker;
    TDMQ& m = create(broker.port(), clock, true);
    // Without the bank step only the notification can end the payment.
    QrSettingsLocator::update([](QrSettings& s) { s.bankWindow = false; });
    auto flow = std::async(std::launch::async, [&] { return run(m, kPavrix); });
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() >= 1; }));
    // The JSON breaks off after the first member, so it cannot be parsed.
    publish(broker, kTopicPrefix + "a1b2", R"({"transactionStatus":"ACCC",)");
    const Outcome o = flow.get();
    EXPECT_EQ(o.code, 6);
    EXPECT_EQ(m.statusCode.load(), kWrongNotificationData);
    // Nothing was read from the message, so the date is day zero of the 1899-12-30 calendar at
    // midnight and the IBAN is empty. The value stands as 12.5 here, not with two decimals as in
    // the other answers.
    EXPECT_EQ(o.answer.rfind(kHead + R"("type":"PAVRIX","QrId":"a1b2","Id":"R1","Value":"12.5","Date":"1899-12-30",)"
                                      R"("Time":"00:00:00","IBAN":"","errorCode":-1504,"errorMsg":")",
                             0),
              0u)
        << o.answer;
    EXPECT_TRUE(log.contains("QR payment, notification check:"));
    EXPECT_EQ(display->contents().back().line1, "Platba  ZAMIETNUTA");
}

// An ordinary receipt (type PD) can hold a QR tender, which starts a payment from 0.001 up. No
// broker is needed, because with the display off the request returns before the wait.
TEST_F(QrFlowTest, AJsonReceiptPaysItsQrTenderFromOneTenthOfACentUp) {
    TDMQ& m = create(1, clock, false);
    // The payment row with index 3 is the one taken as the QR tender here.
    auto receipt = [](const char* amount) {
        return "\x1B" + std::string(R"({"ReceiptFormat":"ORVIK_JSON","ReceiptType":"PD","receiptId":"r9",)") +
               R"("Payment":[{"PaymentIdx":3,"PaymentAmount":")" + amount + R"("}]})";
    };
    // Below the limit the bill is still recognised as a receipt but left unhandled, and the
    // service is never asked for an identifier.
    Outcome o = run(m, receipt("0.0009"));
    EXPECT_FALSE(o.handled);
    EXPECT_TRUE(o.asReceipt);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(service->seen().size(), 0u);

    // The limit itself counts as payable.
    o = run(m, receipt("0.001"));
    EXPECT_TRUE(o.handled);
    EXPECT_TRUE(o.asReceipt);
    EXPECT_FALSE(o.notQr);
    EXPECT_EQ(o.code, 6);
    EXPECT_DOUBLE_EQ(m.amount, 0.001);
    // A receipt has no request Id, so requestId stays empty and the receipt's own identifier goes
    // into the payment message.
    EXPECT_EQ(m.request.bank.msg, "r9");
    EXPECT_EQ(m.requestId, "");
    EXPECT_EQ(m.transactionId, "a1b2");
    EXPECT_TRUE(m.printQrSlip);  // the display is off: the printer carries the code
}

namespace {
// Differs from the account used by default, so an answer or a hash shows which of the two the
// module took.
const std::string kOtherIban = "SK8975000000000012345671";

// A genuine notification for the account iban; the amount as a JSON string or number.
std::string notificationFor(const std::string& e2e, double amount, const std::string& iban, bool amountAsNumber) {
    // Used for both forms, so the number and the string hold the same digits and differ only in
    // the quotes. The hash covers the amount in either case.
    const std::string amountText = notificationAmountText(amount);
    return R"({"transactionStatus":"ACCC","transactionAmount":{"currency":"EUR","amount":)" +
           (amountAsNumber ? amountText : "\"" + amountText + "\"") + R"(},"endToEndId":")" + e2e +
           R"(","dataIntegrityHash":")" + computeIntegrityHash(iban, amount, e2e) +
           R"(","creditorAccount":{"iban":")" + iban + R"("},"receivedAt":"2025-03-01T10:00:00Z"})";
}

// The request texts are members for bill(), without the envelope. In all rows the bank confirms
// 12.50 for identifier a1b2, so only the account and the form of the amount vary.
struct CheckedAccountCase {
    const char* name;
    std::vector<std::string> before;  // requests run first
    std::string request;              // the request whose payment the bank confirms
    std::string hashIban;             // the account the bank's hash covers
    bool amountAsNumber;
};

class QrCheckedAccountTest : public QrFlowTest, public ::testing::WithParamInterface<CheckedAccountCase> {};
}  // namespace

// The notification is checked against the account of the payment it confirms, never
// against what an earlier request left in the module.
TEST_P(QrCheckedAccountTest, AGenuineNotificationIsAcceptedForTheAccountItPays) {
    const CheckedAccountCase c = GetParam();
    MosquittoBroker broker;
    TDMQ& m = create(broker.port(), clock, true);
    QrSettingsLocator::update([](QrSettings& s) { s.bankWindow = false; });
    // These requests return without waiting for a payment, so they can run in the test's own
    // thread. What they leave in the module is the point of the rows that have them.
    for (const auto& b : c.before) EXPECT_EQ(run(m, bill(b)).code, 6) << b;
    auto flow = std::async(std::launch::async, [&] { return run(m, bill(c.request)); });
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() >= 1; }));
    publish(broker, kTopicPrefix + "a1b2", notificationFor("a1b2", 12.5, c.hashIban, c.amountAsNumber));
    const Outcome o = flow.get();
    EXPECT_EQ(o.code, 6);
    // A confirmed payment leaves kStatusPending in the module, while its answer reports code 1.
    EXPECT_EQ(m.statusCode.load(), kStatusPending) << o.answer;
    // Starts in the middle of the member's name so that it fits both errorCode of PAVRIX and
    // errCode of NOTIFY.
    EXPECT_NE(o.answer.find(R"(Code":1,)"), std::string::npos) << o.answer;
    EXPECT_NE(o.answer.find(R"("IBAN":")" + c.hashIban + "\""), std::string::npos) << o.answer;
}

// In the second row a PAYME request for another account comes first, and the later NOTIFY must
// still check against the default account. Two rows let the request name its own account, and the
// last two send the amount as a JSON number.
INSTANTIATE_TEST_SUITE_P(
    Rows, QrCheckedAccountTest,
    ::testing::Values(
        CheckedAccountCase{"QrCodeThenNotifyAfterAStart",
                           {R"("type":"QRCODE","Id":"Q1","Value":"12.50")"},
                           R"("type":"NOTIFY","QrId":"a1b2","Id":"N1","Value":"12.50")",
                           kIban,
                           false},
        CheckedAccountCase{"PaymeWithAnotherAccountThenQrCodeThenNotify",
                           {R"("type":"PAYME","Id":"P1","Value":"3","IBAN":")" + kOtherIban + R"(","VS":"55")",
                            R"("type":"QRCODE","Id":"Q1","Value":"12.50")"},
                           R"("type":"NOTIFY","QrId":"a1b2","Id":"N1","Value":"12.50")",
                           kIban,
                           false},
        CheckedAccountCase{"NotifyNamingItsOwnAccount",
                           {},
                           R"("type":"NOTIFY","QrId":"a1b2","Id":"N1","Value":"12.50","IBAN":")" + kOtherIban + "\"",
                           kOtherIban,
                           false},
        CheckedAccountCase{"PavrixWithItsOwnAccount",
                           {},
                           R"("type":"PAVRIX","Id":"R1","Value":"12.50","showOnDsp":true,"IBAN":")" + kOtherIban + "\"",
                           kOtherIban,
                           false},
        CheckedAccountCase{"PavrixAmountAsANumber",
                           {},
                           R"("type":"PAVRIX","Id":"R1","Value":"12.50","showOnDsp":true)",
                           kIban,
                           true},
        CheckedAccountCase{"NotifyAmountAsANumber",
                           {},
                           R"("type":"NOTIFY","QrId":"a1b2","Id":"N1","Value":"12.50")",
                           kIban,
                           true}),
    [](const auto& info) { return std::string(info.param.name); });

// Both messages are sound in themselves, with a hash that fits their content. They fail against
// the request: the first pays another account, the second 12.00 instead of 12.50.
TEST_F(QrFlowTest, ANotificationForAnotherAccountOrAmountIsStillRefused) {
    MosquittoBroker broker;
    TDMQ& m = create(broker.port(), clock, true);
    for (const auto& [iban, amount] : {std::pair{kOtherIban, 12.5}, std::pair{kIban, 12.0}}) {
        auto flow = std::async(std::launch::async, [&] {
            return run(m, bill(R"("type":"NOTIFY","QrId":"a1b2","Id":"N1","Value":"12.50")"));
        });
        const int32_t acknowledged = m.mqtt().subscriptionsAcknowledged();
        ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() > acknowledged; }));
        publish(broker, kTopicPrefix + "a1b2", notificationFor("a1b2", amount, iban, true));
        const Outcome o = flow.get();
        EXPECT_EQ(m.statusCode.load(), kIntegrityHashMismatch) << o.answer;
    }
}

namespace {
// Each of the four rows pairs one kind of earlier payment with the serial display on or off.
struct DisplayCase {
    const char* name;
    bool paymentBefore;  // a confirmed PAVRIX, else a PAYME
    bool serialDisplay;  // for the DISPLAY request
};
class QrDisplayRequestTest : public QrFlowTest, public ::testing::WithParamInterface<DisplayCase> {};
}  // namespace

// DISPLAY shows its own data: it leaves the last payment as it was, asks no service,
// waits for nothing and answers ACK; its printed slip carries its own code.
TEST_P(QrDisplayRequestTest, ShowsItsOwnDataAndLeavesThePaymentAlone) {
    const DisplayCase c = GetParam();
    MosquittoBroker broker;
    TDMQ& m = create(broker.port(), clock, true);
    QrSettingsLocator::update([](QrSettings& s) { s.bankWindow = false; });
    if (c.paymentBefore) {
        auto flow = std::async(std::launch::async, [&] { return run(m, kPavrix); });
        ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() >= 1; }));
        publish(broker, kTopicPrefix + "a1b2", notification("a1b2", 12.5));
        ASSERT_EQ(flow.get().code, 6);
        ASSERT_EQ(m.statusCode.load(), kStatusPending);
    } else {
        // PAYME waits for nothing, so no notification is needed to finish it.
        ASSERT_EQ(run(m, bill(R"("type":"PAYME","Id":"P1","Value":"3","VS":"55","showOnDsp":true)")).code, 6);
    }
    // Copies taken after the payment, to be compared once DISPLAY has run.
    const std::string transactionId = m.transactionId, qrText = m.qrText, iban = m.paymentIban;
    const double amount = m.amount;
    const size_t requestsBefore = service->seen().size();
    // Changed only now, so the earlier payment always ran with the serial display on.
    QrSettingsLocator::update([&](QrSettings& s) { s.pd500.enable = c.serialDisplay; });

    const auto start = std::chrono::steady_clock::now();
    const Outcome o =
        run(m, bill(R"("type":"DISPLAY","Id":"D1","data":"display-data","Value":"4.20","Line1":"A","timeout":7)"));
    // The display time is 7 seconds, so an answer within 5 shows that the request does not wait
    // for it to run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(framePosAnswer(o.answer, o.code), "\x06");
    // DISPLAY takes over from an earlier PAYME: exactly one of the two flags stays on.
    EXPECT_TRUE(m.displayActive);
    EXPECT_FALSE(m.paymeActive);
    // The slip is needed just when the serial display cannot show the code.
    EXPECT_EQ(m.printQrSlip, !c.serialDisplay);
    EXPECT_EQ(m.transactionId, transactionId);
    EXPECT_EQ(m.qrText, qrText);
    EXPECT_EQ(m.paymentIban, iban);
    EXPECT_DOUBLE_EQ(m.amount, amount);
    EXPECT_EQ(service->seen().size(), requestsBefore);
    EXPECT_EQ(display->contents().back().qrText, "display-data");
    const std::string slip = m.displaySlip("", true);
    EXPECT_NE(slip.find("display-data"), std::string::npos);
    EXPECT_NE(slip.find("4.20 EUR"), std::string::npos);
    EXPECT_NE(slip.find("D1"), std::string::npos);
    // The payment's link is still kept in the module, so this makes sure that the slip did not
    // take it from there.
    EXPECT_EQ(slip.find(qrText), std::string::npos);

    // Without data there is nothing to print.
    run(m, bill(R"("type":"DISPLAY","Line1":"A","Line2":"B")"));
    EXPECT_EQ(m.displaySlip("", true), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, QrDisplayRequestTest,
                         ::testing::Values(DisplayCase{"AfterPaymeSerialOff", false, false},
                                           DisplayCase{"AfterPaymeSerialOn", false, true},
                                           DisplayCase{"AfterPavrixSerialOff", true, false},
                                           DisplayCase{"AfterPavrixSerialOn", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A payment check waits for a POS payment that is under way instead of running over
// it: the payment ends with its own notification, then the check runs.
TEST_F(QrFlowTest, APaymentCheckWaitsForThePosPaymentInItsWait) {
    MosquittoBroker broker;
    TDMQ& m = create(broker.port(), clock, true);
    QrSettingsLocator::update([](QrSettings& s) { s.bankWindow = false; });
    auto flow = std::async(std::launch::async, [&] { return run(m, kPavrix); });
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() >= 1; }));
    // The payment holds the operations lock for the whole of its wait, so a caller that only tries
    // gets a lock object that owns nothing.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return m.tryLockOperations().owns_lock(); }).get());
    auto check = std::async(std::launch::async, [&] {
        std::string answer, message;
        m.checkPaymentStatus("c3d4", "", 12.5, answer, message);
        return answer;
    });
    // Still blocked after 300 ms, which shows that the check queues behind the payment and does
    // not fail or cut in.
    EXPECT_EQ(check.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // The subscription is still the payment's; had the check changed the topic, the payment would
    // miss its notification.
    EXPECT_EQ(m.mqtt().topic(), kTopicPrefix + "a1b2");
    publish(broker, kTopicPrefix + "a1b2", notification("a1b2", 12.5));
    const Outcome o = flow.get();
    EXPECT_NE(o.answer.find(R"("errorCode":1,)"), std::string::npos) << o.answer;
    // The acknowledgements add up, so the second one can only come from the check, after the
    // payment has let go of the lock.
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() >= 2; }));
    EXPECT_EQ(m.mqtt().topic(), kTopicPrefix + "c3d4");
    publish(broker, kTopicPrefix + "c3d4", notification("c3d4", 12.5));
    EXPECT_NE(check.get().find(R"("errCode":1,)"), std::string::npos);
    // The lock is free again once both are done. The one taken here is a temporary and is released
    // at the end of the statement.
    EXPECT_TRUE(m.tryLockOperations().owns_lock());
}
