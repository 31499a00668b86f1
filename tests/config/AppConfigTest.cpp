/*
 * Checks how AppConfig turns its flat settings into tender names and into printer and listener
 * configurations, and how ConfigLocator shares one configuration between threads. The locator
 * tests treat what get() returns as a snapshot: update() publishes a changed configuration and
 * leaves earlier snapshots alone. The last tests save from several threads and read the file back,
 * expecting the newest settings there whichever save finishes last.
 */
#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "foundation/CodePage.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Storage in memory that counts its calls and answers with `result`, so a test can make it fail.
// load sets a language so that the test can see the loaded values reach the published
// configuration.
struct CountingStorage : IConfigStorage {
    int loads = 0;
    int saves = 0;
    bool result = true;
    bool save(const AppConfig&) override {
        ++saves;
        return result;
    }
    bool load(AppConfig& c) override {
        ++loads;
        c.lang = "EN";
        return result;
    }
};

// ConfigLocator's state is static and outlives a test. The reset before and after keeps an
// installed storage or changed settings from reaching the next one.
class ConfigLocatorTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigLocator::reset(); }
    void TearDown() override { ConfigLocator::reset(); }
};

}  // namespace

TEST(AppConfig, TenderNamesKeysAndCodePage) {
    AppConfig c;
    // Keys are characters counted up from '1': index 0 is '1', index 8 is '9', and index 9 is ':',
    // which follows '9' in ASCII. Names go in as CP1250 and come out as CP852.
    c.tenders[0] = utf8ToCp1250("Hotovosť:");
    c.tenders[8] = utf8ToCp1250("Zaokrúhlenie:");
    c.tenders[3] = utf8ToCp1250("Šeky dlhé dvadsaťpäť zn.");  // 25 characters
    auto names = c.tenderNames();
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.at('1'), utf8ToCp852("Hotovosť:"));
    EXPECT_EQ(names.at('9'), utf8ToCp852("Zaokrúhlenie:"));
    // A tender that was never set still has its key, with an empty name; at() would throw if it
    // were missing.
    EXPECT_EQ(names.at(':'), "");
    // Names are cut to 20 characters, here just after "dvadsaťpäť". Cutting after the conversion
    // is the same as before it, since CP852 also has one byte per character.
    EXPECT_EQ(names.at('4'), utf8ToCp852("Šeky dlhé dvadsaťpäť zn.").substr(0, 20));
    EXPECT_EQ(names.count('0'), 0u);
}

TEST(AppConfig, PrinterConfigIsAFilledCopy) {
    AppConfig c;
    // A type with no printer behind it gives null, so callers have to check the result.
    c.printerType = 5;
    EXPECT_EQ(c.printerConfig(), nullptr);

    c.printerType = 0;
    c.printer.canCloseMessage = true;
    c.printer.init = "0x1B";
    c.comPort = "/dev/ttyS0";
    c.baud = 9600;
    c.comHandshake = 2;
    c.comUsb = true;
    c.comTimeouts.readInterval = 7;
    auto p = c.printerConfig();
    // The cast checks which kind was made: type 0 gives the serial printer and type 1, further
    // down, the TCP one.
    auto* com = dynamic_cast<ComPrinterConfig*>(p.get());
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(com->portName, "/dev/ttyS0");
    EXPECT_EQ(com->baud, 9600);
    EXPECT_EQ(com->handshake, 2);
    EXPECT_TRUE(com->usb);
    EXPECT_EQ(com->timeouts.readInterval, 7);
    EXPECT_EQ(com->init, "0x1B");
    // Set to true above yet false in the copy: the serial configuration does not take this setting
    // over, while init from the same group is kept.
    EXPECT_FALSE(com->canCloseMessage);
    // Each call gives a separate object: a caller's copy never changes behind it.
    c.baud = 115200;
    auto p2 = c.printerConfig();
    EXPECT_NE(p.get(), p2.get());
    // The first copy still has 9600 after the setting became 115200.
    EXPECT_EQ(com->baud, 9600);

    c.printerType = 1;
    c.tcpHost = "10.0.0.9";
    c.tcpPort = 20543;
    c.tcpConTime = 1000;
    c.tcpReadTime = 2000;
    auto t = c.printerConfig();
    auto* tcp = dynamic_cast<TcpPrinterConfig*>(t.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->host, "10.0.0.9");
    EXPECT_EQ(tcp->port, 20543);
    EXPECT_EQ(tcp->connectTimeout, 1000);
    EXPECT_EQ(tcp->readTimeout, 2000);
}

