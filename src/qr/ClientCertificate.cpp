/*
 * Turns the XML authentication-data file of a QR payment client into a private key, a certificate
 * and two identifiers held in memory. The Base64 text of the Data element becomes a PKCS#12 store,
 * which the password opens; key and certificate are kept as PEM text, and the identifiers are cut
 * from the subject's common name. An import builds a fresh result and swaps it in under the mutex
 * only when everything has succeeded, so the accessors keep giving the previous identity after a
 * failure. Replacing the working file on disk is a separate step that leaves the identity in
 * memory alone.
 */
#include "qr/ClientCertificate.h"

#include "foundation/Certificates.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/FmException.h"
#include "foundation/OwnEntry.h"
#include "qr/QrConstants.h"
#include "qr/QrHelpers.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace qr {

namespace {

// An authentication-data file is a few kilobytes; anything this big is not one.
constexpr size_t kMaxAuthDataSize = 4 * 1024 * 1024;

// The text is CP1250 because the import hands what() to the message box unconverted.
[[noreturn]] void fail(const std::string& cp1250Message) { throw FmException(kClientAuthDataError, cp1250Message); }

// A parse result is filled by hand only to reach the library's wording for a bare status.
std::string xmlStatusText(pugi::xml_parse_status status) {
    pugi::xml_parse_result r;
    r.status = status;
    return r.description();
}

void tellOperator(const std::string& cp1250Text) {
    messageBox(utf8ToCp1250(kCertificateCaptionUtf8), cp1250Text, MB_OK | MB_ICONWARNING | MB_TOPMOST);
}

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// What a PEM writer put into a memory BIO; empty when it failed.
template <typename Write>
std::string pemText(Write write) {
    // The BIO owns the buffer that BIO_get_mem_data points at, so the bytes are copied into the
    // string before the BIO is freed on return.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        // The error queue is emptied so that a later OpenSSL call does not report this failure as
        // its own.
        ERR_clear_error();
        return {};
    }
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return len > 0 && data ? std::string(data, static_cast<size_t>(len)) : std::string();
}

// The first common name of the subject as CP1250 bytes, up to a NUL and at most
// 255 bytes; empty without one.
std::string subjectCommonName(const X509* cert) {
    const X509_NAME* name = X509_get_subject_name(cert);
    // Starting at -1 makes the search include entry 0. The name, entry and value are borrowed from
    // the certificate; only the UTF-8 buffer made below has to be freed here.
    int index = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
    if (index < 0) return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    int len = value ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
    if (len < 0) {
        ERR_clear_error();
        return {};
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    std::string cn;
    try {
        cn = utf8ToCp1250(text);
    } catch (const EncodingError&) {
        return {};
    }
    // Without a NUL, find gives npos and the whole text stays.
    cn = cn.substr(0, cn.find('\0'));
    return cn.substr(0, 255);
}

// Drops blanks, control characters and NULs from the end. The cast matters: where char is signed,
// CP1250 letters from 0x80 up would be negative and would be stripped as well.
std::string removeTrailingFiller(std::string t) {
    while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32) t.pop_back();
    return t;
}

std::string firstBlankToDash(std::string t) {
    if (size_t b = t.find(' '); b != std::string::npos) t[b] = '-';
    return t;
}

// Whole file, read as the program's own (never through a link nor from a pipe, see
// foundation/OwnEntry.h); throws with the XML library's words when it cannot be read.
std::string readAuthDataFile(const std::string& path) {
    std::string why;
    std::optional<std::string> bytes = readOwnFile(path, kMaxAuthDataSize, &why);
    // An empty reason is taken as a missing file and any other as a read error, so the caller sees
    // one of two fixed texts and not the reason itself.
    if (!bytes) fail(xmlStatusText(why.empty() ? pugi::status_file_not_found : pugi::status_io_error));
    return std::move(*bytes);
}

// The CERT folder, made with mode 0700 or narrowed to it.
bool ensurePrivateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // The mode is checked even after a fresh mkdir, since the umask may have taken bits away and
    // an existing folder may have any mode.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

// Opens the Base64 PKCS#12 store with the password into r (not marked loaded). False
// for a wrong password or a store without a key or a certificate.
bool openStore(const std::string& base64, const std::string& password, ClientCertificateData& r) {
    std::vector<uint8_t> der = base64ToBytes(base64);
    // The store's bytes are set before the password is tried, so r is partly filled even when this
    // returns false; callers pass a local object and discard it then.
    r.p12Data.assign(der.begin(), der.end());
    try {
        Pkcs12Identity identity(der.data(), static_cast<int32_t>(der.size()), password);
        // No cipher is given, so the key text is unencrypted PEM; writeFiles therefore stages its
        // files with mode 0600.
        r.keyPem = pemText([&](BIO* b) {
            return PEM_write_bio_PrivateKey(b, identity.privateKey(), nullptr, nullptr, 0, nullptr, nullptr);
        });
        r.certPem = pemText([&](BIO* b) { return PEM_write_bio_X509(b, identity.certificate()); });
        r.ids = cutCertificateIds(subjectCommonName(identity.certificate()));
    } catch (const OpenSSLException&) {
        return false;
    }
    return !r.keyPem.empty() && !r.certPem.empty();
}

}  // namespace

