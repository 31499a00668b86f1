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
