/*
 * Converts clock readings and shifts broken-down times.
 */
#include "foundation/TimeUtil.h"

#include "foundation/Clock.h"

#include <cstring>

std::tm localTime(time_t t) {
    std::tm tm;
    std::memset(&tm, 0, sizeof tm);
    localtime_r(&t, &tm);
    return tm;
}

time_t unixNow(const Clock& clock) { return std::chrono::system_clock::to_time_t(clock.now()); }

std::tm localNow(const Clock& clock) { return localTime(unixNow(clock)); }

std::tm minutesLater(std::tm time, int minutes) {
    time.tm_min += minutes;
    // Reading the fields as UTC both ways lets overflow carry without zone rules: 23:50 plus 20
    // minutes gives 00:10 the next day.
    const std::time_t at = timegm(&time);
    std::tm out{};
    gmtime_r(&at, &out);
    return out;
}
