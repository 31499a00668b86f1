#include "intake/Zt6300ReceiptParser.h"

#include "config/Constants.h"
#include "ekasa/Bill.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "support/Dates.h"
#include "support/ScopedClock.h"
#include "intake/PrintDataConstants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string ESC = "\x1b";
const std::string ON = "\x1b\x45\x01"s;
const std::string OFF = "\x1b\x45\x30"s;
// The marker the receipt output looks for: every expected total below holds it.
const std::string MARK(constants::ekasaSectionMarker);
const std::string CREATED = "2024-03-15T10:20:30";

// Printer text written in UTF-8 here, as the printer gets it (code page 852).
std::string D(const char* utf8) { return utf8ToCp852(utf8); }
std::string dashes(int n) { return std::string(static_cast<size_t>(n), '-'); }
std::string sp(int n) { return std::string(static_cast<size_t>(n), ' '); }
// The separator line of the total at width 40.
const std::string SEPARATOR = ON + dashes(11) + MARK + dashes(11) + OFF + "\r\n";
std::string numberLine(const std::string& kindTail = ON, const std::string& number = "00042") {
    return "\rDokl:" + number + D("   Dátum:") + "15.03.2024" + D("  Čas:") + "10:20\r\n" + kindTail;
}
const std::string ID_LINE = dashes(24) + " 24031500042 ---\r\n";

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParseTable, GivesExpectedBytes) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setSequences({{'B', "[B]"}, {'H', "[H]"}, {'N', "[N]"}, {'Z', "[Z]"}, {'x', "[x]"}});
    EXPECT_EQ(p.parse(GetParam().input, "", CREATED), GetParam().expected);
}

