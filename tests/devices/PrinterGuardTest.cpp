// The use guard's connect for printers that connect per use, on a printer without a
// link whose connect fails as often as the test says.
#include "devices/Printer.h"
#include "devices/support/TestClock.h"

#include "foundation/FmException.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300::dal;

namespace {

// Stands in for a link: reads give nothing, writes are dropped, and only connect and disconnect do
// anything, counting their calls for the test.
class FlakyPrinter final : public IPrinter {
public:
    FlakyPrinter(int failures, bool systemError, Clock* clock) : IPrinter(clock), failures(failures), systemError(systemError) {
        auto c = std::make_unique<PrinterConfig>();
        // releaseSocket makes the guard connect at the start of a use and disconnect at its end;
        // without it connect would not be called for each use.
        c->releaseSocket = true;
        setConfig(std::move(c));
    }
    // Released here while this class's overrides still exist; once the base destructor runs,
    // virtual calls no longer reach them.
    ~FlakyPrinter() override { releaseListener(); }
    using IPrinter::write;
    void write(const char*, int) override {}
    void writeByte(char) override {}
    std::pair<bool, std::string> readAnswer(int) override { return {false, {}}; }
    int read(char*, int) override { return 0; }
    std::pair<bool, std::string> readAckAnswer(bool) override { return {false, {}}; }
    std::vector<unsigned char> readAvailable(int) override { return {}; }
    char readByte() override { throw FmException(-1010, "Printer not connected"); }
    std::vector<unsigned char> readBytes(int) override { return {}; }
    void disconnect() override {
        ++disconnects;
        open = false;
        getListener().stop();
    }
    void connect() override {
        ++connects;
        // Counts down on each call: with failures at 2 the calls see 2, 1 and 0, so two throw and
        // the third connects.
        if (failures-- > 0) {
            if (systemError) throw std::runtime_error("library failure");
            throw FmException(-1008, "refused");
        }
        open = true;
    }
    bool isConnected() override { return open; }
    void setReadTimeout(int) override {}
    int getReadTimeout() override { return 0; }

    int failures;
    bool systemError;
    int connects = 0, disconnects = 0;
    bool open = false;
};

}  // namespace

TEST(Guard, ConnectPerUseTriesThreeTimes) {
    chdutest::StepClock clock;
    // Three tries are the limit: two failures still succeed on the third connect, three end in
    // -1235. Code 0 means the guard was made, and 1 is only this table's mark for an exception
    // that is not an FmException.
    struct { int failures; bool systemError; int connects; int16_t code; } cases[] = {
        {0, false, 1, 0}, {2, false, 3, 0}, {3, false, 3, -1235}, {1, true, 1, 1},
    };
    for (auto& c : cases) {
        FlakyPrinter p(c.failures, c.systemError, &clock);
        try {
            // If this constructor throws, the guard's destructor does not run, so the constructor
            // itself has to give back the use lock.
            PrinterGuard guard(&p);
            EXPECT_EQ(c.code, 0) << c.failures;
            EXPECT_TRUE(p.open);
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.what(), "PrinterGuard prn->connect()");
            EXPECT_FALSE(e.isDeviceError());
        } catch (const std::runtime_error&) {
            EXPECT_EQ(c.code, 1) << "another exception passes through at once";
        }
        EXPECT_EQ(p.connects, c.connects) << c.failures;
        // The guard has left its scope by now, so a successful use shows exactly one disconnect.
        // After a failed connect there is none, as no link was opened.
        EXPECT_EQ(p.disconnects, c.code == 0 ? 1 : 0);
        // A failed guard leaves the printer usable by the next one.
        EXPECT_TRUE(p.useLock().try_lock());
        p.useLock().unlock();
    }
}
