/*
 * Builds the texts that identify and date a request, and the fault that replaces a missing answer.
 * headerAttributes joins the parts and formats the date first, so a refused date ends the call
 * before the software identifier and the Uuid are made. Time and randomness come in through the
 * Clock and RandomSource arguments.
 */
#include "ekasa/Identifiers.h"

#include "foundation/Clock.h"
#include "ekasa/SwId.h"
#include "ekasa/Validator.h"
#include "foundation/Random.h"
#include "foundation/TimeUtil.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace EKasa {

namespace {

constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kEkasa2 = "http://financnasprava.sk/ekasa/schema/v2";

// tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 2 gives 2024-03.
std::string dateTimeText(const std::tm& tm) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Quotes stay as they are, because the result is used only as element text and not inside an
// attribute.
void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
}

}  // namespace

InvalidDateException::~InvalidDateException() = default;

std::string formatInt64(int64_t value) {
    // The longest value, the smallest int64_t, takes 20 characters with its sign. to_chars writes
    // no terminator, so the string is built from the returned end pointer.
    char buf[21];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    if (r.ec != std::errc()) return {};
    return std::string(buf, r.ptr);
}

std::string makeUuid(std::string_view dic, std::string_view ico, const Clock& clock, RandomSource& random) {
    std::string out(dic.substr(0, 8));
    out += '-';
    if (ico.size() < 6) out += "9753";
    else out += ico.substr(ico.size() - 5, 4);
    out += '-';
    // One digit and three digits make a group of four, as do the B and three digits of the next
    // group.
    out += std::to_string(random.uniformInt(1, 5));
    out += std::to_string(random.uniformInt(100, 999));
    out += "-B";
    out += std::to_string(random.uniformInt(100, 999));
    out += '-';
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    const std::string ticks =
        formatInt64(std::chrono::duration_cast<Ticks>(clock.now().time_since_epoch()).count());
    // A present-day tick count has 17 digits. Dropping the first and the last four leaves 12 that
    // change once per millisecond: 17000000000000000 gives 700000000000.
    if (ticks.size() > 1) out += ticks.substr(1, 12);
    return out;
}

std::string formatUtcOffset(long offsetSeconds) {
    // The sign is printed separately, so the division works on the absolute value; -19800 gives
    // -05:30. The remainder keeps the hours to two digits.
    const long a = std::labs(offsetSeconds) % (100 * 3600);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offsetSeconds < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    return buf;
}

std::string formatEkasaDate(const Clock& clock) {
    const std::tm tm = localTime(std::chrono::system_clock::to_time_t(clock.now()));
    const std::string text = dateTimeText(tm) + formatUtcOffset(tm.tm_gmtoff);
    const int year = tm.tm_year + 1900;
    // The check uses the local calendar date, so June 2019 (tm_mon 5) is refused and July
    // accepted. The text is built before it because the message quotes it.
    if (year < 2019 || (year == 2019 && tm.tm_mon + 1 < 7))
        throw InvalidDateException("EKasa has not been implemented before " + text);
    return text;
}

std::string formatDateTimeWithOffset(const std::tm& local) {
    // mktime rewrites its argument, so it gets a copy and the printed fields stay as the caller
    // gave them. The -1 makes it work out daylight saving itself; if it fails, the offset stays
    // +00:00.
    std::tm probe = local;
    probe.tm_isdst = -1;
    long offset = 0;
    if (mktime(&probe) != static_cast<time_t>(-1)) offset = probe.tm_gmtoff;
    return dateTimeText(local) + formatUtcOffset(offset);
}

std::string faultText(int code, std::string_view reason) {
    std::string out = "<env:Fault xmlns:env=\"";
    out += kSoap12;
    out += "\" xmlns:ek=\"";
    out += kEkasa2;
    out += "\" ek:EkasaErrorCode=\"";
    out += std::to_string(code);
    out += "\"><env:Code><env:Value>env:Sender</env:Value></env:Code><env:Reason><env:Text xml:lang=\"sk-SK\">";
    // A transport failure's text may hold anything (an error page with a NUL, bytes
    // of another code page); the stand-in fault must still parse.
    appendEscaped(out, xmlCarriableText(reason));
    out += "</env:Text></env:Reason></env:Fault>";
    return out;
}

std::vector<std::pair<std::string, std::string>> headerAttributes(
    std::string_view dic, std::string_view ico, std::string_view chduModel, std::string_view chduVersion,
    const Clock& clock, RandomSource& random) {
    std::vector<std::pair<std::string, std::string>> attributes;
    attributes.emplace_back("RequestDate", formatEkasaDate(clock));
    attributes.emplace_back("SwId", checkSwId(chduModel, chduVersion));
    attributes.emplace_back("Uuid", makeUuid(dic, ico, clock, random));
    return attributes;
}

}  // namespace EKasa