const Case parseCases[] = {
    {"PlainText", "Chlieb 1,20\r\n", "Chlieb 1,20\r\n"},
    {"FinalCaretIsText", "ab^", "ab^"},
    {"FinalEscIsText", "ab" + ESC, "ab" + ESC},
    {"LineFeed", "A^LB", "A\nB"},
    {"DigitByte", "^7x", "\x07x"},
    {"NulByte", "^0x", "\0x"s},
    {"FormFeedCrEsc", "^F^C^Ex", "\x0c\x0d\x1bx"},
    {"Caret", "^^x", "^x"},
    {"UnknownLetterKept", "^Ax", "^Ax"},
    {"UnknownSignKept", "^:x", "^:x"},
    {"LetterWithSequence", "^xy", "[x]y"},
    {"IgnoredLetters", "^J^M^O^U^tx", "x"},
    {"FontB", "^sx", "\x1b\x4d\x31x"},
    {"BoldHighDrawer", "^B^H^Zx", "[B][H][Z]x"},
    {"BoldSuppressedOnInvalidDocument", ESC + "N^B^H^Zx", "x"},
    {"InvoiceCaption", "^Ix", "\r\n" + D("Úhrada faktúry číslo:") + "x"},
    {"BlockDroppedWithItsK", "^eabc^kd", "d"},
    {"BlockWithoutKDropsOnlyCommand", "^eabc", "abc"},
    {"NBlockDroppedKStillRuns", "^D#^nabc^k#x", "?#x"},
    {"QReplacesMinus", "^Q12-3^kx", "12 3x"},
    {"SAtEnd", "x^S", "x^S"},
    {"SOutsideCashReceiptNotPrinted", "^S1AB^k" + ESC + "1NNN 1\r\n", " 20% 1\r\n"},
    {"CustomerIdBadDigit", "^c5x", "^c5x"},
    {"CustomerIdAtEnd", "x^c", "x^c"},
    {"CustomerId", "^c112345678^kx", D("Odberateľ IČO:") + "12345678x"},
    {"CustomerIdOncePerDocument", "^c1A^k^c4B^kx", D("Odberateľ IČO:") + "Ax"},
    {"CustomerIdNotOnDeposit", ESC + "V^c1A^kx", "x"},
    {"CustomerIdNotOnInvalidDocument", ESC + "N^c2A^kx", "x"},
    {"HexEscape", "~41x", "Ax"},
    {"HexEscapeNul", "~00x", "\0x"s},
    {"HexEscapeLowerCaseKept", "~4ax", "~4ax"},
    {"HexEscapeThenDigit", "~411", "A1"},
    {"HexEscapeAtEndKept", "x~4", "x~4"},
    {"FilterBlock", "^D" + D("Čaj") + "\r\n#~41^k#", D("Čaj") + "???~41#"},
    {"FilterKeepsCp852Letters", "^D\xe6\xb3\xf8\x01^kx", "\xe6\xb3\xf8?x"},
    {"BarcodeWithoutKDropped", "^bABC", "ABC"},
    {"BarcodeEan13", "^b21234567890123^kx", "\x1d\x6b\x43\x0d" "1234567890123x"},
    {"BarcodeHeight", "^bh300^kx", "\x1d\x6b\x68\x03" "300\x1d\x68\xfe" "x"},
    {"BarcodeHeightZero", "^bh0^kx", "\x1d\x6b\x68\x01" "0\x1d\x68\x14" "x"},
    {"BarcodeHriWithoutData", "^bH^kx", "\x1d\x6b\x48\x00x"s},
    {"BarcodeWidth", "^bw3^kx", "\x1d\x6b\x77\x01" "3\x1d\x77\x03x"},
    {"EscUnknownKept", ESC + "Zx", ESC + "Zx"},
    {"EscEAndNDropped", ESC + "e" + ESC + "nx", "x"},
    // item lines
    {"ItemPositive", ESC + "1NNN   1,20\r\nx", " 20%   1,20\r\nx"},
    {"ItemNegativeBlankBecomesMinus", ESC + "1NON   1,20\r\n", "-20%  -1,20\r\n"},
    {"ItemNegativeWithoutBlank", ESC + "1NON1,20\r\n", "-20%1,20\r\n"},
    {"ItemPositiveMinusBecomesBlank", ESC + "1NNN  -1,20\r\n", " 20%   1,20\r\n"},
    {"ItemSecondRate", ESC + "2NNN 3,00\r\n", " 10% 3,00\r\n"},
    {"ItemExemptR", ESC + "3NNR 5,00\r\n", " OOD 5,00\r\n"},
    {"ItemReverseCharge", ESC + "3NNP 5,00\r\n", " PDP 5,00\r\n" + D("Prenesenie daňovej povinnosti\r\n")},
    {"ItemPackaging", ESC + "7NNN 0,10\r\n" + ESC + "8ANN 0,10\r\n", "     0,10\r\n   --0,10\r\n"},
    {"ItemRounding", ESC + "6ANC 0,02\r\n", "-RND-0,02\r\n"},
    {"ItemInvoice", ESC + "0NNN 10,00\r\n", "  UF 10,00\r\n"},
    {"ItemAtEndGetsLineEnd", ESC + "1NNN 1,00", " 20% 1,00\r\n"},
    {"ItemTooShortIsText", "x" + ESC + "1N", "xN"},
    {"ItemTextNotInterpreted", ESC + "1NNN ^L~41\r\n", " 20% ^L~41\r\n"},
    {"ReferenceNotTakenIsDropped", "^RABC^k" + ESC + "1NNN 1\r\n" + ESC + "1NON 1\r\n", " 20% 1\r\n-20%-1\r\n"},
    {"ReferenceTaken", "^RABC^k" + ESC + "1NON 1\r\n", "-20%-1\r\nUID:ABC\r\n"},
    {"VoucherOnCashReceipt", ESC + "b^V123^k" + ESC + "4DNN 5,00\r\n",
     "-20%-5,00\r\n" + D("Úhrada poukazom č.") + "123\r\n"},
    {"VoucherNotOnOtherCode", ESC + "b^V123^k" + ESC + "1NNN 5,00\r\n", " 20% 5,00\r\n"},
    {"BuyerTaxIdsAccumulate", ESC + "b^S1AB^k^S2CD^k" + ESC + "1NNN 1\r\n",
     " 20% 1\r\n" + D("DIČ:") + "AB" + D("IČ DPH:") + "CD\r\n"},
    {"BuyerTaxIdWithoutK", ESC + "b^S1x" + ESC + "1NNN 1\r\n", "x 20% 1\r\n" + D("DIČ:") + "\r\n"},
    // number lines
    {"NumberLineNeedsTwelve", "^P24031500042", "24031500042"},
    {"NumberLine", "^P24031500042x", numberLine() + ID_LINE + OFF + "x"},
    {"NumberLineInvalidDocumentNoBold", ESC + "N^P24031500042x", numberLine("") + ID_LINE + OFF + "x"},
    {"NumberLineWithTitle", ESC + "v" + ESC + "V^P24031500042x",
     numberLine() + ID_LINE + sp(15) + ON + D("V Ý B E R\r\n") + OFF + dashes(40) + "\r\n" + OFF + "x"},
    {"LaterNumberLineGoesFirst", "^P24031500042^P24031500043x",
     "\rDokl:00043" + D("   Dátum:") + "15.03.2024" + D("  Čas:") + "10:20\r\n" + ON + numberLine() + ID_LINE + OFF +
         dashes(24) + " 24031500043 ---\r\n" + OFF + "x"},
    // The 11-digit id ends by its length: a digit after it is the bill's own text.
    {"NumberLineElevenDigitsThenADigit", "^P240315000420x", numberLine() + ID_LINE + OFF + "0x"},
    // A month past 99999 receipts: the 12-digit id, announced by its mark, whole on the
    // paper, and the separator line as wide as ever.
    {"NumberLineTwelveDigits", "^P+240315100000x",
     numberLine(ON, "100000") + dashes(23) + " 240315100000 ---\r\n" + OFF + "x"},
    {"NumberLineTwelveDigitsThenADigit", "^P+2403151000001x",
     numberLine(ON, "100000") + dashes(23) + " 240315100000 ---\r\n" + OFF + "1x"},
    {"NumberLineTwelveDigitsNeedsOneMore", "^P+240315100000", "+240315100000"},
    {"FirstNTwelveDigits", "^N+240315123456x",
     numberLine(ON, "123456") + dashes(23) + " 240315123456 ---\r\n" + OFF + "x"},
    {"Paragon", "^t^P2024031510203000042X", "Paragon: 00042 15.03.2024 10:20:30\r\nX"},
    {"ParagonTooShort", "^t^P202403151020300004", "202403151020300004"},
    {"FirstNMakesExemptItems", "^N24031500042" + ESC + "1NNN 1\r\n" + ESC + "0NNN 2\r\n^Nx",
     numberLine() + ID_LINE + OFF + "     1\r\n  UF 2\r\n[N]x"},
    // payment lines
    {"PaymentZeroNotPrinted", ESC + "P10,00\r\nx", "x"},
    {"PaymentBadTenderDropped", ESC + "P9x", "x"},
    {"PaymentWithoutLineEndDropped", ESC + "P1 5,00", " 5,00"},
    {"PaymentDefaultName", ESC + "b" + ESC + "P1 5,00\r\n", D("Hotovosť") + sp(23) + " 5,00 EUR\r\n"},
    {"PaymentWithdrawalGetsMinus", ESC + "v" + ESC + "P1 5,00\r\n", D("Hotovosť") + sp(23) + "-5,00 EUR\r\n"},
    {"PaymentDepositLosesMinus", ESC + "V" + ESC + "P1-5,00\r\n", D("Hotovosť") + sp(23) + " 5,00 EUR\r\n"},
};

