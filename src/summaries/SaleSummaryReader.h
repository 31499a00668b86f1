#pragma once
// Computes a sales summary from the receipt database: the receipts that
// buildSummaryWhere selects are read in three passes (the receipts, their payments,
// their items) and added up into one SaleSummary. The daily close (kind Daily) runs in one BEGIN IMMEDIATE
// transaction: its totals are read, its report is made (beforeClose), then the
// DailySummary row is added and the counted open receipts are stamped with its
// id, and all of it commits together or not at all.
#include "summaries/Interval.h"
#include "summaries/SaleSummary.h"

#include <array>
#include <cstdint>
#include <functional>

class Clock;
class ReceiptDatabase;

// The seven configured VAT-rate slots (basic, reduced, free, third, and the three
// former rates), each seeded into the VAT totals so it shows without sales.
using VatRateSlots = std::array<uint16_t, 7>;

// beforeClose is called with the finished totals of a daily close that is about to
// be written; when it throws, nothing is written and the exception passes on.
// A daily close without any receipt registered without error writes nothing and
// does not call it. Database failures raise SQLite3Error.
SaleSummary readSaleSummary(ReceiptDatabase& database, SummaryKind kind, const Interval& range,
                            const VatRateSlots& vatRates, const Clock& clock,
                            const std::function<void(const SaleSummary&)>& beforeClose = {});
