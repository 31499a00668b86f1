/*
 * Checks how an authentication document, holding a PKCS#12 store and an alias, is paired with the
 * identity document of a cash register. Constructing Auth parses both documents and throws when
 * one is malformed or its file is missing; load then tests password, certificate and register
 * code, and reports through a bool and a message. The identity is also read back as request
 * attributes and as the printed header text. XML is built by the test helpers, so a row can spoil
 * one detail and keep the rest valid.
 */
#include "EkasaFixtures.h"
#include "EkasaTestUtil.h"
#include "ekasa/Identity.h"
#include "foundation/Certificates.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace EKasa;
using ekasatest::cp;
using ekasatest::failureOf;
using ekasatest::fixtures;

namespace {

bool loads(const std::string& auth, const std::string& identity, const std::string& password, std::string& message) {
    // c_str() selects the constructor that takes XML text; with std::string arguments Auth treats
    // them as file paths, as in FilesOnDisk.
    Auth a(auth.c_str(), identity.c_str(), password);
    return a.load(message);
}

TEST(Identity, LoadChecksThatThePairBelongsTogether) {
    const std::string goodAuth = ekasatest::authenticationXml(fixtures().p12Modern);
    testsupport::CertRequest expired;
    expired.subject = {{"CN", "Stara"}, {"OU", ekasatest::kCashRegisterCode}, {"C", "SK"}};
    // Valid from 400 days ago until yesterday. Certificate and store use the same key, so the
    // dates are the one thing wrong with this store.
    expired.notBefore = std::time(nullptr) - 400 * 86400;
    expired.notAfter = std::time(nullptr) - 86400;
    auto old = testsupport::makeCertificate(expired, testsupport::sharedRsaKey(1).get());
    const std::string oldP12 = testsupport::makePkcs12(old.get(), testsupport::sharedRsaKey(1).get(),
                                                       ekasatest::kP12Password, testsupport::P12Cipher::Modern);
    ekasatest::IdentityOptions otherCode;
    // Differs from the code in the certificate alias in the last digit only.
    otherCode.cashRegisterCode = "88812345678900002";
    ekasatest::IdentityOptions noUnitStreet;
    noUnitStreet.unitStreet = "";

    // ok and message are independent: an expired certificate still loads with true and sets a
    // message, so a caller that looks at the bool alone misses it. A 15-digit alias yields no
    // register code and therefore fails as a mismatch. A unit address may be absent altogether,
    // but one without a street is refused.
    struct Row { const char* what; std::string auth, identity, password; bool ok; std::string message; };
    const Row rows[] = {
        {"matching pair", goodAuth, ekasatest::identityXml(), ekasatest::kP12Password, true, ""},
        {"legacy store", ekasatest::authenticationXml(fixtures().p12Legacy), ekasatest::identityXml(),
         ekasatest::kP12Password, true, ""},
        {"no unit address", goodAuth, ekasatest::identityXml(noUnitStreet), ekasatest::kP12Password, true, ""},
        {"expired certificate", ekasatest::authenticationXml(oldP12), ekasatest::identityXml(),
         ekasatest::kP12Password, true, cp("Certifikát je neplatný")},
        {"wrong password", goodAuth, ekasatest::identityXml(), "zle", false, "Heslo k EET certifikatu je nespravne"},
        {"identity of another register", goodAuth, ekasatest::identityXml(otherCode), ekasatest::kP12Password, false,
         cp("ORP sa nezhodujú")},
        {"alias of 15 digits", ekasatest::authenticationXml(fixtures().p12Modern, "888123456789000"),
         ekasatest::identityXml(), ekasatest::kP12Password, false, cp("ORP sa nezhodujú")},
        {"unit address without street",
         goodAuth, [] { std::string s = ekasatest::identityXml(); s.replace(s.find("<StreetName>Obchodná</StreetName>"), 33, ""); return s; }(),
         ekasatest::kP12Password, false, "Bad xml structure"},
        {"missing KeyStoreType", "<A><Data>AAAA</Data><CertificateAlias>1</CertificateAlias></A>",
         ekasatest::identityXml(), ekasatest::kP12Password, false, cp("Xml dokument nie je v správnom formáte")},
        {"bad DIČ", goodAuth, [] { std::string s = ekasatest::identityXml(); s.replace(s.find("2020123456"), 10, "12"); return s; }(),
         ekasatest::kP12Password, false, cp("Hodnota DIČ nie je podla wsdl šablóny")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh string for each row, because a clean load is expected to leave it empty and an
        // old text would hide that.
        std::string message;
        EXPECT_EQ(loads(r.auth, r.identity, r.password, message), r.ok);
        EXPECT_EQ(message, r.message);
    }
    // Unclosed XML already throws from the constructor, before load can report anything.
    EXPECT_EQ(failureOf([] { Auth("<a>", "<b/>", ""); }).first, -1116);
}

TEST(Identity, ParsedFieldsAndTexts) {
    Auth auth(ekasatest::authenticationXml(fixtures().p12Modern).c_str(), ekasatest::identityXml().c_str(),
              ekasatest::kP12Password);
    // load has not been called: the identity is available after construction alone.
    auto id = auth.identity();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->corporateBodyFullName(), "Potraviny & syn, s.r.o.");
    EXPECT_TRUE(id->hasIcDph());
    EXPECT_FALSE(id->isPortable());
    EXPECT_EQ(id->organizationUnit().physicalAddress().municipality(), "Žilina");
    const AttributeList attrs{{"Dic", "2020123456"}, {"IcDph", "SK2020123456"}, {"Ico", "12345678"},
                              {"CashRegisterCode", "88812345678900001"}};
    EXPECT_EQ(id->requestAttributes(), attrs);
    // The text is compared without cp, so it is UTF-8 here. The company address joins its two
    // numbers with a slash, the unit address has two spaces before the 5, and both are part of the
    // fixed layout.
    EXPECT_EQ(id->headerText(),
              "Predajňa pri trhu\r\nPotraviny & syn, s.r.o.\r\nHlavná 1234/12\r\n81101 Bratislava\r\nSlovensko\r\n"
              "Prevádzka\r\nObchodná  5\r\n01001 Žilina\r\n"
              "KP: 88812345678900001  IČO: 12345678\r\nDIČ: 2020123456  IČ DPH: SK2020123456\r\n");
    EXPECT_EQ(auth.certificateData(), testsupport::base64Of(fixtures().p12Modern));
    // The stored texts parse back into the same identity.
    Auth again(auth.authenticationXml().c_str(), auth.identityXml().c_str(), auth.password());
    EXPECT_EQ(again.identity()->headerText(), id->headerText());
    // The identity is written out indented, with a line break and a tab before each first-level
    // element such as Dic.
    EXPECT_NE(auth.identityXml().find("\n\t<Dic>"), std::string::npos);

    ekasatest::IdentityOptions portable;
    // An empty value stands for a company without this number, and hasIcDph has to turn false.
    portable.icDph = "";
    portable.cashRegisterType = "PORTABLE";
    auto p = parseIdentity(ekasatest::identityXml(portable));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->hasIcDph());
    EXPECT_TRUE(p->isPortable());
    EXPECT_NE(p->headerText().find(std::string(40, '-') + "\r\nPrenosná pokladnica\r\n" + std::string(40, '-')),
              std::string::npos);
    EXPECT_EQ(failureOf([] { parseIdentity("<x"); }).second, cp("Xml data sa nepodarilo načíta?"));
    // Two ways to fail: XML that cannot be parsed throws, while well-formed XML without the needed
    // content returns null. Callers have to handle both.
    EXPECT_FALSE(parseIdentity("<IdentityData><Dic>12345678</Dic></IdentityData>"));

