#include "intake/TcpBillListener.h"

#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "intake/BillFraming.h"
#include "intake/QueryBill.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace orvik::zk7300::dal {

namespace {

constexpr int16_t kListenerCode = -1240;
constexpr int16_t kReadErrorCode = -999;
constexpr const char* kPrefix = "TCP-IP LISTENER: ";
// Connections at once, those whose POS has gone but whose bills still wait included.
constexpr size_t kMaxConnections = 8;

std::string errnoText(int err) { return std::system_category().message(err); }

void log(int16_t code, const std::string& text) noexcept {
    try {
        LogLocator::get()->log(code, text);
    } catch (...) {
    }
}

void logFailure(const std::string& where) noexcept {
    try {
        throw;
    } catch (const FmException& e) {
        log(static_cast<int16_t>(e.code()), where + e.what());
    } catch (const std::exception& e) {
        log(kReadErrorCode, where + e.what());
    } catch (...) {
        log(kReadErrorCode, where + "unknown exception");
    }
}

int pollOne(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    int ms = static_cast<int>(std::max<long long>(0, timeout.count()));
    int r = ::poll(&p, 1, ms);
    return r > 0 ? p.revents : 0;
}

// The complete bills in the bytes, read on from the framing's state (which moves on).
size_t passBills(BillFraming& framing, std::string_view bytes) {
    size_t bills = 0;
    while (!bytes.empty()) {
        BillFraming::Step step = framing.feed(bytes);
        bytes.remove_prefix(step.consumed);
        if (step.event == BillFraming::Event::Bill) ++bills;
    }
    return bills;
}

}  // namespace

// One accepted connection. The socket is closed only when the last holder (the
// serving thread, the client slot or a reply in progress) lets go, so a reply that
// races a disconnect writes to a shut-down socket, never to a reused descriptor.
struct TcpBillListener::Connection {
    Connection(int f, std::string p, uint64_t n) : fd(f), peer(std::move(p)), number(n) {}
    ~Connection() { ::close(fd); }

    const int fd;
    const std::string peer;
    const uint64_t number;  // in the order of acceptance
    std::mutex writeMutex;
    std::atomic<bool> open{true};
    std::atomic<bool> clearInput{false};
    std::atomic<bool> peerClosed{false};  // end of stream or a socket error was read
    // Bytes of a bill were taken from the socket and are not yet handed over (or
    // dropped): set before they leave the socket, cleared by the serving thread.
    std::atomic<bool> holding{false};

    // Serving thread only.
    std::string input;
    Clock::SteadyTime lastActivity{};
    Clock::SteadyTime lastSkipped{};  // when the last bytes of a cut bill's rest were skipped
    size_t droppedQueries = 0;  // queries not run because the POS had closed
    std::optional<Clock::SteadyTime> waitingSince;  // bytes of a bill wait unread since
    bool waitingTold = false;  // onBillWaiting was called for this wait

    // The complete bills waiting in `input`, read on from the reading framing's state;
    // counted as bytes arrive, and again from the start after inputRead().
    size_t waitingBills(const BillFraming& framing) {
        if (!counted_) {
            ahead_ = framing;
            scanned_ = 0;
            waiting_ = 0;
            counted_ = true;
        }
        waiting_ += passBills(ahead_, std::string_view(input).substr(scanned_));
        scanned_ = input.size();
        return waiting_;
    }
    // The front of `input` was read or changed, or the reading framing moved on.
    void inputRead() { counted_ = false; }

