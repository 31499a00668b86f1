// The initialisation sequence, the loading rules of a bill and the edits the model
// makes to its text, as exact byte strings.
#include "BillTestUtil.h"

#include <gtest/gtest.h>

using namespace billtest;
using namespace orvik::zk7300::be;

namespace {

// Passing false leaves the attribute loaders out, so a test sees only what loading does to the
// text. The location case below shows the effect: the kind is known, but the location object stays
// empty.
std::unique_ptr<Bill> commandLoad(const std::string& text) { return loadBill(text, false); }

}  // namespace

TEST(EscSequences, ClassifiedBySecondCharacter) {
    // The literals are split after \x1B wherever the next letter is a hex digit. Written as one
    // piece, "\x1Bb" would be read as a single, longer hex escape and not as ESC followed by b.
    const struct {
        std::string text, codes;
        bool first, second, third;
    } cases[] = {
        {"", "", false, false, false},
        {"\x1B", "", false, false, false},
        {"\x1BN", "", false, false, false},
        {"\x1B" "a", "", false, false, false},
        {"\x1B#", "", false, false, false},
        {"\x1B" "b", "\x1B" "b", false, false, false},
        {"\x1B" "bX", "\x1B" "bX", false, false, false},
        {"\x1B" "d", "\x1B" "d", true, false, true},
        {"\x1Bn", "\x1Bn", false, true, false},
        {"\x1Bo", "\x1Bo", false, false, true},
        {"\x1B\x11", "\x1B\x11", true, false, false},
        {"\x1BXS", "\x1BXS", true, false, true},
    };
    for (const auto& c : cases) {
        const EscSequences s(c.text);
        EXPECT_EQ(s.codes(), c.codes) << c.text;
        EXPECT_EQ(s.firstFlag(), c.first) << c.text;
        EXPECT_EQ(s.secondFlag(), c.second) << c.text;
        EXPECT_EQ(s.thirdFlag(), c.third) << c.text;
        EXPECT_EQ(s.anyFlag(), c.first || c.second || c.third) << c.text;
    }
    // Tries each possible second byte once, so a code added to or dropped from the recognised set
    // changes a count even if no row above names it. The three flag counts add up to 31, not 30,
    // because the groups are no partition: d sets both first and third, while b is recognised with
    // no flag at all.
    int recognised = 0, first = 0, second = 0, third = 0;
    for (int ch = 0; ch < 256; ++ch) {
        // The braces build a string of exactly two characters, which also holds for ch 0; a C
        // string would end at that zero byte.
        const EscSequences s(std::string{ESC, static_cast<char>(ch)});
        recognised += !s.codes().empty();
        first += s.firstFlag();
        second += s.secondFlag();
        third += s.thirdFlag();
    }
    EXPECT_EQ(recognised, 30);
    EXPECT_EQ(first, 17);
    EXPECT_EQ(second, 3);
    EXPECT_EQ(third, 11);
}

TEST(EscSequences, CodeComparisonsAndGroups) {
    // A code matches as a prefix: text after it does no harm (d1 matches d), but a text shorter
    // than the code fails (ESC X against XS). Case counts, so b differs from B.
    EXPECT_TRUE(matchesEscCode("\x1BXS", esc::XS));
    EXPECT_FALSE(matchesEscCode("\x1BXS", esc::XD));
    EXPECT_FALSE(matchesEscCode("\x1BX", esc::XS));
    EXPECT_TRUE(matchesEscCode("\x1B" "d1", esc::d));
    EXPECT_TRUE(differsFromEscCode("\x1B" "b", esc::B));
    EXPECT_TRUE(isEscCodeGroupA("\x1B!1"));
    EXPECT_TRUE(isEscCodeGroupA("\x1B{"));
    EXPECT_FALSE(isEscCodeGroupA("\x1B" "d"));
    EXPECT_TRUE(isEscCodeGroupB("\x1BXD"));
    EXPECT_FALSE(isEscCodeGroupB("\x1BXQ"));
    EXPECT_TRUE(isEscCodeGroupC("\x1Bg"));
    EXPECT_EQ(escAnswerLength("\x1Bi"), 8);
    EXPECT_EQ(escAnswerLength("\x1B\x12"), 5);
    EXPECT_EQ(escAnswerLength("\x1BI"), 0);
}

