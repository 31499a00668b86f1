// Preparing the mailed receipt's text: the head of the print text, the section
// marker, the removed printer sequences and the line cuts.
#include "delivery/ReceiptMailText.h"

#include "foundation/CodePage.h"
#include "config/Constants.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300::dal;

namespace {

// Two 16-bit numbers, high byte first: where the block starts and where it ends, counted from
// behind this head.
std::string head(unsigned a, unsigned b) {
    return {static_cast<char>(a >> 8), static_cast<char>(a & 0xff), static_cast<char>(b >> 8),
            static_cast<char>(b & 0xff)};
}

}  // namespace

TEST(ReceiptMailTextTest, HeadSelectsTheTextBeforeTheEkasaBlock) {
    const std::string text = "ITEMS\r\nTOTAL\r\n";  // 14 bytes
    // 12 bytes, so text and block end at 26, and the whole print text with its head is 30 bytes
    // long.
    const std::string block = "QR UID OKP\r\n";
    const std::string all = text + block;
    struct Case {
        const char* name;
        std::string printText;
        std::string body;
    };
    // A zero in either number means the text is not cut. The numbers are checked against the full
    // 30 bytes, head included: 30 is accepted and 31 is not. A start of 30 passes that check but
    // lies behind the 26 bytes of text, so everything is kept.
    const Case cases[] = {
        {"both numbers set", head(14, 26) + all, text},
        {"start 0", head(0, 26) + all, all},
        {"end 0", head(14, 0) + all, all},
        {"start beyond the text", head(31, 26) + all, all},
        {"end beyond the text", head(14, 31) + all, all},
        {"end at the whole length", head(14, 30) + all, text},
        {"start past the text after the head", head(30, 30) + all, all},
        {"shorter than a head", std::string("\x00\x01", 2), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(receiptMailBody(c.printText), c.body) << c.name;
}

TEST(ReceiptMailTextTest, MarkerAndPrinterSequences) {
    const std::string marker(constants::ekasaSectionMarker);
    struct Case {
        const char* name;
        std::string body;
        std::string shown;
    };
    // Sequences are removed one kind after the other, ESC E before ESC !. In ESC ESC E 01 E 02 z,
    // taking out the first ESC E leaves a second one, which goes too. In ESC ESC ! # E the ESC E
    // appears only after its rule has run, so it stays.
    const Case cases[] = {
        {"marker overwritten in place", "--" + marker + "--\r\n" + marker, "--------eKASA---------\r\n------eKASA-------"},
        {"ESC E with its byte", "a\x1b" "E\x01" "b\x1b" "E0c", "abc"},
        {"ESC ! with its byte", "\x1b!\x31" "BIG\x1b!\x08" "x", "BIGx"},
        {"ESC p with three bytes", "\x1bp\x30\x14\x96" "drawer", "drawer"},
        {"other sequences stay", "\x1bM1small\x1b" "a\x01", "\x1bM1small\x1b" "a\x01"},
        {"a removal that makes a new sequence", "\x1b\x1b" "E\x01" "E\x02" "z", "z"},
        {"sequence cut at the end", "end\x1bp\x30", "end"},
        {"ESC at the very end", "end\x1b", "end\x1b"},
        {"rules run once each, in order", "\x1b\x1b!#E", "\x1b" "E"},
    };
    // With both numbers 0 the whole text is kept, so only the marker and the removals can change
    // it.
    for (const Case& c : cases) EXPECT_EQ(receiptMailBody(head(0, 0) + c.body), c.shown) << c.name;
}

TEST(ReceiptMailTextTest, HeaderGoesThroughTheAnsiPageToCp852) {
    // The euro sign exists in code page 1250 but not in 852, the smiley not even in 1250. Each is
    // lost at a different step and ends as a question mark.
    EXPECT_EQ(receiptMailHeader("Obchod Čučoriedka\r\nDIČ: 2020\r\n€ ☺"),
              utf16ToCp852(u"Obchod Čučoriedka\r\nDIČ: 2020\r\n? ?"));
}

TEST(ReceiptMailTextTest, LinesAreCutAtCarriageReturns) {
    using L = std::vector<std::string>;
    // An LF is dropped only right after a CR. The one behind "c" comes before the CR, so it stays
    // in the line.
    EXPECT_EQ(splitReceiptLines("a\r\nb\rc\n\r\nd"), (L{"a", "b", "c\n", "d"}));
    EXPECT_EQ(splitReceiptLines("a\r\n"), (L{"a", ""}));
    EXPECT_EQ(splitReceiptLines(""), (L{""}));
    // Three cuts, at CR, CR LF and CR, make four lines, all empty; there is always one line more
    // than there are cuts.
    EXPECT_EQ(splitReceiptLines("\r\r\n\r"), (L{"", "", "", ""}));
}
