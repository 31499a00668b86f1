// The report text byte for byte: golden CP1250 files of the X report over the
// fixture, and the layout rules that the golden files do not show.
#include "SummaryFixture.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "summaries/SummaryText.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sumtest {
namespace {

std::filesystem::path golden(const std::string& name) { return std::filesystem::path(SUMMARIES_DATA_DIR) / name; }

// ORVIK_UPDATE_GOLDEN=1 rewrites the files (review the difference before committing).
void expectGolden(const std::string& name, const std::string& actual) {
    // Any value of the variable counts, even 0. The comparison below then reads back the file just
    // written, so such a run proves little more than that the text is not empty.
    if (std::getenv("ORVIK_UPDATE_GOLDEN")) testsupport::writeFile(golden(name), actual);
    const std::string expected = testsupport::readFile(golden(name));
    ASSERT_FALSE(expected.empty()) << "missing " << golden(name);
    // The bytes are compared in CP1250; only the failure message is converted, to be readable in a
    // UTF-8 terminal.
    EXPECT_EQ(actual, expected) << cp1250ToUtf8(actual);
}

class SummaryTextTest : public SummaryTest {
protected:
    // Makes a new service per call over the same file, so one test can compare widths and settings
    // on identical receipts.
    std::string report(int16_t width, bool zeroLines, SummaryKind kind = SummaryKind::Intermediate,
                       const Interval& range = {}) {
        ConfigLocator::update([&](AppConfig& c) { c.printZeroLines = zeroLines; });
        auto service = makeService(width);
        // The file outlives the service, and a second writeFixture would add the receipts again.
        if (!written) writeFixture(*service);
        written = true;
        const int32_t n = service->makeSummaryText("CHDU-1", kind, range);
        const std::string text = service->getText();
        // The returned length counts bytes of the CP1250 text, not of its UTF-8 form.
        EXPECT_EQ(n, static_cast<int32_t>(text.size()));
        return text;
    }
    bool written = false;
};

// The X report over the open receipts; the report over 25 October (one receipt,
// most amounts zero) with and without the zero lines.
TEST_F(SummaryTextTest, GoldenReports) {
    Interval oct25;
    oct25.flags = Interval::ByDates;
    // Both ends are the same midnight. The filter runs up to the day after the end, so the receipt
    // of 23:30 is still inside.
    oct25.from = oct25.to = std::chrono::system_clock::to_time_t(testsupport::localInstant(2026, 10, 25, 0, 0, 0));
    struct Case {
        const char* file;
        int16_t width;
        bool zeroLines;
        SummaryKind kind;
        Interval range;
    };
    const Case cases[] = {
        {"x_report_w40.txt", 40, false, SummaryKind::Intermediate, {}},
        {"x_report_w41.txt", 41, false, SummaryKind::Intermediate, {}},
        {"range_w40.txt", 40, false, SummaryKind::Filtered, oct25},
        {"range_w40_zero_lines.txt", 40, true, SummaryKind::Filtered, oct25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        expectGolden(c.file, report(c.width, c.zeroLines, c.kind, c.range));
    }
}

TEST_F(SummaryTextTest, LinesWithAmountsFillTheWidth) {
    for (int16_t width : {int16_t{40}, int16_t{41}, kMinReportWidth}) {
        const std::string text = report(width, true);
        std::istringstream lines(text);
        // getline cuts at '\n' and leaves the '\r', which is checked and removed before measuring.
        // CP1250 has one byte per character, so size() is the width in columns.
        for (std::string line; std::getline(lines, line);) {
            ASSERT_FALSE(line.empty());
            EXPECT_EQ(line.back(), '\r');
            line.pop_back();
            // The size test comes first because compare throws when its start lies outside the
            // string.
            if (width == 40 && line.size() > 4 && line.compare(line.size() - 4, 4, " EUR") == 0) {
                EXPECT_EQ(line.size(), 40u) << line;
            }
            // Section headings that start with "-- " and rules made of dashes must span the full
            // width. An empty line would also meet the second condition and then fail on its
            // length.
            if (line.rfind("-- ", 0) == 0 || line.find_first_not_of('-') == std::string::npos) {
                EXPECT_EQ(static_cast<int>(line.size()), width) << line;
            }
        }
    }
}

TEST_F(SummaryTextTest, WidthBelowTheMinimumIsAnErrorNotAnEmptyText) {
    auto service = makeService(kMinReportWidth - 1);
    writeFixture(*service);
    // The same receipts give a text at the default width, so the error below comes from the width
    // and not from the data.
    ASSERT_GT(makeService()->makeSummaryText("CHDU-1", SummaryKind::Intermediate, {}), 0);
    try {
        service->makeSummaryText("CHDU-1", SummaryKind::Intermediate, {});
        FAIL() << "no error";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), kSummaryTextError);
    }
    EXPECT_EQ(service->getText(), "");
}

