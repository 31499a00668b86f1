// The CHDU handler over a scripted link: repetitions, time-outs, reads, splits and
// the typed operations.
#include "devices/ChduHandler.h"
#include "devices/support/Links.h"

#include "foundation/FmException.h"

#include <gtest/gtest.h>

using namespace CHDU;
using orvik::zk7300::dal::PrinterChdu;

namespace {

// High byte first, so 7 becomes 00 07. Values above 65535 would lose their upper bits.
std::string be16(std::size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
// The length is given because the literal holds NULs, at which the plain constructor would stop.
std::string ack() { return std::string("\x06\x00\x00", 3); }
std::string nak(const char* code) { return std::string("\x15", 1) + code; }
// A good answer to a read: ACK, a length that counts the data and the CRC, then both. For "hello"
// the length is 5 + 2 = 7.
std::string readAck(const std::string& data) {
    uint16_t crc = crc16(data);
    return "\x06" + be16(data.size() + 2) + data + be16(crc);
}
std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// The bytes written besides the frame's header: the header's BCD clock may itself
// hold 0x15 (at second 15, for example), which is no NAK.
std::string besidesHeader(std::string written, const std::string& header) {
    // After an erase the rest has moved up to p, so the search goes on from p and not behind it.
    for (auto p = written.find(header); p != std::string::npos; p = written.find(header, p)) written.erase(p, header.size());
    return written;
}

// No time is set here, so two calls may give different headers. Tests that look for the header in
// the written bytes must keep the frame they sent.
Frame frame(const char* cmd, bool read, std::string data = {}) {
    auto r = makeRequest(std::move(data));
    if (read) r->setRead(); else r->setWrite();
    r->setNumber(0).setCommand(cmd);
    return r->build();
}

// GoogleTest makes a new fixture for each test, but the loops inside a test share one link and
// have to reset it themselves. The handler is given pointers to the other members, so it is
// declared last and destroyed first.
struct Handler : ::testing::Test {
    chdutest::FakeLink link;
    chdutest::StepClock clock;
    MemoryHandlerSettings settings;
    PrinterChdu chdu{&link, &settings, &clock};
};

}  // namespace

TEST_F(Handler, SilentDeviceIsTimeoutAfterThreeSends) {
    Frame f = frame("IA", true);
    // The second argument counts repetitions and not sends: 2 allows three sends. Each unanswered
    // one costs a NAK byte and gives up the link.
    Response r = chdu.exchange(f, 2);
    EXPECT_FALSE(r.isAck());
    EXPECT_TRUE(r.hasCode("ET"));
    EXPECT_EQ(count(link.written, f.header()), 3u);
    EXPECT_EQ(count(besidesHeader(link.written, f.header()), "\x15"), 3u);
    EXPECT_EQ(link.abandoned, 3) << "each silence gives the link up";
}

// A device that stays silent for the read time is waited for once per answer, and the
// link is given up: its late answer would otherwise be read as the next frame's.
TEST_F(Handler, SilenceForTheReadTimeIsWaitedOnceAndGivesTheLinkUp) {
    link.silenceTimesOut = true;
    Response r = chdu.exchange(frame("IA", true), 0);
    EXPECT_TRUE(r.hasCode("ET"));
    EXPECT_EQ(link.reads, 1);
    EXPECT_EQ(link.abandoned, 1);
}

// The printer's own request (ESC I B NUL CR LF) where an answer is awaited is set aside
// for the request handler, and the answer after it is the frame's.
TEST_F(Handler, PushedRequestNeverStandsInForAnAnswer) {
    // The explicit 6 keeps the NUL and the CR LF behind it.
    const std::string request("\x1B" "IB\0\r\n", 6);
    struct {
        const char* name;
        std::string incoming;
        bool read;
        bool ack;
        int setAside;
    } cases[] = {
        {"before a read's answer", request + readAck("0"), true, true, 1},
        {"twice before a write's answer", request + request + ack() + ack(), false, true, 2},
        {"before a refusal", request + nak("EN"), true, false, 1},
        {"cut short", request.substr(0, 4), true, false, 0},
    };
    // A write needs two ACKs, one for the header and one for the payload, while a read has a
    // single answer. The request cut short after 4 bytes is not set aside and counts as a failed
    // answer.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.incoming = c.incoming;
        link.requestsSetAside = 0;
        Response r = chdu.exchange(c.read ? frame("IR", true) : frame("IS", false, "x"), 0);
        EXPECT_EQ(r.isAck(), c.ack);
        if (c.read && c.ack) {
            EXPECT_EQ(r.data(), "0");
        }
        if (!c.ack && c.setAside) {
            EXPECT_TRUE(r.hasCode("EN"));
        }
        EXPECT_EQ(link.requestsSetAside, c.setAside);
        // Nothing may be left over, or the next frame would take it for its answer.
        EXPECT_TRUE(link.incoming.empty());
    }
}