TEST(BillLoad, FindsAndKeepsTheInitialisationSequence) {
    // Loading drops what stands before the first ESC, even if that ESC starts no recognised code:
    // ESC a stays in the text while codes() reports the ESC b behind it. The text then ends just
    // after the first ESC e, which cuts off the second bill in the last row; without ESC e it runs
    // to the end.
    const struct {
        std::string text, codes, kept;
        int kind;
    } cases[] = {
        {"abc\x1B" "b1\x1B" "e", "\x1B" "b", "\x1B" "b1\x1B" "e", 2},
        {"\x1B" "a\x1B" "b", "\x1B" "b", "\x1B" "a\x1B" "b", 2},
        {"\x1BXS\r\n", "\x1BXS", "\x1BXS\r\n", 0},
        {"\x1B!X\r\n", "\x1B!X", "\x1B!X\r\n", 0},
        {"zz\x1BX", "\x1BX", "\x1BX", 0},
        {"\x1BG^O^k", "\x1BG", "\x1BG^O^k", 1},
        {"\x1BV\x1B" "e\x1B" "b second bill", "\x1BV", "\x1BV\x1B" "e", 2},
    };
    for (const auto& c : cases) {
        const auto bill = commandLoad(c.text);
        EXPECT_EQ(bill->escSequences.codes(), c.codes);
        EXPECT_EQ(bill->text, c.kept);
        EXPECT_EQ(bill->kind(), c.kind);
    }
    // Four ways to have no initialisation sequence, all with one code: empty text, no ESC, only
    // unrecognised codes, and an ESC with nothing behind it.
    for (const std::string bad : {"", "no escape", "\x1BN\x1B" "a", "text\x1B"})
        EXPECT_EQ(failureOf([&] { commandLoad(bad); }).first, -1001) << bad;
    // The ESC # stands after ESC e, in the part that would not be kept, and still refuses the
    // bill. The check therefore has to cover the text before it is cut.
    const auto refused = failureOf([] { commandLoad("\x1B" "b ok \x1B" "e later \x1B#"); });
    EXPECT_EQ(refused.first, -553);
    EXPECT_EQ(refused.second, cp("Nepovolená sekvencia v doklade"));
    EXPECT_EQ(failureOf([] { commandLoad("xyz"); }).second, "Inicializacna sekvencia nebola najdena");
}

TEST(BillLoad, AttributesSeeTheWholeTextAndCommandsReadNone) {
    // The total stands after ESC e: the receipt loader still sees it, the bill keeps nothing of it.
    const std::string text = "\x1B" "b^DA^k^Q1^k\x1B" "1NNN 1.00\r\n\x1B" "e\x1Bk 1.00\r\n";
    const auto bill = loadBill(text, true, scanSettings());
    ASSERT_TRUE(bill->receiptData);
    EXPECT_DOUBLE_EQ(bill->receiptData->amount(), 1.00);
    EXPECT_EQ(bill->text, "\x1B" "b^DA^k^Q1^k\x1B" "1NNN 1.00\r\n\x1B" "e");

    const auto command = loadBill("\x1B" "d^DA^k\x1Bk 1.00", true, scanSettings());
    EXPECT_FALSE(command->receiptData);
    EXPECT_EQ(command->kind(), Bill::command);

    // Kind and isLocation() follow from the code in the text, so they hold although no location
    // was read. The sending count then has no object to come from and is 0.
    const auto location = loadBill("\x1BG^G X 1 Y 2", false);
    EXPECT_FALSE(location->location);
    EXPECT_TRUE(location->isLocation());
    EXPECT_EQ(location->kind(), Bill::locationRegistration);
    EXPECT_EQ(location->sendingCount(), 0);
}