std::string readClientAuthDataText(std::string_view xml) {
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    pugi::xml_node root = doc.document_element();
    // A document without a root element passes here so that the next check can report it with the
    // operator's text and not the parser's.
    if (!parsed && parsed.status != pugi::status_no_document_element) fail(parsed.description());
    if (!root) fail(utf8ToCp1250("Poškodený XML súbor s certifikátom"));
    pugi::xml_node data = root.child("Data");
    // Data must hold text or CDATA alone; one child element makes it count as missing. The default
    // parse drops comments and blank-only text, so a Data element with nothing but spaces is
    // refused too.
    bool textOnly = data && data.first_child();
    for (pugi::xml_node n = data.first_child(); textOnly && n; n = n.next_sibling())
        textOnly = n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
    if (!textOnly) fail(utf8ToCp1250("XML dáta neobsahuje uzol 'Data'"));
    std::string text;
    // The text may come in several pieces, for example around a CDATA section, and is joined in
    // document order.
    for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling()) text += n.value();
    try {
        return utf8ToCp1250(text);
    } catch (const EncodingError&) {
        return {};  // not Base64 either; the store will not open
    }
}

std::string readClientAuthData(const std::string& path) { return readClientAuthDataText(readAuthDataFile(path)); }

// Cuts both identifiers, markers included: "VATSK 123 POKL 456" has POKL at 10, giving "VATSK-123"
// and "POKL-456". The first is trimmed before its blank becomes a dash, or "VATSK123 POKL 456"
// would give "VATSK123-". The second does it the other way round and runs to the end of the name.
// With POKL ahead of VAT only the second is set.
CertificateIds cutCertificateIds(std::string_view cn) {
    CertificateIds ids;
    size_t v = cn.find("VAT");
    size_t p = cn.find("POKL");
    if (v != std::string_view::npos && p != std::string_view::npos && p > v)
        ids.vatId = firstBlankToDash(removeTrailingFiller(std::string(cn.substr(v, p - v))));
    if (p != std::string_view::npos) ids.cashRegisterCode = removeTrailingFiller(firstBlankToDash(std::string(cn.substr(p))));
    return ids;
}

ClientCertificate::ClientCertificate(std::string certFolder) : folder_(std::move(certFolder)) {}

std::string ClientCertificate::clientAuthDataPath() const { return folder_ + "/" + std::string(clientAuthDataFile); }
std::string ClientCertificate::clientP12Path() const { return folder_ + "/" + std::string(clientP12File); }
std::string ClientCertificate::clientPemPath() const { return folder_ + "/" + std::string(clientPemFile); }
std::string ClientCertificate::clientKeyPath() const { return folder_ + "/" + std::string(clientKeyFile); }
std::string ClientCertificate::caBundlePath(bool production) const {
    return folder_ + "/" + std::string(production ? caBundleProductionFile : caBundleTestFile);
}

bool ClientCertificate::load(const std::string& password, bool writeFiles) {
    // No client certificate in the folder is the usual state of a register without QR
    // payments: say that, not the bare missing-file text of an import.
    struct stat st {};
    // Only a missing file ends here; any other stat failure goes on to the import, which reports
    // its own reason.
    if (::stat(clientAuthDataPath().c_str(), &st) != 0 && errno == ENOENT) {
        tellOperator(utf8ToCp1250("nie je klientsky certifikát (" + clientAuthDataPath() + "), QR platby sú vypnuté"));
        return false;
    }
    return import(clientAuthDataPath(), password, writeFiles);
}

bool ClientCertificate::importClientCertificate(const std::string& path, const std::string& password) {
    return import(path, password, false);
}

bool ClientCertificate::import(const std::string& path, const std::string& password, bool writeFiles) {
    // The operator is told after the lock is released: a window may need the main
    // thread, which may be waiting for an accessor.
    std::optional<std::string> message;
    bool ok = importLocked(path, password, writeFiles, message);
    if (message) tellOperator(*message);
    return ok;
}

// Takes the mutex itself, so it must be called without it. A message is set for an unreadable file
// or failed writing, while a store that does not open returns false silently and leaves the
// telling to the caller.
bool ClientCertificate::importLocked(const std::string& path, const std::string& password, bool writeFiles,
                                     std::optional<std::string>& message) {
    std::lock_guard lock(mutex_);
    std::string base64;
    try {
        base64 = readClientAuthData(path);
    } catch (const FmException& e) {
        message = e.what();
        return false;
    }

    Results next;
    if (!openStore(base64, password, next)) return false;  // wrong password or not a usable store

    // The parameter hides the method of the same name, hence this->. Writing comes before the
    // swap, so a failure here keeps the earlier identity in memory.
    if (writeFiles && !this->writeFiles(next)) {
        message = utf8ToCp1250("Súbory certifikátu sa nedajú zapísať do priečinka ") + folder_;
        return false;
    }
    next.loaded = true;
    results_ = std::move(next);
    return true;
}

