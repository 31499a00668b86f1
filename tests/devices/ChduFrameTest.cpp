/*
 * Checks the CHDU wire format without any device: the checksum and BCD helpers, the frame header
 * and payload, splitting of large data, and the decoding of answers. Most frame tests go through
 * build(), which fixes the time stamp so that whole headers can be compared byte by byte. Expected
 * bytes are written as hex text, and header fields are picked out by their offsets. The last test
 * follows the offline counter that a frame adjusts.
 */
#include "devices/ChduFrame.h"

#include "foundation/CodePage.h"
#include "support/Dates.h"
#include "support/ScopedClock.h"

#include <gtest/gtest.h>

using namespace CHDU;

namespace {

// The loop variable is unsigned so that bytes from 0x80 up give indexes 8 to 15 rather than
// negative ones.
std::string hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Takes calendar values as people write them; std::tm counts years from 1900 and months from 0, so
// 2024 and 1 are stored as 124 and 0.
std::tm at(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
}

Frame build(const std::string& data, const char* cmd, bool read, uint32_t number = 0) {
    auto r = makeRequest(data);
    if (read) r->setRead(); else r->setWrite();
    r->setNumber(number).setCommand(cmd).setDateTime(at(2024, 1, 31, 23, 59, 59));
    return r->build();
}

// Bytes 0 to 255 once each: every entry of a table-driven CRC is used.
std::string everyByte() {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

}  // namespace

// The empty string and a single NUL both give 0, so the checksum starts from zero and leading NULs
// do not change it; a length field has to tell such data apart.
TEST(ChduCrc16, Vectors) {
    struct { std::string in; uint16_t crc; } cases[] = {
        {"123456789", 0x31C3}, {"", 0x0000}, {"abc", 0x9DD6}, {std::string(1, '\0'), 0x0000}, {"A", 0x58E5},
        {everyByte(), 0x7E55},
    };
    for (auto& c : cases) EXPECT_EQ(crc16(c.in), c.crc) << c.in;
}

TEST(ChduBcd, Values) {
    EXPECT_EQ(toBcd(7), 0x07);
    EXPECT_EQ(toBcd(20), 0x20);
    EXPECT_EQ(toBcd(59), 0x59);
    // The brackets are skipped and the 14 digits are packed two to a byte, which gives 7 bytes.
    auto b = toBcdDateTime("(20240131235959)");
    EXPECT_EQ(hex(std::string(b.begin(), b.end())), "20 24 01 31 23 59 59");
    EXPECT_EQ(toBigEndian32(0x01020304u), 0x04030201u);
    EXPECT_EQ(toBigEndian16(0x0102), 0x0201);
}

TEST(ChduFrame, ReadHeaderVector) {
    Frame f = build("", "IA", true);
    // The 22 bytes are two fixed ones, 'R' for a read, the two command characters, 7 of BCD time,
    // 4 of number, 4 of length and 2 of CRC. The offsets in the other tests follow from this: time
    // at 5, number at 12, length at 16, CRC at 20. Without data the length is 0, as no CRC is
    // added to an empty payload.
    EXPECT_EQ(hex(f.header()), "1B 23 52 49 41 20 24 01 31 23 59 59 00 00 00 00 00 00 00 00 95 3D");
    EXPECT_EQ(f.payload(), "");
    EXPECT_TRUE(f.isRead());
    EXPECT_TRUE(f.firstPart());
}

// A new frame carries the local time of the program clock.
TEST(ChduFrame, TimeIsTheProgramClocks) {
    ManualClock clock{testsupport::localInstant(2024, 1, 31, 23, 59, 58)};
    testsupport::ScopedClock program(clock);
    EXPECT_EQ(hex(Frame("x").header().substr(5, 7)), "20 24 01 31 23 59 58");
    // Two seconds after 23:59:58 on 31 January, the minute, hour, day and month must all roll
    // over.
    clock.advance(std::chrono::seconds{2});
    EXPECT_EQ(hex(makeRequest("")->build().header().substr(5, 7)), "20 24 02 01 00 00 00");
}

TEST(ChduFrame, PayloadAndLength) {
    Frame plain = build("abc", "IA", false);
    // The length counts the data and its CRC: 3 + 2 = 5.
    EXPECT_EQ(hex(plain.header().substr(16, 4)), "00 00 00 05");
    EXPECT_EQ(hex(plain.payload()), "61 62 63 9D D6");
    // A secure frame announces the same 5 bytes, but its payload holds only the 3 data bytes, so
    // length and payload size differ here by design.
    Frame secure = build("abc", "UA", false);
    EXPECT_EQ(hex(secure.header().substr(16, 4)), "00 00 00 05");
    EXPECT_EQ(hex(secure.payload()), "61 62 63");
    for (char c : std::string("XBU")) {
        auto r = makeRequest("x");
        r->setParam1(c).setParam2('A');
        EXPECT_TRUE(r->build().isSecure()) << c;
    }
}

TEST(ChduFrame, NumberAndCommandOnlyTwoCharacters) {
    auto r = makeRequest("");
    r->setRead().setNumber(0x01020304).setCommand("IA200101");
    Frame f = r->build();
    EXPECT_EQ(f.param1(), 'I');
    EXPECT_EQ(f.param2(), 'A');
    EXPECT_EQ(hex(f.header().substr(12, 4)), "01 02 03 04");
    uint16_t before = f.crc();
    // The builder can be changed and built again. The number lies within the first 20 bytes, which
    // the header CRC covers, so a new number changes the CRC.
    r->setNumber(5);
    EXPECT_NE(r->build().crc(), before);
    EXPECT_EQ(r->build().crc(), crc16(r->build().header().substr(0, 20)));
}

TEST(ChduFrame, Split) {
    struct { std::size_t size; std::vector<std::size_t> parts; } cases[] = {
        {0, {0}}, {28000, {28000}}, {28001, {28000, 1}}, {56000, {28000, 28000}}, {60000, {28000, 28000, 4000}},
    };
    for (auto& c : cases) {
        std::string data(c.size, 'd');
        // The pattern repeats every 256 bytes and 28000 is no multiple of that, so part 2 starts
        // with 0xA0 where part 1 starts with 0. Swapped or shifted parts would therefore show in
        // the joined data.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
        Frame f = build(data, "XN", false, 42);
        auto parts = f.split(28000);
        ASSERT_EQ(parts.size(), c.parts.size()) << c.size;
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const Frame& p = parts[i];
            EXPECT_EQ(p.data().size(), c.parts[i]);
            joined += p.data();
            EXPECT_EQ(p.firstPart(), i == 0);
            // Bytes 2 to 11 are the direction, the command and the time, which each part takes
            // over unchanged.
            EXPECT_EQ(p.header().substr(2, 10), f.header().substr(2, 10));
            EXPECT_EQ(p.crc(), crc16(p.header().substr(0, 20)));
            // Data that fits into one part leaves the header as it was, with number 42. Real parts
            // get number 0, and a length and header CRC of their own.
            if (parts.size() == 1) {
                EXPECT_EQ(p.header(), f.header());
            } else {
                EXPECT_EQ(p.number(), 0u);
                EXPECT_EQ(p.length(), p.data().size() + 2);
            }
        }
        EXPECT_EQ(joined, data);
    }
}

