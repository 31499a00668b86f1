/*
 * Builds, loads, searches and serialises the SOAP envelopes of requests and answers. Envelope owns
 * the pugixml document, while its head and body objects keep handles to nodes inside it, set by
 * write() for new requests and by read() for loaded text. Lookups go by local name and leave a
 * null handle for what is missing; the required nodes are checked separately before a stored
 * request is signed again. The functions at the end extract what a bill needs from a request and
 * its answer.
 */
#include "ekasa/Envelope.h"
#include "ekasa/EnvelopeFwd.h"
#include "ekasa/RegistrationResult.h"

#include "ekasa/Namespaces.h"
#include "ekasa/StringWriter.h"
#include "ekasa/detail/Text.h"
#include "foundation/Clock.h"
#include "foundation/Utils.h"

#include <chrono>
#include <cstring>

namespace EKasa {

XmlParserException::XmlParserException(const std::string& description)
    : FmException(-1118, "Xml parsing failed: " + description) {}
XmlParserException::~XmlParserException() = default;

XmlNodeException::XmlNodeException(const std::string& what) : FmException(-1122, "Xml node not found: " + what) {}
XmlNodeException::~XmlNodeException() = default;

// Carries the same code -1118 as XmlParserException, so a handler must go by type or text to tell
// the two apart.
XmlStorageException::XmlStorageException(const std::string& folder)
    : FmException(-1118, "Nemozno vytvorit '" + folder + detail::messageText("' adresár")) {}
XmlStorageException::~XmlStorageException() = default;

UnknownResponseException::UnknownResponseException(std::string responseText)
    : FmException(-1018, "Unexpected response recieved from EKasa server"), response(std::move(responseText)) {}
UnknownResponseException::~UnknownResponseException() = default;

XmlHead::~XmlHead() = default;
XmlHeadResponse::~XmlHeadResponse() = default;
XmlBody::~XmlBody() = default;
XmlReceiptRequest::~XmlReceiptRequest() = default;
XmlLocationRequest::~XmlLocationRequest() = default;
XmlResponse::~XmlResponse() = default;
XmlReceiptResponse::~XmlReceiptResponse() = default;
XmlLocationResponse::~XmlLocationResponse() = default;

namespace {

// Accepts the full name or the part after the first colon: "ekasa:Header" matches "ekasa:Header"
// and "Header", but not "soap-env:Header". The comparison is exact, so "Signature" does not find
// "SignatureValue".
bool nameMatches(const char* full, const std::string& name) {
    if (name == full) return true;
    const char* colon = std::strchr(full, ':');
    return colon && name == colon + 1;
}

// The next node after `node` in document order within the subtree of `start`
// (without recursion: answers come from outside and may nest deeply).
pugi::xml_node nextInSubtree(pugi::xml_node node, const pugi::xml_node& start) {
    // Goes down first, otherwise up until a node has a next sibling. Reaching `start` ends the
    // walk, so its own siblings are never visited; for a start holding a(b) and c the order is a,
    // b, c, then null.
    if (pugi::xml_node child = node.first_child()) return child;
    while (node != start && !node.next_sibling()) node = node.parent();
    return node == start ? pugi::xml_node() : node.next_sibling();
}

// The search includes `start` itself and returns the first match in document order. A null start
// gives a null result, so lookups can be chained through nodes that are missing.
pugi::xml_node findIn(const std::string& name, const pugi::xml_node& start) {
    for (pugi::xml_node n = start; n; n = nextInSubtree(n, start))
        if (n.type() == pugi::node_element && nameMatches(n.name(), name)) return n;
    return {};
}

// The first text node below `node` in document order.
pugi::xml_node firstTextBelow(const pugi::xml_node& node) {
    // CDATA counts as text as well. An element without text gives a null handle, which the signing
    // steps must replace by a new text node before they can store a value.
    if (!node) return {};
    for (pugi::xml_node n = nextInSubtree(node, node); n; n = nextInSubtree(n, node))
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) return n;
    return {};
}

pugi::xml_node rootElement(const pugi::xml_document& doc) { return doc.document_element(); }

// pugixml copies names and values, so callers may pass the c_str() of a local string.
pugi::xml_node appendElement(pugi::xml_node parent, const char* name,
                             std::initializer_list<std::pair<const char*, const char*>> attributes = {}) {
    pugi::xml_node e = parent.append_child(name);
    for (const auto& [n, v] : attributes) e.append_attribute(n).set_value(v);
    return e;
}

std::string hash(const char* id) { return std::string("#") + id; }

}  // namespace

pugi::xml_node findNode(const std::string& name, const pugi::xml_node& start) {
    if (name.empty()) return {};
    return findIn(name, start);
}

