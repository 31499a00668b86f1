#pragma once
// The XML signature of eKasa requests (WS-Security header, RSA-SHA256 over the
// Exclusive XML Canonicalization of SignedInfo, SHA-256 digest of the canonical
// soap-env:Body) and the receipt codes PKP and OKP made with the same key.
#include "foundation/Certificates.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace EKasa {

class Envelope;

// The key of the client certificate and the PKP of the last receipt it signed.
class Signer {
public:
    explicit Signer(const Pkcs12Identity& certificate) : keys(certificate) {}

    // SHA-256 of the input, signed RSA PKCS#1 v1.5; becomes lastPkp.
    void signPkp(const std::string& input);
    // Base64 of lastPkp (344 characters for RSA-2048).
    std::string pkpText() const;
    // SHA-1 of lastPkp in upper-case hex, five groups of eight joined by "-".
    std::string okpText() const;

    RsaKeyPair keys;
    std::vector<uint8_t> lastPkp;
};

// Exclusive XML Canonicalization 1.0 (without comments, empty inclusive prefix
// list) of the element's subtree, as the receiver computes it from the document
// that pugixml writes: namespace declarations only where visibly used and not yet
// in force in the output, attributes in namespace-URI/local-name order, text and
// attribute values escaped, line ends of text as the parser delivers them.
std::string canonicalize(const pugi::xml_node& element);

// Attribute-value and text escaping of the canonical form.
std::string escapeAttributeValue(std::string_view text);
std::string escapeText(std::string_view text);

// Fills ds:DigestValue (canonical Body) and then ds:SignatureValue (canonical
// SignedInfo). The body and the token must be complete; XmlNodeException (-1122)
// when the envelope lacks a part signing writes to; OpenSSLException when the key
// cannot sign.
void signEnvelope(const Signer& signer, Envelope& envelope);

}  // namespace EKasa
