#pragma once
// The model's side of the window-message exchange with client applications, in the
// pieces that need no channel and no device: the short status text and its packed
// form, the line of the exchange log (debug_msg.txt) and the rule of who may be
// answered. The model runs the exchange table with them (ModelWindowMessages.cpp);
// the channel (intake/MessageChannel.h) only carries the frames.
#include "intake/MessageChannel.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace orvik::zk7300::bll {

// The client's codes (wParam) the model serves.
namespace clientmsg {
inline constexpr uint32_t registration = 0;
inline constexpr uint32_t takeBill = 1;
inline constexpr uint32_t deviceInfo = 2;
inline constexpr uint32_t printerState = 3;
inline constexpr uint32_t readyQuery = 4;
inline constexpr uint32_t connectPrinter = 0xFF05;
inline constexpr uint32_t statusQuery = 0xFF08;
// The eKasa exchanges set aside tried again; answered with how many entries still hold
// their receipt numbers, or -1 when it could not run (a bill holds the printer, no
// printer).
inline constexpr uint32_t retrySetAside = 0xFF09;
// Second values of the answers to command 1 and command 2.
inline constexpr int32_t billDone = 0;
inline constexpr int32_t billPending = 2;
inline constexpr int32_t noBill = 3;
}  // namespace clientmsg

// The status text from the device's state text: the default (0x31 0x1A, four 0x00,
// "T:0;F:0;D:0;") for an empty text; in a text longer than five characters each of
// positions 1 to 5 that is not a real-time status byte (bit 7 clear, bits 4 and 1 set,
// bit 0 clear) becomes 0x00; a text of 1 to 5 characters stays as it is.
// Each caller computes its own: nothing is shared between two computations.
std::string statusFlagsFromDeviceText(std::string deviceText);

// Positions 1 to 4 of the status text, each taken as a signed byte, into one 32-bit
// value, the first highest (wrapping arithmetic); positions past the end count 0.
int32_t packStatusBytes(const std::string& statusFlags);

// One entry of the exchange log, without the CR LF that starts each entry:
// "H:<app> A:<client> R:<message> MSG_RE <value>, <detail>(dd.mm.yyyy hh:mm:ss)".
std::string windowMessageLogLine(int32_t applicationWindow, int32_t clientWindow, uint32_t messageId, int32_t value,
                                 int32_t detail, const std::tm& localTime);

// Who may receive an answer asked by `requester`: the requester itself, or the
// registered client window when both belong to the same user. A request made inside
// the program (requester 0, no connection) may name any window. `userOf` gives a live
// connection's user.
bool mayAnswer(dal::WindowHandle requester, dal::WindowHandle target, dal::WindowHandle registered,
               const std::function<std::optional<uid_t>(dal::WindowHandle)>& userOf);

// The windows of the exchange: the registered client and the window (with the
// connection that asked for it) that receives the end-of-bill answers. Read by the
// bill worker, written on the main thread.
struct ClientWindows {
    std::atomic<dal::WindowHandle> client{0};
    std::atomic<dal::WindowHandle> reply{0};
    std::atomic<dal::WindowHandle> replyRequester{0};
};

}  // namespace orvik::zk7300::bll