// ---------------------------------------------------------------- head

void XmlHead::write() {
    // Expects the soap-env:Envelope element to be the document's last child already. Runs before
    // the body is written, because SOAP wants the Header ahead of the Body and both are appended.
    pugi::xml_node envelope = document->last_child();
    headerNode = appendElement(envelope, "soap-env:Header");
    securityNode = appendElement(headerNode, "wsse:Security", {{"xmlns:wsu", ns::wsu}, {"xmlns:wsse", ns::wsse}});
    tokenNode = appendElement(securityNode, "wsse:BinarySecurityToken",
                              {{"EncodingType", ns::base64Binary}, {"wsu:Id", ns::tokenId}, {"ValueType", ns::x509v3}});
    // An empty text node is created now so that setToken can fill it through the handle; the
    // digest and signature values get theirs in the same way below.
    tokenText = tokenNode.append_child(pugi::node_pcdata);
    signatureNode = appendElement(securityNode, "ds:Signature", {{"Id", ns::signatureId}, {"xmlns:ds", ns::dsig}});
    signedInfoNode = appendElement(signatureNode, "ds:SignedInfo");
    canonicalizationNode = appendElement(signedInfoNode, "ds:CanonicalizationMethod", {{"Algorithm", ns::excC14n}});
    appendElement(canonicalizationNode, "ec:InclusiveNamespaces", {{"xmlns:ec", ns::excC14n}});
    appendElement(signedInfoNode, "ds:SignatureMethod", {{"Algorithm", ns::rsaSha256}});
    // Must be built from the same id that writeBodyElement puts into wsu:Id, or the signature
    // would refer to no element.
    const std::string bodyRef = hash(ns::bodyId);
    referenceNode = appendElement(signedInfoNode, "ds:Reference", {{"URI", bodyRef.c_str()}});
    pugi::xml_node transforms = appendElement(referenceNode, "ds:Transforms");
    transformNode = appendElement(transforms, "ds:Transform", {{"Algorithm", ns::excC14n}});
    appendElement(transformNode, "ec:InclusiveNamespaces", {{"xmlns:ec", ns::excC14n}});
    appendElement(referenceNode, "ds:DigestMethod", {{"Algorithm", ns::sha256}});
    digestValueNode = appendElement(referenceNode, "ds:DigestValue");
    digestValueText = digestValueNode.append_child(pugi::node_pcdata);
    signatureValueNode = appendElement(signatureNode, "ds:SignatureValue");
    signatureValueText = signatureValueNode.append_child(pugi::node_pcdata);
    keyInfoNode = appendElement(signatureNode, "ds:KeyInfo", {{"Id", ns::keyInfoId}});
    tokenReferenceNode = appendElement(keyInfoNode, "wsse:SecurityTokenReference", {{"wsu:Id", ns::tokenReferenceId}});
    // Points back to the BinarySecurityToken above, whose wsu:Id is the same constant, so that a
    // verifier finds the certificate.
    const std::string tokenRef = hash(ns::tokenId);
    keyReferenceNode =
        appendElement(tokenReferenceNode, "wsse:Reference", {{"ValueType", ns::x509v3}, {"URI", tokenRef.c_str()}});
}

// Collects handles without refusing anything: a missing node stays null, and requireSignatureNodes
// decides later whether that matters.
void XmlHead::read() {
    headerNode = findNode("Header", document->last_child());
    if (!headerNode) return;
    securityNode = findNode("Security", headerNode);
    tokenNode = findNode("BinarySecurityToken", headerNode);
    if (tokenNode) certificate = tokenNode.text().get();
    tokenText = firstTextBelow(tokenNode);
    signatureNode = findNode("Signature", headerNode);
    signedInfoNode = findNode("SignedInfo", headerNode);
    canonicalizationNode = findNode("CanonicalizationMethod", headerNode);
    // The wsse:Reference inside KeyInfo has the same local name; the one in SignedInfo is found
    // because it comes first in document order.
    referenceNode = findNode("Reference", headerNode);
    transformNode = findNode("Transform", headerNode);
    digestValueNode = findNode("DigestValue", referenceNode);
    // Searched from the Reference just found, so a null Reference leaves both digest handles null
    // as well.
    digestValueText = firstTextBelow(digestValueNode);
    if (!signatureNode) return;
    signatureValueNode = findNode("SignatureValue", signatureNode);
    signatureValueText = firstTextBelow(signatureValueNode);
    keyInfoNode = findNode("KeyInfo", signatureNode);
    if (!keyInfoNode) return;
    tokenReferenceNode = findNode("SecurityTokenReference", keyInfoNode);
}

