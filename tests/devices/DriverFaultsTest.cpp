// Fiscal drivers on a printer whose writes fail: the receipt is reported as failed with
// the link's code, after the printer was disconnected.
#include "devices/Fiscal7300.h"
#include "devices/Printer.h"
#include "devices/support/TestClock.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300::dal;

namespace {

// A printer on which write() throws and reads bring nothing. It reports itself connected even
// after disconnect(), so the counter is the only sign that the driver hung up.
class BrokenPrinter final : public IPrinter {
public:
    explicit BrokenPrinter(Clock* clock) : IPrinter(clock) {}
    // Called here because the overrides of this class are no longer reachable once the base
    // destructor runs.
    ~BrokenPrinter() override { releaseListener(); }
    using IPrinter::write;
    void write(const char*, int) override { throw FmException(-1008, "Broken pipe"); }
    void writeByte(char) override {}
    std::pair<bool, std::string> readAnswer(int) override { return {false, {}}; }
    int read(char*, int) override { return 0; }
    std::pair<bool, std::string> readAckAnswer(bool) override { return {false, {}}; }
    std::vector<unsigned char> readAvailable(int) override { return {}; }
    char readByte() override { throw FmException(-1008, "no answer"); }
    std::vector<unsigned char> readBytes(int) override { return {}; }
    void disconnect() override { ++disconnects; }
    void connect() override {}
    bool isConnected() override { return true; }
    void setReadTimeout(int) override {}
    int getReadTimeout() override { return 0; }
    int disconnects = 0;
};

}  // namespace

TEST(Driver7300, FailedReceiptWriteDisconnectsAndReportsTheCause) {
    chdutest::StepClock clock;
    BrokenPrinter printer(&clock);
    Fiscal7300 driver(&printer);
    orvik::zk7300::be::Bill receipt;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the 1
    // would become part of the escape.
    receipt.text = "\x1B" "1Item";
    const std::string expected =
        utf16ToCp1250(utf8ToUtf16("Chyba pri spracovaní dokladu.\r\n Príčina: ")) + "Broken pipe";
    // Both ways of sending must behave alike: the link's code -1008 is kept, its text is put
    // behind the driver's own message in code page 1250, and the printer is disconnected exactly
    // once.
    for (auto send : {std::function<void()>([&] { driver.printReceipt(receipt); }),
                      std::function<void()>([&] { driver.sendCommand("slip"); })}) {
        int before = printer.disconnects;
        try {
            send();
            // Reached only if nothing was thrown; it ends the test at once and is not caught
            // below, as it returns and does not throw.
            FAIL();
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), -1008);
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(printer.disconnects, before + 1);
    }
    EXPECT_FALSE(driver.isTestMode()) << "a query that cannot be written reads as off";
    // A null flags pointer is accepted.
    EXPECT_EQ(driver.queryState(nullptr), 13) << "sendDC1 is off by default";
}
