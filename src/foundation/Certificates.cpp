/*
 * Opens PKCS#12 stores, reads names and validity times from X.509 certificates and signs digests,
 * all through OpenSSL. Opening a store follows a fixed order: parse the structure, check the
 * rounds of its MAC, find the password the MAC accepts, check the rounds of the encrypted parts,
 * then take out the certificate and key. Pkcs12Identity owns those two; the name, validity and
 * expiry functions read its certificate, and RsaKeyPair takes references of its own. The last
 * certificate name parsed from text is shared between threads under a mutex.
 */
#include "foundation/Certificates.h"

#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/TimeUtil.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Frees a whole chain from its head, which base64ToBytes needs because it stacks a Base64 filter
// on a memory BIO.
struct BioFree { void operator()(BIO* b) const { BIO_free_all(b); } };
struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct Pkcs12Free { void operator()(PKCS12* p) const { PKCS12_free(p); } };
struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); } };

using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

const char* const kP12NotLoaded = "P12 could not be loaded";
const char* const kEmptyPassword = "Zadajte heslo k EET certifikatu";
const char* const kWrongPassword = "Heslo k EET certifikatu je nespravne";

// Messages go out in the ANSI page like every other message of the program.
const std::string& notPkcsMessage() {
    // Converted at the first call and kept; the initialisation of a local static is thread-safe.
    static const std::string text = utf8ToCp1250("Data nie sú typu pkcs");
    return text;
}

// A store asking for more key-derivation rounds than any real store uses would
// keep the program busy for minutes on each opening attempt; such bytes are not
// a usable store. The cap holds for the MAC and for every encrypted part.
constexpr long kMaxIterations = 1'000'000;

bool iterationsAllowed(const ASN1_INTEGER* iter) {
    // A missing count passes. ASN1_INTEGER_get answers -1 for a number that does not fit a long,
    // so the n >= 0 test refuses enormous counts as well as negative ones.
    if (!iter) return true;
    const long n = ASN1_INTEGER_get(iter);
    return n >= 0 && n <= kMaxIterations;
}

// The key-derivation rounds an encryption algorithm of the store asks for are within
// the cap: PBES2 with PBKDF2, and the PKCS#5 v1.5 / PKCS#12 schemes with their
// (salt, iterations) parameter. Other algorithms are left to OpenSSL, which refuses
// what it does not know.
bool encryptionAllowed(const X509_ALGOR* alg) {
    if (!alg) return true;
    const ASN1_OBJECT* oid = nullptr;
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, alg);
    if (type != V_ASN1_SEQUENCE || !value) return true;
    const ASN1_TYPE* parameter = alg->parameter;
    if (OBJ_obj2nid(oid) == NID_pbes2) {
        std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> pbe2(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), parameter)),
            PBE2PARAM_free);
        // PBES2 parameters that cannot be unpacked hide their round count, so the store is
        // refused. The kdf pointer below is borrowed from pbe2, which must therefore live until
        // the return.
        if (!pbe2) return false;
        const X509_ALGOR* kdf = pbe2->keyfunc;
        if (!kdf || OBJ_obj2nid(kdf->algorithm) != NID_id_pbkdf2) return true;
        if (!kdf->parameter || kdf->parameter->type != V_ASN1_SEQUENCE) return false;
        std::unique_ptr<PBKDF2PARAM, decltype(&PBKDF2PARAM_free)> pbkdf2(
            static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf->parameter)),
            PBKDF2PARAM_free);
        return pbkdf2 && iterationsAllowed(pbkdf2->iter);
    }
    std::unique_ptr<PBEPARAM, decltype(&PBEPARAM_free)> pbe(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), parameter)), PBEPARAM_free);
    return !pbe || iterationsAllowed(pbe->iter);
}

using Bags = STACK_OF(PKCS12_SAFEBAG);
struct BagsFree { void operator()(Bags* b) const { sk_PKCS12_SAFEBAG_pop_free(b, PKCS12_SAFEBAG_free); } };
struct AuthSafesFree { void operator()(STACK_OF(PKCS7)* s) const { sk_PKCS7_pop_free(s, PKCS7_free); } };
using BagsPtr = std::unique_ptr<Bags, BagsFree>;

