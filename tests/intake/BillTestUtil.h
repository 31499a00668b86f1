/*
 * Gives the bill tests their shared inputs: the raw bytes of a fixture file, a clock stopped at
 * one instant, and scan settings that point at that clock.
 */
#pragma once
#include "ekasa/Bill.h"
#include "foundation/Clock.h"
#include "ekasa/EkasaTestUtil.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace billtest {

using ekasatest::cp;
using ekasatest::failureOf;

inline constexpr char ESC = '\x1B';

// A bill fixture's bytes (CP1250).
inline std::string fixture(const std::string& name) {
    const char* root = std::getenv("ORVIK_SOURCE_DIR");
    const std::filesystem::path dir =
        std::filesystem::path(root ? root : ORVIK_TEST_SOURCE_DIR) / "tests" / "intake" / "fixtures";
    return testsupport::readFile(dir / name);
}

// A clock in the eKasa era: 1 June 2024, 12:00 local time.
inline const Clock& testClock() {
    // Static, so the address that scanSettings() hands out stays valid after the call returns.
    static const ManualClock clock(ekasatest::localInstant(2024, 6, 1, 12, 0, 0));
    return clock;
}

inline EKasa::EscScanSettings scanSettings(bool printerTest = false) { return {printerTest, &testClock()}; }

}  // namespace billtest
