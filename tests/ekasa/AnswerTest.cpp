/*
 * Checks how answers of the eKasa service become a RegistrationResult, how requests and answers
 * are stored and logged, and how a Client builds and resends a request. Small text builders make
 * the XML, answer() reads it into an Envelope, and the result tests compare the code, text, id and
 * flags drawn from it. The storage and client tests run in fixtures that set process-wide state
 * (application directory, clock, configuration) before a test and put it back after, so a test
 * that changes one of these relies on TearDown. The last tests cover very deep XML and the choice
 * of the service address.
 */
#include "EkasaFixtures.h"
#include "EkasaTestUtil.h"
#include "config/Configuration.h"
#include "ekasa/Client.h"
#include "ekasa/Identifiers.h"
#include "ekasa/RegistrationResult.h"
#include "ekasa/Signature.h"
#include "ekasa/XmlStorage.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace EKasa;
using ekasatest::cp;
using ekasatest::failureOf;
using ekasatest::localInstant;

namespace {

// Head and body are read here by hand after the text is loaded into the envelope's document, so a
// test gets an envelope ready for RegistrationResult. The responseDate stands for the date of the
// transport and matters when the answer has no ProcessDate of its own.
std::unique_ptr<Envelope> answer(const std::string& text, Envelope::Kind kind = Envelope::ReceiptResponse,
                                 const std::string& responseDate = "") {
    auto e = Envelope::create(kind);
    // A text that is not well-formed XML fails the test here and shows itself, so a typing mistake
    // in a test's own text is not taken for a wrong evaluation.
    EXPECT_TRUE(e->document.load_string(text.c_str())) << text;
    e->head()->read();
    e->body()->read();
    e->setResponseDate(responseDate);
    return e;
}

// The attrs go unescaped into the data element, so an empty string gives a receipt without Id. The
// header goes in front of the Body and is meant for the output of token(). The ProcessDate and the
// two uuids are fixed, and AnswersToCodes checks against them.
std::string registration(const std::string& attrs, const std::string& dataName = "ReceiptData",
                         const std::string& header = "") {
    return "<S:Envelope xmlns:S=\"http://www.w3.org/2003/05/soap-envelope\">" + header +
           "<S:Body><ns2:RegisterReceiptResponse xmlns:ns2=\"urn:x\"><ns2:Header ProcessDate=\"2025-02-03T04:05:06+01:00\" "
           "Uuid=\"u-1\" RequestUuid=\"r-1\"/><ns2:" + dataName + " " + attrs + "/></ns2:RegisterReceiptResponse>"
           "</S:Body></S:Envelope>";
}

// The code is passed as a whole attribute, not as a number, so that a row can also leave it out or
// give it a value that is no number. The ek prefix it uses is declared on the Fault element
// itself.
std::string fault(const std::string& codeAttribute, const std::string& text) {
    return "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault "
           "xmlns:ek=\"urn:x\" " + codeAttribute + "><env:Reason><env:Text xml:lang=\"sk\">" + text +
           "</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
}

// Only a fragment: its S prefix is declared by the envelope that registration() puts around it.
std::string token(const std::string& certificate) {
    return "<S:Header><wsse:Security xmlns:wsse=\"urn:w\"><wsse:BinarySecurityToken>" + certificate +
           "</wsse:BinarySecurityToken></wsse:Security></S:Header>";
}

// Each row is one answer and what it must come to. Codes from the service are kept (-106 stays
// -106), transport codes are kept as well (504, -1), and answers that cannot be evaluated get
// codes from -10001 to -10003.
TEST(Result, AnswersToCodes) {
    struct Row {
        const char* what;
        std::string text;
        Envelope::Kind kind;
        int code;
        const char* message;
        // The Id of a registered receipt, or the error code as text when the answer is refused. It
        // is empty for a transport failure and for a location answer without Id.
        const char* idText;
        // The flags do not follow from one another. A transport failure is valid yet has no eKasa
        // error, while a registered receipt has ekasaError true with code 0. Offline is true for
        // -106 and -110 but false for -111.
        bool valid, ekasaError, offline;
    };
    // A fault with code 0 must not pass for success, since 0 is the code of a registered receipt.
    // It becomes -10003, as do a missing code and one that is not a number, and the fault's own
    // text is kept in each case. A missing Id is an error for a receipt (-10002) but not for a
    // location.
    const Row rows[] = {
        {"registered", registration("Id=\"O-1\""), Envelope::ReceiptResponse, 0, "", "O-1", true, true, true},
        {"fault -106", fault("ek:EkasaErrorCode=\"-106\"", "Chyba č. 6"), Envelope::ReceiptResponse, -106,
         "Chyba č. 6", "-106", false, true, true},
        {"fault -110", fault("ek:EkasaErrorCode=\"-110\"", "t"), Envelope::ReceiptResponse, -110, "t", "-110", false,
         true, true},
        {"fault -111", fault("ek:EkasaErrorCode=\"-111\"", "t"), Envelope::ReceiptResponse, -111, "t", "-111", false,
         true, false},
        {"fault code 0", fault("ek:EkasaErrorCode=\"0\"", "nula"), Envelope::ReceiptResponse, -10003, "nula",
         "-10003", false, true, false},
        {"fault without code", fault("", "bez"), Envelope::ReceiptResponse, -10003, "bez", "-10003", false, true,
         false},
        {"fault code not a number", fault("ek:EkasaErrorCode=\"x\"", "?"), Envelope::ReceiptResponse, -10003, "?",
         "-10003", false, true, false},
        {"connection failed", faultText(200, "Connection refused"), Envelope::ReceiptResponse, 200,
         "Connection refused", "", true, false, true},
        {"proxy 504", faultText(504, "<html>Gateway & co</html>"), Envelope::ReceiptResponse, 504,
         "<html>Gateway & co</html>", "", true, false, true},
        {"transport -1", faultText(-1, "x"), Envelope::ReceiptResponse, -1, "x", "", true, false, true},
        {"receipt without Id", registration(""), Envelope::ReceiptResponse, -10002, "Element ID nebol nájdený",
         "-10002", false, true, false},
        {"location without Id", registration("", "LocationData"), Envelope::LocationResponse, 0, "", "", true, true,
         true},
        {"not an answer", "<html><body>OK</body></html>", Envelope::ReceiptResponse, -10001,
         "Odpoveď sa nepodarilo overiť", "-10001", false, true, false},
        {"location: not an answer", "<ok/>", Envelope::LocationResponse, -10001, "Odpoveď sa nepodarilo overiť",
         "-10001", false, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The strict certificate check is off, because registration() without a header carries no
        // certificate and would be refused with -1241 before its code could be compared.
        const RegistrationResult result(*answer(r.text, r.kind), false);
        EXPECT_EQ(result.errorCode(), r.code);
        EXPECT_EQ(result.errorText(), r.message);
        EXPECT_EQ(result.idText(), r.idText);
        EXPECT_EQ(result.isValid(), r.valid);
        EXPECT_EQ(result.hasEkasaError(), r.ekasaError);
        EXPECT_EQ(result.isOfflineAcceptable(), r.offline);
    }
    const RegistrationResult ok(*answer(registration("Id=\"O-1\"")), false);
    EXPECT_EQ(ok.uuid, "u-1");
    EXPECT_EQ(ok.requestUuid, "r-1");
    // tm_year counts from 1900, so the 2025 of the ProcessDate reads 125.
    EXPECT_EQ(ok.data().tm_year, 125);
    EXPECT_EQ(ok.data().tm_sec, 6);

    // The same code as for a text that is no answer, but made without an envelope, so the date
    // stays zero.
    const RegistrationResult none = RegistrationResult::notVerified();
    EXPECT_EQ(none.errorCode(), -10001);
    EXPECT_EQ(none.data().tm_year, 0);
    EXPECT_FALSE(none.isValid());
}

TEST(Result, ProcessDateFallsBackToTheTransportDate) {
    // The Header has no ProcessDate, which makes the result fall back to the date given to
    // answer(). The elements also have no namespace prefix, so they must be found by their local
    // names.
    const std::string noDate =
        "<E><Body><R><Header Uuid=\"u\"/><ReceiptData Id=\"O-2\"/></R></Body></E>";
    const RegistrationResult r(*answer(noDate, Envelope::ReceiptResponse, "2024-12-24T18:30:00+01:00"), false);
    // tm_mon counts from 0, so December is 11. The hour is expected as the text writes it, 18 at
    // +01:00.
    EXPECT_EQ(r.data().tm_mon, 11);
    EXPECT_EQ(r.data().tm_mday, 24);
    EXPECT_EQ(r.data().tm_hour, 18);
}

TEST(Result, ServiceCertificateCheck) {
    const auto& f = ekasatest::fixtures();
    EXPECT_NO_THROW(RegistrationResult::verifyCertificate(f.serviceCertificate, true));
    EXPECT_NO_THROW(RegistrationResult::verifyCertificate(f.otherCertificate, false));
    // The same certificate passed the relaxed check just above, so only the strict flag makes the
    // difference. The message names the certificate's subject after a line break.
    auto [code, message] = failureOf([&] { RegistrationResult::verifyCertificate(f.otherCertificate, true); });
    EXPECT_EQ(code, -1241);
    EXPECT_EQ(message, cp("Nesprávny podpisový certifikát odpovede servera FS\r\nSubject: CN = e-Kasa, C = SK, "
                          "O = Iny subjekt a.s."));
    // The client's certificate is no service certificate, relaxed or not.
    const std::string client = testsupport::base64Of(testsupport::certificateDer(f.clientCert.get()));
    EXPECT_EQ(failureOf([&] { RegistrationResult::verifyCertificate(client, false); }).first, -1241);
    EXPECT_NO_THROW(RegistrationResult::verifyCertificate("", true));
    EXPECT_NO_THROW(RegistrationResult::verifyCertificate("not a certificate", true));

    // A registration without any certificate is refused in the strict check only;
    // a fault without one is evaluated.
    const auto unsigned_ = answer(registration("Id=\"O-3\""));
    EXPECT_EQ(failureOf([&] { RegistrationResult(*unsigned_, true); }).first, -1241);
    EXPECT_EQ(RegistrationResult(*answer(fault("ek:EkasaErrorCode=\"-106\"", "x")), true).errorCode(), -106);
    // With the service certificate in the header the strict check lets the registration through,
    // and its Id is read as usual.
    EXPECT_EQ(RegistrationResult(*answer(registration("Id=\"O-3\"", "ReceiptData", token(f.serviceCertificate))), true)
                  .idText(),
              "O-3");
}

// Gives a storage test an application directory of its own and a clock that stands still, since
// folder and file names are made from both.
class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        setApplicationDirectory(dir.path().string());
        ClockLocator::set(&clock);
    }
    void TearDown() override {
        // The clock is a member and ends with the fixture, so the locator must let go of its
        // pointer before that.
        ClockLocator::set(nullptr);
        setApplicationDirectory("");
    }
    testsupport::TempDir dir;
    // The last second of January: a name or month folder made from any later moment would show
    // 202502.
    ManualClock clock{localInstant(2025, 1, 31, 23, 59, 59)};
};

