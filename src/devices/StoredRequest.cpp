#include "devices/StoredRequest.h"

#include "config/Configuration.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>

namespace orvik::zk7300::dal {

XmlParserException::XmlParserException(const std::string& message)
    : FmException(-1118, "Xml parsing failed: " + message) {}
XmlParserException::~XmlParserException() = default;

EKasa::TaxSettings configuredTaxSettings() {
    auto config = ConfigLocator::get();
    EKasa::TaxSettings t;
    for (std::size_t i = 0; i < t.vatRates.size() && i < config->vatRates.size(); ++i) t.vatRates[i] = config->vatRates[i];
    if (config->dph_2025 > 0) t.vatChangeDay = config->dph_2025;
    return t;
}

namespace {

constexpr std::string_view kDeclaration = "<?xml version";
constexpr std::string_view kRequestMark = "id-TheBodyId";

std::string_view localName(const char* name) {
    std::string_view n(name);
    auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node findElement(const pugi::xml_node& root, std::string_view local) {
    return root.find_node([&](const pugi::xml_node& n) {
        return n.type() == pugi::node_element && localName(n.name()) == local;
    });
}

void parse(pugi::xml_document& doc, const std::string& text) {
    pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
    if (!r) throw XmlParserException(r.description());
}

int32_t sendingCountOf(const pugi::xml_node& root) {
    pugi::xml_node header = findElement(root, "Header");
    pugi::xml_attribute a = header.attribute("SendingCount");
    int32_t v = 1;
    if (a) {
        std::string_view s(a.value());
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || p != s.data() + s.size()) throw FmException(-1118, "Invalid SendingCount");
    }
    return v;
}

EKasa::ReceiptData loadReceipt(const pugi::xml_node& root, const EKasa::TaxSettings& settings) {
    using namespace EKasa;
    pugi::xml_node r = findElement(root, "ReceiptData");
    if (!r) throw FmException(-1118, "Xml node not found: ReceiptData");
    ReceiptDataBuilder b;
    b.setReceiptType(r.attribute("ReceiptType"))
        .setReceiptNumber(r.attribute("ReceiptNumber"))
        .setParagonNumber(r.attribute("ParagonNumber"))
        .setCustomerId(r.attribute("CustomerId"))
        .setCustomerIdType(r.attribute("CustomerIdType"))
        .setInvoiceNumber(r.attribute("InvoiceNumber"))
        .setAmount(r.attribute("Amount"))
        .setIssueDate(r.attribute("IssueDate"))
        .setCreateDate(r.attribute("CreateDate"))
        .setSendingCount(findElement(root, "Header").attribute("SendingCount"));
    for (std::size_t f = 0; f < vatFieldCount; ++f) b.setVatField(static_cast<VatField>(f), r.attribute(vatFieldNames[f]));
    const CodeTable rates = vatRates(settings.vatRates);
    for (pugi::xml_node i : findElement(r, "Items").children()) {
        if (i.type() != pugi::node_element) continue;
        ReceiptItemBuilder ib;
        ib.setVoucherNumber(i.attribute("VoucherNumber"))
            .setItemType(i.attribute("ItemType"))
            .setQuantity(i.attribute("Quantity"))
            .setPrice(i.attribute("Price"))
            .setVatRateIndex(i.attribute("VatRate"), rates)
            .setSpecialRegulation(i.attribute("SpecialRegulation"))
            .setSellerIdType(i.attribute("SellerIdType"))
            .setSellerId(i.attribute("SellerId"))
            .setItemCode(i.attribute("Code").value());
        if (pugi::xml_attribute n = i.attribute("Name")) ib.setName(n.value());
        if (pugi::xml_attribute ref = i.attribute("ReferenceReceiptId")) ib.setReferenceReceiptId(ref.value());
        b.addItem(ib.build());
    }
    return completeReceipt(b);
}

}  // namespace

StoredReceipt extractReceipt(const std::string& stored, const std::string& identifier) {
    return extractReceipt(stored, identifier, configuredTaxSettings(), ClockLocator::get());
}

StoredReceipt extractReceipt(const std::string& stored, const std::string& identifier,
                             const EKasa::TaxSettings& settings, const ::Clock&) {
    StoredReceipt result;
    std::size_t start = stored.rfind(kDeclaration);
    if (start == std::string::npos) return {};
    // Documents from the last to the first: the earliest request, the latest answer.
    std::string request, answer;
    bool answerTaken = false;
    int requests = 0;
    std::size_t end = stored.size();
    for (;;) {
        std::string_view doc(stored.data() + start, end - start);
        if (doc.find(kRequestMark) != std::string_view::npos) {
            request.assign(doc);
            ++requests;
        } else if (!answerTaken) {
            answer.assign(doc);
            answerTaken = true;
        }
        if (start == 0) break;
        std::size_t previous = stored.rfind(kDeclaration, start - 1);
        if (previous == std::string::npos) break;
        end = start;
        start = previous;
    }
    try {
        if (request.empty()) return {};
        pugi::xml_document doc;
        parse(doc, request);
        bool receipt = static_cast<bool>(findElement(doc, "RegisterReceiptRequest"));
        bool location = !receipt && findElement(doc, "RegisterLocationRequest");
        if (!receipt && !location) throw FmException(-1118, "Xml node not found: Xml is missing body element");
        result.requestXml = request;
        result.location = location;
        if (!answer.empty()) {
            result.answerXml = answer;
            pugi::xml_document a;
            result.answerRead = static_cast<bool>(a.load_buffer(answer.data(), answer.size()));
        }
        if (location) {
            result.sendingCount = sendingCountOf(doc);
        } else {
            auto data = std::make_shared<EKasa::ReceiptData>(loadReceipt(doc, settings));
            result.sendingCount = data->sendingCount();
            result.receiptData = std::move(data);
            result.okp = findElement(doc, "OKP").child_value();
        }
    } catch (const FmException&) {
        return {};
    }
    result.sendingCount += requests - 1;
    result.receiptNumberText = identifier;
    return result;
}

}  // namespace orvik::zk7300::dal