    // Writes the whole text; false when it could not (the POS has gone or stopped
    // reading), and then what the connection had received is to be cleared.
    bool send(const std::string& text) {
        if (text.empty()) return true;
        std::lock_guard<std::mutex> lock(writeMutex);
        if (!open) return false;
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                clearInput = true;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void disconnect() {
        std::lock_guard<std::mutex> lock(writeMutex);
        if (open.exchange(false)) ::shutdown(fd, SHUT_RDWR);
    }

    // Holds as many bytes or complete bills as it may.
    bool full(size_t limit, size_t maxBills, const BillFraming& framing) {
        return input.size() >= limit || waitingBills(framing) >= maxBills;
    }

    // Ended: by us, or by the POS (closed or shut down for sending, reset, or a dead
    // keep-alive), whether or not its last bytes have been read yet.
    bool gone() {
        if (!open || peerClosed) return true;
        return (pollOne(fd, POLLIN | POLLRDHUP, std::chrono::milliseconds{0}) &
                (POLLRDHUP | POLLERR | POLLHUP | POLLNVAL)) != 0;
    }

    // Moves what has arrived into `input` without waiting, up to `limit` bytes or
    // `maxBills` complete bills held; the rest stays in the socket, so a POS that
    // sends on while its bills wait is held back by TCP instead of filling the
    // server's memory or queueing more than one POS may.
    void collect(size_t limit, size_t maxBills, const BillFraming& framing) {
        if (peerClosed) return;
        char buf[16384];
        while (input.size() < limit) {
            const size_t waiting = waitingBills(framing);
            if (waiting >= maxBills) return;
            // Looked at first, and taken only up to the end of the bill that fills the
            // queue: one segment may carry thousands of small bills.
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK);
            if (n > 0) {
                const size_t take = uptoBills(std::string_view(buf, static_cast<size_t>(n)), maxBills - waiting);
                holding = true;
                n = ::recv(fd, buf, take, MSG_DONTWAIT);
            }
            if (n > 0) {
                input.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            peerClosed = true;  // end of stream or a socket error
            return;
        }
    }

private:
    // How many of the bytes (which follow `input`) hold up to `bills` complete bills.
    size_t uptoBills(std::string_view bytes, size_t bills) const {
        BillFraming probe = ahead_;
        size_t used = 0;
        while (used < bytes.size()) {
            BillFraming::Step step = probe.feed(bytes.substr(used));
            used += step.consumed;
            if (step.event == BillFraming::Event::Bill && --bills == 0) break;
        }
        return used;
    }

    BillFraming ahead_;
    size_t scanned_ = 0;
    size_t waiting_ = 0;
    bool counted_ = false;
};

struct TcpBillListener::Worker {
    std::thread thread;
    std::shared_ptr<Connection> conn;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

const std::string& TcpBillListener::greetingText() {
    static const std::string t = "QK7300 1";
    return t;
}
const std::string& TcpBillListener::busyText() {
    static const std::string t = "QK7300 -1";
    return t;
}
const std::string& TcpBillListener::accessDeniedText() {
    static const std::string t = "QK7300 Pristup zamietnuty";
    return t;
}
const std::string& TcpBillListener::inactivityText() {
    static const std::string t = "Client odpojeny z dovodu neaktivity";
    return t;
}

TcpBillListener::TcpBillListener(const TcpListenerConfig& config, ListenerServices services, Limits limits)
    : port_(static_cast<uint16_t>(config.port())),
      filtering_(config.filtering()),
      disconnectTime_(config.disconnectTime()),
      readTimeout_(config.readTimeout()),
      welcome_(config.welcomeMessage),
      services_(services),
      limits_(limits),
      listenSleep_(std::make_unique<SleepInterrupt>()),
      resumeSleep_(std::make_unique<SleepInterrupt>()) {
    for (const auto& [address, allowed] : config.peersCopy()) peers_[address] = allowed;
}

TcpBillListener::~TcpBillListener() {
    stopping_ = true;
    accepting_ = false;
    {
        std::lock_guard<std::mutex> lock(lifecycleMutex_);
        if (wakePipe_[1] >= 0) {
            char c = 1;
            [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &c, 1);
        }
        listenSleep_->stop();
        resumeSleep_->stop();
        if (listenThread_.joinable()) listenThread_.join();
        if (listenFd_ >= 0) ::close(listenFd_);
        for (int& fd : wakePipe_)
            if (fd >= 0) ::close(fd);
        listenFd_ = -1;
    }
    // Once the stop has begun, what the POSes sent is read and refused before their
    // connections close (each serving thread ends by itself within a pass).
    reapWorkers(true, stopBegun_ && onStopRefusal);
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        client_.reset();
    }
    std::lock_guard<std::mutex> lock(receivedMutex_);
    answerTo_.reset();
}

void TcpBillListener::reapWorkers(bool all, bool drainFirst) {
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (all || it->done->load()) {
                if (all && !drainFirst) it->conn->disconnect();
                auto next = std::next(it);
                finished.splice(finished.end(), workers_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    MainThread* main = services_.mainThread ? services_.mainThread : MainThreadLocator::get();
    for (Worker& w : finished) {
        if (!w.thread.joinable()) continue;
        // A serving thread may wait in a hand-over to the main thread: the main
        // thread keeps running queued calls while it waits for it.
        if (main && main->isMainThread())
            main->joinPumping(w.thread);
        else
            w.thread.join();
    }
}

std::unique_ptr<IBillLoader> TcpBillListener::createLoader() {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    return std::make_unique<BufferBillLoader>(received_.data(), received_.size());
}

void TcpBillListener::reply(const std::string& text) {
    if (text.empty()) return;
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> lock(receivedMutex_);
        conn = answerTo_;
    }
    if (!conn) {
        log(kListenerCode, std::string(kPrefix) + "an answer with no bill behind it was dropped");
        return;
    }
    // Never to another POS: the answer belongs to the connection of its bill.
    if (conn->gone()) {
        log(kListenerCode, std::string(kPrefix) + "the answer to a bill from " + conn->peer +
                               " was dropped: that connection has ended");
        return;
    }
    if (!conn->send(text))
        log(kListenerCode, std::string(kPrefix) + "the answer to a bill from " + conn->peer +
                               " could not be sent; the bills waiting on that connection are cleared");
}

std::string TcpBillListener::boundAddress() const {
    if (!bound_) return {};
    in_addr a{};
    a.s_addr = htonl(boundAddress_.load());
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &a, text, sizeof text) ? std::string(text) : std::string();
}

void TcpBillListener::start() {
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    if (stopping_ || stopBegun_) return;
    if (listenFd_ < 0) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr =
            htonl(TcpListenerConfig::bindsEveryAddress(filtering_, peers_) ? INADDR_ANY : INADDR_LOOPBACK);

        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw FmException(kListenerCode, std::string(kPrefix) + errnoText(errno));
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            int err = errno;
            ::close(fd);
            if (err == EADDRINUSE || err == EACCES)
                throw FmException(kListenerCode,
                                  "Port " + std::to_string(port_) + utf8ToCp1250(" je obsadený inou aplikáciou"));
            throw FmException(kListenerCode, std::string(kPrefix) + errnoText(err));
        }
        if (::listen(fd, 8) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
            int err = errno;
            ::close(fd);
            throw FmException(kListenerCode, std::string(kPrefix) + errnoText(err));
        }
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
            boundPort_ = ntohs(bound.sin_port);
            boundAddress_ = ntohl(bound.sin_addr.s_addr);
            bound_ = true;
        }
        listenFd_ = fd;
        try {
            listenThread_ = std::thread([this] { listenLoop(); });
        } catch (const std::system_error& e) {
            ::close(listenFd_);
            listenFd_ = -1;
            throw FmException(kListenerCode, std::string(kPrefix) + e.what());
        }
    }
    refusing_ = false;
    accepting_ = true;
    resumeSleep_->wake();
}