TEST(AppConfig, ListenerConfigCarriesDeas) {
    AppConfig c;
    // Set once on the configuration and expected in either kind of listener, though neither
    // listener's own settings mention it.
    c.deas = true;
    c.listenerType = 1;
    c.tcpListener.setPort(4000);
    auto l = c.listenerConfig();
    auto* tcp = dynamic_cast<TcpListenerConfig*>(l.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_TRUE(tcp->deas);
    EXPECT_EQ(tcp->port(), 4000);
    c.listenerType = 0;
    c.timerListener.prefix = "bl";
    auto f = c.listenerConfig();
    auto* timer = dynamic_cast<TimerListenerConfig*>(f.get());
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->deas);
    EXPECT_EQ(timer->prefix, "bl");
    // As with printers, a type with no listener behind it gives null.
    c.listenerType = 2;
    EXPECT_EQ(c.listenerConfig(), nullptr);
}

TEST(AppConfig, ResponseTimeoutRange) {
    // Both ends of 2000 to 60000 are accepted. A value outside is replaced by 4000, not moved to
    // the nearer end: 1999 gives 4000, not 2000.
    const std::pair<int32_t, int32_t> cases[] = {
        {1999, 4000}, {2000, 2000}, {60000, 60000}, {60001, 4000}, {-5, 4000}, {5000, 5000}};
    for (auto [in, out] : cases) {
        EetSettings e;
        e.setResponseTimeout(in);
        EXPECT_EQ(e.responseTimeout(), out) << in;
    }
}

TEST(AppConfig, LoadAndSaveWithoutStorage) {
    AppConfig c;
    EXPECT_FALSE(c.load());
    EXPECT_FALSE(c.save());
}

TEST_F(ConfigLocatorTest, StorageIsInstalledOnceAndKept) {
    auto storage = std::make_shared<CountingStorage>();
    // Passing a storage installs it, and the configuration returned by the same call already
    // carries it.
    EXPECT_EQ(ConfigLocator::get(storage)->storage, storage);
    EXPECT_EQ(ConfigLocator::get()->storage, storage);  // an empty argument removes nothing
    EXPECT_TRUE(ConfigLocator::load());
    EXPECT_EQ(storage->loads, 1);
    EXPECT_EQ(ConfigLocator::get()->lang, "EN");
    EXPECT_TRUE(ConfigLocator::save());
    EXPECT_EQ(storage->saves, 1);
    // The storage's failure has to come back through the locator, not be swallowed there.
    storage->result = false;
    EXPECT_FALSE(ConfigLocator::save());
}

TEST_F(ConfigLocatorTest, SnapshotStaysWhileUpdatesPublish) {
    // Taken before the update and held across it; the old language must still be readable through
    // it afterwards.
    auto before = ConfigLocator::get();
    ConfigLocator::update([](AppConfig& c) { c.lang = "CZ"; });
    EXPECT_EQ(before->lang, "");
    EXPECT_EQ(ConfigLocator::get()->lang, "CZ");
}

