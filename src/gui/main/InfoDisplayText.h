#pragma once
// The texts of the main window's information panel and processing clock, as pure
// functions: the amount format (two decimals with a point whatever the locale), the
// VAT rate caption, the printer kind of the status bar, the clock text.
#include <cstdint>
#include <string>

namespace orvik::zk7300::gui {

// At most eight significant digits, exactly two decimals, a decimal point, no
// thousands separators: 1234.5 -> "1234.50", 1234567.891 -> "1234567.90". A value
// with more than eight digits before the point comes out in scientific form.
std::string amountText(double value);

// "Obr. 20%".
std::string rateCaption(uint16_t rate);

// "ZT7300" (kind 2), "ZT7300WS" (kind 1), "NO PRINTER" (any other).
std::string printerKindText(int kind);

// The processing clock: whole seconds, ":", the milliseconds left, both without
// leading zeros (2,050 ms -> "2:50", 3,045 ms -> "3:45", 61,005 ms -> "61:5").
std::string clockText(int64_t elapsedMs);

// The name of a PRINTER type on the connection line (UTF-8); empty for an unknown type.
std::string connectionTypeName(int type);

}  // namespace orvik::zk7300::gui