void TcpBillListener::stop() {
    accepting_ = false;
    refusing_ = false;
}

void TcpBillListener::close(std::chrono::milliseconds refuseAfter) {
    accepting_ = false;
    refuseAfterMs_ = refuseAfter.count();
    refusing_ = !stopBegun_;
}

bool TcpBillListener::holdsBill() {
    std::lock_guard<std::mutex> life(lifecycleMutex_);
    std::lock_guard<std::mutex> accepting(acceptMutex_);
    // A connection waiting to be accepted may carry a bill already.
    if (listenFd_ >= 0 && (pollOne(listenFd_, POLLIN, std::chrono::milliseconds{0}) & POLLIN)) return true;
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (const Worker& w : workers_) {
        if (w.done->load()) continue;
        const Connection& conn = *w.conn;
        // The socket is looked at first: bytes leave it only after `holding` is set.
        if (conn.open && !conn.peerClosed && (pollOne(conn.fd, POLLIN, std::chrono::milliseconds{0}) & POLLIN))
            return true;
        if (conn.holding) return true;
    }
    return false;
}

void TcpBillListener::beginStop() {
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        stopBegun_ = true;
    }
    accepting_ = false;
    refusing_ = false;
    resumeSleep_->wake();  // a bill that waits is refused now, not after an idle pass
}

