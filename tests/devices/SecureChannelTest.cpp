/*
 * Checks the channel to the store from its small helpers up to whole conversations. The first
 * tests feed known values to the checksum, the chunk padding, the signature block and the
 * challenge reordering. The later ones run close, sign and receive over callbacks in place of a
 * link: one collects what the channel sends, the other hands out prepared answers or silence.
 * Those are judged by the bytes sent, the state left behind, the value returned or the number of
 * reads.
 */
#include "devices/SecureChannel.h"

#include <gtest/gtest.h>

#include <deque>

using namespace CHDU;

TEST(ChduCrc32, Vectors) {
    struct { std::string in; uint32_t crc; } cases[] = {
        {"123456789", 0xCBF43926u}, {"", 0u}, {"a", 0xE8B7BE43u},
    };
    for (auto& c : cases)
        EXPECT_EQ(crc32(0, reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()), c.crc) << c.in;
    std::string s = "123456789";
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    EXPECT_EQ(crc32(crc32(0, p, 4), p + 4, 5), 0xCBF43926u) << "continues from a previous value";
}

TEST(ChduSecureChannel, ChunksAndPadding) {
    SecureChannel ch(16384, nullptr, nullptr);
    // Padding adds 1 to 16 bytes to reach a multiple of 16 and the last byte tells how many, so a
    // full block still grows by 16. Of 40000 characters, 7232 remain after two chunks of 16384;
    // that is already a multiple of 16, so 16 more make 7248 and the last byte is 0x10.
    struct { std::size_t size; std::vector<std::size_t> chunks; unsigned char lastPad; } cases[] = {
        {0, {16}, 0x10}, {1, {16}, 0x0F}, {15, {16}, 0x01}, {16, {32}, 0x10},
        {16383, {16384}, 0x01}, {16384, {16384, 16}, 0x10}, {40000, {16384, 16384, 7248}, 0x10},
    };
    for (auto& c : cases) {
        auto chunks = ch.splitIntoChunks(std::string(c.size, 'x'));
        ASSERT_EQ(chunks.size(), c.chunks.size()) << c.size;
        for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].size(), c.chunks[i]) << c.size;
        EXPECT_EQ(chunks.back().back(), c.lastPad) << c.size;
    }
}

TEST(ChduSecureChannel, Pkcs1Block) {
    std::array<uint8_t, 32> digest{};
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(i);
    auto b = encodePkcs1Sha256(digest);
    ASSERT_EQ(b.size(), 256u);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x01);
    // The 256 bytes are 00 01, 202 bytes of FF, a 00, a 19-byte prefix at 205 to 223 that ends in
    // the digest length 0x20, and the 32 digest bytes.
    for (int i = 2; i < 204; ++i) ASSERT_EQ(b[i], 0xFF) << i;
    EXPECT_EQ(b[204], 0x00);
    EXPECT_EQ(b[205], 0x30);
    EXPECT_EQ(b[223], 0x20);
    EXPECT_EQ(b[224], 0x00);
    EXPECT_EQ(b[255], 31);
}

TEST(ChduSecureChannel, ChallengeRule) {
    std::array<uint8_t, 16> b{};
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(i);
    reorderChallenge(b);
    EXPECT_EQ(b, (std::array<uint8_t, 16>{7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15}));
}

// The answer reader and the status query over a scripted store.
namespace {
// The callbacks capture this, so a Script must stay where it was made and not be copied or moved.
struct Script {
    std::deque<std::string> reads;  // one entry per receive call
    std::string sent;
    SecureChannel channel{16384,
                          [this](const unsigned char* d, unsigned n) {
                              sent.append(reinterpret_cast<const char*>(d), n);
                              return true;
                          },
                          [this](unsigned) {
                              // A script that has run out looks like a silent store.
                              if (reads.empty()) return std::vector<unsigned char>{};
                              std::string s = reads.front();
                              reads.pop_front();
                              return std::vector<unsigned char>(s.begin(), s.end());
                          }};
};
// Low byte first, and zero bytes are kept: le32(21) gives 15 00 00 00.
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
}  // namespace

TEST(ChduSecureChannel, AnswersAndStatus) {
    struct { std::deque<std::string> reads; bool open; uint32_t state; std::string sent; } cases[] = {
        // status ready: the close command follows; state closed afterwards
        {{"A", le32(21), "vault_sc_status=ready"}, false, 171, "\x1B#Vo\x1B#V\x8B"},
        {{"A", le32(6), "closed"}, false, 171, "\x1B#Vo"},
        {{"x", "y", "E", le32(7)}, false, 171, "\x1B#Vo"},
    };
    // No closing receive is set here, so close reads through the session's receive. The ready
    // status alone draws the close command. The x and y before the E are skipped, and the error
    // code 7 does not stay as the state, as it would after sign.
    for (auto& c : cases) {
        Script s;
        s.reads = c.reads;
        s.channel.close();
        EXPECT_EQ(s.channel.state(), c.state);
        EXPECT_EQ(s.sent, c.sent);
    }
    Script s;
    s.reads = {"", "", "", ""};
    EXPECT_FALSE(s.channel.sign("x").size());
    EXPECT_EQ(s.channel.state(), SecureState::NoAnswer) << "four empty reads";
    Script t;
    t.reads = {"z", ""};
    t.channel.sign("x");
    EXPECT_EQ(t.channel.state(), SecureState::NoAnswer) << "one empty read after a skipped byte";
    Script u;
    u.reads = {"E", le32(0x1234)};
    EXPECT_EQ(u.channel.sign("x"), "");
    EXPECT_EQ(u.channel.state(), 0x1234u);
    Script r;
    // A length of zero is a complete answer without data, which lastReceiveComplete confirms
    // beside the empty string.
    r.reads = {le32(0)};
    EXPECT_EQ(r.channel.receive(), "");
    EXPECT_TRUE(r.channel.lastReceiveComplete());
    EXPECT_EQ(r.sent, "A");
}

// A store that has stopped answering: the close waits for its answer once, through the
// closing receive (the link's own read time), never through the session's longer wait
// with its repeated tries; the session's own reads keep their tries.
TEST(ChduSecureChannel, ACloseWaitsForASilentStoreOnce) {
    // Declared before the channel, whose callbacks refer to them, so that they outlive it.
    int sessionReads = 0, closingReads = 0;
    std::string sent;
    SecureChannel channel(
        16384,
        [&](const unsigned char* d, unsigned n) {
            sent.append(reinterpret_cast<const char*>(d), n);
            return true;
        },
        [&](unsigned) {
            ++sessionReads;
            return std::vector<unsigned char>{};
        });
    channel.setClosingReceive([&](unsigned) {
        ++closingReads;
        return std::vector<unsigned char>{};
    });
    channel.close();
    EXPECT_EQ(closingReads, 1);
    EXPECT_EQ(sessionReads, 0);
    EXPECT_EQ(sent, "\x1B#Vo") << "the status query only: no close for a store that did not answer";
    EXPECT_EQ(channel.state(), SecureState::Closed);
    EXPECT_EQ(channel.sign("x"), "");
    EXPECT_EQ(sessionReads, 4) << "the session's answer is tried four times as before";
    EXPECT_EQ(closingReads, 1);
}
