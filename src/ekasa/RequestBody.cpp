/*
 * Builds the XML attributes of a receipt and its items. For the receipt, names and values are two
 * parallel lists, and the mandatory and excluded lists hold positions in them;
 * receiptDataAttributes merges the four into the pairs to write. Item attributes are built one
 * item at a time and appended by writeItems. Adding or moving an attribute therefore means
 * changing names, values and the position numbers together.
 */
#include "ekasa/RequestBody.h"

#include "ekasa/ReceiptTotals.h"
#include "ekasa/detail/Text.h"
#include "foundation/Clock.h"
#include "foundation/TimeUtil.h"
#include "foundation/Utils.h"

#include <algorithm>
#include <chrono>

namespace EKasa {

namespace {

bool contains(const std::vector<int16_t>& list, int16_t index) {
    return std::find(list.begin(), list.end(), index) != list.end();
}

void checkType(int32_t type) {
    // Relies on PD and PUF being the lowest and highest type values.
    if (type < PD || type > PUF) detail::fail(-507, "Hodnota ReceiptType nie je podla wsdl šablóny");
}

std::string unsignedText(uint32_t v) { return std::to_string(v); }

}  // namespace

// Paragon types share the code of their ordinary counterpart; the separate "Paragon" attribute,
// set through isParagonType, tells them apart.
std::string receiptTypeCode(int32_t t) {
    switch (t) {
        case PD:
        case PPD: return "PD";
        case UF:
        case PUF: return "UF";
        case ND: return "ND";
        case VY: return "VY";
        case VK: return "VK";
        default: return "NONE";
    }
}

bool isParagonType(int32_t t) { return t == PPD || t == PUF; }

bool vatChangeReached(const TaxSettings& settings, const Clock& clock) {
    const std::tm tm = localTime(std::chrono::system_clock::to_time_t(clock.now()));
    // True from the change day itself onwards, the exact complement of the date test in
    // computeTotals.
    return detail::dayNumber(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                             static_cast<unsigned>(tm.tm_mday)) >= settings.vatChangeDay;
}

const std::vector<std::string>& receiptAttributeNames() {
    // Positions matter: receiptAttributeValues fills the same 23 places in this order, and the
    // lists below refer to them by number, for example 10 for BasicVatAmount and 13 for
    // TaxBaseBasic.
    static const std::vector<std::string> names = {
        "Amount",        "IssueDate",      "CreateDate",       "ReceiptNumber",  "InvoiceNumber",  "ParagonNumber",
        "CustomerId",    "CustomerIdType", "Paragon",          "ReceiptType",    "BasicVatAmount", "ReducedVatAmount",
        "TaxFreeAmount", "TaxBaseBasic",   "TaxBaseReduced",   "TaxBase3",       "VatAmount3",     "TaxBase1O",
        "VatAmount1O",   "TaxBase2O",      "VatAmount2O",      "TaxBase3O",      "VatAmount3O"};
    return names;
}

std::vector<std::string> receiptAttributeValues(const ReceiptData& r, bool payer, const TaxSettings& settings,
                                                const Clock& clock) {
    // Also validates the items, since computeTotals fails on forbidden combinations before a
    // single value is formatted.
    const ReceiptTotals totals = ReceiptData::computeTotals(r.items(), payer, settings, clock);
    auto vat = [&](int level) { return amountText(payer, totals.vatAmount(level)); };
    auto base = [&](int level) { return amountText(payer, totals.taxBase(level)); };
    // The amount is recomputed from the items where the type has them, not taken as stored.
    return {formatDecimal(r.amount(true, settings, clock), 2),
            r.issueDate(),
            r.createDate(),
            unsignedText(r.receiptNumber()),
            r.invoiceNumber(),
            unsignedText(r.paragonNumber()),
            filterCustomerId(r.customerId()),
            codeText(customerIdTypes, r.customerIdType()),
            isParagonType(r.receiptType()) ? "1" : "0",
            receiptTypeCode(r.receiptType()),
            vat(0),
            vat(1),
            formatDecimal(totals.taxFreeAmount(), 2),
            base(0),
            base(1),
            base(3),
            vat(3),
            base(4),
            vat(4),
            base(5),
            vat(5),
            base(6),
            vat(6)};
}

std::vector<int16_t> mandatoryReceiptAttributes(const ReceiptData& r) {
    checkType(r.receiptType());
    switch (r.receiptType()) {
        case PD:
        case ND: {
            // Each item adds the base and VAT positions of its level, so items at levels 0 and 2
            // give 0, 1, 2, 3, 13, 10, 12. Several items at one level repeat positions, which is
            // harmless because the list is only searched.
            std::vector<int16_t> list{0, 1, 2, 3};
            for (const ReceiptItem& item : r.items()) {
                switch (item.vatRateIndex()) {
                    case 0: list.insert(list.end(), {13, 10}); break;
                    case 1: list.insert(list.end(), {14, 11}); break;
                    case 2: list.push_back(12); break;
                    case 3: list.insert(list.end(), {16, 15}); break;
                    case 4: list.insert(list.end(), {18, 17}); break;
                    case 5: list.insert(list.end(), {20, 19}); break;
                    case 6: list.insert(list.end(), {22, 21}); break;
                    default: break;
                }
            }
            return list;
        }
        case UF: return {0, 1, 2, 3, 4};
        case PPD: return {0, 1, 2, 3, 5};
        case PUF: return {0, 1, 2, 3, 4, 5};
        default: return {0, 1, 2, 3};  // VY, VK
    }
}

std::vector<int16_t> excludedReceiptAttributes(const ReceiptData& r) {
    checkType(r.receiptType());
    // Added at the end for the types that break out of the switch, so UF, PUF, VY and VK carry no
    // VAT attributes. PD, ND and PPD return early and leave these positions open: what an item
    // makes mandatory is required, the rest is optional.
    static const std::vector<int16_t> vatIndices = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    std::vector<int16_t> list;
    switch (r.receiptType()) {
        case PD:
        case ND: return {4, 5, 6, 7};
        case UF: list = {5, 6, 7}; break;
        case VY:
        case VK: list = {4, 5, 6, 7}; break;
        case PPD: return {4, 6, 7};
        case PUF: list = {6, 7}; break;
        default: return {};
    }
    list.insert(list.end(), vatIndices.begin(), vatIndices.end());
    return list;
}

AttributePairs receiptDataAttributes(const ReceiptData& r, bool payer, const TaxSettings& settings,
                                     const Clock& clock) {
    const std::vector<std::string>& names = receiptAttributeNames();
    const std::vector<std::string> values = receiptAttributeValues(r, payer, settings, clock);
    const std::vector<int16_t> mandatory = mandatoryReceiptAttributes(r);
    const std::vector<int16_t> excluded = excludedReceiptAttributes(r);
    const bool afterChange = vatChangeReached(settings, clock);
    AttributePairs out;
    for (int16_t i = 0; i < 23; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Skipping comes before the mandatory check on purpose of order: an item at level 0 makes
        // 10 and 13 mandatory, yet from the change day on they are neither written nor reported as
        // missing.
        if (afterChange && i >= 10 && i <= 14) continue;
        if (i >= 15) continue;
        // A mandatory value must not be empty, an excluded one is dropped even when set, and a
        // position in neither list is written if it has text. Positions 8 and 9 are in no list, so
        // Paragon and ReceiptType appear for each type.
        if (contains(mandatory, i)) {
            if (values[k].empty())
                detail::fail(-1112, names[k] + " nenastavená,\r\nalebo použitá hladina DPH pri neplátcovi DPH.");
            out.emplace_back(names[k], values[k]);
        } else if (!contains(excluded, i) && !values[k].empty()) {
            out.emplace_back(names[k], values[k]);
        }
    }
    return out;
}

AttributePairs itemAttributes(const ReceiptItem& item, bool payer, const CodeTable& vatRateTexts) {
    AttributePairs out;
    out.emplace_back("ItemType", codeText(itemTypes, item.itemType()));
    // A non-payer's items are all written with the level 2 rate, whatever index they hold.
    out.emplace_back("VatRate", codeText(vatRateTexts, payer ? item.vatRateIndex() : 2));
    out.emplace_back("Name", item.name());
    out.emplace_back("Price", formatDecimal(item.price(), 2));
    out.emplace_back("Quantity", formatDecimal(item.quantity(), 4));
    // The attributes from here on are left out when unset rather than written empty. A reference
    // is written for V and O only, the same two types computeTotals allows it for.
    if (!item.referenceReceiptId().empty() && (item.itemType() == V || item.itemType() == O))
        out.emplace_back("ReferenceReceiptId", item.referenceReceiptId());
    if (item.specialRegulation() != 0 && item.specialRegulation() != 7)
        out.emplace_back("SpecialRegulation", codeText(specialRegulations, item.specialRegulation()));
    if (item.sellerIdType() != 0) out.emplace_back("SellerIdType", codeText(sellerIdTypes, item.sellerIdType()));
    if (!item.sellerId().empty()) out.emplace_back("SellerId", item.sellerId());
    if (!item.voucherNumber().empty()) out.emplace_back("VoucherNumber", item.voucherNumber());
    return out;
}

void writeItems(const ReceiptData& r, pugi::xml_node items, bool payer, const TaxSettings& settings) {
    const int32_t t = r.receiptType();
    // For the remaining types nothing is appended, even if the receipt holds items.
    if (t != PD && t != ND && t != PPD) return;
    const CodeTable rateTexts = vatRates(settings.vatRates);
    for (const ReceiptItem& item : r.items()) {
        // Must precede the completeness check, so that a rounding item is passed over and cannot
        // fail it. Its amount still counts in the receipt's recomputed total.
        if (item.itemType() == RoundingItem) continue;
        // Items are checked as they are written, so a failure leaves the earlier ones already
        // appended to the node.
        if (!item.isComplete()) detail::fail(-507, "V položke chýba jedna z požadovaných vlastností");
        pugi::xml_node e = items.append_child("ekasa:Item");
        for (const auto& [name, value] : itemAttributes(item, payer, rateTexts))
            e.append_attribute(name.c_str()).set_value(value.c_str());
    }
}

}  // namespace EKasa
