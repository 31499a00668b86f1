/*
 * Turns a stored receipt request back into a ReceiptData record. The factories parse the text and
 * locate the ReceiptData element at construction, so an existing loader has a node to read from.
 * load then feeds the attributes, the items and two values from elsewhere in the document through
 * a new builder, and completeReceipt makes the record from it. The parsed document stays
 * unchanged, which is why load can be called repeatedly.
 */
#include "ekasa/XmlAttributesLoader.h"

#include "config/Configuration.h"
#include "ekasa/Envelope.h"
#include "ekasa/detail/XmlSource.h"

#include <stdexcept>

namespace EKasa {

XmlAttributesLoader::~XmlAttributesLoader() = default;

std::unique_ptr<XmlAttributesLoader> XmlAttributesLoader::fromText(std::string_view xml) {
    // The constructor is private, so std::make_unique cannot reach it and new is used here.
    return std::unique_ptr<XmlAttributesLoader>(new XmlAttributesLoader(xml));
}

std::unique_ptr<XmlAttributesLoader> XmlAttributesLoader::fromFile(const std::string& path) {
    return fromText(detail::readStoredFile(path));
}

XmlAttributesLoader::XmlAttributesLoader(std::string_view xml) {
    detail::parseStoredXml(document_, xml);
    // receiptNode_ is only a handle into document_ and owns nothing, so the document must live,
    // unmoved, as long as the loader.
    receiptNode_ = findNode("ReceiptData", document_.document_element());
    if (!receiptNode_) throw XmlNodeException("ReceiptData");
}

void XmlAttributesLoader::rewind() { throw std::runtime_error("operation not supported"); }

std::unique_ptr<ReceiptData> XmlAttributesLoader::load() {
    // Replaces the builder of the previous load, so a pointer taken earlier from builder() dangles
    // from here on. If a setter refuses a value, the partly filled builder stays reachable.
    builder_ = std::make_unique<ReceiptDataBuilder>();
    ReceiptDataBuilder& b = *builder_;
    const pugi::xml_node& r = receiptNode_;

    // The receipt type goes first (the amount's sign and the paragon's type follow
    // it), the invoice number before the items.
    b.setReceiptType(r.attribute("ReceiptType"));
    b.setReceiptNumber(r.attribute("ReceiptNumber"));
    b.setParagonNumber(r.attribute("ParagonNumber"));
    b.setCustomerId(r.attribute("CustomerId"));
    b.setCustomerIdType(r.attribute("CustomerIdType"));
    b.setInvoiceNumber(r.attribute("InvoiceNumber"));
    b.setVatField(VatField::BasicVatAmount, r.attribute("BasicVatAmount"));
    b.setVatField(VatField::ReducedVatAmount, r.attribute("ReducedVatAmount"));
    b.setVatField(VatField::TaxBaseBasic, r.attribute("TaxBaseBasic"));
    b.setVatField(VatField::TaxBaseReduced, r.attribute("TaxBaseReduced"));
    b.setVatField(VatField::TaxFreeAmount, r.attribute("TaxFreeAmount"));
    // Must stay after the receipt type, which decides the sign of the amount.
    b.setAmount(r.attribute("Amount"));
    b.setIssueDate(r.attribute("IssueDate"));
    b.setCreateDate(r.attribute("CreateDate"));
    b.setVatField(VatField::TaxBase3, r.attribute("TaxBase3"));
    b.setVatField(VatField::VatAmount3, r.attribute("VatAmount3"));
    b.setVatField(VatField::TaxBase1O, r.attribute("TaxBase1O"));
    b.setVatField(VatField::VatAmount1O, r.attribute("VatAmount1O"));
    b.setVatField(VatField::TaxBase2O, r.attribute("TaxBase2O"));
    b.setVatField(VatField::VatAmount2O, r.attribute("VatAmount2O"));
    b.setVatField(VatField::TaxBase3O, r.attribute("TaxBase3O"));
    b.setVatField(VatField::VatAmount3O, r.attribute("VatAmount3O"));

    if (const pugi::xml_node items = findNode("Items", r)) {
        // Worked out once per load and only when there is an Items element. Without rates from
        // setVatRates the configuration is read now, so a later load can match against other
        // rates.
        const CodeTable rateTexts = vatRates(vatRates_ ? *vatRates_ : ConfigLocator::get()->vatRates);
        for (pugi::xml_node e = items.first_child(); e; e = e.next_sibling()) {
            // Comments and text between the elements are children too and would otherwise become
            // items without any attributes.
            if (e.type() != pugi::node_element) continue;
            ReceiptItemBuilder item;
            item.setQuantity(e.attribute("Quantity"));
            item.setPrice(e.attribute("Price"));
            item.setName(e.attribute("Name").value());
            item.setVatRateIndex(e.attribute("VatRate"), rateTexts);
            item.setVoucherNumber(e.attribute("VoucherNumber"));
            item.setItemType(e.attribute("ItemType"));
            item.setSellerId(e.attribute("SellerId"));
            item.setSellerIdType(e.attribute("SellerIdType"));
            item.setSpecialRegulation(e.attribute("SpecialRegulation"));
            const std::string_view reference = e.attribute("ReferenceReceiptId").value();
            // pugixml gives an empty string for a missing attribute, so a missing and an empty
            // reference both leave the setter uncalled.
            if (!reference.empty()) item.setReferenceReceiptId(reference);
            b.addItem(item.build());
        }
    }

    const pugi::xml_node root = document_.document_element();
    // Searched from the document's root, not from receiptNode_. If OKP or the header is missing,
    // its setter is not called and the load goes on.
    if (const pugi::xml_node okp = findNode("OKP", root)) b.setOkp(okp.text().get());
    if (const pugi::xml_node header = findNode("ekasa:Header", root)) b.setSendingCount(header.attribute("SendingCount"));

    return std::make_unique<ReceiptData>(completeReceipt(b));
}

}  // namespace EKasa