// ER, EC and ET are worth another try, so they lead to repetitions + 1 sends; the other codes are
// final after the first. With ET and 1 repetition the frame goes out twice.
TEST_F(Handler, RepetitionRules) {
    struct { const char* code; short reps; std::size_t sends; } cases[] = {
        {"ER", 2, 3}, {"EC", 2, 3}, {"ET", 1, 2}, {"ER", 0, 1}, {"EN", 2, 1}, {"Ed", 2, 1}, {"E4", 2, 1},
    };
    for (auto& c : cases) {
        link.written.clear();
        link.incoming.clear();
        // Three refusals cover the largest case, 2 repetitions. Those a final code leaves unread
        // are cleared at the start of the next round.
        for (int i = 0; i < 3; ++i) link.incoming += nak(c.code);
        Frame f = frame("IR", true);
        Response r = chdu.exchange(f, c.reps);
        EXPECT_TRUE(r.hasCode(c.code)) << c.code;
        EXPECT_EQ(count(link.written, f.header()), c.sends) << c.code << ' ' << c.reps;
        // Only ET makes the handler send a NAK byte of its own. An ER reported by the device does
        // not, unlike a CRC error that the handler finds itself in read data.
        bool nakByte = std::string(c.code) == "ET";
        EXPECT_EQ(besidesHeader(link.written, f.header()).find('\x15') != std::string::npos, nakByte) << c.code;
    }
}

TEST_F(Handler, ShortAnswerIsTimeout) {
    link.incoming = "\x06\x00";
    EXPECT_TRUE(chdu.exchange(frame("IR", true), 0).hasCode("ET"));
}

TEST_F(Handler, PlainReadDataChecks) {
    struct { std::string answer; bool ok; const char* code; std::string data; } cases[] = {
        {readAck("hello"), true, "", "hello"},
        {"\x06" + be16(7) + "hello" + be16(crc16("hellp")), false, "ER", ""},  // wrong CRC
        {"\x06" + be16(7) + "hel", false, "ET", ""},                             // short data
        {"\x06" + be16(2) + std::string(2, '\0'), true, "", ""},                 // CRC of nothing
        {"\x06" + be16(2) + "ab", false, "ER", ""},
        {"\x06" + be16(0), false, "ET", ""},
    };
    // An empty answer still carries a CRC, which is 0, so length 2 with two NULs is good and
    // length 2 with "ab" is ER. Length 0 and data that ends early are both ET.
    for (auto& c : cases) {
        link.written.clear();
        link.incoming = c.answer;
        Frame f = frame("IV", true);
        Response r = chdu.exchange(f, 0);
        EXPECT_EQ(r.isAck(), c.ok) << c.answer.size();
        if (c.ok) EXPECT_EQ(r.data(), c.data);
        else EXPECT_TRUE(r.hasCode(c.code)) << c.code;
        // 25 is the 22-byte header plus the three-byte ACK that the handler writes once the device
        // has accepted the header, even if the data then fails.
        EXPECT_EQ(link.written.substr(0, 25), f.header() + std::string("\x06\x00\x00", 3));
        EXPECT_EQ(link.written.size() > 25, !c.ok) << "NAK byte only after a failed read";
    }
}

TEST_F(Handler, BadCrcIsRepeatedAndThenGood) {
    // The first answer has the right length and a wrong CRC. It must be read to its end, or the
    // repeated frame would start in the middle of it.
    link.incoming = "\x06" + be16(7) + "hello" + be16(0) + readAck("hello");
    Response r = chdu.exchange(frame("IV", true), 1);
    ASSERT_TRUE(r.isAck());
    EXPECT_EQ(r.data(), "hello");
}

TEST_F(Handler, WriteSplitStopsAtFirstRefusal) {
    // 60000 bytes make parts of 28000, 28000 and 4000, with two answers each. The fourth answer,
    // for the payload of part 2, is the refusal.
    link.incoming = ack() + ack() + ack() + nak("EN");
    Response r = chdu.exchange(frame("IA", false, std::string(60000, 'z')), 0);
    EXPECT_TRUE(r.hasCode("EN"));
    // header + payload of part 1, header + payload of part 2; part 3 never goes out
    EXPECT_EQ(link.written.size(), 22 + 28002 + 22 + 28002u);
    link.written.clear();
    // Exactly 28000 bytes still go out as one part, so two ACKs are enough. 28002 is the data with
    // its CRC.
    link.incoming = ack() + ack();
    EXPECT_TRUE(chdu.exchange(frame("IA", false, std::string(28000, 'z')), 0).isAck());
    EXPECT_EQ(link.written.size(), 22 + 28002u);
}

TEST_F(Handler, ProtectedDataNeverWrittenInTheClear) {
    link.type = 2;
    try {
        chdu.writeAuthData("secret");
        FAIL();
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), ErrorCode::InsecureWrite);
    }
    EXPECT_THROW(chdu.writeCertificate({'c'}), FmException);
    // The refusal has to come before the first byte, so not even a header is written.
    EXPECT_EQ(link.written, "");
}

