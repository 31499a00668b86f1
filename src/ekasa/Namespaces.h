/*
 * Gathers the fixed strings that name XML namespaces, algorithms and element ids in the messages.
 * They are compared character by character, so a lost trailing '#' or a changed letter case makes
 * a different identifier.
 */
#pragma once
// Namespace and algorithm identifiers of the eKasa SOAP messages.
namespace EKasa::ns {

inline constexpr const char* soap12 = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* wsu =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr const char* wsse =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* base64Binary =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
inline constexpr const char* x509v3 =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
inline constexpr const char* dsig = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* excC14n = "http://www.w3.org/2001/10/xml-exc-c14n#";
// Names the signature algorithm, while sha256 below names the digest alone; the two are not
// interchangeable.
inline constexpr const char* rsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr const char* sha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
inline constexpr const char* ekasa2 = "http://financnasprava.sk/ekasa/schema/v2";

// The fixed identifiers that tie the signature to the body and the token.
inline constexpr const char* tokenId = "id-TheWsuId";
// Ids must be unique within one message, since a same-document reference is '#' followed by the
// id.
inline constexpr const char* signatureId = "id-TheSignature";
inline constexpr const char* bodyId = "id-TheBodyId";
// This id has no "id-" prefix, unlike its neighbours.
inline constexpr const char* keyInfoId = "TheKeyInfo";
inline constexpr const char* tokenReferenceId = "id-TheSecurityTokenReference";

}  // namespace EKasa::ns
