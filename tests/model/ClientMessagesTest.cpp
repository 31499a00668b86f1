// The pure pieces of the client exchange: status text and its packing, the exchange
// log line, and who may be answered (other users simulated by their user ids).
#include "model/answers/ClientMessages.h"

#include <gtest/gtest.h>

#include <map>

using namespace orvik::zk7300::bll;

// The first byte and those from the seventh on pass through unchanged. The five between are
// checked singly, and a value that is no status byte, such as 0x41, 0x1F or 0x92, becomes 0.
TEST(ClientMessages, StatusFlagsAndTheirPackedForm) {
    // The length is given because the text holds NUL bytes; without it the string would end after
    // 0x1A.
    const std::string defaultText = std::string("\x31\x1A\0\0\0\0", 6) + "T:0;F:0;D:0;";
    struct Row {
        const char* what;
        std::string device;
        std::string flags;
        int32_t packed;
    };
    // Packing skips the first byte and puts the second in the top eight bits, so 0x12 0x32 0x16
    // gives 0x12321600. Bytes count as signed: 0xF0 is -16, and -0x10000000 + 0x410000 =
    // -0x0FBF0000.
    const std::vector<Row> rows = {
        {"no device text: the default", "", defaultText, 0x1A000000},
        {"bytes that are no status bytes become 0", std::string("\x30\x41\x16\x41\x41\x41Z", 7),
         std::string("\x30\0\x16\0\0\0Z", 7), 0x00160000},
        {"status bytes stay", std::string("x\x12\x32\x16\x1F\x92yz", 8), std::string("x\x12\x32\x16\0\0yz", 8),
         0x12321600},
        {"a short text stays as it is", "\x31\xF0\x41", "\x31\xF0\x41", -0x0FBF0000},
        {"signed bytes add as negative numbers", "\x31\xFF", "\x31\xFF", -0x1000000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string flags = statusFlagsFromDeviceText(row.device);
        EXPECT_EQ(flags, row.flags);
        EXPECT_EQ(packStatusBytes(flags), row.packed);
    }
}

TEST(ClientMessages, ExchangeLogLine) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    // Months count from 0 here, so the log line shows 01.
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;
    EXPECT_EQ(windowMessageLogLine(4321, 2, 0xC123, 1, 0, t), "H:4321 A:2 R:49443 MSG_RE 1, 0(05.01.2026 09:07:03)");
    // R is printed unsigned, while H and the last number keep their sign.
    EXPECT_EQ(windowMessageLogLine(-5, 0, 0xFFFFFFFF, 3, -1, t),
              "H:-5 A:0 R:4294967295 MSG_RE 3, -1(05.01.2026 09:07:03)");
}

TEST(ClientMessages, AnswersGoToTheRequesterOrTheSameUsersRegisteredWindow) {
    // Windows 1 and 2 belong to user 1000, 3 to root, 4 to user 1001; 9 is gone.
    const std::map<int32_t, uid_t> users = {{1, 1000}, {2, 1000}, {3, 0}, {4, 1001}};
    // A window that is gone has no user, which is not the same as user 0, root.
    auto userOf = [&](int32_t w) -> std::optional<uid_t> {
        auto it = users.find(w);
        if (it == users.end()) return std::nullopt;
        return it->second;
    };
    struct Row {
        const char* what;
        int32_t requester, target, registered;
        bool allowed;
    };
    // A target other than the requester must be the registered window and have the requester's
    // user. Requester 0 passes with nothing registered; target 0 is refused.
    const std::vector<Row> rows = {
        {"the requester itself", 1, 1, 0, true},
        {"the registered window of the same user", 2, 1, 1, true},
        {"a window that is not registered", 2, 1, 0, false},
        {"root's requests reach a user's registered window only as root's own", 3, 1, 1, false},
        {"another user's registered window", 4, 1, 1, false},
        {"a user's request to root's registered window", 1, 3, 3, false},
        {"a registered window that is gone", 1, 9, 9, false},
        {"no window", 1, 0, 0, false},
        {"the program's own request", 0, 1, 0, true},
    };
    for (const auto& row : rows) EXPECT_EQ(mayAnswer(row.requester, row.target, row.registered, userOf), row.allowed) << row.what;
}
