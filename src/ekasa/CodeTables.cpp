/*
 * Holds the fixed code tables and derives the item-code maps from patterns of letters instead of
 * listing them. allItemCodes produces the codes; typeOfCode and the position of the fourth letter
 * give each its type and regulation. codeText and codeOf translate between code and text for
 * whichever table they are handed.
 */
#include "ekasa/CodeTables.h"

#include "ekasa/detail/Text.h"
#include "foundation/Utils.h"

#include <cmath>
#include <vector>

namespace EKasa {

const CodeTable receiptTypes = {
    {0, "PD"}, {1, "UF"}, {2, "ND"}, {3, "VY"}, {4, "VK"}, {5, "PPD"}, {6, "PUF"}};

const CodeTable customerIdTypes = {{0, "ICO"}, {1, "DIC"}, {2, "IC_DPH"}, {3, "INE"}, {4, ""}};

const CodeTable itemTypes = {{1, "K"}, {2, "VO"}, {3, "V"}, {4, "O"}, {5, "Z"}, {6, "OZ"}, {7, "VP"}};

const CodeTable specialRegulations = {{0, ""},   {1, "OOD"}, {2, "PDP"}, {3, "CK"},
                                      {4, "PT"}, {5, "UD"},  {6, "ZPS"}, {7, "RND"}};

const CodeTable sellerIdTypes = {{0, ""}, {1, "DIC"}, {2, "IC_DPH"}};

CodeTable vatRates(const VatRateArray& rates) {
    CodeTable table;
    // Level 2 ignores its array entry, so a non-zero rate stored there does not show up in the
    // table.
    for (int32_t level = 0; level < 7; ++level)
        table[level] = formatVatRate(level == 2 ? 0 : rates[static_cast<std::size_t>(level)]);
    return table;
}

namespace {

using CodeMap = std::map<std::string, int32_t, std::less<>>;

// The exceptions must come before the general rules: by its second letter alone "3NNC" would give
// 1, and "6ANC" and "8ANN" would give 3. A third letter O decides for 4 whatever the second is, so
// "6BOK" is 4 while "6BNK" is 5.
int32_t typeOfCode(const std::string& c) {
    if (c == "3NNC" || c == "6ANC") return 9;
    if (c[2] == 'O') return 4;
    if (c == "8ANN") return 2;
    switch (c[1]) {
        case 'N': return 1;
        case 'A': return 3;
        case 'B': return 5;
        case 'C': return 6;
        default: return 7;  // 'D'
    }
}

// Each add yields the product of its letter sets, with N and O always in third place: 12 + 48 + 12
// + 48 codes, and the six single ones make 126.
std::vector<std::string> allItemCodes() {
    std::vector<std::string> codes;
    auto add = [&](std::string_view firsts, std::string_view seconds, std::string_view fourths) {
        for (char a : firsts)
            for (char b : seconds)
                for (char c : std::string_view("NO"))
                    for (char d : fourths) codes.push_back({a, b, c, d});
    };
    add("12G", "N", "NR");
    add("45H", "ABCD", "NR");
    add("3", "N", "NPKTUZ");
    codes.push_back("3NNC");
    add("6", "ABCD", "NPKTUZ");
    codes.push_back("6ANC");
    for (const char* c : {"7NNN", "7NON", "8ANN", "8AON"}) codes.push_back(c);
    return codes;
}

CodeMap buildItemCodeTypes() {
    CodeMap map;
    for (const auto& c : allItemCodes()) map.emplace(c, typeOfCode(c));
    return map;
}

CodeMap buildItemCodeRegulations() {
    // The position of a letter plus 1 is its code in specialRegulations, so the order here must
    // follow that table: "3NOK" finds K at 2 and gives 3, CK. Every fourth letter used with "3" or
    // "6" must occur here.
    static constexpr std::string_view fourths = "NPKTUZC";  // OOD, PDP, CK, PT, UD, ZPS, RND
    CodeMap map;
    for (const auto& c : allItemCodes())
        if (c[0] == '3' || c[0] == '6')
            map.emplace(c, static_cast<int32_t>(fourths.find(c[3]) + 1));
    return map;
}

}  // namespace

// Both maps are filled during start-up from literals in these functions, so they depend on no
// other global.
const CodeMap itemCodeTypes = buildItemCodeTypes();
const CodeMap itemCodeRegulations = buildItemCodeRegulations();

std::string codeText(const CodeTable& table, int32_t code) {
    auto it = table.find(code);
    if (it != table.end()) return it->second;
    // The map is ordered, so begin() is the smallest code; the check for an empty table keeps it
    // from being dereferenced there.
    return table.empty() ? std::string() : table.begin()->second;
}

int32_t codeOf(const CodeTable& table, std::string_view text, std::string_view field) {
    for (const auto& [code, t] : table)
        if (t == text) return code;
    std::string msg = "Hodnota ";
    msg += field.empty() ? text : field;
    msg += " nie je podla wsdl šablóny";
    detail::fail(-507, msg);
}

std::string formatVatRate(double rate) { return formatDecimal(rate, 2); }

std::string amountText(bool forced, double amount) {
    // The test looks at the unrounded amount: 0.004 unforced still gives "0.00", while exactly 0
    // gives empty text.
    if (!forced && amount == 0) return {};
    std::string text = formatDecimal(amount, 2);
    // A negative amount that rounds to zero (or a negative zero) is written as zero.
    if (text == "-0.00") text = "0.00";
    return text;
}

}  // namespace EKasa
