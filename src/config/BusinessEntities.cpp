/*
 * Writes the device information record as text, fills its start values, and turns the printer's
 * status bytes into a code with a readable text. The codes decodeStatusBytes returns are keys of
 * printerStatusTexts: the decoder gives 0 to 10, 13 or 14, and the table holds 0 to 16. The texts
 * are converted from UTF-8 once, on first use.
 */
#include "config/BusinessEntities.h"

#include "config/Constants.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/TimeUtil.h"

#include <fmt/format.h>

namespace orvik::zk7300::be {
namespace {

// Two decimals, full stop, independent of the locale.
std::string twoDecimals(double v) { return fmt::format("{:.2f}", v); }

}  // namespace

// Numbers do not count: a record with only amounts or an errCode has no data, while a fresh
// DefaultFullInfo has, as its uid is NONE.
bool FullInfo::hasData() const {
    return !uid.empty() || !billNumber.empty() || !billMonthNumber.empty() || !date.empty() ||
           !time.empty() || !okp.empty();
}

std::string FullInfo::toText() const {
    std::string out;
    auto line = [&out](const std::string& s) {
        out += s;
        out += "\r\n";
    };
    line(std::to_string(errCode));
    line(uid.empty() ? "NONE" : uid);
    line(okp.empty() ? "NONE" : okp);
    line(billNumber);
    line(billMonthNumber);
    for (int i = 0; i < 3; ++i) line(twoDecimals(amount[i]));
    line(twoDecimals(vo));
    line(twoDecimals(invoiceAmount));
    line(twoDecimals(tax[0]));
    line(twoDecimals(tax[1]));
    // The rounding takes two lines by sign, the unused one reading 0.00: -0.02 gives 0.00 then
    // -0.02, and 0.03 gives 0.03 then 0.00.
    line(twoDecimals(round >= 0 ? round : 0.0));
    line(twoDecimals(round < 0 ? round : 0.0));
    line(date);
    line(time);
    out += '\x03';
    return out;
}

DefaultFullInfo::DefaultFullInfo() : DefaultFullInfo(unixNow(ClockLocator::get())) {}

DefaultFullInfo::DefaultFullInfo(time_t now) {
    errCode = 1;
    billNumber = std::string(constants::emptyBillNumber);
    billMonthNumber = "00000";
    uid = "NONE";
    okp = "NONE";
    infoText13 = "0.00";
    infoText14 = "0.00";
    billType = "NONE";
    std::tm tm = localTime(now);
    char buf[32];
    // strftime returns the length without the terminator, so assign copies just the text.
    date.assign(buf, std::strftime(buf, sizeof buf, "%d.%m.%Y", &tm));
    time.assign(buf, std::strftime(buf, sizeof buf, "%R", &tm));
}

const std::map<int, std::string>& printerStatusTexts() {
    static const std::map<int, std::string> texts = [] {
        const std::pair<int, const char*> utf8[] = {
            {0, "Zavolajte servis"},
            {1, "Vykonajte DU"},
            {2, "Stlačte 'Potvrďiť'"},
            {3, "Rozpracovaný bloček"},
            {4, "Chyba tlačiarne"},
            {5, "Chyba displeja"},
            {6, "Tlačiareň je zaneprázdnená"},
            {7, "Tlačiareň neodpovedá"},
            {8, "CHDU je zaplnené"},
            {9, "Chyba CHDU"},
            {10, "DU už bola vykonaná"},
            {11, "Chyba pri odosielaní info sekvencie"},
            {12, "Chyba pri čítaní info"},
            {13, "TEST PRESIEL BEZ CHYBY"},
            {14, "Chyba v komunikacii s tlačiarňou"},
            {15, "Chyba pri otváraní kryptovaného kanála"},
            {16, "Tlačiareň nie je nakonfigurovaná"},
        };
        std::map<int, std::string> m;
        for (const auto& [code, text] : utf8) m.emplace(code, utf8ToCp1250(text));
        return m;
    }();
    return texts;
}

int decodeStatusBytes(const uint8_t* b) {
    if (b[0] != 'F' || b[1] != 'S' || b[4] != 0xAA) return printerStatusNotConnected;
    if (b[2] == 0 && b[3] == 0) return printerStatusReady;
    // b2 fills bits 16 to 23 and b3 bits 24 to 31; the low half is the fixed F and S and is not
    // tested.
    const uint32_t w = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    // Tested in this order; the last set bit of the list decides.
    constexpr std::pair<int, int> bits[] = {{17, 0}, {18, 2}, {22, 1}, {23, 3},  {29, 4}, {30, 5},
                                            {20, 6}, {19, 7}, {16, 8}, {31, 9}, {21, 10}};
    // Set bits outside the list leave this value. With b2 = 0x03 and b3 = 0, bit 17 first gives 0
    // and bit 16 later gives 8, so 8 is returned.
    int result = printerStatusNotConnected;
    for (const auto& [bit, code] : bits)
        if (w & (uint32_t{1} << bit)) result = code;
    return result;
}

}  // namespace orvik::zk7300::be
