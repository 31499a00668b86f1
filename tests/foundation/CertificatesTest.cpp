/*
 * Checks the path from a PKCS#12 store to a signature. Certificates are made in memory with shared
 * test keys, packed into a store and opened as a `Pkcs12Identity`, from which names, validity and
 * the signing key pair are read. Opening tells a missing password, a wrong one and an unusable
 * store apart by exception type and message. Stores asking for excessive key-derivation rounds are
 * built here by hand, and signatures are verified by the openssl command, independently of the
 * code that made them.
 */
#include "foundation/Certificates.h"
#include "foundation/CodePage.h"

#include "support/ScopedClock.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include "support/Dates.h"

// POSIX leaves it to the program to declare this variable. `run` hands it to the child, which thus
// gets the environment of the test.
extern char** environ;

using namespace testsupport;

namespace {

using testsupport::utcTime;

// Exceptions of the constructor pass through to the caller; the tests of refused stores rely on
// that.
std::unique_ptr<Pkcs12Identity> open(const std::string& der, const std::string& password) {
    return std::make_unique<Pkcs12Identity>(reinterpret_cast<const uint8_t*>(der.data()),
                                            static_cast<int32_t>(der.size()), password);
}

// No issuer is given, so the certificate is self-signed. A test that packs it together with a key
// must use the same key role, otherwise the two do not belong together.
CertPtr leafCertificate(const CertRequest& fields, int keyRole = 1) {
    return makeCertificate(fields, sharedRsaKey(keyRole).get());
}

CertRequest namedRequest() {
    CertRequest s;
    s.subject = {{"C", "SK"}, {"O", "Firma s.r.o."}, {"OU", "88812345678900001"}, {"CN", "Pokladnica"}};
    return s;
}

// Runs a program with an argument vector (no shell); its exit status.
int run(const std::vector<std::string>& args) {
    // The pointers lead into the strings of `args`, which outlive the call. The list must end with
    // a null pointer, as the spawn function has no other way to find its end.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go to /dev/null, so the messages of the command do not mix with the test
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The program is looked up in PATH. The call returns an error number directly instead of
    // setting errno.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal has no exit status and counts as -1, which no caller can take for
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The memory belongs to the BIO, so the text is copied before the BIO is freed.
std::string publicKeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(bio);
    return s;
}

}  // namespace

// ---- Opening a store ---------------------------------------------------------

