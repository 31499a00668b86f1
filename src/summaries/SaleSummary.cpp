/*
 * Gives a summary its starting state, merges VAT amounts into it by rate and cleans its sums at
 * the end. The reader constructs the value, calls addVatTotal for the seeded rates and then for
 * the receipts' sums, and runs settleZeroSums after the last addition, since later sums could
 * bring the noise back.
 */
#include "summaries/SaleSummary.h"

#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/TimeUtil.h"
#include "foundation/Utils.h"

#include <utility>

namespace {

// Converted once, on the first call; each summary then takes its own copy.
const std::map<std::string, std::string>& regimeNames() {
    static const std::map<std::string, std::string> names = [] {
        static constexpr std::pair<const char*, const char*> utf8[] = {
            {"OOD", "Oslobodené od DPH"},    {"PDP", "Prenesená povinnosť"},   {"CK", "Cestovné kancelárie"},
            {"PT", "Použitý tovar"},         {"UD", "Umelecké diela"},         {"ZP", "Zberateľské predmety"},
            {"VO", "Vratné obaly"},          {"RND", "Zaokrúhlenie"},          {"+RND", "kladné zaokrúhlenie"},
            {"-RND", "záporné zaokrúhlenie"}, {"+VO", "Vratné obaly predaj"}, {"-VO", "Vratné obaly výkup"},
        };
        std::map<std::string, std::string> m;
        for (const auto& [code, name] : utf8) m.emplace(code, utf8ToCp1250(name));
        return m;
    }();
    return names;
}

}  // namespace

SaleSummary::SaleSummary(const Clock* clock) : specialRegimeNames(regimeNames()) {
    // Both ends keep this moment when no receipt is selected, as only readRange replaces them.
    minDate = localNow(clock ? *clock : ClockLocator::get());
    maxDate = minDate;
}

void addVatTotal(SaleSummary& summary, double rate, double turnover, double vat, int16_t vatClass) {
    // An existing entry is left untouched here and added to below: 120 with VAT 20, then 60 with
    // VAT 10, gives 180 and 30.
    auto [it, inserted] = summary.vatTotals.try_emplace(rate, VatTotal{turnover, vat, vatClass});
    if (inserted) return;
    it->second.turnover += turnover;
    it->second.vat += vat;
    // The last call wins, so a single invoice's rounding leaves rate 0 with class 32766.
    it->second.vatClass = vatClass;
}

// Entries and their counts stay even when their amount settles to 0.
void settleZeroSums(SaleSummary& s) {
    auto settle = [](double& amount) {
        if (isNearlyZero(amount)) amount = 0;
    };
    for (auto& [rate, total] : s.vatTotals) {
        settle(total.turnover);
        settle(total.vat);
    }
    // Pointers, so that the fields themselves are changed and not copies; a new amount field must
    // be added here.
    for (double* amount : {&s.invoicePayments, &s.invoiceRounding, &s.voSale, &s.voPurchase, &s.invoiceRoundingUp,
                           &s.receiptRoundingUp, &s.receiptRoundingDown, &s.invoiceRoundingDown, &s.receiptRounding,
                           &s.amount, &s.rounding})
        settle(*amount);
    for (auto& [tag, amount] : s.tenders) settle(amount);
    for (auto& [type, total] : s.receiptTypes) settle(total.amount);
    for (auto& [key, total] : s.movements) settle(total.amount);
    for (auto* items : {&s.negativeItems, &s.correctionItems})
        for (auto& [name, total] : *items) settle(total.amount);
    for (auto& [code, amount] : s.specialRegimes) settle(amount);
}
