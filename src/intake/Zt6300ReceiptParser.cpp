/*
 * Turns the print text of a POS, in which '^' and ESC start commands, into the bytes for the
 * receipt printer. One pass walks the text with a cursor in ParseState; handlers append to the
 * output and move the cursor on. Item lines add their amounts to members shared by the handlers,
 * and the total line reads these for the VAT recapitulation and the cash line, so items have to
 * come before the total. At the end the header, number lines and body are joined, VAT tags
 * removed, and the registration text appended with its position in front. The zt6300 functions at
 * the end are free helpers.
 */
#include "intake/Zt6300ReceiptParser.h"

#include "config/Constants.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/TimeUtil.h"
#include "intake/PrintDataConstants.h"
#include "intake/detail/PrintDataHelpers.h"
#include "ekasa/ReceiptTotals.h"
#include "foundation/Utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using namespace intake_detail;
using namespace zt6300;

namespace {

constexpr char ESC = '\x1b';
constexpr size_t npos = std::string_view::npos;

// Fixed texts: source literals in UTF-8, converted once to the page where they go.
struct Texts {
    // printer texts (code page 852)
    std::string dic = utf8ToCp852("DIČ:");
    std::string icDph = utf8ToCp852("IČ DPH:");
    // Indexed by the digit after "^c" minus '1', so the order here is part of the command's
    // meaning: "^c1" takes the first label, "^c4" the last.
    std::array<std::string, 4> customerIdLabels{utf8ToCp852("Odberateľ IČO:"), utf8ToCp852("Odberateľ DIČ:"),
                                                utf8ToCp852("Odberateľ IČ DPH:"), utf8ToCp852("Odberateľ INÉ:")};
    std::string withdrawalTitle = utf8ToCp852("V Ý B E R\r\n");
    // Plain ASCII reads the same in both code pages, so this title needs no conversion.
    std::string depositTitle = "V K L A D\r\n";
    std::string voucherPayment = utf8ToCp852("Úhrada poukazom č.");
    std::string invoicePayment = utf8ToCp852("Úhrada faktúry číslo:");
    std::string date = utf8ToCp852("   Dátum:");
    std::string time = utf8ToCp852("  Čas:");
    std::string cash = utf8ToCp852("Hotovosť");
    std::string reverseChargeNote = utf8ToCp852("Prenesenie daňovej povinnosti\r\n");
    std::string invalidDocumentBanner =
        std::string(printdata::fontA) + utf8ToCp852("      N E P L A T N Ý   D O K L A D\r\n");
    std::string columnHeader = utf8ToCp852("[DPH] [Základ]       [Daň]   [Obrat]\r\n");
    std::string recapCaption = utf8ToCp852(" Rekapitulácia ");
    // messages (code page 1250)
    std::string unknownItemCode = utf8ToCp1250("Neznámy identifikátor typu položky [");
    std::string incompleteS = utf8ToCp1250("^S neúplná sekvencia");
    std::string badCreateDate = utf8ToCp1250("Hodnota CreateDate nie je podla wsdl šablóny");
    std::string tooLong = utf8ToCp1250(
        "Doklad je príliš dlhý: registračný blok leží za hranicou 65535 bajtov, ktorú CHDU vie adresovať");
    std::string barcodeTooLong = utf8ToCp1250("Čiarový kód má viac ako 255 bajtov dát");
};

// Built on the first call, so no conversion runs during static initialisation.
const Texts& texts() {
    static const Texts t;
    return t;
}

// Constant labels of the regime, packaging, rounding and invoice codes.
std::string tagged(std::string_view four) {
    // The tags let blankAll and removeVatTags find a printed label without touching the same four
    // characters inside an item's text. They do not reach the paper, so a label counts as four
    // columns.
    return std::string(printdata::vatTagOpen) + std::string(four) + std::string(printdata::vatTagClose);
}

// Labels come in pairs of four visible characters. The '-' in the second of a pair is more than
// print: Vat's constructor looks for it to decide whether amounts are added or subtracted, so a
// negative label without it would turn the sign of its totals.
struct ConstLabels {
    std::string exempt = tagged(" OOD"), exemptNeg = tagged("-OOD");
    std::string reverseCharge = tagged(" PDP"), reverseChargeNeg = tagged("-PDP");
    std::string travel = tagged("  CK"), travelNeg = tagged("- CK");
    std::string usedGoods = tagged("  PT"), usedGoodsNeg = tagged("- PT");
    std::string artWorks = tagged("  UD"), artWorksNeg = tagged("- UD");
    std::string collector = tagged(" ZPS"), collectorNeg = tagged("-ZPS");
    std::string packaging = "    ", packagingNeg = "   -";
    std::string rounding = " RND", roundingNeg = "-RND";
    std::string invoice = "  UF", invoiceNeg = "- UF";
};

// The Vat entries keep plain pointers to these strings, so the object has to outlive every parser;
// a static one does.
const ConstLabels& constLabels() {
    static const ConstLabels l;
    return l;
}

// The untagged regime codes, in the order of the recapitulation rows.
constexpr std::array<std::string_view, 12> regimeCodes = {" OOD", " PDP", "  CK", "  PT", "  UD", " ZPS",
                                                          "    ", "   -", " RND", "-RND", "  UF", "- UF"};

// First occurrence of a fixed needle at or after a position, remembering the last
// answer so that repeated searches over the same stretch stay linear.
struct Finder {
    std::string_view text;
    std::string_view needle;
    // Where the remembered search began; together with pos it marks a stretch known to hold no
    // needle.
    size_t from = 0;
    size_t pos = 0;
    bool valid = false;

    size_t find(size_t start) {
        // The old answer still holds when the new start lies between the earlier start and the
        // hit. After a search from 10 that hit at 50, a search from 30 gives 50 at once, while one
        // from 51 looks again. A remembered npos answers any later start, but a start before
        // `from` searches anew.
        if (valid && start >= from && (pos == npos || pos >= start)) return pos;
        from = start;
        pos = start >= text.size() ? npos : text.find(needle, start);
        valid = true;
        return pos;
    }
};

// Upper case alone counts here, so ordinaryChar decodes "~1B" and prints "~1b" as it stands;
// decodeHexEscapes goes by hexValue and takes both.
bool isUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// The result -1 means no hex digit; decodeHexEscapes uses it as its test.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// A fixed ASCII set, so that letters of code page 852 depend on no locale and do not reach
// std::isspace as negative values.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Width is counted in bytes, which are columns in a single-byte code page. A longer text comes
// back whole: the column shifts, but no digit is lost.
std::string padLeft(std::string s, int width) {
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
    return s;
}
std::string amountIn(double value, int width) { return padLeft(formatDecimal(value, 2), width); }

// Two digits with zero fill for 0..9, otherwise the plain number.
std::string twoDigits(int v) {
    if (v >= 0 && v < 10) return std::string(1, '0') + static_cast<char>('0' + v);
    return std::to_string(v);
}

// Replaces every occurrence of `needle` (left to right, not overlapping) by four blanks.
std::string blankAll(const std::string& text, std::string_view needle) {
    // An empty needle would be found at every position without moving on, and the loop below would
    // not end.
    if (needle.empty()) return text;
    std::string out;
    size_t pos = 0;
    for (size_t hit = text.find(needle); hit != npos; hit = text.find(needle, pos)) {
        out.append(text, pos, hit - pos);
        // Four blanks stand for the whole tagged label because its visible part is four characters
        // wide; the columns behind it stay in place.
        out += "    ";
        pos = hit + needle.size();
    }
    // A hit moves pos at least to the needle's length, so zero means that nothing was found.
    if (pos == 0) return text;
    out.append(text, pos, npos);
    return out;
}

// Every "<orvik:vat>" ... "<#orvik:vat>" pair within one line is replaced by what
// lies between them; the inner part is greedy and never crosses CR or LF, so of
// two tagged labels on a line only the outermost tags go.
std::string removeVatTags(const std::string& text) {
    const std::string_view open = printdata::vatTagOpen, close = printdata::vatTagClose;
    std::string_view t = text;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < t.size()) {
        size_t o = t.find(open, pos);
        if (o == npos) break;
        size_t innerStart = o + open.size();
        size_t lineEnd = t.find_first_of("\r\n", innerStart);
        if (lineEnd == npos) lineEnd = t.size();
        // The position is relative to innerStart, hence the sum when pos is set below. Taking the
        // last closing tag before the line end is what makes the match greedy.
        size_t c = t.substr(innerStart, lineEnd - innerStart).rfind(close);
        if (c == npos) {
            // No later opening on this line can match either.
            out.append(t.substr(pos, lineEnd - pos));
            // The line break itself is not skipped; it is copied with the text before the next
            // opening tag, or by the append after the loop.
            pos = lineEnd;
            continue;
        }
        out.append(t.substr(pos, o - pos));
        out.append(t.substr(innerStart, c));
        pos = innerStart + c + close.size();
    }
    if (pos < t.size()) out.append(t.substr(pos));
    return out;
}