TEST_F(Storage, NamesAndMonthFolder) {
    auto s = XmlStorage::useReceiptFiles(7);
    // The name is REQ, the date and the receipt number padded to five digits, so 7 gives 20250131
    // and 00007. A longer number is not cut: 123456 stays whole below.
    EXPECT_EQ(s->requestName(), "REQ2025013100007.xml");
    EXPECT_EQ(std::filesystem::path(s->requestPath()), dir / "XML" / "202501" / "REQ2025013100007.xml");
    EXPECT_EQ(std::filesystem::path(s->responsePath()), dir / "XML" / "202501" / "RESP2025013100007.xml");
    EXPECT_EQ(XmlStorage::useReceiptFiles(123456)->requestName(), "REQ20250131123456.xml");
    clock.setNow(localInstant(2025, 3, 3, 14, 5, 9));
    auto l = XmlStorage::useLocationFiles();
    // Location files have no number, so the time to the second tells them apart: 14:05:09 on 3
    // March gives 20250303140509. The month folder follows the moved clock.
    EXPECT_EQ(l->requestName(), "20250303140509GPSREQ.xml");
    EXPECT_EQ(std::filesystem::path(l->responsePath()), dir / "XML" / "202503" / "20250303140509GPSRESP.xml");

    pugi::xml_document doc;
    doc.append_child("a").append_attribute("b") = "ž";
    l->saveRequest(doc);
    // The request is stored without indentation or a closing line break, and the letter keeps its
    // UTF-8 bytes.
    EXPECT_EQ(testsupport::readFile(l->requestPath()), "<?xml version=\"1.0\"?><a b=\"ž\"/>");
}

