/*
 * Runs one Paho client at a time and turns its events into a small shared state that the caller's
 * thread polls and sleeps on. connect() builds the client, hangs handlers on it and stores it in
 * the state before starting it. From then on the handlers and listeners change the state under its
 * mutex and wake the sleeper, which must look at the state again. A wanted topic is subscribed
 * from one of two places, directly when the connection is up and otherwise from the connected
 * handler. disconnect() takes the client out of the state and ends it, and connect() uses it too
 * before making a new one.
 */
#include "qr/NotificationConnection.h"

#include "foundation/CodePage.h"
#include "foundation/Log.h"

#include <mqtt/async_client.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace qr {

namespace {
constexpr int32_t kLogError = 2;
constexpr int32_t kLogWarning = 3;
constexpr int32_t kLogInfo = 4;
constexpr int32_t kLogDebug = 5;
}  // namespace

// Shared with Paho's callbacks, so a late callback never touches a freed object.
struct NotificationConnection::State {
    mutable std::mutex m;
    SleepInterrupt interrupt;
    std::unique_ptr<mqtt::async_client> client;  // owned by the caller's thread
    std::string clientId;
    bool connected = false;
    bool wantSubscription = false;  // subscribe the topic on every connection
    std::string topic = kInitialTopic;
    int32_t packetId = 0;
    int32_t acknowledged = 0;
    std::deque<std::string> payloads;
    // Atomic because note() is also called where m is not held, as in connect() and disconnect().
    std::atomic<int32_t> logLevel{0};

    // One event of the connection, written when the connection's log level takes it.
    void note(int32_t level, const std::string& text) const {
        // A smaller number is more serious: with logLevel 3, errors (2) and warnings (3) pass and
        // info (4) does not. With 0 nothing passes, since the levels used start at 2.
        if (level <= logLevel.load()) LogLocator::get()->log(0, "MQTT: " + text);
    }

    class SubscribeListener final : public mqtt::iaction_listener {
    public:
        explicit SubscribeListener(State& s) : s_(s) {}
        // The wake happens under the state's lock, so the owner's last lock of it
        // (in the destructor) orders every callback before the state goes away.
        void on_success(const mqtt::token&) override {
            std::lock_guard lock(s_.m);
            // Not reset by a new connection, so one topic subscribed again after a loss counts
            // twice.
            ++s_.acknowledged;
            s_.note(kLogInfo, "subscribed " + s_.topic);
            s_.interrupt.wake();
        }
        void on_failure(const mqtt::token&) override {
            std::lock_guard lock(s_.m);
            s_.note(kLogError, "subscription of " + s_.topic + " refused");
            s_.interrupt.wake();
        }

    private:
        State& s_;
    };
    SubscribeListener listener{*this};

    class ConnectListener final : public mqtt::iaction_listener {
    public:
        explicit ConnectListener(State& s) : s_(s) {}
        // Nothing to do here: the connected handler does this work, and it also runs after an
        // automatic reconnect, which this listener does not see.
        void on_success(const mqtt::token&) override {}
        void on_failure(const mqtt::token& tok) override {
            std::lock_guard lock(s_.m);
            s_.note(kLogError, "connection failed (code " + std::to_string(tok.get_return_code()) + ")");
            s_.interrupt.wake();
        }

    private:
        State& s_;
    };
    ConnectListener connectListener{*this};
};

bool isNotificationPayload(std::string_view payload) noexcept {
    return payload.find("transactionStatus") != std::string_view::npos && isValidUtf8(payload);
}

