#pragma once
// The MQTT connection to the payment-notification server (Paho MQTT C++ over TLS with
// the client certificate; server certificate and host name verified). One
// transaction's topic is subscribed with QoS 1; the notifications that arrive on
// exactly that topic and hold "transactionStatus" are kept, oldest first, until
// taken.
//
// Paho delivers its events (connected, connection lost, message, subscription
// acknowledged) on its own threads. They only update a small state under a mutex
// and wake the waiting thread through a SleepInterrupt; every wait is a sleep of the
// injected Clock up to a deadline of that clock, on the caller's thread. The main
// thread is never needed. After a lost connection Paho reconnects by itself (clean
// session) and the subscription is made again on the new connection, so a broker
// restart during a wait does not lose the payment.
#include "foundation/Clock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qr {

// Whether a message's payload is kept as a notification: valid UTF-8 that holds
// "transactionStatus"; anything else on the topic is passed over.
bool isNotificationPayload(std::string_view payload) noexcept;

struct MqttEndpoint {
    std::string host;
    int32_t port = 8883;
    std::string clientId;           // unique per cash register and connection
    int32_t connectTimeoutMs = 5000;
    int32_t keepAliveSeconds = 60;
    int32_t reconnectMinSeconds = 1;   // first retry after a loss, doubling ...
    int32_t reconnectMaxSeconds = 30;  // ... up to this
    std::string caFile;    // trusted CAs; empty: the system store
    std::string certFile;  // client certificate (PEM)
    std::string keyFile;   // its private key (PEM, a file only Paho reads)
    // The connection log (NOPSRV LOG): its events go to the program log up to this
    // level: 0 none, 2 failures, 3 also losses, 4 also connect, subscribe and
    // disconnect, 5 also every message on the topic.
    int32_t logLevel = 0;
};

class NotificationConnection {
public:
    // The topic before the first subscription.
    static constexpr const char* kInitialTopic = "$SYS//broker//version";

    explicit NotificationConnection(Clock& clock);
    ~NotificationConnection();
    NotificationConnection(const NotificationConnection&) = delete;
    NotificationConnection& operator=(const NotificationConnection&) = delete;

    // Empties the kept notifications. Connected: true at once. Otherwise starts a
    // new connection (clean session) to the endpoint; with wait it waits until the
    // connection is up or connectTimeoutMs has passed. True when connected now.
    bool connect(const MqttEndpoint& endpoint, bool wait);

    // Makes topic the current topic and subscribes it (QoS 1) now when connected,
    // else on the next connection, which it starts (without waiting) when none is
    // under way. The packet identifier of the last subscription sent.
    int32_t subscribeTopic(const std::string& topic, const MqttEndpoint& endpoint);
    // Unsubscribes the current topic when connected; true when that was sent.
    bool unsubscribeTopic();
    // Closes the connection (and stops reconnecting).
    void disconnect();

    bool exists() const;       // a client was made (a connection was started)
    bool isConnected() const;
    bool hasPayload() const;
    // The oldest kept notification (UTF-8), removed; empty when none.
    std::string takePayload();

    // Sleeps until something happens on the connection or the deadline passes.
    void waitForEvent(Clock::SteadyTime deadline);
    Clock& clock() const noexcept { return clock_; }

    std::string topic() const;
    // Subscriptions the broker acknowledged since this object was made.
    int32_t subscriptionsAcknowledged() const;
    // The client identifier of the current connection.
    std::string clientId() const;

private:
    struct State;
    void subscribeNow(const std::string& topic);

    Clock& clock_;
    std::shared_ptr<State> state_;
};

}  // namespace qr