TEST_F(Storage, LogLines) {
    auto s = XmlStorage::useReceiptFiles(7);
    const std::string log = (dir / "XML" / "202501" / "xmlLog.txt").string();
    s->log(RegistrationResult(*answer(registration("Id=\"O-1\"")), false));
    // A registered receipt leaves no line, and the log file is not even created for it.
    EXPECT_FALSE(fileExists(log));
    s->log(RegistrationResult(*answer(faultText(200, "EKasa je offline")), false));
    s->log(RegistrationResult(*answer(faultText(-1, "x")), false));
    s->log(RegistrationResult(*answer(fault("ek:EkasaErrorCode=\"-101\"", "Chybný údaj č. 5")), false));
    s->log(RegistrationResult::notVerified());
    // A line holds the request's name, the kind, the code and the text, and ends with CRLF.
    // Transport failures, 200 and -1 here, are OFFLINE, the rest are ERROR. The texts are expected
    // in the form cp() gives, though errorText() is compared with the plain literal in
    // AnswersToCodes.
    EXPECT_EQ(testsupport::readFile(log),
              "REQ2025013100007.xml;OFFLINE;200;EKasa je offline;\r\n"
              "REQ2025013100007.xml;OFFLINE;-1;x;\r\n"
              "REQ2025013100007.xml;ERROR;-101;" + cp("Chybný údaj č. 5") + ";\r\n"
              "REQ2025013100007.xml;ERROR;-10001;" + cp("Odpoveď sa nepodarilo overiť") + ";\r\n");
}

