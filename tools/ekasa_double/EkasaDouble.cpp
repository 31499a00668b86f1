/*
 * Stands in for the eKasa registration service on a local HTTPS port. A POST runs through
 * handlePost, which takes the next queued answer mode, has check verify the SOAP message with its
 * signature and codes, records the result and then composes a registration, a fault or a broken
 * answer. The queue, the recorded requests and the counts of earlier sendings are shared by the
 * server's threads and the controlling side under m_. start must come before url, and stop ends
 * waiting answers and kept connections before it joins the server thread.
 */
#include "EkasaDouble.h"

#include <httplib.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace ekasadouble {

namespace {

// Namespace and algorithm names are compared character for character. Several serve both
// directions: check expects them in the request and handlePost writes them into the answer, so a
// change affects both.
const char* const kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
const char* const kWsu = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
const char* const kWsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
const char* const kB64 =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
const char* const kX509 = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
const char* const kDsig = "http://www.w3.org/2000/09/xmldsig#";
const char* const kExc = "http://www.w3.org/2001/10/xml-exc-c14n#";
const char* const kRsa256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
const char* const kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
const char* const kEkasa = "http://financnasprava.sk/ekasa/schema/v2";

// ---------------------------------------------------------------- small helpers

bool validUtf8(const std::string& s) {
    // Walks code point by code point. The lead byte gives n, the number of continuation bytes, and
    // min, the smallest code point that needs this length.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) { n = 1; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { n = 2; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { n = 3; min = 0x10000; }
        else return false;
        // The last continuation byte sits at i + n and must lie inside the string: a lone C5 at
        // the end gives 0 + 1 >= 1 and is refused.
        if (i + n >= s.size()) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3.
        // C5 A1 gives 5, then 5 << 6 | 0x21 = 0x161.
        unsigned cp = c & (0x3Fu >> n);
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the Unicode range
        // and UTF-16 surrogates.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// Four characters for each started group of three bytes, plus one for the NUL that EVP_EncodeBlock
// appends and the resize removes. A 32-byte digest takes 44 characters.
std::string b64(const unsigned char* data, std::size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// Accepts non-empty text in whole groups of four, which also keeps the two look-backs at the
// padding inside the string.
bool unb64(const std::string& text, std::vector<unsigned char>& out) {
    if (text.empty() || text.size() % 4 != 0) return false;
    out.assign(text.size() / 4 * 3, 0);
    const int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
    if (len < 0) return false;
    // EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off per equals sign: 344
    // characters of a 256-byte signature decode to 258, less two.
    std::size_t pad = 0;
    if (text[text.size() - 1] == '=') ++pad;
    if (text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(len) - pad);
    return true;
}

std::vector<unsigned char> digest(const EVP_MD* md, const void* data, std::size_t n) {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data, n, buf, &len, md, nullptr);
    return {buf, buf + len};
}

// Upper case matters, since the results are compared as text with the SwId and the OKP of the
// request.
std::string hexUpper(const std::vector<unsigned char>& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The length test comes first, so a range reaching past the end is simply not digits.
bool isDigits(const std::string& s, std::size_t from, std::size_t n) {
    if (from + n > s.size()) return false;
    for (std::size_t i = from; i < from + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// yyyy-mm-ddThh:mm:ss+hh:mm
bool isEkasaDate(const std::string& s) {
    // Checks the form and not the ranges, so a month 13 passes; a time ending in Z does not, as
    // the offset must be written out. The size test makes the fixed positions below valid.
    return s.size() == 25 && isDigits(s, 0, 4) && s[4] == '-' && isDigits(s, 5, 2) && s[7] == '-' &&
           isDigits(s, 8, 2) && s[10] == 'T' && isDigits(s, 11, 2) && s[13] == ':' && isDigits(s, 14, 2) &&
           s[16] == ':' && isDigits(s, 17, 2) && (s[19] == '+' || s[19] == '-') && isDigits(s, 20, 2) &&
           s[22] == ':' && isDigits(s, 23, 2);
}

// The apostrophe stays as it is: the results go into element text and double-quoted attributes,
// where it needs no escape.
std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string httpDate() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// Local time with its offset. The shift is added before the time is broken down, so the offset is
// the one in force at the shifted moment.
std::string isoNow(long aheadSeconds = 0) {
    const std::time_t t = std::time(nullptr) + aheadSeconds;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    const long off = tm.tm_gmtoff;
    char tail[48];
    // Sign and size are printed apart, because dividing a negative offset would put a minus into
    // both parts: -12600 seconds becomes -03:30.
    std::snprintf(tail, sizeof tail, "%c%02ld:%02ld", off < 0 ? '-' : '+', labs(off) / 3600, (labs(off) % 3600) / 60);
    return std::string(buf) + tail;
}

// ---------------------------------------------------------------- libxml2 access

struct Doc {
    // Owns the parsed tree. The node pointers used by the helpers point into it, so it must
    // outlive them; the destructor also covers the early returns of check.
    xmlDocPtr doc = nullptr;
    ~Doc() { if (doc) xmlFreeDoc(doc); }
};

// False for a null node and for an element without a namespace, so callers can pass the result of
// a failed lookup straight in.
bool is(xmlNodePtr n, const char* local, const char* ns) {
    return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0 &&
           n->ns && n->ns->href && std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0;
}

// Leaves out whitespace text and comments, so an indented envelope counts the same children as a
// compact one. A null node has none.
std::vector<xmlNodePtr> elementChildren(xmlNodePtr n) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

// The first match in document order, or null. A null parent gives null, which lets check chain
// lookups and test the results together.
xmlNodePtr child(xmlNodePtr n, const char* local, const char* ns) {
    for (xmlNodePtr c : elementChildren(n))
        if (is(c, local, ns)) return c;
    return nullptr;
}

// Without ns only an attribute in no namespace is found. A missing and an empty attribute both
// give an empty string; hasProp tells them apart.
std::string prop(xmlNodePtr n, const char* name, const char* ns = nullptr) {
    if (!n) return {};
    xmlChar* v = ns ? xmlGetNsProp(n, BAD_CAST name, BAD_CAST ns) : xmlGetNoNsProp(n, BAD_CAST name);
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

bool hasProp(xmlNodePtr n, const char* name, const char* ns = nullptr) {
    return n && (ns ? xmlHasNsProp(n, BAD_CAST name, BAD_CAST ns) : xmlHasNsProp(n, BAD_CAST name, nullptr));
}

std::string text(xmlNodePtr n) {
    if (!n) return {};
    xmlChar* v = xmlNodeGetContent(n);
    std::string s(v ? reinterpret_cast<const char*>(v) : "");
    xmlFree(v);
    return s;
}

// Keyed by the local name alone, so of two attributes differing only in their namespace the later
// one stays.
std::map<std::string, std::string> attributes(xmlNodePtr n) {
    std::map<std::string, std::string> out;
    for (xmlAttrPtr a = n ? n->properties : nullptr; a; a = a->next) {
        xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
        // libxml2 may return null for an attribute with an empty value; it is kept as an empty
        // string.
        out[reinterpret_cast<const char*>(a->name)] = v ? reinterpret_cast<const char*>(v) : "";
        xmlFree(v);
    }
    return out;
}

// Exclusive XML Canonicalization 1.0 of the element's subtree, as libxml2 makes it.
std::string exclusiveC14n(xmlDocPtr doc, xmlNodePtr element) {
    // Canonicalization writes just the nodes in the given set, so the expression selects
    // attributes and namespace nodes beside the elements and text. It is evaluated relative to the
    // element set as the context node. A failure gives an empty string.
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (!ctx) return {};
    ctx->node = element;
    xmlXPathObjectPtr set = xmlXPathEvalExpression(
        BAD_CAST "descendant-or-self::node() | descendant-or-self::node()/@* | descendant-or-self::node()/namespace::*",
        ctx);
    std::string out;
    if (set && set->nodesetval) {
        xmlChar* bytes = nullptr;
        // No inclusive prefixes and no comments, which fits check: there a PrefixList in the
        // request is an error.
        const int n = xmlC14NDocDumpMemory(doc, set->nodesetval, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, &bytes);
        if (n >= 0 && bytes) out.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
        xmlFree(bytes);
    }
    xmlXPathFreeObject(set);
    xmlXPathFreeContext(ctx);
    return out;
}

struct CertKey {
    // X509_free takes null, so an undecoded certificate needs no special case.
    X509* cert = nullptr;
    ~CertKey() { X509_free(cert); }
};

// OpenSSL returns a negative length when the subject has no such entry; this becomes an empty
// string.
std::string subjectEntry(X509* cert, int nid) {
    char buf[256] = {};
    const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), nid, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Serves both the XML signature and the PKP of a receipt. The key is borrowed from the certificate
// and must not be freed here. OpenSSL reports a mismatch as 0 and an error as negative in places,
// hence the comparisons with 1.
bool verifySha256(X509* cert, const std::string& data, const std::vector<unsigned char>& signature) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

}  // namespace

namespace {
// Depth first in document order through the node, its subtree and its following siblings,
// comparing local names only.
xmlNodePtr findLocal(xmlNodePtr n, const std::string& local) {
    for (; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && local == reinterpret_cast<const char*>(n->name)) return n;
        if (xmlNodePtr found = findLocal(n->children, local)) return found;
    }
    return nullptr;
}
}  // namespace

// Gives the canonical form that check computes its digests over, for the first element with this
// local name. Malformed XML and a missing element both give an empty string.
std::string exclusiveCanonicalForm(const std::string& document, const std::string& localName) {
    Doc d;
    d.doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "doc.xml", nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    if (!d.doc) return {};
    xmlNodePtr e = findLocal(xmlDocGetRootElement(d.doc), localName);
    return e ? exclusiveC14n(d.doc, e) : std::string();
}

// Each accepted SwId is the SHA-1 of a product line, in upper-case hex. The entries differ in the
// last field only, so accepting a further version means adding it to this list.
std::set<std::string> acceptedSwIds() {
    std::set<std::string> out;
    for (const char* v : {"1.3.2", "1.3.3", "1.3.4"}) {
        const std::string t = std::string("ORVIK TECHNOLOGY|QK7300WS|CHDU7301|3.3.0|") + v;
        out.insert(hexUpper(digest(EVP_sha1(), t.data(), t.size())));
    }
    return out;
}

// ---------------------------------------------------------------- checks

Checked EkasaDouble::check(const std::string& body) {
    // Collects every failure it can find instead of stopping at the first, and returns early only
    // where the later steps lack what they need. It reads and updates the remembered Uuids and
    // sending counts without locking, so the caller must hold m_.
    Checked c;
    c.body = body;
    auto fail = [&c](const std::string& e) { c.errors.push_back(e); };
    // Judged on the raw bytes, since the parser would also take a document that declares another
    // encoding.
    if (!validUtf8(body)) fail("request is not valid UTF-8");

    Doc d;
    // XML_PARSE_NONET keeps the parser from fetching anything over the network for a request.
    d.doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "request.xml", nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    if (!d.doc) {
        fail("request is not well-formed XML");
        return c;
    }
    xmlNodePtr env = xmlDocGetRootElement(d.doc);
    if (!is(env, "Envelope", kSoap12)) {
        fail("root is not a SOAP 1.2 Envelope");
        return c;
    }
    const auto top = elementChildren(env);
    // Exactly two element children in this order; a further element beside them is refused too.
    if (top.size() != 2 || !is(top[0], "Header", kSoap12) || !is(top[1], "Body", kSoap12)) {
        fail("envelope is not Header then Body");
        return c;
    }
    xmlNodePtr header = top[0];
    xmlNodePtr soapBody = top[1];

    // Security header layout and its fixed identifiers.
    xmlNodePtr security = child(header, "Security", kWsse);
    const auto secChildren = elementChildren(security);
    if (!security || secChildren.size() != 2 || !is(secChildren[0], "BinarySecurityToken", kWsse) ||
        !is(secChildren[1], "Signature", kDsig)) {
        fail("security header is not token then signature");
        return c;
    }
    xmlNodePtr token = secChildren[0];
    xmlNodePtr signature = secChildren[1];
    // The identifiers are fixed because the references checked further down name them: the
    // signature points at the Body and the key information at the token.
    if (prop(token, "Id", kWsu) != "id-TheWsuId") fail("token wsu:Id");
    if (prop(token, "EncodingType") != kB64) fail("token EncodingType");
    if (prop(token, "ValueType") != kX509) fail("token ValueType");
    if (prop(signature, "Id") != "id-TheSignature") fail("Signature Id");
    if (prop(soapBody, "Id", kWsu) != "id-TheBodyId") fail("Body wsu:Id");

    // A missing parent turns the lookups below it into null, so one test afterwards covers the
    // whole structure.
    xmlNodePtr signedInfo = child(signature, "SignedInfo", kDsig);
    xmlNodePtr c14nMethod = child(signedInfo, "CanonicalizationMethod", kDsig);
    xmlNodePtr sigMethod = child(signedInfo, "SignatureMethod", kDsig);
    xmlNodePtr reference = child(signedInfo, "Reference", kDsig);
    xmlNodePtr transform = child(child(reference, "Transforms", kDsig), "Transform", kDsig);
    xmlNodePtr digestMethod = child(reference, "DigestMethod", kDsig);
    xmlNodePtr digestValue = child(reference, "DigestValue", kDsig);
    xmlNodePtr signatureValue = child(signature, "SignatureValue", kDsig);
    xmlNodePtr keyInfo = child(signature, "KeyInfo", kDsig);
    xmlNodePtr str = child(keyInfo, "SecurityTokenReference", kWsse);
    xmlNodePtr strRef = child(str, "Reference", kWsse);
    if (!signedInfo || !c14nMethod || !sigMethod || !reference || !transform || !digestMethod || !digestValue ||
        !signatureValue || !keyInfo || !str || !strRef) {
        fail("signature elements missing");
        return c;
    }
    if (prop(c14nMethod, "Algorithm") != kExc || !child(c14nMethod, "InclusiveNamespaces", kExc))
        fail("CanonicalizationMethod");
    // A missing InclusiveNamespaces was reported just above and passes here as null, so it is not
    // reported twice.
    if (hasProp(child(c14nMethod, "InclusiveNamespaces", kExc), "PrefixList")) fail("unexpected PrefixList");
    if (prop(transform, "Algorithm") != kExc) fail("Transform Algorithm");
    if (prop(sigMethod, "Algorithm") != kRsa256) fail("SignatureMethod");
    if (prop(digestMethod, "Algorithm") != kSha256) fail("DigestMethod");
    if (prop(reference, "URI") != "#id-TheBodyId") fail("Reference URI");
    if (prop(keyInfo, "Id") != "TheKeyInfo") fail("KeyInfo Id");
    if (prop(str, "Id", kWsu) != "id-TheSecurityTokenReference") fail("SecurityTokenReference wsu:Id");
    if (prop(strRef, "URI") != "#id-TheWsuId" || prop(strRef, "ValueType") != kX509) fail("token reference");

    // The certificate of the token, and the signature made with its key.
    std::vector<unsigned char> der;
    CertKey cert;
    if (unb64(text(token), der)) {
        // d2i_X509 moves the pointer it is given past what it read, so it gets a copy and der
        // keeps its start.
        const unsigned char* p = der.data();
        cert.cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    }
    if (!cert.cert) {
        fail("token holds no certificate");
        return c;
    }
    c.certificateOu = subjectEntry(cert.cert, NID_organizationalUnitName);

    // The Body is digested in its canonical form, so differences such as the quotes around
    // attributes do not matter. The DigestValue text itself must match exactly, without
    // surrounding whitespace.
    const std::string canonicalBody = exclusiveC14n(d.doc, soapBody);
    const auto bodyDigest = digest(EVP_sha256(), canonicalBody.data(), canonicalBody.size());
    if (text(digestValue) != b64(bodyDigest.data(), bodyDigest.size())) fail("DigestValue does not match the Body");
    std::vector<unsigned char> sig;
    // The signature covers SignedInfo alone; the Body is bound to it through the DigestValue
    // inside. Both checks must therefore pass for the Body to count as signed.
    if (!unb64(text(signatureValue), sig) || !verifySha256(cert.cert, exclusiveC14n(d.doc, signedInfo), sig))
        fail("SignatureValue does not verify");

    // The request itself.
    const auto bodyChildren = elementChildren(soapBody);
    // Anything but a single element leaves request null, which then matches neither kind.
    xmlNodePtr request = bodyChildren.size() == 1 ? bodyChildren[0] : nullptr;
    xmlNodePtr data = nullptr;
    if (is(request, "RegisterReceiptRequest", kEkasa)) {
        c.kind = "receipt";
        data = child(request, "ReceiptData", kEkasa);
    } else if (is(request, "RegisterLocationRequest", kEkasa)) {
        c.kind = "location";
        data = child(request, "LocationData", kEkasa);
    } else {
        fail("body holds no registration request");
        return c;
    }
    xmlNodePtr ekHeader = child(request, "Header", kEkasa);
    if (!ekHeader || !data) {
        fail("request Header or data missing");
        return c;
    }
    c.header = attributes(ekHeader);
    c.data = attributes(data);

    // Reading a missing attribute with brackets gives an empty string, which fails the form
    // checks, and leaves an empty entry in the recorded request.
    if (!isEkasaDate(c.header["RequestDate"])) fail("RequestDate form");
    if (!acceptedSwIds().count(c.header["SwId"])) fail("SwId not accepted");
    const std::string uuid = c.header["Uuid"];
    if (uuid.size() < 20 || uuid.size() > 40) fail("Uuid form");
    if (uuids_.count(uuid)) fail("Uuid seen before");
    // Remembered even when the request fails another check, so a resend needs a new Uuid in either
    // case.
    uuids_.insert(uuid);
    // Text without a leading number becomes 0 here and is refused as below 1.
    const int sendingCount = std::atoi(c.header["SendingCount"].c_str());
    if (c.header["SendingCount"].empty() || sendingCount < 1) fail("SendingCount");
    if (!isEkasaDate(c.data["CreateDate"])) fail("CreateDate form");
    // The organizational unit of the signing certificate must name the cash register that the data
    // is for.
    if (c.certificateOu.empty() || c.certificateOu != c.data["CashRegisterCode"])
        fail("certificate cash-register code differs from the request");

    std::string countKey;
    if (c.kind == "receipt") {
        if (c.header["Exception"] != "true" && c.header["Exception"] != "false") fail("Exception flag");
        if (xmlNodePtr items = child(data, "Items", kEkasa))
            for (xmlNodePtr item : elementChildren(items)) c.items.push_back(attributes(item));
        xmlNodePtr codes = child(request, "ValidationCode", kEkasa);
        xmlNodePtr pkp = child(codes, "PKP", kEkasa);
        xmlNodePtr okp = child(codes, "OKP", kEkasa);
        c.pkp = text(pkp);
        c.okp = text(okp);
        if (prop(pkp, "cipher") != "RSA2048" || prop(pkp, "digest") != "SHA256" || prop(pkp, "encoding") != "base64" ||
            prop(okp, "digest") != "SHA1" || prop(okp, "encoding") != "base16")
            fail("ValidationCode attributes");
        // A negative zero is signed as a plain one, so the PKP input uses 0.00 where the request
        // says -0.00.
        std::string amount = c.data["Amount"];
        if (amount == "-0.00") amount = "0.00";
        // The signed text is six fields joined by bars, in this order; a change of order or
        // spelling makes every PKP fail.
        const std::string input = c.data["Dic"] + "|" + c.data["CashRegisterCode"] + "|" + c.data["ReceiptType"] +
                                  "|" + c.data["ReceiptNumber"] + "|" + c.data["CreateDate"] + "|" + amount;
        std::vector<unsigned char> pkpBytes;
        // 256 bytes is the signature length of the 2048-bit RSA key that the cipher attribute
        // announces.
        if (!unb64(c.pkp, pkpBytes) || pkpBytes.size() != 256 || !verifySha256(cert.cert, input, pkpBytes)) {
            fail("PKP does not verify over " + input);
        } else {
            std::string okpExpected;
            const std::string hex = hexUpper(digest(EVP_sha1(), pkpBytes.data(), pkpBytes.size()));
            // The OKP is the SHA-1 of the decoded PKP bytes, not of their base64 text: 40 hex
            // digits in five groups of 8 joined by dashes, 44 characters in all.
            for (std::size_t i = 0; i < hex.size(); i += 8) okpExpected += (i ? "-" : "") + hex.substr(i, 8);
            if (c.okp != okpExpected) fail("OKP is not derived from PKP");
        }
        // A resent receipt is recognised by its PKP, while its Uuid has to change. The leading
        // letter keeps receipt and location keys apart.
        countKey = "R" + c.pkp;
    } else {
        xmlNodePtr location = child(data, "Location", kEkasa);
        const auto places = elementChildren(location);
        // The place is recorded before its name is judged, so a request with an unknown element
        // still shows what it held.
        if (places.size() != 1) {
            fail("Location holds no place");
        } else {
            c.locationElement = reinterpret_cast<const char*>(places[0]->name);
            c.locationFields = attributes(places[0]);
            c.locationText = text(places[0]);
            if (!is(places[0], "Gps", kEkasa) && !is(places[0], "PhysicalAddress", kEkasa) &&
                !is(places[0], "Other", kEkasa))
                fail("unknown place element");
        }
        // A location has no receipt code: its whole data element tells a resend.
        countKey = "L" + exclusiveC14n(d.doc, data);
    }
    // A resend carries the previous sending count plus one.
    auto previous = sendingCounts_.find(countKey);
    // The first sending under a key may carry any count from 1 up. After that, 1 must be followed
    // by 2: a 3 is refused as "SendingCount 3 after 1".
    if (previous != sendingCounts_.end() && sendingCount != previous->second + 1)
        fail("SendingCount " + std::to_string(sendingCount) + " after " + std::to_string(previous->second));
    // Forgetting refused counts, the next sending is judged against the last count
    // that passed the checks.
    if (!forgetRefusedCounts_ || c.errors.empty()) sendingCounts_[countKey] = sendingCount;
    // The insert stands first so that counts are remembered while refusing is switched off; once
    // switched on, it also judges against those earlier ones.
    if (!seenCounts_[countKey].insert(sendingCount).second && refuseSeenCounts_)
        fail("SendingCount " + std::to_string(sendingCount) + " seen before");
    return c;
}

// ---------------------------------------------------------------- server

namespace {

// Ends a request's connection in the way the mode names, instead of its answer. The
// server's thread still holds the descriptor and writes its answer there: /dev/null
// takes the socket's place, so that answer goes nowhere and the thread then reads the
// end of the connection.
void endConnection(SSL* ssl, Mode mode) {
    const int fd = SSL_get_fd(ssl);
    if (fd < 0) return;
    switch (mode) {
        case Mode::CloseAfterRequest:
        case Mode::ClosedIdle:
            // Tells the client that the TLS stream ends in order, although no answer came.
            SSL_shutdown(ssl);  // close_notify
            break;
        case Mode::ResetAfterRequest: {
            const linger now{1, 0};  // closing sends RST
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            break;
        }
        case Mode::CutStatusLine: {
            // Eleven bytes that stop inside the status code with no line end, so the client cannot
            // read a status. The size less one leaves out the NUL.
            static const char kStart[] = "HTTP/1.1 20";
            SSL_write(ssl, kStart, sizeof kStart - 1);
            break;
        }
        // The other modes have an answer to send, so the connection stays as it is.
        default:
            return;
    }
    const int nowhere = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nowhere < 0) {
        ::shutdown(fd, SHUT_RD);  // at least the connection ends after the answer
        return;
    }
    ::dup2(nowhere, fd);  // the socket's last descriptor: the connection closes
    ::close(nowhere);
}

}  // namespace

// Prepares the server and its two handlers without opening a port; start does that. libxml2 is
// initialised here, before handler threads parse requests.
EkasaDouble::EkasaDouble(Settings settings) : settings_(std::move(settings)) {
    xmlInitParser();
    X509* cert = settings_.tlsCertificate;
    EVP_PKEY* key = settings_.tlsKey;
    server_ = std::make_unique<httplib::SSLServer>([this, cert, key](SSL_CTX& ctx) {
        // The callback is a static function, so the object is stored in the TLS context for it to
        // find.
        SSL_CTX_set_app_data(&ctx, this);
        SSL_CTX_set_info_callback(&ctx, countHandshake);
        return SSL_CTX_use_certificate(&ctx, cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1 &&
               SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1;
    });
    if (!server_->is_valid()) throw std::runtime_error("eKasa double: bad TLS setup");
    // The library's 5 s also bound the TLS handshake; a client starved of CPU on a
    // loaded machine (tests under sanitizers, one core) must not be dropped by its peer.
    server_->set_read_timeout(60, 0);
    server_->set_write_timeout(60, 0);
    // A client may keep its connection for as many requests as it likes; one idle for
    // the library's 5 s is closed.
    server_->set_keep_alive_max_count(1000000);
    // The library writes an answer's head and body apart: with Nagle's wait the body
    // would wait for the client's delayed acknowledgement of the head (about 40 ms).
    // Accepted connections take the option from the listener.
    server_->set_tcp_nodelay(true);

    server_->Post("/mdu/soap/services/v2", [this](const httplib::Request& req, httplib::Response& res) {
        // Noted for hangUp, which has no other way to reach the open connections.
        if (req.ssl) noteConnection(SSL_get_fd(req.ssl));
        const auto started = std::chrono::steady_clock::now();
        int status = 200;
        std::string type, answer;
        // Success here means that an answer was composed, be it a registration, a fault or an
        // error page. Another value names the way the connection is to end.
        const Mode cut = handlePost(req.body, status, type, answer);
        // The library hands the handler its connection's TLS session read-only; the
        // handler runs on the connection's thread, which uses the session only after it.
        if (cut != Mode::Success && req.ssl) endConnection(const_cast<SSL*>(req.ssl), cut);
        res.status = status;
        res.set_header("Date", httpDate());
        res.set_content(answer, type.c_str());
        // The span includes the wait of a slow answer and the wait for the lock while another
        // request is handled.
        busyMicros_ += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                           .count();
    });
    server_->Options("/mdu/soap/services/v2", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.ssl) noteConnection(SSL_get_fd(req.ssl));
        // Status and counter are shared with the controlling side, so both are touched under the
        // lock.
        std::lock_guard<std::mutex> lock(m_);
        ++probes_;
        res.status = optionsStatus_;
        res.set_header("Date", httpDate());
        res.set_header("Allow", "POST, OPTIONS");
    });
}

EkasaDouble::~EkasaDouble() { stop(); }

// Port 0 or below in the settings takes a free port, and port_ then holds the one really bound,
// for url, hangUp and setDown.
void EkasaDouble::start() {
    if (settings_.port > 0)
        port_ = server_->bind_to_port("127.0.0.1", settings_.port) ? settings_.port : -1;
    else
        port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("eKasa double: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits until the server loop runs, at most about 2 seconds (1000 times 2 ms), and then
    // returns in either case.
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The order matters: release wakes slow answers, the server stops accepting, hangUp ends kept
// connections, and only then can the join return promptly. A second call finds no thread to join,
// so the destructor may follow an explicit stop.
void EkasaDouble::stop() {
    release();
    if (thread_.joinable()) {
        server_->stop();
        hangUp();
        thread_.join();
    }
}

std::string EkasaDouble::url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/mdu/soap/services/v2";
}

void EkasaDouble::queue(Answer answer) {
    std::lock_guard<std::mutex> lock(m_);
    // Cancels an earlier release, so the new slow answer really waits. A release that comes after
    // this but before the request lets the request through at once.
    if (answer.mode == Mode::Delay) isReleased_ = false;
    answers_.push_back(std::move(answer));
}

void EkasaDouble::setRefuseSeenCounts(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    refuseSeenCounts_ = on;
}

void EkasaDouble::setOptionsStatus(int status) {
    std::lock_guard<std::mutex> lock(m_);
    optionsStatus_ = status;
}

void EkasaDouble::setDown(bool down) {
    // Going down keeps port_, so coming up again binds the same address and url stays valid. Slow
    // answers are not released here: the join lasts until their delay ends or release is called.
    // Asking for the present state changes nothing.
    if (down) {
        if (thread_.joinable()) {
            server_->stop();
            // A kept connection would otherwise be served until it idles out.
            hangUp();
            thread_.join();
        }
        return;
    }
    if (thread_.joinable()) return;
    if (!server_->bind_to_port("127.0.0.1", port_)) throw std::runtime_error("eKasa double: cannot bind again");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void EkasaDouble::setForgetRefusedCounts(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    forgetRefusedCounts_ = on;
}

// Drops the modes still queued; one already taken by a request runs on.
void EkasaDouble::clearQueue() {
    std::lock_guard<std::mutex> lock(m_);
    answers_.clear();
}

void EkasaDouble::release() {
    std::lock_guard<std::mutex> lock(m_);
    // Stays set until the next slow answer is queued, so it also covers a request that has not
    // begun to wait yet.
    isReleased_ = true;
    released_.notify_all();
}

// Returns a copy made under the lock, so the caller can read it while the server goes on
// recording.
std::vector<Checked> EkasaDouble::requests() const {
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
}

void EkasaDouble::countHandshake(const SSL* ssl, int where, int) {
    // OpenSSL calls this at many points of a connection; the bit picks the start of a handshake,
    // so one that fails later is counted too.
    if (!(where & SSL_CB_HANDSHAKE_START)) return;
    auto* self = static_cast<EkasaDouble*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (self) ++self->connections_;
}

void EkasaDouble::noteConnection(int fd) {
    std::lock_guard<std::mutex> lock(m_);
    // A set, so a kept connection is held once however many requests it brings. Entries are not
    // removed when a connection closes, which is why hangUp looks at each descriptor again.
    openSockets_.insert(fd);
}

void EkasaDouble::hangUp() {
    std::set<int> sockets;
    {
        std::lock_guard<std::mutex> lock(m_);
        // Takes the whole set and leaves an empty one, so the sockets are handled without holding
        // the lock.
        sockets.swap(openSockets_);
    }
    for (int fd : sockets) {
        // A number noted earlier may belong to another socket by now: only one accepted
        // on the service's own port is a service connection.
        sockaddr_in local{};
        // A descriptor that endConnection pointed at /dev/null is no socket, so getsockname fails
        // and it is skipped.
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != port_)
            continue;
        sockaddr_in peer{};
        length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;  // the listener itself
        // The server's own read ends; it closes the connection once its answer is out.
        ::shutdown(fd, SHUT_RD);
    }
}

int EkasaDouble::probes() const {
    std::lock_guard<std::mutex> lock(m_);
    return probes_;
}

// Gives an empty record before the first request instead of failing.
Checked EkasaDouble::last() const {
    std::lock_guard<std::mutex> lock(m_);
    return requests_.empty() ? Checked{} : requests_.back();
}

// Runs under m_ from start to end, so requests are checked and answered one at a time, except
// while a slow answer waits. With an empty queue the default Answer applies.
Mode EkasaDouble::handlePost(const std::string& body, int& status, std::string& contentType, std::string& answer) {
    std::unique_lock<std::mutex> lock(m_);
    Answer a;
    if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
    }
    // Closed before it was taken: neither checked nor kept.
    if (a.mode == Mode::ClosedIdle) return a.mode;
    Checked checked = check(body);
    // A request refused before its kind was known is numbered like a receipt.
    const bool receipt = checked.kind != "location";
    const std::string id = (receipt ? "O-" : "L-") + std::to_string(nextId_++) + "-TEST";
    const std::string requestUuid = checked.header["Uuid"];
    const std::vector<std::string> errors = checked.errors;
    // Only an answer that registers the request carries an Id.
    const bool registers = errors.empty() && a.mode != Mode::NoId && a.mode != Mode::Fault &&
                           a.mode != Mode::ServerErrorHtml && a.mode != Mode::NotXml;
    if (registers) checked.answerId = id;
    // Recorded before the answer is made, so a request whose answer is slow or never comes is
    // already visible to requests and last.
    requests_.push_back(checked);
    // The service holds the request; its answer never comes.
    if (a.mode == Mode::CloseAfterRequest || a.mode == Mode::ResetAfterRequest || a.mode == Mode::CutStatusLine)
        return a.mode;

    contentType = "application/soap+xml; charset=utf-8";
    // A failed check overrides the queued mode, including a queued fault or delay. The error page
    // and the non-XML body stay, as they stand for something that answers without judging the
    // request.
    if (!errors.empty() && a.mode != Mode::ServerErrorHtml && a.mode != Mode::NotXml) {
        // A request that fails a check is refused like the service refuses it.
        std::string reason;
        for (const auto& e : errors) reason += e + "; ";
        a = Answer{Mode::Fault, -100, "Request refused by the double: " + reason, 400};
    }
    switch (a.mode) {
        case Mode::ServerErrorHtml:
            status = a.httpStatus;
            contentType = "text/html";
            // The built-in page is not well-formed XML: it has a bare ampersand and a b element
            // left open, so a client cannot read it as a SOAP answer.
            answer = !a.page.empty() ? a.page
                                     : "<html><head><title>" + std::to_string(a.httpStatus) +
                                           " Service Unavailable</title></head><body><h1>Proxy & gateway</h1><p>Try "
                                           "<b>later</p></body></html>";
            return Mode::Success;
        case Mode::NotXml:
            status = 200;
            contentType = "text/plain";
            answer = "Service temporarily unavailable";
            return Mode::Success;
        case Mode::Fault:
            status = 400;
            answer = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope xmlns:env=\"") + kSoap12 +
                     "\"><env:Body><env:Fault xmlns:ek=\"" + kEkasa + "\" ek:EkasaErrorCode=\"" +
                     std::to_string(a.faultCode) +
                     "\"><env:Code><env:Value>env:Sender</env:Value></env:Code><env:Reason><env:Text xml:lang=\"sk\">" +
                     xmlEscape(a.faultText) + "</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
            return Mode::Success;
        case Mode::Delay:
            // Waiting gives the lock up, so other requests are served and release can get in. The
            // condition is tested before the wait as well, so an earlier release is not missed.
            // Either way a normal registration follows.
            released_.wait_for(lock, std::chrono::milliseconds(a.delayMs), [this] { return isReleased_; });
            break;
        default:
            break;
    }
    status = 200;
    std::string head;
    // Without a certificate the whole SOAP header is left out. Otherwise the token carries the
    // service's certificate or the other one; the answer has no signature.
    if (a.mode != Mode::NoCertificate) {
        const std::string& cert =
            a.mode == Mode::WrongCertificate ? settings_.otherCertificate : settings_.serviceCertificate;
        head = std::string("<soap:Header><wsse:Security xmlns:wsse=\"") + kWsse + "\" xmlns:wsu=\"" + kWsu +
               "\"><wsse:BinarySecurityToken EncodingType=\"" + kB64 + "\" ValueType=\"" + kX509 +
               "\" wsu:Id=\"X509-1\">" + cert + "</wsse:BinarySecurityToken></wsse:Security></soap:Header>";
    }
    const char* kind = receipt ? "Receipt" : "Location";
    // nextId_ has moved on since the id was made, so with no other request in between, O-7-TEST
    // goes with the Uuid double-8. RequestUuid returns the client's own text and is therefore
    // escaped. With NoId the data element comes without its Id.
    answer = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope xmlns:soap=\"") + kSoap12 + "\">" +
             head + "<soap:Body><ns2:Register" + kind + "Response xmlns:ns2=\"" + kEkasa +
             "\"><ns2:Header ProcessDate=\"" + isoNow(a.processDateAheadS) + "\" Uuid=\"double-" + std::to_string(nextId_) +
             "\" RequestUuid=\"" + xmlEscape(requestUuid) + "\"/><ns2:" + kind + "Data" +
             (a.mode == Mode::NoId ? std::string() : " Id=\"" + id + "\"") + "/></ns2:Register" + kind +
             "Response></soap:Body></soap:Envelope>";
    return Mode::Success;
}

}  // namespace ekasadouble