TEST(BillLoad, SendingCountAndPrintRange) {
    auto bill = loadBill("\x1B" "b^DA^k^Q1^k\x1B" "1NNN 1.00\r\n\x1Bk 1.00\r\n", true, scanSettings());
    EXPECT_EQ(bill->sendingCount(), 1);
    // The bill passes the count on to whichever object it carries, the receipt data here and the
    // location further down.
    bill->setSendingCount(4);
    EXPECT_EQ(bill->receiptData->sendingCount(), 4);
    // A range whose start lies behind its end is ignored and leaves the old value; a range of one
    // page, 3 to 3, is accepted.
    bill->setPrintRange(5, 3);
    EXPECT_EQ(bill->printFrom, 0);
    bill->setPrintRange(3, 3);
    EXPECT_EQ(bill->printFrom, 3);
    EXPECT_EQ(bill->printTo, 3);

    auto location = loadBill("\x1BG^OStanok^k", true);
    location->setSendingCount(2);
    EXPECT_EQ(location->location->sendingCount(), 2);
    EXPECT_EQ(location->sendingCount(), 2);
}

TEST(BillEdits, VatMarkAndReceiptNumber) {
    auto bill = commandLoad("\x1B" "b12\r\n\x1B" "e");
    // Despite its name the call puts the VAT mark right behind the type code, not at the end: ^P
    // for true, ^N for false. The number set next goes behind the mark.
    bill->appendFormatReset(true);
    EXPECT_EQ(bill->text, "\x1B" "b^P12\r\n\x1B" "e");
    EXPECT_TRUE(bill->vatPayerMarked);
    EXPECT_TRUE(bill->vatPayer);
    bill->insertFormatResets("77");
    EXPECT_EQ(bill->text, "\x1B" "b^P7712\r\n\x1B" "e");
    EXPECT_EQ(bill->number, "77");

    // 12 digits are announced, so the print data tells where they end; the VAT mark goes
    // in front of them, given before or after the number.
    auto longNumber = commandLoad("\x1B" "b12\r\n\x1B" "e");
    longNumber->insertFormatResets("261217100000");
    EXPECT_EQ(longNumber->text, "\x1B" "b+26121710000012\r\n\x1B" "e");
    longNumber->appendFormatReset(false);
    EXPECT_EQ(longNumber->text, "\x1B" "b^N+26121710000012\r\n\x1B" "e");
    EXPECT_EQ(longNumber->number, "261217100000");
    // Eleven digits get no plus sign, so the length of the number decides. Such a number runs
    // straight into the print data that follows, here 12.
    auto elevenDigits = commandLoad("\x1B" "b12\r\n\x1B" "e");
    elevenDigits->appendFormatReset(true);
    elevenDigits->insertFormatResets("26121799999");
    EXPECT_EQ(elevenDigits->text, "\x1B" "b^P2612179999912\r\n\x1B" "e");

    auto unmarked = commandLoad("xx\x1BV12");
    unmarked->appendFormatReset(false);
    EXPECT_EQ(unmarked->text, "\x1BV^N12");
    auto numbered = commandLoad("\x1Bv12");
    numbered->insertFormatResets("5");
    EXPECT_EQ(numbered->text, "\x1Bv512");
    auto markedLong = commandLoad("\x1Bv12");
    markedLong->appendFormatReset(true);
    markedLong->insertFormatResets("261217100000");
    EXPECT_EQ(markedLong->text, "\x1Bv^P+26121710000012");

    // A command and an unmarked receipt type keep their text.
    auto command = commandLoad("\x1B" "d1");
    command->appendFormatReset(true);
    // The number is still stored in its field, while vatPayerMarked stays false because no mark
    // went into the text.
    command->insertFormatResets("77");
    EXPECT_EQ(command->text, "\x1B" "d1");
    EXPECT_EQ(command->number, "77");
    EXPECT_FALSE(command->vatPayerMarked);
    auto other = commandLoad("\x1Bt1");
    other->appendFormatReset(true);
    EXPECT_EQ(other->text, "\x1Bt1");
}