// The month folder may once have been open to another account, which left a link or a
// second name under the next receipt's predictable names: nothing is written through
// them, and each is logged.
TEST_F(Storage, WhatAnotherAccountLeftUnderTheNextNamesIsNotWrittenThrough) {
    // Keeps what the storage reports, in order, so that both the number of reports and their
    // sequence can be compared.
    struct Recording : Log {
        std::vector<std::pair<int16_t, std::string>> lines;
        void log(int16_t code, const std::string& text) override { lines.emplace_back(code, text); }
    } log;
    LogLocator::set(&log);
    const std::filesystem::path month = dir / "XML" / "202501", theirs = dir / "theirs";
    testsupport::writeFile(theirs, "theirs");
    // The folders are made ahead of the storage so that the links can be in place under the names
    // of receipt 8 before it first writes.
    makeXmlFolder((dir / "XML").string());
    makeXmlFolder(month.string());
    std::filesystem::create_symlink(theirs, month / "REQ2025013100008.xml");
    std::filesystem::create_hard_link(theirs, month / "RESP2025013100008.xml");
    std::filesystem::create_symlink(theirs, month / "xmlLog.txt");

    auto s = XmlStorage::useReceiptFiles(8);
    pugi::xml_document doc;
    doc.append_child("a");
    s->saveRequest(doc);
    s->saveResponse(doc);
    s->log(RegistrationResult::notVerified());
    // The log is a local object, so the locator is cleared before it goes out of scope. The checks
    // above and below do not end the test early, so this line is reached.
    LogLocator::set(nullptr);
    EXPECT_EQ(testsupport::readFile(theirs), "theirs");
    // One report for each write, in the order of the calls: request, response, log line. The hard
    // link is no link by its type and is known by its count of 2 names.
    const std::vector<std::pair<int16_t, std::string>> told{
        {-1118, (month / "REQ2025013100008.xml").string() + " is a link"},
        {-1118, (month / "RESP2025013100008.xml").string() + " has 2 links (another name for the same file)"},
        {-1118, (month / "xmlLog.txt").string() + " is a link"},
    };
    EXPECT_EQ(log.lines, told);
}

