/*
 * Supplies the conversions the eKasa code shares: character counting, number reading, cents, day
 * numbers and message texts. The two date functions work in opposite directions on one scale,
 * whose day 0 is 30 December 1899, and both count years from 1 March so that a leap day falls at
 * the end. The numeric helpers answer unusable input with zeros instead of throwing. fail is the
 * one meant to throw, and it passes its text through messageText.
 */
#include "ekasa/detail/Text.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace EKasa::detail {

std::size_t utf8Length(std::string_view text) noexcept {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

double parseLeadingDouble(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    // std::from_chars takes no leading "+", so it is skipped here. "+-5" has to be refused by
    // hand, because the rest would read as -5.
    if (i < text.size() && text[i] == '+') {
        ++i;
        if (i < text.size() && text[i] == '-') return 0.0;
    }
    double value = 0.0;
    // Ignores the locale, so "." is the decimal point everywhere, and stops at the first character
    // that does not fit.
    auto r = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        // Like strtod: overflow gives infinity, underflow zero (with the sign).
        bool negative = i < text.size() && text[i] == '-';
        std::string_view number(text.data() + i, static_cast<std::size_t>(r.ptr - (text.data() + i)));
        std::size_t e = number.find_first_of("eE");
        // A negative exponent marks the underflow: "1e-400" gives 0, "1e400" infinity.
        bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (r.ec != std::errc()) return 0.0;
    return value;
}

int64_t toCents(double value) noexcept {
    // The bound keeps the product within 1e17, well inside int64_t; larger amounts give 0. Halves
    // go away from zero: 0.125 gives 13, -0.125 gives -13.
    if (!std::isfinite(value) || std::fabs(value) > 1e15) return 0;
    return static_cast<int64_t>(std::llround(value * 100.0));
}

int32_t dayNumber(int year, unsigned month, unsigned day) noexcept {
    // Days from civil (proleptic Gregorian), shifted so that 1899-12-30 is day 0.
    auto daysFromCivil = [](int y, unsigned m, unsigned d) {
        // January and February count as months 10 and 11 of the previous year.
        y -= m <= 2;
        // Rounds down for negative years as well, so yoe stays within 0 to 399: year -1 is in era
        // -1 with yoe 399.
        const int era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<int>(doe) - 719468;
    };
    return daysFromCivil(year, month, day) - daysFromCivil(1899, 12, 30);
}

CivilDateTime decodeDayNumber(double dateTime) noexcept {
    CivilDateTime out;
    // Out-of-range input returns all fields as 0, and month 0 tells it from a real date.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 1e8) return out;
    const double whole = std::trunc(dateTime);
    // Civil from days (proleptic Gregorian).
    // Day 25569 is 1 January 1970; the shift counts days from 1 March of year 0.
    const int64_t days = static_cast<int64_t>(whole) - 25569 + 719468;
    // For 45689, days is 739588, era 5, doe 9103, yoe 24, doy 337 and mp 11, which gives 1
    // February 2025.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    out.year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    out.month = static_cast<int>(m);
    out.day = static_cast<int>(d);
    // The fraction counts forward even before day 0: -1.25 is 29 December 1899, 06:00.
    int64_t ms = std::llround(std::fabs(dateTime - whole) * 86400000.0);
    // Rounding can reach a full day; the time then stays at 23:59:59, because the date is already
    // fixed.
    if (ms >= 86400000) ms = 86399999;
    out.hour = static_cast<int>(ms / 3600000);
    out.minute = static_cast<int>(ms / 60000 % 60);
    out.second = static_cast<int>(ms / 1000 % 60);
    return out;
}

std::string messageText(std::string_view utf8) {
    try {
        return utf8ToCp1250(utf8);
    } catch (const EncodingError&) {
        // Returning the bytes unconverted lets fail still throw its FmException with the intended
        // code, not an EncodingError.
        return std::string(utf8);
    }
}

void fail(int16_t code, std::string_view utf8Message) {
    throw FmException(code, messageText(utf8Message));
}

}  // namespace EKasa::detail