// Puts '-' over the first character behind the opening tag: " 20%" becomes "-20%" and "  CK"
// becomes "- CK". These have to be the exact strings printed by the negative item codes, or
// blankAll would not find them.
std::string negativeVariant(const std::string& code) {
    std::string neg = code;
    if (neg.size() > printdata::vatTagOpen.size()) neg[printdata::vatTagOpen.size()] = '-';
    return neg;
}

}  // namespace

// ---------------------------------------------------------------------------------

Zt6300ReceiptParser::Vat::Vat(const std::string* l, double* t)
    : label(l), target(t), positive(l->find('-') == std::string::npos) {}

// Callers pass the amount without its sign and the label supplies it: 5.00 under "-OOD" lowers the
// exempt total by 5.00. An entry without a target prints its label and counts nowhere.
void Zt6300ReceiptParser::Vat::add(double amount) const noexcept {
    if (!target) return;
    if (positive)
        *target += amount;
    else
        *target -= amount;
}

// The state of a single parse call, made anew each time so that pending texts and modes do not
// pass to the next receipt. The text and the date are views, so the caller's strings must live
// until parse returns. Document kind and amounts are members of the parser instead.
struct Zt6300ReceiptParser::ParseState {
    ParseState(std::string_view t, std::string_view cd)
        : text(t), createDate(cd), caretK{t, "^k"}, crlf{t, "\r\n"}, escP{t, "\x1bP"} {}
    std::string_view text;
    std::string_view createDate;
    std::string out;
    // The cursor. Each handler has to leave it further on than it found it, or the loop in parse
    // would not end.
    size_t i = 0;
    // 0 at first, 2 once "^N" comes while it is still 0, and 1 once a number line was printed
    // outside mode 2. In mode 2 item lines lose their VAT rates; mode 1 lets total print the
    // recapitulation.
    int32_t documentMode = 0;
    // Set by "^t" and kept to the end of the text; numberLine then expects its 19-character
    // layout.
    bool paragonMode = false;
    bool filterMode = false;
    bool customerIdPrinted = false;
    // This and the next two texts wait for the next item line, which prints them if its code or
    // the document kind allows it and drops them otherwise.
    std::string pendingReferenceId;
    std::string pendingVoucherText;
    std::string pendingBuyerTaxId;
    std::string documentTitle;
    // Number lines go right after the header, each ahead of the earlier ones; kept
    // apart so that many of them do not shift the whole text every time.
    std::vector<std::string> numberLines;
    Finder caretK;
    Finder crlf;
    Finder escP;
};

Zt6300ReceiptParser::Zt6300ReceiptParser(const std::array<uint16_t, 7>& rates)
    : exemptCaption_(utf8ToCp1250("Oslobodené od DPH")),
      reverseChargeCaption_(utf8ToCp1250("Prenesená povinnosť")),
      travelAgencyCaption_(utf8ToCp1250("Cestovné kancelárie")),
      usedGoodsCaption_(utf8ToCp1250("Použitý tovar")),
      artWorksCaption_(utf8ToCp1250("Umelecké diela")),
      collectorItemsCaption_(utf8ToCp1250("Zberateľské predmety")),
      packagingBuyBackCaption_(utf8ToCp1250("Vratné obaly výkup")),
      packagingSaleCaption_(utf8ToCp1250("Vratné obaly predaj")),
      roundingCaption_(utf8ToCp1250("Zaokrúhlenie")),
      secondRoundingCaption_(utf8ToCp1250("Zaokrúhlenie")),
      tipsCaption_(utf8ToCp1250("Tringelty")),
      sumText_("Suma celkom: ") {
    reset();
    // This call empties the code table, so it has to run before buildItemCodes adds the codes of
    // the rates.
    buildRegimeCodes();
    buildItemCodes(rates);
}

Zt6300ReceiptParser::~Zt6300ReceiptParser() = default;

// The entry keeps both pointers, so label and target must live as long as the table. The callers
// pass members of the parser and the static labels.
std::shared_ptr<Zt6300ReceiptParser::Vat> Zt6300ReceiptParser::makeEntry(const std::string* label, double* target) {
    return std::make_shared<Vat>(label, target);
}

// The codes of one list share one entry, and a code set again gets the new entry, so
// buildItemCodes can run again with other rates.
void Zt6300ReceiptParser::setCodes(std::initializer_list<const char*> codes, const std::shared_ptr<Vat>& entry) {
    for (const char* code : codes) itemCodes_[code] = entry;
}

// Labels and amounts are numbered differently: labels 0 and 1 count into rateAmounts_ 1 and 2, and
// labels 3 to 6 into the same numbers. Amount 0 belongs to the exempt codes, and label 2 has no
// item code; its rate serves the regime rows of the recapitulation.
void Zt6300ReceiptParser::buildItemCodes(const std::array<uint16_t, 7>& rates) {
    vatRates_ = rates;
    for (size_t k = 0; k < 7; ++k) {
        std::string rate = std::to_string(rates[k]);
        // Keeps the label four characters wide: a rate of 5 gives "  5%" and "- 5%", a rate of 20
        // gives " 20%" and "-20%".
        if (rate.size() < 2) rate.insert(0, 1, ' ');
        rate += '%';
        const std::string open(printdata::vatTagOpen), close(printdata::vatTagClose);
        vatLabels_[k] = open + " " + rate + close;
        vatLabelsNegative_[k] = open + "-" + rate + close;
    }
    // The third character changes its meaning with the class. For 1, 2 and G an 'O' selects the
    // negative label ("1NNN" adds, "1NON" subtracts); for 4, 5 and H it selects the positive one
    // ("4AON" adds, "4ANN" subtracts). A final 'R' leads to the labels 4 to 6.
    setCodes({"1NNN", "4AON", "4BON", "4CON", "4DON"}, makeEntry(&vatLabels_[0], &rateAmounts_[1]));
    setCodes({"1NON", "4ANN", "4BNN", "4CNN", "4DNN"}, makeEntry(&vatLabelsNegative_[0], &rateAmounts_[1]));
    setCodes({"2NNN", "5AON", "5BON", "5CON", "5DON"}, makeEntry(&vatLabels_[1], &rateAmounts_[2]));
    setCodes({"2NON", "5ANN", "5BNN", "5CNN", "5DNN"}, makeEntry(&vatLabelsNegative_[1], &rateAmounts_[2]));
    setCodes({"GNNN", "HAON", "HBON", "HCON", "HDON"}, makeEntry(&vatLabels_[3], &rateAmounts_[3]));
    setCodes({"GNON", "HANN", "HBNN", "HCNN", "HDNN"}, makeEntry(&vatLabelsNegative_[3], &rateAmounts_[3]));
    setCodes({"1NNR", "4AOR", "4BOR", "4COR", "4DOR"}, makeEntry(&vatLabels_[4], &rateAmounts_[4]));
    setCodes({"1NOR", "4ANR", "4CNR", "4DNR"}, makeEntry(&vatLabelsNegative_[4], &rateAmounts_[4]));
    setCodes({"2NNR", "5AOR", "5BOR", "5COR", "5DOR"}, makeEntry(&vatLabels_[5], &rateAmounts_[5]));
    setCodes({"2NOR", "5ANR", "5CNR", "5DNR"}, makeEntry(&vatLabelsNegative_[5], &rateAmounts_[5]));
    setCodes({"GNNR", "HAOR", "HBOR", "HCOR", "HDOR"}, makeEntry(&vatLabels_[6], &rateAmounts_[6]));
    setCodes({"GNOR", "HANR", "HCNR", "HDNR"}, makeEntry(&vatLabelsNegative_[6], &rateAmounts_[6]));
}

