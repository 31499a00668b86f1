// Copies of receipts and the CHDU identifier: the journal text of a stored CHDU
// document (NUL padding and code page), the copy of the last receipt on both printer
// lines with its refusals, and the identifier in hexadecimal groups.
#include "SimulatedPrinter.h"
#include "foundation/CodePage.h"
#include "model/ChduIdText.h"
#include "model/bills/ReceiptCopy.h"

using namespace modeltest;
using namespace orvik::zk7300;

namespace {

// Built from numbers so that zero bytes and values above 0x7F can be written without string
// literals ending early or joining digits.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// A stored document as the CHDU keeps it: two 16-bit part lengths, then the text.
std::string storedDocument(const std::string& text) { return std::string(4, '\0') + text; }

}  // namespace

TEST(ReceiptJournalText, NulPaddingGoesAndTheCodePageIsConverted) {
    struct Case {
        std::string document, journal;
    };
    // The explicit lengths are needed: without them the strings would end at their first NUL and
    // the padding would not be there to remove. Only NULs at the end go, so a, NUL, b and two NULs
    // leave three bytes.
    const Case cases[] = {
        {std::string("Doklad\0\0\0", 9), "Doklad"},
        {std::string("a\0b\0\0", 5), std::string("a\0b", 3)},  // inner NULs stay
        {std::string(5, '\0'), ""},
        {"", ""},
        {"\r\n", "\r\n"},
        // CP852 á č Š ů become CP1250 á č Š ů.
        {bytes({0xA0, 0x9F, 0xE6, 0x85, 0}), bytes({0xE1, 0xE8, 0x8A, 0xF9})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bll::journalTextOfChduDocument(c.document), c.journal) << testing::PrintToString(c.document);
}

// A dash stands only between groups: eight bytes give one, five bytes give a dash and a short last
// group, and four or fewer give none. Each byte takes two capital digits, so 0x00 is 00 and 0xFF
// stays FF even where char is signed.
TEST(ChduIdText, BytesInGroupsOfFour) {
    struct Case {
        std::string id, text;
    };
    const Case cases[] = {
        {bytes({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}), "001A2B3C-4D5E6F70"},
        {bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3, 0xC0, 0xC1, 0xC2, 0xC3, 0xD0, 0xD1, 0xD2, 0xFF}),
         "A0A1A2A3-B0B1B2B3-C0C1C2C3-D0D1D2FF"},
        {bytes({0x0A, 0x01, 0x02, 0x03, 0xFE}), "0A010203-FE"},
        {bytes({0x0A}), "0A"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(bll::chduIdText(c.id), c.text) << c.text;
}

// No printer was created here. The copy reports that by an exception, but getChduId and
// fiscalRequest return the message as their result, so a caller cannot tell it from an answer by
// the type alone.
TEST_F(ModelTest, WithoutAPrinterTheCopyFailsAndTheIdentifierSaysSo) {
    auto model = make();
    try {
        model->printChduCopy();
        ADD_FAILURE() << "a copy without a printer";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1007);
        EXPECT_STREQ(e.what(), "Printer not initialized");
    }
    EXPECT_EQ(model->getChduId(), utf8ToCp1250("CHDU nie je inicializované"));
    EXPECT_EQ(model->fiscalRequest("\x1B!s\x1B" "e"), utf8ToCp1250("Tlačiareň nezdetekovaná, nemožno načítať LOG."));
}

using ChduLineModel = OnSimulator<devsim::Line::Chdu>;