TEST(Pkcs12Identity, OpeningOutcomes) {
    CertPtr cert = leafCertificate(namedRequest());
    EVP_PKEY* key = sharedRsaKey(1).get();

    // The four ways an opening can end: one success, two password problems told apart by message
    // and flag, and one failure that has nothing to do with the password.
    enum Outcome { Opens, NeedsPassword, WrongPassword, NotLoaded };
    struct Case {
        const char* name;
        P12Cipher cipher;
        const char* storePassword;  // null: the absent password
        bool withCert;
        bool withKey;
        std::string given;
        Outcome outcome;
    };
    // An empty password is reported as missing only if the store has one; a store without a
    // password opens with whatever is given. A certificate without its key, or a key without a
    // certificate, is not loaded even with the right password.
    const Case cases[] = {
        {"modern, right password", P12Cipher::Modern, "heslo", true, true, "heslo", Opens},
        {"legacy RC2-40, right password", P12Cipher::Legacy, "heslo", true, true, "heslo", Opens},
        {"modern, wrong password", P12Cipher::Modern, "heslo", true, true, "zle", WrongPassword},
        {"legacy, wrong password", P12Cipher::Legacy, "heslo", true, true, "zle", WrongPassword},
        {"modern, empty password", P12Cipher::Modern, "heslo", true, true, "", NeedsPassword},
        {"legacy, empty password", P12Cipher::Legacy, "heslo", true, true, "", NeedsPassword},
        // the length counts up to the first zero byte
        {"password hidden behind NUL", P12Cipher::Modern, "heslo", true, true, std::string("\0heslo", 6),
         NeedsPassword},
        {"store without password, any given", P12Cipher::Modern, "", true, true, "cokolvek", Opens},
        {"store without password, empty given", P12Cipher::Legacy, "", true, true, "", Opens},
        {"store with absent password", P12Cipher::Modern, nullptr, true, true, "x", Opens},
        {"certificate without key", P12Cipher::Modern, "heslo", true, false, "heslo", NotLoaded},
        {"key without certificate", P12Cipher::Modern, "heslo", false, true, "heslo", NotLoaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string der = makePkcs12(c.withCert ? cert.get() : nullptr, c.withKey ? key : nullptr,
                                     c.storePassword, c.cipher);
        try {
            auto id = open(der, c.given);
            // Getting here means the store opened, so a row that expects a refusal fails at this
            // line.
            EXPECT_EQ(c.outcome, Opens);
            // Stops the test at a null certificate, before the subject is read from it.
            ASSERT_NE(id->certificate(), nullptr);
            EXPECT_NE(id->privateKey(), nullptr);
            EXPECT_EQ(certificateSubject(*id)["CN"], "Pokladnica");
        } catch (const OpenSSL::X509PasswordException& e) {
            if (c.outcome == NeedsPassword) {
                EXPECT_STREQ(e.what(), "Zadajte heslo k EET certifikatu");
                EXPECT_TRUE(e.isEmptyPassword());
            } else {
                EXPECT_EQ(c.outcome, WrongPassword) << e.what();
                EXPECT_STREQ(e.what(), "Heslo k EET certifikatu je nespravne");
                EXPECT_FALSE(e.isEmptyPassword());
            }
        } catch (const OpenSSLException& e) {
            EXPECT_EQ(c.outcome, NotLoaded) << e.what();
            EXPECT_STREQ(e.what(), "P12 could not be loaded");
        }
    }
}

TEST(Pkcs12Identity, BytesThatAreNoStore) {
    // The message is in code page 1250 while this source is UTF-8, so the expected text is
    // converted before the comparison.
    const std::string notPkcs = utf8ToCp1250("Data nie sú typu pkcs");
    const std::string garbage[] = {"", "hello", std::string(64, '\0'), "\x30\x82\xff\xff"};
    for (const auto& g : garbage) {
        try {
            open(g, "x");
            FAIL() << "opened garbage";
        } catch (const OpenSSL::X509PasswordException&) {
            FAIL() << "garbage reported as password problem";
        } catch (const OpenSSLException& e) {
            EXPECT_EQ(std::string(e.what()), notPkcs);
        }
    }
    // A null pointer with a positive length and a negative length are both refused with an
    // exception.
    EXPECT_THROW(Pkcs12Identity(nullptr, 10, "x"), OpenSSLException);
    EXPECT_THROW(Pkcs12Identity(reinterpret_cast<const uint8_t*>("abc"), -1, "x"), OpenSSLException);
}

// A store that asks for an absurd number of key-derivation rounds would stall
// every opening attempt; it is refused at once.
TEST(Pkcs12Identity, RefusesExcessiveMacIterations) {
    CertPtr cert = leafCertificate(namedRequest());
    // The password is the right one, so the refusal can only come from the number of rounds.
    std::string der = makePkcs12(cert.get(), sharedRsaKey(1).get(), "heslo", P12Cipher::Modern, 1'000'001);
    try {
        open(der, "heslo");
        FAIL();
    } catch (const OpenSSL::X509PasswordException&) {
        FAIL() << "not a password problem";
    } catch (const OpenSSLException& e) {
        EXPECT_STREQ(e.what(), "P12 could not be loaded");
    }
}

namespace {

// Tells where the large count sits: on an encrypted safe, on a key in a plain safe, or on a key in
// a safe that is itself encrypted. In the last case the count can be read only after the outer
// safe has been decrypted.
enum class HostilePart { EncryptedSafe, ShroudedKey, ShroudedKeyInEncryptedSafe };

// A store whose MAC takes one round while one encrypted part asks for `iterations`
// (PBES1 or PBES2 with PBKDF2). Nothing is encrypted with that count: the part's
// bytes are junk, so building the store costs nothing.
std::string hostileStore(HostilePart part, bool pbes2, int iterations, const char* password) {
    unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Holds the scheme and the count under test. Each branch below settles its ownership: the
    // first hands it over to the safe, the second copies and frees it.
    X509_ALGOR* alg = pbes2 ? PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), iterations, salt, 8, nullptr, NID_hmacWithSHA256)
                            : PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, iterations, salt, 8);
    const unsigned char junk[32] = {0x5A};
    STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
    if (part == HostilePart::EncryptedSafe) {
        PKCS7* p7 = PKCS7_new();
        PKCS7_set_type(p7, NID_pkcs7_encrypted);
        PKCS7_ENC_CONTENT* content = p7->d.encrypted->enc_data;
        // Setting the type has already created an algorithm and a data field. They are freed
        // before being replaced, otherwise they would leak.
        X509_ALGOR_free(content->algorithm);
        content->algorithm = alg;
        ASN1_OCTET_STRING_free(content->enc_data);
        content->enc_data = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(content->enc_data, junk, 16);
        sk_PKCS7_push(safes, p7);
    } else {
        X509_SIG* sig = X509_SIG_new();
        X509_ALGOR* sigAlg = nullptr;
        ASN1_OCTET_STRING* digest = nullptr;
        X509_SIG_getm(sig, &sigAlg, &digest);
        // The pointers from `X509_SIG_getm` still belong to `sig`, so the algorithm is copied into
        // place and the original freed.
        X509_ALGOR_copy(sigAlg, alg);
        X509_ALGOR_free(alg);
        ASN1_OCTET_STRING_set(digest, junk, sizeof junk);
        STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
        // The new bag takes over `sig`, which must not be freed separately after this.
        sk_PKCS12_SAFEBAG_push(bags, PKCS12_SAFEBAG_create0_pkcs8(sig));
        // The safe around the key is encrypted with one round, so it opens quickly.
        sk_PKCS7_push(safes, part == HostilePart::ShroudedKey
                                 ? PKCS12_pack_p7data(bags)
                                 : PKCS12_pack_p7encdata(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, password, -1,
                                                         nullptr, 8, 1, bags));
        // Packing wrote the bags into the safe in encoded form, so the originals are released here
        // together with the key inside.
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    // The length -1 means that the password ends at its zero byte. One round keeps the MAC cheap,
    // so a refusal must come from the part inside.
    PKCS12_set_mac(p12, password, -1, nullptr, 0, 1, nullptr);
    unsigned char* der = nullptr;
    // With a null pointer given, OpenSSL allocates the buffer itself, hence the `OPENSSL_free`
    // below. A negative result means failure and becomes an empty string, which the test checks
    // for.
    const int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

}  // namespace

