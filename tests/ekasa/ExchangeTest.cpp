// Receipts and locations registered against the local eKasa service double, which
// checks every request on its own (libxml2 canonicalisation, OpenSSL).
#include "DoubleControl.h"
#include "EkasaDouble.h"
#include "EkasaFixtures.h"
#include "EkasaTestUtil.h"
#include "config/Configuration.h"
#include "ekasa/Client.h"
#include "ekasa/Identifiers.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/RegistrationResult.h"
#include "ekasa/XmlStorage.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

using namespace EKasa;
using ekasadouble::Mode;
using ekasatest::fixtures;

namespace {

ReceiptData makeReceipt(uint32_t number, const std::string& itemName = "Rožok") {
    ReceiptDataBuilder b;
    b.setReceiptType(PD).setReceiptNumber(number).setCreateDate(formatEkasaDate(ClockLocator::get()));
    ReceiptItemBuilder goods;
    goods.setName(itemName).setItemType(K).setQuantity(2).setPrice(3.5).setUnitPrice(1.75).setVatRateIndex(0)
        .setItemCode("1NNN");
    b.addItem(goods.build());
    ReceiptItemBuilder reduced;
    reduced.setName("Mlieko").setItemType(K).setQuantity(1).setPrice(1.2).setVatRateIndex(1).setItemCode("2NNN");
    b.addItem(reduced.build());
    b.setAmount(4.7);
    return completeReceipt(b);
}

constexpr int kGenerousTimeoutMs = 60000;

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        setApplicationDirectory(dir.path().string());
        ekasatest::installExchangeSettings("1.3.4");
        testsupport::writeFile(dir / "ca.pem", fixtures().caPem);
        client.setCaBundle((dir / "ca.pem").string());
        // The product's 2 s is too short for a TLS handshake with the sanitized
        // double on a loaded machine; only the time-out test asks for less.
        client.setTimeout(kGenerousTimeoutMs);
        Auth auth(ekasatest::authenticationXml(fixtures().p12Modern).c_str(), ekasatest::identityXml().c_str(),
                  ekasatest::kP12Password);
        std::string message;
        ASSERT_TRUE(auth.load(message)) << message;
        client.setIdentity(auth.identity());
        certificate = openPkcs12(auth.readAuthData());
        service = std::make_unique<ekasadouble::EkasaDouble>(settings());
        service->start();
    }
    void TearDown() override {
        service.reset();
        setApplicationDirectory("");
        ConfigLocator::reset();
    }

    static ekasadouble::Settings settings() {
        ekasadouble::Settings s;
        s.tlsCertificate = fixtures().server.server.get();
        s.tlsKey = fixtures().server.serverKey.get();
        s.serviceCertificate = fixtures().serviceCertificate;
        s.otherCertificate = fixtures().otherCertificate;
        return s;
    }

    // Builds, sends and evaluates one receipt as receipt processing does.
    RegistrationResult registerOnce(const ReceiptData& receipt, bool strict = true) {
        auto request = client.registerReceipt(receipt, *certificate);
        auto answer = client.send(*request, service->url());
        return RegistrationResult(*answer, strict);
    }

    void expectVerified() {
        const auto last = service->last();
        EXPECT_FALSE(last.kind.empty());
        for (const auto& e : last.errors) ADD_FAILURE() << e;
    }

    testsupport::TempDir dir;
    Client client;
    std::unique_ptr<Pkcs12Identity> certificate;
    std::unique_ptr<ekasadouble::EkasaDouble> service;
};