TEST_F(ChduLineModel, CopyOfTheLastReceiptFromTheChdu) {
    auto model = makeOnSimulator();
    model->loadPrinterInfo();
    ASSERT_TRUE(model->currentPrinter()->getListener().isRunning());

    // The CHDU's last receipt (240131000123) holds no document: -1120, polling goes on.
    try {
        model->printChduCopy();
        ADD_FAILURE() << "a copy the CHDU does not hold";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1120);
        EXPECT_EQ(std::string(e.what()), utf8ToCp1250("Tlačená kópia dokladu neexistuje v CHDU"));
    }
    EXPECT_TRUE(model->currentPrinter()->getListener().isRunning());

    // The CHDU's key is made from the receipt number: 240131 becomes 20240131, and the rest,
    // 000123, is filled with zeros to ten digits.
    sim.with([](devsim::SimState& s) { s.chdu.records["BO:202401310000000123"] = storedDocument("Doklad 123"); });
    std::size_t printed = 0;
    // Counted after the failed attempt, so the one new print expected below belongs to the second
    // copy.
    sim.with([&](devsim::SimState& s) { printed = s.chdu.printed.size(); });
    model->printChduCopy();
    std::string last;
    sim.with([&](devsim::SimState& s) {
        // Inside a lambda a failed ASSERT leaves only the lambda. The text then stays empty and
        // the search below fails too.
        ASSERT_EQ(s.chdu.printed.size(), printed + 1);
        last = s.chdu.printed.back();
    });
    EXPECT_NE(last.find("Doklad 123"), std::string::npos) << last;
    // The listener polls the device between jobs, and a copy must leave it running after a success
    // just as after the refusal above.
    EXPECT_TRUE(model->currentPrinter()->getListener().isRunning());
}

TEST_F(ChduLineModel, JournalTextIsTheStoredDocumentInTheAnsiPage) {
    // The literal is split after \x9F because the e that follows is a hex digit and would join the
    // escape. The inner NUL must survive, while the six at the end are padding.
    const std::string stored = std::string("Blo\x9F" "ek") + '\0' + "2" + std::string(6, '\0');
    sim.with([&](devsim::SimState& s) { s.chdu.records["BO:202401310000000042"] = storedDocument(stored); });
    auto model = makeOnSimulator();
    model->loadPrinterInfo();
    // The shorter number 24013100042 finds the same kind of key: its last five digits, 00042, are
    // filled to ten.
    EXPECT_EQ(model->receiptCopyText("24013100042"), std::string("Blo\xE8" "ek") + '\0' + "2");
    // A receipt the CHDU does not hold is a failed read, not a one-byte text.
    try {
        model->receiptCopyText("24013100043");
        ADD_FAILURE() << "a document the CHDU does not hold";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1120);
    }
}

TEST_F(ChduLineModel, IdentifierOfEightSixteenAndFiveBytes) {
    auto model = makeOnSimulator();
    model->loadPrinterInfo();
    struct Case {
        std::string id, text;
    };
    const Case cases[] = {
        {bytes({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}), "001A2B3C-4D5E6F70"},
        {bytes({0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33, 0x40, 0x41, 0x42, 0x43}),
         "10111213-20212223-30313233-40414243"},
        {bytes({0x0A, 0x0B, 0x0C, 0x0D, 0x0E}), "0A0B0C0D-0E"},
    };
    for (const auto& c : cases) {
        // The identifier changes under a model that is already set up, so getChduId has to ask the
        // CHDU on each call; a remembered value would fail from the second row on.
        sim.with([&](devsim::SimState& s) { s.chdu.chduId = c.id; });
        EXPECT_EQ(model->getChduId(), c.text);
    }
    EXPECT_TRUE(model->currentPrinter()->getListener().isRunning());
}

using Zk7300LineModel = OnSimulator<devsim::Line::Zk7300>;

// On this line the printer makes the copy from its own memory. Each call sends one short document
// and nothing else, and no receipt has to be printed first.
TEST_F(Zk7300LineModel, CopyOfTheLastReceiptIsThePrintersCopyCommand) {
    auto model = makeOnSimulator();
    ASSERT_EQ(model->createPrinter(), 13);
    model->printChduCopy();
    model->printChduCopy();
    // The simulator takes the documents in after the calls have returned, so the test waits for
    // both copies before it compares what arrived.
    ASSERT_TRUE(pumpUntil([&] { return device().copies == 2; }));
    EXPECT_EQ(device().documents, (std::vector<std::string>{"\x1B" "c\x1B" "e", "\x1B" "c\x1B" "e"}));
}