TEST_F(SummaryTextTest, EachTextReplacesThePreviousOne) {
    auto service = makeService();
    writeFixture(*service);
    const int32_t monthly = service->makeSummaryText("CHDU-1", SummaryKind::Monthly, {});
    const std::string first = service->getText();
    const int32_t x = service->makeSummaryText("CHDU-1", SummaryKind::Intermediate, {});
    EXPECT_EQ(static_cast<int32_t>(first.size()), monthly);
    EXPECT_EQ(static_cast<int32_t>(service->getText().size()), x);
    // Lengths alone would not show which report is held; the missing monthly title shows that the
    // old text was replaced and not appended to.
    EXPECT_EQ(service->getText().find(summaryKindTitle(SummaryKind::Monthly)), std::string::npos);
}

// Layout cases on hand-made summaries.
SaleSummary bare(const Clock& clock) {
    SaleSummary s(&clock);
    s.kind = SummaryKind::Filtered;
    s.minNumber = s.maxNumber = "26121400001";
    return s;
}

std::string lines(const SaleSummary& s, bool zeroLines = false) {
    // Tender tags count from 1, so tag 1 is names[0]. Tags 4 to 10 have empty names here, and tag
    // 11 lies beyond the array.
    static const std::string names[10] = {"Hotovost", "Karta", "Stravenky"};
    ReportLayout layout;
    layout.tenderNames = names;
    layout.printZeroLines = zeroLines;
    // Converted so that the expected strings can be written in UTF-8. Padding is counted before
    // that: "Vratné obaly predaj" is 19 columns, then 13 spaces and "2.00 EUR" make 40, though the
    // é takes two bytes.
    return cp1250ToUtf8(formatSummaryText(layout, s));
}

TEST_F(SummaryTextTest, LayoutRules) {
    {
        SCOPED_TRACE("packaging only at 0 %: 0.00 in the line, the amounts in the breakdown");
        SaleSummary s = bare(clock);
        // The 1.50 is all packaging, 2.00 sold less 0.50 bought back, so the 0 % line has 1.50 -
        // 1.50 = 0.00 left.
        s.vatTotals[0] = {1.50, 0, kVatClassFree};
        s.voSale = 2.00;
        s.voPurchase = -0.50;
        const std::string t = lines(s);
        EXPECT_NE(t.find(" 0%                             0.00 EUR\r\n"), std::string::npos) << t;
        EXPECT_NE(t.find("Vratné obaly predaj             2.00 EUR\r\n"), std::string::npos) << t;
        EXPECT_NE(t.find("Vratné obaly výkup             -0.50 EUR\r\n"), std::string::npos) << t;
    }
    {
        SCOPED_TRACE("only rounding down");
        SaleSummary s = bare(clock);
        s.vatTotals[0] = {0, 0, kVatClassFree};
        s.receiptRoundingDown = -0.02;
        const std::string t = lines(s);
        EXPECT_NE(t.find("Zaokrúhlenie            \r\n  - záporné zaokrúhlenie       -0.02 EUR\r\n"),
                  std::string::npos)
            << t;
        EXPECT_EQ(t.find("kladné"), std::string::npos) << t;
    }
    {
        SCOPED_TRACE("negative items only of the rounding kind");
        SaleSummary s = bare(clock);
        // An entry of the rounding type neither opens the section of negative items nor counts in
        // the negative turnover, which stays 0.00 despite the -0.05.
        s.negativeItems["Round"] = {3, -0.05, kNegativeTypeRound};
        const std::string t = lines(s);
        EXPECT_EQ(t.find("ZÁPORNÉ POLOŽKY"), std::string::npos) << t;
        EXPECT_NE(t.find("ZÁPORNÝ OBRAT                   0.00 EUR\r\n"), std::string::npos) << t;
    }
    {
        SCOPED_TRACE("movements on tenders 1 and 3, a tag without a name, tenders beyond the names");
        SaleSummary s = bare(clock);
        // The key is the movement's letter, V for a deposit or v for a withdrawal, followed by the
        // tender tag; the value is count and amount. Tag 7 has an empty name, so its number is
        // printed instead.
        s.movements = {{"V1", {2, 50}}, {"V3", {1, 20}}, {"v1", {1, 30}}, {"v7", {1, 5}}};
        s.tenders = {{1, 10}, {3, 4}, {11, 99}};
        const std::string t = lines(s);
        EXPECT_NE(t.find("Vklad\r\n  - Hotovost             2     50.00 EUR\r\n"
                         "  - Stravenky            1     20.00 EUR\r\n"
                         "Výber\r\n  - Hotovost             1     30.00 EUR\r\n"
                         "  - 7                    1      5.00 EUR\r\n"),
                  std::string::npos)
            << t;
        EXPECT_NE(t.find("Hotovost                       10.00 EUR\r\nStravenky                       4.00 EUR\r\n"),
                  std::string::npos)
            << t;
        // Tag 11 has no place among the ten names, so its amount is left out.
        EXPECT_EQ(t.find("99.00"), std::string::npos) << t;
    }
    {
        SCOPED_TRACE("a sum that is zero at two decimals is never -0.00");
        SaleSummary s = bare(clock);
        // In binary floating point 0.1 + 0.2 - 0.3 is about 5.6e-17, so the first amount ends near
        // -4e-17. Plain two-decimal formatting would keep the sign of both amounts and print
        // -0.00.
        s.vatTotals[23] = {0.1 + 0.2 - 0.3 - 1e-16, -1e-17, 1};
        EXPECT_EQ(lines(s).find("-0.00"), std::string::npos);
    }
}

}  // namespace
}  // namespace sumtest
