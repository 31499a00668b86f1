/*
 * Signs receipts and request envelopes with one key and builds the exact bytes that get signed.
 * For a receipt, signPkp stores the signature in lastPkp and both text methods derive their codes
 * from it, so signPkp has to run first. For an envelope, signEnvelope passes the Body and then
 * SignedInfo through canonicalize, which lets a Canonicalizer walk the tree and write it in a
 * fixed form. The receiver must arrive at the same bytes, so a change to namespace, order or
 * escaping rules here makes signatures fail.
 */
#include "ekasa/Signature.h"

#include "ekasa/Envelope.h"
#include "foundation/Base64.h"
#include "foundation/OpenSSLv2.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace EKasa {

// ---------------------------------------------------------------- PKP / OKP

void Signer::signPkp(const std::string& input) {
    // The key signs the 32-byte digest, not the input itself. If signing throws, the assignment
    // does not happen and lastPkp still holds the previous receipt's value.
    const Sha256Digest digest = sha256Digest(input);
    lastPkp = keys.sign(digest.data(), static_cast<int16_t>(digest.size()));
}

std::string Signer::pkpText() const { return base64Encode(lastPkp.data(), lastPkp.size()); }

std::string Signer::okpText() const {
    const Sha1Digest digest =
        sha1Digest(std::string_view(reinterpret_cast<const char*>(lastPkp.data()), lastPkp.size()));
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // 20 digest bytes give 40 hex digits, and the four dashes make 44.
    out.reserve(44);
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // A dash goes before bytes 4, 8, 12 and 16, but not before byte 0, so the text neither
        // starts nor ends with one.
        if (i && i % 4 == 0) out += '-';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

// ---------------------------------------------------------------- canonical form

namespace {

constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

using NsStack = std::vector<std::pair<std::string_view, std::string_view>>;

// The URI bound to a prefix, innermost first; null when it is not bound.
const std::string_view* lookup(const NsStack& stack, std::string_view prefix) {
    // Searched from the back because inner declarations are pushed later and must hide outer ones
    // with the same prefix.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (it->first == prefix) return &it->second;
    return nullptr;
}

// "ds:Reference" gives "ds". A name without a colon gives the empty prefix, the same key
// declaredPrefix uses for a plain xmlns, so both meet in lookup.
std::string_view prefixOf(std::string_view qname) {
    const auto colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string_view localOf(std::string_view qname) {
    const auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// A namespace declaration: "xmlns" (prefix "") or "xmlns:p".
bool declaredPrefix(std::string_view name, std::string_view& prefix) {
    if (name == "xmlns") {
        prefix = {};
        return true;
    }
    if (name.size() > 6 && name.compare(0, 6, "xmlns:") == 0) {
        prefix = name.substr(6);
        return true;
    }
    return false;
}

void pushDeclarations(const pugi::xml_node& e, NsStack& stack) {
    for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
        std::string_view prefix;
        if (declaredPrefix(a.name(), prefix)) stack.emplace_back(prefix, a.value());
    }
}

// Tab, LF and CR become character references because a parser would otherwise normalize them to
// spaces in an attribute value. The ">" stays as it is here, unlike in appendText.
void appendAttributeValue(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#x9;"; break;
            case '\n': out += "&#xA;"; break;
            case '\r': out += "&#xD;"; break;
            default: out += c;
        }
    }
}

// Text as a parser reads it back from the written document: pugixml writes CR
// as is, and every XML parser turns CR LF and a lone CR into LF.
void appendText(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r':
                out += '\n';
                // Skips the LF of a CR LF pair, which would otherwise give two line ends.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                break;
            default: out += c;
        }
    }
}

// Holds the state of one walk. inScope lists the declarations in force in the source tree,
// rendered those already written to the output; a declaration is due where the two differ. Both
// hold views into the pugixml document, so the document must not change during the walk.
struct Canonicalizer {
    std::string out;
    NsStack inScope;
    NsStack rendered;

    struct Attr {
        std::string_view uri, local, qname, value;
    };

    // An element whose end tag is still due, with the sizes both namespace stacks had before it.
    // Cutting the stacks back to these marks ends the element's declarations.
    struct Frame {
        pugi::xml_node node;
        std::size_t scopeMark;
        std::size_t renderedMark;
    };
    std::vector<Frame> open;

    // Walks the subtree without recursion: stored requests are read back from
    // files and may nest deeply.
    void run(const pugi::xml_node& top) {
        // For an element a holding an empty b and then the text t, the loop opens b, finds no
        // child, closes b, goes on to t, finds no sibling and closes a. An empty element is thus
        // written as a start and an end tag.
        startTag(top);
        pugi::xml_node next = top.first_child();
        while (!open.empty()) {
            if (next) {
                if (next.type() == pugi::node_element) {
                    startTag(next);
                    next = next.first_child();
                    continue;
                }
                // CDATA content goes out as ordinary escaped text, without its section markers.
                if (next.type() == pugi::node_pcdata || next.type() == pugi::node_cdata) appendText(out, next.value());
                next = next.next_sibling();
            } else {
                const Frame f = open.back();
                open.pop_back();
                out += "</";
                out += f.node.name();
                out += '>';
                inScope.resize(f.scopeMark);
                rendered.resize(f.renderedMark);
                // Once the top element is closed, its siblings are not followed, since they lie
                // outside the subtree.
                if (!open.empty()) next = f.node.next_sibling();
            }
        }
    }