INSTANTIATE_TEST_SUITE_P(PrintData, ParseTable, ::testing::ValuesIn(parseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Zt6300ReceiptParser, HeaderComesBeforeNumberLine) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setHeader("H");
    EXPECT_EQ(p.parse("A^P24031500042x", "", CREATED), "H" + numberLine() + "A" + ID_LINE + OFF + "x");
}

// The receipt number the bill writes behind its VAT mark is the one the paper shows,
// whole, for 11 and 12 digits, under ^P and ^N, with the bill's own text going on with
// digits right after it. The receipt numbers the bill before it marks the seller's VAT
// status; the other order gives the same text.
TEST(Zt6300ReceiptParser, TheNumberTheBillWritesIsTheWholeNumberOnThePaper) {
    struct Case {
        const char* number;
        bool vatPayer;
        const char* shown;  // after "Dokl:"
    };
    const Case cases[] = {
        {"24031500042", true, "00042"},
        {"24031500042", false, "00042"},
        {"24031599999", true, "99999"},
        {"240315100000", true, "100000"},
        {"240315131069", false, "131069"},
    };
    for (const Case& c : cases)
        for (const bool numberedFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.number) + (numberedFirst ? ", numbered first" : ", marked first"));
            auto bill = orvik::zk7300::be::loadBill(ESC + "b12 Obchod\r\n" + ESC + "e", false);
            if (numberedFirst) bill->insertFormatResets(c.number);
            bill->appendFormatReset(c.vatPayer);
            if (!numberedFirst) bill->insertFormatResets(c.number);
            const std::string number = c.number;
            Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
            EXPECT_EQ(p.parse(bill->text, "", CREATED), numberLine(ON, c.shown) +
                                                            dashes(35 - static_cast<int>(number.size())) + " " +
                                                            number + " ---\r\n" + OFF + "12 Obchod\r\n");
        }
}