// Every encrypted part of the store asks for rounds within the cap: each encrypted
// safe before it is decrypted (with the password the MAC accepted), and each
// shrouded key, also in nested safes. False when a part could not be read.
bool storeIterationsAllowed(PKCS12* p12, const char* pass) {
    std::unique_ptr<STACK_OF(PKCS7), AuthSafesFree> safes(PKCS12_unpack_authsafes(p12));
    if (!safes) return false;
    // The bag stacks unpacked here are freed through owned, while pending holds plain pointers to
    // stacks still to be walked. Nested stacks belong to their parent bag, so they enter pending
    // but not owned.
    std::vector<BagsPtr> owned;
    std::vector<const Bags*> pending;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        const int nid = OBJ_obj2nid(safe->type);
        if (nid == NID_pkcs7_data) {
            owned.emplace_back(PKCS12_unpack_p7data(safe));
        } else if (nid == NID_pkcs7_encrypted) {
            if (!safe->d.encrypted || !safe->d.encrypted->enc_data ||
                !encryptionAllowed(safe->d.encrypted->enc_data->algorithm))
                return false;
            // The length -1 lets OpenSSL measure the password up to its terminating NUL.
            owned.emplace_back(PKCS12_unpack_p7encdata(safe, pass, -1));
            // An empty password has two encodings; the store's parser tries both.
            if (!owned.back() && *pass == '\0') owned.back().reset(PKCS12_unpack_p7encdata(safe, nullptr, 0));
        } else {
            continue;  // not read by the store's parser either
        }
        if (!owned.back()) return false;
        pending.push_back(owned.back().get());
    }
    // Nested safes are walked from a list, not by recursion.
    while (!pending.empty()) {
        const Bags* bags = pending.back();
        pending.pop_back();
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
                case NID_pkcs8ShroudedKeyBag: {
                    const X509_ALGOR* alg = nullptr;
                    // The algorithm of a shrouded key can be read without decrypting the key, so
                    // its rounds are checked before anything is spent on them.
                    X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
                    if (!encryptionAllowed(alg)) return false;
                    break;
                }
                case NID_safeContentsBag:
                    if (const Bags* nested = PKCS12_SAFEBAG_get0_safes(bag)) pending.push_back(nested);
                    break;
                default:
                    break;
            }
        }
    }
    return true;
}

}  // namespace