TEST_F(Exchange, ReceiptRegisteredWithFilesInTheMonthFolder) {
    const ReceiptData receipt = makeReceipt(7);
    auto request = client.registerReceipt(receipt, *certificate);
    auto storage = XmlStorage::useReceiptFiles(receipt.receiptNumber());
    storage->saveRequest(request->document);
    auto answer = client.send(*request, service->url());
    storage->saveResponse(answer->document);
    const RegistrationResult result(*answer, true);
    storage->log(result);

    expectVerified();
    EXPECT_EQ(result.errorCode(), 0) << result.errorText();
    EXPECT_TRUE(result.isValid());
    EXPECT_FALSE(result.idText().empty());
    EXPECT_EQ(result.idText(), service->last().answerId);
    EXPECT_EQ(result.requestUuid, service->last().header.at("Uuid"));

    // The posted text is the stored text.
    EXPECT_EQ(service->last().body, request->toString());
    EXPECT_EQ(testsupport::readFile(storage->requestPath()), request->toString());
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char month[8];
    std::strftime(month, sizeof month, "%Y%m", std::localtime(&now));
    EXPECT_EQ(std::filesystem::path(storage->folder()), dir / "XML" / month);
    EXPECT_TRUE(std::filesystem::exists(storage->responsePath()));
    EXPECT_NE(testsupport::readFile(storage->responsePath()).find(result.id), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(storage->folder()) / "xmlLog.txt"));

    // What the service saw.
    const auto seen = service->last();
    EXPECT_EQ(seen.data.at("ReceiptType"), "PD");
    EXPECT_EQ(seen.data.at("Amount"), "4.70");
    EXPECT_EQ(seen.data.at("IcDph"), ekasatest::kIcDph);
    ASSERT_EQ(seen.items.size(), 2u);
    EXPECT_EQ(seen.items[0].at("Name"), "Rožok");
    EXPECT_EQ(seen.items[0].at("VatRate"), "23.00");
    EXPECT_EQ(seen.header.at("SendingCount"), "1");
    EXPECT_EQ(seen.header.at("Exception"), "false");
    EXPECT_EQ(seen.pkp, client.signer()->pkpText());
}

TEST_F(Exchange, LegacyStoreSignsTheSame) {
    Auth auth(ekasatest::authenticationXml(fixtures().p12Legacy).c_str(), ekasatest::identityXml().c_str(),
              ekasatest::kP12Password);
    certificate = openPkcs12(auth.readAuthData());
    EXPECT_EQ(registerOnce(makeReceipt(8)).errorCode(), 0);
    expectVerified();
}

TEST_F(Exchange, ServiceFaultsAndBrokenAnswers) {
    struct Row {
        const char* what;
        ekasadouble::Answer answer;
        int code;
        bool valid, offline, ekasaError;
    };
    const Row rows[] = {
        {"fault -106", {Mode::Fault, -106, "Chyba spracovania"}, -106, false, true, true},
        {"fault -101", {Mode::Fault, -101, "Nesprávny formát"}, -101, false, false, true},
        {"fault without a code", {Mode::Fault, 0, "?"}, -10003, false, false, true},
        {"proxy 503 page", {Mode::ServerErrorHtml, 0, "", 503}, 503, true, true, false},
        {"proxy 502 page", {Mode::ServerErrorHtml, 0, "", 502}, 502, true, true, false},
        {"no Id", {Mode::NoId}, -10002, false, false, true},
    };
    uint32_t number = 20;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        service->queue(r.answer);
        const RegistrationResult result = registerOnce(makeReceipt(number++));
        EXPECT_EQ(result.errorCode(), r.code) << result.errorText();
        EXPECT_EQ(result.isValid(), r.valid);
        EXPECT_EQ(result.isOfflineAcceptable(), r.offline);
        EXPECT_EQ(result.hasEkasaError(), r.ekasaError);
        expectVerified();
    }
    // An error page holding what XML cannot carry is still an offline answer, its
    // text kept without those characters.
    const Row pages[] = {
        {"NUL in a 503 page", {Mode::ServerErrorHtml, 0, "", 503, std::string("busy\0 now", 9)}, 503, true, true, false},
        {"controls, U+FFFF and a stray byte in a 502 page",
         {Mode::ServerErrorHtml, 0, "", 502, "a\x01\x1F\xEF\xBF\xBF\xFF\tb\xC5\xBE"}, 502, true, true, false},
    };
    const char* const pageTexts[] = {"busy now", "a\tbž"};
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        const Row& r = pages[i];
        SCOPED_TRACE(r.what);
        service->queue(r.answer);
        const RegistrationResult result = registerOnce(makeReceipt(number++));
        EXPECT_EQ(result.errorCode(), r.code) << result.errorText();
        EXPECT_EQ(result.isValid(), r.valid);
        EXPECT_EQ(result.isOfflineAcceptable(), r.offline);
        EXPECT_EQ(result.hasEkasaError(), r.ekasaError);
        EXPECT_EQ(result.errorText(), pageTexts[i]);
    }
    service->queue(ekasadouble::Answer{Mode::Fault, -106, "Chyba <spracovania> & iné"});
    const RegistrationResult fault = registerOnce(makeReceipt(40));
    EXPECT_EQ(fault.errorText(), "Chyba <spracovania> & iné");
    EXPECT_EQ(fault.idText(), "-106");
}