TEST_F(Storage, FolderThatCannotBeMade) {
    // A plain file stands where the application directory should be, so no XML folder can be made
    // beneath it. The failure comes from useReceiptFiles itself, before anything is saved.
    testsupport::writeFile(dir / "file", "x");
    setApplicationDirectory((dir / "file").string());
    auto [code, message] = failureOf([] { XmlStorage::useReceiptFiles(1); });
    EXPECT_EQ(code, -1118);
    EXPECT_EQ(message, cp("Nemozno vytvorit '" + (dir / "file" / "XML").string() + "' adresár"));
}

// Holds a client with an identity and the opened certificate that goes with it, both taken from
// one Auth, which is what building a request needs.
class ClientBuild : public ::testing::Test {
protected:
    void SetUp() override {
        ekasatest::installExchangeSettings("1.3.3");
        Auth auth(ekasatest::authenticationXml(ekasatest::fixtures().p12Modern).c_str(),
                  ekasatest::identityXml().c_str(), ekasatest::kP12Password);
        client.setIdentity(auth.identity());
        certificate = openPkcs12(auth.readAuthData());
    }
    // Refusals changes the configuration, so it is reset here and does not reach the next test.
    void TearDown() override { ConfigLocator::reset(); }

    // The names come in document order, so comparing the lists checks the order of the attributes
    // as well as their presence.
    static std::vector<std::string> attributeNames(const pugi::xml_node& n) {
        std::vector<std::string> out;
        for (auto a : n.attributes()) out.push_back(a.name());
        return out;
    }

    Client client;
    std::unique_ptr<Pkcs12Identity> certificate;
};

TEST_F(ClientBuild, HeadersAndResend) {
    ReceiptDataBuilder b;
    b.setReceiptType(VY).setReceiptNumber(3).setCreateDate("2025-02-01T08:00:00+01:00").setAmount(5);
    const ReceiptData receipt = completeReceipt(b);
    client.setOption(true);
    auto request = client.registerReceipt(receipt, *certificate);
    const pugi::xml_node header = request->body()->headerNode;
    const std::vector<std::string> order{"RequestDate", "SwId", "Uuid", "Exception", "SendingCount"};
    EXPECT_EQ(attributeNames(header), order);
    EXPECT_STREQ(header.attribute("Exception").value(), "true");
    EXPECT_FALSE(request->body()->dataNode.child("ekasa:Items"));
    const std::vector<std::string> data{"Amount", "IssueDate", "CreateDate", "ReceiptNumber", "Paragon",
                                        "ReceiptType", "Dic", "IcDph", "Ico", "CashRegisterCode"};
    EXPECT_EQ(attributeNames(request->body()->dataNode), data);
    // An amount of 5 on a VY receipt is sent negated and with two decimals.
    EXPECT_STREQ(request->body()->dataNode.attribute("Amount").value(), "-5.00");

    Other place("Trh");
    auto location = client.registerLocation(place, *certificate);
    // The option is still set on this client, yet a location's header carries no Exception.
    const std::vector<std::string> locationOrder{"RequestDate", "SwId", "Uuid", "SendingCount"};
    EXPECT_EQ(attributeNames(location->body()->headerNode), locationOrder);

    struct Row { const char* stored; const char* after; };
    // A resend adds one to the stored count, so 3 becomes 4. A count that is no number is taken as
    // 0 and becomes 1.
    const Row rows[] = {{"0", "1"}, {"3", "4"}, {"abc", "1"}};
    for (const auto& r : rows) {
        request->body()->headerNode.attribute("SendingCount") = r.stored;
        writeRequestHeader(client, *request, *certificate);
        EXPECT_STREQ(request->body()->headerNode.attribute("SendingCount").value(), r.after);
        EXPECT_EQ(client.signer()->lastPkp.size(), 0u);  // a resend signs no new PKP
    }
    request->body()->headerNode.remove_attribute("SendingCount");
    // Taken after the attribute is removed, so the comparison at the end shows that a refused
    // resend leaves the request as it was, with no header attribute half rewritten.
    const std::string before = request->toString();
    auto [code, message] = failureOf([&] { writeRequestHeader(client, *request, *certificate); });
    EXPECT_EQ(code, -1122);
    EXPECT_EQ(message, "Xml node not found: SendingCount");
    EXPECT_EQ(request->toString(), before);
}

