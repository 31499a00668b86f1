/*
 * Runs a small local server: one thread polls a wake descriptor, the listening socket and the
 * client connections, decodes each packet and posts it to the main thread's queue, where the
 * current handler gets it. Replies go the other way, straight from the calling thread to the
 * client's socket. The connection table is shared between those threads under connMutex_; the
 * handler sits in a slot of its own, so queued calls stay valid after the channel is gone.
 * Teardown empties the slot, stops and joins the thread, then closes the descriptors.
 */
#include "intake/MessageChannel.h"

#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/CodePage.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orvik::zk7300::dal {

IMessageChannel::~IMessageChannel() = default;

bool isAllowedPeer(uid_t peer, uid_t own) { return peer == own || peer == 0; }

uint32_t messageIdForName(const std::string& name) {
    // The remainder keeps the low 14 bits of the hash: "a" hashes to 0xE40C292C, leaving 0x292C,
    // so its number is 0xE92C. Two names can share a number.
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    return 0xC000u + h % 0x4000u;
}

namespace {

constexpr int16_t kRegistrationFailed = -1004;
// Connections beyond this are closed at once (each one holds a descriptor).
constexpr size_t kMaxConnections = 64;
// How often a connection left unread for its backlog is looked at again.
constexpr int kThrottledPollMs = 10;

[[noreturn]] void failRegistration(const std::string& why) {
    throw FmException(kRegistrationFailed, utf8ToCp1250("Nepodarilo sa zaregistrovať aplikáciu") + ": " + why);
}

void logLine(int16_t code, const std::string& text) {
    // Without a log in place the line is dropped, so callers need no check of their own.
    if (Log* log = LogLocator::get()) log->log(code, text);
}

// What the serving thread and the posted calls share; outlives the channel while a
// posted call still holds it.
struct HandlerSlot {
    std::mutex m;
    std::function<void(const ClientMessage&)> handler;
};

class LocalMessageSocket final : public IMessageChannel {
public:
    LocalMessageSocket(std::string path, uint32_t id, MainThread& main,
                       std::function<void(const ClientMessage&)> handler)
        : path_(std::move(path)), id_(id), main_(main), own_(::geteuid()) {
        // Filled before the socket exists, so the first client's message already finds its
        // handler.
        slot_->handler = std::move(handler);
        bind();
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            int e = errno;
            // A constructor that throws gets no destructor call, so the socket and its file are
            // released here. errno was copied first because close() may change it.
            close();
            failRegistration(std::strerror(e));
        }
        // Started last: serve() uses the descriptors and the slot from its first turn.
        thread_ = std::thread([this] { serve(); });
    }

    ~LocalMessageSocket() override {
        {
            // Calls still in the main thread's queue find an empty handler from here on and do
            // nothing.
            std::lock_guard<std::mutex> l(slot_->m);
            slot_->handler = nullptr;
        }
        // Set before the wake-up, so that the thread, once out of its poll, sees it and returns.
        stop_ = true;
        uint64_t one = 1;
        if (::write(wakeFd_, &one, sizeof one) < 0) {
            // The thread also looks at the stop flag at every poll turn.
        }
        // The join comes before close(): the thread must no longer poll or read descriptors whose
        // numbers could be handed out again.
        if (thread_.joinable()) thread_.join();
        close();
    }

    uint32_t messageId() const override { return id_; }
    WindowHandle applicationWindow() const override { return static_cast<WindowHandle>(::getpid()); }