TEST_F(Exchange, AnswerThatIsNotXml) {
    service->queue(Mode::NotXml);
    auto request = client.registerReceipt(makeReceipt(9), *certificate);
    try {
        client.send(*request, service->url());
        FAIL() << "accepted";
    } catch (const UnknownResponseException& e) {
        EXPECT_EQ(e.code(), -1018);
        EXPECT_EQ(e.response, "Service temporarily unavailable");
    }
    // The request is unchanged; re-stamped, it goes through on the next try.
    writeRequestHeader(client, *request, *certificate);
    auto answer = client.send(*request, service->url());
    EXPECT_EQ(RegistrationResult(*answer, true).errorCode(), 0);
    expectVerified();
    EXPECT_EQ(service->last().header.at("SendingCount"), "2");
}

TEST_F(Exchange, ServiceCertificateStrictAndRelaxed) {
    uint32_t number = 50;
    for (Mode mode : {Mode::WrongCertificate, Mode::NoCertificate}) {
        service->queue(mode);
        auto answer = client.send(*client.registerReceipt(makeReceipt(number++), *certificate), service->url());
        auto [code, message] = ekasatest::failureOf([&] { RegistrationResult(*answer, true); });
        EXPECT_EQ(code, -1241);
        EXPECT_EQ(message.rfind(ekasatest::cp("Nesprávny podpisový certifikát odpovede servera FS\r\nSubject: CN = "), 0),
                  0u);
        EXPECT_EQ(RegistrationResult(*answer, false).errorCode(), 0) << RegistrationResult(*answer, false).errorText();
    }
    // The settings' test flag relaxes the check.
    service->queue(Mode::WrongCertificate);
    auto answer = client.send(*client.registerReceipt(makeReceipt(11), *certificate), service->url());
    EXPECT_THROW(RegistrationResult{*answer}, FmException);
    ConfigLocator::update([](AppConfig& c) { c.eet.test = true; });
    EXPECT_EQ(RegistrationResult(*answer).errorCode(), 0);
}

TEST_F(Exchange, TransportFailuresBecomeOfflineResults) {
    // A delay past the time-out: the shortest the client allows (500 is raised to
    // 2000 ms). Either the handshake or the read runs out; both are offline results.
    client.setTimeout(500);
    service->queue(Mode::Delay);
    auto request = client.registerReceipt(makeReceipt(12), *certificate);
    const RegistrationResult late(*client.send(*request, service->url()), true);
    service->release();
    EXPECT_EQ(late.errorCode(), 200);
    EXPECT_TRUE(late.isValid());
    EXPECT_FALSE(late.hasEkasaError());
    EXPECT_TRUE(late.idText().empty());

    // A refused connection.
    client.setTimeout(kGenerousTimeoutMs);
    const std::string url = service->url();
    service->stop();
    auto answer = client.send(*request, url);
    const RegistrationResult refused(*answer, true);
    EXPECT_EQ(refused.errorCode(), 200);
    EXPECT_TRUE(refused.isOfflineAcceptable());
    EXPECT_FALSE(refused.errorText().empty());

    auto storage = XmlStorage::useReceiptFiles(12);
    storage->log(refused);
    const std::string log = testsupport::readFile(std::filesystem::path(storage->folder()) / "xmlLog.txt");
    EXPECT_EQ(log.rfind(storage->requestName() + ";OFFLINE;200;", 0), 0u) << log;
    EXPECT_EQ(log.substr(log.size() - 3), ";\r\n");
}

TEST_F(Exchange, OptionsProbe) {
    EXPECT_TRUE(client.isOnline(service->url()).first);
    const std::tm date = client.isOnline(service->url()).second;
    EXPECT_GE(date.tm_year + 1900, 2024);
    service->setOptionsStatus(405);
    EXPECT_FALSE(client.isOnline(service->url()).first);
    EXPECT_EQ(ekasadouble::answer(*service, "probes"), "OK 3") << "each probe counted, also a refused one";
    const std::string url = service->url();
    service->stop();
    EXPECT_FALSE(client.isOnline(url).first);
}