TEST(Zt6300ReceiptParser, TestModeDropsStyleSequences) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setTestMode(true);
    p.setSumText("Suma celkom:", 27);
    // The number line's bold-on is not a style choice of the text and stays.
    EXPECT_EQ(p.parse("^P24031500042" + ESC + "v" + ESC + "k 1,00\r\n", "", CREATED),
              numberLine() + ID_LINE + dashes(11) + MARK + dashes(11) + "\r\n" + "Suma celkom:      -1,00 EUR\r\n" +
                  dashes(11) + MARK + dashes(11) + "\r\n");
}

TEST(Zt6300ReceiptParser, PaymentTenderNames) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setTenderNames({{'1', "Hotovost"}, {'2', "Karta"}});
    EXPECT_EQ(p.parse(ESC + "b" + ESC + "P2 3,00\r\n" + ESC + "P5 4,00\r\n", "", CREATED),
              "Karta" + sp(26) + " 3,00 EUR\r\n" + "Hotovost" + sp(23) + " 4,00 EUR\r\n");
}

TEST(Zt6300ReceiptParser, RoundingTenderLeftOutWhenCashIsComputed) {
    struct {
        bool calcCash;
        double rounding;
        bool printed;
    } cases[] = {{true, 0, false}, {false, 0.02, false}, {false, 0, true}};
    for (const auto& c : cases) {
        Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
        p.setRoundTendreIdx(0);
        p.setCalcCash(c.calcCash);
        p.setComputedRounding(c.rounding);
        const std::string out = p.parse(ESC + "b" + ESC + "P1 5,00\r\n" + ESC + "P2 1,00\r\n", "", CREATED);
        const std::string cash = D("Hotovosť") + sp(23) + " 5,00 EUR\r\n";
        EXPECT_EQ(out, (c.printed ? cash : "") + cash.substr(0, 8) + sp(23) + " 1,00 EUR\r\n") << c.calcCash;
    }
}

TEST(Zt6300ReceiptParser, TotalSignFollowsDocumentKind) {
    struct {
        std::string kind;
        std::string amount;
        std::string line;
    } cases[] = {
        {"v", "  12,50", "Suma celkom:     -12,50 EUR\r\n"},
        {"V", "-12,50", "Suma celkom:      12,50 EUR\r\n"},
        {"v", "12,50 x", "Suma celkom:      12,50 EUR\r\n"},
    };
    for (const auto& c : cases) {
        Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
        p.setSumText("Suma celkom:", 27);
        EXPECT_EQ(p.parse(ESC + c.kind + ESC + "k" + c.amount + "\r\n", "", CREATED), SEPARATOR + c.line + SEPARATOR)
            << c.amount;
    }
}

TEST(Zt6300ReceiptParser, TotalWithoutLineEndIsText) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    EXPECT_EQ(p.parse(ESC + "k12,50", "", CREATED), ESC + "k12,50");
}

TEST(Zt6300ReceiptParser, TotalUsesFontSequencesOnlyWithNormalFont) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setSumText("Suma celkom:", 27);
    p.setSequences({{'B', "[B]"}, {'H', "[H]"}, {'N', "[N]"}});
    EXPECT_EQ(p.parse(ESC + "V" + ESC + "k1,00\r\n", "", CREATED),
              SEPARATOR + "[B][H]Suma celkom:       1,00 EUR\r\n[N]" + SEPARATOR);
    EXPECT_EQ(p.parse(ESC + "N" + ESC + "k1,00\r\n", "", CREATED).find("[B]"), std::string::npos);
}

TEST(Zt6300ReceiptParser, SWithOtherSelectorFails) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    try {
        p.parse("^S3x", "", CREATED);
        FAIL() << "no exception";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -553);
        EXPECT_EQ(std::string(e.what()), utf8ToCp1250("^S neúplná sekvencia"));
    }
}

TEST(Zt6300ReceiptParser, UnknownItemCodeFails) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    for (const char* code : {"4BNR", "5BNR", "HBNR", "1XNN", "GNNP"}) {
        try {
            p.parse("x" + ESC + code + " 1,00\r\n", "", CREATED);
            FAIL() << code;
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), -114);
            EXPECT_EQ(std::string(e.what()), utf8ToCp1250("Neznámy identifikátor typu položky [") + code + "]");
        }
    }
}