void TcpBillListener::listenLoop() {
    try {
        while (!stopping_) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::system_category(), "poll");
            }
            if (stopping_ || fds[1].revents) break;
            if (fds[0].revents & (POLLERR | POLLNVAL)) throw std::runtime_error("listening socket failed");
            if (fds[0].revents & POLLIN) acceptOne();
        }
    } catch (...) {
        // Nothing above this thread could handle it: report and stop listening.
        logFailure("TCP-LISTENER ");
    }
}

void TcpBillListener::acceptOne() {
    reapWorkers(false);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    std::unique_lock<std::mutex> accepting(acceptMutex_);
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        accepting.unlock();
        if (err == EINTR || err == EAGAIN || err == ECONNABORTED || err == EPROTO) return;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
            log(kListenerCode, "TCP-LISTENER " + errnoText(err));
            services_.time().sleepFor(std::chrono::milliseconds{100}, *listenSleep_);
            return;
        }
        throw std::system_error(err, std::system_category(), "accept");
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    std::lock_guard<std::mutex> lock(workersMutex_);
    size_t live = 0;
    for (Worker& w : workers_)
        if (!w.conn->gone()) ++live;
    if (live >= 2) {  // the served client and one being answered
        ::close(fd);
        return;
    }
    if (workers_.size() >= kMaxConnections) {
        log(kListenerCode, std::string(kPrefix) + "connection from " + text +
                               " closed: too many connections still hold bills");
        ::close(fd);
        return;
    }

    int one = 1;
    int idle = static_cast<int>(limits_.keepAliveIdle.count());
    int interval = static_cast<int>(limits_.keepAliveInterval.count());
    int count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limits_.sendTimeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limits_.sendTimeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    auto conn = std::make_shared<Connection>(fd, text, nextConnection_++);
    Worker w;
    w.conn = conn;
    auto done = w.done;
    try {
        w.thread = std::thread([this, conn, done] {
            serve(conn);
            done->store(true);
        });
    } catch (const std::system_error& e) {
        log(kListenerCode, std::string("TCP-LISTENER ") + e.what());
        return;  // conn closes its socket
    }
    workers_.push_back(std::move(w));
}

void TcpBillListener::serve(const std::shared_ptr<Connection>& conn) {
    try {
        if (onConnect(conn)) passes(conn);
    } catch (...) {
        logFailure(kPrefix);
    }
    if (conn->droppedQueries > 0)
        log(kListenerCode, std::string(kPrefix) + std::to_string(conn->droppedQueries) + " quer" +
                               (conn->droppedQueries == 1 ? "y" : "ies") + " from " + conn->peer +
                               " not run: the POS closed the connection, nobody reads the answers");
    // The connection ends: free the slot when it held it.
    conn->holding = false;
    try {
        conn->input.clear();
        dropClient(conn, std::string());
    } catch (...) {
        logFailure(kPrefix);
    }
    std::lock_guard<std::mutex> lock(clientMutex_);
    readers_.erase(conn->number);
}

bool TcpBillListener::onConnect(const std::shared_ptr<Connection>& conn) {
    auto it = peers_.find(conn->peer);
    bool refused = it != peers_.end() ? !it->second : filtering_;
    if (refused) {
        dropClient(conn, accessDeniedText());
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(clientMutex_);
        // A client that has gone gives way, though the bills it delivered may still
        // be waiting to be handed over.
        if (client_ && client_ != conn && !client_->gone()) {
            // Any local account may hold the slot with an idle connection: the first
            // POS it turns away is logged, so the operator learns who holds it.
            const bool tell = toldHolder_ != client_->number;
            toldHolder_ = client_->number;
            const std::string holder = client_->peer;
            lock.unlock();
            if (tell)
                log(kListenerCode, std::string(kPrefix) + "connection from " + conn->peer +
                                       " turned away: the connection from " + holder +
                                       " holds the one client slot until it closes" +
                                       (disconnectTime_ > 0
                                            ? " or is idle for " + std::to_string(disconnectTime_) + " s"
                                            : std::string()));
            dropClient(conn, welcome_ ? busyText() : std::string());
            return false;
        }
        client_ = conn;
        readers_.insert(conn->number);
    }
    {
        // Once the stop has begun no bill is taken any more: the greeting would tell
        // the POS a ready program. The look and the greeting are one step against it.
        std::lock_guard<std::mutex> lock(clientMutex_);
        if (!stopBegun_) {
            conn->lastActivity = services_.time().steadyNow();
            if (welcome_) conn->send(greetingText());
            return true;
        }
    }
    dropClient(conn, welcome_ ? busyText() : std::string());
    return false;
}