// The probe and the registration of a receipt, and the next receipts, go on the
// connection the client keeps; a connection the service dropped, changed settings and
// a failed request start a new one, and no receipt is lost to a dropped connection.
TEST_F(Exchange, ReceiptsShareTheConnectionUntilItIsDroppedOrTheSettingsChange) {
    testsupport::writeFile(dir / "same-ca.pem", fixtures().caPem);
    struct Row {
        const char* name;
        std::function<void()> before;
        int newConnections;
    };
    const Row rows[] = {
        {"the first receipt", [] {}, 1},
        {"the next receipt", [] {}, 0},
        {"the service dropped the connection", [&] { service->hangUp(); }, 1},
        {"the same settings set again", [&] {
             client.setTimeout(kGenerousTimeoutMs);
             client.setCaBundle((dir / "ca.pem").string());
         }, 0},
        {"another time-out", [&] { client.setTimeout(kGenerousTimeoutMs + 1); }, 1},
        {"another CA bundle", [&] { client.setCaBundle((dir / "same-ca.pem").string()); }, 1},
        {"the service down and up again", [&] {
             const std::string url = service->url();
             service->setDown(true);
             EXPECT_FALSE(client.isOnline(url).first);
             service->setDown(false);
         }, 1},
        {"and the next receipt", [] {}, 0},
    };
    uint32_t number = 40;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.before();
        const int before = service->connections();
        EXPECT_TRUE(client.isOnline(service->url()).first);
        EXPECT_EQ(registerOnce(makeReceipt(number++)).errorCode(), 0);
        expectVerified();
        // A slow machine may see the service drop an idle connection (after 5 s).
        if (r.newConnections == 0)
            EXPECT_LE(service->connections() - before, 1);
        else
            EXPECT_GE(service->connections() - before, r.newConnections);
    }
    EXPECT_LE(service->connections(), 7) << "5 rows opened one each";
}

// A request that ran out of time closes its connection: the next one is answered on a
// new one.
TEST_F(Exchange, ARequestCutByTheTimeOutLeavesNoConnectionBehind) {
    // Some room for a TLS handshake with the sanitized double on a loaded machine (a
    // probe that runs out is tried again); the delayed answer comes only once released,
    // so its read runs out.
    client.setTimeout(5000);
    auto answered = [&] {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (client.isOnline(service->url()).first) return true;
        return false;
    };
    ASSERT_TRUE(answered());
    service->queue(Mode::Delay);
    const int before = service->connections();
    EXPECT_EQ(registerOnce(makeReceipt(50)).errorCode(), 200);
    service->release();
    EXPECT_TRUE(answered());
    EXPECT_GE(service->connections() - before, 1) << "the late answer's connection is not used again";
}

// A kept connection that dies after the request went out, whether the service took the
// request (a clean close, a reset, an answer cut inside its status line) or closed the
// idle connection just as it came, loses the answer as a time-out does: an offline
// result, never a second copy of the request on a new connection (the service would
// refuse it as a request seen before, or register it twice). The next sending, stamped
// anew, goes out on a new connection and is registered.
TEST_F(Exchange, ARequestWhoseConnectionDiesIsSentOnceAndItsAnswerIsLost) {
    struct Cut {
        const char* name;
        Mode mode;
        bool taken;  // the service holds the request
    };
    const Cut cuts[] = {
        {"closed cleanly", Mode::CloseAfterRequest, true},
        {"reset", Mode::ResetAfterRequest, true},
        {"cut inside the status line", Mode::CutStatusLine, true},
        {"closed idle as the request came", Mode::ClosedIdle, false},
    };
    enum class Sent { Receipt, OfflineResend, Location };
    uint32_t number = 70;
    for (const auto& cut : cuts) {
        for (const Sent sent : {Sent::Receipt, Sent::OfflineResend, Sent::Location}) {
            SCOPED_TRACE(std::string(cut.name) + (sent == Sent::Receipt         ? ", a receipt"
                                                  : sent == Sent::OfflineResend ? ", an offline resend"
                                                                                : ", a location"));
            std::unique_ptr<Envelope> request =
                // Each location its own place: the service knows a location by its data.
                sent == Sent::Location ? client.registerLocation(Gps(48.1 + 0.01 * number++, 17.1077), *certificate)
                                       : client.registerReceipt(makeReceipt(number++), *certificate);
            if (sent == Sent::OfflineResend) writeRequestHeader(client, *request, *certificate);
            // The date probe opens the connection the request then goes on.
            ASSERT_TRUE(client.isOnline(service->url()).first);
            const size_t before = service->requests().size();
            service->queue(cut.mode);
            const RegistrationResult lost(*client.send(*request, service->url()), true);
            EXPECT_EQ(lost.errorCode(), 200) << lost.errorText();
            EXPECT_TRUE(lost.isValid());
            EXPECT_FALSE(lost.hasEkasaError());
            EXPECT_TRUE(lost.idText().empty());
            EXPECT_EQ(service->requests().size() - before, cut.taken ? 1u : 0u) << "sent once";

            writeRequestHeader(client, *request, *certificate);
            const RegistrationResult next(*client.send(*request, service->url()), true);
            EXPECT_EQ(next.errorCode(), 0) << next.errorText();
            expectVerified();
            EXPECT_EQ(service->requests().size() - before, cut.taken ? 2u : 1u);
            EXPECT_EQ(service->last().header.at("SendingCount"), sent == Sent::OfflineResend ? "3" : "2");
        }
    }
}

