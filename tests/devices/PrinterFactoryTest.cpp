// The printer factory against the simulator: both lines over TCP and a pty, and the
// printers it refuses.
#include "devices/Fiscal6300.h"
#include "devices/Fiscal7300.h"
#include "devices/support/Printers.h"
#include "devices/support/TestClock.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "foundation/FmException.h"
#include "foundation/MyIni.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvik::zk7300::dal;
using chdutest::Transport;

namespace {

// Holds no printer of its own: each test makes a simulator and lets IPrinter::create build the
// link, the driver and the first connect from the settings.
struct Factory : ::testing::TestWithParam<Transport> {
    chdutest::ScaledClock clock{20};
    chdutest::RecordingUi ui;

    void SetUp() override {
        ConfigLocator::reset();
        // Without the state query the 7300 driver would keep its initial status 14, and the check
        // for 13 after creation would fail.
        ConfigLocator::update([](AppConfig& c) { c.sendDC1 = true; });
        // The pin is shared by the process, and a simulator brings its own store key. A pin left
        // by another test would make the store be refused.
        IPrinter::chduSettings().setStoreKeyPin({});
    }
    void TearDown() override { ConfigLocator::reset(); }

    // The concrete type of the returned settings is what selects the link. The call also opens the
    // simulator's port or pty, so it has to come before create.
    std::unique_ptr<PrinterConfig> settingsFor(devsim::Simulator& sim) {
        if (GetParam() == Transport::Tcp) {
            auto c = std::make_unique<TcpPrinterConfig>();
            c->host = "127.0.0.1";
            c->port = sim.listenTcp();
            c->connectTimeout = 1000;
            c->readTimeout = chdutest::kLinkReadMs;
            return c;
        }
        auto c = std::make_unique<ComPrinterConfig>();
        c->portName = sim.openPty();
        c->handshake = 2;
        c->timeouts.readConstant = chdutest::kLinkReadMs;
        return c;
    }
};

}  // namespace

TEST_P(Factory, BothLinesGetTheirDriver) {
    {
        // Each line has its own scope: the printer is destroyed first, then its settings and
        // simulator, before the second line starts.
        devsim::Simulator sim(devsim::Line::Chdu, 1000);
        auto settings = settingsFor(sim);
        // The text form is turned into the bytes ESC @, which the simulator must have printed with
        // a CR in front.
        settings->init = "0x1B,0x40";
        auto printer = IPrinter::create(settings.get(), clock);
        ASSERT_TRUE(printer);
        EXPECT_EQ(printer->getPrinterType(), 1);
        EXPECT_NE(dynamic_cast<Fiscal6300*>(printer->getFiscal()), nullptr);
        EXPECT_EQ(printer->getStatus(), 13);
        EXPECT_NE(printer->getConfig(), settings.get()) << "the printer keeps its own copy";
        sim.with([](devsim::SimState& s) { EXPECT_EQ(s.chdu.printed.back(), "\r\x1B@"); });
        EXPECT_TRUE(ui.all().empty());
    }
    {
        devsim::Simulator sim(devsim::Line::Zk7300, 1000);
        auto settings = settingsFor(sim);
        auto printer = IPrinter::create(settings.get(), clock);
        ASSERT_TRUE(printer);
        EXPECT_EQ(printer->getPrinterType(), 2);
        EXPECT_NE(dynamic_cast<Fiscal7300*>(printer->getFiscal()), nullptr);
        EXPECT_EQ(printer->getStatus(), 13);
        EXPECT_EQ(printer->getFiscal()->identificationText(), "10");
        // The 7300 raises one message for the operator during creation, whereas the other line
        // raises none.
        ASSERT_EQ(ui.all().size(), 1u);
    }
}

TEST_P(Factory, UnidentifiedPrinterIsRefused) {
    devsim::Simulator sim(devsim::Line::Zk7300, 1000);
    sim.with([](devsim::SimState& s) { s.identification = "garbage!"; });
    auto settings = settingsFor(sim);
    try {
        IPrinter::create(settings.get(), clock);
        // create must throw here; a null result is kept for settings it cannot use.
        FAIL();
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1009);
        EXPECT_TRUE(e.isDeviceError());
    }
}

