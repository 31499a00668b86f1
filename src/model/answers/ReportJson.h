#pragma once
// The two sales answers the POS asks for by special command bills: the summary of
// the sales since the last daily close ("dailyReport") and the report of one stored
// receipt ("billReport"). Pure builders over a computed SaleSummary, written by the
// JSON writer (members in name order, amounts as "%0.2f" texts), so both are tested
// from plain summary values; the model reads the summary from the database.
#include "summaries/SaleSummary.h"

#include <array>
#include <string>

namespace orvik::zk7300::bll {

// Label and code of the item types of the negative and correction items, indexed 0
// to 9; the indexes 0, 8 and 9 have neither, and the answers list only 0 to 7.
struct ItemTypeLabel {
    const char* label;
    const char* code;
};
extern const std::array<ItemTypeLabel, 10> kItemTypeLabels;

// "dailyReport": payments, VAT rows with the rate-0 row less the returnable
// packaging, sales by receipt type, negative and correction items, day totals.
std::string dailyReportJson(const SaleSummary& summary);

// "billReport" of the one receipt the summary holds (kinds ByUniqueNumber and
// ByTransactionId); the caller answers NAK when the summary found no receipt.
std::string receiptReportJson(const SaleSummary& summary);

}  // namespace orvik::zk7300::bll
