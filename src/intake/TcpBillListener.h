#pragma once
// The TCP bill server: the POS connects, is filtered and greeted, sends bills framed
// as BillFraming describes and gets the model's answers back on the same connection.
//
// One thread listens, one thread serves each connection. At most two live
// connections exist at a time (the second is answered "busy" and dropped, a third is
// closed without a word; the first connection a client turns away is logged); a connection whose POS has closed it no longer holds the
// client slot, but it still hands over the complete bills it delivered, before the
// next connection's bills. Bills are read one at a time: a bill clears the accepting
// flag and is handed to the main thread (blocking invoke) as a BufferBillLoader;
// bytes that come meanwhile wait until the owner starts the listener again, up to a
// cap of complete bills per connection (beyond it the connection is not read, so TCP
// holds the POS back). A bill the owner does not take (not ready yet: the program is
// still starting) waits on its connection the same way, from its first byte read
// again. Every complete bill received is handed over or logged as
// dropped; the queries (QueryBill.h) of a connection that the POS has closed are not
// run, since nobody reads their answers, and one log line per connection counts them.
// Once the stop has begun (beginStop, or the main thread taking no calls any more),
// each bill a connection delivers, up to the server's end, is refused through
// onStopRefusal on its serving thread, so its POS finds its refusal written.
//
// The answer to a bill goes to the connection that delivered it; when that one has
// ended (the POS closed it), the answer is logged and dropped, never given to
// another POS.
//
// Safety: the server binds to loopback unless peer filtering is on with at least one
// allowed peer (then to every address, and only allowed peers are served); a bill is
// capped in size and in total time, and a peer over a cap is dropped and logged. A
// read time-out inside a bill drops that bill and skips its rest up to its end, up to
// the bill's start sent again, up to a bill of any kind sent after the pause (or after
// a later pause of the POS, over the byte time-out, in the skipped rest) or up to a
// query (BillFraming.h), so that neither the rest arrives as a bill of its own nor a
// resent bill, a new bill or a query is lost; an answer that cannot be sent in time to
// a POS still connected clears the bills waiting on that connection and skips a bill
// cut there the same way (its next bytes are its own: no pause came before them).
// Connections use TCP keep-alive, so a POS that vanished without closing its
// connection does not hold the client slot for hours.
#include "config/PrinterConfig.h"
#include "intake/BillLimits.h"
#include "intake/BillListener.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class SleepInterrupt;

namespace orvik::zk7300::dal {

class BillFraming;

// Caps and waits of the TCP bill server.
struct TcpListenerLimits {
    size_t maxBill = kMaxBillBytes;                     // bytes of one bill
    std::chrono::milliseconds maxBillTime{60000};       // from its first byte to its end
    std::chrono::milliseconds byteTimeout{500};         // between the bytes of a bill
    std::chrono::milliseconds pause{25};                // an idle pass
    std::chrono::seconds keepAliveIdle{30};             // TCP keep-alive: first probe
    std::chrono::seconds keepAliveInterval{10};         // between probes (3 unanswered: dead)
    std::chrono::milliseconds sendTimeout{5000};        // a POS that stops reading
    // Complete bills one connection may have waiting; beyond them it is not read
    // until they are handed over (TCP holds the POS back, nothing is dropped).
    size_t maxQueuedBills = 16;
};

class TcpBillListener : public IBillListener {
public:
    using Limits = TcpListenerLimits;

    explicit TcpBillListener(const TcpListenerConfig& config, ListenerServices services = {}, Limits limits = {});
    // Stops the server and joins its threads (pumping the main thread when called on it).
    ~TcpBillListener() override;
    TcpBillListener(const TcpBillListener&) = delete;
    TcpBillListener& operator=(const TcpBillListener&) = delete;

    // A loader over the last bill received (again, when called outside a hand-over).
    std::unique_ptr<IBillLoader> createLoader() override;
    // Sends the text to the connection that delivered the last bill handed over;
    // when that connection has ended, or no bill was handed over, the text is logged
    // as dropped. Nothing for an empty text.
    void reply(const std::string& text) override;
    // Binds and listens on first use, then accepts bills. Throws FmException -1240
    // when the port is taken or the socket cannot be set up.
    void start() override;
    // Bills are no longer read; connections stay and are still greeted.
    void stop() override;
    // As stop, but a bill that has waited `refuseAfter` (counted from when its first
    // bytes waited unread) is read and handed over, one at a time.
    void close(std::chrono::milliseconds refuseAfter) override;

