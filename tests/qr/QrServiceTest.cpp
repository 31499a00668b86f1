// The QR data module against an HTTPS double of the payment service that checks
// client certificates: creation from a program folder, the transaction identifier,
// the bank confirmation and the status texts.
#include "qr/TDMQ.h"

#include "PaymentServiceDouble.h"
#include "foundation/CodePage.h"
#include "qr/ProfileIni.h"
#include "qr/QrConstants.h"
#include "qr/QrTestSupport.h"
#include "QrServiceFixture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <future>
#include <regex>
#include <sys/stat.h>

using namespace qr;
using qrtest::ProgramFolderLayout;
using qrtest::QrPki;
using testsupport::TempDir;

namespace {

// A missing path gives 0, so a comparison with 0700 or 0600 also proves that the file exists.
unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Calls OpenSSL directly, so the expected hash does not depend on the module's own hashing code.
std::string independentSha256Hex(const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    // High half of each byte first, in lower case: 32 bytes become 64 digits.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// SetUp starts the service double and enters its addresses in setup; a test then adjusts setup and
// calls create(), which writes the program folder and builds the module from it. The clock stands
// at a fixed time and the random source has a fixed seed, so dates can be compared exactly. A
// change to setup has no effect until the next create().
class QrServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are global to the process; resetting them here and in TearDown keeps one
        // test's values out of the next.
        QrSettingsLocator::reset();
        QrPki& pki = QrPki::shared();
        service = std::make_unique<qrdouble::PaymentServiceDouble>(
            qrdouble::Settings{pki.server.server.get(), pki.server.serverKey.get(), pki.server.ca.get()});
        service->start();
        setup.apiBase = service->apiBase();
        setup.bankHost = service->bankHost();
        // Generous: a TLS handshake on a loaded machine (or under a sanitizer) can take
        // seconds; the time-out test sets its own short limit.
        setup.authTimeout = 30000;
    }
    void TearDown() override {
        // The module goes first, while the service it talks to is still running.
        module.reset();
        service->stop();
        QrSettingsLocator::reset();
    }
    // The returned reference lasts until the next create() or module.reset(); both destroy the
    // object behind it.
    TDMQ& create() {
        module.reset();  // one module per program folder at a time
        qrtest::writeProgramFolder(dir.path(), setup);
        module = std::make_unique<TDMQ>(dir.path().string(), clock, random);
        return *module;
    }

    TempDir dir;
    qrtest::ScopedUi ui;
    ManualClock clock{Clock::SystemTime{std::chrono::seconds{1740824130}}};  // 2025-03-01 10:15:30 UTC
    MersenneRandomSource random{7};
    ProgramFolderLayout setup;
    std::unique_ptr<qrdouble::PaymentServiceDouble> service;
    std::unique_ptr<TDMQ> module;
};

}  // namespace

TEST_F(QrServiceTest, CreationSetsTheCertificateStateAndKeepsTheMqttKeyPrivate) {
    // A leftover of an earlier run that did not end cleanly.
    std::filesystem::create_directories(dir / "CERT" / "mqtt");
    testsupport::writeFile(dir / "CERT" / "mqtt" / "stale.pem", "old key");
    TDMQ& m = create();
    EXPECT_TRUE(m.certificateLoaded());
    // Both names come from the client certificate's common name, "VAT SK2020202020 POKL
    // 88812345678900001": each label is joined to its number by a dash, and the topic puts a slash
    // after each pair.
    EXPECT_EQ(m.cashRegisterCode(), "POKL-88812345678900001");
    EXPECT_EQ(m.mqttTopic(), "VAT-SK2020202020/POKL-88812345678900001/");
    // Creation has to clear the folder and not just add to it, or an old key would stay on disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "CERT" / "mqtt" / "stale.pem"));
    EXPECT_EQ(modeOf(dir / "CERT" / "mqtt"), 0700u);
    EXPECT_EQ(modeOf(m.mqttKeyFile()), 0600u);
    EXPECT_EQ(modeOf(m.mqttCertFile()), 0600u);
    // The file holds the client key as plain PEM text, so the modes checked above are what keeps
    // other accounts from reading it.
    EXPECT_EQ(testsupport::readFile(m.mqttKeyFile()), testsupport::keyPem(QrPki::shared().clientKey.get()));
    EXPECT_TRUE(ui->messages().empty());
    module.reset();
    // Destroying the module removes the folder together with the key.
    EXPECT_FALSE(std::filesystem::exists(dir / "CERT" / "mqtt"));
}

