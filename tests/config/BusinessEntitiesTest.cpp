/*
 * Pins the printed form of FullInfo records, the decoding of raw printer status bytes and the
 * content of fixed character sets and texts. The record tests fill a FullInfo or DefaultFullInfo
 * and compare toText() with literal bytes, because a value is recognised by the line it stands on.
 * The status tests run hand-built five-byte frames through decodeStatusBytes, whose results, such
 * as 13, are also keys of printerStatusTexts(). Expected Slovak text is written in UTF-8 and
 * converted, so it is compared in the code page under test.
 */
#include "config/BusinessEntities.h"
#include "config/Constants.h"
#include "foundation/CodePage.h"
#include "support/ScopedClock.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300::be;

TEST(FullInfo, DefaultRecordTextIsByteExact) {
    // 2024-03-05 14:07:09 UTC is 15:07 in Bratislava (tests run with that zone).
    DefaultFullInfo info(1709647629);
    EXPECT_EQ(info.toText(),
              "1\r\nNONE\r\nNONE\r\n00000000000\r\n00000\r\n"
              "0.00\r\n0.00\r\n0.00\r\n0.00\r\n0.00\r\n0.00\r\n0.00\r\n0.00\r\n0.00\r\n"
              "05.03.2024\r\n15:07\r\n\x03");

    // Without a time of its own: the program clock's.
    ManualClock clock{std::chrono::system_clock::from_time_t(1709647629)};
    // The clock is declared first and so outlives the scope that installs it; the default
    // constructor below has to run while that scope is alive.
    testsupport::ScopedClock program(clock);
    EXPECT_EQ(DefaultFullInfo().toText(), info.toText());
}

TEST(FullInfo, RoundGoesToLine13Or14) {
    struct Case {
        double round;
        const char* line13;
        const char* line14;
    };
    const Case cases[] = {{-0.30, "0.00", "-0.30"}, {0.20, "0.20", "0.00"}, {0.0, "0.00", "0.00"}};
    for (const auto& c : cases) {
        FullInfo info;
        info.round = c.round;
        std::string text = info.toText();
        std::vector<std::string> lines;
        size_t pos = 0;
        // Splits at CRLF and drops what follows the last one, the closing \x03, which leaves
        // sixteen lines.
        for (size_t e; (e = text.find("\r\n", pos)) != std::string::npos; pos = e + 2)
            lines.push_back(text.substr(pos, e - pos));
        ASSERT_EQ(lines.size(), 16u);
        EXPECT_EQ(lines[12], c.line13) << c.round;
        EXPECT_EQ(lines[13], c.line14) << c.round;
        EXPECT_EQ(lines[1], "NONE");  // empty uid is written as NONE
    }
}

TEST(FullInfo, FieldsOnTheirLines) {
    FullInfo info;
    info.errCode = -3;
    info.uid = "O-1";
    // The first three amounts and the first two tax values are printed; a 99 in the output would
    // mean that a later slot had slipped into the record.
    info.amount = {1.5, 2.25, -3, 99, 99, 99, 99};
    info.vo = 1234.567;
    info.invoiceAmount = 10;
    info.tax = {0.1, 0.2, 99, 0, 0, 0, 0};
    info.date = "01.01.2025";
    info.time = "08:00";
    EXPECT_EQ(info.toText(),
              "-3\r\nO-1\r\nNONE\r\n\r\n\r\n1.50\r\n2.25\r\n-3.00\r\n1234.57\r\n10.00\r\n0.10\r\n0.20\r\n"
              "0.00\r\n0.00\r\n01.01.2025\r\n08:00\r\n\x03");
}

TEST(FullInfo, HasData) {
    EXPECT_FALSE(FullInfo().hasData());
    EXPECT_TRUE(DefaultFullInfo().hasData());
    FullInfo okpOnly;
    okpOnly.okp = "x";
    EXPECT_TRUE(okpOnly.hasData());
}