    Identity empty;
    // A default-constructed identity is allowed, but asking it for request attributes before these
    // numbers are set throws.
    EXPECT_EQ(failureOf([&] { empty.requestAttributes(); }), (std::pair<int, std::string>{-1113, "DIC\\ORP is not set"}));
}

TEST(Identity, NumberChecksAndAlias) {
    struct Row { const char* value; bool ok; };
    // Eight or ten digits, with or without SK in front; 9 and 11 digits and another country prefix
    // are refused.
    const Row icDph[] = {{"SK2020123456", true}, {"2020123456", true}, {"20201234", true}, {"SK20201234", true},
                         {"SK202012345", false}, {"20201234567", false}, {"CZ2020123456", false}};
    for (const auto& r : icDph) {
        Identity id;
        // failureOf gives code 0 when nothing is thrown, which makes it usable for accepted values
        // too.
        EXPECT_EQ(failureOf([&] { id.setIcDph(r.value); }).first == 0, r.ok) << r.value;
    }
    Identity id;
    EXPECT_NO_THROW(id.setIco("123456789012"));
    EXPECT_EQ(failureOf([&] { id.setIco("123456789"); }).first, -507);
    // The refused nine digits did not overwrite the value set before.
    EXPECT_EQ(id.ico(), "123456789012");

    struct Alias { const char* alias; const char* code; };
    // A code is 16 or 17 characters long and hyphens count: 88-1234-5678-9000 has 14 digits but 17
    // characters. Text in front, such as ORP and a space, is dropped. Lengths 15 and 18 give an
    // empty code, not an exception.
    const Alias aliases[] = {{"88812345678900001", "88812345678900001"},
                             {"ORP 8881234567890000", "8881234567890000"},
                             {"88-1234-5678-9000", "88-1234-5678-9000"},
                             {"888123456789000", ""},
                             {"888123456789000011", ""}};
    for (const auto& a : aliases) {
        AuthData d;
        d.setCertificateAlias(a.alias);
        EXPECT_EQ(d.cashRegisterCode(), a.code) << a.alias;
    }
}

TEST(Identity, FilesOnDisk) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "auth.xml", ekasatest::authenticationXml(fixtures().p12Modern));
    testsupport::writeFile(dir / "id.xml", ekasatest::identityXml());
    // std::string arguments are paths, so the constructor reads both files.
    Auth auth((dir / "auth.xml").string(), (dir / "id.xml").string(), ekasatest::kP12Password);
    std::string message;
    EXPECT_TRUE(auth.load(message)) << message;
    const std::string missing = (dir / "none.xml").string();
    // Each path is made missing in turn while the other exists, because the message has to say
    // which of the two files is absent and name its path.
    EXPECT_EQ(failureOf([&] { Auth(missing, (dir / "id.xml").string(), ""); }).second,
              cp("Autentifikačný úbor: '" + missing + "' neexistuje!"));
    EXPECT_EQ(failureOf([&] { Auth((dir / "auth.xml").string(), missing, ""); }).second,
              cp("Identifikačný súbor: '" + missing + "' neexistuje!"));
}

}  // namespace
