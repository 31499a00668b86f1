// The message socket: frames byte for byte, the socket file and its peers, and the
// messages handed to the main thread in order.
#include "IntakeTestSupport.h"
#include "MessageTestClient.h"
#include "foundation/MainThread.h"
#include "intake/MessageChannel.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

using namespace orvik::zk7300::dal;
using intaketest::MessageTestClient;

TEST(MessageFrameCodec, LittleEndianBothWays) {
    struct Row {
        MessageFrame frame;
        std::string bytes;
    };
    const std::vector<Row> rows = {
        {{0, 0}, std::string(8, '\0')},
        {{1, 2}, std::string("\x01\0\0\0\x02\0\0\0", 8)},
        {{0xFF08, 0x1A000000}, std::string("\x08\xFF\0\0\0\0\0\x1A", 8)},
        {{0xFFFFFFFF, -1}, std::string(8, '\xFF')},
        {{3, 4097}, std::string("\x03\0\0\0\x01\x10\0\0", 8)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(encodeMessageFrame(row.frame), row.bytes);
        EXPECT_EQ(decodeMessageFrame(row.bytes), row.frame);
    }
    for (size_t size : {0, 1, 7, 9, 16}) {
        try {
            decodeMessageFrame(std::string(size, 'x'));
            ADD_FAILURE() << size << " bytes read as a frame";
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), kBadMessageFrame);
        }
    }
}

TEST(MessageChannelRules, PeersOfTheSameUserOrRootOnly) {
    struct Row {
        uid_t peer, own;
        bool allowed;
    };
    for (const auto& r : std::vector<Row>{{1000, 1000, true}, {0, 1000, true}, {1001, 1000, false},
                                          {0, 0, true}, {1000, 0, false}}) {
        EXPECT_EQ(isAllowedPeer(r.peer, r.own), r.allowed) << r.peer << " / " << r.own;
    }
}

TEST(MessageChannelRules, MessageNumberIsARegisteredMessageOfTheName) {
    uint32_t id = messageIdForName("QK7300W");
    EXPECT_GE(id, 0xC000u);
    EXPECT_LE(id, 0xFFFFu);
    EXPECT_EQ(id, messageIdForName("QK7300W"));
    EXPECT_NE(id, messageIdForName("QK7300X"));
}

class MessageChannelSocket : public ::testing::Test {
protected:
    std::unique_ptr<IMessageChannel> open(const std::string& name = "QK7300W") {
        return createMessageChannel(dir.path().string(), name, mt, [this](const ClientMessage& m) {
            EXPECT_TRUE(mt.isMainThread());
            received.push_back(m);
        });
    }
    std::string path(const std::string& name = "QK7300W") { return (dir / name).string(); }

    testsupport::TempDir dir;
    intaketest::RecordingLog log;
    HeadlessMainThread mt;
    std::vector<ClientMessage> received;
};

