/*
 * Turns command texts of the POS into ranges, command kinds, VAT rates and parameters, and wraps
 * answers for the way back. The range readers share twoParameters(), which cuts the text at its
 * CRs, and then apply their own rule to the two pieces; a piece that breaks it ends in
 * badInterval(). The pieces are views into the caller's text, so whatever outlives the call is
 * copied out of them. No state is kept between calls.
 */
#include "model/bills/CommandBills.h"

#include "foundation/FmException.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace orvik::zk7300::bll {

namespace {

constexpr char kEsc = 0x1B;
constexpr char kCr = 0x0D;

[[noreturn]] void badInterval() { throw FmException(kBadCommandParameter, "Invalid summary intervals inserted"); }

bool allDigits(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The two texts after the three code characters: up to the first CR, then up to
// the next CR or the end.
std::pair<std::string_view, std::string_view> twoParameters(std::string_view text) {
    // With 11-digit numbers the first CR stands at 14 and the second at 26: `from` is the 11
    // characters from position 3, `to` the 11 from position 15.
    const std::size_t p = text.find(kCr);
    // A CR inside the three code characters is refused here, because p - 3 below is unsigned and
    // would wrap round to a huge length.
    if (p == std::string_view::npos || p < 3) badInterval();
    const std::string_view from = text.substr(3, p - 3);
    const std::size_t end = text.find(kCr, p + 1);
    const std::string_view to = end == std::string_view::npos ? text.substr(p + 1) : text.substr(p + 1, end - p - 1);
    return {from, to};
}

// Checks neither digits nor overflow: callers pass only text that allDigits() accepted, at most 9
// characters long, and 999999999 still fits an int.
int digitsValue(std::string_view digits) noexcept {
    int v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
}

// Local midnight of YYYYMMDD; a date the calendar does not have is refused rather
// than moved to another day.
int64_t localMidnight(std::string_view date) {
    if (date.size() != 8 || !allDigits(date)) badInterval();
    std::tm tm{};
    tm.tm_year = digitsValue(date.substr(0, 4)) - 1900;
    tm.tm_mon = digitsValue(date.substr(4, 2)) - 1;
    tm.tm_mday = digitsValue(date.substr(6, 2));
    // A negative value lets mktime work out whether summer time holds on that day.
    tm.tm_isdst = -1;
    // mktime rewrites its argument into a real date, so the request is kept for comparison:
    // 20230230 comes back as 2 March, its month no longer matches, and the date is refused.
    const std::tm asked = tm;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) || tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon ||
        tm.tm_mday != asked.tm_mday)
        badInterval();
    return static_cast<int64_t>(t);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A rate value: a whole number with blanks (the LF of a CR LF line) around it.
int rateValue(std::string_view text) {
    // The cast matters because isspace is undefined for negative values, which a plain char above
    // 0x7F may have.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty() || text.size() > 9 || !allDigits(text))
        throw FmException(kBadCommandParameter, "Invalid VAT rate inserted");
    return digitsValue(text);
}

}  // namespace

Interval readNumberInterval(std::string_view text) {
    const auto [from, to] = twoParameters(text);
    if (from.size() != 11 || to.size() != 11 || !allDigits(from) || !allDigits(to)) badInterval();
    Interval range;
    range.flags = Interval::ByNumbers;
    range.numberFrom = std::string(from);
    range.numberTo = std::string(to);
    return range;
}

Interval readDateInterval(std::string_view text) {
    const auto [from, to] = twoParameters(text);
    Interval range;
    range.from = localMidnight(from);
    range.to = localMidnight(to);
    range.flags = Interval::ByDates;
    return range;
}

PlusCommand readPlusCommand(std::string_view text) {
    // The literal is split before the "e" because a hex escape takes in every hex digit after it,
    // and "e" is one.
    if (contains(text, "\x1B+T1\x1B" "e")) return PlusCommand::TestModeOn;
    if (contains(text, "\x1B+T0\x1B" "e")) return PlusCommand::TestModeOff;
    if (contains(text, "\x1B+d")) return PlusCommand::VatRates;
    return PlusCommand::Unknown;
}

// `rates` is a copy, so when a bad value raises an exception half way, the caller's configured
// rates are untouched.
std::array<uint16_t, 7> readVatRates(std::string_view text, std::array<uint16_t, 7> rates) {
    // Position in the command to slot: the fourth rate goes to slot 4, the fifth to slot 5 and the
    // sixth to slot 3.
    static constexpr std::array<int, 7> kSlot = {0, 1, 2, 4, 5, 3, 6};
    // The first "d" is the mark before the first value, and then each CR is the mark before the
    // next. In "d20 CR 10 CR" slot 0 gets 20 and slot 1 gets 10; the search for a third CR fails
    // and the other slots keep their rates, apart from slot 2 below. Digits without a closing CR
    // are not read.
    std::size_t pos = text.find('d');
    for (int k = 0; k < 7 && pos != std::string_view::npos; ++k) {
        const std::size_t cr = text.find(kCr, pos + 1);
        if (cr == std::string_view::npos) break;
        const int value = rateValue(text.substr(pos + 1, cr - pos - 1));
        if (value < 100) rates[kSlot[k]] = static_cast<uint16_t>(value);
        pos = cr;
    }
    // Done after the loop so that it overrides a third rate from the command, and it holds even
    // when the text has no "d".
    rates[2] = 0;
    return rates;
}

std::string specialCommandParameter(std::string_view text) {
    if (text.size() < 3 || (text[2] != 'r' && text[2] != 'n')) return {};
    std::size_t p = text.find(kCr);
    // The search starts at 1 to step over the ESC that opens the command itself.
    if (p == std::string_view::npos) p = text.find(kEsc, 1);
    if (p == std::string_view::npos) return std::string(text.substr(3));
    // An end mark at position 3 or earlier means an empty parameter; the test also keeps the
    // unsigned p - 3 from wrapping.
    return p > 3 ? std::string(text.substr(3, p - 3)) : std::string();
}

bool isReceiptNumber(std::string_view text) noexcept { return text.size() == 11 && allDigits(text); }

bool takesFramedAnswer(std::string_view code) noexcept {
    return be::isEscCodeGroupA(code) && !be::isEscCodeGroupB(code);
}

std::string frameAnswer(std::string_view answer) {
    if (answer.empty()) return std::string(1, kNak);
    // An answer of 300 bytes is 0x012C, sent as 0x01 and then 0x2C.
    const auto length = static_cast<uint16_t>(answer.size() & 0xFFFF);
    std::string out;
    out.reserve(answer.size() + 3);
    out += kAck;
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += answer;
    return out;
}

std::string answerBytes(std::string_view code, std::string answer) {
    return takesFramedAnswer(code) ? frameAnswer(answer) : answer;
}

}  // namespace orvik::zk7300::bll