void Zt6300ReceiptParser::buildRegimeCodes() {
    const ConstLabels& l = constLabels();
    itemCodes_.clear();
    // Class 3 follows the rule of 1, 2 and G, and class 6 that of 4, 5 and H; the last character
    // picks the regime.
    setCodes({"3NNN", "6AON", "6BON", "6CON", "6DON"}, makeEntry(&l.exempt, &rateAmounts_[0]));
    setCodes({"3NON", "6ANN", "6BNN", "6CNN", "6DNN"}, makeEntry(&l.exemptNeg, &rateAmounts_[0]));
    setCodes({"3NNP", "6AOP", "6BOP", "6COP", "6DOP"}, makeEntry(&l.reverseCharge, &reverseChargeAmount_));
    setCodes({"3NOP", "6ANP", "6BNP", "6CNP", "6DNP"}, makeEntry(&l.reverseChargeNeg, &reverseChargeAmount_));
    setCodes({"3NNK", "6AOK", "6BOK", "6COK", "6DOK"}, makeEntry(&l.travel, &travelAgencyAmount_));
    setCodes({"3NOK", "6ANK", "6BNK", "6CNK", "6DNK"}, makeEntry(&l.travelNeg, &travelAgencyAmount_));
    setCodes({"3NNT", "6AOT", "6BOT", "6COT", "6DOT"}, makeEntry(&l.usedGoods, &usedGoodsAmount_));
    setCodes({"3NOT", "6ANT", "6BNT", "6CNT", "6DNT"}, makeEntry(&l.usedGoodsNeg, &usedGoodsAmount_));
    setCodes({"3NNU", "6AOU", "6BOU", "6COU", "6DOU"}, makeEntry(&l.artWorks, &artWorksAmount_));
    setCodes({"3NOU", "6ANU", "6BNU", "6CNU", "6DNU"}, makeEntry(&l.artWorksNeg, &artWorksAmount_));
    setCodes({"3NNZ", "6AOZ", "6BOZ", "6COZ", "6DOZ"}, makeEntry(&l.collector, &collectorItemsAmount_));
    setCodes({"3NOZ", "6ANZ", "6BNZ", "6CNZ", "6DNZ"}, makeEntry(&l.collectorNeg, &collectorItemsAmount_));
    // Sales, buy-backs and the corrections of each are counted apart, although they share two
    // labels. The recapitulation later joins those that print the same label.
    setCodes({"7NNN"}, makeEntry(&l.packaging, &packagingSaleAmount_));
    setCodes({"8ANN"}, makeEntry(&l.packagingNeg, &packagingBuyBackAmount_));
    setCodes({"8AON"}, makeEntry(&l.packaging, &packagingBuyBackCorrectionAmount_));
    setCodes({"7NON"}, makeEntry(&l.packagingNeg, &packagingSaleCorrectionAmount_));
    // Both rounding codes count into one amount, the second lowering it.
    setCodes({"3NNC"}, makeEntry(&l.rounding, &roundingAmount_));
    setCodes({"6ANC"}, makeEntry(&l.roundingNeg, &roundingAmount_));
    setCodes({"0NNN"}, makeEntry(&l.invoice, &invoicePaymentAmount_));
    setCodes({"9ANN"}, makeEntry(&l.invoiceNeg, &invoicePaymentAmount_));
}

// The width is taken even when the text is empty; the caption then stays as it was. A longer
// caption is cut to 30 bytes so that the amount finds room on its line.
void Zt6300ReceiptParser::setSumText(const std::string& text, int16_t width) {
    sumOutWidth_ = width;
    if (text.empty()) return;
    sumText_ = text.substr(0, 30);
}

// Clears the amounts and the labels to be blanked, but not the document kind, the tenders or the
// computed rounding. parse resets the kind and the used tenders itself.
void Zt6300ReceiptParser::reset() {
    rateAmounts_.fill(0);
    voucherAmounts_.fill(0);
    reverseChargeAmount_ = travelAgencyAmount_ = usedGoodsAmount_ = artWorksAmount_ = collectorItemsAmount_ = 0;
    packagingSaleAmount_ = packagingBuyBackAmount_ = packagingBuyBackCorrectionAmount_ =
        packagingSaleCorrectionAmount_ = 0;
    roundingAmount_ = secondRoundingAmount_ = invoicePaymentAmount_ = tipsAmount_ = 0;
    blankedLabels_.clear();
}

// In test mode the printer sequences passed through here are left out, so the output reads as
// plain text.
std::string Zt6300ReceiptParser::sequenceUnlessTest(std::string_view sequence) const {
    return testMode_ ? std::string() : std::string(sequence);
}

// Either an 'O' in third place or one of the classes 4, 5, 6 and H is enough: "1NON" and "4ANN"
// take a reference id, "1NNN" does not.
bool Zt6300ReceiptParser::takesReferenceId(std::string_view code) const noexcept {
    if (code.size() < 3) return false;
    char c = code[0];
    return code[2] == 'O' || c == '4' || c == '5' || c == '6' || c == 'H';
}

// A 'D' in second place, as in "4DON", asks for the voucher text, which is printed on these two
// kinds of document.
bool Zt6300ReceiptParser::takesVoucherText(std::string_view code) const noexcept {
    return code.size() >= 2 && code[1] == 'D' && (documentKind_ == cashReceipt || documentKind_ == invalidDocument);
}

// --- parse ---------------------------------------------------------------------------

std::string Zt6300ReceiptParser::parse(std::string_view text, std::string_view registrationText,
                                       std::string_view createDate) {
    // escCommand accepts a document kind only while it is none, so the kind of the last receipt
    // has to go before the loop starts.
    documentKind_ = none;
    reset();
    usedTenders_.clear();
    ParseState s(text, createDate);
    s.out.reserve(text.size() * 2 + 1024);
    const size_t n = text.size();
    while (s.i < n) {
        const char c = text[s.i];
        // With the last character handled here, the command handlers may read the character after
        // '^' or ESC without a check of their own.
        if (s.i == n - 1) {
            s.out += c;  // a final '^' or ESC starts no command
            ++s.i;
        } else if (c == '^') {
            caretCommand(s);
        } else if (c == ESC) {
            escCommand(s);
        } else {
            ordinaryChar(s);
        }
    }
    std::string result = header_;
    for (auto it = s.numberLines.rbegin(); it != s.numberLines.rend(); ++it) result += *it;
    result += s.out;
    return finish(std::move(result), registrationText);
}