// The MAC's cheap count is no licence for the parts it protects: a shrouded key or
// an encrypted safe asking for 2^31 - 1 rounds would keep each opening busy for
// many minutes. Every such part is refused before anything is decrypted.
TEST(Pkcs12Identity, RefusesExcessiveIterationsOfEveryEncryptedPart) {
    struct Row { const char* what; HostilePart part; bool pbes2; };
    const Row rows[] = {
        {"encrypted safe, PBES1", HostilePart::EncryptedSafe, false},
        {"encrypted safe, PBES2", HostilePart::EncryptedSafe, true},
        {"shrouded key, PBES1", HostilePart::ShroudedKey, false},
        {"shrouded key, PBES2", HostilePart::ShroudedKey, true},
        {"shrouded key inside an encrypted safe", HostilePart::ShroudedKeyInEncryptedSafe, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Stores made with a password and with an empty one are both opened with "heslo". Either
        // way the outcome must be the load failure and not a password problem.
        for (const char* password : {"heslo", ""}) {
            const std::string der = hostileStore(r.part, r.pbes2, 0x7FFFFFFF, password);
            ASSERT_FALSE(der.empty());
            try {
                open(der, "heslo");
                FAIL() << "opened";
            } catch (const OpenSSL::X509PasswordException& e) {
                FAIL() << "not a password problem: " << e.what();
            } catch (const OpenSSLException& e) {
                EXPECT_STREQ(e.what(), "P12 could not be loaded");
            }
        }
    }
}

// ---- Reading the certificate ---------------------------------------------------

TEST(Certificates, SubjectIssuerAndPem) {
    // Key 0 signs as the authority and key 1 belongs to the leaf, so subject and issuer differ and
    // a mix-up of the two would show.
    KeyPtr caKey = sharedRsaKey(0);
    CertRequest caRequest;
    caRequest.subject = {{"C", "SK"}, {"CN", "Testovacia CA"}};
    caRequest.ca = true;
    CertPtr ca = makeCertificate(caRequest, caKey.get());
    CertRequest fields;
    fields.subject = {{"C", "SK"}, {"OU", "prvá"}, {"OU", "druhá"}, {"CN", "Žilina"}};
    CertPtr cert = makeCertificate(fields, sharedRsaKey(1).get(), ca.get(), caKey.get());
    auto id = open(makePkcs12(cert.get(), sharedRsaKey(1).get(), "p", P12Cipher::Modern), "p");

    CertificateEntries subject = certificateSubject(*id);
    // Four entries were given but OU occurs twice, so three types remain.
    EXPECT_EQ(subject.size(), 3u);
    EXPECT_EQ(subject["OU"], "druhá");  // the later entry of a type wins
    EXPECT_EQ(subject["CN"], "Žilina");
    EXPECT_EQ(subject["C"], "SK");  // PrintableString converted to UTF-8
    CertificateEntries issuer = certificateIssuer(*id);
    EXPECT_EQ(issuer["CN"], "Testovacia CA");

    std::string pem = certificateToPem(*id);
    // The text is the bare Base64 of the DER bytes, without BEGIN and END lines or line breaks. A
    // dash is not in the Base64 alphabet, so one dash would betray a header line.
    EXPECT_EQ(pem.find('-'), std::string::npos);
    EXPECT_EQ(pem.find('\n'), std::string::npos);
    EXPECT_EQ(pem, base64Of(certificateDer(cert.get())));
    // The cast picks the overload for a plain certificate. Null gives an empty text there, not an
    // exception.
    EXPECT_EQ(certificateToPem(static_cast<const X509*>(nullptr)), "");
}

TEST(Certificates, ParseCertificateFromBase64Der) {
    CertRequest fields;
    fields.subject = {{"CN", "e-Kasa"}, {"C", "SK"}};
    CertPtr cert = leafCertificate(fields);
    CertificateName n = parseCertificate(base64Of(certificateDer(cert.get())));
    EXPECT_TRUE(n.valid);
    EXPECT_TRUE(n.hasName);
    EXPECT_EQ(n.commonName, u"e-Kasa");
    EXPECT_EQ(n.country, u"SK");
    // Fields the certificate does not have stay empty, while their labels are filled in all the
    // same.
    EXPECT_EQ(n.organization, u"");
    EXPECT_EQ(n.organizationalUnit, u"");
    EXPECT_EQ(n.locality, u"");
    EXPECT_EQ(n.stateOrProvince, u"");
    EXPECT_EQ(n.commonNameLabel, u"CN");
    EXPECT_EQ(n.stateOrProvinceLabel, u"ST");

    // Covers empty input, text that is not Base64, and valid Base64 whose bytes are no
    // certificate. Each gives a result marked invalid instead of an exception.
    const std::string bads[] = {"", "not base64 at all!", "QUJD", base64Of("random bytes, no certificate")};
    for (const std::string& bad : bads) {
        CertificateName b = parseCertificate(bad);
        EXPECT_FALSE(b.valid) << bad;
        EXPECT_FALSE(b.hasName);
    }
    EXPECT_FALSE(readCertificateName(nullptr, true).valid);
    // The flag chooses the name: true reads the subject, false the issuer.
    CertificateName issuer = readCertificateName(cert.get(), false);
    EXPECT_EQ(issuer.commonName, u"e-Kasa");  // self-signed

    // Long values are cut at 255 bytes.
    CertRequest longRequest;
    longRequest.subject = {{"O", std::string(300, 'x')}};
    CertPtr longCert = leafCertificate(longRequest);
    EXPECT_EQ(readCertificateName(longCert.get(), true).organization.size(), 255u);
}

TEST(Certificates, Base64ToBytes) {
    auto asString = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    EXPECT_EQ(asString(base64ToBytes("TWFu")), "Man");
    EXPECT_EQ(asString(base64ToBytes("TWE=")), "Ma");
    EXPECT_EQ(asString(base64ToBytes("")), "");
    // A lone T carries six bits, too few for a byte, so the result is empty.
    EXPECT_TRUE(base64ToBytes("T!!!").empty());
}

// ---- Validity -------------------------------------------------------------------

TEST(Certificates, ValidityTimesAreUtc) {
    struct Case { std::string before, after; time_t expectBefore, expectAfter; };
    // Both ASN.1 time forms are covered: two-digit years in the first two rows and four-digit
    // years in the last.
    const Case cases[] = {
        {"250115102030Z", "300615120000Z", utcTime(2025, 1, 15, 10, 20, 30), utcTime(2030, 6, 15, 12)},
        // two-digit years below 70 are 20xx, from 70 on 19xx
        {"700101000000Z", "690101000000Z", utcTime(1970, 1, 1), utcTime(2069, 1, 1)},
        {"20250701000000Z", "20510301235959Z", utcTime(2025, 7, 1), utcTime(2051, 3, 1, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        CertRequest fields = namedRequest();
        fields.notBeforeText = c.before;
        fields.notAfterText = c.after;
        CertPtr cert = leafCertificate(fields);
        EXPECT_EQ(certificateNotBefore(cert.get()), c.expectBefore) << c.before;
        EXPECT_EQ(certificateNotAfter(cert.get()), c.expectAfter) << c.after;
    }
}

TEST(Certificates, ExpiryStatesAtDayBoundaries) {
    const time_t end = utcTime(2030, 3, 31, 12);
    CertRequest fields = namedRequest();
    fields.notAfter = end;
    fields.notBefore = utcTime(2020, 1, 1);
    CertPtr cert = leafCertificate(fields);
    auto id = open(makePkcs12(cert.get(), sharedRsaKey(1).get(), "p", P12Cipher::Modern), "p");
    // The rows below count from `end`, so they mean nothing unless the certificate carries exactly
    // this time.
    ASSERT_EQ(certificateNotAfter(*id), end);

    struct Case { time_t now; double days; int state; bool valid; };
    // Exactly 31 days left still counts as valid; one second less and it expires soon. The end
    // itself is already outside: with 0 days left the certificate is expired and not valid.
    const Case cases[] = {
        {end - 40 * 86400, 40.0, CertificateValid, true},
        {end - 31 * 86400, 31.0, CertificateValid, true},
        {end - 31 * 86400 + 1, 31.0 - 1.0 / 86400, CertificateExpiresSoon, true},
        {end - 30 * 86400 - 43200, 30.5, CertificateExpiresSoon, true},
        {end - 1, 1.0 / 86400, CertificateExpiresSoon, true},
        {end, 0.0, CertificateExpired, false},
        {end + 86400, -1.0, CertificateExpired, false},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(certificateDaysLeft(*id, c.now), c.days) << c.now;
        EXPECT_EQ(certificateExpiryState(*id, c.now), c.state) << c.now;
        EXPECT_EQ(certificateIsValid(*id, c.now), c.valid) << c.now;
    }
    // Without a time of their own they read the program clock.
    ManualClock clock{std::chrono::system_clock::from_time_t(cases[3].now)};
    testsupport::ScopedClock program(clock);
    EXPECT_DOUBLE_EQ(certificateDaysLeft(*id), 30.5);
    EXPECT_EQ(certificateExpiryState(*id), CertificateExpiresSoon);
    clock.setNow(std::chrono::system_clock::from_time_t(end));
    EXPECT_FALSE(certificateIsValid(*id));
    EXPECT_EQ(certificateExpiryState(*id), CertificateExpired);
}

// ---- Signing --------------------------------------------------------------------

TEST(RsaKeyPair, SignatureVerifiesWithOpensslCommand) {
    CertPtr cert = leafCertificate(namedRequest());
    auto id = open(makePkcs12(cert.get(), sharedRsaKey(1).get(), "p", P12Cipher::Legacy), "p");
    auto pair = std::make_unique<RsaKeyPair>(*id);
    id.reset();  // the pair keeps its own references

    const std::string data = "<ekasa:RegisterReceiptRequest>ťažký údaj</ekasa:RegisterReceiptRequest>";
    Sha256Digest digest = sha256Digest(data);
    // `sign` takes the finished digest, not the text. The command below hashes the file itself, so
    // both sides must arrive at the same SHA-256.
    std::vector<uint8_t> sig = pair->sign(digest.data(), static_cast<int16_t>(digest.size()));
    // 256 bytes is the signature length of a 2048-bit RSA key.
    ASSERT_EQ(sig.size(), 256u);

    TempDir dir;
    writeFile(dir / "data.bin", data);
    // One added space is enough to change the digest, so the signature must no longer match.
    writeFile(dir / "tampered.bin", data + " ");
    writeFile(dir / "sig.bin", std::string(sig.begin(), sig.end()));
    writeFile(dir / "pub.pem", publicKeyPem(pair->publicKey()));
    auto verify = [&](const char* file) {
        return run({"openssl", "dgst", "-sha256", "-verify", (dir / "pub.pem").string(), "-signature",
                    (dir / "sig.bin").string(), (dir / file).string()});
    };
    // This check also proves that the command runs at all. The next one expects a nonzero status,
    // which a missing program would give as well.
    EXPECT_EQ(verify("data.bin"), 0);
    EXPECT_NE(verify("tampered.bin"), 0);
}

TEST(RsaKeyPair, FailedSignatureLeavesPairUsable) {
    CertPtr cert = leafCertificate(namedRequest());
    auto id = open(makePkcs12(cert.get(), sharedRsaKey(1).get(), "p", P12Cipher::Modern), "p");
    RsaKeyPair pair(*id);
    Sha256Digest digest = sha256Digest("abc");
    // A SHA-256 digest has 32 bytes, so 20, 0 and -5 are all wrong lengths.
    for (int16_t badLength : {int16_t(20), int16_t(0), int16_t(-5)}) {
        try {
            pair.sign(digest.data(), badLength);
            FAIL() << badLength;
        } catch (const OpenSSLException& e) {
            // Only the start of the message is compared: `rfind` from position 0 finds the text
            // there or nowhere. What follows it is left open.
            EXPECT_EQ(std::string(e.what()).rfind("Rsa signature has failed: ", 0), 0u) << e.what();
        }
    }
    // The same pair signs correctly after three failures, so a failed attempt leaves nothing
    // behind in it.
    EXPECT_EQ(pair.sign(digest.data(), 32).size(), 256u);
}

TEST(RsaKeyPair, RefusesNonRsaKey) {
    std::shared_ptr<EVP_PKEY> ec(EVP_EC_gen("P-256"), EVP_PKEY_free);
    ASSERT_TRUE(ec);
    CertPtr cert = makeCertificate(namedRequest(), ec.get());
    // The store itself opens with an elliptic-curve key; the refusal comes only from the key pair.
    auto id = open(makePkcs12(cert.get(), ec.get(), "p", P12Cipher::Modern), "p");
    // The variable needs its name: `RsaKeyPair(*id);` alone would declare a pointer called `id`
    // and construct nothing.
    EXPECT_THROW(RsaKeyPair pair(*id), OpenSSLException);
}