TEST_F(QrServiceTest, DisabledQrCreatesNothingAndAWrongPasswordIsToldOnce) {
    setup.qrEnable = false;
    TDMQ& off = create();
    EXPECT_FALSE(off.certificateLoaded());
    EXPECT_FALSE(std::filesystem::exists(dir / "CERT" / "mqtt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "CERT" / "client.key"));
    module.reset();

    setup.qrEnable = true;
    // The store itself still opens with kCertPassword; only the password saved in the ini file is
    // wrong.
    setup.savedPassword = "wrong";
    TDMQ& m = create();
    EXPECT_FALSE(m.certificateLoaded());
    // QR payments are off now: the operator is told once, not at every later try.
    EXPECT_EQ(ui->messages().size(), 1u);
    // The error goes to the caller as an exception, and the message count below must stay at 1.
    EXPECT_THROW(m.mqttTopic(), FmException);
    EXPECT_EQ(ui->messages().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "CERT" / "mqtt"));
    EXPECT_FALSE(m.loadCertificate("also wrong", true));
    // The same object recovers after failed attempts, and the files for MQTT are written at this
    // point.
    EXPECT_TRUE(m.loadCertificate(qrtest::kCertPassword, true));  // no restart needed
    EXPECT_TRUE(m.certificateLoaded());
    EXPECT_TRUE(std::filesystem::exists(m.mqttKeyFile()));
    module.reset();

    // Without any certificate the topic cannot be built.
    setup.savedPassword = "wrong";
    TDMQ& none = create();
    // Caught by hand because the error code matters, not just the exception type.
    try {
        none.mqttTopic();
        ADD_FAILURE() << "no error";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), kCertificateNotLoaded);
    }
}

