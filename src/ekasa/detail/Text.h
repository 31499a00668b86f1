#pragma once
// Text and number helpers that only the eKasa model needs; the general ones
// (formatDecimal, isDigitsOnly, allCharsInRanges, ...) are in foundation/Utils.h.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace EKasa::detail {

// Characters of a UTF-8 text: every byte that does not continue a sequence counts
// once, so a text converted from CP1250 has the length it had there.
std::size_t utf8Length(std::string_view text) noexcept;

// A leading decimal number as a C library reader takes it ("12.5x" -> 12.5, leading
// blanks and "+" allowed); 0 when the text does not begin with a number.
double parseLeadingDouble(std::string_view text) noexcept;

// Money in whole cents, rounded half away from zero; not-finite values give 0.
int64_t toCents(double value) noexcept;
inline double fromCents(int64_t cents) noexcept { return static_cast<double>(cents) / 100.0; }

// Day number counted from 30 December 1899 of a civil date.
int32_t dayNumber(int year, unsigned month, unsigned day) noexcept;

// A day-number date-time split into its calendar fields: the whole part is the day,
// the fraction (taken without sign) the time of day, rounded to the millisecond.
struct CivilDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
CivilDateTime decodeDayNumber(double dateTime) noexcept;

// Throws FmException with the UTF-8 message converted to the program's message page.
[[noreturn]] void fail(int16_t code, std::string_view utf8Message);

// The UTF-8 text in CP1250, the page of messages and logs (unmappable -> '?').
std::string messageText(std::string_view utf8);

}  // namespace EKasa::detail