    // A bill may wait: a connection not yet served, bytes on a connection not yet
    // read, or bytes read and not yet handed over. True from before the bytes leave
    // the socket until the owner has taken the bill (or it was dropped).
    bool holdsBill() override;
    // From now on a POS that connects is told "busy" and let go, and start() opens
    // nothing; the connections already there keep their bills, as after stop().
    void beginStop() override;

    bool accepting() const { return accepting_.load(); }
    // The port actually listened on (the configured one, or the one the system
    // chose for port 0); 0 before start.
    uint16_t boundPort() const { return boundPort_.load(); }
    // The address actually listened on ("127.0.0.1", or "0.0.0.0" for every address
    // of this computer); empty before start.
    std::string boundAddress() const;

    static const std::string& greetingText();
    static const std::string& busyText();
    static const std::string& accessDeniedText();
    static const std::string& inactivityText();

private:
    struct Connection;
    struct Worker;
    enum class ReadOutcome { Bill, Nothing, Drop };
    enum class HandOver { Taken, Waits, Failed };

    void listenLoop();
    void acceptOne();
    void serve(const std::shared_ptr<Connection>& conn);
    bool onConnect(const std::shared_ptr<Connection>& conn);
    void passes(const std::shared_ptr<Connection>& conn);
    ReadOutcome readBill(Connection& conn, BillFraming& framing, std::string& bill);
    HandOver handOver(const std::shared_ptr<Connection>& conn, const std::string& bill);
    void dropClient(const std::shared_ptr<Connection>& conn, const std::string& text);
    // A bill read after the stop began: refused through onStopRefusal (a query is not
    // run, nobody answers it).
    void refuseForStop(const Connection& conn, const std::string& bill);
    // The complete bills still waiting on the connection as the server ends, each
    // refused as above.
    void refuseWaitingBills(Connection& conn, BillFraming& framing);
    // Logs the complete bills still waiting on the connection as dropped, and empties it.
    // A bill cut by that is skipped up to its end (or its start sent again).
    void dropWaitingBills(Connection& conn, BillFraming& framing, const std::string& why);
    // The oldest connection that still has bills to hand over reads; the others wait.
    bool readsBills(const Connection& conn);
    // Joins the serving threads that ended, or all (`all`): those are first
    // disconnected unless `drainFirst`, which lets each read what its POS sent up to
    // its end (the stop refuses those bills) before it closes its connection itself.
    void reapWorkers(bool all, bool drainFirst = false);

    // Settings, fixed at construction.
    std::map<std::string, bool> peers_;
    uint16_t port_;
    bool filtering_;
    int disconnectTime_;  // s
    int readTimeout_;     // ms
    bool welcome_;
    ListenerServices services_;
    Limits limits_;

    std::atomic<bool> accepting_{false};
    std::atomic<bool> refusing_{false};             // close(): waiting bills handed over after refuseAfter_
    std::atomic<int64_t> refuseAfterMs_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopBegun_{false};  // beginStop(): new connections are told busy
    std::atomic<uint16_t> boundPort_{0};
    std::atomic<uint32_t> boundAddress_{0};  // host byte order
    std::atomic<bool> bound_{false};
    std::atomic<uint64_t> nextConnection_{0};

    std::mutex lifecycleMutex_;  // start and destruction
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread listenThread_;
    std::unique_ptr<SleepInterrupt> listenSleep_;
    // Woken by start(): a bill that came while the model was busy is handed over as soon
    // as the model takes bills again, not at the end of an idle pass.
    std::unique_ptr<SleepInterrupt> resumeSleep_;

    // Held by the listening thread from the accept until the connection is among the
    // workers, so holdsBill never looks between the two; taken before workersMutex_.
    std::mutex acceptMutex_;
    std::mutex workersMutex_;
    std::list<Worker> workers_;

    std::mutex clientMutex_;
    std::shared_ptr<Connection> client_;  // the live client, greeted last
    std::set<uint64_t> readers_;          // connections that may still hand over bills
    // The client whose holding of the slot was logged when it turned a POS away
    // (once per holder); guarded by clientMutex_.
    uint64_t toldHolder_ = UINT64_MAX;

    std::mutex receivedMutex_;
    std::string received_;
    std::shared_ptr<Connection> answerTo_;  // the connection that delivered received_
};

}  // namespace orvik::zk7300::dal