bool TcpBillListener::readsBills(const Connection& conn) {
    std::lock_guard<std::mutex> lock(clientMutex_);
    return readers_.empty() || *readers_.begin() >= conn.number;
}

void TcpBillListener::passes(const std::shared_ptr<Connection>& conn) {
    Clock& clock = services_.time();
    BillFraming framing(limits_.maxBill);
    auto collect = [&] { conn->collect(limits_.maxBill, limits_.maxQueuedBills, framing); };
    for (;;) {
        if (stopping_ || !conn->open) {
            if (stopping_ && stopBegun_ && onStopRefusal) refuseWaitingBills(*conn, framing);
            dropWaitingBills(*conn, framing, stopping_ ? "the server stops" : "the connection was ended");
            return;
        }
        // An answer could not be sent: when the POS has closed the connection, its
        // queries are not run anyway and its receipts still are; a POS that stopped
        // reading loses the bills waiting here, and a bill cut by that is skipped up to
        // its end (or its start sent again).
        if (conn->clearInput.exchange(false) && !conn->gone())
            dropWaitingBills(*conn, framing, "an answer to that POS could not be sent");
        // Bytes that come after a pause of the POS in a cut bill's rest may open a bill
        // of any kind (BillFraming::pause); bytes that waited unread are not after one.
        const bool nothingWaited = conn->input.empty();
        collect();
        if (framing.discarding() && nothingWaited && !conn->input.empty() &&
            clock.steadyNow() - conn->lastSkipped > limits_.byteTimeout) {
            framing.pause();
            conn->inputRead();
        }
        conn->holding = !conn->input.empty() || framing.inBill();
        const bool closed = conn->peerClosed;
        if (closed && conn->waitingBills(framing) == 0) {
            // Nothing more comes and no bill is complete: the rest is no bill.
            if (!conn->input.empty() || framing.inBill()) log(kReadErrorCode, "Connection Closed Gracefully.");
            return;
        }
        const bool billWaiting = conn->input.size() > 1 || (framing.inBill() && !conn->input.empty());
        // While the owner is not ready, a bill is handed over once it has waited long
        // enough, to be refused with its result written: its POS is not left waiting
        // for a start that may come after it gave up.
        if (!billWaiting || accepting_) {
            conn->waitingSince.reset();
            conn->waitingTold = false;
        } else if (!conn->waitingSince) {
            conn->waitingSince = clock.steadyNow();
        }
        // Closed for want of a working device: the owner may try it within the wait.
        if (conn->waitingSince && refusing_ && !conn->waitingTold) {
            conn->waitingTold = true;
            if (onBillWaiting) onBillWaiting();
        }
        const bool refuseNow = !accepting_ && refusing_ && conn->waitingSince &&
                               clock.steadyNow() - *conn->waitingSince >= std::chrono::milliseconds{refuseAfterMs_.load()};
        // The program stops: what comes is still read, to be refused with its result.
        const bool refuseForStopping = !accepting_ && stopBegun_ && onStopRefusal;
        if ((accepting_ || refuseNow || refuseForStopping) && billWaiting && readsBills(*conn)) {
            conn->lastActivity = clock.steadyNow();
            std::string bill;
            ReadOutcome outcome = readBill(*conn, framing, bill);
            if (outcome == ReadOutcome::Drop) {
                dropWaitingBills(*conn, framing, "the client was dropped");
                dropClient(conn, std::string());
                return;
            }
            if (outcome == ReadOutcome::Bill && conn->gone() && isQueryBill(bill)) {
                ++conn->droppedQueries;  // logged once, when the connection ends
            } else if (outcome == ReadOutcome::Bill && refuseForStopping) {
                refuseForStop(*conn, bill);
            } else if (outcome == ReadOutcome::Bill) {
                HandOver h = handOver(conn, bill);
                if (h == HandOver::Waits) {
                    conn->input.insert(0, bill);  // read again at the next start
                    conn->inputRead();
                }
                if (h == HandOver::Failed) conn->disconnect();
            }
            conn->lastActivity = clock.steadyNow();
            continue;
        }
        if (!closed && disconnectTime_ > 0 &&
            clock.steadyNow() - conn->lastActivity > std::chrono::seconds{disconnectTime_}) {
            dropWaitingBills(*conn, framing, "the client was idle too long");
            dropClient(conn, inactivityText());
            return;
        }
        // With the input full the socket stays readable: wait without polling it.
        if (closed || conn->full(limits_.maxBill, limits_.maxQueuedBills, framing))
            clock.sleepFor(limits_.pause, *listenSleep_);
        else if (billWaiting && !accepting_)
            clock.sleepFor(limits_.pause, *resumeSleep_);  // more bytes are read after the pass
        else
            pollOne(conn->fd, POLLIN, limits_.pause);
    }
}