TEST(Zt6300ReceiptParser, ItemAmountsFeedTheirTotals) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.parse(ESC + "1NNN  2 x 1,50\r\n" + ESC + "1NON   1,20\r\n" + ESC + "4DNN 5,00\r\n" + ESC + "6DNN 1,00\r\n" + ESC +
                "3NNP 7\r\n" + ESC + "7NNN 0,10\r\n" + ESC + "7NON 0,05\r\n" + ESC + "3NNC 0,02\r\n" + ESC + "9ANN 3\r\n",
            "", CREATED);
    EXPECT_DOUBLE_EQ(p.rateAmounts()[1], 21.50 - 1.20 - 5.00);  // all digits read as one number
    EXPECT_DOUBLE_EQ(p.voucherAmounts()[0], -5.00);
    EXPECT_DOUBLE_EQ(p.rateAmounts()[0], -1.00);
    EXPECT_DOUBLE_EQ(p.voucherAmounts()[2], -1.00);
    EXPECT_DOUBLE_EQ(p.reverseChargeAmount(), 7);
    EXPECT_DOUBLE_EQ(p.packagingSaleAmount(), 0.10);
    EXPECT_DOUBLE_EQ(p.packagingSaleCorrectionAmount(), -0.05);
    EXPECT_DOUBLE_EQ(p.roundingAmount(), 0.02);
    EXPECT_DOUBLE_EQ(p.invoicePaymentAmount(), -3);
    // The next parse starts from zero.
    p.parse("x", "", CREATED);
    EXPECT_DOUBLE_EQ(p.rateAmounts()[1], 0);
    EXPECT_EQ(p.documentKind(), 0);
}

TEST(Zt6300ReceiptParser, ItemCodeTableAndRebuiltLabels) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    EXPECT_EQ(p.itemCodeCount(), 125u);
    p.buildItemCodes({5, 100, 0, 23, 19, 10, 0});
    EXPECT_EQ(p.itemCodeCount(), 125u);
    EXPECT_EQ(p.vatLabels()[0], "<orvik:vat>  5%<#orvik:vat>");
    EXPECT_EQ(p.vatLabelsNegative()[1], "<orvik:vat>-100%<#orvik:vat>");
    EXPECT_EQ(p.vatLabels()[2], "<orvik:vat>  0%<#orvik:vat>");
    EXPECT_EQ(p.parse(ESC + "1NNN 1\r\n" + ESC + "GNON 1\r\n" + ESC + "3NNN 1\r\n", "", CREATED),
              "  5% 1\r\n-23%-1\r\n OOD 1\r\n");
}

TEST(Zt6300ReceiptParser, SetSumTextKeepsThirtyCharacters) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    EXPECT_EQ(p.sumText(), "Suma celkom: ");
    p.setSumText(std::string(30, 'a'), 35);
    EXPECT_EQ(p.sumText(), std::string(30, 'a'));
    p.setSumText(std::string(31, 'b'), 36);
    EXPECT_EQ(p.sumText(), std::string(30, 'b'));
    p.setSumText("", 37);
    EXPECT_EQ(p.sumText(), std::string(30, 'b'));
    EXPECT_EQ(p.sumOutWidth(), 37);
}

// --- end of the parse: tags, registration block and range prefix ----------------

TEST(Zt6300ReceiptParser, OuterVatTagsRemovedPerLine) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    // Two tagged labels on one line keep the inner tags; a pair never spans lines.
    const std::string two = "<orvik:vat> 20%<#orvik:vat><orvik:vat>-10%<#orvik:vat> Chlieb\r\n";
    EXPECT_EQ(p.parse(two, "", CREATED), " 20%<#orvik:vat><orvik:vat>-10% Chlieb\r\n");
    EXPECT_EQ(p.parse("<orvik:vat>a\r<#orvik:vat>", "", CREATED), "<orvik:vat>a\r<#orvik:vat>");
    EXPECT_EQ(p.parse("x<orvik:vat>a\nb<orvik:vat>c<#orvik:vat>", "", CREATED), "x<orvik:vat>a\nbc");
}

TEST(Zt6300ReceiptParser, ShortRegistrationTextAddsNothing) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setFooter("F");
    EXPECT_EQ(p.parse("abc", "0123456789", CREATED), "abc");
}

TEST(Zt6300ReceiptParser, RangePrefixEnclosesRegistrationText) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setFooter("F");
    const std::string out = p.parse(std::string(300, 'x'), "REG-1234567", CREATED);
    EXPECT_EQ(out, "\x01\x2c\x01\x37" + std::string(300, 'x') + "REG-1234567F" + std::string(40, '\0'));
}

TEST(Zt6300ReceiptParser, RangeBeyondSixteenBitsIsRefused) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    EXPECT_NO_THROW(p.parse(std::string(65535 - 11, 'x'), "REG-1234567", CREATED));
    try {
        p.parse(std::string(65535 - 10, 'x'), "REG-1234567", CREATED);
        FAIL() << "no exception";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), Zt6300ReceiptParser::refusedPrintDataError);
    }
}

const std::string BANNER = "\x1b\x4d\x30" + D("      N E P L A T N Ý   D O K L A D\r\n");

