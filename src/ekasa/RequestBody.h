#pragma once
// The data part of a RegisterReceiptRequest: the attributes of ekasa:ReceiptData
// chosen by receipt type, and the ekasa:Item elements. `payer` is whether the seller
// is a VAT payer (the identity has an IČ DPH).
#include "ekasa/ReceiptData.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

class Clock;

namespace EKasa {

using AttributePairs = std::vector<std::pair<std::string, std::string>>;

// "PD" for 0 and 5, "UF" for 1 and 6, "ND", "VY", "VK" for 2 to 4, else "NONE".
std::string receiptTypeCode(int32_t receiptType);
bool isParagonType(int32_t receiptType);

// The 23 candidate attribute names in index order, and their values.
const std::vector<std::string>& receiptAttributeNames();
std::vector<std::string> receiptAttributeValues(const ReceiptData& receipt, bool payer, const TaxSettings& settings,
                                                const Clock& clock);
// Indices that must have a value / are never written, by receipt type. A receipt
// type outside 0 to 6 is refused (FmException -507).
std::vector<int16_t> mandatoryReceiptAttributes(const ReceiptData& receipt);
std::vector<int16_t> excludedReceiptAttributes(const ReceiptData& receipt);

// The ordered attributes of ekasa:ReceiptData; FmException -1112 for an empty
// mandatory value, and the refusals of the totals.
AttributePairs receiptDataAttributes(const ReceiptData& receipt, bool payer, const TaxSettings& settings,
                                     const Clock& clock);

// The ordered attributes of one ekasa:Item.
AttributePairs itemAttributes(const ReceiptItem& item, bool payer, const CodeTable& vatRateTexts);

// Appends an ekasa:Item per item (rounding items left out) to `items`; FmException
// -507 for an incomplete item. Only PD, ND and PPD receipts have items.
void writeItems(const ReceiptData& receipt, pugi::xml_node items, bool payer, const TaxSettings& settings);

// Whether the VAT change day has begun at the clock's local date.
bool vatChangeReached(const TaxSettings& settings, const Clock& clock);

}  // namespace EKasa