TEST_F(ClientBuild, Refusals) {
    Client empty;
    EXPECT_FALSE(empty.isReady());
    EXPECT_TRUE(client.isReady());
    ReceiptDataBuilder b;
    b.setReceiptType(VY).setReceiptNumber(3).setCreateDate("2025-02-01T08:00:00+01:00").setAmount(5);
    // An empty client fails with a plain text and not a code, so the exception is caught here by
    // hand. FAIL() is reached only when nothing was thrown.
    try {
        empty.registerReceipt(completeReceipt(b), *certificate);
        FAIL() << "built";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "corpBody is not set");
    }
    // The setting changes after the client has its identity and still takes effect, so it is read
    // when the receipt is registered.
    ConfigLocator::update([](AppConfig& c) { c.chduInfo = "1.3.5"; });
    EXPECT_EQ(failureOf([&] { client.registerReceipt(completeReceipt(b), *certificate); }).first, -557);
}

}  // namespace

namespace {

// Answers and stored requests come from outside: deep nesting is read, not a crash.
TEST(Result, DeeplyNestedTexts) {
    // At this depth, code that calls itself once per level would be likely to run out of stack.
    // The text holds 200000 opening tags followed by as many closing ones.
    const int depth = 200000;
    std::string deep;
    for (int i = 0; i < depth; ++i) deep += "<a>";
    for (int i = 0; i < depth; ++i) deep += "</a>";
    const std::string text = "<E><Body><ReceiptData Id=\"O-9\">" + deep + "</ReceiptData></Body></E>";
    EXPECT_EQ(RegistrationResult(*answer(text), false).errorCode(), 0);
    // The same nesting without a Body is no answer, so the search for one must also get through
    // the depth.
    EXPECT_EQ(RegistrationResult(*answer("<E>" + deep + "</E>"), false).errorCode(), -10001);
    const std::string request = "<Body><RegisterReceiptRequest><ReceiptData>" + deep +
                                "</ReceiptData></RegisterReceiptRequest></Body>";
    Envelope stored(("<E>" + request + "</E>").c_str());
    // The request has no attributes, namespaces or spare white space, and its innermost element is
    // already written as a pair of tags, so its canonical form is the very same text.
    EXPECT_EQ(canonicalize(stored.body()->bodyNode), request);
}

}  // namespace

namespace {

TEST(ServiceAddress, TestFlagSelectsTheTestService) {
    AppConfig c;
    c.eet.serverPath = "https://ekasa.example/mdu/soap/services/v2";
    c.eet.serverTestPath = "https://ekasa-test.example/mdu/soap/services/v2";
    // The test flag has not been touched yet, so this also checks that a new configuration points
    // to the live service.
    EXPECT_EQ(serviceAddress(c), c.eet.serverPath);
    c.eet.test = true;
    EXPECT_EQ(serviceAddress(c), c.eet.serverTestPath);
}

}  // namespace