// The bill worker, the offline sending and the settings checks use one client from
// their own threads: exchanges take turns on the kept connection, and settings set
// meanwhile apply from the next exchange on (run under ThreadSanitizer too).
TEST_F(Exchange, ThreadsTakeTurnsOnTheClientsConnection) {
    std::vector<std::unique_ptr<Envelope>> requests;
    for (uint32_t n = 60; n < 64; ++n) requests.push_back(client.registerReceipt(makeReceipt(n), *certificate));
    std::vector<int> codes(requests.size(), -1);
    std::atomic<int> answeredProbes{0};
    std::thread registering([&] {
        for (size_t i = 0; i < requests.size(); ++i)
            codes[i] = RegistrationResult(*client.send(*requests[i], service->url()), true).errorCode();
    });
    std::thread probing([&] {
        for (int i = 0; i < 4; ++i) answeredProbes += client.isOnline(service->url()).first ? 1 : 0;
    });
    std::thread settingsChecks([&] {
        for (int i = 0; i < 4; ++i) {
            client.setTimeout(kGenerousTimeoutMs + i % 2);
            client.setCaBundle((dir / "ca.pem").string());
        }
    });
    registering.join();
    probing.join();
    settingsChecks.join();
    EXPECT_EQ(codes, std::vector<int>(requests.size(), 0));
    EXPECT_EQ(answeredProbes.load(), 4);
    EXPECT_EQ(service->requests().size(), requests.size());
}

TEST_F(Exchange, StoredRequestResentWithNextSendingCount) {
    service->queue(ekasadouble::Answer{Mode::Fault, -106, "offline"});
    auto first = client.registerReceipt(makeReceipt(13), *certificate);
    const std::string stored = first->toString();
    EXPECT_EQ(RegistrationResult(*client.send(*first, service->url()), true).errorCode(), -106);
    const auto original = service->last();

    for (int resend = 2; resend <= 3; ++resend) {
        SCOPED_TRACE(resend);
        Envelope again(resend == 2 ? stored.c_str() : service->last().body.c_str());
        writeRequestHeader(client, again, *certificate);
        const RegistrationResult result(*client.send(again, service->url()), true);
        EXPECT_EQ(result.errorCode(), 0) << result.errorText();
        expectVerified();
        const auto seen = service->last();
        EXPECT_EQ(seen.header.at("SendingCount"), std::to_string(resend));
        EXPECT_NE(seen.header.at("Uuid"), original.header.at("Uuid"));
        EXPECT_EQ(seen.pkp, original.pkp);
        EXPECT_EQ(seen.okp, original.okp);
        EXPECT_EQ(seen.data, original.data);
    }
}