void XmlHead::requireSignatureNodes() {
    // Without a SOAP header the search finds the ekasa:Header of the body instead.
    if (!headerNode || headerNode.parent() != document->document_element()) throw XmlNodeException("Header");
    // Checked in this order, so the exception names the first node that is missing. The table
    // holds pointers to the member handles and copies none of them.
    const std::pair<const pugi::xml_node*, const char*> required[] = {
        {&tokenNode, "BinarySecurityToken"},
        {&signatureNode, "Signature"}, {&signedInfoNode, "SignedInfo"},
        {&referenceNode, "Reference"}, {&digestValueNode, "DigestValue"},
        {&signatureValueNode, "SignatureValue"},
    };
    for (const auto& [node, name] : required)
        if (!*node) throw XmlNodeException(name);
    // Elements that were loaded empty have no text node. The nodes are added only after every
    // check has passed, so a refusal leaves the document unchanged.
    if (!tokenText) tokenText = tokenNode.append_child(pugi::node_pcdata);
    if (!digestValueText) digestValueText = digestValueNode.append_child(pugi::node_pcdata);
    if (!signatureValueText) signatureValueText = signatureValueNode.append_child(pugi::node_pcdata);
}

// ---------------------------------------------------------------- bodies

namespace {

// Declares the wsu prefix on the Body itself, since the declaration on wsse:Security is not in
// scope here.
pugi::xml_node writeBodyElement(pugi::xml_document* document) {
    return appendElement(document->last_child(), "soap-env:Body", {{"xmlns:wsu", ns::wsu}, {"wsu:Id", ns::bodyId}});
}

}  // namespace

void XmlReceiptRequest::write() {
    bodyNode = writeBodyElement(document);
    pugi::xml_node request = appendElement(bodyNode, "ekasa:RegisterReceiptRequest", {{"xmlns:ekasa", ns::ekasa2}});
    headerNode = appendElement(request, "ekasa:Header");
    dataNode = appendElement(request, "ekasa:ReceiptData");
    validationCodeNode = appendElement(request, "ekasa:ValidationCode");
    // PKP has to stay the first child and OKP the last: Client::writeValidationCode fills them by
    // position, not by name.
    appendElement(validationCodeNode, "ekasa:PKP", {{"cipher", "RSA2048"}, {"digest", "SHA256"}, {"encoding", "base64"}});
    appendElement(validationCodeNode, "ekasa:OKP", {{"digest", "SHA1"}, {"encoding", "base16"}});
}

void XmlReceiptRequest::read() {
    bodyNode = findNode("Body", rootElement(*document));
    if (bodyNode) {
        // Searching from the Body finds ekasa:Header; from the root the SOAP header would come
        // first, as it has the same local name.
        headerNode = findNode("Header", bodyNode);
        dataNode = findNode("ReceiptData", bodyNode);
        validationCodeNode = findNode("ValidationCode", bodyNode);
    }
    // The other nodes are searched only inside the Body, so for a newly made object this fires
    // when the Body is missing. Any other absent node just leaves its handle null, which users
    // such as createDate test for.
    if (!bodyNode && !headerNode && !dataNode && !validationCodeNode) throw XmlNodeException("Missing node in receipt body");
}

void XmlLocationRequest::write() {
    bodyNode = writeBodyElement(document);
    pugi::xml_node request = appendElement(bodyNode, "ekasa:RegisterLocationRequest", {{"xmlns:ekasa", ns::ekasa2}});
    headerNode = appendElement(request, "ekasa:Header");
    dataNode = appendElement(request, "ekasa:LocationData");
}

void XmlLocationRequest::read() {
    bodyNode = findNode("Body", rootElement(*document));
    if (bodyNode) {
        headerNode = findNode("Header", bodyNode);
        dataNode = findNode("LocationData", bodyNode);
    }
    // The refusal carries -1114 here, while a receipt body without its nodes is refused with the
    // -1122 of XmlNodeException.
    if (!bodyNode && !headerNode && !dataNode) detail::fail(-1114, "Nepodarilo sa načítať všetky xml elementy");
}

void XmlResponse::readAnswer(const char* dataName) {
    const pugi::xml_node root = rootElement(*document);
    faultNode = findNode("Fault", root);
    // With a fault the body, header and data handles stay null, so faultNode has to be tested
    // before they are used. Nothing is thrown when all of them are missing.
    if (faultNode) return;
    bodyNode = findNode("Body", root);
    headerNode = findNode("Header", bodyNode);
    dataNode = findNode(dataName, bodyNode);
}

void XmlReceiptResponse::read() { readAnswer("ReceiptData"); }
void XmlLocationResponse::read() { readAnswer("LocationData"); }

// ---------------------------------------------------------------- envelope

