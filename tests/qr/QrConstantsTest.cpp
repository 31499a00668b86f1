/*
 * Checks that the service URLs are built by plain joining, and that the mode names, display
 * commands and host constants have the form which that joining and the callers rely on.
 */
#include "qr/QrConstants.h"

#include <gtest/gtest.h>

using namespace qr;

TEST(QrConstants, UrlBuildersJoinTheHostsAsTheyAre) {
    struct Case { std::string host, bankHost, transaction, status, bankStatus, bankPayments; };
    const Case cases[] = {
        {std::string(apiBaseTest), std::string(bankHostTest), std::string(apiBaseTest) + "generateNewTransactionId",
         std::string(apiBaseTest) + "status", "https://" + std::string(bankHostTest) + "/api/v1/status",
         "https://" + std::string(bankHostTest) + "/api/v1/payments"},
        {"", "", "generateNewTransactionId", "status", "https:///api/v1/status", "https:///api/v1/payments"},
        {"https://h/api/v1", "b", "https://h/api/v1generateNewTransactionId", "https://h/api/v1status",
         "https://b/api/v1/status", "https://b/api/v1/payments"},
    };
    for (const auto& c : cases) {
        AuthServerSettings auth;
        auth.host = c.host;
        auth.bankHost = c.bankHost;
        EXPECT_EQ(transactionIdUrl(auth), c.transaction);
        EXPECT_EQ(statusUrl(auth), c.status);
        EXPECT_EQ(bankStatusUrl(auth), c.bankStatus);
        EXPECT_EQ(bankPaymentsUrl(auth), c.bankPayments);
    }
}

// The lookup is exact in case and gives -1 for an unknown name, which keeps it apart from NONE at
// 0.
TEST(QrConstants, ModeNamesAndDisplayCommands) {
    EXPECT_EQ(qrModeIndex("NONE"), 0);
    EXPECT_EQ(qrModeIndex("PAVRIX"), 1);
    EXPECT_EQ(qrModeIndex("ORVIK_JS"), 6);
    EXPECT_EQ(qrModeIndex("ORVIK_ESC"), 7);
    EXPECT_EQ(qrModeIndex("pavrix"), -1);
    EXPECT_EQ(qrModeIndex(""), -1);
    // The length is given because the prefix ends in a NUL byte, which a plain literal comparison
    // would drop.
    EXPECT_EQ(dspCmdQrPrefix, std::string_view("\x02\x07\x1D\x03\x00", 5));
    EXPECT_EQ(dspCmdClear, "\x0C");
    // The final slash is required, as the URL builders add none.
    EXPECT_EQ(apiBaseTest.substr(apiBaseTest.size() - 8), "/api/v1/");
    EXPECT_EQ(apiBaseProduction.substr(apiBaseProduction.size() - 8), "/api/v1/");
    EXPECT_EQ(mqttHostTest.find('/'), std::string_view::npos);
    EXPECT_EQ(bankHostProduction.find('/'), std::string_view::npos);
}