TEST_F(MessageChannelSocket, SocketFileIsPrivateAndGoesWithTheChannel) {
    auto channel = open();
    struct stat st {};
    ASSERT_EQ(::lstat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(channel->messageId(), messageIdForName("QK7300W"));
    channel.reset();
    EXPECT_NE(::lstat(path().c_str(), &st), 0);
}

TEST_F(MessageChannelSocket, MessagesReachTheMainThreadInOrderAndAnswersGoBack) {
    auto channel = open();
    MessageTestClient a(path()), b(path());
    ASSERT_TRUE(a.connected() && b.connected());
    ASSERT_TRUE(a.send(0, 5));
    ASSERT_TRUE(a.send(0xFF08, -7));
    ASSERT_TRUE(intaketest::pumpUntil(mt, [&] { return received.size() == 2; }));
    ASSERT_TRUE(b.send(4, 0));
    ASSERT_TRUE(intaketest::pumpUntil(mt, [&] { return received.size() == 3; }));
    EXPECT_EQ(received[0].wParam, 0u);
    EXPECT_EQ(received[0].lParam, 5);
    EXPECT_EQ(received[1].wParam, 0xFF08u);
    EXPECT_EQ(received[1].lParam, -7);
    EXPECT_EQ(received[0].sender, received[1].sender);
    EXPECT_NE(received[2].sender, received[0].sender) << "each connection is its own window";
    EXPECT_NE(received[0].sender, 0);
    EXPECT_EQ(channel->peerUser(received[0].sender), ::geteuid());

    ASSERT_TRUE(channel->post(received[2].sender, 4, 1));
    std::optional<MessageFrame> got;
    ASSERT_TRUE(intaketest::pumpUntil(mt, [&] { return (got = got ? got : b.tryReceive()).has_value(); }));
    EXPECT_EQ(*got, (MessageFrame{4, 1}));
    EXPECT_FALSE(a.tryReceive()) << "only the window named";
    EXPECT_FALSE(channel->post(0, 1, 0));
    EXPECT_FALSE(channel->post(9999, 1, 0));
    EXPECT_FALSE(channel->peerUser(9999));
}

TEST_F(MessageChannelSocket, ARunOfWaitingStatusQueriesIsServedOnce) {
    // The main thread is busy while a client repeats its status query: the queries still
    // waiting are one, each other message keeps its place, and nothing is lost.
    auto channel = open();
    MessageTestClient a(path());
    ASSERT_TRUE(a.connected());
    const std::vector<MessageFrame> sent = {{0xFF08, 0}, {0xFF08, 0}, {0xFF08, 0}, {4, 0},     {0xFF08, 0},
                                            {0xFF08, 0}, {0xFF08, 9}, {0xFF08, 9}, {7, 1}};
    for (const auto& f : sent) ASSERT_TRUE(a.send(f.wParam, f.lParam));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all read while nothing is served
    ASSERT_TRUE(intaketest::pumpUntil(mt, [&] { return !received.empty() && received.back().wParam == 7; }));
    std::vector<MessageFrame> got;
    for (const auto& m : received) got.push_back({m.wParam, m.lParam});
    const std::vector<MessageFrame> expected = {{0xFF08, 0}, {4, 0}, {0xFF08, 0}, {0xFF08, 9}, {7, 1}};
    EXPECT_EQ(got, expected);
    // Served, a query is new again.
    ASSERT_TRUE(a.send(0xFF08, 9));
    ASSERT_TRUE(intaketest::pumpUntil(mt, [&] { return received.size() == expected.size() + 1; }));
}

TEST_F(MessageChannelSocket, AMalformedPacketEndsThatConnection) {
    auto channel = open();
    MessageTestClient bad(path()), good(path());
    ASSERT_TRUE(bad.sendRaw("short"));
    ASSERT_TRUE(intaketest::pumpUntil(mt, [&] {
        bad.tryReceive();
        return bad.closedByPeer();
    }));
    EXPECT_TRUE(log.contains(kBadMessageFrame, "5 bytes"));
    ASSERT_TRUE(bad.sendRaw(std::string(9, 'x')) || true);
    ASSERT_TRUE(good.send(1, 0));
    ASSERT_TRUE(intaketest::pumpUntil(mt, [&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].wParam, 1u);
}

TEST_F(MessageChannelSocket, NamesAndPathsItMayNotUse) {
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "../QK7300W", std::string("a\0b", 3)}) {
        try {
            open(name);
            ADD_FAILURE() << "bound '" << name << "'";
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), -1004) << name;
        }
    }
    // Something that is not a socket stays; a socket left by an earlier run is replaced.
    { std::ofstream(path("taken")) << "keep"; }
    EXPECT_THROW(open("taken"), FmException);
    EXPECT_EQ(testsupport::readFile(dir / "taken"), "keep");
    auto first = open();
    auto second = open();  // as a new run finds the old one's socket
    MessageTestClient c(path());
    ASSERT_TRUE(c.send(2, 0));
    ASSERT_TRUE(intaketest::pumpUntil(mt, [&] { return received.size() == 1; }));
    first.reset();  // the old channel leaves the new socket alone
    MessageTestClient d(path());
    EXPECT_TRUE(d.connected());
    EXPECT_THROW(createMessageChannel(std::string(200, 'x'), "QK7300W", mt), FmException);
}
