/*
 * Builds the printed text of a sales summary by appending to one buffer. formatSummaryText checks
 * the width, then passes a single Report through the header, the VAT lines and the later sections,
 * so the order of the calls is the order on paper. vatLines also adds up the sums that the
 * recapitulation prints, so it has to run first. Padding counts bytes, which equals columns
 * because CP1250 has one byte per character; UTF-8 text put into a padded field would shift the
 * amounts.
 */
#include "summaries/SummaryText.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace {

// Captions are UTF-8 in the source; the report is CP1250.
std::string ansi(const char* utf8) { return utf8ToCp1250(utf8); }

std::string amountText(double value) {
    // Two decimals, point, minus when negative; an amount that rounds to zero is
    // "0.00", never "-0.00".
    char buf[64];
    // std::to_chars ignores the locale, so the decimal point stays a point whatever language the
    // program runs in. It writes no terminating zero; the string is built from the returned end.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    if (ec != std::errc()) return "0.00";
    std::string s(buf, end);
    // A value such as -0.004 is written as "-0.00", which is why the sign is dropped after
    // formatting and not by testing the value.
    if (s == "-0.00") s = "0.00";
    return s;
}

// Collects the report in chained calls. A field is padded but never cut: text longer than its
// field is written whole and makes the line longer.
class Report {
public:
    explicit Report(int width) : width_(width) {}

    Report& text(std::string_view s) {
        out_ += s;
        return *this;
    }
    Report& dashes(int n) { return repeat('-', n); }
    Report& blanks(int n) { return repeat(' ', n); }
    Report& left(std::string_view s, int n) {
        out_ += s;
        return blanks(n - static_cast<int>(s.size()));
    }
    Report& right(std::string_view s, int n) {
        blanks(n - static_cast<int>(s.size()));
        out_ += s;
        return *this;
    }
    Report& right(double amount, int n) { return right(amountText(amount), n); }
    Report& eur() { return text(" EUR\r\n"); }
    Report& crlf() { return text("\r\n"); }
    // Moves the buffer out, so it has to be the last call on a report.
    std::string take() { return std::move(out_); }
    int width() const { return width_; }

private:
    // A zero or negative count adds nothing. left and right depend on this when the text is longer
    // than its field, as the cast to size_t would otherwise turn -1 into a huge length.
    Report& repeat(char c, int n) {
        if (n > 0) out_.append(static_cast<size_t>(n), c);
        return *this;
    }
    int width_;
    std::string out_;
};

