#pragma once
// The channel of window messages with client applications on the same computer.
// What another system does with one registered window message, this one does with a
// Unix-domain SOCK_SEQPACKET socket in the data folder, named after the message:
// every connection is a client "window" whose handle is the id the channel gives it,
// every packet one MessageFrame. The owner (the model) keeps the exchange itself; the
// channel only carries frames and knows who is at the other end.
//
// Safety: the socket file has mode 0600 and every peer is checked with SO_PEERCRED
// when it connects: only the program's own user and root are served, others are
// closed at once, unanswered. Sending never waits: a frame a client does not take is
// dropped. A malformed packet ends that connection.
#include "intake/MessageFrame.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class MainThread;

namespace orvik::zk7300::dal {

// A client window: the connection id; 0 is no window.
using WindowHandle = int32_t;

// A message as the owner sees it: who sent it and the frame.
struct ClientMessage {
    WindowHandle sender = 0;
    uint32_t wParam = 0;
    int32_t lParam = 0;
};

class IMessageChannel {
public:
    virtual ~IMessageChannel();

    // The message's number (never 0) and the application's own handle, as the
    // exchange log names them.
    virtual uint32_t messageId() const = 0;
    virtual WindowHandle applicationWindow() const = 0;
    // One frame to a connection; false when there is no such connection or it does
    // not take the frame now. Any thread; never waits.
    virtual bool post(WindowHandle target, uint32_t wParam, int32_t lParam) = 0;
    // The user id of the peer of a live connection.
    virtual std::optional<uid_t> peerUser(WindowHandle window) const = 0;
    // Called on the main thread for each message, in the order received. Set before
    // the first client can connect (the factory's argument) or replaced on the main
    // thread; an empty handler drops messages.
    virtual void setHandler(std::function<void(const ClientMessage&)> handler) = 0;
};

// The client's status query. A run of these from one connection that is still waiting
// in the main thread's queue is served once (one answer), so a client that floods the
// socket cannot grow the queue without bound.
inline constexpr uint32_t kStatusQueryMessage = 0xFF08;
// Messages of one connection waiting in the main thread's queue at most; beyond it
// the connection is not read until the queue drains (its sender waits on the socket).
inline constexpr int kMaxQueuedPerConnection = 64;

// Whether a connecting peer is served: the program's own user or root.
bool isAllowedPeer(uid_t peer, uid_t own);

// The message's number for a name: a registered-message number (0xC000 to 0xFFFF)
// that the same name always gives.
uint32_t messageIdForName(const std::string& name);

// The socket "<folder>/<name>", bound and served on a thread of its own; messages
// reach the handler through the main thread's queue. A name that is not one plain
// file name, a path too long for a socket, a path held by something other than a
// socket, or a failure to bind: FmException -1004. A socket left by an earlier run
// is replaced.
std::unique_ptr<IMessageChannel> createMessageChannel(const std::string& folder, const std::string& name,
                                                      MainThread& mainThread,
                                                      std::function<void(const ClientMessage&)> handler = {});

}  // namespace orvik::zk7300::dal
