// The main window's rules that need no widget.
#include "gui/main/InfoDisplayText.h"
#include "gui/tray/TrayState.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300::gui;

// Checks pure functions without a window: a table of start state, event and expected state runs
// through nextTrayState, and the display helpers turn numbers into texts. The calls share no
// state, so their order does not matter. An error event depends on the code and on the flag passed
// with it, so the table builds it through errorEvent.
TEST(TrayState, Transitions) {
    using S = TrayState;
    using E = TrayEvent;
    struct Row {
        S from;
        E event;
        S to;
    } rows[] = {
        {S::Error, E::Activated, S::Normal},
        {S::Normal, E::BillStarted, S::Processing},
        {S::Error, E::BillStarted, S::Processing},
        {S::Processing, E::BillEnded, S::Normal},
        {S::Normal, E::BillEnded, S::Normal},
        {S::Error, E::BillEnded, S::Error},  // an error during the bill stays shown
        {S::Processing, errorEvent(-1008, true), S::Error},
        {S::Normal, errorEvent(-510, false), S::Error},
        // The printer out of reach (a report, the drawer, the daily close) stays red
        // until the printer answers again.
        {S::Normal, errorEvent(-1265, false), S::Error},
        {S::Error, errorEvent(-1265, false), S::Error},
        {S::Error, errorEvent(-1229, false), S::Normal},
        {S::Normal, errorEvent(-1006, true), S::Error},
        {S::Error, E::RereadSucceeded, S::Normal},
        {S::Error, E::RereadDeclined, S::Error},
        {S::Error, E::PrinterConnected, S::Normal},
        {S::Processing, E::PrinterConnected, S::Normal},
        {S::Error, E::SettingsSaveStarted, S::Normal},
    };
    // The output after a mismatch names the row by its numeric state and event, since the loop
    // gives the same source line for each row.
    for (const Row& r : rows)
        EXPECT_EQ(nextTrayState(r.from, r.event), r.to)
            << static_cast<int>(r.from) << " event " << static_cast<int>(r.event);
    EXPECT_EQ(errorEvent(-1006, true), TrayEvent::RereadStarted);
    EXPECT_FALSE(readyAfterError(true));
    EXPECT_TRUE(readyAfterError(false));  // -510 is no device error: ready with the error icon
    EXPECT_FALSE(readyAfterLoading(TrayState::Error));
    EXPECT_TRUE(readyAfterLoading(TrayState::Normal));
}

TEST(InfoDisplayText, AmountsRatesKindsAndClock) {
    // Amounts are rounded to eight significant digits first and then get two decimals: 1234567.891
    // becomes 1234567.9 and shows as 1234567.90. Nine digits before the point switch to the
    // exponent form.
    struct {
        double value;
        const char* text;
    } amounts[] = {{1234.5, "1234.50"}, {0, "0.00"}, {1234567.891, "1234567.90"}, {-2.5, "-2.50"},
                   {150.5, "150.50"},   {12345678.9, "12345679.00"}, {123456789.0, "1.2345679E+08"}};
    for (const auto& a : amounts) EXPECT_EQ(amountText(a.value), a.text) << a.value;
    EXPECT_EQ(rateCaption(20), "Obr. 20%");
    EXPECT_EQ(rateCaption(0), "Obr. 0%");
    EXPECT_EQ(printerKindText(2), "ZT7300");
    EXPECT_EQ(printerKindText(1), "ZT7300WS");
    EXPECT_EQ(printerKindText(0), "NO PRINTER");
    // The number splits at the thousands: 61005 gives 61 and 5, with no carry at 60 and no leading
    // zero.
    EXPECT_EQ(clockText(2050), "2:50");
    EXPECT_EQ(clockText(3045), "3:45");
    EXPECT_EQ(clockText(61005), "61:5");
    EXPECT_EQ(connectionTypeName(-1), "žiadny");
    EXPECT_EQ(connectionTypeName(1), "TCP/IP");
    EXPECT_EQ(connectionTypeName(9), "");
}