TEST(Zt6300ReceiptParser, InvalidDocumentBannerEverySecondLine) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    const std::string out =
        p.parse(ESC + "N0123456789\r\nabcdefghij\r\nKLMNOPQRST\r\n", "REGISTRATION", CREATED);
    EXPECT_EQ(out, "\x00\x4d\x00\x80"s + "0123456789\r\nabcdefghij\r\r\n" + BANNER + "KLMNOPQRST\r\nREGISTRATION" +
                       std::string(39, '\0'));
}

TEST(Zt6300ReceiptParser, InvalidDocumentWrapsLongLines) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    const std::string out = p.parse(ESC + "N" + std::string(100, 'a') + "\tb", "REGISTRATION", CREATED);
    const std::string body = std::string(40, 'a') + "\r\n" + std::string(41, 'a') + "\r\n" + BANNER +
                             std::string(19, 'a') + "bREGISTRATION";
    const size_t start = body.size() - 12;
    const size_t end = body.size() + 39;
    const std::string prefix = {'\0', static_cast<char>(start), '\0', static_cast<char>(end)};
    EXPECT_EQ(out, prefix + body + std::string(39, '\0'));
}

TEST(Zt6300ReceiptParser, InvalidDocumentWithBrokenRegistrationTextHasNoStart) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    const std::string out = p.parse(ESC + "N" + std::string(35, 'a'), "ABCDEFGHIJKLMNOPQRST", CREATED);
    EXPECT_EQ(out.substr(0, 2), "\xff\xff");
    EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(out[2]) * 256 + static_cast<unsigned char>(out[3])),
              out.size() - 4);
}

TEST(Zt6300ReceiptParser, TabsStayOutsideInvalidDocuments) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    EXPECT_EQ(p.parse(ESC + "ba\tb", "", CREATED), "a\tb");
}

TEST(Zt6300ReceiptParser, BadNumberIdAndCreateDateAreRefused) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    try {
        p.parse("^Pxx031500042y", "", CREATED);
        FAIL();
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -124);
    }
    for (const char* id : {"^P+24031510000ay", "^P+-24031510000y", "^P+ 24031510000y"}) {
        SCOPED_TRACE(id);
        try {
            p.parse(id, "", CREATED);
            ADD_FAILURE() << "taken";
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), -124);
        }
    }
    try {
        p.parse("^P24031500042y", "", "2024-03-15");
        FAIL();
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -507);
    }
}

// --- VAT recapitulation -------------------------------------------------------

std::string amount(const char* text, int width) { return sp(width - static_cast<int>(std::string(text).size())) + text; }
const std::string RECAP_HEAD = dashes(40) + "\r\n" + D("[DPH] [Základ]       [Daň]   [Obrat]\r\n");
const std::string RECAP_CAPTION = dashes(12) + D(" Rekapitulácia ") + dashes(13) + "\r\n";
const std::string TENDERS = "-- ROZPIS PLATIDIEL " + dashes(20) + "\r\n";

TEST(VatRecapitulation, NumberedCashReceipt) {
    Zt6300ReceiptParser p({23, 10, 0, 0, 0, 0, 0});
    const std::string in = ESC + "b^P24031500042\r\n" + ESC + "1NNN Chlieb 12,34\r\n" + ESC + "k12,34\r\n" + ESC +
                           "P1 12,34\r\n";
    const std::string expected =
        numberLine() + ID_LINE + OFF + "\r\n" + " 23% Chlieb 12,34\r\n" + SEPARATOR + "Suma celkom: " + sp(10) +
        "12,34 EUR\r\n" + RECAP_HEAD + " 23%" + amount("10.03", 10) + amount("2.31", 12) + amount("12.34", 10) +
        " EUR\r\n" + RECAP_CAPTION + amount("10.03", 14) + amount("2.31", 12) + amount("12.34", 10) + " EUR\r\n" +
        SEPARATOR + TENDERS + D("Hotovosť") + sp(22) + " 12,34 EUR\r\n";
    EXPECT_EQ(p.parse(in, "", CREATED), expected);
    EXPECT_TRUE(p.blankedLabels().empty());
}

TEST(VatRecapitulation, UnnumberedReceiptGetsNoBlock) {
    Zt6300ReceiptParser p({23, 10, 0, 0, 0, 0, 0});
    EXPECT_EQ(p.parse(ESC + "b" + ESC + "1NNN 1,00\r\n" + ESC + "k1,00\r\n", "", CREATED),
              " 23% 1,00\r\n" + SEPARATOR + "Suma celkom: " + sp(11) + "1,00 EUR\r\n" + SEPARATOR + TENDERS);
    EXPECT_EQ(p.usedTenders(), std::vector<char>{'1'});
    EXPECT_EQ(p.tenderAmounts().at('\x01'), 0.0f);
}