std::vector<uint8_t> base64ToBytes(std::string_view text) {
    loadOpenSslProviders();
    // BIO_new_mem_buf takes its length as an int, so a longer text is turned away before the cast.
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) return {};
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    BIO* b64 = BIO_new(BIO_f_base64());
    if (!mem || !b64) {
        // The two are not joined yet, so each is freed on its own; BIO_free accepts null.
        BIO_free(mem);
        BIO_free(b64);
        return {};
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    // Reading from the filter pulls characters out of mem, which refers to the caller's text
    // without copying it; the text must stay alive until the chain is freed.
    BioPtr chain(BIO_push(b64, mem));
    // Decoded data is shorter than its text, so a buffer of the text's length is enough and is
    // trimmed at the end.
    std::vector<uint8_t> out(text.size());
    size_t total = 0;
    while (total < out.size()) {
        int n = BIO_read(chain.get(), out.data() + total, static_cast<int>(out.size() - total));
        if (n < 0) {
            ERR_clear_error();
            return {};
        }
        // The read-only memory BIO reports its end as 0, so 0 ends the loop normally and a
        // negative result means failure.
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    out.resize(total);
    return out;
}

CertificateName readCertificateName(const X509* cert, bool subject) {
    CertificateName result;
    if (!cert) return result;
    result.valid = true;
    const X509_NAME* name = subject ? X509_get_subject_name(cert) : X509_get_issuer_name(cert);
    if (!name) return result;
    result.hasName = true;
    auto read = [name](int nid) {
        char buf[256];
        std::memset(buf, 0, sizeof buf);
        // Of several entries of one type the first is read, whereas nameEntries keeps the last. A
        // type not in the name gives an empty text, and a value with a NUL inside ends there.
        if (X509_NAME_get_text_by_NID(name, nid, buf, sizeof buf) < 0) return std::u16string();
        return toUnicodeString(std::string(buf, strnlen(buf, sizeof buf)));
    };
    result.commonName = read(NID_commonName);
    result.organization = read(NID_organizationName);
    result.organizationalUnit = read(NID_organizationalUnitName);
    result.country = read(NID_countryName);
    result.locality = read(NID_localityName);
    result.stateOrProvince = read(NID_stateOrProvinceName);
    return result;
}

CertificateName parseCertificate(std::string_view base64Der) {
    // Every answer of the service carries the same certificate, and decoding one costs
    // about a millisecond; the last text and its name are kept.
    static std::mutex lastMutex;
    static std::string lastText;
    static CertificateName lastName;
    {
        std::lock_guard<std::mutex> lock(lastMutex);
        // The emptiness test keeps an empty argument from matching the cache before anything has
        // been stored in it.
        if (!lastText.empty() && lastText == base64Der) return lastName;
    }
    // Decoding runs without the lock, so a slow certificate does not hold up other threads. Two
    // threads may decode the same text at once; the later one to finish simply stores its result
    // last.
    std::vector<uint8_t> der = base64ToBytes(base64Der);
    if (der.empty()) return CertificateName();
    // d2i_X509 moves the pointer it is given, so it gets a copy and der keeps its start.
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    // Bytes that are no certificate leave cert null; the resulting name with valid false is cached
    // too, so the same bad text is not decoded again. Text that fails as Base64 has already
    // returned above and is not cached.
    CertificateName name = readCertificateName(cert.get(), true);
    std::lock_guard<std::mutex> lock(lastMutex);
    lastText.assign(base64Der);
    lastName = name;
    return name;
}

Pkcs12Identity::Pkcs12Identity(const uint8_t* data, int32_t length, const std::string& password) {
    loadOpenSslProviders();
    if (!data || length < 0) throw OpenSSLException(kP12NotLoaded);
    BioPtr bio(BIO_new_mem_buf(data, length));
    if (!bio) throw OpenSSLException(kP12NotLoaded);
    Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
    bio.reset();
    if (!p12) {
        ERR_clear_error();
        throw OpenSSLException(notPkcsMessage());
    }
    // Verifying the MAC derives a key with the store's own round count, so the count has to be
    // checked before the first PKCS12_verify_mac call.
    if (PKCS12_mac_present(p12.get())) {
        const ASN1_INTEGER* iter = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12.get());
        if (iter && (ASN1_INTEGER_get(iter) < 0 || ASN1_INTEGER_get(iter) > kMaxIterations)) {
            ERR_clear_error();
            throw OpenSSLException(kP12NotLoaded);
        }
    }

    // A store saved without a password verifies with the empty one (either
    // encoding of it); the caller's password is then ignored.
    const char* pass = "";
    if (PKCS12_verify_mac(p12.get(), "", 0) != 1 && PKCS12_verify_mac(p12.get(), nullptr, 0) != 1) {
        // The password counts up to its first NUL, the same stretch PKCS12_parse will read from
        // the plain pointer later.
        size_t len = std::strlen(password.c_str());
        if (len == 0) {
            ERR_clear_error();
            throw OpenSSL::X509PasswordException(kEmptyPassword, true);
        }
        if (PKCS12_verify_mac(p12.get(), password.c_str(), static_cast<int>(len)) != 1) {
            ERR_clear_error();
            throw OpenSSL::X509PasswordException(kWrongPassword, false);
        }
        pass = password.c_str();
    }

    // This has to follow the MAC check, because looking for keys inside an encrypted safe needs
    // the password that was accepted there.
    if (!storeIterationsAllowed(p12.get(), pass)) {
        ERR_clear_error();
        throw OpenSSLException(kP12NotLoaded);
    }

    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    int parsed = PKCS12_parse(p12.get(), pass, &key, &cert, nullptr);
    // The holders take over whatever was found before the result is judged, so a throw below frees
    // a certificate that came without its key. The members are set last because a constructor that
    // throws does not run its own destructor.
    PkeyPtr keyHolder(key);
    X509Ptr certHolder(cert);
    ERR_clear_error();
    // Nothing may later sign with a missing key, so a store without one is refused.
    if (parsed != 1 || !cert || !key) throw OpenSSLException(kP12NotLoaded);
    certificate_ = certHolder.release();
    privateKey_ = keyHolder.release();
}

Pkcs12Identity::~Pkcs12Identity() {
    EVP_PKEY_free(privateKey_);
    X509_free(certificate_);
}