TEST(BillEdits, InvalidDocumentAndEndMarkers) {
    auto bill = commandLoad("\x1BV1\r\n");
    // The type letter V is overwritten with N, and ESC N is no recognised code, so the bill has no
    // sequence left afterwards.
    bill->insertFormatReset();
    EXPECT_EQ(bill->text, "\x1BN1\r\n");
    EXPECT_FALSE(bill->hasEscSequences());
    // With no sequence any more the marker still goes behind the type letter.
    bill->appendFormatReset(true);
    EXPECT_EQ(bill->text, "\x1BN^P1\r\n");

    // The first ^e up to and including the next ^k is replaced by ^t, so the b between them goes
    // too. With no ^k the cut runs to the end of the text, and a second ^e block is left alone.
    const struct {
        std::string before, after;
    } strips[] = {{"a^eb^kc", "a^tc"}, {"a^eb", "a^t"}, {"abc", "abc"}, {"^e^k^e^k", "^t^e^k"}};
    for (const auto& s : strips) {
        Bill b;
        b.text = s.before;
        b.stripEndMarkers();
        EXPECT_EQ(b.text, s.after) << s.before;
    }
}

TEST(BillEdits, WriteTotal) {
    auto bill = loadBill("\x1B" "b^DA^k^Q1^k\x1B" "1NNN 10.00\r\n\x1Bk 10,00\r\n\x1BP1 10.00\r\n", true, scanSettings());
    // What stands between ESC k and the line end is replaced by the amount with two decimals,
    // whatever its old spacing or decimal sign. The payment line behind it keeps its 10.00.
    bill->writeTotal(12.5, "Zaokr.");
    EXPECT_EQ(bill->text, "\x1B" "b^DA^k^Q1^k\x1B" "1NNN 10.00\r\n\x1Bk12.50\r\n\x1BP1 10.00\r\n");
    EXPECT_DOUBLE_EQ(bill->receiptData->amount(), 12.5);
    EXPECT_FALSE(bill->totalWritten);

    bill->receiptData->setRoundingAdjustment(0.02);
    bill->writeTotal(12.52, "Zaokr.");
    // The rounding line fills 40 columns: the label padded to 25 (6 + 19), the amount in 11 and "
    // EUR" in 4. It goes in front of the total line.
    const std::string line = std::string("Zaokr.").append(19, ' ') + "       0.02 EUR\r\n";
    EXPECT_EQ(bill->text, "\x1B" "b^DA^k^Q1^k\x1B" "1NNN 10.00\r\n" + line + "\x1Bk12.52\r\n\x1BP1 10.00\r\n");
    EXPECT_TRUE(bill->totalWritten);
    bill->writeTotal(-1, "Zaokr.");  // a second call never adds a second rounding line
    EXPECT_EQ(bill->text, "\x1B" "b^DA^k^Q1^k\x1B" "1NNN 10.00\r\n" + line + "\x1Bk-1.00\r\n\x1BP1 10.00\r\n");

    // With no ESC k the text stays as it is, yet the amount is stored and totalWritten becomes
    // true. That flag follows the rounding adjustment, not whether a line was changed.
    Bill noTotal;
    noTotal.text = "\x1B" "b no total";
    noTotal.receiptData = std::make_unique<EKasa::ReceiptData>();
    noTotal.receiptData->setRoundingAdjustment(0.01);
    noTotal.writeTotal(3, "R");
    EXPECT_EQ(noTotal.text, "\x1B" "b no total");
    EXPECT_TRUE(noTotal.totalWritten);
    EXPECT_DOUBLE_EQ(noTotal.receiptData->amount(), 3);
    // A total line without a line end is not rewritten. The bill has no receipt data here either,
    // so writeTotal() must cope with a null receiptData.
    Bill noLineEnd;
    noLineEnd.text = "\x1Bk 1.00";
    noLineEnd.writeTotal(2, "R");
    EXPECT_EQ(noLineEnd.text, "\x1Bk 1.00");
}
