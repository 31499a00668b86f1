#pragma once
// The printed report of a sales summary: fixed-width lines of CP1250 text ending in
// CR LF, laid out to the receipt width. A pure function of the summary and the
// layout (no database, no clock), so the golden texts are compared byte by byte.
#include "summaries/SaleSummary.h"

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

// Below this width the fixed captions do not fit.
constexpr int16_t kMinReportWidth = 29;
// A report that cannot be built (width below the minimum).
constexpr int16_t kSummaryTextError = -1290;

struct ReportLayout {
    int16_t lineWidth = 40;
    std::span<const std::string> tenderNames;  // position 1 first, CP1250
    bool printZeroLines = false;               // also the lines whose amount is zero
    std::tm printTime{};                       // the "Dátum tlače" line, local time
};

// Raises FmException kSummaryTextError when the text cannot be built; never gives
// an empty text.
std::string formatSummaryText(const ReportLayout& layout, const SaleSummary& summary);

// CP1250 captions: "DENNÁ UZÁVIERKA", ... ("NULL" for kinds without a title), and
// the receipt types "Doklady", "Faktúry", ... ("Nezaradené" for unknown ones).
std::string summaryKindTitle(SummaryKind kind);
std::string receiptTypeName(char type);
