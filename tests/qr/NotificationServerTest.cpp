// The QR data module against a real mosquitto broker with TLS and client
// certificates: subscription, the notification wait and its deadlines, a broker
// restart during a wait, and the server status text.
#include "qr/TDMQ.h"

#include "foundation/CodePage.h"
#include "qr/QrTestSupport.h"
#include "QrServiceFixture.h"
#include "qr/PtyPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mqtt/client.h>

#include <future>
#include <regex>
#include <thread>

#include <poll.h>

using namespace qr;
using qrtest::MosquittoBroker;
using qrtest::ProgramFolderLayout;
using qrtest::QrPki;
using testsupport::TempDir;

namespace {

const std::string kIban = "SK3112000000198742637541";

std::string notificationFor(const std::string& e2e, double amount) {
    return R"({"transactionStatus":"ACCC","transactionAmount":{"currency":"EUR","amount":")" +
           notificationAmountText(amount) + R"("},"endToEndId":")" + e2e + R"(","dataIntegrityHash":")" +
           computeIntegrityHash(kIban, amount, e2e) + R"(","receivedAt":"2025-03-01T10:00:00Z"})";
}

// Real-time polling for what the broker or the client did (generous: only a hang fails).
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Counts how often the QR module closes the on-screen display.
class ClosingDisplay final : public ICustomerDisplay {
public:
    void show(const CustomerDisplayContent&) override {}
    void close() override { ++closed; }
    void startCloseTimer() override {}
    std::atomic<int> closed{0};
};

class NotificationServerTest : public ::testing::Test {
protected:
    void SetUp() override { QrSettingsLocator::reset(); }
    void TearDown() override {
        module.reset();
        QrSettingsLocator::reset();
    }
    TDMQ& create(int port, Clock& clock, int connectTimeout = 5000) {
        setup.nopPort = port;
        setup.connectTimeout = connectTimeout;
        module.reset();  // one module per program folder at a time
        qrtest::writeProgramFolder(dir.path(), setup);
        module = std::make_unique<TDMQ>(dir.path().string(), clock, random);
        module->transactionId = "tx1";
        module->paymentIban = kIban;
        return *module;
    }
    std::string topic() const { return "VAT-SK2020202020/POKL-88812345678900001/tx1"; }

    TempDir dir;
    qrtest::ScopedUi ui;
    MersenneRandomSource random{11};
    ProgramFolderLayout setup;
    std::unique_ptr<TDMQ> module;
};

}  // namespace

TEST_F(NotificationServerTest, NotificationOnTheSubscribedTopicIsReturnedOthersIgnored) {
    MosquittoBroker broker;
    ManualClock clock;
    TDMQ& m = create(broker.port(), clock);
    // A stale subscription of an earlier payment stays on the broker.
    ASSERT_TRUE(m.connectMqtt(true));
    m.subscribeTopic("VAT-SK2020202020/POKL-88812345678900001/old");
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() == 1; }));
    m.disconnectMqtt();

    auto answer = std::async(std::launch::async, [&] { return m.subscribeAndWait(90000); });
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() == 1; }));
    // The subscription of this payment came after the connection, with QoS 1.
    ASSERT_TRUE(eventually([&] { return broker.log().find(topic() + " (QoS 1)") != std::string::npos; }));
    const std::string id = m.mqtt().clientId();
    EXPECT_TRUE(std::regex_match(id, std::regex("OrvikZtQr2025-POKL-88812345678900001-[0-9a-f]{8}"))) << id;
    EXPECT_NE(broker.log().find("Received SUBSCRIBE from " + id), std::string::npos);

    publish(broker, topic(), R"({"note":"no status here"})");
    publish(broker, topic(), notificationFor("tx1", 12.5));
    const std::string text = answer.get();
    EXPECT_EQ(text, notificationFor("tx1", 12.5));
    EXPECT_EQ(m.statusCode.load(), 1);
    EXPECT_FALSE(m.mqtt().isConnected());

    m.verifyNotification(text, "tx1", 12.5);
    EXPECT_EQ(m.statusCode.load(), 1);
}