TEST(VatRecapitulation, RegimeRowsPackagingSeparatorAndRoundingFallback) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setComputedRounding(0.05);
    p.setCalcCash(true);
    p.setOtherTendersTotal(0.5);
    const std::string in =
        ESC + "b^P24031500042" + ESC + "3NNN 2,00\r\n" + ESC + "8ANN 0,10\r\n" + ESC + "k1,95\r\n";
    const auto row = [](const char* caption, const char* value) {
        std::string c = D(caption);
        return c + sp(22 - static_cast<int>(c.size())) + amount(value, 14) + " EUR\r\n";
    };
    const std::string expected = numberLine() + ID_LINE + OFF + " OOD 2,00\r\n   --0,10\r\n" + SEPARATOR +
                                 "Suma celkom: " + sp(11) + "1,95 EUR\r\n" + RECAP_HEAD +
                                 row("Oslobodené od DPH", "2.00") + dashes(40) + "\r\n" +
                                 row("Vratné obaly výkup", "-0.10") + row("Zaokrúhlenie", "0.05") + RECAP_CAPTION +
                                 amount("0.00", 14) + amount("0.00", 12) + amount("1.95", 10) + " EUR\r\n" +
                                 SEPARATOR + TENDERS + D("Hotovosť") + sp(18) + amount("1.45", 10) + " EUR\r\n";
    EXPECT_EQ(p.parse(in, "", CREATED), expected);
    EXPECT_DOUBLE_EQ(p.roundingAmount(), 0.05);
    EXPECT_FLOAT_EQ(p.tenderAmounts().at('\x01'), 1.45f);
}

TEST(VatRecapitulation, HalvesRoundAwayFromZero) {
    Zt6300ReceiptParser p({100, 10, 0, 0, 0, 0, 0});
    for (const char* code : {"1NNN", "1NON"}) {
        const bool negative = std::string(code) == "1NON";
        const std::string out =
            p.parse(ESC + "b^P24031500042" + ESC + code + " 0,01\r\n" + ESC + "k0,01\r\n", "", CREATED);
        const std::string row = " 100%" + amount("0.00", 10) +
                                amount(negative ? "-0.01" : "0.01", 12) + amount(negative ? "-0.01" : "0.01", 10);
        EXPECT_NE(out.find(row), std::string::npos) << code;
    }
}

TEST(VatRecapitulation, VoucherSettledReceiptBlanksVatColumn) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    const std::string in =
        ESC + "b^P24031500042" + ESC + "1NNN 5,00\r\n" + ESC + "4DNN 5,00\r\n" + ESC + "k0,00\r\n";
    const std::string expected = numberLine() + ID_LINE + OFF + "     5,00\r\n    -5,00\r\n" + SEPARATOR +
                                 "Suma celkom: " + sp(11) + "0,00 EUR\r\n" + SEPARATOR + TENDERS;
    EXPECT_EQ(p.parse(in, "", CREATED), expected);
    const std::vector<std::string> blanked = {
        "<orvik:vat> 20%<#orvik:vat>", "<orvik:vat>-20%<#orvik:vat>", "<orvik:vat> 10%<#orvik:vat>",
        "<orvik:vat>-10%<#orvik:vat>", "<orvik:vat>  0%<#orvik:vat>", "<orvik:vat>- 0%<#orvik:vat>"};
    EXPECT_EQ(p.blankedLabels(), blanked);
}

TEST(VatRecapitulation, DepositHasNoTenderPart) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setCalcCash(true);
    const std::string out = p.parse(ESC + "V" + ESC + "k5,00\r\n", "", CREATED);
    EXPECT_EQ(out.find("ROZPIS"), std::string::npos);
    EXPECT_TRUE(p.usedTenders().empty());
    EXPECT_TRUE(p.tenderAmounts().empty());
}

TEST(VatRecapitulation, CashFromTenderAmountsAndNames) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setRoundTendreIdx(1);
    p.setTenderNames({{'1', "Hotovost"}, {'2', "Karta"}});
    p.setTenderAmounts({{'\x02', 7.5f}});
    const std::string out = p.parse(ESC + "b" + ESC + "k7,50\r\n", "", CREATED);
    EXPECT_EQ(out.substr(out.size() - 42), "Karta" + sp(21) + amount("7.50", 10) + " EUR\r\n");
    EXPECT_EQ(p.usedTenders(), std::vector<char>{'2'});
}

