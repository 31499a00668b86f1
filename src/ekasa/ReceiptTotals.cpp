/*
 * Splits a receipt's gross amounts into VAT and tax base for seven VAT levels and rejects item
 * combinations the rules forbid. ReceiptData::computeTotals is the centre: it adds prices as whole
 * cents, grouped by rate index for the VAT split and by item code for the rule checks, using the
 * classifiers above it. The recomputed amount and the rounding difference run through it for
 * receipt types with items, so they can fail with its codes too. completeReceipt stands apart and
 * makes simpler checks by item type.
 */
#include "ekasa/ReceiptTotals.h"

#include "foundation/Clock.h"
#include "ekasa/detail/Text.h"
#include "foundation/TimeUtil.h"
#include "foundation/Utils.h"

#include <cmath>
#include <cstdlib>

namespace EKasa {

using detail::fail;

// Rounds in integers: adding den to 2 * num before dividing by 2 * den rounds half up, and the
// sign is restored last, so a sale and its reversal cancel. 3 cents at 20 % is 60 / 120, half a
// cent, so (120 + 120) / 240 = 1, and -3 gives -1.
int64_t vatFromGrossCents(int64_t grossCents, int rate) {
    const int64_t den = rate + 100;
    if (grossCents == 0 || den <= 0) return 0;
    const int64_t num = std::llabs(grossCents) * rate;
    const int64_t magnitude = num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
    return grossCents < 0 ? -magnitude : magnitude;
}

double vatFromGross(double gross, int16_t rate) {
    return detail::fromCents(vatFromGrossCents(detail::toCents(gross), rate));
}

bool isCorrectionCode(std::string_view code) {
    return code.size() >= 3 && code[2] == 'O' &&
           std::string_view("123456GH").find(code[0]) != std::string_view::npos;
}

namespace {

// The rule shared by deducted advance payments, vouchers and discounts: the kind
// letter in the second position, level by the first and fourth characters.
std::optional<int> levelOfKind(std::string_view code, char kind) {
    // The three arrays are read in parallel and must stay in step: with kind 'C', "HCNR" matches
    // entry 5 and gives level 6. Level 2 is absent because it is matched below by a search that
    // leaves the fourth character free.
    const char* firsts = "45H45H";
    const char* fourths = "NNNRRR";
    const int levels[] = {0, 1, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) {
        const char exact[4] = {firsts[i], kind, 'N', fourths[i]};
        if (code == std::string_view(exact, 4)) return levels[i];
    }
    const char taxFree[3] = {'6', kind, 'N'};
    if (code.find(std::string_view(taxFree, 3)) != std::string_view::npos) return 2;
    return std::nullopt;
}

bool contains(std::string_view code, std::string_view part) { return code.find(part) != std::string_view::npos; }

}  // namespace

std::optional<int> depositReturnLevel(std::string_view code) { return levelOfKind(code, 'C'); }
std::optional<int> voucherLevel(std::string_view code) { return levelOfKind(code, 'D'); }
std::optional<int> discountLevel(std::string_view code) { return levelOfKind(code, 'B'); }

bool isReturnCode(std::string_view code) {
    for (std::string_view c : {"4ANN", "5ANN", "HANN", "4ANR", "5ANR", "HANR"})
        if (code == c) return true;
    return contains(code, "6AN") && code != "6ANC";
}

bool ReceiptTotals::hasBasicRateItems() const noexcept {
    if (!vatPayer_) return false;
    for (const auto& i : *items_)
        if (i.vatRateIndex() == 0) return true;
    return false;
}

bool ReceiptTotals::hasReducedRateItems() const noexcept {
    if (!vatPayer_) return false;
    for (const auto& i : *items_)
        if (i.vatRateIndex() == 1) return true;
    return false;
}

bool ReceiptTotals::hasTaxFreeItems() const noexcept {
    // computeTotals books a non-payer's amounts at level 2, so this is true even for an empty item
    // list.
    if (!vatPayer_) return true;
    for (const auto& i : *items_)
        if (i.vatRateIndex() == 2) return true;
    return false;
}

ReceiptTotals ReceiptData::computeTotals(const std::vector<ReceiptItem>& items, bool vatPayer,
                                         const TaxSettings& settings, const Clock& clock) {
    // Sums are kept in whole cents so that a level whose sales and discounts cancel
    // is exactly zero, never a stray -1e-15.
    struct Level {
        int64_t plain = 0, discounts = 0, advances = 0, vouchers = 0;
    };
    // levels is filled by item code, gross by rate index; an item can count in both, but only
    // gross feeds the VAT split.
    std::array<Level, 7> levels{};
    std::array<int64_t, 7> gross{};
    int64_t total = 0, deposits = 0, returnedDeposits = 0;
    int otherItems = 0;
    bool newLevels = false, corrections = false, returns = false;

    // Only a pointer to items is kept, so the vector must outlive the returned totals.
    ReceiptTotals result(items);
    result.vatPayer_ = vatPayer;

    for (const ReceiptItem& item : items) {
        double p = item.price();
        const int32_t t = item.itemType();
        const int v = item.vatRateIndex() >= 0 && item.vatRateIndex() <= 6 ? item.vatRateIndex() : 2;
        const std::string_view c = item.itemCode();

        // Counts each item; deducted advances are taken off again below, so a final 0 beside a
        // non-zero advance sum means the receipt holds nothing but deducted advances.
        ++otherItems;
        if (!item.referenceReceiptId().empty() && t != O && t != V)
            fail(-118, "Nepovolené použitie referenčného čísla dokladu pri položke.");
        // These types lower the total whichever sign the price came with: 5.00 and -5.00 both
        // count as -500 cents.
        if (p > 0 && (t == Z || t == VO || t == V)) p = -p;
        const int64_t cents = detail::toCents(p);
        // Rounding belongs to no VAT level but still enters total, so the level sums and the total
        // may differ by it.
        if (t != RoundingItem) gross[vatPayer ? static_cast<std::size_t>(v) : 2] += cents;
        if (v != 2 && settings.vatRates[static_cast<std::size_t>(v)] == 0)
            fail(-521, "Nepovolené použitie predaja v hladine nastavenej na 0.");
        if (!vatPayer && v != 2 && !isNearlyZero(p))
            fail(-521, "Nepovolená daňová hladina pri neplátcovi DPH.");
        total += cents;
        if (c == "7NNN" || c == "7NON") deposits += cents;
        if (c == "8ANN" || c == "8AON") returnedDeposits += cents;

        if (c == "1NNN") levels[0].plain += cents;
        else if (c == "2NNN") levels[1].plain += cents;
        else if (c == "GNNN") {
            levels[3].plain += cents;
            newLevels = true;
        } else if (c == "1NNR") levels[4].plain += cents;
        else if (c == "2NNR") levels[5].plain += cents;
        else if (c == "GNNR") levels[6].plain += cents;

        if (contains(c, "3NN")) {
            levels[2].plain += cents;
            ++otherItems;
        }
        if (contains(c, "R")) newLevels = true;
        if (isCorrectionCode(c)) corrections = true;
        if (auto k = depositReturnLevel(c)) {
            levels[static_cast<std::size_t>(*k)].advances += cents;
            --otherItems;
        }
        if (auto k = voucherLevel(c)) levels[static_cast<std::size_t>(*k)].vouchers += cents;
        if (auto k = discountLevel(c)) levels[static_cast<std::size_t>(*k)].discounts += cents;
        if (isReturnCode(c)) returns = true;
    }

    for (std::size_t i = 0; i < 7; ++i) {
        const int64_t vat = vatFromGrossCents(gross[i], settings.vatRates[i]);
        // The base is what the rounded VAT leaves, so the two add up to the gross: 1230 cents at
        // 23 % gives 230 and 1000.
        result.vatAmount_[i] = detail::fromCents(vat);
        result.taxBase_[i] = detail::fromCents(gross[i] - vat);
    }

    Level all;
    for (const Level& l : levels) {
        // Checked level by level, so sales at one level cannot cover a discount at another: 500
        // with -600 leaves -100 and fails.
        if (l.plain + l.discounts < 0) fail(-1231, "Nepovolené použitie položky typu Zľava");
        if (l.vouchers != 0 && l.plain <= 0) fail(-517, "Nepovolené použitie položky typu Poukaz");
        all.plain += l.plain;
        all.discounts += l.discounts;
        all.advances += l.advances;
        all.vouchers += l.vouchers;
    }
    if (all.advances != 0 && otherItems == 0) fail(-518, "Nepovolené použitie položky typu Záloha");
    for (std::size_t i = 4; i <= 6; ++i) {
        const Level& l = levels[i];
        // Sales at levels 4 to 6 must be offset by advances or vouchers: 1000 with -1000 passes,
        // with -900 the remaining 100 fails.
        if (l.plain != 0 && l.plain + l.advances + l.vouchers > 0)
            fail(-519, "Nepovolené použitie predaja v pôvodných DPH");
    }
    if (newLevels) {
        // The clock decides here, not the receipt's own date, and the change day itself already
        // passes. std::tm counts years from 1900 and months from 0.
        const std::tm now = localTime(std::chrono::system_clock::to_time_t(clock.now()));
        const int32_t today = detail::dayNumber(now.tm_year + 1900, static_cast<unsigned>(now.tm_mon + 1),
                                                static_cast<unsigned>(now.tm_mday));
        if (today < settings.vatChangeDay) fail(-519, "Nepovolené použitie daňových hladín pred rokom 2025");
    }
    if ((all.vouchers != 0 && (corrections || returns)) || all.vouchers > all.plain)
        fail(-517, "Nepovolené použitie položky typu Poukaz");

    result.total_ = detail::fromCents(total);
    result.depositTotal_ = detail::fromCents(deposits);
    result.returnedDepositTotal_ = detail::fromCents(returnedDeposits);
    return result;
}

// ---------------------------------------------------------------- amounts

double ReceiptData::amount() const noexcept { return amount_ == 0 ? 0.0 : amount_; }

namespace {

// The amount in cents, recomputed from the items for the receipt types that have them.
int64_t recomputedCents(const ReceiptData& r, const TaxSettings& settings, const Clock& clock) {
    // Passing true as the payer flag cannot alter the total; it only leaves out the check that
    // bars a non-payer from other levels. Types without recomputation keep the stored amount.
    switch (r.receiptType()) {
        case PD:
        case ND:
        case PPD:
            return detail::toCents(ReceiptData::computeTotals(r.items(), true, settings, clock).total());
        case UF:
        case PUF:
            return detail::toCents(ReceiptData::computeTotals(r.items(), true, settings, clock).total()) +
                   detail::toCents(r.invoiceAmount());
        default:
            return detail::toCents(r.amount());
    }
}

}  // namespace

double ReceiptData::amount(bool recompute, const TaxSettings& settings, const Clock& clock) const {
    if (!recompute) return amount();
    switch (receiptType_) {
        case PD: case ND: case PPD: case UF: case PUF: {
            const double v = detail::fromCents(recomputedCents(*this, settings, clock));
            // Negative zero compares equal to 0, so this replaces it with plain 0.0.
            return v == 0 ? 0.0 : v;
        }
        default:
            return amount();
    }
}

double ReceiptData::roundingDifference(const TaxSettings& settings, const Clock& clock) const {
    // Compares magnitudes, so the result is never negative. For invoice types the recomputed sum
    // already includes the invoice amount, which leaves the items' share: an invoice of 1002 cents
    // with a -2 rounding item gives |1000 - 1002| = 2, so 0.02.
    int64_t a, b;
    if (receiptType_ == UF || receiptType_ == PUF) {
        a = recomputedCents(*this, settings, clock);
        b = detail::toCents(invoiceAmount_);
    } else {
        a = detail::toCents(amount_);
        b = std::llabs(recomputedCents(*this, settings, clock));
    }
    return detail::fromCents(std::llabs(std::llabs(a) - std::llabs(b)));
}

// Changes the receipt passed in and returns a copy of it. The issue date and rounding are set
// before the level checks, so a failure there leaves them changed.
ReceiptData completeReceipt(ReceiptData& loaded) {
    const int32_t type = loaded.receiptType_;
    if (loaded.items_.empty() && (type == PD || type == ND || type == PPD))
        fail(-116, "Bloček musí obsahovať minimálne jednu položku");
    if (loaded.issueDate_.empty()) loaded.issueDate_ = loaded.createDate_;

    std::array<int64_t, 7> goods{}, vouchers{};
    int64_t rounding = 0;
    for (const ReceiptItem& item : loaded.items_) {
        const int64_t p = detail::toCents(item.price());
        const int i = item.vatRateIndex();
        if (item.itemType() == RoundingItem) rounding += p;
        if (i < 0 || i > 6) continue;  // cannot happen: the builder keeps levels 0 to 6
        if (item.itemType() == K || item.itemType() == Z) goods[static_cast<std::size_t>(i)] += p;
        if (item.itemType() == VP) vouchers[static_cast<std::size_t>(i)] += p;
    }
    loaded.addRounding(detail::fromCents(rounding));

    // Runs over all levels before the voucher check, so a discount larger than the goods is
    // reported first, whichever level it is at.
    for (std::size_t i = 0; i < 7; ++i)
        if (goods[i] < 0) fail(-1231, "Hodnot tovaru musí byť väčšia alebo rovná ako zľava");
    for (std::size_t i = 0; i < 7; ++i)
        if (goods[i] + vouchers[i] < 0)
            fail(-512, "Hodnota poukazu musí byť menšia alebo rovná ako suma položiek v danej DPH");
    return loaded;
}

// Maps codes to the same levels as voucherLevel. When first is false, the 0 in second is a filler,
// not level 0.
std::pair<bool, int> voucherRateIndex(std::string_view code) noexcept {
    if (code == "4DNN") return {true, 0};
    if (code == "5DNN") return {true, 1};
    if (code == "HDNN") return {true, 3};
    if (code == "4DNR") return {true, 4};
    if (code == "5DNR") return {true, 5};
    if (code == "HDNR") return {true, 6};
    if (code.find("6DN") != std::string_view::npos) return {true, 2};
    return {false, 0};
}

}  // namespace EKasa