TEST_P(Factory, SecureStoreThatWillNotOpen) {
    devsim::Simulator sim(devsim::Line::Chdu, 1000);
    sim.with([](devsim::SimState& s) { s.faults.rejectOpen = 10; });
    auto settings = settingsFor(sim);
    auto printer = IPrinter::create(settings.get(), clock);
    // A store that will not open does not stop the creation. The caller gets a printer and learns
    // of the trouble from its status.
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->getStatus(), 15);
    sim.with([](devsim::SimState& s) { EXPECT_TRUE(s.chdu.printed.empty()) << "no initialisation"; });
}

INSTANTIATE_TEST_SUITE_P(Transports, Factory, ::testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return std::string(chdutest::name(info.param)); });

TEST(FactoryRefusals, NoSettingsAndUnreachablePrinters) {
    EXPECT_EQ(IPrinter::create(nullptr), nullptr);
    // The base settings type names neither a TCP nor a serial link, so there is nothing to build
    // and the result is null, as for no settings.
    PrinterConfig plain;
    EXPECT_EQ(IPrinter::create(&plain), nullptr);

    chdutest::StepClock clock;
    int port;
    {
        // The simulator lives only long enough to obtain a port number; once it is gone nobody
        // listens there.
        devsim::Simulator sim;
        port = sim.listenTcp();
    }
    TcpPrinterConfig tcp;
    tcp.host = "127.0.0.1";
    tcp.port = port;
    tcp.connectTimeout = 1000;
    tcp.readTimeout = 100;
    try {
        IPrinter::create(&tcp, clock);
        FAIL();
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1009);
    }
    // The connect time of 1000 ms with a try every 500 ms gives two pauses.
    EXPECT_GE(clock.sleeps(), 2) << "the connect attempts ran inside the identification";
}

TEST(StoreKeyPin, KeptInConfigIniAcrossRestartsUntilCleared) {
    chdutest::ScaledClock clock{20};
    chdutest::RecordingUi ui;
    testsupport::TempDir dir;
    const std::string path = (dir / "config.ini").string();
    // One simulator serves all the runs below, so its store key stays the same until the test
    // replaces it.
    devsim::Simulator sim(devsim::Line::Chdu, 1000);
    TcpPrinterConfig link;
    link.host = "127.0.0.1";
    link.port = sim.listenTcp();
    link.connectTimeout = 1000;
    link.readTimeout = 300;
    // One run of the program: the settings read from config.ini, a printer made.
    auto start = [&] {
        // The reset drops the settings in memory, so a pin seen after load can only have come from
        // the file. The storage has to be set before load reads from it.
        ConfigLocator::reset();
        ConfigLocator::get(std::make_shared<FileConfigStorage>(path));
        ConfigLocator::load();
        return IPrinter::create(&link, clock);
    };
    auto pinInFile = [&] { return MyIni(path).getValue("PRINTER", "chduStoreKey", "<none>"); };

    auto printer = start();
    EXPECT_EQ(printer->getStatus(), FiscalStatus::Ready);
    const std::string pin = pinInFile();
    EXPECT_EQ(pin.size(), 64u) << "the first key is pinned in config.ini";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask leaves only the permission bits: the owner may read and write, nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The old printer must go first. In the assignment alone, start() would build the new one
    // while the old still held its link.
    printer.reset();
    printer = start();
    EXPECT_EQ(printer->getStatus(), FiscalStatus::Ready) << "the same key after a restart";

    // Another device's key after a restart: refused, the pin stays.
    printer.reset();
    sim.store().replaceKey();
    printer = start();
    EXPECT_EQ(printer->getStatus(), FiscalStatus::SecureChannel);
    // The message has to name the section, the key and the file, because editing that setting is
    // the operator's way out.
    EXPECT_NE(printer->chduHandler().storeKeyMessage().find("PRINTER chduStoreKey in config.ini"), std::string::npos);
    EXPECT_EQ(pinInFile(), pin);

    // The operator clears the setting, as the message says: the new key is pinned.
    printer.reset();
    // Edited between two runs, with no printer alive; the next start loads the saved file, and the
    // empty value counts as no pin.
    MyIni edited(path);
    edited.setValue("PRINTER", "chduStoreKey", "");
    ASSERT_TRUE(edited.save());
    printer = start();
    EXPECT_EQ(printer->getStatus(), FiscalStatus::Ready);
    EXPECT_EQ(pinInFile().size(), 64u);
    EXPECT_NE(pinInFile(), pin);
    // The printer ends before the configuration is reset and before the simulator and the
    // directory go out of scope.
    printer.reset();
    ConfigLocator::reset();
}
