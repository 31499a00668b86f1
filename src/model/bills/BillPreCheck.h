#pragma once
// The sum check and cash rounding of a receipt before anything is registered or
// printed (CHDU line only): the tenders go to the print parser, VY and VK totals may
// be taken from the tenders, the cash part is rounded to whole five cents with a
// rounding item line added to the receipt, and a declared total that does not match
// the items refuses the bill.
#include "ekasa/Bill.h"
#include "ekasa/ReceiptData.h"
#include "intake/Zt6300ReceiptParser.h"

#include <functional>
#include <string>

class Clock;

namespace orvik::zk7300::bll {

struct PreCheckSettings {
    bool roundUse = true;
    bool roundBoth = true;
    bool calcCash = true;
    bool calcSum = false;
    int roundTendreIdx = 0;
    // The tender name at position 8 (code page 1250): the caption of the rounding line.
    std::string roundingTenderName;
};

// The step that brings an amount to whole five cents (e.g. 1.23 → +0.02, 1.21 →
// -0.01; 0.02 → +0.03 and -0.03 → -0.02, since a payment is never rounded to zero).
double cashRoundingStep(double base);

// Checks and rounds the receipt of `bill` (which must carry receipt data). Throws
// FmException -1233 (rounding amount over 0.04), -558 (VY/VK tenders against the
// declared amount) or -500 (sum mismatch; `errorRecord` receives the fmerr.bin
// contents first).
void checkReceiptSums(be::Bill& bill, Zt6300ReceiptParser& parser, const PreCheckSettings& settings,
                      const EKasa::TaxSettings& tax, const Clock& clock,
                      const std::function<void(const std::string&)>& errorRecord);

// The receipt text edits before printing: every NUL becomes "^0"; the last ESC I of
// the text is removed (GENERAL delESCI).
void replaceNuls(std::string& text);
void removeLastEscI(std::string& text);

}  // namespace orvik::zk7300::bll