// A stored request whose signature parts are damaged is either signed completely
// again (an empty value is filled) or refused (a missing element): it never goes out
// unsigned while signing reports success.
TEST_F(Exchange, StoredRequestWithoutSignaturePartsIsSignedOrRefused) {
    const std::string stored = client.registerReceipt(makeReceipt(16), *certificate)->toString();
    // The element from its start tag to its end tag replaced by `with`.
    auto replaceElement = [&stored](const std::string& name, const std::string& with) {
        std::string s = stored;
        const auto open = s.find("<" + name);
        const std::string close = "</" + name + ">";
        const auto end = s.find(close, open);
        EXPECT_NE(open, std::string::npos) << name;
        EXPECT_NE(end, std::string::npos) << name;
        if (open != std::string::npos && end != std::string::npos) s.replace(open, end + close.size() - open, with);
        return s;
    };
    // The element's text removed, its tags kept.
    auto emptied = [&stored](const std::string& name) {
        std::string s = stored;
        const auto open = s.find('>', s.find("<" + name)) + 1;
        s.erase(open, s.find("</" + name + ">", open) - open);
        return s;
    };
    struct Row {
        const char* what;
        std::string text;
        const char* missing;  // nullptr: signed and verified
    };
    const Row rows[] = {
        {"complete", stored, nullptr},
        {"empty DigestValue", emptied("ds:DigestValue"), nullptr},
        {"DigestValue as an empty element", replaceElement("ds:DigestValue", "<ds:DigestValue/>"), nullptr},
        {"empty SignatureValue", emptied("ds:SignatureValue"), nullptr},
        {"empty token", emptied("wsse:BinarySecurityToken"), nullptr},
        {"no DigestValue", replaceElement("ds:DigestValue", ""), "DigestValue"},
        {"no SignatureValue", replaceElement("ds:SignatureValue", ""), "SignatureValue"},
        {"no SignedInfo", replaceElement("ds:SignedInfo", ""), "SignedInfo"},
        {"no Signature", replaceElement("ds:Signature", ""), "Signature"},
        {"no token", replaceElement("wsse:BinarySecurityToken", ""), "BinarySecurityToken"},
        {"empty SOAP header", replaceElement("soap-env:Header", "<soap-env:Header/>"), "BinarySecurityToken"},
        {"no SOAP header", replaceElement("soap-env:Header", ""), "Header"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Envelope again(r.text.c_str());
        const auto [code, message] = ekasatest::failureOf([&] { writeRequestHeader(client, again, *certificate); });
        if (r.missing) {
            EXPECT_EQ(code, -1122);
            EXPECT_EQ(message, std::string("Xml node not found: ") + r.missing);
            EXPECT_EQ(again.toString(), r.text);  // refused before anything changed
            continue;
        }
        ASSERT_EQ(code, 0) << message;
        ekasadouble::EkasaDouble checker(settings());
        const auto checked = checker.check(again.toString());
        EXPECT_EQ(checked.kind, "receipt");
        for (const auto& e : checked.errors) ADD_FAILURE() << e;
    }
    // A complete stored request passes the check untouched, byte for byte.
    Envelope complete(stored.c_str());
    complete.head()->requireSignatureNodes();
    EXPECT_EQ(complete.toString(), stored);
}

TEST_F(Exchange, MarkupAndAccentsVerify) {
    const ReceiptData receipt = makeReceipt(14, "Chlieb & <maslo> \"Žitný\" čerstvý 'ľan'");
    EXPECT_EQ(registerOnce(receipt).errorCode(), 0);
    expectVerified();
    EXPECT_EQ(service->last().items.at(0).at("Name"), "Chlieb & <maslo> \"Žitný\" čerstvý 'ľan'");

    Other other("Stánok & <trh> pri \"Dóme\"\r\nŽilina\tč. 5");
    auto request = client.registerLocation(other, *certificate);
    auto answer = client.send(*request, service->url());
    EXPECT_EQ(RegistrationResult(*answer, true).errorCode(), 0);
    expectVerified();
    EXPECT_EQ(service->last().locationElement, "Other");
    EXPECT_EQ(service->last().locationText, "Stánok & <trh> pri \"Dóme\"\nŽilina\tč. 5");

    Address address;
    address.setStreetName("Štúrova & <nová>");
    address.setMunicipality("Nové Zámky");
    address.setBuildingNumber("12/A\t\"b\"");
    address.setPostalCode("94001");
    address.sendingCount() = 2;
    auto located = client.send(*client.registerLocation(address, *certificate), service->url());
    EXPECT_EQ(RegistrationResult(*located, true).errorCode(), 0);
    expectVerified();
    EXPECT_EQ(service->last().locationFields.at("StreetName"), "Štúrova & <nová>");
    EXPECT_EQ(service->last().locationFields.at("BuildingNumber"), "12/A\t\"b\"");
    EXPECT_EQ(service->last().header.at("SendingCount"), "2");

    Gps gps(48.1486, 17.1077);
    EXPECT_EQ(RegistrationResult(*client.send(*client.registerLocation(gps, *certificate), service->url()), true)
                  .errorCode(),
              0);
    expectVerified();
    EXPECT_EQ(service->last().locationFields.at("AxisX"), "48.148600");
}

}  // namespace

