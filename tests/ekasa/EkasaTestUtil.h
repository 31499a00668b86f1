#pragma once
#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/Random.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "support/Dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

namespace ekasatest {

// The settings the exchange tests register under: the configured VAT rates, the
// 2025 change day and a CHDU of the given firmware version.
inline void installExchangeSettings(const char* chduInfo = "1.3.4") {
    ConfigLocator::reset();
    ConfigLocator::update([chduInfo](AppConfig& c) {
        c.vatRates = {23, 19, 0, 5, 20, 10, 0};
        c.dph_2025 = 45658;
        c.chduId = "CHDU7301";
        c.chduInfo = chduInfo;
    });
}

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
