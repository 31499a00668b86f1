/*
 * Parses a fixed-layout information answer into fields and checks the text report written from
 * them. One full 113-byte answer is assembled field by field, and its order fixes the offsets the
 * tests use. Each test then cuts, lengthens or overwrites a copy before parsing, so a change to
 * the assembly order moves the numeric offsets too.
 */
#include "devices/ChduInfo.h"

#include "foundation/CodePage.h"

#include <gtest/gtest.h>

#include <sstream>

using CHDU::Info;

namespace {

// Cuts or NUL-fills to exactly n bytes, for fields and whole answers alike: size 200 adds 87 NULs
// to the full record.
std::string pad(const std::string& s, std::size_t n) {
    std::string out = s.substr(0, n);
    out.resize(n, '\0');
    return out;
}

// A full 113-byte information answer.
std::string record() {
    std::string r = "0";
    r += std::string("\xA0\xA1\xA2\xA3\xB0\xB1\xB2\xB3\xC0\xC1\xC2\xC3\xD0\xD1\xD2\xD3", 16);
    // Eight bytes, high byte first: 0x100000 is 1048576. The explicit length keeps the NULs, at
    // which a plain literal would end.
    r += std::string("\x00\x00\x00\x00\x00\x10\x00\x00", 8);
    r += std::string("\x00\x00\x00\x00\x00\x00\x03\xFF", 8);
    r += pad("010203", 6);
    r += pad("ABC", 12);
    r += pad("240131000123", 12);
    r += "20240131";
    r += pad("E-RECEIPT", 22);
    r += std::string("\x00\x00\x00\x07", 4);
    r += pad("uP-1.0", 16);
    return r;
}

std::string report(const Info& i) {
    std::ostringstream o;
    CHDU::writeInfoReport(o, i);
    return o.str();
}

}  // namespace

TEST(ChduInfo, RecordSizes) {
    std::string full = record();
    ASSERT_EQ(full.size(), 113u);
    // The last receipt ends at byte 63, so 62 is invalid. At 97 the date, error receipt and
    // offline count are complete yet stay unset; they are filled from 98 on, together with the
    // first processor byte.
    struct { std::size_t size; bool valid; bool extended; std::string processor; } cases[] = {
        {0, false, false, ""}, {62, false, false, ""}, {63, true, false, ""}, {97, true, false, ""},
        {98, true, true, "u"}, {105, true, true, "uP-1.0"}, {113, true, true, "uP-1.0"}, {200, true, true, "uP-1.0"},
    };
    for (auto& c : cases) {
        std::string data = pad(full, c.size);
        Info i(data);
        EXPECT_EQ(i.isValid(), c.valid) << c.size;
        if (!c.valid) {
            EXPECT_TRUE(i.model.empty());
            EXPECT_EQ(i.capacity, 0u);
            continue;
        }
        EXPECT_EQ(i.state, '0');
        EXPECT_EQ(i.model, "ABC");
        EXPECT_EQ(i.capacity, 1048576u);
        EXPECT_EQ(i.freeCapacity, 1023u);
        EXPECT_EQ(i.chduVersion, "010203");
        EXPECT_EQ(i.lastReceipt, "240131000123");
        EXPECT_EQ(i.processorVersion, c.processor) << c.size;
        EXPECT_EQ(i.offlineCount, c.extended ? 7 : 0);
        EXPECT_EQ(i.hasLastErrorReceipt(), c.extended);
        EXPECT_EQ(i.lastErrorReceipt.size(), c.extended ? 22u : 0u);
        EXPECT_EQ(i.lastProcessDate.tm_year, c.extended ? 124 : 0);
        EXPECT_EQ(i.lastProcessDate.tm_mday, c.extended ? 31 : 0);
    }
}

TEST(ChduInfo, SerialNumberAndValidity) {
    std::string data = record();
    Info i(data);
    EXPECT_EQ(i.serialNumberText(), "a0a1a2a3b0b1b2b3c0c1c2c3d0d1d2d3");
    // The serial starts at byte 1, so this NUL ends it after four bytes.
    data[5] = '\0';
    EXPECT_EQ(Info(data).serialNumber, std::string("\xA0\xA1\xA2\xA3", 4));
    std::string noReceipt = record();
    // Blanks the last receipt (bytes 51 to 62): full length alone does not make an answer valid.
    for (int k = 51; k < 63; ++k) noReceipt[k] = '\0';
    EXPECT_FALSE(Info(noReceipt).isValid());
    std::string zeroError = record();
    for (int k = 71; k < 93; ++k) zeroError[k] = '\0';
    EXPECT_FALSE(Info(zeroError).hasLastErrorReceipt());
    // One non-NUL byte anywhere in the field counts as an error receipt, but the report prints
    // nothing for it because the field starts with NUL.
    zeroError[80] = 'x';
    Info late(zeroError);
    EXPECT_TRUE(late.hasLastErrorReceipt());
    EXPECT_EQ(report(late).substr(report(late).size() - 20), "Last Error Receipt:\t");
}

TEST(ChduInfo, BadDateLeavesZero) {
    std::string data = record();
    data.replace(63, 8, "20xx0131");
    Info i(data);
    EXPECT_EQ(i.lastProcessDate.tm_year, 0);
    EXPECT_EQ(i.lastProcessDate.tm_mday, 0);
}

// Free capacity is whole kilobytes rounded down, so 1023 bytes print as 0 KB. The error receipt
// keeps its NUL padding to 22 bytes, and an unset date prints as 1900-01-00.
TEST(ChduInfo, Report) {
    Info i(record());
    std::string expected = "Model:\t\tABC\r\nSerial number:\tA0A1A2A3-B0B1B2B3-C0C1C2C3-D0D1D2D3\r\n"
                           "Verzia CHDU:\t010203\r\nVerzia uProc:\tuP-1.0\r\nKapacita:\t1024 KB\r\n" +
                           utf8ToCp1250("Voľná kapacita:\t") +
                           "0 KB\r\n\nLast receipt:\t240131000123\r\nLast Process Date:\t2024-01-31\r\n"
                           "Offline Count:\t7\r\nLast Error Receipt:\t" + pad("E-RECEIPT", 22);
    EXPECT_EQ(report(i), expected);
    Info short97(pad(record(), 97));
    std::string r = report(short97);
    EXPECT_NE(r.find("Last Process Date:\t1900-01-00\r\n"), std::string::npos);
    EXPECT_EQ(r.substr(r.size() - 20), "Last Error Receipt:\t");
}