namespace {

// The double's checks are what the tests above rely on: each tampering is caught.
TEST_F(Exchange, DoubleCatchesTamperedRequests) {
    auto request = client.registerReceipt(makeReceipt(15), *certificate);
    const std::string good = request->toString();
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string s = good;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    // The first character after the marker, changed to another Base64 character.
    auto flipped = [&good](const std::string& marker) {
        std::string s = good;
        const auto at = s.find(marker) + marker.size();
        s[at] = s[at] == 'A' ? 'B' : 'A';
        return s;
    };
    const std::string receiptNumber = "ReceiptNumber=\"15\"";
    struct Row { const char* what; std::string text; const char* error; };
    const Row rows[] = {
        {"body changed", replaced("Name=\"Mlieko\"", "Name=\"MliekO\""), "DigestValue does not match the Body"},
        {"receipt number changed", replaced(receiptNumber, "ReceiptNumber=\"16\""), "DigestValue does not match"},
        {"signature changed", flipped("<ds:SignatureValue>"), "SignatureValue does not verify"},
        {"PKP changed", flipped("encoding=\"base64\">"), "PKP does not verify"},
        {"Body Id", replaced("wsu:Id=\"id-TheBodyId\"", "wsu:Id=\"id-Other\""), "Body wsu:Id"},
        {"not UTF-8", replaced("Rožok", "Ro\xBEok"), "request is not valid UTF-8"},
        {"not XML", good.substr(0, good.size() - 3), "request is not well-formed XML"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ekasadouble::EkasaDouble fresh(settings());
        const auto checked = fresh.check(r.text);
        ASSERT_FALSE(checked.errors.empty());
        bool found = false;
        for (const auto& e : checked.errors) found = found || e.find(r.error) != std::string::npos;
        EXPECT_TRUE(found) << checked.errors.front();
    }
    ekasadouble::EkasaDouble checker(settings());
    EXPECT_TRUE(checker.check(good).errors.empty());
    // The same request a second time: an old Uuid and no new sending count.
    const std::vector<std::string> again{"Uuid seen before", "SendingCount 1 after 1"};
    EXPECT_EQ(checker.check(good).errors, again);
}

}  // namespace

// The modes the end-to-end scenarios drive through the double's control lines, one per
// request in order: a refusal with a code followed by acceptance, a 5xx page, a body
// that is not XML, a slow answer, a connection cut after the request, the service down
// and up again; and the record of every request with its verdict.
TEST_F(Exchange, ControlLinesScriptTheNextRequests) {
    using ekasadouble::answer;
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        int code;
    };
    const Row rows[] = {
        {"refused with a code", {"refuse -104 Zlý dátum"}, -104},
        {"then accepted", {}, 0},
        {"a 5xx page", {"status5xx 504"}, 504},
        {"not XML", {"notxml"}, -999},
        {"slow, within the time-out", {"slow 50"}, 0},
        {"taken, then the connection reset", {"cut reset"}, 200},
        {"down", {"down"}, 200},
        {"up again", {"up"}, 0},
    };
    uint32_t number = 30;
    for (const auto& r : rows) {
        for (const auto& line : r.lines) ASSERT_EQ(answer(*service, line), "OK") << r.name << ": " << line;
        auto request = client.registerReceipt(makeReceipt(number++), *certificate);
        if (r.code == -999) {
            EXPECT_THROW(RegistrationResult(*client.send(*request, service->url()), true), std::exception) << r.name;
            continue;
        }
        auto reply = client.send(*request, service->url());
        try {
            EXPECT_EQ(RegistrationResult(*reply, true).errorCode(), r.code) << r.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << r.name << ": " << e.what();
        }
    }
    EXPECT_EQ(answer(*service, "status5xx 404"), "ERR status must be 5xx");
    EXPECT_EQ(answer(*service, "bogus").rfind("ERR unknown command", 0), 0u);
    EXPECT_EQ(answer(*service, "cut softly").rfind("ERR", 0), 0u);
    const std::string seen = answer(*service, "requests");
    EXPECT_EQ(seen.rfind("OK\nreceipt verified - 30 1 ", 0), 0u) << seen;
    EXPECT_NE(seen.find("\nreceipt verified O-"), std::string::npos) << seen;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 7) << "seven requests reached the double: " << seen;
}