// A PSW that this program did not write still opens the certificate: as the
// scrambled form, as plain text, or the built-in password; the one that worked is
// logged (never the password) and is what a later save writes, marked.
TEST_F(QrServiceTest, APasswordFromElsewhereStillOpensTheCertificate) {
    struct Row {
        const char* name;
        std::string storePassword;  // of the store in clientAuthData.xml
        std::string psw;            // the value of AUTHSRV PSW
        // A null pointer means that nothing opens the store. An empty string means that it opens
        // and no log text is looked for; any other text must appear in the log.
        const char* logged;         // empty: none of them opens it
    };
    // "abcdefgh" is the delicate row: it also reads as a scrambled form, which yields a wrong
    // password, so the module must go on and try it as plain text. In the built-in row PSW has
    // nothing to do with the store's password.
    const std::vector<Row> rows = {
        {"marked form", qrtest::kCertPassword, markedPasswordForm(qrtest::kCertPassword, random), ""},
        {"scrambled form of an earlier version", qrtest::kCertPassword, scramblePassword(qrtest::kCertPassword),
         "the scrambled form of PSW"},
        {"typed in plain", qrtest::kCertPassword, qrtest::kCertPassword, "PSW as plain text"},
        {"plain text that reads as a scrambled form", "abcdefgh", "abcdefgh", "PSW as plain text"},
        {"built-in password", kBuiltInCertificatePassword, "something else", "the built-in password"},
        {"none opens it", qrtest::kCertPassword, "something else", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Has to exist before create(), since the password is tried while the module is being
        // built.
        qrtest::RecordingLog log;
        ui->clear();
        setup.password = r.storePassword;
        setup.rawPsw = r.psw;
        TDMQ& m = create();
        EXPECT_EQ(m.certificateLoaded(), r.logged != nullptr);
        EXPECT_EQ(ui->messages().size(), r.logged ? 0u : 1u);
        const std::string lines = log.text();
        // Checked for each row, also when the certificate does not open: the log must not contain
        // PSW in the form it was given.
        EXPECT_EQ(lines.find(r.psw), std::string::npos) << lines;
        if (r.logged && *r.logged) {
            EXPECT_NE(lines.find(r.logged), std::string::npos) << lines;
        }
        if (!r.logged) continue;
        ASSERT_TRUE(m.saveConfig());
        const std::string saved = *ProfileIni(testsupport::readFile(dir / "pavrix.ini")).read("AUTHSRV", "PSW");
        // What is saved is the password that opened the store, not the old PSW. For the built-in
        // row "something else" is therefore replaced.
        EXPECT_EQ(passwordOfMarkedForm(saved), r.storePassword);
    }
}

TEST_F(QrServiceTest, TransactionIdentifierAndItsLocalTime) {
    TDMQ& m = create();
    EXPECT_EQ(m.generateNewTransactionId(), "a1b2");
    EXPECT_EQ(m.transactionDate, "01.03.2025");
    EXPECT_EQ(m.transactionTime, "11:15:30");  // Europe/Bratislava, UTC+1
    const auto seen = service->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/v1/generateNewTransactionId");
    EXPECT_EQ(seen[0].body, transactionRequestBody);
    EXPECT_EQ(seen[0].contentType, "application/json");
    // The name is taken from the certificate presented in the TLS handshake, which proves that the
    // module sent its client certificate.
    EXPECT_EQ(seen[0].clientCommonName, qrtest::kClientCommonName);

    // created_at is turned into local time and its fraction dropped: midnight UTC on 2 March
    // becomes 01:00:00, while 23:30 at +02:00 in July stays 23:30. If it is missing or unreadable,
    // the clock's time is used. A whole number is accepted as an identifier and keeps all its
    // digits; 12.5 gives an empty one, though the date is still set.
    struct Row {
        const char* answer;
        const char* id;
        const char* date;
        const char* time;
    } rows[] = {
        {R"({"transaction_id":"x9","created_at":"2025-07-01T23:30:00.5+02:00"})", "x9", "01.07.2025", "23:30:00"},
        {R"({"transaction_id":"x9"})", "x9", "01.03.2025", "11:15:30"},  // now
        {R"({"created_at":"2025-03-02T00:00:00Z"})", "", "02.03.2025", "01:00:00"},
        {R"({"transaction_id":1234567890123,"created_at":"bad"})", "1234567890123", "01.03.2025", "11:15:30"},
        {R"({"transaction_id":12.5})", "", "01.03.2025", "11:15:30"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.answer);
        // Overwritten so that values left by the previous row cannot pass for new ones.
        m.transactionDate = m.transactionTime = "-";
        service->setTransactionAnswer(r.answer);
        EXPECT_EQ(m.generateNewTransactionId(), r.id);
        EXPECT_EQ(m.transactionDate, r.date);
        EXPECT_EQ(m.transactionTime, r.time);
    }
}

TEST_F(QrServiceTest, TransactionIdentifierFailuresGiveAnEmptyIdWithinTheTimeOuts) {
    setup.authTimeout = 1500;
    TDMQ& m = create();
    for (qrdouble::Mode mode : {qrdouble::Mode::Empty, qrdouble::Mode::ServerError, qrdouble::Mode::NotJson,
                                qrdouble::Mode::Delay}) {
        SCOPED_TRACE(static_cast<int>(mode));
        service->setMode(mode);
        // A failed call must leave both fields alone, unlike a readable answer that merely lacks
        // the identifier.
        m.transactionDate = m.transactionTime = "kept";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(m.generateNewTransactionId(), "");
        // Connect + read time-out (1.5 s each) bound the wait; generous for slow machines.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(m.transactionDate, "kept");
        EXPECT_EQ(m.transactionTime, "kept");
        service->release();
    }
    // The empty identifier is the only sign of failure; the operator is not told.
    EXPECT_TRUE(ui->messages().empty());
}

TEST_F(QrServiceTest, ATimeOutOfZeroOrLessStillBoundsAServiceThatNeverAnswers) {
    TDMQ& m = create();
    // Set directly because setup has a single value for both time-outs. It also shows that the
    // module uses the settings in force at the time of the call, not those read at creation.
    QrSettingsLocator::update([](QrSettings& s) {
        s.authServer.readTimeout = 0;
        s.authServer.connectTimeout = -1;
    });
    service->setMode(qrdouble::Mode::Delay);  // TLS completes, the answer never comes
    // Runs on its own thread so that a call which never returns fails the test and does not hang
    // it.
    auto id = std::async(std::launch::async, [&] { return m.generateNewTransactionId(); });
    // The built-in limits (5 s each) end it; without them only the release would.
    const bool ended = id.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Must come before id.get() and before the future is destroyed, as both wait for the call to
    // finish. The verdict is already stored in ended, so the release cannot turn a failure into a
    // pass.
    service->release();
    EXPECT_TRUE(ended);
    EXPECT_EQ(id.get(), "");
}

TEST_F(QrServiceTest, AServerCertificateFromAForeignCaFails) {
    // The CA bundle now holds only the foreign CA, so the module cannot verify the service's
    // certificate.
    setup.trustServerCa = false;
    TDMQ& m = create();
    EXPECT_EQ(m.generateNewTransactionId(), "");
    std::string text;
    EXPECT_FALSE(m.apiServerStatus(text, false));
    // The connection has to break before any request is sent.
    EXPECT_TRUE(service->seen().empty());
}

TEST_F(QrServiceTest, BankPaymentCarriesTheDocumentTheHashAndANewRequestIdEachTime) {
    TDMQ& m = create();
    // Differs on purpose from the IBAN in the ini file: the hash uses this one, while
    // creditorAccount carries the one from the settings.
    m.paymentIban = "SK0000000000000000000000";
    ASSERT_TRUE(m.sendBankPayment(12.5, "a1b2"));
    ASSERT_TRUE(m.sendBankPayment(0, "a1b2"));
    const auto seen = service->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/v1/payments");
    // Building the document again gives the same text because the clock does not move.
    EXPECT_EQ(seen[0].body, m.buildNotification(12.5, "a1b2"));
    // The hash covers four parts joined by '|', with the amount at two decimals: 12.5 becomes
    // 12.50.
    const std::string hash = independentSha256Hex("SK0000000000000000000000|12.50|EUR|a1b2");
    EXPECT_NE(seen[0].body.find("\"dataIntegrityHash\":\"" + hash + "\""), std::string::npos);
    EXPECT_NE(seen[0].body.find("\"creditorAccount\":{\"iban\":\"SK3112000000198742637541\"}"), std::string::npos);
    EXPECT_NE(seen[1].body.find("\"amount\":\"0.00\""), std::string::npos);
    // A version 4 UUID in braces and capitals: the third group begins with 4, the fourth with 8,
    // 9, A or B.
    const std::regex uuid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
    EXPECT_TRUE(std::regex_match(seen[0].requestId, uuid)) << seen[0].requestId;
    EXPECT_TRUE(std::regex_match(seen[1].requestId, uuid)) << seen[1].requestId;
    EXPECT_NE(seen[0].requestId, seen[1].requestId);
    // UTC with milliseconds, unlike the transaction time, which is local.
    EXPECT_EQ(seen[0].date, "2025-03-01T10:15:30.000Z");
    EXPECT_EQ(seen[0].clientCommonName, qrtest::kClientCommonName);

    service->setMode(qrdouble::Mode::ServerError);
    EXPECT_FALSE(m.sendBankPayment(1, "a1b2"));
    ASSERT_EQ(ui->messages().size(), 1u);
    // Here a failure is shown to the operator, with the HTTP status on the second line.
    EXPECT_EQ(ui->messages()[0], "Chyba pri generovani odpovede z banky\r\nHTTP 500");
}

TEST_F(QrServiceTest, ServiceStatusTexts) {
    TDMQ& m = create();
    std::string text;
    EXPECT_TRUE(m.apiServerStatus(text, false));
    // The module's texts are CP1250, so the UTF-8 literal is converted before the comparison.
    EXPECT_EQ(text, utf8ToCp1250("API server: api-1\r\n\nDostupný: ANO\r\nVerzia: 2.4\r\nBuild:  77\r\n"));
    service->setStatusAnswer("{}");
    // Missing fields leave their labels with nothing behind them, and the call still succeeds.
    EXPECT_TRUE(m.apiServerStatus(text, true));
    EXPECT_EQ(text, utf8ToCp1250("API server: \r\n\nDostupný: ANO\r\nVerzia: \r\nBuild:  \r\n"));
    service->setMode(qrdouble::Mode::Empty);
    // An empty answer counts as success too, so a true result does not promise any text.
    EXPECT_TRUE(m.apiServerStatus(text, false));
    EXPECT_EQ(text, "");
    service->setMode(qrdouble::Mode::ServerError);
    EXPECT_FALSE(m.apiServerStatus(text, false));
    EXPECT_EQ(text, "API Server: \r\n" + service->apiBase() + "status\r\nHTTP 500");
    service->setMode(qrdouble::Mode::NotJson);
    EXPECT_FALSE(m.apiServerStatus(text, true));
    // The second argument selects the bank host in place of the API address. Only the beginning is
    // compared, since the parser's own wording follows.
    EXPECT_EQ(text.rfind("API Server: \r\nhttps://" + service->bankHost() + "/api/v1/status\r\nJSON: ", 0), 0u) << text;
    const std::string url = service->apiBase() + "status";
    // TearDown stops the service again, so stop() has to bear a second call.
    service->stop();  // down: the transport's message follows the address
    EXPECT_FALSE(m.apiServerStatus(text, false));
    EXPECT_EQ(text.rfind("API Server: \r\n" + url + "\r\n", 0), 0u) << text;
    // Some transport message has to follow the address.
    EXPECT_GT(text.size(), ("API Server: \r\n" + url + "\r\n").size());
}

TEST_F(QrServiceTest, RequestCheckOfTheModule) {
    TDMQ& m = create();
    bool isJsonReceipt = true;
    // Leftovers of an earlier payment: each check has to clear them, even when the bill holds no
    // request.
    m.statusCode = -1501;
    m.errorText = "old";
    m.printQrSlip = true;
    EXPECT_FALSE(m.checkQrRequest("plain bill", isJsonReceipt));
    EXPECT_FALSE(isJsonReceipt);
    EXPECT_EQ(m.statusCode.load(), 1);
    EXPECT_TRUE(m.errorText.empty());
    EXPECT_FALSE(m.printQrSlip);

    EXPECT_TRUE(m.checkQrRequest("\x1B{\"ReceiptFormat\":\"ORVIK_JSON\",\"ReceiptType\":\"PD\",\"receiptId\":\"R-1\","
                                 "\"Id\":\"5\",\"Payment\":[{\"PaymentIdx\":3,\"PaymentAmount\":\"2.00\"}]}",
                                 isJsonReceipt));
    EXPECT_TRUE(isJsonReceipt);
    EXPECT_EQ(m.request.mode, QrModeOrvikJs);
    EXPECT_EQ(m.request.bank.msg, "R-1");
    EXPECT_EQ(m.requestId, "5");
    std::string invoice, rid;
    EXPECT_DOUBLE_EQ(m.readJsonReceiptAmount("\x1B{\"Payment\":[{\"PaymentIdx\":3,\"PaymentAmount\":\"2.00\"}]}", invoice, rid), 2.0);

    // CURRENCY=3 in the ini file makes the P3 line a payable amount. The P2 line below belongs to
    // another currency, so that bill asks for no QR code.
    EXPECT_TRUE(m.checkQrRequest("\x1B" "b\x1B" "P3  4.00\n", isJsonReceipt));
    EXPECT_FALSE(m.checkQrRequest("\x1B" "b\x1B" "P2  4.00\n", isJsonReceipt));
    // The reader accepts ORVIK_ESC but gives it no mode, and the module then answers false.
    EXPECT_FALSE(m.checkQrRequest("\x1B{\"ReceiptFormat\":\"ORVIK_JSON\",\"ReceiptType\":\"QR\",\"type\":\"ORVIK_ESC\"}",
                                  isJsonReceipt));

    // A malformed request is told to the operator and changes nothing.
    m.request.qrId = "keep";
    // The reader's JsonError must not get out of this call; it becomes a message, and the request
    // read before stays in place.
    EXPECT_FALSE(m.checkQrRequest("\x1B{\"type\":", isJsonReceipt));
    EXPECT_EQ(m.request.qrId, "keep");
    ASSERT_EQ(ui->messages().size(), 1u);
    EXPECT_EQ(ui->messages()[0].rfind("Chyba pri spracovani JSON dotazu: JSON: ", 0), 0u) << ui->messages()[0];
}