// Checks that the chosen file opens with the password, then makes it the working file, keeping the
// old one as .bak. The identity in memory stays as it was until the next import.
AuthDataReplacement ClientCertificate::replaceClientAuthData(const std::string& chosenPath,
                                                            const std::string& password) {
    AuthDataReplacement result;
    std::string bytes;
    try {
        // The file is read once, and the bytes that were tried are the ones written below, so a
        // change to it in between has no effect.
        bytes = readAuthDataFile(chosenPath);
        Results probe;
        if (!openStore(readClientAuthDataText(bytes), password, probe)) {
            result.outcome = AuthDataReplacement::Outcome::NotOpened;
            return result;
        }
    } catch (const FmException& e) {
        result.outcome = AuthDataReplacement::Outcome::NotOpened;
        result.reason = e.what();
        return result;
    }
    const std::string target = clientAuthDataPath();
    std::error_code ec;
    // With no working file yet, equivalent reports an error through ec and gives false, so the
    // replacement goes on.
    if (std::filesystem::equivalent(chosenPath, target, ec)) return result;  // already the working file
    std::lock_guard lock(mutex_);  // no import reads the file while it is swapped
    auto notWritten = [&](const std::string& path) {
        result.outcome = AuthDataReplacement::Outcome::NotWritten;
        result.reason = path + ": " + std::strerror(errno);
        return result;
    };
    if (!ensurePrivateFolder(folder_)) return notWritten(folder_);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        std::string old;
        try {
            old = readAuthDataFile(target);
        } catch (const FmException&) {
            return notWritten(target);
        }
        // The backup is written before the target is touched; if it fails, the working file is
        // unchanged. Each replacement overwrites the previous backup.
        if (!writeFileAtomic(target + ".bak", old, 0600)) return notWritten(target + ".bak");
    }
    if (!writeFileAtomic(target, bytes, 0600)) return notWritten(target);
    return result;
}

bool ClientCertificate::writeFiles(const Results& r) const {
    if (!ensurePrivateFolder(folder_)) return false;
    const std::pair<std::string, const std::string*> files[] = {
        {clientP12Path(), &r.p12Data}, {clientKeyPath(), &r.keyPem}, {clientPemPath(), &r.certPem}};
    // All three are staged first, so a failure leaves the earlier set whole.
    size_t staged = 0;
    for (; staged < std::size(files); ++staged)
        if (!writeFileAtomic(files[staged].first + ".new", *files[staged].second, 0600)) break;
    if (staged < std::size(files)) {
        // The index at which staging stopped is included, in case the failed write left something:
        // stopping at 1 removes the .new files of 0 and 1.
        for (size_t i = 0; i <= staged && i < std::size(files); ++i) std::remove((files[i].first + ".new").c_str());
        return false;
    }
    // Renaming over a folder or the like would fail half-way through the set.
    for (const auto& f : files) {
        struct stat st {};
        // lstat looks at a link itself; a link is accepted because rename replaces the link and
        // not what it points to.
        if (::lstat(f.first.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            for (const auto& g : files) std::remove((g.first + ".new").c_str());
            return false;
        }
    }
    bool ok = true;
    // The rename stands left of && so that the remaining files are still renamed after one has
    // failed; the result is true only if all succeeded.
    for (const auto& f : files) ok = std::rename((f.first + ".new").c_str(), f.first.c_str()) == 0 && ok;
    return ok;
}

// A copy taken under one lock, so key, certificate and identifiers belong to the same import.
// Separate calls to the single accessors below may fall on either side of an import and give parts
// that do not match.
ClientCertificateData ClientCertificate::current() const {
    std::lock_guard lock(mutex_);
    return results_;
}
bool ClientCertificate::loaded() const {
    std::lock_guard lock(mutex_);
    return results_.loaded;
}
std::string ClientCertificate::clientKeyPem() const {
    std::lock_guard lock(mutex_);
    return results_.keyPem;
}
std::string ClientCertificate::clientCertPem() const {
    std::lock_guard lock(mutex_);
    return results_.certPem;
}
std::string ClientCertificate::clientP12Data() const {
    std::lock_guard lock(mutex_);
    return results_.p12Data;
}
// Empty before the first successful import, and also when the common name has no VAT part ahead of
// POKL.
std::string ClientCertificate::qrVatId() const {
    std::lock_guard lock(mutex_);
    return results_.ids.vatId;
}
std::string ClientCertificate::qrCashRegisterCode() const {
    std::lock_guard lock(mutex_);
    return results_.ids.cashRegisterCode;
}

}  // namespace qr