TcpBillListener::ReadOutcome TcpBillListener::readBill(Connection& conn, BillFraming& framing, std::string& bill) {
    Clock& clock = services_.time();
    Clock::SteadyTime start = clock.steadyNow();
    Clock::SteadyTime lastByte = start;
    for (;;) {
        if (!conn.input.empty()) {
            const bool skipping = framing.discarding();
            BillFraming::Step step = framing.feed(conn.input);
            conn.input.erase(0, step.consumed);
            conn.inputRead();
            lastByte = clock.steadyNow();
            if (skipping) conn.lastSkipped = lastByte;
            switch (step.event) {
            case BillFraming::Event::Bill:
                bill = framing.takeBill();
                return ReadOutcome::Bill;
            case BillFraming::Event::Discarded:
                log(kListenerCode, std::string(kPrefix) + "the rest of a timed-out bill from " + conn.peer +
                                       (framing.inBill() ? " was skipped up to the next bill" : " was skipped"));
                if (!framing.inBill()) return ReadOutcome::Nothing;
                // The POS sent the dropped bill again, or another bill: read it as a new bill.
                start = lastByte;
                continue;
            case BillFraming::Event::TooLarge:
                log(kListenerCode, std::string(kPrefix) + "bill from " + conn.peer + " exceeds " +
                                       std::to_string(framing.maxBill()) + " bytes; client dropped");
                return ReadOutcome::Drop;
            case BillFraming::Event::None:
                break;
            }
        }
        // The rest of a timed-out bill is skipped whenever it comes, without time-outs.
        if (framing.discarding() || stopping_) return ReadOutcome::Nothing;
        if (conn.peerClosed) {
            framing.reset();
            conn.inputRead();
            log(kReadErrorCode, "Connection Closed Gracefully.");
            return ReadOutcome::Nothing;
        }
        Clock::SteadyTime now = clock.steadyNow();
        if (now - start > limits_.maxBillTime) {
            log(kListenerCode, std::string(kPrefix) + "bill from " + conn.peer + " not complete within " +
                                   std::to_string(limits_.maxBillTime.count() / 1000) + " s; client dropped");
            return ReadOutcome::Drop;
        }
        Clock::SteadyTime deadline = framing.inBill() ? lastByte + limits_.byteTimeout
                                                      : start + std::chrono::milliseconds{readTimeout_};
        if (now >= deadline) {
            // The rest of this bill must not arrive as a bill of its own; what the POS
            // sends next may as well be a new bill.
            framing.discardCurrent(BillFraming::Cut::Paused);
            conn.inputRead();
            conn.lastSkipped = now;
            log(kListenerCode, std::string(kPrefix) + "Read timed out.");
            return ReadOutcome::Nothing;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds{1};
        pollOne(conn.fd, POLLIN, std::min(wait, limits_.pause));
        conn.collect(limits_.maxBill, limits_.maxQueuedBills, framing);
    }
}

TcpBillListener::HandOver TcpBillListener::handOver(const std::shared_ptr<Connection>& conn, const std::string& bill) {
    // A failure of the model is caught on the main thread and only its code and
    // text come back, so no exception object is shared between the two threads.
    HandOver result = HandOver::Waits;
    bool unbound = false;
    int16_t code = kReadErrorCode;
    std::string text;
    try {
        services_.main().invokeBlocking([&] {
            // Another connection's bill or a stop came first: this one waits.
            if (stopping_ || !(accepting_ || refusing_)) return;
            if (!onBill) {  // the bill is dropped, reading goes on
                unbound = true;
                return;
            }
            accepting_ = false;
            refusing_ = false;  // one at a time: the owner closes again after the refusal
            conn->waitingSince.reset();
            conn->waitingTold = false;
            std::string earlierBill;
            std::shared_ptr<Connection> earlierConn;
            {
                std::lock_guard<std::mutex> lock(receivedMutex_);
                earlierBill = std::exchange(received_, bill);
                earlierConn = std::exchange(answerTo_, conn);
            }
            try {
                // Not taken (the owner is not ready: still starting, or it closed
                // meanwhile): the bill waits on its connection for the owner's next
                // start or close, and the answers still go where they went.
                if (onBill(createLoader())) {
                    result = HandOver::Taken;
                } else {
                    std::lock_guard<std::mutex> lock(receivedMutex_);
                    received_ = std::move(earlierBill);
                    answerTo_ = std::move(earlierConn);
                }
            } catch (const FmException& e) {
                result = HandOver::Failed;
                code = static_cast<int16_t>(e.code());
                text = e.what();
            } catch (const std::exception& e) {
                result = HandOver::Failed;
                text = e.what();
            } catch (...) {
                result = HandOver::Failed;
                text = "unknown exception";
            }
        });
    } catch (const MainThreadShutdown&) {
        // The program stops before it told the channel so: the bill waits to be
        // refused with the others that come during the stop.
        beginStop();
        return HandOver::Waits;
    } catch (...) {
        logFailure(kPrefix);
        return HandOver::Failed;
    }
    if (unbound) {
        log(kListenerCode, std::string(kPrefix) + "a bill from " + conn->peer + " was dropped: nothing takes bills");
        return HandOver::Taken;
    }
    if (result == HandOver::Failed) log(code, std::string(kPrefix) + text);
    return result;
}

void TcpBillListener::dropWaitingBills(Connection& conn, BillFraming& framing, const std::string& why) {
    const size_t bills = passBills(framing, conn.input);
    conn.input.clear();
    conn.inputRead();
    // A bill cut here is skipped up to its end, never taken for a bill of its own.
    framing.discardCurrent(BillFraming::Cut::Midstream);
    conn.lastSkipped = services_.time().steadyNow();
    if (bills > 0)
        log(kListenerCode, std::string(kPrefix) + std::to_string(bills) + " complete bill(s) from " + conn.peer +
                               " not processed: " + why);
}

void TcpBillListener::refuseForStop(const Connection& conn, const std::string& bill) {
    if (isQueryBill(bill)) {
        log(kListenerCode, std::string(kPrefix) + "a query from " + conn.peer + " was not run: the program stops");
        return;
    }
    log(kListenerCode, std::string(kPrefix) + "a bill from " + conn.peer + " came while the program stops: refused");
    try {
        onStopRefusal();
    } catch (...) {
        logFailure(kPrefix);
    }
}

void TcpBillListener::refuseWaitingBills(Connection& conn, BillFraming& framing) {
    // What the POS sent before the server ended, as far as the socket still holds it.
    for (;;) {
        conn.collect(limits_.maxBill, limits_.maxQueuedBills, framing);
        if (conn.input.empty()) return;
        BillFraming::Step step = framing.feed(conn.input);
        conn.input.erase(0, step.consumed);
        conn.inputRead();
        if (step.event == BillFraming::Event::Bill)
            refuseForStop(conn, framing.takeBill());
        else if (step.consumed == 0 || step.event == BillFraming::Event::None)
            return;  // the rest is no complete bill: dropped as such
    }
}

void TcpBillListener::dropClient(const std::shared_ptr<Connection>& conn, const std::string& text) {
    if (!conn) return;
    conn->send(text);
    conn->input.clear();
    conn->inputRead();
    conn->disconnect();
    std::lock_guard<std::mutex> lock(clientMutex_);
    if (client_ == conn) client_.reset();
}

}  // namespace orvik::zk7300::dal
