/*
 * Builds the plain text report of receipts not yet sent: a header with cash register, software
 * identifier, time and filter, and a block of lines for a receipt. unsentReportHeader and
 * offlineReceiptText return their parts as separate strings. writeOfflineReceipt chooses the lines
 * by receipt type and leaves items and references to writeOfflineItems and writeItemReferences.
 * The settings bring the tax data and an optional clock; without one the clock from ClockLocator
 * is used. Header labels are converted to code page 852, the fixed receipt words to 1250.
 */
#include "ekasa/UnsentReport.h"

#include "config/Configuration.h"
#include "ekasa/Client.h"
#include "ekasa/CodeTables.h"
#include "ekasa/ReceiptTotals.h"
#include "ekasa/SwId.h"
#include "ekasa/detail/Text.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/TimeUtil.h"
#include "foundation/Utils.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace EKasa {

namespace {

constexpr const char* kCrLf = "\r\n";
const std::string kRule(40, '-');

// Text that is already wide enough is returned whole, so a long value shifts the columns after it
// instead of being cut. padRight does the same.
std::string padLeft(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string padRight(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string number5(uint32_t n) {
    char text[16];
    // Five digits is a minimum: 42 becomes "00042", while a larger number keeps all its digits.
    // The longest 32-bit value has ten digits and fits the buffer.
    std::snprintf(text, sizeof text, "%05u", n);
    return text;
}

// A stored date shown as dd.mm.yyyy[;hh:nn:ss]; a text that is no date-time is shown
// as it was stored rather than losing the whole report.
std::string displayDate(const std::string& iso, bool dateOnly) {
    try {
        return isoToDisplayDate(iso, dateOnly);
    } catch (const std::invalid_argument&) {
        return iso;
    }
}

void line(std::ostream& out, const std::string& text) { out << text << kCrLf; }

// Compares the local calendar day with the change day. The result is true up to the day before and
// false from the change day itself.
bool beforeVatChange(const UnsentReportSettings& settings) {
    const Clock& clock = settings.clock ? *settings.clock : ClockLocator::get();
    const std::tm tm = localTime(std::chrono::system_clock::to_time_t(clock.now()));
    return detail::dayNumber(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                             static_cast<unsigned>(tm.tm_mday)) < settings.tax.vatChangeDay;
}

std::string rateText(const CodeTable& rates, int32_t level) {
    std::string text = codeText(rates, level);
    // Keeps the whole percent only: "5.00" becomes "5" and is then padded to " 5", in line with
    // two-digit rates.
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos) text.resize(dot);
    return padLeft(text, 2);
}

void summaryLine(std::ostream& out, double base, unsigned rate, double vat) {
    line(out, formatDecimal(base, 2) + ";" + std::to_string(rate) + ";" + formatDecimal(vat, 2));
}

void writeDateLine(std::ostream& out, const Clock& clock) {
    // Date and time come from one reading of the clock, so they cannot fall on different sides of
    // midnight.
    const std::tm tm = localTime(std::chrono::system_clock::to_time_t(clock.now()));
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%02d.%02d.%04d  ", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    line(out, utf8ToCp852("Dátum: ") + date + utf8ToCp852("Čas: ") + time);
}

void writeBound(std::ostream& out, const BillId& bound) {
    // A bound keeps its day and its time of day in two fields. Both are decoded the same way, then
    // the date parts are taken from one and hour and minute from the other. Day and month are not
    // padded, as in 5.3.2024 07:05.
    const detail::CivilDateTime day = detail::decodeDayNumber(bound.date);
    const detail::CivilDateTime time = detail::decodeDayNumber(bound.time);
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d.%04d %02d:%02d", day.day, day.month, day.year, time.hour, time.minute);
    out << text;
}

}  // namespace

// Just the tax part is read from the configuration; the other fields keep the defaults of
// UnsentReportSettings.
UnsentReportSettings unsentReportSettings() {
    const auto config = ConfigLocator::get();
    UnsentReportSettings s;
    s.tax = taxSettings(*config);
    return s;
}

std::string unsentReportHeader(const Client& client, const BillFilter& filter) {
    return unsentReportHeader(client, filter, ClockLocator::get());
}

std::string unsentReportHeader(const Client& client, const BillFilter& filter, const Clock& clock) {
    const auto config = ConfigLocator::get();
    // Asked for before the first line is written: an unsupported CHDU model or version throws
    // here, and the caller gets no header at all.
    const std::string swId = checkSwId(config->chduId, config->chduInfo);
    std::ostringstream out;
    line(out, kRule);
    line(out, utf8ToCp852("      NEODOSLANÉ DATOVÉ SPRÁVY"));
    line(out, kRule);
    // A client without an identity leaves the code empty, but the line stays, so the header keeps
    // its number of lines.
    line(out, "KP: " + (client.identity() ? client.identity()->organizationUnit().cashRegisterCode() : std::string()));
    line(out, "SWID:");
    line(out, swId);
    writeDateLine(out, clock);
    out << "FILTER: ";
    writeFilterText(out, filter);
    out << kCrLf;
    line(out, kRule);
    return out.str();
}

void writeFilterText(std::ostream& out, const BillFilter& filter) {
    // A number range wins over the dates, which are then not shown. The numbers 12 and 340 give
    // "00012 - 00340".
    if (filter.hasNumberRange()) {
        char text[48];
        std::snprintf(text, sizeof text, "%05d - %05d", filter.from.number, filter.to.number);
        out << text;
        return;
    }
    writeBound(out, filter.from);
    out << " - ";
    writeBound(out, filter.to);
}

std::string offlineReceiptText(const ReceiptData& receipt) {
    return offlineReceiptText(receipt, unsentReportSettings());
}

std::string offlineReceiptText(const ReceiptData& receipt, const UnsentReportSettings& settings) {
    std::ostringstream out;
    writeOfflineReceipt(receipt, out, settings);
    return out.str();
}

void writeOfflineReceipt(const ReceiptData& r, std::ostream& out, const UnsentReportSettings& settings) {
    const std::string number = number5(r.receiptNumber());
    const std::string amount = formatDecimal(r.amount(), 2);
    // Number and amount are prepared above because all the listed types print them; what differs
    // is the order and the extra lines. A type without a case writes nothing.
    switch (r.receiptType()) {
        case PD:
            line(out, number);
            line(out, displayDate(r.createDate(), false));
            writeOfflineItems(r, out, settings);
            line(out, amount);
            writeItemReferences(r, out);
            break;
        case UF:
            line(out, number);
            // An invoice payment shows its date without the time, unlike PD, ND, VY and VK.
            line(out, displayDate(r.createDate(), true));
            line(out, r.invoiceNumber());
            line(out, amount);
            break;
        case ND:
            line(out, number);
            line(out, utf8ToCp1250("NEPLATNÝ DOKLAD"));
            line(out, displayDate(r.createDate(), false));
            writeOfflineItems(r, out, settings);
            line(out, amount);
            writeItemReferences(r, out);
            break;
        case VY:
            line(out, number);
            line(out, displayDate(r.createDate(), false));
            line(out, utf8ToCp1250("VÝBER"));
            line(out, amount);
            break;
        case VK:
            line(out, number);
            line(out, displayDate(r.createDate(), false));
            line(out, "VKLAD");
            line(out, amount);
            break;
        case PPD:
            line(out, number);
            writeOfflineItems(r, out, settings);
            line(out, amount);
            writeItemReferences(r, out);
            // A paragon ends with its own number, the issue date with time, and then the creation
            // date without time.
            line(out, number5(r.paragonNumber()));
            line(out, displayDate(r.issueDate(), false));
            line(out, displayDate(r.createDate(), true));
            break;
        case PUF:
            line(out, number);
            writeOfflineItems(r, out, settings);
            // Same layout as PPD except for the invoice number between the items and the amount.
            line(out, r.invoiceNumber());
            line(out, amount);
            writeItemReferences(r, out);
            line(out, number5(r.paragonNumber()));
            line(out, displayDate(r.issueDate(), false));
            line(out, displayDate(r.createDate(), true));
            break;
        default:
            break;
    }
}

void writeOfflineItems(const ReceiptData& r, std::ostream& out, const UnsentReportSettings& settings) {
    const CodeTable rates = vatRates(settings.tax.vatRates);
    for (const ReceiptItem& item : r.items()) {
        // An item line has four fields joined by ";": name (21 wide), quantity with three decimals
        // (7), rate (2) and price with two decimals (7).
        std::string text = padRight(detail::messageText(item.name()), 21);
        text += ';';
        text += padLeft(formatDecimal(item.quantity(), 3), 7);
        text += ';';
        text += rateText(rates, item.vatRateIndex());
        text += ';';
        text += padLeft(formatDecimal(item.price(), 2), 7);
        line(out, text);
    }
    // The summary lines below belong to the time before the VAT change; from that day on the item
    // lines stand alone.
    if (!beforeVatChange(settings)) return;
    const Clock& clock = settings.clock ? *settings.clock : ClockLocator::get();
    // The totals are worked out anew from the items with the same clock choice as in
    // beforeVatChange, so the date check and the sums do not rely on different clocks.
    const ReceiptTotals totals = ReceiptData::computeTotals(r.items(), settings.vatPayer, settings.tax, clock);
    // Index 0 of the totals and of the configured rates is the basic rate, index 1 the reduced
    // one. A rate without items gets no line, and tax-free items show rate 0 with no VAT.
    if (totals.hasBasicRateItems())
        summaryLine(out, totals.taxBase(0), settings.tax.vatRates[0], totals.vatAmount(0));
    if (totals.hasReducedRateItems())
        summaryLine(out, totals.taxBase(1), settings.tax.vatRates[1], totals.vatAmount(1));
    if (totals.hasTaxFreeItems()) summaryLine(out, totals.taxFreeAmount(), 0, 0.0);
}

// Writes the references in item order, one line per item that has one; two items with the same
// reference give two equal lines.
void writeItemReferences(const ReceiptData& r, std::ostream& out) {
    for (const ReceiptItem& item : r.items())
        if (!item.referenceReceiptId().empty()) line(out, item.referenceReceiptId());
}

}  // namespace EKasa
