/*
 * Turns the device's state text into a status text and a packed number, formats exchange log lines
 * and decides which window may be answered, keeping no state between calls.
 */
#include "model/answers/ClientMessages.h"

#include <cstdio>

namespace orvik::zk7300::bll {

std::string statusFlagsFromDeviceText(std::string text) {
    // The explicit length 6 keeps the four NUL bytes, which construction from a plain C string
    // would lose.
    if (text.empty()) return std::string("\x31\x1A\0\0\0\0", 6) + "T:0;F:0;D:0;";
    if (text.size() > 5)
        for (size_t i = 1; i <= 5; ++i)
            if ((static_cast<unsigned char>(text[i]) & 0x93) != 0x12) text[i] = '\0';
    return text;
}

int32_t packStatusBytes(const std::string& flags) {
    uint32_t v = 0;
    for (size_t i = 1; i <= 4; ++i) {
        int32_t byte = i < flags.size() ? static_cast<int32_t>(static_cast<signed char>(flags[i])) : 0;
        // A byte above 0x7F is sign-extended and so borrows from the one before it: 0x12 followed
        // by 0x80 gives 0x1200 - 0x80 = 0x1180.
        v = v * 256u + static_cast<uint32_t>(byte);
    }
    return static_cast<int32_t>(v);
}

std::string windowMessageLogLine(int32_t applicationWindow, int32_t clientWindow, uint32_t messageId, int32_t value,
                                 int32_t detail, const std::tm& localTime) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "(%d.%m.%Y %H:%M:%S)", &localTime);
    return "H:" + std::to_string(applicationWindow) + " A:" + std::to_string(clientWindow) +
           " R:" + std::to_string(messageId) + " MSG_RE " + std::to_string(value) + ", " + std::to_string(detail) +
           stamp;
}

bool mayAnswer(dal::WindowHandle requester, dal::WindowHandle target, dal::WindowHandle registered,
               const std::function<std::optional<uid_t>(dal::WindowHandle)>& userOf) {
    if (target == 0) return false;
    if (requester == 0 || target == requester) return true;
    if (target != registered) return false;
    auto a = userOf(requester);
    auto b = userOf(target);
    // Two empty optionals would compare equal, so both users must be known first.
    return a && b && *a == *b;
}

}  // namespace orvik::zk7300::bll
