// The receipt-text readers: text fields and numbers with their positions, item lines
// with their codes, the receipt scan's sequences and the location sequences.
#include "BillTestUtil.h"

#include "ekasa/EscAttributesLoader.h"
#include "ekasa/EscItemReader.h"
#include "ekasa/EscLocation.h"
#include "ekasa/TextReaders.h"

#include <gtest/gtest.h>

using namespace billtest;
using namespace EKasa;

namespace {

std::unique_ptr<ReceiptData> scan(const std::string& text, bool printerTest = false) {
    return EscAttributesLoader(text, scanSettings(printerTest)).load();
}

ReceiptItem readItem(const std::string& text) {
    EscItemReader reader(text);
    return reader.item().build();
}

}  // namespace

TEST(ValueReaders, TextFieldPositionAndCharacters) {
    const struct {
        std::string text, field;
        std::size_t pos;  // where the cursor is left
    } cases[] = {
        {"Name^k rest", "Name", 4},
        {"Na\tme^k", "Name", 4},         // one position before "^k" per removed character
        {"A\x1B" "B\x01^k", "AB", 2},
        {"a#b\\c^k", "a?b?c", 5},
        {"\xC3\xA1^k", "??", 2},         // UTF-8 bytes are no CP1250 letters
        {"\x9E\xFD\xA7|\xB0^k", "\x9E\xFD\xA7|\xB0", 5},
        {"^k", "", 0},
        {"ab\r^kcd\n^k", "ab", 2},
    };
    for (const auto& c : cases) {
        TextCursor in(c.text);
        EXPECT_EQ(readTextField(in), c.field) << c.text;
        EXPECT_EQ(in.pos(), c.pos) << c.text;
        EXPECT_FALSE(in.failed());
    }
    for (const std::string bad : {"no end\n^k", "", "^ k"}) {
        TextCursor in(bad);
        const auto f = failureOf([&] { readTextField(in); });
        EXPECT_EQ(f.first, -1003);
        EXPECT_EQ(f.second, "CHYBA,Nazov polozky ukoncovacia sekvencia ^k nenajdena");
    }
}

TEST(ValueReaders, Numbers) {
    const struct {
        std::string text;
        double value;
        int next;  // the byte left to read (-1: none)
    } cases[] = {
        {"12,50x", 12.5, -1}, {"12.50 ", 12.5, -1}, {"1.234,56", 1.234, '5'}, {"-7;", -7, -1},
        {"- 7", 7, -1},       {"ab 3.00 EUR", 3.0, 'E'}, {"5-3 ", 5, -1},  {"x-.5 2", 5, '2'},
    };
    for (const auto& c : cases) {
        TextCursor in(c.text);
        EXPECT_DOUBLE_EQ(readNumber(in), c.value) << c.text;
        if (c.next >= 0) {
            EXPECT_EQ(in.peek(), c.next) << c.text;
        }
    }
    TextCursor line("abc\r\n5");
    const auto none = failureOf([&] { readNumber(line); });
    EXPECT_EQ(none.first, -502);
    EXPECT_EQ(none.second, "Cannot parse following string to double: ");
    EXPECT_EQ(line.peek(), '\n');  // the CR that stopped the search is consumed
    TextCursor end("abc");
    EXPECT_EQ(failureOf([&] { readNumber(end); }), std::make_pair(-1003, std::string("Cislo v blocku nenajdene")));
    TextCursor huge(std::string(400, '9'));
    EXPECT_EQ(failureOf([&] { readNumber(huge); }).first, -502);

    EXPECT_EQ(countOccurrences("aaaa", "aa"), 2);
    EXPECT_EQ(countOccurrences("abc", ""), 0);
    EXPECT_EQ(countOccurrences("\x1B" "0NNN x \x1B" "0NNN", "\x1B" "0NNN"), 2);
}

