/*
 * Checks request envelopes without a network, from looking up nodes through building and
 * re-reading a request to canonicalising and signing it. The canonical form is compared with one
 * made separately from the serialised text, since a digest over even slightly different bytes
 * would not match at the receiver. An envelope made from a kind gets its body written before it is
 * turned into text or signed, while one made from text takes its kind from the elements it finds.
 * No test depends on another having run.
 */
#include "EkasaDouble.h"
#include "EkasaFixtures.h"
#include "EkasaTestUtil.h"
#include "ekasa/Envelope.h"
#include "ekasa/Namespaces.h"
#include "ekasa/Signature.h"
#include "ekasa/StringWriter.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

using namespace EKasa;
using ekasatest::failureOf;

namespace {

// An empty handle becomes "(none)", so a failed lookup can stand in the tables as an expected
// value and shows up readably in a failure message.
std::string nameOf(const pugi::xml_node& n) { return n ? n.name() : "(none)"; }

// A name matches either the whole node name or what follows its first colon, with case respected:
// for a:b:c, "b:c" matches and "c" does not. An empty name matches nothing, and the start node is
// itself a candidate, as the Envelope row shows.
TEST(Envelope, FindNodeComparesWholeAndLocalNames) {
    pugi::xml_document doc;
    doc.load_string("<s:Envelope><s:Header><w:Security/></s:Header><s:Body><e:Req><e:Header a=\"1\"/>"
                    "<a:b:c/><ns2:ReceiptData Id=\"x\"/></e:Req></s:Body></s:Envelope>");
    const pugi::xml_node root = doc.document_element();
    struct Row { const char* name; const char* found; };
    const Row rows[] = {
        {"Header", "s:Header"},  {"e:Header", "e:Header"}, {"Security", "w:Security"},
        {"b:c", "a:b:c"},        {"c", "(none)"},         {"ReceiptData", "ns2:ReceiptData"},
        {"header", "(none)"},    {"", "(none)"},          {"Envelope", "s:Envelope"},
    };
    for (const auto& r : rows) EXPECT_EQ(nameOf(findNode(r.name, root)), r.found) << r.name;
    // Starting at the Body is how the inner header is reached by its local name; from the root the
    // same name stops at the SOAP header.
    EXPECT_EQ(nameOf(findNode("Header", findNode("Body", root))), "e:Header");
    EXPECT_FALSE(findNode("Header", pugi::xml_node()));
}

TEST(Envelope, RequestLayoutWithFixedIds) {
    auto e = Envelope::create(Envelope::ReceiptRequest);
    e->body()->write();
    EXPECT_EQ(e->responseKind(), Envelope::ReceiptResponse);
    EXPECT_EQ(Envelope::create(Envelope::LocationRequest)->responseKind(), Envelope::LocationResponse);
    const std::string text = e->toString();
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?><soap-env:Envelope xmlns:soap-env=\"", 0), 0u) << text;
    for (const char* part : {"wsu:Id=\"id-TheWsuId\"", "<ds:Signature Id=\"id-TheSignature\"",
                             "<ds:KeyInfo Id=\"TheKeyInfo\">", "URI=\"#id-TheBodyId\"", "URI=\"#id-TheWsuId\"",
                             "<soap-env:Body xmlns:wsu=", "wsu:Id=\"id-TheBodyId\"",
                             "<ekasa:PKP cipher=\"RSA2048\" digest=\"SHA256\" encoding=\"base64\"",
                             "<ekasa:OKP digest=\"SHA1\" encoding=\"base16\""})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    // Line breaks between elements would be text nodes, and so part of the canonical form that is
    // digested.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_LT(text.find("soap-env:Header"), text.find("soap-env:Body"));
    // The SOAP header comes first in document order; the eKasa header lies in the body.
    EXPECT_EQ(nameOf(findNode("Header", e->document.document_element())), "soap-env:Header");
    EXPECT_EQ(nameOf(e->body()->headerNode), "ekasa:Header");
}