    bool post(WindowHandle target, uint32_t wParam, int32_t lParam) override {
        if (target == 0) return false;
        const std::string frame = encodeMessageFrame({wParam, lParam});
        // Held through the send, so drop() on the serving thread cannot close this descriptor
        // while it is in use.
        std::lock_guard<std::mutex> l(connMutex_);
        auto it = connections_.find(target);
        if (it == connections_.end()) return false;
        // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE,
        // which would by default end the process. A full socket buffer also gives false.
        ssize_t n = ::send(it->second.fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return n == static_cast<ssize_t>(frame.size());
    }

    std::optional<uid_t> peerUser(WindowHandle window) const override {
        std::lock_guard<std::mutex> l(connMutex_);
        auto it = connections_.find(window);
        if (it == connections_.end()) return std::nullopt;
        return it->second.uid;
    }

    void setHandler(std::function<void(const ClientMessage&)> handler) override {
        std::lock_guard<std::mutex> l(slot_->m);
        slot_->handler = std::move(handler);
    }

private:
    // What one connection has waiting in the main thread's queue; shared with the
    // posted calls, which may outlive the connection and the channel.
    struct Backlog {
        std::atomic<int> queued{0};
        // The last queued message is a status query not served yet (its lParam).
        std::atomic<bool> statusWaiting{false};
        int32_t statusLParam = 0;  // serving thread only
    };
    // The backlog is held by pointer because posted calls still count it down after the connection
    // is erased.
    struct Connection {
        int fd;
        uid_t uid;
        std::shared_ptr<Backlog> backlog = std::make_shared<Backlog>();
    };

    void bind() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The terminating zero has to fit too: with Linux's 108-byte sun_path the longest path
        // accepted is 107 bytes.
        if (path_.size() >= sizeof addr.sun_path) failRegistration("socket path too long: " + path_);
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);

        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0) {
            // A socket left by an earlier run (the program runs once per folder) is
            // replaced; anything else at that name is not ours to remove.
            if (!S_ISSOCK(st.st_mode)) failRegistration("not a socket: " + path_);
            ::unlink(path_.c_str());
        }
        listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd_ < 0) failRegistration(std::strerror(errno));
        // The mode is set between bind and listen: no client can connect before listen, so by then
        // the file already has mode 0600.
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 8) != 0) {
            int e = errno;
            close();
            failRegistration(path_ + ": " + std::strerror(e));
        }
        // Remembers which file was bound, for close() to compare. If this lstat fails, boundIno_
        // stays 0 and close() leaves the file in place.
        if (::lstat(path_.c_str(), &st) == 0) {
            boundDev_ = st.st_dev;
            boundIno_ = st.st_ino;
        }
    }

    // Serves both a failed constructor and the destructor; descriptors still at -1 are skipped, so
    // it works from any stage of the setup.
    void close() {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
            // Removed only while it is still the socket this channel bound.
            struct stat st {};
            if (boundIno_ != 0 && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == boundDev_ &&
                st.st_ino == boundIno_)
                ::unlink(path_.c_str());
        }
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
            wakeFd_ = -1;
        }
        std::lock_guard<std::mutex> l(connMutex_);
        for (auto& [id, c] : connections_) ::close(c.fd);
        connections_.clear();
    }

    void serve() {
        while (!stop_) {
            // Built anew each turn, since connections come, go and become throttled between turns.
            // The first two entries are fixed, so the client at fds[i] has its id at ids[i - 2].
            std::vector<pollfd> fds;
            std::vector<WindowHandle> ids;
            fds.push_back({wakeFd_, POLLIN, 0});
            fds.push_back({listenFd_, POLLIN, 0});
            bool throttled = false;
            {
                std::lock_guard<std::mutex> l(connMutex_);
                for (auto& [id, c] : connections_) {
                    // A connection with a full backlog is left unread until it drains.
                    if (c.backlog->queued.load() >= kMaxQueuedPerConnection) {
                        throttled = true;
                        continue;
                    }
                    fds.push_back({c.fd, POLLIN, 0});
                    ids.push_back(id);
                }
            }
            // No descriptor signals that a backlog has drained, so a throttled turn wakes after 10
            // ms to count again. Otherwise the poll waits without limit, and the wake descriptor
            // ends it at shutdown.
            int n = ::poll(fds.data(), fds.size(), throttled ? kThrottledPollMs : -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                logLine(kRegistrationFailed, std::string("Window messages: poll failed: ") + std::strerror(errno));
                return;
            }
            if (stop_) return;
            if (fds[0].revents & POLLIN) {
                uint64_t value = 0;
                if (::read(wakeFd_, &value, sizeof value) < 0) {
                    // Nothing to reset: the flag is looked at every turn.
                }
            }
            // Connections admitted here are not in fds yet; they are first read on the next turn.
            if (fds[1].revents & POLLIN) accept();
            // Any event counts, not just POLLIN: a hang-up or error also leads to receive(), whose
            // recv then reports it and drops the connection.
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents) receive(ids[i - 2], fds[i].fd);
        }
    }

    void accept() {
        // Takes every connection pending; the listening socket is non-blocking, so an empty queue
        // ends the loop rather than stalling the thread.
        for (;;) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            admit(fd);
        }
    }

    void admit(int fd) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !isAllowedPeer(cred.uid, own_)) {
            ::close(fd);
            logLine(0, "Window messages: a connection of user " + std::to_string(cred.uid) + " was refused");
            return;
        }
        std::lock_guard<std::mutex> l(connMutex_);
        // Ids are not reused, so an old handle can't reach a later client. The INT32_MAX check
        // stops admissions before the increment would overflow.
        if (connections_.size() >= kMaxConnections || nextId_ == INT32_MAX) {
            ::close(fd);
            logLine(0, "Window messages: too many client connections");
            return;
        }
        connections_[nextId_++] = Connection{fd, cred.uid};
    }

    void drop(WindowHandle id) {
        std::lock_guard<std::mutex> l(connMutex_);
        auto it = connections_.find(id);
        if (it == connections_.end()) return;
        ::close(it->second.fd);
        connections_.erase(it);
    }

    void receive(WindowHandle id, int fd) {
        char buf[64];
        // With MSG_TRUNC the result is the packet's real length, even past the buffer: a 100-byte
        // packet gives 100 with 64 bytes stored, hence the min below.
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // Zero is the peer's orderly close; a negative value here is a real error, as the passing
        // ones returned above.
        if (n <= 0) {
            drop(id);
            return;
        }
        std::shared_ptr<Backlog> backlog;
        {
            std::lock_guard<std::mutex> l(connMutex_);
            auto it = connections_.find(id);
            if (it == connections_.end()) return;
            backlog = it->second.backlog;
        }
        MessageFrame frame;
        try {
            frame = decodeMessageFrame(std::string_view(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf)));
            if (static_cast<size_t>(n) > sizeof buf) throw FmException(kBadMessageFrame, "Window message too long");
        } catch (const FmException& e) {
            logLine(e.code(), e.what());
            drop(id);
            return;
        }
        ClientMessage message{id, frame.wParam, frame.lParam};
        const bool status = frame.wParam == kStatusQueryMessage;
        // Still waiting: the same query right behind it gets the same answer.
        if (status && backlog->statusWaiting.load() && backlog->statusLParam == frame.lParam) return;
        // Any other message breaks the run, so a query after it is queued in its own place and
        // answered after that message.
        backlog->statusWaiting = false;
        if (status) {
            backlog->statusLParam = frame.lParam;
            backlog->statusWaiting = true;
        }
        // Counted before posting; the main thread could otherwise run the call and count down
        // first.
        ++backlog->queued;
        // A local copy lets the call capture the slot itself instead of this, which may be gone
        // when it runs.
        auto slot = slot_;
        main_.post([slot, message, backlog, status] {
            // Before the handler: a query arriving while this one is served is a new one.
            if (status) backlog->statusWaiting = false;
            --backlog->queued;
            // Copied out and called without the lock, so a handler may itself call setHandler
            // without deadlocking.
            std::function<void(const ClientMessage&)> handler;
            {
                std::lock_guard<std::mutex> l(slot->m);
                handler = slot->handler;
            }
            if (handler) handler(message);
        });
    }

    const std::string path_;
    const uint32_t id_;
    MainThread& main_;
    const uid_t own_;
    std::shared_ptr<HandlerSlot> slot_ = std::make_shared<HandlerSlot>();
    int listenFd_ = -1;
    int wakeFd_ = -1;
    dev_t boundDev_ = 0;
    ino_t boundIno_ = 0;
    std::atomic<bool> stop_{false};
    // Mutable so that the const peerUser() can lock it.
    mutable std::mutex connMutex_;
    std::map<WindowHandle, Connection> connections_;
    WindowHandle nextId_ = 1;
    std::thread thread_;
};

}  // namespace

// Refuses a bad name before touching the file system. On return the socket is already listening.
std::unique_ptr<IMessageChannel> createMessageChannel(const std::string& folder, const std::string& name,
                                                      MainThread& mainThread,
                                                      std::function<void(const ClientMessage&)> handler) {
    // The name is a setting: it names one file in the data folder, never a path.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        failRegistration("not a plain file name: '" + name + "'");
    std::string path = (std::filesystem::path(folder) / name).string();
    return std::make_unique<LocalMessageSocket>(std::move(path), messageIdForName(name), mainThread,
                                                std::move(handler));
}

}  // namespace orvik::zk7300::dal
