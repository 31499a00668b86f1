#include "qr/ClientCertificate.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "qr/QrTestSupport.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <sys/stat.h>

using namespace qr;
using testsupport::P12Cipher;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::string authData(const std::string& p12) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClientAuthData><Alias>pokl</Alias><Data>" +
           testsupport::base64Of(p12) + "</Data></ClientAuthData>";
}

struct Issued {
    testsupport::CertPtr cert;
    std::string p12;
};

Issued issue(const std::string& commonName, const char* password, P12Cipher cipher, int role = 1) {
    auto key = testsupport::sharedRsaKey(role);
    testsupport::CertRequest setup;
    setup.subject = {{"C", "SK"}, {"O", "Predajňa s.r.o."}, {"CN", commonName}};
    Issued i;
    i.cert = testsupport::makeCertificate(setup, key.get());
    i.p12 = testsupport::makePkcs12(i.cert.get(), key.get(), password, cipher);
    return i;
}

class ClientCertificateTest : public ::testing::Test {
protected:
    std::string certFolder() const { return (dir / "CERT").string(); }
    void putAuthData(const std::string& xml) {
        std::filesystem::create_directories(dir / "CERT");
        writeFile(dir / "CERT" / "clientAuthData.xml", xml);
    }
    std::string file(const char* name) const { return readFile(dir / "CERT" / name); }

    TempDir dir;
    qrtest::ScopedUi ui;
};

}  // namespace