// The text alone must bring back the request kind, the typed body and the node handles, because a
// stored request is re-stamped and sent again from it.
TEST(Envelope, RebuiltFromStoredText) {
    auto built = Envelope::create(Envelope::ReceiptRequest);
    built->body()->write();
    built->body()->dataNode.append_attribute("CreateDate") = "2024-05-01T10:15:30+02:00";
    Envelope again(built->toString().c_str());
    EXPECT_EQ(again.responseKind(), Envelope::ReceiptResponse);
    EXPECT_TRUE(dynamic_cast<XmlReceiptRequest*>(again.body()));
    EXPECT_FALSE(dynamic_cast<XmlHeadResponse*>(again.head()));
    EXPECT_EQ(nameOf(dynamic_cast<XmlReceiptRequest*>(again.body())->validationCodeNode), "ekasa:ValidationCode");
    EXPECT_EQ(nameOf(again.head()->signedInfoNode), "ds:SignedInfo");
    const std::tm date = again.createDate();
    // tm_year counts from 1900 and tm_mon from 0, so 2024-05 reads back as 124 and 4.
    EXPECT_EQ(date.tm_year, 124);
    EXPECT_EQ(date.tm_mon, 4);
    EXPECT_EQ(date.tm_hour, 10);

    // start is the beginning the message must have; an empty one fits any message, so that row
    // checks the code alone.
    struct Row { const char* what; const char* text; int code; const char* start; };
    const Row rows[] = {
        {"not XML", "<a><b></a>", -1118, "Xml parsing failed: "},
        {"no request", "<Envelope><Body/></Envelope>", -1122, "Xml node not found: Xml is missing body element"},
        {"receipt without Body", "<Envelope><RegisterReceiptRequest/></Envelope>", -1122,
         "Xml node not found: Missing node in receipt body"},
        {"location without Body", "<Envelope><RegisterLocationRequest/></Envelope>", -1114, ""},
    };
    for (const auto& r : rows) {
        auto [code, message] = failureOf([&] { Envelope e(r.text); });
        EXPECT_EQ(code, r.code) << r.what;
        EXPECT_EQ(message.rfind(r.start, 0), 0u) << r.what << ": " << message;
    }
    // A Body without ReceiptData is taken; the data handle stays empty.
    Envelope partial("<E><Body><RegisterReceiptRequest><Header SendingCount=\"1\"/></RegisterReceiptRequest></Body></E>");
    EXPECT_FALSE(partial.body()->dataNode);
}