std::unique_ptr<Envelope> Envelope::create(Kind kind) {
    std::unique_ptr<Envelope> e(new Envelope());
    // Head and body keep this pointer to the envelope's own document, so the envelope must stay at
    // its address; callers pass the unique_ptr around instead.
    pugi::xml_document* doc = &e->document;
    switch (kind) {
        case ReceiptRequest:
        case LocationRequest:
            appendElement(*doc, "soap-env:Envelope", {{"xmlns:soap-env", ns::soap12}});
            e->head_ = std::make_unique<XmlHead>(doc);
            // The header is written at once, but the body object is only created: the caller must
            // still call body()->write(). Answer envelopes get an empty document, to be loaded and
            // then read.
            e->head_->write();
            if (kind == ReceiptRequest) e->body_ = std::make_unique<XmlReceiptRequest>(doc);
            else e->body_ = std::make_unique<XmlLocationRequest>(doc);
            // Client::send uses this kind to create the envelope for the answer to the request.
            e->responseKind_ = kind == ReceiptRequest ? ReceiptResponse : LocationResponse;
            break;
        case LocationResponse:
            e->head_ = std::make_unique<XmlHeadResponse>(doc);
            e->body_ = std::make_unique<XmlLocationResponse>(doc);
            e->responseKind_ = LocationResponse;
            break;
        case ReceiptResponse:
        // A kind outside the enumerated ones is treated as a receipt answer.
        default:
            e->head_ = std::make_unique<XmlHeadResponse>(doc);
            e->body_ = std::make_unique<XmlReceiptResponse>(doc);
            e->responseKind_ = ReceiptResponse;
            break;
    }
    return e;
}

Envelope::Envelope(const char* storedRequest) {
    // A null pointer is read as empty text, which pugixml refuses for want of a document element,
    // so both end in XmlParserException.
    pugi::xml_parse_result parsed = document.load_string(storedRequest ? storedRequest : "");
    if (!parsed) throw XmlParserException(parsed.description());
    const pugi::xml_node root = rootElement(document);
    // The kind of a stored request follows from the element it contains, with the receipt tried
    // first; text holding neither element is refused before a body object exists.
    if (findNode("RegisterReceiptRequest", root)) {
        responseKind_ = ReceiptResponse;
        body_ = std::make_unique<XmlReceiptRequest>(&document);
    } else if (findNode("RegisterLocationRequest", root)) {
        responseKind_ = LocationResponse;
        body_ = std::make_unique<XmlLocationRequest>(&document);
    } else {
        throw XmlNodeException("Xml is missing body element");
    }
    head_ = std::make_unique<XmlHead>(&document);
    body_->read();
    head_->read();
}

Envelope::~Envelope() {
    // Head and body refer to nodes of `document`, so they are released first, while it still
    // exists.
    head_.reset();
    body_.reset();
}

std::tm Envelope::createDate() const {
    std::string text;
    // A missing attribute reads as "" in pugixml, so no body, no data node and no CreateDate all
    // reach parseIsoDateTime as empty text, together with the present time of ClockLocator.
    if (body_ && body_->dataNode) text = body_->dataNode.attribute("CreateDate").value();
    const time_t now = std::chrono::system_clock::to_time_t(ClockLocator::get().now());
    return parseIsoDateTime(text, now);
}

std::string Envelope::toString() const {
    std::string out;
    StringWriter writer(out);
    // The indent is empty. Blanks or line breaks added inside a signed body would change the text
    // the digest was made of.
    document.save(writer, "", requestSaveFlags, pugi::encoding_utf8);
    return out;
}

}  // namespace EKasa

// ---- what a bill asks of its envelopes ---------------------------------------------


namespace EKasa {

namespace {
// Local name of an element, namespace prefix dropped.
std::string_view localName(const char* name) {
    // "ekasa:PKP" becomes "PKP"; a name without a colon is returned whole. The view points into
    // the caller's string and must not outlive it.
    std::string_view n(name);
    size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}
}  // namespace

// "err" means that the request is not a receipt request. A receipt request lacking the
// ValidationCode or the named child gives an empty string, because a null node has no children to
// walk.
std::string validationCodeText(const Envelope& request, const char* name) {
    auto* body = dynamic_cast<const XmlReceiptRequest*>(request.body());
    if (!body) return "err";
    for (pugi::xml_node child : body->validationCodeNode.children())
        if (localName(child.name()) == name) return child.child_value();
    return "";
}

// A null answer stands for a request that got none, and becomes the notVerified result, so callers
// need no check of their own.
RegistrationResult registrationResultOf(const Envelope* answer) {
    return answer ? RegistrationResult(*answer) : RegistrationResult::notVerified();
}

}  // namespace EKasa
