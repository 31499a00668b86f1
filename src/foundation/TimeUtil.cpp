#include "foundation/TimeUtil.h"

#include <cstring>

std::tm localTime(time_t t) {
    std::tm tm;
    std::memset(&tm, 0, sizeof tm);
    localtime_r(&t, &tm);
    return tm;
}