std::string formatTm(const std::tm& tm, const char* pattern) {
    char buf[64];
    // strftime returns 0 when the result does not fit, which would give an empty string. The
    // longest pattern used here gives 24 characters.
    const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

// Falls back to the bare code, so a regime without a configured name still gets a readable line.
std::string nameOf(const SaleSummary& s, const std::string& code) {
    auto it = s.specialRegimeNames.find(code);
    return it == s.specialRegimeNames.end() ? code : it->second;
}

// The tender of a movement key ("V1", "v10"): its name, or the tag itself when no
// name is configured at that position.
std::string movementTender(const std::string& key, std::span<const std::string> names) {
    int tag = 0;
    // Skips the leading letter and reads the number: "v10" gives 10 and so names[9]. The min keeps
    // the start inside an empty key. If no number can be read, tag stays 0 and the key's own text
    // is returned: "Vx" gives "x", and a lone "V" gives "V".
    std::from_chars(key.data() + std::min<size_t>(1, key.size()), key.data() + key.size(), tag);
    if (tag >= 1 && static_cast<size_t>(tag) <= names.size() && !names[static_cast<size_t>(tag - 1)].empty())
        return names[static_cast<size_t>(tag - 1)];
    return key.size() > 1 ? key.substr(1) : key;
}

void header(Report& r, const SaleSummary& s, const ReportLayout& layout) {
    const int W = r.width();
    const std::string title = summaryKindTitle(s.kind);
    r.dashes(W).crlf();
    r.blanks((W - static_cast<int>(title.size())) / 2).text(title).crlf();
    // tm_year counts from 1900, so 0 is taken as no date, and the second line of dashes is left
    // out.
    if (s.minDate.tm_year != 0) r.dashes(W).crlf();
    if (s.kind == SummaryKind::Daily || s.kind == SummaryKind::Intermediate)
        r.text(ansi("Číslo DU: ")).text(std::to_string(s.closeNumber)).crlf();
    r.text(ansi("Dátum tlače:         ")).text(formatTm(layout.printTime, "%d.%m.%Y %H:%M:%S")).crlf();
    r.text("Od: ").right(s.minNumber, 12).text(formatTm(s.minDate, "  -  %d.%m.%Y %H:%M:%S")).crlf();
    r.text("Do: ").right(s.maxNumber, 12).text(formatTm(s.maxDate, "  -  %d.%m.%Y %H:%M:%S")).crlf();
}

struct VatSums {
    double turnover = 0, vat = 0, base = 0;
};

// Itemizes the turnover free of VAT. P prints the zero lines as well.
void freeBreakdown(Report& r, const SaleSummary& s, bool P) {
    const int W = r.width();
    r.text(ansi("Rozpis oslobodených obratov od DPH:\r\n"));
    for (const auto& [code, amount] : s.specialRegimes) {
        // The code "RND" is skipped here because roundings are printed below from their own four
        // totals.
        if (code == "RND" || (isNearlyZero(amount) && !P)) continue;
        r.text("- ").left(nameOf(s, code), W - 16).right(amount, 10).eur();
    }
    if (!isNearlyZero(s.voSale) || P) r.left(nameOf(s, "+VO"), W - 16).right(s.voSale, 12).eur();
    if (!isNearlyZero(s.voPurchase) || P) r.left(nameOf(s, "-VO"), W - 16).right(s.voPurchase, 12).eur();
    const double up = s.invoiceRoundingUp + s.receiptRoundingUp;
    const double down = s.invoiceRoundingDown + s.receiptRoundingDown;
    // Only a heading without an amount; the roundings up and down follow as indented lines. Those
    // give four columns to "  - " and so use an 8-wide amount instead of 12, which keeps the
    // amounts in one column.
    if (!isNearlyZero(up) || !isNearlyZero(down) || P) r.left(nameOf(s, "RND"), W - 16).crlf();
    if (!isNearlyZero(up) || P) r.text("  - ").left(nameOf(s, "+RND"), W - 16).right(up, 8).eur();
    if (!isNearlyZero(down) || P) r.text("  - ").left(nameOf(s, "-RND"), W - 16).right(down, 8).eur();
}

VatSums vatLines(Report& r, const SaleSummary& s, bool P) {
    // Three equal amount columns remain after the rate (2), "%" (1) and " EUR" (4). Width 40 gives
    // C = 11, and 2 + 1 + 33 + 4 = 40.
    const int C = (r.width() - 7) / 3;
    std::vector<std::pair<double, VatTotal>> lines(s.vatTotals.begin(), s.vatTotals.end());
    // Ordered by VAT class, not by rate; the stable sort keeps rates of the same class in the
    // order the summary gave them.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.second.vatClass < b.second.vatClass; });
    VatSums sums;
    for (const auto& [rate, t] : lines) {
        // Added before the decision to print, so a rate whose line is left out still counts in the
        // recapitulation. The zero rate adds to the turnover but not to the base.
        sums.turnover += t.turnover;
        sums.vat += t.vat;
        if (rate != 0) sums.base += t.turnover - t.vat;
        // Classes up to 3 are printed even with no turnover; a higher class needs some.
        if (t.vatClass <= 3 || !isNearlyZero(t.turnover)) {
            r.right(std::to_string(static_cast<long long>(rate)), 2).text("%");
            if (rate != 0)
                r.right(t.turnover - t.vat, C).right(t.vat, C).right(t.turnover, C);
            else
                r.blanks(C).blanks(C).right(t.turnover - (s.voSale + s.voPurchase), C);
            r.eur();
        }
        // Follows the zero rate even if its own line was left out. A summary with no zero rate in
        // vatTotals gets no breakdown.
        if (rate == 0) freeBreakdown(r, s, P);
    }
    return sums;
}

void itemLine(Report& r, const std::string& name, const ItemTotal& t) {
    r.left(name, r.width() - 18).right(std::to_string(t.count), 4).right(t.amount, 10).eur();
}

}  // namespace

std::string summaryKindTitle(SummaryKind kind) {
    switch (kind) {
        case SummaryKind::Daily: return ansi("DENNÁ UZÁVIERKA");
        case SummaryKind::Monthly: return ansi("MESAČNÁ UZÁVIERKA");
        case SummaryKind::Intermediate: return ansi("PRIEBEŽNÁ UZÁVIERKA");
        case SummaryKind::Filtered: return ansi("SÚHRNNÁ UZÁVIERKA");
        default: return "NULL";
    }
}

std::string receiptTypeName(char type) {
    // Case matters: 'b' and 'B', like 'v' and 'V', are different types.
    switch (type) {
        case 'b': return "Doklady";
        case 'B': return ansi("Faktúry");
        case 'V': return "Vklad";
        case 'v': return ansi("Výber");
        case 'N': return ansi("Neplatné");
        default: return ansi("Nezaradené");
    }
}

