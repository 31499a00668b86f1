/*
 * Pins the tables that turn numeric receipt codes into short texts and back, and the writing of
 * rates and amounts as text. The fixed tables are checked in both directions and by size. The two
 * directions fail differently: codeText() falls back to the smallest code for an unknown number,
 * while codeOf() refuses an unknown text with -507. vatRates() builds a table of the same kind
 * from seven configured rates, and the two item code maps are searched directly by a
 * four-character code.
 */
#include "EkasaTestUtil.h"
#include "ekasa/CodeTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace EKasa;
using ekasatest::cp;
using ekasatest::failureOf;

namespace {

struct CodeRow {
    const CodeTable* table;
    const char* tableName;
    int32_t code;
    const char* text;
};

// Item types begin at 1, the other tables at 0. Empty texts are real entries, as for customer type
// 4, and must lead back to their code too.
const CodeRow kCodeRows[] = {
    {&receiptTypes, "receiptTypes", 0, "PD"},      {&receiptTypes, "receiptTypes", 1, "UF"},
    {&receiptTypes, "receiptTypes", 2, "ND"},      {&receiptTypes, "receiptTypes", 3, "VY"},
    {&receiptTypes, "receiptTypes", 4, "VK"},      {&receiptTypes, "receiptTypes", 5, "PPD"},
    {&receiptTypes, "receiptTypes", 6, "PUF"},     {&customerIdTypes, "customerIdTypes", 0, "ICO"},
    {&customerIdTypes, "customerIdTypes", 1, "DIC"}, {&customerIdTypes, "customerIdTypes", 2, "IC_DPH"},
    {&customerIdTypes, "customerIdTypes", 3, "INE"}, {&customerIdTypes, "customerIdTypes", 4, ""},
    {&itemTypes, "itemTypes", 1, "K"},             {&itemTypes, "itemTypes", 2, "VO"},
    {&itemTypes, "itemTypes", 3, "V"},             {&itemTypes, "itemTypes", 4, "O"},
    {&itemTypes, "itemTypes", 5, "Z"},             {&itemTypes, "itemTypes", 6, "OZ"},
    {&itemTypes, "itemTypes", 7, "VP"},            {&specialRegulations, "specialRegulations", 0, ""},
    {&specialRegulations, "specialRegulations", 1, "OOD"}, {&specialRegulations, "specialRegulations", 2, "PDP"},
    {&specialRegulations, "specialRegulations", 3, "CK"},  {&specialRegulations, "specialRegulations", 4, "PT"},
    {&specialRegulations, "specialRegulations", 5, "UD"},  {&specialRegulations, "specialRegulations", 6, "ZPS"},
    {&specialRegulations, "specialRegulations", 7, "RND"}, {&sellerIdTypes, "sellerIdTypes", 0, ""},
    {&sellerIdTypes, "sellerIdTypes", 1, "DIC"},   {&sellerIdTypes, "sellerIdTypes", 2, "IC_DPH"},
};

}  // namespace

TEST(CodeTables, EveryCodeAndTextBothWays) {
    for (const auto& r : kCodeRows) {
        SCOPED_TRACE(std::string(r.tableName) + " " + std::to_string(r.code));
        EXPECT_EQ(codeText(*r.table, r.code), r.text);
        EXPECT_EQ(codeOf(*r.table, r.text), r.code);
    }
    // The sizes add up to the 30 rows above, so an entry added to a table fails here until
    // kCodeRows lists it.
    EXPECT_EQ(receiptTypes.size(), 7u);
    EXPECT_EQ(customerIdTypes.size(), 5u);
    EXPECT_EQ(itemTypes.size(), 7u);
    EXPECT_EQ(specialRegulations.size(), 8u);
    EXPECT_EQ(sellerIdTypes.size(), 3u);
}

// The text does not show that a code was unknown: 0 and 9 are no item types, yet both read as "K",
// the text of code 1. Customer type 4 is no such case, as its own text is empty.
TEST(CodeTables, UnknownCodeGivesTextOfSmallestCode) {
    EXPECT_EQ(codeText(itemTypes, 9), "K");
    EXPECT_EQ(codeText(itemTypes, 0), "K");
    EXPECT_EQ(codeText(receiptTypes, 7), "PD");
    EXPECT_EQ(codeText(customerIdTypes, 4), "");
    EXPECT_EQ(codeText(customerIdTypes, -3), "ICO");
}