TEST_F(ClientCertificateTest, ImportsModernAndLegacyStoresAndWritesPrivateFiles) {
    for (P12Cipher cipher : {P12Cipher::Modern, P12Cipher::Legacy}) {
        Issued issued = issue("VAT SK202 POKL 955", "53027461935820746", cipher);
        putAuthData(authData(issued.p12));
        ::chmod((dir / "CERT").c_str(), 0755);
        ClientCertificate cert(certFolder());
        EXPECT_FALSE(cert.loaded());
        ASSERT_TRUE(cert.load("53027461935820746", true));
        EXPECT_TRUE(cert.loaded());
        EXPECT_EQ(cert.clientCertPem(), testsupport::certificatePem(issued.cert.get()));
        EXPECT_EQ(cert.clientKeyPem(), testsupport::keyPem(testsupport::sharedRsaKey(1).get()));
        EXPECT_EQ(cert.clientKeyPem().rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
        EXPECT_EQ(cert.clientP12Data(), issued.p12);
        EXPECT_EQ(cert.qrVatId(), "VAT-SK202");
        EXPECT_EQ(cert.qrCashRegisterCode(), "POKL-955");
        EXPECT_EQ(file("client.pem"), cert.clientCertPem());
        EXPECT_EQ(file("client.key"), cert.clientKeyPem());
        EXPECT_EQ(file("client.p12"), issued.p12);
        for (const char* name : {"client.pem", "client.key", "client.p12"})
            EXPECT_EQ(modeOf(dir / "CERT" / name), 0600u) << name;
        EXPECT_EQ(modeOf(dir / "CERT"), 0700u);
        EXPECT_FALSE(std::filesystem::exists(dir / "CERT" / "client.key.new"));
        EXPECT_TRUE(ui->messages().empty());
    }
}

TEST_F(ClientCertificateTest, CommonNameGivesVatIdAndCashRegisterCode) {
    struct Case { std::string cn, vatId, code; };
    const Case cases[] = {
        {"VAT SK202 POKL 955", "VAT-SK202", "POKL-955"},
        {"VATSK202POKL955", "VATSK202", "POKL955"},
        {"VAT SK1 POKL123 ", "VAT-SK1", "POKL123-"},  // first blank replaced, then trimmed
        {"VAT SK1 X POKL 1 2", "VAT-SK1 X", "POKL-1 2"},
        {"VAT SK1", "", ""},
        {"POKL 9 VAT SK1", "", "POKL-9 VAT SK1"},
        {"Pokladna 1", "", ""},
        {"", "", ""},
        {"vat sk1 pokl 2", "", ""},  // markers are case-sensitive
        {std::string("VAT SK1 POKL 7\t\x01", 16), "VAT-SK1", "POKL-7"},
    };
    for (const auto& c : cases) {
        CertificateIds ids = cutCertificateIds(c.cn);
        EXPECT_EQ(ids.vatId, c.vatId) << c.cn;
        EXPECT_EQ(ids.cashRegisterCode, c.code) << c.cn;
    }
    // Through a real certificate, also one without a common name.
    putAuthData(authData(issue("VATSK9POKL8", "p", P12Cipher::Modern).p12));
    ClientCertificate cert(certFolder());
    ASSERT_TRUE(cert.load("p", false));
    EXPECT_EQ(cert.qrVatId(), "VATSK9");
    EXPECT_EQ(cert.qrCashRegisterCode(), "POKL8");
}

TEST_F(ClientCertificateTest, FailedImportKeepsTheEarlierCertificateAndFiles) {
    Issued first = issue("VAT SK1 POKL 1", "prve", P12Cipher::Modern, 1);
    putAuthData(authData(first.p12));
    ClientCertificate cert(certFolder());
    ASSERT_TRUE(cert.load("prve", true));
    const std::string pem = file("client.pem"), key = file("client.key"), p12 = file("client.p12");

    // A second certificate, whose store the given password does not open.
    putAuthData(authData(issue("VAT SK2", "druhe", P12Cipher::Legacy, 2).p12));
    for (const char* wrong : {"zle", ""}) {
        EXPECT_FALSE(cert.load(wrong, true)) << wrong;
        EXPECT_TRUE(cert.loaded());
        EXPECT_EQ(cert.clientCertPem(), pem);
        EXPECT_EQ(cert.clientP12Data(), first.p12);
        EXPECT_EQ(cert.qrCashRegisterCode(), "POKL-1");
        EXPECT_EQ(file("client.pem"), pem);
        EXPECT_EQ(file("client.key"), key);
        EXPECT_EQ(file("client.p12"), p12);
    }
    EXPECT_TRUE(ui->messages().empty());  // a wrong password is only false

    // Data that is no PKCS#12 store: false, quietly, nothing changes.
    putAuthData("<a><Data>bm90IGEgc3RvcmU=</Data></a>");
    EXPECT_FALSE(cert.load("prve", true));
    EXPECT_EQ(cert.clientP12Data(), first.p12);
    EXPECT_TRUE(ui->messages().empty());

    // The right password for the second store replaces everything, the ids too.
    putAuthData(authData(issue("VAT SK2", "druhe", P12Cipher::Legacy, 2).p12));
    ASSERT_TRUE(cert.load("druhe", true));
    EXPECT_EQ(cert.qrVatId(), "");
    EXPECT_EQ(cert.qrCashRegisterCode(), "");
    EXPECT_NE(file("client.key"), key);
}

TEST_F(ClientCertificateTest, BrokenDocumentsAreToldToTheOperator) {
    const std::string caption = utf8ToCp1250("Načítanie certifikátu pkcs12: ");
    struct Case { const char* label; const char* xml; std::string text; };
    const Case cases[] = {
        {"missing file: QR payments are off", nullptr, ""},
        {"not well-formed", "<a><Data>x</a>", "Start-end tags mismatch"},
        {"no root", "<?xml version=\"1.0\"?><!-- nic -->", utf8ToCp1250("Poškodený XML súbor s certifikátom")},
        {"no Data", "<a><Dat>x</Dat></a>", utf8ToCp1250("XML dáta neobsahuje uzol 'Data'")},
        {"Data of the wrong case", "<a><data>x</data></a>", utf8ToCp1250("XML dáta neobsahuje uzol 'Data'")},
        {"Data not text only", "<a><Data>x<b/></Data></a>", utf8ToCp1250("XML dáta neobsahuje uzol 'Data'")},
        {"Data deeper down", "<a><b><Data>x</Data></b></a>", utf8ToCp1250("XML dáta neobsahuje uzol 'Data'")},
    };
    for (const auto& c : cases) {
        TempDir own;
        ClientCertificate cert((own / "CERT").string());
        if (c.xml) {
            std::filesystem::create_directories(own / "CERT");
            writeFile(own / "CERT" / "clientAuthData.xml", c.xml);
        }
        qrtest::ScopedUi fresh;
        EXPECT_FALSE(cert.load("p", true)) << c.label;
        EXPECT_FALSE(cert.loaded());
        const std::string missing = utf8ToCp1250("nie je klientsky certifikát (" + (own / "CERT").string() +
                                                 "/clientAuthData.xml), QR platby sú vypnuté");
        EXPECT_EQ(fresh->messages(), std::vector<std::string>{caption + (c.xml ? c.text : missing)}) << c.label;
        EXPECT_FALSE(std::filesystem::exists(own / "CERT" / "client.key")) << c.label;
    }
}

TEST_F(ClientCertificateTest, FilesThatCannotBeWrittenFailTheImportWhole) {
    putAuthData(authData(issue("VAT SK1 POKL 1", "p", P12Cipher::Modern).p12));
    std::filesystem::create_directory(dir / "CERT" / "client.pem");  // blocks the certificate file
    ClientCertificate cert(certFolder());
    EXPECT_FALSE(cert.load("p", true));
    EXPECT_FALSE(cert.loaded());
    EXPECT_TRUE(cert.clientKeyPem().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "CERT" / "client.key"));
    EXPECT_FALSE(std::filesystem::exists(dir / "CERT" / "client.key.new"));
    ASSERT_EQ(ui->messages().size(), 1u);
    EXPECT_TRUE(cert.load("p", false));  // without files it works
}

