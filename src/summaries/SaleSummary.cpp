#include "summaries/SaleSummary.h"

#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/TimeUtil.h"

#include <utility>

namespace {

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
    minDate = localNow(clock ? *clock : ClockLocator::get());
    maxDate = minDate;
}

void addVatTotal(SaleSummary& summary, double rate, double turnover, double vat, int16_t vatClass) {
    auto [it, inserted] = summary.vatTotals.try_emplace(rate, VatTotal{turnover, vat, vatClass});
    if (inserted) return;
    it->second.turnover += turnover;
    it->second.vat += vat;
    it->second.vatClass = vatClass;
}