std::string certificateToPem(const X509* cert) {
    if (!cert) return {};
    unsigned char* der = nullptr;
    // With a null output pointer the library allocates the buffer, which OPENSSL_free returns
    // below.
    int len = i2d_X509(cert, &der);
    if (len <= 0) {
        ERR_clear_error();
        return {};
    }
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 1000 DER bytes need 4 * 334
    // + 1 = 1337, and the resize brings the text back to 1336.
    std::string text(static_cast<size_t>(4 * ((len + 2) / 3) + 1), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der, len);
    OPENSSL_free(der);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::string certificateToPem(const Pkcs12Identity& identity) {
    return certificateToPem(identity.certificate());
}

namespace {

CertificateEntries nameEntries(const X509_NAME* name) {
    CertificateEntries entries;
    if (!name) return entries;
    int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        if (!e) continue;
        const char* sn = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)));
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(e);
        std::string value;
        // UTF-8 values are copied byte for byte; other string types are converted into a buffer
        // that the library allocates and this branch frees.
        if (data && ASN1_STRING_type(data) == V_ASN1_UTF8STRING) {
            value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                         static_cast<size_t>(ASN1_STRING_length(data)));
        } else if (data) {
            unsigned char* utf8 = nullptr;
            int n = ASN1_STRING_to_UTF8(&utf8, data);
            // A value the library cannot convert is kept as an empty text.
            if (n > 0) value.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
            OPENSSL_free(utf8);
        }
        // Types unknown to OpenSSL share the one key "UNDEF", so the last of them remains.
        entries[sn ? sn : "UNDEF"] = value;
    }
    ERR_clear_error();
    return entries;
}

// Value 0 to 99 of two ASCII digits, or -1 when either is not a digit. The caller must make sure
// both bytes exist.
int twoDigits(const unsigned char* p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// The certificate's time fields are read as they stand (a zone suffix or fraction
// after the seconds is not read) and taken as UTC, which is what DER encodes.
time_t asn1TimeToUnix(const ASN1_TIME* t) {
    if (!t) return -1;
    const unsigned char* d = ASN1_STRING_get0_data(t);
    int len = ASN1_STRING_length(t);
    int year = 0;
    int pos = 0;
    if (ASN1_STRING_type(t) == V_ASN1_UTCTIME) {
        if (len < 12) return -1;
        int yy = twoDigits(d);
        if (yy < 0) return -1;
        year = yy < 70 ? 2000 + yy : 1900 + yy;
        pos = 2;
    } else if (ASN1_STRING_type(t) == V_ASN1_GENERALIZEDTIME) {
        // Fourteen characters reach from the four-digit year to the seconds, so the fixed
        // positions read below stay inside the string; the two-digit year form needs twelve.
        if (len < 14) return -1;
        int hi = twoDigits(d), lo = twoDigits(d + 2);
        if (hi < 0 || lo < 0) return -1;
        year = hi * 100 + lo;
        pos = 4;
    } else {
        return -1;
    }
    // Month, day, hour, minute and second, in that order after the year. For "20250131120000Z" the
    // year is 2025, pos is 4 and f becomes 1, 31, 12, 0, 0.
    int f[5];
    for (int i = 0; i < 5; ++i) {
        f[i] = twoDigits(d + pos + 2 * i);
        if (f[i] < 0) return -1;
    }
    // The day is checked without regard to the month, and second 60 is let through for a leap
    // second; timegm carries such values over, so 31 April reads as 1 May.
    if (f[0] < 1 || f[0] > 12 || f[1] < 1 || f[1] > 31 || f[2] > 23 || f[3] > 59 || f[4] > 60)
        return -1;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = f[0] - 1;
    tm.tm_mday = f[1];
    tm.tm_hour = f[2];
    tm.tm_min = f[3];
    tm.tm_sec = f[4];
    // timegm reads the fields as UTC, where mktime would shift them by the machine's time zone.
    return timegm(&tm);
}

}  // namespace

CertificateEntries certificateSubject(const X509* cert) {
    return cert ? nameEntries(X509_get_subject_name(cert)) : CertificateEntries();
}
CertificateEntries certificateIssuer(const X509* cert) {
    return cert ? nameEntries(X509_get_issuer_name(cert)) : CertificateEntries();
}
CertificateEntries certificateSubject(const Pkcs12Identity& identity) {
    return certificateSubject(identity.certificate());
}
CertificateEntries certificateIssuer(const Pkcs12Identity& identity) {
    return certificateIssuer(identity.certificate());
}