TEST(ClientAuthData, ReadsTheDataText) {
    EXPECT_EQ(readClientAuthDataText("<r><x/><Data>QUJD</Data></r>"), "QUJD");
    EXPECT_EQ(readClientAuthDataText("<r><Data><![CDATA[QU]]>JD</Data></r>"), "QUJD");
    EXPECT_THROW(readClientAuthDataText(""), FmException);
    EXPECT_THROW(readClientAuthDataText("<r><Data/></r>"), FmException);
}

TEST(ClientCertificatePaths, LieInTheCertFolder) {
    ClientCertificate cert("/data/CERT");
    EXPECT_EQ(cert.clientAuthDataPath(), "/data/CERT/clientAuthData.xml");
    EXPECT_EQ(cert.clientP12Path(), "/data/CERT/client.p12");
    EXPECT_EQ(cert.clientPemPath(), "/data/CERT/client.pem");
    EXPECT_EQ(cert.clientKeyPath(), "/data/CERT/client.key");
    EXPECT_EQ(cert.caBundlePath(true), "/data/CERT/pavrixo-prod-ca-bundle.pem");
    EXPECT_EQ(cert.caBundlePath(false), "/data/CERT/pavrixo-ca-bundle.pem");
}

TEST_F(ClientCertificateTest, ReadersNeverSeeTwoCertificatesMixed) {
    Issued a = issue("VAT SKA POKL 1", "a", P12Cipher::Modern, 1);
    Issued b = issue("VAT SKB POKL 2", "b", P12Cipher::Modern, 2);
    std::filesystem::create_directories(dir / "CERT");
    writeFile(dir / "a.xml", authData(a.p12));
    writeFile(dir / "b.xml", authData(b.p12));
    const std::string pemA = testsupport::certificatePem(a.cert.get());
    const std::string pemB = testsupport::certificatePem(b.cert.get());
    ClientCertificate cert(certFolder());
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!done.load()) {
            ClientCertificateData d = cert.current();
            if (!d.loaded) continue;
            bool isA = d.certPem == pemA && d.p12Data == a.p12 && d.ids.cashRegisterCode == "POKL-1";
            bool isB = d.certPem == pemB && d.p12Data == b.p12 && d.ids.cashRegisterCode == "POKL-2";
            if (!isA && !isB) ++mixed;
        }
    });
    std::thread importerA([&] {
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(cert.importClientCertificate((dir / "a.xml").string(), "a"));
    });
    std::thread importerB([&] {
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(cert.importClientCertificate((dir / "b.xml").string(), "b"));
    });
    importerA.join();
    importerB.join();
    done = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
}