TEST_F(NotificationServerTest, MessagesOfAnotherTopicAreNoNotification) {
    MosquittoBroker broker;
    ManualClock clock;
    TDMQ& m = create(broker.port(), clock);
    ASSERT_TRUE(m.connectMqtt(true));
    m.subscribeTopic("VAT-SK2020202020/POKL-88812345678900001/old");
    m.subscribeTopic(topic());  // the old one stays subscribed on the broker
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() == 2; }));
    publish(broker, "VAT-SK2020202020/POKL-88812345678900001/old", notificationFor("old", 1));
    publish(broker, topic(), notificationFor("tx1", 2));
    ASSERT_TRUE(eventually([&] { return m.mqtt().hasPayload(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m.takePayload(), notificationFor("tx1", 2));
    EXPECT_EQ(m.takePayload(), "");
}

TEST_F(NotificationServerTest, NoNotificationEndsAtTheDeadline) {
    MosquittoBroker broker;
    ManualClock clock;
    TDMQ& m = create(broker.port(), clock);
    auto display = std::make_shared<ClosingDisplay>();
    m.customerDisplay = display;
    auto answer = std::async(std::launch::async, [&] { return m.subscribeAndWait(5000); });
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() == 1; }));
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(answer.get(), "");
    EXPECT_EQ(m.statusCode.load(), kNoNotification);
    EXPECT_EQ(m.errorText, "Notifikacny server neodpoveda, alebo nie su dostupne data.");
    EXPECT_EQ(display->closed, 1);

    // The same on the real clock.
    TDMQ& real = create(broker.port(), Clock::system());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(real.subscribeAndWait(300), "");
    EXPECT_EQ(real.statusCode.load(), kNoNotification);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(NotificationServerTest, BrokerDownGivesNoConnection) {
    const int port = qrtest::freeLoopbackPort();  // nobody listens
    ManualClock clock;
    TDMQ& m = create(port, clock, 2000);
    auto answer = std::async(std::launch::async, [&] { return m.subscribeAndWait(90000); });
    clock.waitForSleepers(1);
    clock.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(answer.get(), "");
    EXPECT_EQ(m.statusCode.load(), kNoNotificationServer);
    EXPECT_EQ(m.errorText, utf8ToCp1250("Nepodarilo sa spojit s notifikacným serverom."));

    TDMQ& real = create(port, Clock::system(), 300);
    EXPECT_EQ(real.subscribeAndWait(90000), "");
    EXPECT_EQ(real.statusCode.load(), kNoNotificationServer);
}

TEST_F(NotificationServerTest, BrokerKilledAndRestartedDuringTheWait) {
    MosquittoBroker broker;
    TDMQ& m = create(broker.port(), Clock::system());
    auto answer = std::async(std::launch::async, [&] { return m.subscribeAndWait(120000); });
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() == 1; }));
    broker.kill();
    ASSERT_TRUE(eventually([&] { return !m.mqtt().isConnected(); }));
    broker.start();
    // The client reconnects by itself and subscribes again.
    ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() == 2; }, std::chrono::seconds(60)));
    publish(broker, topic(), notificationFor("tx1", 3));
    EXPECT_EQ(answer.get(), notificationFor("tx1", 3));
    EXPECT_EQ(m.statusCode.load(), 1);
}

TEST_F(NotificationServerTest, ServerStatusTexts) {
    MosquittoBroker broker;
    ManualClock clock;
    TDMQ& m = create(broker.port(), clock);
    std::string text;
    EXPECT_TRUE(m.nopServerStatus(text));
    EXPECT_EQ(text, utf8ToCp1250("NOP server: 127.0.0.1\r\n\nDostupný: ANO\r\n\r\n"));
    EXPECT_FALSE(m.mqtt().isConnected());
    broker.stop();
    TDMQ& down = create(broker.port(), Clock::system(), 300);
    EXPECT_FALSE(down.nopServerStatus(text));
    EXPECT_EQ(text, utf8ToCp1250("NOP server: 127.0.0.1\r\n\nDostupný: NIE\r\n\r\n"));
}

namespace {

// A TCP server on loopback that takes each connection and drops it at once, counting
// them: a client that keeps trying shows here.
class CountingListener {
public:
    CountingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("listen");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                ++accepted_;
                ::close(c);
            }
        });
    }
    ~CountingListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace

