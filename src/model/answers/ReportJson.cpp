/*
 * Builds both sales answers from a SaleSummary without changing it. Each builder walks the VAT
 * totals once, collecting VAT rows and special regulation rows, then adds the payments and
 * negative items from the shared helpers and serialises the whole. Sums stay numeric until
 * amountText writes them, so rounding to cents happens at the output. The returnable packaging is
 * taken out of the rate-0 turnover and shown separately as VO.
 */
#include "model/answers/ReportJson.h"

#include "foundation/Json.h"
#include "model/answers/JsonAnswers.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace orvik::zk7300::bll {

// negativeItemsOf indexes this table directly with an item's negativeType, so the order of the
// entries is part of the answer's meaning.
const std::array<ItemTypeLabel, 10> kItemTypeLabels = {{{"", ""},
                                                        {"Vratenie tovaru", "V"},
                                                        {"Zlava", "Z"},
                                                        {"Odpocitana zaloha", "OZ"},
                                                        {"Vymenny poukaz", "VP"},
                                                        {"Vratne obaly", "VO"},
                                                        {"Zaokruhlenie", "RND"},
                                                        {"Oprava predaja", "OP"},
                                                        {"", ""},
                                                        {"", ""}}};

namespace {

// A sum that rounds to zero is 0.00 as in the printed report, never -0.00 (a sum of
// amounts that cancel out in binary can be a hair below zero).
std::string amountText(double value) {
    std::string text = formatDouble(value, "%0.2f");
    // The sign goes only when nothing but zeros and the point follow it: "-0.00" becomes "0.00",
    // while "-0.05" stays because of its 5.
    if (text.front() == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
    return text;
}

Json::Object typedAmount(const std::string& type, double amount) {
    Json::Object o;
    o.add("amount", amountText(amount)).add("type", type);
    return o;
}

// The amount and base come in as finished texts so that callers can pass a fixed "0.00"; the tax
// is formatted here. The rate is written as a whole number.
Json::Object vatRow(double rate, const std::string& amount, double tax, const std::string& base) {
    Json::Object o;
    o.add("amount", amount).add("tax", amountText(tax)).add("vatBase", base).add("vatRate", static_cast<int>(rate));
    return o;
}

std::vector<Json::Object> paymentsOf(const SaleSummary& s) {
    std::vector<Json::Object> payments;
    for (const auto& [type, amount] : s.tenders) {
        Json::Object o;
        // The cast makes the tender key appear as a number even if its type is a character type.
        o.add("amount", amountText(amount)).add("type", static_cast<int>(type));
        payments.push_back(std::move(o));
    }
    return payments;
}

// The two parts are added with the signs they already carry.
double packagingTotal(const SaleSummary& s) { return s.voSale + s.voPurchase; }

// The negative and correction items of one item type, with their totals.
struct NegativeItems {
    std::vector<Json::Object> items;
    unsigned count = 0;
    float amount = 0;  // summed in single precision, as the POS programs have it
};

NegativeItems negativeItemsOf(const SaleSummary& s) {
    NegativeItems out;
    // Appends one row and keeps count and total in step with it. The type is used as an index
    // unchecked, so callers must test it with known() first.
    auto add = [&out](int32_t type, int32_t count, double amount) {
        const ItemTypeLabel& l = kItemTypeLabels[static_cast<std::size_t>(type)];
        Json::Object o;
        o.add("amount", amountText(amount)).add("count", count).add("doc", l.label).add("type", l.code);
        out.items.push_back(std::move(o));
        out.count += static_cast<unsigned>(count);
        out.amount += static_cast<float>(amount);
    };
    // Keeps the index inside the label table and leaves out types 8 and 9, which have no label.
    auto known = [](const ItemTotal& t) { return t.negativeType >= 0 && t.negativeType <= 7; };
    // Kinds only among the negative items first, then every kind of the corrections
    // with the negative items of the same kind added.
    for (const auto& [kind, t] : s.negativeItems)
        if (known(t) && !s.correctionItems.count(kind)) add(t.negativeType, t.count, t.amount);
    for (const auto& [kind, t] : s.correctionItems) {
        if (!known(t)) continue;
        auto a = s.negativeItems.find(kind);
        // A kind found in both maps gives one row: 2 negative items of -3.00 and 1 correction of
        // -1.50 become count 3, amount -4.50. The first loop skipped this kind, so nothing is
        // counted twice.
        if (a != s.negativeItems.end()) add(t.negativeType, a->second.count + t.count, a->second.amount + t.amount);
        else add(t.negativeType, t.count, t.amount);
    }
    // Bought-back packaging is held outside both maps, so it gets its own last row and is added to
    // the same count and total.
    if (s.voPurchase != 0) {
        Json::Object o;
        o.add("amount", amountText(s.voPurchase)).add("count", s.voPurchaseLines).add("doc", "Vratne obaly").add("type", "VO");
        out.items.push_back(std::move(o));
        out.count += static_cast<unsigned>(s.voPurchaseLines);
        out.amount += static_cast<float>(s.voPurchase);
    }
    return out;
}

Json::Object negativeItemsObject(const NegativeItems& n) {
    Json::Object o;
    o.add("amount", amountText(n.amount)).add("count", n.count).add("items", n.items);
    return o;
}

}  // namespace

std::string dailyReportJson(const SaleSummary& s) {
    const double round = s.receiptRounding + s.invoiceRounding;
    const double vo = packagingTotal(s);
    std::vector<Json::Object> vats, specialRegulations, dailySales;
    double amountSum = 0, taxSum = 0, baseSum = 0, vatFree = 0;

    // With no VAT totals the loop below does nothing, so one rate-0 row carries the invoice
    // payments with their rounding, and RND shows the invoice rounding alone.
    if (s.vatTotals.empty()) {
        vats.push_back(vatRow(0, amountText(s.invoicePayments + s.invoiceRounding), 0, "0.00"));
        specialRegulations.push_back(typedAmount("RND", s.invoiceRounding));
    }
    bool firstFree = true;
    for (const auto& [rate, row] : s.vatTotals) {
        double base = 0;
        if (rate != 0) {
            // Turnover includes the tax: 12.00 with 2.00 tax leaves a base of 10.00.
            base = row.turnover - row.vat;
            vats.push_back(vatRow(rate, amountText(row.turnover), row.vat, amountText(base)));
        } else {
            // The packaging is reported on its own: the first rate-0 row goes without it.
            vatFree += firstFree ? row.turnover - vo : row.turnover;
            // The packaging must come off only once. With turnover 30.00 and packaging 5.00 the
            // row shows 25.00; a further rate-0 row would show the running total.
            firstFree = false;
            vats.push_back(vatRow(0, amountText(vatFree), 0, "0.00"));
        }
        // The full turnover goes in here, packaging included, so billAmount still contains what
        // vatFree leaves out.
        amountSum += row.turnover;
        taxSum += row.vat;
        baseSum += base;
        if (rate == 0 && !s.specialRegimes.empty()) {
            // RND is skipped here because the row after the loop reports the rounding of receipts
            // and invoices together; copying it too would list it twice.
            for (const auto& [code, amount] : s.specialRegimes)
                if (code != "RND") specialRegulations.push_back(typedAmount(code, amount));
            specialRegulations.push_back(typedAmount("RND", round));
            specialRegulations.push_back(typedAmount("VO", vo));
        }
    }

    for (const auto& [type, t] : s.receiptTypes) {
        double a = t.amount, r = 0;
        // Type 'B' takes its figures from the invoice totals instead of its own row; only the
        // count comes from there.
        if (type == 'B') {
            a = s.invoicePayments;
            r = s.invoiceRounding;
        } else if (type == 'b') {
            // The stored amount includes the rounding, which is taken out to be shown apart: 10.00
            // with rounding 0.02 gives amount 9.98 and RND 0.02.
            a = t.amount - s.receiptRounding;
            r = s.receiptRounding;
        }
        Json::Object o;
        o.add("RND", amountText(r)).add("amount", amountText(a)).add("count", static_cast<unsigned>(t.count)).add("receiptType", type);
        dailySales.push_back(std::move(o));
    }

    Json::Object sums;
    // dayAmount is billAmount plus invoiceAmount. With turnover 100.02, receipt rounding -0.02 and
    // invoices of 50.00, these are 150.00, 100.00 and 50.00.
    sums.add("VO", amountText(vo))
        .add("billAmount", amountText(amountSum + s.receiptRounding))
        .add("dayAmount", amountText(amountSum + s.receiptRounding + s.invoicePayments + s.invoiceRounding))
        .add("invoiceAmount", amountText(s.invoicePayments + s.invoiceRounding))
        .add("round", amountText(round))
        .add("tax", amountText(taxSum))
        .add("vatBase", amountText(baseSum))
        .add("vatFree", amountText(vatFree));

    Json::Object report;
    report.add("dailyCloseNumber", static_cast<int>(s.closeNumber))
        .add("dailySales", dailySales)
        .add("dailySums", sums)
        .add("dateFrom", s.minDate)
        .add("dateTo", s.maxDate)
        .add("name", "dailyReport")
        .add("negativeItems", negativeItemsObject(negativeItemsOf(s)))
        .add("payments", paymentsOf(s))
        .add("specialRegulations", specialRegulations)
        .add("vats", vats);
    return Json::toString(report);
}

std::string receiptReportJson(const SaleSummary& s) {
    const double vo = packagingTotal(s);
    std::vector<Json::Object> vats, specialRegulations;
    for (const auto& [rate, row] : s.vatTotals) {
        if (rate != 0) {
            vats.push_back(vatRow(rate, amountText(row.turnover), row.vat, amountText(row.turnover - row.vat)));
            continue;
        }
        // Packaging is deducted as in the daily report, but the row's own tax is passed on.
        vats.push_back(vatRow(0, amountText(row.turnover - vo), row.vat, "0.00"));
        if (s.specialRegimes.empty()) continue;
        // All codes are copied here, RND included, since no combined rounding row is added for a
        // single receipt.
        for (const auto& [code, amount] : s.specialRegimes) specialRegulations.push_back(typedAmount(code, amount));
        specialRegulations.push_back(typedAmount("VO", vo));
    }

    // Stays 0 when the text does not start with a digit or the number does not fit in 64 bits;
    // from_chars then leaves the value untouched.
    uint64_t billNumber = 0;
    std::from_chars(s.uniqueNumber.data(), s.uniqueNumber.data() + s.uniqueNumber.size(), billNumber);

    Json::Object report;
    report.add("VO", amountText(vo))
        .add("billAmount", s.invoicePayments == 0 ? amountText(s.amount) : std::string("0.00"))
        .add("billMonthNumber", static_cast<unsigned>(s.number))
        .add("billNumber", billNumber)
        .add("billType", s.receiptTypeCode)
        .add("dateCreate", s.date)
        .add("dateRegister", s.dateReg)
        .add("email", s.mailAddr)
        .add("invoiceAmount", amountText(s.invoicePayments))
        .add("name", "billReport")
        .add("negativeItems", negativeItemsObject(negativeItemsOf(s)))
        .add("okp", s.okp)
        .add("payments", paymentsOf(s))
        .add("receiptId", s.transactionId)
        .add("round", amountText(s.rounding))
        .add("specialRegulations", specialRegulations)
        .add("uid", s.uid)
        .add("vats", vats)
        .add("version", "1.0.0");
    return Json::toString(report);
}

}  // namespace orvik::zk7300::bll