    void startTag(const pugi::xml_node& e) {
        // The marks are taken before the element's own declarations are pushed, otherwise they
        // would stay in force after its end tag.
        open.push_back({e, inScope.size(), rendered.size()});
        pushDeclarations(e, inScope);
        const std::string_view qname = e.name();
        // Prefixes the element visibly uses: its own, and those of its attributes.
        std::vector<std::string_view> used;
        // An element without a prefix adds the empty one, which stands for the default namespace.
        // Attributes without a prefix add nothing, because the default namespace does not apply to
        // them.
        used.push_back(prefixOf(qname));
        std::vector<Attr> attrs;
        for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
            std::string_view prefix;
            if (declaredPrefix(a.name(), prefix)) continue;
            const std::string_view name = a.name();
            const std::string_view p = prefixOf(name);
            std::string_view uri;
            if (!p.empty()) {
                // The xml prefix is bound by definition, so it gets its URI for sorting but is not
                // entered in used and causes no declaration.
                if (p == "xml") {
                    uri = kXmlNamespace;
                } else {
                    used.push_back(p);
                    if (const std::string_view* u = lookup(inScope, p)) uri = *u;
                }
            }
            attrs.push_back({uri, p.empty() ? name : localOf(name), name, a.value()});
        }
        // Sorting puts declarations in prefix order with the default one first; unique then works
        // because equal prefixes are neighbours.
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());

        out += '<';
        out += qname;
        for (std::string_view p : used) {
            const std::string_view* uri = lookup(inScope, p);
            // This pointer leads into rendered and is invalid after an emplace_back, so the
            // comparison has to come before the push.
            const std::string_view* before = lookup(rendered, p);
            if (p.empty()) {
                // No binding counts as the empty URI. So xmlns="" is written just where a default
                // namespace already in the output has to be undone.
                const std::string_view u = uri ? *uri : std::string_view();
                const std::string_view b = before ? *before : std::string_view();
                if (u == b) continue;
                out += " xmlns=\"";
                appendAttributeValue(out, u);
                out += '"';
                rendered.emplace_back(p, u);
            } else {
                if (!uri || (before && *before == *uri)) continue;
                out += " xmlns:";
                out += p;
                out += "=\"";
                appendAttributeValue(out, *uri);
                out += '"';
                rendered.emplace_back(p, *uri);
            }
        }
        // Attributes without a prefix have an empty URI and come first: b, x:a and a are written
        // as a, b, x:a. The URI decides, not the prefix text.
        std::sort(attrs.begin(), attrs.end(), [](const Attr& a, const Attr& b) {
            return a.uri != b.uri ? a.uri < b.uri : a.local < b.local;
        });
        for (const Attr& a : attrs) {
            out += ' ';
            out += a.qname;
            out += "=\"";
            appendAttributeValue(out, a.value);
            out += '"';
        }
        out += '>';
    }
};

}  // namespace

std::string escapeAttributeValue(std::string_view text) {
    std::string out;
    appendAttributeValue(out, text);
    return out;
}

std::string escapeText(std::string_view text) {
    std::string out;
    appendText(out, text);
    return out;
}

std::string canonicalize(const pugi::xml_node& element) {
    Canonicalizer c;
    if (element.type() != pugi::node_element) return {};
    // Declarations of the ancestors are in force inside the subtree.
    std::vector<pugi::xml_node> ancestors;
    for (pugi::xml_node a = element.parent(); a && a.type() == pugi::node_element; a = a.parent())
        ancestors.push_back(a);
    // The ancestors were collected from the inside out and are pushed in reverse, so lookup meets
    // the nearest one first. They go into inScope but not into rendered, so a prefix declared on
    // the envelope is written again at the first element of the subtree that uses it.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) pushDeclarations(*it, c.inScope);
    c.out.reserve(4096);
    c.run(element);
    return std::move(c.out);
}

void signEnvelope(const Signer& signer, Envelope& envelope) {
    XmlHead* head = envelope.head();
    XmlBody* body = envelope.body();
    if (!head) throw XmlNodeException("Header");
    if (!body || !body->bodyNode) throw XmlNodeException("Body");
    // The checks come before the first write, so an envelope that lacks a part is left unchanged.
    head->requireSignatureNodes();
    const std::string canonicalBody = canonicalize(body->bodyNode);
    // The digest must be in place before SignedInfo is canonicalized, because SignedInfo contains
    // it and the signature covers it. A later change to the Body or SignedInfo calls for signing
    // again.
    head->digestValueText.set_value(sha256Base64(canonicalBody).c_str());
    const std::string canonicalSignedInfo = canonicalize(head->signedInfoNode);
    const Sha256Digest digest = sha256Digest(canonicalSignedInfo);
    const std::vector<uint8_t> signature = signer.keys.sign(digest.data(), static_cast<int16_t>(digest.size()));
    head->signatureValueText.set_value(base64Encode(signature.data(), signature.size()).c_str());
}

}  // namespace EKasa
