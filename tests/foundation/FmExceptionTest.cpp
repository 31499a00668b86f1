/*
 * Pins how an exception built from a signed 16-bit code and a message sorts the code into device
 * error, fatal error or neither, and keeps both parts through copying and the change from UTF-16
 * to Cp1250.
 */
#include "foundation/FmException.h"

#include <gtest/gtest.h>

TEST(FmException, ClassifiesDeviceAndFatalCodes) {
    struct Case { int code; bool device; bool fatal; };
    // The rows for -510 and 0 fall in neither class; no row falls in both.
    const Case cases[] = {
        {-1104, true, false}, {-510, false, false}, {-557, true, false}, {-1009, true, false},
        {-1103, false, true}, {-1102, false, true}, {-1101, false, true}, {0, false, false},
    };
    for (const auto& c : cases) {
        FmException e(static_cast<int16_t>(c.code), "x");
        EXPECT_EQ(e.isDeviceError(), c.device) << c.code;
        EXPECT_EQ(e.isFatal(), c.fatal) << c.code;
    }
}

TEST(FmException, CodeIsSignedAndSurvivesCopy) {
    FmException e(-557, std::string("m"));
    EXPECT_EQ(e.code(), -557);
    FmException copy = FmException(-1103, "end");
    FmException c2(copy);
    EXPECT_EQ(c2.code(), -1103);
    EXPECT_STREQ(c2.what(), "end");
}

TEST(FmException, Utf16MessageArrivesInCp1250) {
    FmException e(-1, std::u16string(u"Chyba tlačiarne"));
    EXPECT_EQ(std::string(e.what()), std::string("Chyba tla\xe8iarne"));
}