TEST(ChduResponse, CodesAndTexts) {
    struct { const char* code; std::string utf8; } cases[] = {
        {"E1", "Znak za ESC znakom je neplatny"},
        {"E2", "1. znak za R/W nespravny"},
        {"E3", "2. znak za R/W nespravny"},
        {"E4", "Dlzka paketu presahuje velkost buffera"},
        {"EC", "Chyba komunikacie na porte PC-CHDU"},
        {"ED", "hodnota dna presahuje povoleny rozsah 1..31"},
        {"EM", "hodnota mesiacu presahuje povoleny rozsah 1..12"},
        {"EN", "Pozadovany zaznam neexistuje"},
        {"EO", "Bez chyby"},
        {"EP", "Chyba komunikacie na porte CHDU-PRN "},
        {"ER", "Vadne CRC16"},
        {"ES", "Vadne kodovanie"},
        {"ET", "Timeout pri spracovávaní správy"},
        {"EW", "R/W chybny znak"},
        {"EX", "Prekroceny povoleny pocet Identifikacnych udajov"},
        {"EY", "hodnota roku presahuje povoleny rozsah 2019..2107"},
        {"Ed", "Aktualny datum je nizsi ako posledny ONLINE doklad"},
        {"Ee", "Záznam už existuje v CHDU"},
        {"Eh", "hodnota hodiny presahuje povoleny rozsah 1..24"},
        {"Em", "hodnota minuty presahuje povoleny rozsah 0..59"},
        {"Es", "hodnota SEC presahuje povoleny rozsah 0..59"},
        {"E\xA1", "Ine DIC ake uz bolo napalene predtym v CHDU"},
        {"EZ", "Neznama chyba CHDU"},
        {"ed", "Neznama chyba CHDU"},
    };
    // Codes are case-sensitive: EM is about the month and Em about the minute, while "ed" is
    // unknown although "Ed" exists. Unknown codes fall back to a general text. The texts are
    // compared in code page 1250.
    for (auto& c : cases) {
        Response r(kNak, c.code[0], c.code[1]);
        EXPECT_FALSE(r.isAck());
        // The casts matter for the code with 0xA1: where char is signed, its sign bits would
        // overwrite the high byte, and 0x45A1 would become 0xFFA1.
        EXPECT_EQ(r.errorCode(), static_cast<uint16_t>(static_cast<uint8_t>(c.code[0]) << 8 | static_cast<uint8_t>(c.code[1])));
        EXPECT_EQ(r.errorText(), utf8ToCp1250(c.utf8)) << c.code;
    }
    Response ack(std::array<uint8_t, 3>{0x06, 0x01, 0x02});
    EXPECT_TRUE(ack.isAck());
    // The two bytes after the first are read high byte first, for an ACK too: 0x0102 is 258.
    EXPECT_EQ(ack.errorCode(), 258);
    Response zeros(std::array<uint8_t, 3>{0, 0, 0});
    EXPECT_EQ(zeros.code(), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_FALSE(timeoutResponse.isAck());
    EXPECT_EQ(timeoutResponse.errorCode(), 0x4554);
    EXPECT_EQ(timeoutResponse.errorText(), utf8ToCp1250("Timeout pri spracovávaní správy"));
}

TEST(ChduResponse, TakeCrc) {
    Response a;
    // With true, the last two bytes are taken off as the CRC, but only when there are more than
    // two: "ab" stays data and the CRC stays 0.
    a.appendData("ab", true);
    EXPECT_EQ(a.data(), "ab");
    EXPECT_EQ(a.crc(), 0);
    Response b;
    b.appendData("abc\x9D\xD6", true);
    EXPECT_EQ(b.data(), "abc");
    EXPECT_EQ(b.crc(), 0x9DD6);
    EXPECT_TRUE(b.isCrcValid());
    Response c;
    // The last byte differs by one from the right CRC, 0x9DD6.
    c.appendData("abc\x9D\xD7", true);
    EXPECT_FALSE(c.isCrcValid());
}

TEST(ChduFrame, OfflineCount) {
    struct { const char* cmd; bool read; int before; int after; } cases[] = {
        {"XN", false, -1, 1}, {"XN", false, 4, 5}, {"XW", false, 3, 2}, {"XW", false, 0, 0},
        {"XW", false, -1, -1}, {"XN", true, 2, 2}, {"XR", false, 2, 2}, {"UA", false, 2, 2},
    };
    // Only writes count: XN adds one and XW takes one off without going below 0. A count of -1
    // becomes 1 with XN and stays -1 with XW.
    for (auto& c : cases) {
        int count = c.before;
        build("d", c.cmd, c.read).applyToOfflineCount(count);
        EXPECT_EQ(count, c.after) << c.cmd << ' ' << c.read << ' ' << c.before;
    }
    // 28001 bytes make two parts. The second leaves the count alone, so one split document is not
    // counted twice.
    auto parts = build(std::string(28001, 'x'), "XN", false).split(28000);
    int count = 3;
    parts[1].applyToOfflineCount(count);
    EXPECT_EQ(count, 3);
}
