/*
 * Checks a receipt's sums and rounds its cash part, changing both the bill and the print parser.
 * checkReceiptSums first reads the sums and resets the parser, then hands over the tenders,
 * settles VY and VK totals, and finally applies cashRoundingStep to the types that are rounded. A
 * failed check leaves by exception. The two text edits at the end are independent of it.
 */
#include "model/bills/BillPreCheck.h"

#include "ekasa/TextCursor.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Utils.h"

#include <cmath>
#include <map>

namespace orvik::zk7300::bll {

namespace {

enum : int32_t { PD = 0, UF = 1, ND = 2, VY = 3, VK = 4, PPD = 5, PUF = 6 };

// Sums of cents are inexact in binary, so amounts are compared within this margin instead of with
// ==.
bool nearlyZero(double v) { return std::fabs(v) < 5e-07; }

}  // namespace

double cashRoundingStep(double base) {
    if (base > -0.05 && base < -0.005) return -0.05 - base;
    if (base > 0.005 && base < 0.05) return 0.05 - base;
    double cents = std::round(base * 100.0);
    // fmod keeps the sign, hence the negative cases: -1.23 gives -3 and a step of -0.02, reaching
    // -1.25.
    int d = static_cast<int>(std::fmod(cents, 10.0));
    switch (d) {
    case 1: case 6: case -4: case -9: return -0.01;
    case 2: case 7: case -3: case -8: return -0.02;
    case 3: case 8: case -2: case -7: return 0.02;
    case 4: case 9: case -1: case -6: return 0.01;
    default: return 0;
    }
}

void checkReceiptSums(be::Bill& bill, Zt6300ReceiptParser& parser, const PreCheckSettings& settings,
                      const EKasa::TaxSettings& tax, const Clock& clock,
                      const std::function<void(const std::string&)>& errorRecord) {
    EKasa::ReceiptData& receipt = *bill.receiptData;
    const int32_t type = receipt.receiptType();
    // Read before the rounding line is added to the receipt, so the check near the end judges the
    // receipt as it came in.
    const double diff = receipt.roundingDifference(tax, clock);
    double amount = receipt.amount(true, tax, clock);
    const double rv = receipt.rounding();
    std::map<char, float> tenders;
    // Cleared first, so that a throw or early return below leaves no values of an earlier receipt
    // in the parser.
    parser.setTenderAmounts(tenders);
    parser.setComputedRounding(0);
    parser.setOtherTendersTotal(0);
    if (type == UF || type == PUF) amount = receipt.amount() + rv;

    // For whole cents 0.04 is the largest step cashRoundingStep gives: 0.01 goes up to 0.05.
    if (std::fabs(rv) > 0.04) throw FmException(-1233, utf8ToCp1250("Prekročenie hodnoty centového zaokrúhlenia"));

    double tenderSum = 0, cash = 0, nonCash = 0;
    for (int pos = 0; pos <= 8; ++pos) {
        double t = receipt.vatBucket(pos);
        // The value at position pos is used as a tender amount and stored under key pos + 1, so
        // keys run from 1 to 9.
        tenders[static_cast<char>(pos + 1)] = static_cast<float>(t);
        tenderSum += std::fabs(t);
        if (pos == settings.roundTendreIdx)
            cash = t;
        else
            nonCash += t;
    }
    parser.setTenderAmounts(tenders);

    // The sum was built from absolute values, so the sign for VY is put back here.
    if (type == VY) tenderSum = -tenderSum;
    if (type == VY || type == VK) {
        if (settings.calcCash)
            bill.writeTotal(tenderSum, settings.roundingTenderName);
        else if (!nearlyZero(receipt.amount() - tenderSum))
            throw FmException(-558, "Nezhoda sumy Platidiel a Hodnoty dokladu");
    }
    parser.setOtherTendersTotal(nonCash);

    const bool roundedType = type == PD || type == UF || type == ND || type == PPD || type == PUF;
    // A receipt that already carries a rounding is not rounded again. Returning here also skips
    // the -500 check and the final writeTotal.
    if (!roundedType || !settings.roundUse || !(settings.roundBoth || amount > 0) || rv != 0 ||
        (nearlyZero(cash) && !settings.calcCash))
        return;

    // With calcCash the cash is what the other tenders leave: 10.03 less 4.00 is 6.03, which
    // rounds to 6.05 and lifts the amount to 10.05.
    double base = settings.calcCash ? amount - nonCash : cash;
    const double adj = cashRoundingStep(base);
    base += adj;
    amount += adj;
    if (adj != 0) {
        tenders[static_cast<char>(settings.roundTendreIdx + 1)] = static_cast<float>(base);
        parser.setTenderAmounts(tenders);
        parser.setComputedRounding(adj);
        // The escape literals are split because '3' and '6' are hex digits. The item code differs
        // for a rounding up and a rounding down.
        std::string line = "^D" + settings.roundingTenderName + "^k ^Q1^k ^M x ^k ^J" + formatDecimal(adj, 3) +
                           "^k " + (adj > 0 ? "\x1b" "3NNC " : "\x1b" "6ANC ") + formatDecimal(adj, 2) + "\r\n";
        EKasa::TextCursor in(line);
        receipt.addItems(in);
        receipt.setRoundingAdjustment(adj);
        bill.writeTotal(amount, settings.roundingTenderName);
    }

    if (diff > 0.05 && !settings.calcSum) {
        errorRecord("Nezhoda SUM v doklade\r\n" + bill.text);
        throw FmException(-500, "Nezhoda SUM v doklade");
    }
    bill.writeTotal(amount, settings.roundingTenderName);
}

void replaceNuls(std::string& text) {
    // The search resumes after the two characters just written; two NULs in a row become "^0^0".
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 2)) text.replace(at, 1, "^0");
}

void removeLastEscI(std::string& text) {
    size_t at = text.rfind("\x1bI");
    // Just the two bytes of the command go; text after them stays, and a text without it is
    // unchanged.
    if (at != std::string::npos) text.erase(at, 2);
}

}  // namespace orvik::zk7300::bll