// The canonical form equals what libxml2's exclusive canonicalisation makes of the
// document once pugixml has written it.
TEST(Canonical, MatchesLibxml2ExclusiveC14n) {
    struct Row { const char* what; std::function<void(pugi::xml_node)> build; };
    const Row rows[] = {
        {"markup in values and text", [](pugi::xml_node t) {
             // The names are added as b, a because canonical order must not follow insertion
             // order. Tab, line feed and carriage return in a value need character references, or
             // a parser would normalise them to spaces.
             t.append_attribute("b") = "a&b<c>d\"e'f";
             t.append_attribute("a") = "tab\there\nline\rcr";
             t.append_child(pugi::node_pcdata).set_value("x & y < z > w \"q\" \r\n CR\rLF\n\ttab");
         }},
        {"attribute order by namespace", [](pugi::xml_node t) {
             // Attributes sort by namespace URI, not by prefix, and those without a namespace come
             // first. The result is Amount, Amount2, xml:lang, z:attr (urn:a), y:attr (urn:b).
             t.append_attribute("xmlns:z") = "urn:a";
             t.append_attribute("xmlns:y") = "urn:b";
             t.append_attribute("z:attr") = "1";
             t.append_attribute("y:attr") = "2";
             t.append_attribute("Amount2") = "3";
             t.append_attribute("Amount") = "4";
             t.append_attribute("xml:lang") = "sk";
         }},
        {"declarations used below only", [](pugi::xml_node t) {
             // Exclusive form writes a declaration where its prefix is first used: xmlns:unused
             // disappears and xmlns:k moves from the target to k:Child. k:Grand repeats the same
             // URI and gets none, while k:Other binds k to another URI and must declare it.
             t.append_attribute("xmlns:unused") = "urn:unused";
             t.append_attribute("xmlns:k") = "urn:k";
             pugi::xml_node c = t.append_child("k:Child");
             c.append_attribute("k:a") = "1";
             c.append_child("k:Grand").append_attribute("xmlns:k") = "urn:k";
             c.append_child("k:Other").append_attribute("xmlns:k") = "urn:k2";
         }},
        {"default namespace", [](pugi::xml_node t) {
             pugi::xml_node c = t.append_child("Plain");
             c.append_attribute("xmlns") = "urn:default";
             // xmlns="" has to survive here, since the output around Reset already has urn:default
             // in force; dropping it would move Reset into that namespace.
             c.append_child("Inner").append_child("Reset").append_attribute("xmlns") = "";
         }},
        {"mixed content and empty elements", [](pugi::xml_node t) {
             t.append_child(pugi::node_pcdata).set_value("before");
             t.append_child("ekasa:Empty");
             t.append_child(pugi::node_pcdata).set_value("after ščť");
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("soap-env:Envelope");
        // Both prefixes are declared above the subtrees that are canonicalised, so canonicalize
        // has to look them up among the ancestors.
        root.append_attribute("xmlns:soap-env") = ns::soap12;
        root.append_attribute("xmlns:ekasa") = ns::ekasa2;
        pugi::xml_node body = root.append_child("soap-env:Body");
        pugi::xml_node target = body.append_child("ekasa:Target");
        r.build(target);
        std::string text;
        StringWriter writer(text);
        // Raw format adds no indentation, which would otherwise enter the expected form as text
        // that the tree does not hold.
        doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
        const std::string expected = ekasadouble::exclusiveCanonicalForm(text, "Body");
        // Stops early on an empty reference result, which would be no basis for the comparisons
        // below.
        ASSERT_FALSE(expected.empty()) << text;
        EXPECT_EQ(canonicalize(body), expected);
        // With Target as the top element, xmlns:ekasa must appear on it, as no ancestor is written
        // out.
        EXPECT_EQ(canonicalize(target), ekasadouble::exclusiveCanonicalForm(text, "Target"));
    }
}

TEST(Signature, CodesAndSignatureValues) {
    const auto& f = ekasatest::fixtures();
    Pkcs12Identity identity(reinterpret_cast<const uint8_t*>(f.p12Modern.data()),
                            static_cast<int32_t>(f.p12Modern.size()), ekasatest::kP12Password);
    Signer signer(identity);
    signer.signPkp("2020123456|88812345678900001|PD|7|2024-05-01T10:15:30+02:00|12.50");
    const std::string pkp = signer.pkpText();
    const std::string okp = signer.okpText();
    // A 2048-bit RSA signature is 256 bytes, and Base64 makes 4 characters of every 3 bytes begun:
    // 86 * 4 = 344.
    EXPECT_EQ(pkp.size(), 344u);
    // 20 SHA-1 bytes give 40 hex digits in five groups of 8, joined by 4 dashes: 44 characters,
    // with dashes at 8, 17, 26 and 35. A wrong length ends the test before those positions are
    // indexed.
    ASSERT_EQ(okp.size(), 44u);
    for (std::size_t i : {8u, 17u, 26u, 35u}) EXPECT_EQ(okp[i], '-');
    for (char c : okp) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << okp;
    // PKCS#1 v1.5 is deterministic: the same input gives the same codes.
    Signer other(identity);
    other.signPkp("2020123456|88812345678900001|PD|7|2024-05-01T10:15:30+02:00|12.50");
    EXPECT_EQ(other.pkpText(), pkp);

    auto e = Envelope::create(Envelope::LocationRequest);
    e->body()->write();
    signEnvelope(signer, *e);
    const std::string digest = e->head()->digestValueText.value();
    const std::string value = e->head()->signatureValueText.value();
    // 32 digest bytes make 11 Base64 groups, hence 44 characters.
    EXPECT_EQ(digest.size(), 44u);
    EXPECT_EQ(value.size(), 344u);
    // Signing again must replace the earlier values and let nothing of them into the new ones, as
    // happens when a stored request is sent once more.
    signEnvelope(signer, *e);
    EXPECT_EQ(e->head()->digestValueText.value(), digest);
    EXPECT_EQ(e->head()->signatureValueText.value(), value);
}

}  // namespace