TEST(CodeTables, UnknownTextIsRefused) {
    struct Row { const CodeTable* table; const char* text; const char* field; const char* message; };
    // Case counts, so "pd" is no receipt type. The message names the field, or the refused text
    // itself when the field is empty, as with "ICO".
    const Row rows[] = {
        {&receiptTypes, "XX", "ReceiptType", "Hodnota ReceiptType nie je podla wsdl šablóny"},
        {&receiptTypes, "pd", "ReceiptType", "Hodnota ReceiptType nie je podla wsdl šablóny"},
        {&itemTypes, "", "ItemType", "Hodnota ItemType nie je podla wsdl šablóny"},
        {&sellerIdTypes, "ICO", "", "Hodnota ICO nie je podla wsdl šablóny"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        auto [code, msg] = failureOf([&] { codeOf(*r.table, r.text, r.field); });
        EXPECT_EQ(code, -507);
        EXPECT_EQ(msg, cp(r.message));
    }
}

TEST(CodeTables, VatRateTextsFollowTheGivenRates) {
    // The position of a rate in the list is its VAT level, 0 to 6.
    const CodeTable defaults = vatRates({20, 10, 0, 5, 20, 10, 0});
    const char* expected[] = {"20.00", "10.00", "0.00", "5.00", "20.00", "10.00", "0.00"};
    for (int32_t level = 0; level < 7; ++level) EXPECT_EQ(codeText(defaults, level), expected[level]);
    // Basic and earlier basic rate both 20 %: the smallest level wins.
    EXPECT_EQ(codeOf(defaults, "20.00"), 0);
    EXPECT_EQ(codeOf(defaults, "0.00"), 2);

    // With level 0 moved to 23, "20.00" is found at level 4 alone, so the same text has another
    // level under other rates.
    const CodeTable changed = vatRates({23, 19, 0, 5, 20, 10, 0});
    EXPECT_EQ(codeOf(changed, "20.00"), 4);
    EXPECT_EQ(codeOf(changed, "23.00"), 0);
    // Level 2 is tax free whatever is configured for it.
    EXPECT_EQ(codeText(vatRates({23, 19, 7, 5, 20, 10, 0}), 2), "0.00");
}

TEST(CodeTables, FormatVatRateAndAmountText) {
    EXPECT_EQ(formatVatRate(23), "23.00");
    EXPECT_EQ(formatVatRate(0), "0.00");
    EXPECT_EQ(formatVatRate(99), "99.00");

    struct Row { bool forced; double amount; const char* text; };
    // An unforced zero gives no text, a forced one "0.00". -0.001 is not zero, so it is written
    // even unforced, and it loses its sign when rounding leaves 0.00.
    const Row rows[] = {
        {false, 0.0, ""},      {false, -0.0, ""},       {true, 0.0, "0.00"},   {true, -0.0, "0.00"},
        {false, -12.5, "-12.50"}, {false, 12.345, "12.35"}, {false, 1e7, "10000000.00"},
        {false, -0.001, "0.00"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.amount);
        EXPECT_EQ(amountText(r.forced, r.amount), r.text);
    }
    // NaN comes out as text and is not refused, so amountText() is no check of the number.
    EXPECT_EQ(amountText(false, std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(CodeTables, ItemCodesToItemTypes) {
    // Every existing code, grouped by what its characters say.
    struct Group { std::vector<const char*> codes; int32_t type; };
    // O in third place gives type 4 whatever stands around it. Otherwise B, C and D in second
    // place give 5, 6 and 7, and A gives 3 except in 8ANN and 6ANC. Type 9 has no entry in
    // itemTypes, where codeText() answers "K" for it.
    const Group groups[] = {
        {{"1NNN", "1NNR", "2NNN", "2NNR", "GNNN", "GNNR", "3NNN", "3NNP", "3NNK", "3NNT", "3NNU", "3NNZ", "7NNN"}, 1},
        {{"8ANN"}, 2},
        {{"4ANN", "4ANR", "5ANN", "5ANR", "HANN", "HANR", "6ANN", "6ANP", "6ANK", "6ANT", "6ANU", "6ANZ"}, 3},
        {{"1NON", "1NOR", "2NON", "2NOR", "GNON", "GNOR", "3NON", "3NOP", "3NOK", "3NOT", "3NOU", "3NOZ",
          "4AON", "4AOR", "5AON", "5AOR", "HAON", "HAOR", "6AON", "6AOP", "6AOK", "6AOT", "6AOU", "6AOZ",
          "4BON", "4BOR", "5BON", "5BOR", "HBON", "HBOR", "6BON", "6BOP", "6BOK", "6BOT", "6BOU", "6BOZ",
          "4CON", "4COR", "5CON", "5COR", "HCON", "HCOR", "6CON", "6COP", "6COK", "6COT", "6COU", "6COZ",
          "4DON", "4DOR", "5DON", "5DOR", "HDON", "HDOR", "6DON", "6DOP", "6DOK", "6DOT", "6DOU", "6DOZ",
          "7NON", "8AON"}, 4},
        {{"4BNN", "4BNR", "5BNN", "5BNR", "HBNN", "HBNR", "6BNN", "6BNP", "6BNK", "6BNT", "6BNU", "6BNZ"}, 5},
        {{"4CNN", "4CNR", "5CNN", "5CNR", "HCNN", "HCNR", "6CNN", "6CNP", "6CNK", "6CNT", "6CNU", "6CNZ"}, 6},
        {{"4DNN", "4DNR", "5DNN", "5DNR", "HDNN", "HDNR", "6DNN", "6DNP", "6DNK", "6DNT", "6DNU", "6DNZ"}, 7},
        {{"3NNC", "6ANC"}, 9},
    };
    std::size_t count = 0;
    for (const auto& g : groups) {
        for (const char* c : g.codes) {
            SCOPED_TRACE(c);
            auto it = itemCodeTypes.find(c);
            ASSERT_NE(it, itemCodeTypes.end());
            EXPECT_EQ(it->second, g.type);
            ++count;
        }
    }
    // With 126 codes listed and found in a map of 126, no code can be in the map that the groups
    // leave out.
    EXPECT_EQ(count, 126u);
    EXPECT_EQ(itemCodeTypes.size(), 126u);
    // A code is looked up whole, so "1NN" and "1NNNN" miss. The ending R does not go with 3 or 6,
    // nor P with 1.
    for (const char* missing : {"9NNN", "1ANN", "4NNN", "3NNR", "1NNP", "7NNR", "8NNN", "1NN", "1NNNN"})
        EXPECT_EQ(itemCodeTypes.count(missing), 0u) << missing;
}

TEST(CodeTables, ItemCodeRegulations) {
    struct Row { const char* code; int32_t regulation; };
    // The last character decides: N, P, K, T, U, Z and C give 1 to 7 in this order, whatever the
    // middle ones are.
    const Row rows[] = {{"3NNN", 1}, {"3NOP", 2}, {"3NNK", 3}, {"6DOT", 4}, {"6BNU", 5},
                        {"6CNZ", 6}, {"3NNC", 7}, {"6ANC", 7}, {"6ANN", 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        auto it = itemCodeRegulations.find(r.code);
        ASSERT_NE(it, itemCodeRegulations.end());
        EXPECT_EQ(it->second, r.regulation);
    }
    // Of the 126 item codes 13 begin with 3 and 49 with 6. A lookup for another code, such as
    // 1NNN, finds nothing and has to allow for that.
    EXPECT_EQ(itemCodeRegulations.size(), 62u);
    for (const auto& [code, reg] : itemCodeRegulations) EXPECT_TRUE(code[0] == '3' || code[0] == '6') << code;
    EXPECT_EQ(itemCodeRegulations.count("1NNN"), 0u);
    EXPECT_EQ(itemCodeRegulations.count("HBNR"), 0u);
}
