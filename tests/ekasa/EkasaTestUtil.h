#pragma once
#include "foundation/Clock.h"
#include "foundation/Random.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

namespace ekasatest {

// The instant of a local date-time under the test time zone.
inline std::chrono::system_clock::time_point localInstant(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(mktime(&tm));
}

// Runs fn and returns the FmException it throws (code 0 and "no exception" when none).
inline std::pair<int, std::string> failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const FmException& e) {
        return {e.code(), e.what()};
    }
    return {0, "no exception"};
}

// Message bytes as the program sends them (CP1250) from a UTF-8 literal.
inline std::string cp(const std::string& utf8) { return utf8ToCp1250(utf8); }

}  // namespace ekasatest