time_t certificateNotBefore(const X509* cert) {
    return cert ? asn1TimeToUnix(X509_get0_notBefore(cert)) : -1;
}
time_t certificateNotAfter(const X509* cert) {
    return cert ? asn1TimeToUnix(X509_get0_notAfter(cert)) : -1;
}
time_t certificateNotBefore(const Pkcs12Identity& identity) {
    return certificateNotBefore(identity.certificate());
}
time_t certificateNotAfter(const Pkcs12Identity& identity) {
    return certificateNotAfter(identity.certificate());
}

double certificateDaysLeft(const Pkcs12Identity& identity, time_t now) {
    time_t end = certificateNotAfter(identity);
    // -1 is the mark for an unknown time on either side. The 0.0 given for it makes
    // certificateIsValid answer false and the expiry state come out as expired.
    if (end == -1 || now == -1) return 0.0;
    return static_cast<double>(end - now) / 86400.0;
}
double certificateDaysLeft(const Pkcs12Identity& identity) {
    return certificateDaysLeft(identity, unixNow(ClockLocator::get()));
}

bool certificateIsValid(const Pkcs12Identity& identity, time_t now) {
    // The comparison is strict, so in the very second of the end time the certificate no longer
    // counts as valid.
    return certificateDaysLeft(identity, now) > 0.0;
}
bool certificateIsValid(const Pkcs12Identity& identity) {
    return certificateIsValid(identity, unixNow(ClockLocator::get()));
}

int expiryStateOfDaysLeft(double d) {
    // Written as a negation so that a NaN also lands in expired. Otherwise 30.9 days give expires
    // soon and exactly 31.0 give valid.
    if (!(d > 0.0)) return CertificateExpired;
    if (d < 31.0) return CertificateExpiresSoon;
    return CertificateValid;
}
int certificateExpiryState(const Pkcs12Identity& identity, time_t now) {
    return expiryStateOfDaysLeft(certificateDaysLeft(identity, now));
}
int certificateExpiryState(const Pkcs12Identity& identity) {
    return certificateExpiryState(identity, unixNow(ClockLocator::get()));
}

RsaKeyPair::RsaKeyPair(const Pkcs12Identity& identity) {
    EVP_PKEY* key = identity.privateKey();
    // Checked before any reference is taken, so the throw leaves nothing to release.
    if (!key || !EVP_PKEY_is_a(key, "RSA")) throw OpenSSLException("Rsa key pair needs an RSA key");
    EVP_PKEY_up_ref(key);
    privateKey_ = key;
    // The certificate only lends its key, so a reference is added before it is kept. When the key
    // cannot be read, publicKey_ stays null and the constructor still succeeds; users of
    // publicKey() must expect that.
    EVP_PKEY* pub = X509_get0_pubkey(identity.certificate());
    if (pub && EVP_PKEY_up_ref(pub) == 1) publicKey_ = pub;
    ERR_clear_error();
}

RsaKeyPair::~RsaKeyPair() {
    EVP_PKEY_free(privateKey_);
    EVP_PKEY_free(publicKey_);
}

std::vector<uint8_t> RsaKeyPair::sign(const uint8_t* digest, int16_t length) const {
    auto fail = [] {
        // The code is fetched before the queue is emptied, or the message would lose its number.
        unsigned long code = ERR_peek_last_error();
        ERR_clear_error();
        return OpenSSLException("Rsa signature has failed: " + std::to_string(code));
    };
    if (!digest || length <= 0) throw fail();
    // Each call builds its own context, so a failed signature leaves no half-set state for the
    // next one.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey_, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
        throw fail();
    int size = EVP_PKEY_get_size(privateKey_);
    if (size <= 0) throw fail();
    std::vector<uint8_t> signature(static_cast<size_t>(size), 0);
    // Goes in as the room available and comes back as the bytes written, to which the vector is
    // then cut.
    size_t written = signature.size();
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &written, digest, static_cast<size_t>(length)) != 1)
        throw fail();
    signature.resize(written);
    return signature;
}