TEST_F(ConfigLocatorTest, ReadersSeeWholeUpdates) {
    // Writers keep outWidth == sumOutWidth and both tender 0 and 1 equal; a reader
    // holding a snapshot must never see them differ.
    std::atomic<bool> stop{false};
    // Readers count mismatches in an atomic and the main thread checks the total once they have
    // ended.
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto c = ConfigLocator::get();
                if (c->outWidth != c->sumOutWidth || c->tenders[0] != c->tenders[1]) ++torn;
            }
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([w] {
            for (int i = 0; i < 2000; ++i)
                ConfigLocator::update([&](AppConfig& c) {
                    c.outWidth = static_cast<int16_t>(i);
                    c.sumOutWidth = static_cast<int16_t>(i);
                    // Writer 0 uses 0 to 1999 and writer 1 uses 10000 to 11999, so tender names
                    // taken from two different writers can never look equal.
                    c.tenders[0] = c.tenders[1] = std::to_string(w * 10000 + i);
                });
        });
    for (auto& w : writers) w.join();
    // Set only after the writers are joined, so the readers go on checking until the last update.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
}

namespace {

// config.ini storage whose saves stall on entry for the calling thread's set time, as
// a thread preempted between ConfigLocator::save and the storage's lock would.
struct StallingStorage : FileConfigStorage {
    using FileConfigStorage::FileConfigStorage;
    // Separate for each thread, so one save can be delayed while another thread's runs at once.
    static thread_local std::chrono::milliseconds stall;
    bool save(const AppConfig& c) override {
        std::this_thread::sleep_for(stall);
        return FileConfigStorage::save(c);
    }
    // The sleep comes before `current` is handed on, so the settings are fetched after the stall.
    // A save that took its settings before stalling would write old ones.
    bool saveCurrent(const std::function<std::shared_ptr<const AppConfig>()>& current) override {
        std::this_thread::sleep_for(stall);
        return FileConfigStorage::saveCurrent(current);
    }
};
thread_local std::chrono::milliseconds StallingStorage::stall{0};

// Reads through a new storage into a new AppConfig, so the value comes from the file and not from
// the locator's memory.
int savedAppDelay(const std::string& path) {
    AppConfig saved;
    EXPECT_TRUE(FileConfigStorage(path).load(saved));
    return saved.appDelay;
}

}  // namespace

TEST_F(ConfigLocatorTest, ConcurrentSavesLeaveTheNewestSettingsInTheFile) {
    testsupport::TempDir dir;
    const std::string path = (dir / "config.ini").string();
    ConfigLocator::get(std::make_shared<StallingStorage>(path));

    // A updates, then stalls on its way into the save; B updates and saves meanwhile.
    // A's save comes last and must not bring back A's older settings.
    std::atomic<bool> aUpdated{false};
    std::thread a([&] {
        // Has to be set inside the thread: set from the test's own thread, it would not affect
        // this one.
        StallingStorage::stall = std::chrono::milliseconds(300);
        ConfigLocator::update([](AppConfig& c) { c.appDelay = 1; });
        aUpdated = true;
        EXPECT_TRUE(ConfigLocator::save());
    });
    std::thread b([&] {
        while (!aUpdated) std::this_thread::yield();
        // Runs only once A has updated, which makes 2 the newest value. The 300 ms stall gives B
        // time to finish its save before A's begins.
        ConfigLocator::update([](AppConfig& c) { c.appDelay = 2; });
        EXPECT_TRUE(ConfigLocator::save());
    });
    a.join();
    b.join();
    EXPECT_EQ(savedAppDelay(path), 2);

    // Many at once: the file always ends with the last update.
    for (int round = 0; round < 10; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                // The increment happens inside update, on the configuration being changed, not on
                // a snapshot read earlier.
                ConfigLocator::update([](AppConfig& c) { c.appDelay += 1; });
                EXPECT_TRUE(ConfigLocator::save());
            });
        for (auto& t : threads) t.join();
        // With the threads joined nothing changes any more, so file and memory can be compared.
        // The check is that they agree, not that the value reached a certain count.
        ASSERT_EQ(savedAppDelay(path), ConfigLocator::get()->appDelay) << "round " << round;
    }
}