NotificationConnection::NotificationConnection(Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {}

NotificationConnection::~NotificationConnection() {
    disconnect();
    // Taken only after disconnect(), which locks the same non-recursive mutex itself.
    std::lock_guard lock(state_->m);
}

bool NotificationConnection::exists() const {
    std::lock_guard lock(state_->m);
    return state_->client != nullptr;
}

bool NotificationConnection::isConnected() const {
    std::lock_guard lock(state_->m);
    return state_->connected;
}

bool NotificationConnection::hasPayload() const {
    std::lock_guard lock(state_->m);
    return !state_->payloads.empty();
}

// An empty result can only mean that nothing is kept, because a payload without
// "transactionStatus" is never queued.
std::string NotificationConnection::takePayload() {
    std::lock_guard lock(state_->m);
    if (state_->payloads.empty()) return {};
    std::string p = std::move(state_->payloads.front());
    state_->payloads.pop_front();
    return p;
}

std::string NotificationConnection::topic() const {
    std::lock_guard lock(state_->m);
    return state_->topic;
}

int32_t NotificationConnection::subscriptionsAcknowledged() const {
    std::lock_guard lock(state_->m);
    return state_->acknowledged;
}

std::string NotificationConnection::clientId() const {
    std::lock_guard lock(state_->m);
    return state_->clientId;
}

// Returns for any event, not just the one hoped for, so callers test their condition again in a
// loop. The state's lock must not be held here, or the callbacks could not record the event.
void NotificationConnection::waitForEvent(Clock::SteadyTime deadline) {
    clock_.sleepUntil(deadline, state_->interrupt);
}

bool NotificationConnection::connect(const MqttEndpoint& endpoint, bool wait) {
    // Fixed before the old client is closed, so that time counts against the timeout too.
    const Clock::SteadyTime deadline = clock_.steadyNow() + std::chrono::milliseconds(endpoint.connectTimeoutMs);
    {
        std::lock_guard lock(state_->m);
        // Done even when the connection is already up, so a notification from before this call is
        // not taken for a new one.
        state_->payloads.clear();
        if (state_->connected) return true;
    }
    // A client that never connected (or lost its connection for good) is replaced,
    // so each connection carries its own client identifier.
    disconnect();

    // The handlers live in the client and the client lives in the state, so capturing a shared_ptr
    // here would make an ownership cycle.
    std::weak_ptr<State> weak = state_;
    auto client = std::make_unique<mqtt::async_client>(
        "ssl://" + endpoint.host + ":" + std::to_string(endpoint.port), endpoint.clientId);
    // Stays valid after the unique_ptr is moved into the state, since the move does not relocate
    // the client.
    mqtt::async_client* raw = client.get();
    client->set_connected_handler([weak, raw](const std::string&) {
        auto s = weak.lock();
        if (!s) return;
        std::string topic;
        {
            std::lock_guard lock(s->m);
            s->connected = true;
            if (s->wantSubscription) topic = s->topic;
            s->note(kLogInfo, "connected as " + s->clientId);
        }
        // Empty means no subscription is wanted. The topic was copied so that subscribe() runs
        // without the lock, which the subscription's listener takes as well.
        if (!topic.empty()) {
            try {
                auto tok = raw->subscribe(topic, 1, nullptr, s->listener);
                std::lock_guard lock(s->m);
                s->packetId = tok->get_message_id();
            } catch (const std::exception&) {
                // The next connection tries again.
            }
        }
        s->interrupt.wake();
    });
    client->set_connection_lost_handler([weak](const std::string& cause) {
        auto s = weak.lock();
        if (!s) return;
        {
            std::lock_guard lock(s->m);
            // The client stays in place, so Paho can reconnect with it; the connected handler then
            // sets the flag again.
            s->connected = false;
            s->note(kLogWarning, "connection lost" + (cause.empty() ? std::string() : ": " + cause));
        }
        s->interrupt.wake();
    });
    client->set_message_callback([weak](mqtt::const_message_ptr msg) {
        auto s = weak.lock();
        if (!s || !msg) return;
        const std::string& payload = msg->get_payload_str();
        if (!isNotificationPayload(payload)) return;
        {
            std::lock_guard lock(s->m);
            // Drops late messages of an earlier topic or those arriving after unsubscribeTopic().
            // The comparison is exact, so a wildcard topic would keep nothing.
            if (!s->wantSubscription || msg->get_topic() != s->topic) return;
            s->payloads.push_back(payload);
            s->note(kLogDebug, "message on " + s->topic + " (" + std::to_string(payload.size()) + " bytes)");
        }
        s->interrupt.wake();
    });

    mqtt::ssl_options ssl;
    if (!endpoint.caFile.empty()) ssl.set_trust_store(endpoint.caFile);
    ssl.set_key_store(endpoint.certFile);
    ssl.set_private_key(endpoint.keyFile);
    ssl.set_enable_server_cert_auth(true);
    ssl.set_verify(true);  // the host name too
    ssl.set_ssl_version(MQTT_SSL_VERSION_TLS_1_2);

    mqtt::connect_options opts;
    opts.set_clean_session(true);
    opts.set_keep_alive_interval(endpoint.keepAliveSeconds);
    // Paho takes whole seconds, so the milliseconds are rounded up: 5000 gives 5, 5001 gives 6,
    // and 0 is raised to 1.
    opts.set_connect_timeout(std::max(1, (endpoint.connectTimeoutMs + 999) / 1000));
    opts.set_automatic_reconnect(endpoint.reconnectMinSeconds, endpoint.reconnectMaxSeconds);
    // The broker publishes the client identifier on this topic when the connection ends without a
    // proper MQTT disconnect; QoS 0, not retained.
    opts.set_will(mqtt::will_options("client/disconnected", endpoint.clientId, 0, false));
    opts.set_ssl(std::move(ssl));

    {
        // Must precede raw->connect(): the handlers may run at once on Paho's thread and use the
        // client identifier and the log level.
        std::lock_guard lock(state_->m);
        state_->clientId = endpoint.clientId;
        state_->client = std::move(client);
        state_->logLevel = endpoint.logLevel;
    }
    try {
        raw->connect(opts, nullptr, state_->connectListener);
    } catch (const std::exception& e) {
        // The client that failed to start stays in the state, so exists() is true; the next
        // connect() replaces it.
        state_->note(kLogError, "connection to " + endpoint.host + ":" + std::to_string(endpoint.port) +
                                    " failed: " + e.what());
        return false;
    }
    if (wait) {
        while (!isConnected() && clock_.steadyNow() < deadline) waitForEvent(deadline);
    }
    return isConnected();
}

void NotificationConnection::subscribeNow(const std::string& topic) {
    mqtt::async_client* raw;
    {
        std::lock_guard lock(state_->m);
        // Used after the lock is released, which holds only because the caller's thread alone
        // replaces or ends the client.
        raw = state_->client.get();
    }
    if (!raw) return;
    try {
        auto tok = raw->subscribe(topic, 1, nullptr, state_->listener);
        std::lock_guard lock(state_->m);
        state_->packetId = tok->get_message_id();
    } catch (const std::exception&) {
        // Not connected after all: the connected handler subscribes.
    }
}

int32_t NotificationConnection::subscribeTopic(const std::string& topic, const MqttEndpoint& endpoint) {
    bool connected;
    {
        // Setting the wish and reading connected under one lock settles who subscribes. If the
        // connected handler ran before, connected is true and it is done here; if it runs later,
        // it finds wantSubscription set and does it itself.
        std::lock_guard lock(state_->m);
        state_->topic = topic;
        state_->wantSubscription = true;
        connected = state_->connected;
    }
    if (connected) {
        subscribeNow(topic);
    } else {
        connect(endpoint, false);
        // connect() empties the payloads; a connection that came up meanwhile has
        // already subscribed in its handler.
    }
    std::lock_guard lock(state_->m);
    // While no new subscription has been sent this is still the previous identifier, or 0 if there
    // was none.
    return state_->packetId;
}

bool NotificationConnection::unsubscribeTopic() {
    mqtt::async_client* raw;
    std::string topic;
    {
        std::lock_guard lock(state_->m);
        // Cleared before the checks, so even without a connection a later reconnect does not
        // subscribe the topic again.
        state_->wantSubscription = false;
        if (!state_->client || !state_->connected || state_->topic.empty()) return false;
        raw = state_->client.get();
        topic = state_->topic;
    }
    try {
        auto tok = raw->unsubscribe(topic);
        // MQTT does not use 0 as the packet identifier of an unsubscribe request, so 0 counts as
        // not sent.
        return tok && tok->get_message_id() != 0;
    } catch (const std::exception&) {
        return false;
    }
}

void NotificationConnection::disconnect() {
    std::unique_ptr<mqtt::async_client> client;
    {
        std::lock_guard lock(state_->m);
        // Moved out so the closing below runs without the lock: a callback waiting for it could
        // otherwise hold up Paho's end. A second call finds null and returns. The topic and
        // wantSubscription are kept, so a following connect() subscribes again.
        client = std::move(state_->client);
        state_->connected = false;
    }
    if (!client) return;
    state_->note(kLogInfo, "disconnected");
    // The token outlives the client: Paho may still be signalling it from its own
    // thread when the wait returns, and the client's end stops those threads.
    mqtt::token_ptr closing;
    try {
        if (client->is_connected()) {
            closing = client->disconnect(1000);
            closing->wait_for(std::chrono::seconds(5));
        }
    } catch (const std::exception&) {
        // Closing anyway.
    }
    try {
        // Refused by Paho while still connected; the callbacks hold only a weak
        // reference to the state, so a late one is harmless either way.
        client->disable_callbacks();
    } catch (const std::exception&) {
    }
    client.reset();
}

}  // namespace qr