TEST(VatRecapitulation, SectionLineCarriesTheMarkerTheReceiptOutputLooksFor) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    const std::string out = p.parse(ESC + "V" + ESC + "k5,00\r\n", "", CREATED);
    EXPECT_NE(out.find(constants::ekasaSectionMarker), std::string::npos);
}

TEST(VatRecapitulation, OddWidthSectionLine) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setOutWidth(41);
    const std::string out = p.parse(ESC + "V" + ESC + "k5,00\r\n", "", CREATED);
    const std::string line = ON + dashes(11) + MARK + dashes(11) + OFF + "\r\n";
    EXPECT_EQ(out.substr(out.size() - line.size()), line);
}

// --- command printouts ---------------------------------------------------------

TEST(ConvertCommands, Table) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    p.setSequences({{'B', "[B]"}, {'N', "[N]"}, {'x', "[x]"}});
    const std::pair<std::string, std::string> cases[] = {
        {"A^LB", "A\nB"},
        {"ab^", "ab^"},
        {"^Qx", "^Qx"},
        {"^B^H^N^xy", "[B][N][x]y"},
        {"^tA^s", "A\x1b\x4d\x31"},
        {"^b21234567890123^k", "\x1d\x6b\x43\x0d" "1234567890123"},
        {"^bh300^k", "\x1d\x6b\x68\x03" "300\x1d\x68\xfe"},
        {"^bx^kA", "A"},
        {"^bAB", "AB"},
        {ESC + "eA" + ESC + "nB" + ESC + "C", "AB" + ESC + "C"},
        {"~41~4g~4", "A~4g~4"},
        {"~4a~00!", "J\0!"s},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(p.convertCommands(in), out) << in;
}

TEST(ConvertCommands, BarcodeOver255BytesIsRefused) {
    Zt6300ReceiptParser p({20, 10, 0, 0, 0, 0, 0});
    EXPECT_EQ(p.convertCommands("^b4" + std::string(255, '7') + "^k").size(), 4u + 255u);
    EXPECT_THROW(p.convertCommands("^b4" + std::string(256, '7') + "^k"), FmException);
    EXPECT_THROW(p.parse("^b4" + std::string(256, '7') + "^k", "", CREATED), FmException);
}

// --- text functions ------------------------------------------------------------

TEST(Zt6300Text, SmallFunctions) {
    using namespace zt6300;
    EXPECT_EQ(repeatChar(3, '-'), "---");
    EXPECT_EQ(repeatChar(-2, '-'), "");
    EXPECT_EQ(trimSpaces(" \t\r\nx\v\f"), "x");
    EXPECT_EQ(trimSpaces("\xa0x\xa0"), "\xa0x\xa0");
    EXPECT_EQ(stripTrailingNonDigits("12,50 EUR"), "12,50");
    EXPECT_EQ(stripTrailingNonDigits("abc"), "");
    EXPECT_EQ(ensureMinusSign("  12,50"), "-12,50");
    EXPECT_EQ(ensureMinusSign("  12-50"), "12-50");
    EXPECT_EQ(decodeHexEscapes("~41~4a~4g~"), "AJ~4g~");
}

TEST(Zt6300Text, ParagonId) {
    std::tm now{};
    now.tm_year = 99;
    now.tm_hour = 7;
    const auto id = zt6300::parseParagonId("24031500042", now);
    EXPECT_EQ(id.date.tm_year, 124);
    EXPECT_EQ(id.date.tm_mon, 2);
    EXPECT_EQ(id.date.tm_mday, 15);
    EXPECT_EQ(id.date.tm_hour, 7);
    EXPECT_EQ(id.number, 42u);
    const auto longId = zt6300::parseParagonId("240315100000", now);
    EXPECT_EQ(longId.date.tm_mday, 15);
    EXPECT_EQ(longId.number, 100000u);
    const auto shortId = zt6300::parseParagonId("2403150004", now);
    EXPECT_EQ(shortId.date.tm_year, 99);
    EXPECT_EQ(shortId.number, 0u);
    EXPECT_THROW(zt6300::parseParagonId("24031x-a042", now), FmException);

    // Without a time of its own: the program clock's.
    ManualClock clock{testsupport::localInstant(1999, 6, 1, 7)};
    testsupport::ScopedClock program(clock);
    EXPECT_EQ(zt6300::parseParagonId("24031500042").date.tm_hour, 7);
    EXPECT_EQ(zt6300::parseParagonId("2403150004").date.tm_year, 99);
}

}  // namespace