std::string formatSummaryText(const ReportLayout& layout, const SaleSummary& s) {
    const int W = layout.lineWidth;
    // Checked before any field is computed, since the widths below are found by subtracting from
    // W.
    if (W < kMinReportWidth)
        throw FmException(kSummaryTextError, "Summary report cannot be built: line width " + std::to_string(W) +
                                                 " is below " + std::to_string(kMinReportWidth));
    const bool P = layout.printZeroLines;
    const int C = (W - 7) / 3;
    Report r(W);

    header(r, s, layout);
    r.text("-- Obrat").dashes(W - 8).crlf();
    r.text(ansi("[DPH] [Základ]       [Daň]    [Obrat]\r\n"));
    const VatSums sums = vatLines(r, s, P);
    if (!isNearlyZero(s.invoicePayments) || P)
        r.left(ansi("Úhrada Faktúry"), W - 18).right(s.invoicePayments, 14).eur();

    // The caption takes 22 columns: width 40 gives 9 dashes on each side.
    const int H = (W - 22) / 2;
    r.dashes(H).text(ansi(" Rekapitulácia obratu ")).dashes(H).crlf();
    // Three blanks stand where the VAT lines have the rate and "%", so the sums fall under the
    // same columns. Invoice payments and both roundings enter only the turnover here.
    r.blanks(3)
        .right(sums.base, C)
        .right(sums.vat, C)
        .right(sums.turnover + s.invoicePayments + s.receiptRounding + s.invoiceRounding, C)
        .eur();

    // The two captions take 29 columns, so at the minimum width no dashes are left between them.
    r.text("-- POHYBY ").dashes(W - 29).text(ansi(" Počet --- Suma ---\r\n"));
    for (const auto& [type, ca] : s.receiptTypes) {
        // Deposits and withdrawals are left to the next loop, which prints them by tender.
        if (type == 'V' || type == 'v') continue;
        r.left(receiptTypeName(type), W - 18).right(std::to_string(ca.count), 4).right(ca.amount, 10).eur();
    }
    bool deposits = false, withdrawals = false;
    for (const auto& [key, ca] : s.movements) {
        // The heading is printed at the first key of its kind and not again, so the movements must
        // give the keys of one kind together.
        if (!key.empty() && key[0] == 'V' && !deposits) {
            r.text("Vklad").crlf();
            deposits = true;
        } else if (!key.empty() && key[0] == 'v' && !withdrawals) {
            r.text(ansi("Výber")).crlf();
            withdrawals = true;
        }
        r.text("  - ")
            .left(movementTender(key, layout.tenderNames), W - 22)
            .right(std::to_string(ca.count), 4)
            .right(ca.amount, 10)
            .eur();
    }

    double negativeSum = 0;
    // Rounding entries are neither listed nor added to negativeSum; counting the others first
    // avoids a heading with nothing under it.
    const auto shown = std::count_if(s.negativeItems.begin(), s.negativeItems.end(),
                                     [](const auto& e) { return e.second.negativeType != kNegativeTypeRound; });
    if (shown > 0 || P) {
        r.text(ansi("-- ZÁPORNÉ POLOŽKY ")).dashes(W - 19).crlf();
        for (const auto& [name, t] : s.negativeItems) {
            if (t.negativeType == kNegativeTypeRound) continue;
            itemLine(r, name, t);
            negativeSum += t.amount;
        }
    }
    if (!s.correctionItems.empty() || P) {
        r.text(ansi("-- OPRAVNÉ POLOŽKY ")).dashes(W - 19).crlf();
        for (const auto& [name, t] : s.correctionItems) {
            itemLine(r, name, t);
            negativeSum += t.amount;
        }
    }
    if (!s.correctionItems.empty() || !s.negativeItems.empty() || P) {
        r.dashes(W).crlf();
        r.left(ansi("ZÁPORNÝ OBRAT"), W - 14).right(negativeSum, 10).eur();
    }

    r.text("-- ROZPIS PLATIDIEL ").dashes(W - 20).crlf();
    for (const auto& [tag, amount] : s.tenders) {
        // A tag with no configured position is skipped. Testing for less than 1 first keeps a
        // negative tag from becoming a large size_t.
        if (tag < 1 || static_cast<size_t>(tag) > layout.tenderNames.size()) continue;
        const std::string& name = layout.tenderNames[static_cast<size_t>(tag - 1)];
        // The amount's field shrinks by the length of the name, so amounts end in the same column:
        // width 40 and a 5-character name leave 31, and 5 + 31 + 4 = 40.
        r.text(name).right(amount, W - static_cast<int>(name.size()) - 4).eur();
    }
    return r.take();
}
