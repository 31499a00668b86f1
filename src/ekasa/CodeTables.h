#pragma once
// The eKasa code tables: receipt and item records keep their enumerated values as
// small integer codes; these tables give each code its text as the eKasa schema and
// the bill text spell it, in both directions.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace EKasa {

using CodeTable = std::map<int32_t, std::string>;

// Seven VAT rates in whole percent by VAT level: 0 basic, 1 reduced, 2 tax free,
// 3 third rate, 4 to 6 basic, reduced and third rate valid before the rate change.
using VatRateArray = std::array<uint16_t, 7>;

extern const CodeTable receiptTypes;        // 0 PD .. 6 PUF (7: no type, no text)
extern const CodeTable customerIdTypes;     // 0 ICO .. 3 INE, 4 "" (none)
extern const CodeTable itemTypes;           // 1 K .. 7 VP
extern const CodeTable specialRegulations;  // 0 "" .. 7 RND
extern const CodeTable sellerIdTypes;       // 0 "", 1 DIC, 2 IC_DPH

// The VAT-rate texts of the rates given (level 2 is always "0.00"). Built for the
// configuration of the moment; nothing process-wide is rewritten.
CodeTable vatRates(const VatRateArray& rates);

// The 126 four-character item codes and the item type each one stands for.
extern const std::map<std::string, int32_t, std::less<>> itemCodeTypes;
// The 62 tax-free item codes ("3..." and "6...") and their special regulation.
extern const std::map<std::string, int32_t, std::less<>> itemCodeRegulations;

// The text of a code; a code the table lacks gives the text of its smallest code.
std::string codeText(const CodeTable& table, int32_t code);

// The smallest code whose text equals `text`. A text no code has is refused with
// FmException -507 "Hodnota <field> nie je podla wsdl šablóny" (the text itself
// stands for the field when no field name is given).
int32_t codeOf(const CodeTable& table, std::string_view text, std::string_view field = {});

// A VAT rate with two decimals and "." whatever the locale: 23 -> "23.00".
std::string formatVatRate(double rate);

// The text of an amount attribute: two decimals when forced or not 0, else empty
// (the request then leaves the attribute out).
std::string amountText(bool forced, double amount);

}  // namespace EKasa
