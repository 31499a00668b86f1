#pragma once
// The report of eKasa data messages not sent yet ("NEODOSLANÉ DATOVÉ SPRÁVY"): the
// header that describes the filter, and one entry per offline receipt. A printer
// of type 2 prints the report itself from BillFilter::reportCommand. Lines end with
// CR LF; the header's title and captions are code page 852, the entries code page
// 1250 (item names converted from the record's UTF-8).
#include "ekasa/BillId.h"
#include "ekasa/ReceiptData.h"

#include <ostream>
#include <string>

class Clock;

namespace EKasa {

class Client;

// What the entries read from the settings and the world at the moment of writing.
struct UnsentReportSettings {
    // Configured VAT rates (summary lines, rate texts) and the VAT change day.
    TaxSettings tax;
    // The seller is a VAT payer: decides the VAT levels of the summary lines.
    bool vatPayer = true;
    // The clock that tells whether the VAT change day has come; ClockLocator's when null.
    const ::Clock* clock = nullptr;
};

// The rates and the VAT change day of the current configuration.
UnsentReportSettings unsentReportSettings();

// Lines 1 to 9: rule, title, rule, "KP: " and the identity's cash register code,
// "SWID:" and the software identifier (its FmException -557 for an unsupported CHDU),
// date and time of `clock`, "FILTER: " and the filter text, rule.
std::string unsentReportHeader(const Client& client, const BillFilter& filter, const Clock& clock);
std::string unsentReportHeader(const Client& client, const BillFilter& filter);

// "00010 - 00020" for a number range, else "1.2.2025 08:00 - 28.2.2025 17:30" (also
// when no range was chosen: both bounds then show the base day at 00:00).
void writeFilterText(std::ostream& out, const BillFilter& filter);

// The entry of one offline receipt by its type; empty for a receipt without a type.
// The totals' refusals (FmException) pass through.
std::string offlineReceiptText(const ReceiptData& receipt, const UnsentReportSettings& settings);
std::string offlineReceiptText(const ReceiptData& receipt);
void writeOfflineReceipt(const ReceiptData& receipt, std::ostream& out, const UnsentReportSettings& settings);
// One line per item (name;quantity;rate;price) and, before the VAT change day, the
// VAT summary lines (base;rate;VAT).
void writeOfflineItems(const ReceiptData& receipt, std::ostream& out, const UnsentReportSettings& settings);
// Each non-empty ReferenceReceiptId of the items on a line of its own.
void writeItemReferences(const ReceiptData& receipt, std::ostream& out);

}  // namespace EKasa
