#pragma once
// Calendar values for tests: broken-down times and instants of a civil date.
#include <chrono>
#include <ctime>

namespace testsupport {

// The fields as given, everything else zero; nothing normalised.
inline std::tm tmOf(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return tm;
}

// The instant of a local date-time under the process time zone.
inline std::chrono::system_clock::time_point localInstant(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    std::tm tm = tmOf(y, mo, d, h, mi, s);
    tm.tm_isdst = -1;  // summer time as the zone has it on that day
    return std::chrono::system_clock::from_time_t(mktime(&tm));
}

// The Unix time of a UTC date-time.
inline time_t utcTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm = tmOf(y, mo, d, h, mi, s);
    return timegm(&tm);
}

}  // namespace testsupport