void Zt6300ReceiptParser::ordinaryChar(ParseState& s) {
    const std::string_view t = s.text;
    const char c = t[s.i];
    if (!s.filterMode) {
        // The decoded byte goes straight to the output and is not read again, so "~1B" yields an
        // ESC that starts no command here. While the filter is on, '~' is an ordinary character.
        if (c == '~' && s.i + 2 < t.size() && isUpperHexDigit(t[s.i + 1]) && isUpperHexDigit(t[s.i + 2])) {
            s.out += static_cast<char>(hexValue(t[s.i + 1]) * 16 + hexValue(t[s.i + 2]));
            s.i += 3;
            return;
        }
        s.out += c;
    } else {
        const auto u = static_cast<unsigned char>(c);
        // One byte is replaced by one byte, so columns keep their width.
        s.out += printdata::isPrintableAscii(u) || printdata::isCp852Letter(u) ? c : '?';
    }
    ++s.i;
}

// On entry s.i is at the '^', x at the command's letter and `after` behind it. A block command
// takes the text up to the next "^k"; without one just the command itself is dropped (for "^S" and
// "^c" with their digit), and the text after it is read as ordinary text.
void Zt6300ReceiptParser::caretCommand(ParseState& s) {
    const std::string_view t = s.text;
    const size_t x = s.i + 1;
    const char cx = t[x];
    const size_t after = x + 1;
    auto appendSequence = [&](char key) {
        auto it = sequences_.find(key);
        // A letter without a configured sequence prints nothing, but the command is used up all
        // the same.
        if (it != sequences_.end()) s.out += it->second;
    };
    switch (cx) {
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        // The byte with that value, not the digit: "^5" sends 0x05.
        s.out += static_cast<char>(cx - '0');
        s.i = after;
        return;
    case 'F': s.out += '\x0c'; s.i = after; return;
    case 'L': s.out += '\x0a'; s.i = after; return;
    case 'C': s.out += '\x0d'; s.i = after; return;
    case 'E': s.out += ESC; s.i = after; return;
    case '^': s.out += '^'; s.i = after; return;
    case 's': s.out += printdata::fontB; s.i = after; return;
    case 'B': case 'H': case 'Z':
        // An invalid document keeps its plain font; total follows the same rule for the sum line.
        if (documentKind_ != invalidDocument) appendSequence(cx);
        s.i = after;
        return;
    case 'N':
        // "^N" has two meanings: as the first number command it switches to mode 2 and reads a
        // receipt number, later it sends the printer sequence configured for 'N'.
        if (s.documentMode == 0) {
            s.documentMode = 2;
            numberLine(s, x);
        } else {
            appendSequence('N');
            s.i = after;
        }
        return;
    case 'P': numberLine(s, x); return;
    case 't': s.paragonMode = true; s.i = after; return;
    case 'D': s.filterMode = true; s.i = after; return;
    case 'k': s.filterMode = false; s.i = after; return;
    case 'J': case 'M': case 'O': case 'U': s.i = after; return;
    case 'I':
        s.out += "\r\n";
        s.out += texts().invoicePayment;
        s.i = after;
        return;
    case 'V': case 'R': case 'n': case 'Q': {
        const size_t k = s.caretK.find(after);
        if (k == npos) {
            s.i = after;
            return;
        }
        std::string_view block = t.substr(after, k - after);
        if (cx == 'V') {
            // Assigned, so of two "^V" before one item the later counts; "^R" works the same way.
            s.pendingVoucherText = texts().voucherPayment + std::string(block);
        } else if (cx == 'R') {
            s.pendingReferenceId = std::string(block);
        } else if (cx == 'Q') {
            for (char b : block) s.out += b == '-' ? ' ' : b;
        }
        s.i = k;  // the "^k" runs as a command of its own
        return;
    }
    case 'e': case 'b': {
        const size_t k = s.caretK.find(after);
        if (k == npos) {
            s.i = after;
            return;
        }
        if (cx == 'b') s.out += barcodeCommands(t.substr(after, k - after));
        // Unlike the block commands above, these two step over the "^k", so a filter started by
        // "^D" stays on.
        s.i = k + 2;
        return;
    }
    case 'S': {
        if (x == t.size() - 1) {
            s.out += "^S";
            s.i = after;
            return;
        }
        const char d = t[after];
        // Added to what is there: a "^S1" and a "^S2" before the same item end up in one line,
        // each value behind its label.
        if (d == '1')
            s.pendingBuyerTaxId += texts().dic;
        else if (d == '2')
            s.pendingBuyerTaxId += texts().icDph;
        else
            throw FmException(incompleteSequenceError, texts().incompleteS);
        const size_t k = s.caretK.find(after + 1);
        if (k == npos) {
            s.i = after + 1;
            return;
        }
        s.pendingBuyerTaxId.append(t.substr(after + 1, k - after - 1));
        s.i = k;
        return;
    }
    case 'c': {
        if (x == t.size() - 1) {
            s.out += "^c";
            s.i = after;
            return;
        }
        const char d = t[after];
        // The check also guards the array access below, where '1' to '4' become 0 to 3. Any other
        // character is printed back with its command.
        if (d < '1' || d > '4') {
            s.out += "^c";
            s.out += d;
            s.i = after + 1;
            return;
        }
        const size_t k = s.caretK.find(after + 1);
        if (k == npos) {
            s.i = after + 1;
            return;
        }
        if (!s.customerIdPrinted &&
            (documentKind_ == none || documentKind_ == cashReceipt || documentKind_ == invoicePayment)) {
            s.out += texts().customerIdLabels[static_cast<size_t>(d - '1')];
            s.out.append(t.substr(after + 1, k - after - 1));
        }
        // Set even when the document kind kept the line from being printed, so the first complete
        // "^c" command decides and later ones are skipped.
        s.customerIdPrinted = true;
        s.i = k;
        return;
    }
    default: {
        // Letters without a fixed meaning above can be given one through the configured sequences.
        auto it = sequences_.find(cx);
        if (it != sequences_.end()) {
            s.out += it->second;
            s.i = after;
        } else {
            s.out += '^';
            s.i = x;  // the letter is read again as text
        }
        return;
    }
    }
}

