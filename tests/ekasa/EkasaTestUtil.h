#pragma once
#include "foundation/Clock.h"
#include "foundation/Random.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "support/Dates.h"
#include <functional>
#include <string>

namespace ekasatest {

using testsupport::localInstant;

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