TEST_F(Handler, StateCodeAndReads) {
    struct { std::string answer; short code; } cases[] = {
        {readAck("0"), 0}, {readAck("1"), 1}, {nak("EN"), -1},
    };
    // The digit in the answer is the state itself; a refused read gives -1 and does not throw.
    for (auto& c : cases) {
        link.incoming = c.answer;
        EXPECT_EQ(chdu.stateCode(), c.code);
    }
    // With link type 2 these reads send no frame: the info text is a fixed one, which is also
    // stored in the settings, the state is empty and the free capacity is 0.
    link.type = 2;
    link.written.clear();
    EXPECT_EQ(chdu.readInfoText(), "ZT7300");
    EXPECT_EQ(settings.chduVersion, "ZT7300");
    EXPECT_EQ(chdu.readState(), "");
    EXPECT_EQ(chdu.readFreeCapacity(), 0u);
    EXPECT_EQ(link.written, "");
    link.type = 1;
    // The text ends at the first NUL, so the "zz" behind it is dropped both from the result and
    // from the settings.
    link.incoming = readAck(std::string("0102\0\0zz", 8));
    EXPECT_EQ(chdu.readInfoText(), "0102");
    EXPECT_EQ(settings.chduVersion, "0102");
}

TEST_F(Handler, FreeCapacity) {
    link.type = 1;
    // Leading blanks and whatever follows the digits are ignored.
    link.incoming = readAck("  524288x");
    EXPECT_EQ(chdu.readFreeCapacity(), 524288u);
    // Text without a number and a number too large to hold end in the same error, so neither can
    // pass for a capacity.
    for (std::string bad : {std::string("abc"), std::string("99999999999999999999999")}) {
        link.incoming = readAck(bad);
        try {
            chdu.readFreeCapacity();
            FAIL() << bad;
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), ErrorCode::BadNumber);
        }
    }
    // A refusal throws as well, unlike in stateCode(), since 0 would be a possible capacity.
    link.incoming = nak("EN");
    EXPECT_THROW(chdu.readFreeCapacity(), FmException);
}

TEST_F(Handler, ChduChanged) {
    link.type = 1;
    // Each call takes one answer. The first X differs from nothing remembered, the second is the
    // same, Y is new, and a refused read counts as a change.
    link.incoming = readAck("X") + readAck("X") + readAck("Y") + nak("EN");
    EXPECT_TRUE(chdu.chduChanged());
    EXPECT_FALSE(chdu.chduChanged());
    EXPECT_TRUE(chdu.chduChanged());
    EXPECT_TRUE(chdu.chduChanged());
    // Y is still the remembered value, so the refused read before it did not overwrite it.
    link.incoming = readAck("Y");
    EXPECT_FALSE(chdu.chduChanged());
}

// The receipt id is checked before a frame is made. With a bad one the reads return an empty
// string and the writes return quietly, so the caller gets no exception.
TEST_F(Handler, BadReceiptIdSendsNothing) {
    link.type = 1;
    EXPECT_EQ(chdu.readOfflineReceipt("12345"), "");
    EXPECT_EQ(chdu.readErrorReceipt("2024-01"), "");
    chdu.closeOfflineReceipt("abc");
    chdu.storeOfflineAnswer("202413311230000001", "answer");  // month 13: names no receipt
    EXPECT_EQ(link.written, "");
}

TEST_F(Handler, InfoCacheAndSecondRead) {
    // A record of fixed-width fields padded with NULs; the explicit lengths keep the padding.
    std::string rec = "0" + std::string("SERIAL", 6) + std::string(10, '\0') + std::string(16, '\0') + std::string("0102\0\0", 6) +
                      std::string("CHDU7300\0\0\0\0", 12) + "200101000001" + "20240131" + std::string(22, '\0') +
                      std::string(4, '\0') + std::string(16, '\0');
    std::string rec2 = rec;
    // The fields before the last receipt take 1 + 6 + 10 + 16 + 6 + 12 = 51 bytes, which gives its
    // offset. A changed field width in the record must be followed here.
    rec2.replace(51, 12, "240131000002");
    link.incoming = readAck(rec) + readAck(rec2);
    // Without a cached record the handler reads twice, and the second record is the one returned,
    // hence the receipt from rec2.
    Info i = chdu.readInfo(false);
    EXPECT_EQ(i.lastReceipt, "240131000002");
    EXPECT_EQ(settings.chduModel, "CHDU7300");
    link.written.clear();
    chdu.readInfo(false);
    EXPECT_EQ(link.written, "") << "a valid cached record costs no frame";
    link.incoming = nak("EN");
    // Passing true asks the device although a record is cached. The refusal gives an invalid
    // record but leaves the stored model alone.
    EXPECT_FALSE(chdu.readInfo(true).isValid());
    EXPECT_EQ(settings.chduModel, "CHDU7300");
}