// Reads the number after "^P", or after the first "^N", where x is the command's letter. In
// paragon mode the line goes into the body at this place; otherwise it is kept for the top of the
// receipt and a separator with the id goes into the body. Too little text drops the command alone.
void Zt6300ReceiptParser::numberLine(ParseState& s, size_t x) {
    const std::string_view t = s.text;
    const size_t follow = t.size() - (x + 1);
    if (s.paragonMode) {
        // Asks for 20 characters though 19 are used: one has to follow the number, as with the ids
        // below.
        if (follow < 20) {
            s.i = x + 1;
            return;
        }
        const std::string_view d = t.substr(x + 1, 19);  // YYYYMMDDhhmmss and the number
        // The input runs from year to second and ends with the number; the line puts the number
        // first, then day, month and year, then the time.
        std::string line = "Paragon: ";
        line.append(d.substr(14, 5)).append(" ");
        line.append(d.substr(6, 2)).append(".").append(d.substr(4, 2)).append(".").append(d.substr(0, 4));
        line.append(" ").append(d.substr(8, 2)).append(":").append(d.substr(10, 2)).append(":");
        line.append(d.substr(12, 2)).append("\r\n");
        s.out += line;
        s.i = x + 20;
        return;
    }
    // The 11-digit id, or the 12-digit one announced by its mark; either needs a
    // character after it.
    const bool longId = follow > 0 && t[x + 1] == constants::longReceiptNumberMark;
    const size_t idAt = longId ? x + 2 : x + 1;
    const size_t idLength = longId ? 12 : 11;
    // The short id needs 11 + 1 = 12 characters after the letter, the long one 1 + 12 + 1 = 14
    // with its mark.
    if (follow < (idAt - x - 1) + idLength + 1) {
        s.i = x + 1;
        return;
    }
    // Mode 2 is kept, because itemLine still needs it for the lines to come.
    if (s.documentMode != 2) s.documentMode = 1;
    const std::string_view id = t.substr(idAt, idLength);
    if (longId && !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw FmException(paragonNumberError, "Paragon number is not valid");
    // Both id lengths exceed the 10 characters at which parseParagonId gives back the time it was
    // passed, so this empty one just supplies fields that are not printed.
    std::tm noTime{};
    const ParagonId pid = parseParagonId(id, noTime);
    // substr(11, 5) below throws std::out_of_range on a shorter string; with exactly 11 characters
    // the time is empty.
    if (s.createDate.size() < 11) throw FmException(createDateError, texts().badCreateDate);

    char number[16];
    // Five digits at least: 42 prints as 00042, while the six digits of a long id are all kept.
    // The buffer holds any 32-bit number.
    std::snprintf(number, sizeof number, "%05u", static_cast<unsigned>(pid.number));
    std::string line = "\rDokl:";
    line += number;
    line += texts().date;
    // tm_mon counts from 0 and tm_year from 1900, hence the two additions.
    line += twoDigits(pid.date.tm_mday) + "." + twoDigits(pid.date.tm_mon + 1) + "." +
            std::to_string(pid.date.tm_year + 1900);
    line += texts().time;
    // In a date-time written YYYY-MM-DDThh:mm:ss these five characters are hh:mm.
    line.append(s.createDate.substr(11, 5));
    line += "\r\n";
    if (documentKind_ != invalidDocument) line += printdata::emphasisOn;
    s.numberLines.push_back(std::move(line));

    // The separator line keeps the paper's width whatever the id's length.
    s.out += repeatChar(outWidth_ - 5 - static_cast<int>(idLength), '-');
    // The blank, the id and the " ---" fill what the dashes left free. At width 40 an 11-digit id
    // gives 24 + 1 + 11 + 4, a 12-digit one 23 + 1 + 12 + 4.
    s.out += ' ';
    s.out.append(id);
    s.out += " ---\r\n";
    // Empty unless "ESC v" or "ESC V" came before the number, so the title prints when the kind is
    // given first.
    s.out += s.documentTitle;
    s.out += sequenceUnlessTest(printdata::emphasisOff);
    s.i = idAt + idLength;
}

void Zt6300ReceiptParser::escCommand(ParseState& s) {
    const size_t x = s.i + 1;
    const char cx = s.text[x];
    switch (cx) {
    case 'v': case 'V':
        // The first kind command of the text decides; later ones are used up without effect.
        if (documentKind_ == none) {
            // Both titles are 9 columns wide, so half of what remains centres them: 15 blanks at
            // width 40.
            s.documentTitle = repeatChar((outWidth_ - 9) / 2, ' ') + sequenceUnlessTest(printdata::emphasisOn) +
                              (cx == 'v' ? texts().withdrawalTitle : texts().depositTitle) +
                              sequenceUnlessTest(printdata::emphasisOff) + repeatChar(outWidth_, '-') + "\r\n";
            documentKind_ = cx == 'v' ? withdrawal : deposit;
        }
        s.i = x + 1;
        return;
    case 'b': case 'B': case 'N':
        if (documentKind_ == none) documentKind_ = cx == 'b' ? cashReceipt : cx == 'B' ? invoicePayment : invalidDocument;
        s.i = x + 1;
        return;
    case 'e': case 'n':
        s.i = x + 1;
        return;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
    case 'G': case 'H':
        itemLine(s, x);
        return;
    case 'k': total(s, x); return;
    case 'P': paymentLine(s, x); return;
    default:
        // An unknown ESC command is passed to the printer: the ESC goes out now and the next
        // character is read in its own right.
        s.out += ESC;
        s.i = x;
        return;
    }
}

// Prints the section marker and the sum line, then the recapitulation from the amounts counted so
// far. x is the 'k'; the amount reaches to the next CRLF, and without one the two characters are
// printed back.
void Zt6300ReceiptParser::total(ParseState& s, size_t x) {
    const std::string_view t = s.text;
    const size_t p = s.crlf.find(x + 1);
    if (p == npos) {
        s.out += ESC;
        s.out += 'k';
        s.i = x + 1;
        return;
    }
    const std::string dashes = repeatChar((outWidth_ - 18) / 2, '-');
    s.out += sequenceUnlessTest(printdata::emphasisOn);
    s.out += dashes;
    s.out += constants::ekasaSectionMarker;
    s.out += dashes;
    s.out += sequenceUnlessTest(printdata::emphasisOff);
    s.out += "\r\n";

    std::string amount(t.substr(x + 1, p - x - 1));
    // The sign takes the place of a blank, so the length stays: a withdrawal turns " 12.50" into
    // "-12.50", a deposit does the reverse.
    for (size_t k = 0; k + 1 < amount.size(); ++k) {
        if (documentKind_ == withdrawal && amount[k] == ' ' && isDigit(amount[k + 1])) amount[k] = '-';
        if (documentKind_ == deposit && amount[k] == '-' && isDigit(amount[k + 1])) amount[k] = ' ';
    }
    const auto normal = sequences_.find('N');
    // Without the 'N' sequence the fonts set by 'B' and 'H' could not be ended after the sum, so
    // they are not started either.
    const bool fonts = documentKind_ != invalidDocument && normal != sequences_.end();
    if (fonts) {
        if (auto b = sequences_.find('B'); b != sequences_.end()) s.out += b->second;
        if (auto h = sequences_.find('H'); h != sequences_.end()) s.out += h->second;
    }
    // Drops a currency text behind the number, since " EUR" is added below: "12.50 EUR" becomes
    // "12.50".
    amount = stripTrailingNonDigits(trimSpaces(amount));
    s.out += sumText_;
    // The 4 is the length of " EUR". At width 40 the caption "Suma celkom: " (13) and "12.50" (5)
    // leave 18 blanks. A negative rest gives no blanks.
    s.out += repeatChar(sumOutWidth_ - static_cast<int>(sumText_.size() + amount.size() + 4), ' ');
    s.out += amount;
    s.out += " EUR\r\n";
    if (fonts) s.out += normal->second;

    const bool numberedReceipt =
        s.documentMode == 1 && (documentKind_ == cashReceipt || documentKind_ == invalidDocument);
    // Looks for any "ESC P" after the total; when there is none, the recapitulation prints the
    // cash line itself.
    const bool noPaymentLines = s.escP.find(x) == npos;
    appendVatRecapitulation(s.out, numberedReceipt, noPaymentLines);
    s.i = p + 2;
}

void Zt6300ReceiptParser::paymentLine(ParseState& s, size_t x) {
    const std::string_view t = s.text;
    if (x == t.size() - 1) {
        s.i = x + 1;
        return;
    }
    const char tender = t[x + 1];
    if (tender < '1' || tender > '8') {
        s.i = x + 2;
        return;
    }
    const size_t p = s.crlf.find(x + 2);
    if (p == npos) {
        s.i = x + 2;
        return;
    }
    std::string amount = stripTrailingNonDigits(t.substr(x + 2, p - x - 2));
    if (documentKind_ == deposit) {
        for (char& ch : amount)
            if (ch == '-') ch = ' ';
    } else if (documentKind_ == withdrawal) {
        amount = ensureMinusSign(amount);
    }
    // A tender without a name of its own borrows the first configured one, and the fixed cash text
    // if none is configured.
    std::string name;
    if (auto it = tenderNames_.find(tender); it != tenderNames_.end())
        name = it->second;
    else if (!tenderNames_.empty())
        name = tenderNames_.begin()->second;
    else
        name = texts().cash;

    // Tenders of zero are not printed, though their line is used up.
    bool print = parseNumber(amount) != 0.0;
    if (print && documentKind_ != deposit && documentKind_ != withdrawal) {
        // The rounding tender is left to appendVatRecapitulation, which prints a cash line under
        // these same conditions; without this the tender would appear twice. Tender '1' is index
        // 0.
        if (tender - '1' == roundTendreIdx_ && (calcCash_ || computedRounding_ != 0.0)) print = false;
    }
    if (print) {
        s.out += name;
        s.out += repeatChar(outWidth_ - static_cast<int>(name.size() + amount.size() + 4), ' ');
        s.out += amount;
        s.out += " EUR\r\n";
    }
    s.i = p + 2;
}

// Looks up the item's four-character code, prints its label and text, and counts its amount. After
// that the pending reference, voucher and buyer texts are printed or dropped. classPos is the
// character after the ESC.
void Zt6300ReceiptParser::itemLine(ParseState& s, size_t classPos) {
    const std::string_view t = s.text;
    char cls = t[classPos];
    // In mode 2 the rate classes fall to the exempt ones: "1NNN" is counted as "3NNN" and "5AON"
    // as "6AON".
    if (s.documentMode == 2) {
        if (cls == '1' || cls == '2' || cls == 'G') cls = '3';
        else if (cls == '4' || cls == '5' || cls == 'H') cls = '6';
    }
    if (t.size() - (classPos + 1) < 3) {
        s.i = classPos + 1;  // no item line: the rest is ordinary text
        return;
    }
    std::string code{cls, t[classPos + 1], t[classPos + 2], t[classPos + 3]};
    // The table has no 'R' codes for the classes 3 and 6, so a "1NNR" moved to class 3 above
    // becomes "3NNN" instead of an unknown code.
    if (code[3] == 'R' && (cls == '3' || cls == '6')) code[3] = 'N';
    const auto entry = itemCodes_.find(code);
    // An unknown code ends the whole parse: an item left out of the totals would make them
    // disagree with the printed lines.
    if (entry == itemCodes_.end())
        throw FmException(unknownItemCodeError, texts().unknownItemCode + code + "]");
    const Vat& vat = *entry->second;

    const size_t textStart = classPos + 4;
    // The last line may lack its CRLF; the item then takes the rest of the text.
    size_t p = s.crlf.find(textStart);
    std::string itemText(t.substr(textStart, (p == npos ? t.size() : p) - textStart));

    // Mode 2 prints blanks in place of the VAT label, at the same width; the two invoice codes
    // keep theirs.
    if (s.documentMode == 2 && *vat.label != "  UF" && *vat.label != "- UF")
        s.out += "    ";
    else
        s.out += *vat.label;

    // The label decides the sign of the printed text as well. A positive one blanks each '-', a
    // negative one turns the first blank before a digit into '-', so " 1.50" reads "-1.50" at the
    // same length.
    if (vat.positive) {
        for (char& ch : itemText)
            if (ch == '-') ch = ' ';
    } else {
        for (size_t k = 0; k + 1 < itemText.size(); ++k) {
            if (itemText[k] == ' ' && isDigit(itemText[k + 1])) {
                itemText[k] = '-';
                break;
            }
        }
    }
    // The sign in the text is dropped because vat.add applies the one of the label.
    const double amount = std::fabs(parseNumber(itemText));
    vat.add(amount);
    // Voucher amounts are counted a second time by level; the recapitulation needs them to notice
    // a receipt whose turnover was cancelled by vouchers.
    if (auto [isVoucher, level] = EKasa::voucherRateIndex(code); isVoucher) voucherAmounts_[static_cast<size_t>(level)] -= amount;

    s.out += itemText;
    s.out += "\r\n";
    if (code == "3NNP") s.out += texts().reverseChargeNote;
    // Cleared whether printed or not: the id belongs to the very next item and must not reach a
    // later one.
    if (!s.pendingReferenceId.empty()) {
        if (takesReferenceId(code)) s.out += "UID:" + s.pendingReferenceId + "\r\n";
        s.pendingReferenceId.clear();
    }
    if (!s.pendingVoucherText.empty()) {
        if (takesVoucherText(code)) s.out += s.pendingVoucherText + "\r\n";
        s.pendingVoucherText.clear();
    }
    if (!s.pendingBuyerTaxId.empty()) {
        if (documentKind_ == cashReceipt || documentKind_ == invalidDocument) s.out += s.pendingBuyerTaxId + "\r\n";
        s.pendingBuyerTaxId.clear();
    }
    s.i = p == npos ? t.size() : p + 2;
}

std::string Zt6300ReceiptParser::finish(std::string text, std::string_view registrationText) const {
    // Has to come before the tags are removed, because most blanked labels are recognised by their
    // tags.
    for (const std::string& label : blankedLabels_) text = blankAll(text, label);
    text = removeVatTags(text);
    // With 10 bytes or fewer there is no registration block: the text goes out without footer and
    // position prefix.
    if (registrationText.size() <= 10) return text;

    text.append(registrationText);
    text += footer_;
    text.append(40, '\0');

    size_t start;
    size_t end;
    // The banner goes in after two lines each time. A line feed ends a line, and so does the 41st
    // printable byte of a line without one. Tabs are dropped.
    if (documentKind_ == invalidDocument) {
        std::string rewritten;
        rewritten.reserve(text.size() + text.size() / 20 * (texts().invalidDocumentBanner.size() + 4));
        uint16_t column = 0;
        uint16_t countdown = 2;
        // Stops one byte early, which leaves out the last of the zero bytes appended above.
        for (size_t k = 0; k + 1 < text.size(); ++k) {
            const char b = text[k];
            if (static_cast<unsigned char>(b) >= 0x20) ++column;
            if (column > 40 && b != '\n') {
                --countdown;
                if (countdown != 0) rewritten += "\r\n";
                column = 0;
            } else if (b == '\n') {
                column = 0;
                --countdown;
            }
            if (countdown == 0) {
                column = 0;
                countdown = 2;
                rewritten += "\r\n";
                rewritten += texts().invalidDocumentBanner;
                if (b != '\n' && b != '\t') rewritten += b;
            } else if (b != '\t') {
                rewritten += b;
            }
        }
        text = std::move(rewritten);
        // Banners and line breaks may now stand inside the registration text, so just its first 20
        // bytes are looked for and the block is taken to run to the end.
        start = text.rfind(registrationText.substr(0, 20));
        end = text.size();
    } else {
        // Searched from the back because the block was appended just now; equal text in the body
        // is passed over.
        start = text.rfind(registrationText);
        end = start == npos ? text.size() : start + registrationText.size();
    }
    // The prefix has 16 bits per position; anything beyond would point the CHDU at
    // the wrong bytes.
    if (end > 0xFFFF) throw FmException(refusedPrintDataError, texts().tooLong);
    // 0xFFFF marks a start that was not found. A found start is not beyond the end, which was
    // checked above, so neither cast loses bits.
    const uint16_t s16 = start == npos ? 0xFFFF : static_cast<uint16_t>(start);
    const uint16_t e16 = static_cast<uint16_t>(end);
    // High byte first: a start of 300 is sent as 0x01 0x2C. Both positions were taken before the
    // prefix goes in, so they count from the byte after it.
    const char prefix[4] = {static_cast<char>(s16 >> 8), static_cast<char>(s16 & 0xFF), static_cast<char>(e16 >> 8),
                            static_cast<char>(e16 & 0xFF)};
    text.insert(0, prefix, 4);
    return text;
}

// --- VAT recapitulation --------------------------------------------------------------

void Zt6300ReceiptParser::appendVatRecapitulation(std::string& text, bool withRecapitulation, bool withCash) {
    // A further total in the same text starts its own list; finish sees that of the last one.
    blankedLabels_.clear();
    // A rounding item on the receipt goes first; without one the computed rounding takes its place
    // in the rows, the turnover and the invoice total.
    if (roundingAmount_ == 0.0) roundingAmount_ = computedRounding_;

    struct Row {
        const std::string* label;  // rows 0-5: tagged VAT label; others: caption in code page 1250
        double amount;
        uint16_t rate;
        double voucher;
        // The code to blank in the item lines when no amounts are printed; empty when there is
        // none.
        std::string hide;
    };
    const auto tag = [](std::string_view code) { return tagged(code); };
    // Shared by the rows that are no VAT rate. A tax is worked out for them too, but neither
    // printed nor added to the sums.
    const uint16_t exemptRate = vatRates_[2];
    const double v2 = voucherAmounts_[2];
    // The loop below goes by position: 0 to 5 are VAT rates, 6 to 11 regimes, 12 and 13 packaging,
    // 14 and 15 rounding, 16 tips. A row moved or added needs its index tests changed too.
    const Row rows[17] = {
        {&vatLabels_[0], rateAmounts_[1], vatRates_[0], voucherAmounts_[0], vatLabels_[0]},
        {&vatLabels_[1], rateAmounts_[2], vatRates_[1], voucherAmounts_[1], vatLabels_[1]},
        {&vatLabels_[3], rateAmounts_[3], vatRates_[3], voucherAmounts_[3], vatLabels_[3]},
        {&vatLabels_[4], rateAmounts_[4], vatRates_[4], voucherAmounts_[4], vatLabels_[4]},
        {&vatLabels_[5], rateAmounts_[5], vatRates_[5], voucherAmounts_[5], vatLabels_[5]},
        {&vatLabels_[6], rateAmounts_[6], vatRates_[6], voucherAmounts_[6], vatLabels_[6]},
        {&exemptCaption_, rateAmounts_[0], exemptRate, v2, tag(regimeCodes[0])},
        {&reverseChargeCaption_, reverseChargeAmount_, exemptRate, v2, tag(regimeCodes[1])},
        {&travelAgencyCaption_, travelAgencyAmount_, exemptRate, v2, tag(regimeCodes[2])},
        {&usedGoodsCaption_, usedGoodsAmount_, exemptRate, v2, tag(regimeCodes[3])},
        {&artWorksCaption_, artWorksAmount_, exemptRate, v2, tag(regimeCodes[4])},
        {&collectorItemsCaption_, collectorItemsAmount_, exemptRate, v2, tag(regimeCodes[5])},
        // A row collects the codes printed with its label: "    " for sales and
        // buy-back corrections, "   -" for buy-backs and sale corrections.
        {&packagingSaleCaption_, packagingSaleAmount_ + packagingBuyBackCorrectionAmount_, exemptRate, 0,
         std::string(regimeCodes[6])},
        {&packagingBuyBackCaption_, packagingBuyBackAmount_ + packagingSaleCorrectionAmount_, exemptRate, 0,
         std::string(regimeCodes[7])},
        {&roundingCaption_, roundingAmount_, exemptRate, 0, std::string(regimeCodes[8])},
        {&secondRoundingCaption_, secondRoundingAmount_, exemptRate, 0, std::string(regimeCodes[9])},
        {&tipsCaption_, tipsAmount_, exemptRate, 0, std::string()},
    };

    bool anyVoucher = false;
    for (double v : voucherAmounts_)
        if (!isNearlyZero(v)) anyVoucher = true;
    double turnover = roundingAmount_ + secondRoundingAmount_;
    for (double a : rateAmounts_) turnover += a;
    // With 10.00 of goods and a voucher taking 10.00 back the turnover is zero: the rows are not
    // printed, and their labels are blanked in the item lines.
    const bool printAmounts = !(anyVoucher && isNearlyZero(turnover));

    const std::string line = repeatChar(outWidth_, '-') + "\r\n";
    // The block is put together even if it is not printed in the end, because the same loop yields
    // the total for the cash line and the labels to blank.
    std::string block = line + texts().columnHeader;
    double sumBase = 0, sumVat = 0, total = 0;
    bool separatorDone = false;
    for (int i = 0; i < 17; ++i) {
        const Row& r = rows[i];
        // The amount includes its tax: 12.00 at 20 % gives 12 * 20 / 120 = 2.00 tax and 10.00
        // base. std::round takes halves away from zero, so a refund mirrors its sale.
        const double vat =
            std::round(r.amount * r.rate / static_cast<double>(static_cast<float>(r.rate) + 100.0f) * 100) / 100;
        const bool skipped = i >= 3 && isNearlyZero(r.amount) && isNearlyZero(r.voucher);
        if (!skipped && i < 6) {
            if (printAmounts && !isNearlyZero(r.amount)) {
                // The visible width is 4 + 10 + 12 + 10 + 4 = 40 columns; the caption rows below
                // reach the same with 22 + 14 + 4.
                block += *r.label + amountIn(r.amount - vat, 10) + amountIn(vat, 12) + amountIn(r.amount, 10) + " EUR\r\n";
            }
            if (!printAmounts) {
                // Items and their corrections share this row but print different labels, so both
                // are blanked.
                blankedLabels_.push_back(*r.label);
                blankedLabels_.push_back(negativeVariant(*r.label));
            }
            sumBase += r.amount - vat;
            sumVat += vat;
        } else if (!skipped) {
            // One dashed line parts the packaging rows from those above: it comes with row 12, or
            // with row 13 when row 12 was skipped.
            if (i == 12 || (i == 13 && !separatorDone)) {
                block += line;
                separatorDone = true;
            }
            if (printAmounts && !isNearlyZero(r.amount)) {
                std::string caption = ansiToCp852(*r.label);
                if (caption.size() < 22) caption.append(22 - caption.size(), ' ');
                block += caption + amountIn(r.amount, 14) + " EUR\r\n";
            }
            if (!printAmounts && !r.hide.empty()) {
                blankedLabels_.push_back(r.hide);
                const bool taggedCode = r.hide.compare(0, printdata::vatTagOpen.size(), printdata::vatTagOpen) == 0;
                // negativeVariant writes behind an opening tag, so a code without tags is kept as
                // it is.
                blankedLabels_.push_back(taggedCode ? negativeVariant(r.hide) : r.hide);
            }
        }
        total += r.amount;
    }
    block += repeatChar(12, '-') + texts().recapCaption + repeatChar(13, '-') + "\r\n";
    // The first width covers the label and base columns of the rate rows (4 + 10), so the sums
    // stand under their columns.
    block += amountIn(sumBase, 14) + amountIn(sumVat, 12) + amountIn(total, 10) + " EUR\r\n";
    if (withRecapitulation && printAmounts) text += block;

    const std::string dashes = repeatChar((outWidth_ - 18) / 2, '-');
    text += sequenceUnlessTest(printdata::emphasisOn);
    text += dashes;
    text += constants::ekasaSectionMarker;
    text += dashes;
    text += sequenceUnlessTest(printdata::emphasisOff);
    text += "\r\n";

    // These two kinds get no list of tenders here; their payment lines follow under the marker.
    if (documentKind_ == deposit || documentKind_ == withdrawal) return;
    text += "-- ROZPIS PLATIDIEL " + repeatChar(outWidth_ - 20, '-') + "\r\n";
    // Invoice payments have no row above, so the total of the rows lacks them and is replaced.
    if (!isNearlyZero(invoicePaymentAmount_)) total = invoicePaymentAmount_ + roundingAmount_;
    if (!(withCash || calcCash_ || !isNearlyZero(computedRounding_))) return;

    // The two maps have different keys for one tender: index 0 is the byte 1 in tenderAmounts_ and
    // the character '1' in tenderNames_.
    const char amountKey = static_cast<char>(roundTendreIdx_ + 1);
    const char nameKey = static_cast<char>('1' + roundTendreIdx_);
    double cash = 0;
    if (calcCash_) {
        // Cash is what the other tenders leave open: 12.00 less 5.00 gives 7.00.
        cash = total - otherTendersTotal_;
    } else if (auto it = tenderAmounts_.find(amountKey); it != tenderAmounts_.end()) {
        cash = it->second;
    }
    std::string label;
    if (auto it = tenderNames_.find(nameKey); it != tenderNames_.end())
        label = it->second;
    else if (!tenderNames_.empty())
        label = tenderNames_.begin()->second;
    else
        label = texts().cash;
    if (!isNearlyZero(cash)) {
        text += label + repeatChar(outWidth_ - static_cast<int>(label.size() + 14), ' ') + amountIn(cash, 10) + " EUR\r\n";
    } else {
        // Removes the tiny remainder a subtraction of doubles can leave, so that an exact zero is
        // stored below.
        cash = 0.0;
    }
    tenderAmounts_[amountKey] = toFloat(cash);
    usedTenders_.push_back(nameKey);
}

// --- convertCommands -------------------------------------------------------------------

std::string Zt6300ReceiptParser::convertCommands(std::string_view text) const {
    // Converts a text that is no receipt: the printer commands and barcodes are handled, but there
    // are no items, totals or number lines, and "^N" is just the printer sequence. The parser's
    // state is read and not changed.
    std::string out;
    out.reserve(text.size());
    Finder caretK{text, "^k"};
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        // The last character is copied as it is, so the branches below may read the one after i.
        if (i == n - 1) {
            out += c;
            break;
        }
        if (c == '^') {
            const char x = text[i + 1];
            if (x >= '0' && x <= '9') {
                out += static_cast<char>(x - '0');
                i += 2;
            } else if (x == 'B' || x == 'H' || x == 'N' || x == 'Z') {
                if (auto it = sequences_.find(x); it != sequences_.end()) out += it->second;
                i += 2;
            } else if (x == 'C' || x == 'E' || x == 'F' || x == 'L' || x == '^' || x == 's' || x == 't') {
                switch (x) {
                case 'C': out += '\x0d'; break;
                case 'E': out += ESC; break;
                case 'F': out += '\x0c'; break;
                case 'L': out += '\x0a'; break;
                case '^': out += '^'; break;
                case 's': out += printdata::fontB; break;
                default: break;  // 't': nothing
                }
                i += 2;
            } else if (x == 'b') {
                const size_t k = caretK.find(i + 2);
                if (k == npos) {
                    i += 2;
                } else {
                    out += barcodeCommands(text.substr(i + 2, k - i - 2));
                    i = k + 2;
                }
            } else if (auto it = sequences_.find(x); it != sequences_.end()) {
                out += it->second;
                i += 2;
            } else {
                out += '^';
                i += 1;
            }
        } else if (c == ESC) {
            const char x = text[i + 1];
            // These two are dropped as in escCommand; any other ESC goes to the printer and the
            // next character is read by itself.
            if (x == 'e' || x == 'n') {
                i += 2;
            } else {
                out += ESC;
                i += 1;
            }
        } else {
            out += c;
            ++i;
        }
    }
    // Done after the commands, so an escaped "~5E" ends as a plain '^' and starts no command.
    if (out.find('~') != std::string::npos) out = decodeHexEscapes(out);
    return out;
}