TEST(ItemLines, CodeGivesTypeLevelAndSign) {
    const struct {
        std::string text;
        int type, level;
        double price;
        std::string code;
    } cases[] = {
        {"^DRozok^k^Q 2^k\x1B" "1NNN ABCDE 2.50\r", K, 0, 2.50, "1NNN"},
        {"^DX^k^Q1^k^RR1^k\x1B" "4ANN 3.00\r", V, 0, -3.00, "4ANN"},
        {"^DX^k^Q1^k^RR1^k\x1B" "4ANN -3.00\r", V, 0, -3.00, "4ANN"},
        {"^DX^k^Q1^k^RR1^k\x1B" "1NON 1.00\r", O, 0, -1.00, "1NON"},
        {"^DX^k^Q1^k^RR1^k\x1B" "4AON 1.00\r", O, 0, 1.00, "4AON"},
        {"^DX^k^Q1^k\x1B" "1NNR 1.00\r", K, 4, 1.00, "1NNR"},
        {"^DX^k^Q1^k\x1BGNNN 1.00\r", K, 3, 1.00, "GNNN"},
        {"^DX^k^Q1^k\x1B" "7NNN 1.00\r", K, 2, 1.00, "7NNN"},
        {"^DX^k^Q1^k\x1B" "1 N 1.00\r", K, 0, 1.00, "1NNN"},
        {"^DX^k^Q1^k\x1B" "1NNNABCDEFGHIJKLMNOPQ1.00", K, 0, 1.00, "1NNN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ReceiptItem item = readItem(c.text);
        EXPECT_EQ(item.itemType(), c.type);
        EXPECT_EQ(item.vatRateIndex(), c.level);
        EXPECT_DOUBLE_EQ(item.price(), c.price);
        EXPECT_EQ(item.itemCode(), c.code);
    }
    // A zero amount takes the sign of the code on the unit price.
    const ReceiptItem zero = readItem("^DX^k^Q1^k^J1.20^k^RR1^k\x1B" "4ANN 0\r");
    EXPECT_DOUBLE_EQ(zero.unitPrice(), -1.20);
    // ESC with an incomplete code is ignored.
    EXPECT_EQ(readItem("^DX^k\x1B" "1NN").itemCode(), "");
    // ^S1, seller id, ^k; the last ^M counts.
    const ReceiptItem seller = readItem("^DX^k^S1AB12^k^M kg^k^M l^k^Q1^k\x1B" "1NNN 1.00\r");
    EXPECT_EQ(seller.sellerIdType(), 1);
    EXPECT_EQ(seller.sellerId(), "AB12");
    EXPECT_EQ(seller.unit(), " l");
}

TEST(ItemLines, Refusals) {
    const struct {
        std::string text;
        int code;
        std::string message;  // UTF-8; empty: not compared
    } cases[] = {
        {"^DX^k\x1B" "9NNN 1.00", -553, "Sekvencia: 9NNN nie je v zozname sekvencií"},
        {"^DX^k\x1B" "1NNN ABCDEFGHIJKLMNOPQR", -552, "Maximum allowed free length exceeded"},
        {"^DX^k\x1B" "1NNN -2.00", -507, "Item price is not valid"},
        {"^DX^k^DY^k", -508, "Položka môže obsahovať len jedno meno"},
        {"^J1 ^J2", -508, "Položka môže obsahovať len jednu cenu"},
        {"^Q1 ^Q2", -508, "Položka môže obsahovať len jedno množstvo"},
        {"^RA^k^RB^k", -508, "Položka môže obsahovať len jedno RRI"},
        {"^S1A^k^S1B^k", -508, "Položka môže obsahovať len jeden sellerId"},
        {"^VA^k^VB^k", -508, "Položka môže obsahovať len jeden voucher"},
        {"^S3A^k", -129, "Invalid seller id tag"},
        {"^DX^k\x1B" "1NNN ", -1003, "Cislo v blocku nenajdene"},
        {"^DX\r\n^k", -1003, "CHYBA,Nazov polozky ukoncovacia sekvencia ^k nenajdena"},
        {"^DX^k^Q1^k\x1B" "4ANN 3.00", -117, ""},
    };
    for (const auto& c : cases) {
        const auto f = failureOf([&] { readItem(c.text); });
        EXPECT_EQ(f.first, c.code) << c.text;
        if (!c.message.empty()) {
            EXPECT_EQ(f.second, cp(c.message)) << c.text;
        }
    }
}

TEST(ItemLines, ItemTextEndsWithTheLineAndDropsTheQuantitySign) {
    TextCursor in("^DRozok^k^Q-1.000\x1B" "1NNN 12.50\r\nnext");
    EXPECT_EQ(readEscItemText(in), "^DRozok^k^Q1.000\x1B" "1NNN 12.50\r");
    EXPECT_EQ(in.pos(), in.text().size() - 4);
    TextCursor open("^Q 2^DA^k");
    EXPECT_EQ(readEscItemText(open), "^Q 2^DA^k");
}

TEST(ReceiptScan, TypeAmountAndPayments) {
    const std::string item = "^DA^k^Q1^k\x1B" "1NNN 5.00\r\n";
    auto vk = scan("\x1BV\x1B" "b\x1Bk 5.00\r\n\x1BP1 2.00\r\n\x1BP1 3.00\r\n\x1BP9 1.00\x1BP0 1.00\r\n");
    EXPECT_EQ(vk->receiptType(), VK);
    EXPECT_DOUBLE_EQ(vk->payments()[0], 5.00);
    EXPECT_DOUBLE_EQ(vk->payments()[8], 0);
    auto vy = scan("\x1Bv\x1Bk 5.00\r\n\x1BP2 4.00\r\n");
    EXPECT_DOUBLE_EQ(vy->amount(), -5.00);
    EXPECT_DOUBLE_EQ(vy->payments()[1], -4.00);
    auto early = scan("\x1Bk -5.00\r\n\x1Bv");
    EXPECT_DOUBLE_EQ(early->amount(), -5.00);
    EXPECT_EQ(early->receiptType(), VY);
    // The "^" right after the amount ends the number and the ^e sequence is lost.
    auto lost = scan("\x1B" "b" + item + "\x1Bk 5.00^ea@b.sk^k");
    EXPECT_EQ(lost->text(), "");
    EXPECT_EQ(failureOf([&] { scan("\x1B" "b" + item + "\x1Bk 5.00\r\n\x1Bk 5.00"); }),
              std::make_pair(-553, cp("Sekvencia 'ESC k' použitá viackrát v doklade.")));
    EXPECT_EQ(failureOf([&] { scan("\x1B" "b\x1Bk 10.00\r\n"); }).first, -116);
    EXPECT_EQ(failureOf([&] { scan("\x1B" "b" + item + "\x1BP1 5"); }).first, -550);
}

TEST(ReceiptScan, LoadOnceUnlessRewound) {
    EscAttributesLoader loader("\x1B" "b^DA^k^Q1^k\x1B" "1NNN 5.00\r\n\x1Bk 5.00", scanSettings());
    const auto first = loader.load();
    EXPECT_EQ(failureOf([&] { loader.load(); }), std::make_pair(-1100, cp("vstupný súbor neexisuje")));
    loader.rewind();
    const auto again = loader.load();
    EXPECT_DOUBLE_EQ(again->amount(), first->amount());
    EXPECT_EQ(again->items().size(), 1u);
}

TEST(ReceiptScan, ParagonInvoiceCustomerAndEmail) {
    const std::string item = "^DA^k^Q1^k\x1B" "1NNN 5.00\r\n";
    const std::string total = "\x1Bk 5.00\r\n";
    const struct {
        std::string text;
        int code;
        std::string message;
    } refusals[] = {
        {"\x1Bv^P20240115103000123^k" + total, -126, "Paragon sequence on type: VY"},
        {"^P20240115103000123^k" + total, -126, "Paragon sequence on type: PD"},
        {"\x1B" "b^P20241315103000123^k" + item + total, -124, "chyba v čísle paragonu"},
        {"\x1B" "b^P20240230103000123^k" + item + total, -124, "chyba v čísle paragonu"},
        {"\x1B" "b^P20240331023000123^k" + item + total, -124, "chyba v čísle paragonu"},  // skipped hour
        {"\x1B" "b^P2024011510300^k" + item + total, -124, "chyba v čísle paragonu"},
        {"\x1B" "b^P20240115103000000^k" + item + total, -124, "Paragon number is not valid"},
        {"\x1B" "b^P20240115103000-5^k" + item + total, -124, "Paragon number is not valid"},
        {"\x1B" "b^IF1^k\x1B" "0NNN 1.00" + total, -553, "Sekvencia ^I použitá v nesprávnom type dokladu."},
        {"\x1B" "B^IF1^k^IF2^k\x1B" "0NNN 1.00" + total, -508, "Sekvencia ^I použitá viacnásobne v tom istom doklade."},
        {"\x1B" "B^IF1^k" + total, -114, "Chýbajúce riadiace sekvencie <ESC>0NNN, <ESC>9ANN "},
        {"\x1B" "B^IF1^k\x1B" "9ANN 150.00" + total, -503, "Vadné znamienko pri cene faktúry"},
        {"\x1B" "B^IF1^k\x1B" "0NNN -1.00" + total, -503, "Vadné znamienko pri cene faktúry"},
        {"\x1B" "b^c1 1^k^c9" + item + total, -508, "Bloček môže obsahovať iba jeden typ zákazníka"},
        {"\x1B" "b^c5 1^k" + item + total, -553, "Sekvencia ^c vadný parameter."},
    };
    for (const auto& r : refusals) {
        const auto f = failureOf([&] { scan(r.text); });
        EXPECT_EQ(f.first, r.code) << r.text;
        EXPECT_EQ(f.second, cp(r.message)) << r.text;
    }
    // Invoice amount anywhere in the text; ^P before ^I makes PUF.
    auto puf = scan("\x1B" "B\x1B" "0NNN 150.00\r\n^P20240115103000123^k^IFA 1^k" + total);
    EXPECT_EQ(puf->receiptType(), PUF);
    EXPECT_EQ(puf->invoiceNumber(), "FA 1");
    EXPECT_DOUBLE_EQ(puf->invoiceAmount(), 150.00);
    EXPECT_EQ(puf->paragonNumber(), 123u);
    auto zero = scan("\x1B" "B^IF^k\x1B" "9ANN 0.00\r\n" + total);
    EXPECT_DOUBLE_EQ(zero->invoiceAmount(), 0);

    auto customer = scan(cp("\x1B" "b^c1 12345678^k^eJožo@x.sk^k") + item + total);
    EXPECT_EQ(customer->customerIdType(), 0);
    EXPECT_EQ(customer->customerId(), " 12345678");
    EXPECT_EQ(customer->text(), "Jožo@x.sk");  // UTF-8 in the record
    auto testMode = scan("\x1B" "b^eJozo@x.sk^k" + item + total, true);
    EXPECT_EQ(testMode->text(), "");
    // Sequences inside an item belong to the item and are not seen by the scan.
    EXPECT_EQ(failureOf([&] { scan("\x1B" "b^DA^k\x1Bk 5.00^Q1^k\x1B" "1NNN 5.00\r\n"); }).first, -550);
}

TEST(LocationText, KindsFieldsAndRefusals) {
    auto read = [](const std::string& text) {
        TextCursor in(text);
        return readEscLocation(in);
    };
    auto other = read(cp("^OStánok pri ceste^k"));
    ASSERT_TRUE(dynamic_cast<Other*>(other.get()));
    EXPECT_EQ(dynamic_cast<Other*>(other.get())->text(), "Stánok pri ceste");
    EXPECT_FALSE(read("^Z^K no location"));

    auto address = read("^A\r\nN1234^k\r\nMObec^k\r\nSUlica^k\r\nSNova^k\r\n^O ignored");
    const auto* a = dynamic_cast<Address*>(address.get());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->streetName(), "Nova");  // the later field replaces the earlier one
    EXPECT_EQ(a->municipality(), "Obec");
    EXPECT_EQ(a->propertyRegistrationNumber(), "1234");

    auto gps = read("^G X 48.5\r\nY 17.25");
    const auto* g = dynamic_cast<Gps*>(gps.get());
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(g->AxisX, 48.5);
    EXPECT_DOUBLE_EQ(g->AxisY, 17.25);
    auto onlyX = read("^GX1");
    EXPECT_DOUBLE_EQ(dynamic_cast<Gps*>(onlyX.get())->AxisY, -1);

    EXPECT_EQ(failureOf([&] { read("^A\r\nText with Space\r\n"); }).first, -1003);
    EXPECT_EQ(failureOf([&] { read("^O^k"); }).first, -507);
    EXPECT_EQ(failureOf([&] { read("^G X"); }).first, -1003);
    EXPECT_EQ(failureOf([&] { read("^G X\r\n"); }).first, -502);
}