// A chosen authentication-data file becomes the working one only when its store opens
// with the typed password; otherwise the working file stays byte for byte and the
// loaded certificate with it.
TEST_F(ClientCertificateTest, ChosenFileReplacesTheWorkingOneOnlyWhenItOpens) {
    Issued working = issue("VAT SK1 POKL 1", "stare", P12Cipher::Modern, 1);
    const std::string workingXml = authData(working.p12);
    const std::string goodXml = authData(issue("VAT SK2 POKL 2", "nove", P12Cipher::Modern, 2).p12);
    using Outcome = AuthDataReplacement::Outcome;
    struct Case {
        const char* label;
        std::string chosen;  // empty: no file at the chosen path
        const char* password;
        Outcome outcome;
    };
    const Case cases[] = {
        {"good file, right password", goodXml, "nove", Outcome::Replaced},
        {"good file, wrong password", goodXml, "zle", Outcome::NotOpened},
        {"good file, empty password", goodXml, "", Outcome::NotOpened},
        {"damaged XML", "<ClientAuthData><Data>QUJD", "nove", Outcome::NotOpened},
        {"no Data element", "<ClientAuthData/>", "nove", Outcome::NotOpened},
        {"not a store", "<a><Data>bm90IGEgc3RvcmU=</Data></a>", "nove", Outcome::NotOpened},
        {"missing file", "", "nove", Outcome::NotOpened},
    };
    for (const Case& c : cases) {
        TempDir own;
        std::filesystem::create_directories(own / "CERT");
        writeFile(own / "CERT" / "clientAuthData.xml", workingXml);
        ClientCertificate cert((own / "CERT").string());
        ASSERT_TRUE(cert.load("stare", true));
        const std::string chosen = (own / "chosen file.xml").string();
        if (!c.chosen.empty()) writeFile(chosen, c.chosen);

        qrtest::ScopedUi fresh;
        AuthDataReplacement r = cert.replaceClientAuthData(chosen, c.password);
        EXPECT_EQ(r.outcome, c.outcome) << c.label;
        EXPECT_TRUE(fresh->messages().empty()) << c.label;
        // The loaded certificate is the working one in every case.
        EXPECT_EQ(cert.clientP12Data(), working.p12) << c.label;
        EXPECT_EQ(cert.qrCashRegisterCode(), "POKL-1") << c.label;
        if (c.outcome == Outcome::Replaced) {
            EXPECT_EQ(readFile(own / "CERT" / "clientAuthData.xml"), goodXml) << c.label;
            EXPECT_EQ(readFile(own / "CERT" / "clientAuthData.xml.bak"), workingXml) << c.label;
            EXPECT_EQ(modeOf(own / "CERT" / "clientAuthData.xml"), 0600u) << c.label;
            ASSERT_TRUE(cert.load("nove", true)) << c.label;  // and it loads
            EXPECT_EQ(cert.qrCashRegisterCode(), "POKL-2") << c.label;
        } else {
            EXPECT_EQ(readFile(own / "CERT" / "clientAuthData.xml"), workingXml) << c.label;
            EXPECT_FALSE(std::filesystem::exists(own / "CERT" / "clientAuthData.xml.bak")) << c.label;
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(own / "CERT"), {}),
                  c.outcome == Outcome::Replaced ? 5 : 4)
            << c.label << ": no staged file stays";
    }
    // The document's fault is given for the operator; a store that does not open only
    // says NotOpened.
    TempDir own;
    writeFile(own / "a.xml", "<ClientAuthData/>");
    ClientCertificate cert((own / "CERT").string());
    EXPECT_EQ(cert.replaceClientAuthData((own / "a.xml").string(), "p").reason,
              utf8ToCp1250("XML dáta neobsahuje uzol 'Data'"));
    // Without a working file the good one is written into a new CERT folder, no backup.
    writeFile(own / "good.xml", goodXml);
    EXPECT_EQ(cert.replaceClientAuthData((own / "good.xml").string(), "nove").outcome, Outcome::Replaced);
    EXPECT_EQ(readFile(own / "CERT" / "clientAuthData.xml"), goodXml);
    EXPECT_FALSE(std::filesystem::exists(own / "CERT" / "clientAuthData.xml.bak"));
    EXPECT_EQ(modeOf(own / "CERT"), 0700u);
}

TEST_F(ClientCertificateTest, ReplacementThatCannotBeWrittenKeepsTheWorkingFile) {
    const std::string workingXml = authData(issue("VAT SK1 POKL 1", "stare", P12Cipher::Modern, 1).p12);
    putAuthData(workingXml);
    writeFile(dir / "good.xml", authData(issue("VAT SK2 POKL 2", "nove", P12Cipher::Modern, 2).p12));
    std::filesystem::create_directory(dir / "CERT" / "clientAuthData.xml.bak");  // blocks the backup
    ClientCertificate cert(certFolder());
    AuthDataReplacement r = cert.replaceClientAuthData((dir / "good.xml").string(), "nove");
    EXPECT_EQ(r.outcome, AuthDataReplacement::Outcome::NotWritten);
    EXPECT_NE(r.reason.find("clientAuthData.xml.bak"), std::string::npos) << r.reason;
    EXPECT_EQ(file("clientAuthData.xml"), workingXml);
}