// --- text functions ----------------------------------------------------------------------

namespace zt6300 {

// Callers pass the space left on a line, which is negative when name and amount are too long; that
// gives an empty string.
std::string repeatChar(int count, char c) { return count > 0 ? std::string(static_cast<size_t>(count), c) : std::string(); }

std::string trimSpacesLeft(std::string_view text) {
    size_t b = 0;
    while (b < text.size() && isSpace(text[b])) ++b;
    return std::string(text.substr(b));
}

std::string trimSpacesRight(std::string_view text) {
    size_t e = text.size();
    while (e > 0 && isSpace(text[e - 1])) --e;
    return std::string(text.substr(0, e));
}

std::string trimSpaces(std::string_view text) { return trimSpacesRight(trimSpacesLeft(text)); }

// A text without any digit comes back empty.
std::string stripTrailingNonDigits(std::string_view text) {
    size_t e = text.size();
    while (e > 0 && !isDigit(text[e - 1])) --e;
    return std::string(text.substr(0, e));
}

// A '-' anywhere in the text counts as the sign, so it is not doubled: " 5.00" becomes "-5.00" and
// "-5.00" stays.
std::string ensureMinusSign(std::string_view text) {
    std::string t = trimSpacesLeft(text);
    if (t.find('-') == std::string::npos) t.insert(0, 1, '-');
    return t;
}

std::string decodeHexEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '~' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Two here and one from the loop step over the three characters of the escape. A '~'
            // without two hex digits behind it is copied as text.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

ParagonId parseParagonId(std::string_view text, const std::tm& now) {
    ParagonId id{now, 0};
    // A text too short for an id is no error: the given time and the number 0 come back.
    if (text.size() <= 10) return id;
    const auto year = readLeadingInt(text.substr(0, 2));
    const auto month = readLeadingInt(text.substr(2, 2));
    const auto day = readLeadingInt(text.substr(4, 2));
    // Two digits each for year, month and day, then the number: six digits in a 12-character id,
    // otherwise five.
    const auto number = readLeadingInt(text.substr(6, text.size() == 12 ? 6 : 5));
    if (!year || !month || !day || !number)
        throw FmException(Zt6300ReceiptParser::paragonNumberError, "Paragon number is not valid");
    // tm_year counts from 1900, so a two-digit 24 becomes 124, the year 2024.
    id.date.tm_year = static_cast<int>(100 + *year);
    id.date.tm_mon = static_cast<int>(*month - 1);
    id.date.tm_mday = static_cast<int>(*day);
    id.number = static_cast<uint32_t>(*number);
    return id;
}

ParagonId parseParagonId(std::string_view text) { return parseParagonId(text, localNow(ClockLocator::get())); }

// The first character selects the barcode type or setting and the rest is its data. An unknown
// selector gives an empty result.
std::string barcodeCommands(std::string_view block) {
    if (block.empty()) return {};
    // Pairs of selector and type byte, hence the step of two below: selector '4' sends type 'E'.
    static constexpr std::string_view types = "0A1B2C4E5F6G7HIIJJhhHHffww";
    const char selector = block[0];
    const std::string_view data = block.substr(1);
    std::string out;
    for (size_t k = 0; k + 1 < types.size(); k += 2) {
        if (types[k] != selector) continue;
        // One length byte: longer data would print its surplus as commands.
        if (data.size() > 255) throw FmException(Zt6300ReceiptParser::refusedPrintDataError, texts().barcodeTooLong);
        out += '\x1d';
        out += 'k';
        out += types[k + 1];
        out += static_cast<char>(data.size());
        out.append(data);
        break;
    }
    if (selector == 'H' || selector == 'f' || selector == 'w') {
        // Without data there is no value to set.
        if (!data.empty()) {
            out += '\x1d';
            out += selector;
            // The setting goes out as a number, not as a digit: '2' becomes the byte 2.
            out += static_cast<char>(data[0] - '0');
        }
    } else if (selector == 'h') {
        // atoi-like reading, saturated so that any large number stays large.
        size_t i = 0;
        while (i < data.size() && isSpace(data[i])) ++i;
        bool negative = false;
        if (i < data.size() && (data[i] == '+' || data[i] == '-')) negative = data[i++] == '-';
        long long v = 0;
        // The cap is applied at every digit, so v * 10 stays far inside a long long however many
        // digits follow.
        for (; i < data.size() && isDigit(data[i]); ++i) v = std::min<long long>(v * 10 + (data[i] - '0'), 1000000000LL);
        if (negative) v = -v;
        // The height has to fit one byte: 300 becomes 254, and a missing or zero number becomes
        // 20.
        if (v > 254) v = 254;
        if (v == 0) v = 20;
        out += '\x1d';
        out += 'h';
        out += static_cast<char>(static_cast<unsigned long long>(v) & 0xFF);
    }
    return out;
}

}  // namespace zt6300