TEST(PrinterStatus, TextsByCode) {
    EXPECT_EQ(printerStatusTexts().at(13), "TEST PRESIEL BEZ CHYBY");
    EXPECT_EQ(printerStatusTexts().at(6), utf8ToCp1250("Tlačiareň je zaneprázdnená"));
    EXPECT_EQ(printerStatusTexts().size(), 17u);
    EXPECT_THROW((void)printerStatusTexts().at(17), std::out_of_range);
}

TEST(PrinterStatus, DecodeStatusBytes) {
    struct Case {
        uint8_t b[5];
        int status;
    };
    // The first two bytes and the last are checked before the bits, and a mismatch gives 14. The
    // third byte holds bits 16 to 23 and the fourth bits 24 to 31, so 0x20 in the fourth is bit
    // 29. With several bits set, the order of the decoder's list decides, not the bit number: 16,
    // 21 and 31 together give 10, the code of bit 21.
    const Case cases[] = {
        {{'F', 'S', 0, 0, 0xAA}, 13},
        {{'F', 'S', 0, 0, 0xAB}, 14},             // wrong trailer
        {{'G', 'S', 0, 0, 0xAA}, 14},             // wrong lead
        {{'F', 'T', 0x02, 0, 0xAA}, 14},          // wrong second byte
        {{'F', 'S', 0x02, 0, 0xAA}, 0},           // bit 17
        {{'F', 'S', 0x04, 0, 0xAA}, 2},           // bit 18
        {{'F', 'S', 0x40, 0, 0xAA}, 1},           // bit 22
        {{'F', 'S', 0x80, 0, 0xAA}, 3},           // bit 23
        {{'F', 'S', 0, 0x20, 0xAA}, 4},           // bit 29
        {{'F', 'S', 0, 0x40, 0xAA}, 5},           // bit 30
        {{'F', 'S', 0x10, 0, 0xAA}, 6},           // bit 20
        {{'F', 'S', 0x08, 0, 0xAA}, 7},           // bit 19
        {{'F', 'S', 0x01, 0, 0xAA}, 8},           // bit 16
        {{'F', 'S', 0, 0x80, 0xAA}, 9},           // bit 31
        {{'F', 'S', 0x20, 0, 0xAA}, 10},          // bit 21
        {{'F', 'S', 0, 0x01, 0xAA}, 14},          // bit 24: not in the list
        {{'F', 'S', 0x22, 0, 0xAA}, 10},          // bits 17 and 21: 21 comes later
        {{'F', 'S', 0x21, 0x80, 0xAA}, 10},       // 16, 31, 21: 21 last in the list
        {{'F', 'S', 0x03, 0x80, 0xAA}, 9},        // 16, 17, 31: 31 last of those
        {{'F', 'S', 0x02, 0x40, 0xAA}, 5},        // 17 then 30
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeStatusBytes(c.b), c.status)
            << int(c.b[0]) << ' ' << int(c.b[1]) << ' ' << int(c.b[2]) << ' ' << int(c.b[3]) << ' ' << int(c.b[4]);
}

TEST(Constants, LetterSetsMatchTheCodePages) {
    const char* letters = "ŠšŤťŽžÁáČčÉéĚěÍíĎďŇňĽľÓóÚúÝýŔŕÄäĹĺÔôŘřÜüÖö§";
    EXPECT_EQ(constants::cp1250LetterSet, utf8ToCp1250(letters) + "|" + utf8ToCp1250("°"));
    EXPECT_EQ(constants::cp852LetterSet, utf8ToCp852(letters) + utf8ToCp852("│°"));
    // Printable ASCII has 95 characters; without the four checked below, 91 remain.
    EXPECT_EQ(constants::printableAsciiSet.size(), 91u);
    for (char c : std::string("#'\\`")) EXPECT_EQ(constants::printableAsciiSet.find(c), std::string::npos);
    EXPECT_EQ(constants::itemCodeLeads, "123456789GH");
}

TEST(Constants, ServiceNoteIs178Cp1250Bytes) {
    const std::string& note = constants::serviceNote();
    EXPECT_EQ(note.size(), 178u);
    // Seven bytes for seven characters; in UTF-8 the three accented letters would make it ten, so
    // an unconverted note fails here.
    EXPECT_EQ(note.substr(0, 7), "Z\xe1le\x9e\xed ");
}