// The status check opens a connection of its own and closes it, whatever came of it:
// a payment's connection stays up, and a failed attempt leaves no client retrying.
TEST_F(NotificationServerTest, TheStatusCheckClosesWhatItOpensAndNothingElse) {
    std::string text;
    {
        MosquittoBroker broker;
        TDMQ& m = create(broker.port(), Clock::system());
        ASSERT_TRUE(m.connectMqtt(true));  // a payment's connection
        EXPECT_TRUE(m.nopServerStatus(text));
        EXPECT_TRUE(m.mqtt().isConnected()) << "the payment's connection is left alone";
        // The broker saw two clients, and one of them leave.
        EXPECT_TRUE(eventually([&] { return broker.log().find(" disconnected") != std::string::npos; }))
            << broker.log();
    }

    CountingListener server;
    TDMQ& m = create(server.port(), Clock::system(), 300);
    EXPECT_FALSE(m.nopServerStatus(text));
    EXPECT_EQ(text, utf8ToCp1250("NOP server: 127.0.0.1\r\n\nDostupný: NIE\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return server.accepted() >= 1; }));
    const int tried = server.accepted();
    // A client left behind tries again after one second, then after two more.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(server.accepted(), tried) << "a client still reconnects after the check";
}

TEST_F(NotificationServerTest, VerificationKeepsAnEarlierFailure) {
    ManualClock clock;
    TDMQ& m = create(1, clock);
    m.statusCode = kNoNotification;
    m.errorText = "kept";
    m.verifyNotification(notificationFor("tx1", 12.5), "tx1", 12.5);
    EXPECT_EQ(m.statusCode.load(), kNoNotification);
    EXPECT_EQ(m.errorText, "kept");
    m.statusCode = 1;
    m.verifyNotification(notificationFor("tx1", 12.5), "tx1", 13);
    EXPECT_EQ(m.statusCode.load(), kIntegrityHashMismatch);
    m.statusCode = 1;
    EXPECT_THROW(m.verifyNotification("{", "tx1", 12.5), JsonError);
    EXPECT_EQ(m.statusCode.load(), 1);
}

TEST_F(NotificationServerTest, TeardownWithARunningDisplayJobAndAConnectedClientIsClean) {
    MosquittoBroker broker;
    qrtest::PtyPort pty;
    ASSERT_TRUE(pty.ok());
    TDMQ& m = create(broker.port(), Clock::system());
    ASSERT_TRUE(m.connectMqtt(true));
    m.subscribeTopic(topic());
    QrSettingsLocator::update([&](QrSettings& s) {
        s.pd500.enable = true;
        s.pd500.port = pty.path();
    });
    EXPECT_EQ(m.showQrCode("QR", 1, "L1", "L2", 600000, true), 6);
    ASSERT_TRUE(m.displayThreadRunning());
    pty.readUntil("QR");
    module.reset();  // the writer is stopped and joined, the client disconnected
}

// The connection's own events reach the program log up to NOPSRV LOG.
TEST_F(NotificationServerTest, TheConnectionLogsItsEventsUpToItsLevel) {
    MosquittoBroker broker;
    qrtest::RecordingLog log;
    struct Row {
        int32_t level;
        std::vector<std::string> logged, notLogged;
    };
    const std::vector<Row> rows = {
        {5, {"MQTT: connected as ", "MQTT: subscribed " + topic(), "MQTT: message on " + topic(), "MQTT: disconnected"}, {}},
        {3, {}, {"MQTT: connected", "MQTT: subscribed", "MQTT: message", "MQTT: disconnected"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level);
        TDMQ& m = create(broker.port(), Clock::system());
        log.clear();
        QrSettingsLocator::update([&](QrSettings& s) { s.nopServer.logLevel = r.level; });
        auto answer = std::async(std::launch::async, [&] { return m.subscribeAndWait(90000); });
        ASSERT_TRUE(eventually([&] { return m.mqtt().subscriptionsAcknowledged() == 1; }));
        publish(broker, topic(), notificationFor("tx1", 12.5));
        EXPECT_EQ(answer.get(), notificationFor("tx1", 12.5));
        const std::string text = log.text();
        for (const auto& part : r.logged) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        for (const auto& part : r.notLogged) EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // A server that is not there is a failure: logged at the default level.
    TDMQ& m = create(qrtest::freeLoopbackPort(), Clock::system(), 300);
    EXPECT_FALSE(m.connectMqtt(true));
    EXPECT_TRUE(eventually([&] { return log.contains("MQTT: connection failed"); }));
}
