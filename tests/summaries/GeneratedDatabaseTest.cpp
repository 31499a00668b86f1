// A few thousand random receipts: every total of the summary against a plain loop
// over the stored rows, for the open day, the month and a date range.
#include "SummaryFixture.h"

#include "foundation/CodePage.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

namespace sumtest {
namespace {

// One stored receipt. The arrays rate, vat and base run in parallel: index i ties a rate to its
// tax and its net amount. tfa has no rate of its own and is counted under rate 0.
struct ReceiptRow {
    int64_t id;
    int64_t summaryId;
    std::string date, number;
    char type;
    int errCode;
    double amount;
    double rate[6];
    double vat[6], base[6];
    double tfa;
};

// negativeType and specialReg are ids looked up in the name tables of Rows. An id without a name
// there does not count, and a NULL is read as 0.
struct ItemRow {
    int64_t receiptId;
    std::string code;
    double amount;
    int negativeType, specialReg;
    bool repair;
};

struct TenderRow {
    int64_t receiptId;
    int tag;
    double value;
};

struct Rows {
    std::vector<ReceiptRow> receipts;
    std::vector<ItemRow> items;
    std::vector<TenderRow> tenders;
    std::map<int, std::string> negativeNames, regimeNames;
};

// Reads the file through SQLite's C interface and not through the service, so the expected totals
// share no query with the summary they check.
Rows readRows(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // Runs fn once per result row. A query that does not compile throws with SQLite's message, so
    // a wrong column name is not mistaken for an empty table.
    auto each = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& fn) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
        while (sqlite3_step(st) == SQLITE_ROW) fn(st);
        sqlite3_finalize(st);
    };
    auto txt = [](sqlite3_stmt* st, int i) {
        const auto* t = sqlite3_column_text(st, i);
        // SQLite returns a null pointer for a NULL column, from which a std::string must not be
        // built. The text is copied because the next step invalidates the pointer.
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    Rows r;
    each("SELECT id, summaryId, date, uniqueNumber, type, errCode, amount, vatb, vatr, vat3, vat1o, vat2o, vat3o, bva, "
         "rva, va3, va1o, va2o, va3o, tbb, tbr, tb3, tb1o, tb2o, tb3o, tfa FROM Receipt",
         [&](sqlite3_stmt* st) {
             ReceiptRow x{};
             x.id = sqlite3_column_int64(st, 0);
             x.summaryId = sqlite3_column_int64(st, 1);
             x.date = txt(st, 2);
             x.number = txt(st, 3);
             // An empty type gives the zero character, as index 0 is allowed on an empty string.
             x.type = txt(st, 4)[0];
             x.errCode = sqlite3_column_int(st, 5);
             x.amount = sqlite3_column_double(st, 6);
             // The offsets follow the order of the SELECT: rates from column 7, taxes from 13,
             // bases from 19. For i = 2 that is vat3, va3 and tb3; a column added in the middle
             // shifts all that follow.
             for (int i = 0; i < 6; ++i) {
                 x.rate[i] = sqlite3_column_double(st, 7 + i);
                 x.vat[i] = sqlite3_column_double(st, 13 + i);
                 x.base[i] = sqlite3_column_double(st, 19 + i);
             }
             x.tfa = sqlite3_column_double(st, 25);
             r.receipts.push_back(x);
         });
    each("SELECT receiptId, escSeq, amount, negativeTypeId, specialRegId, repair FROM Item", [&](sqlite3_stmt* st) {
        r.items.push_back({sqlite3_column_int64(st, 0), txt(st, 1), sqlite3_column_double(st, 2),
                           sqlite3_column_int(st, 3), sqlite3_column_int(st, 4), sqlite3_column_int(st, 5) != 0});
    });
    each("SELECT receiptId, tag, value FROM Tender", [&](sqlite3_stmt* st) {
        r.tenders.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1), sqlite3_column_double(st, 2)});
    });
    each("SELECT id, name FROM NegativeType", [&](sqlite3_stmt* st) { r.negativeNames[sqlite3_column_int(st, 0)] = txt(st, 1); });
    each("SELECT id, name FROM SpecialReg", [&](sqlite3_stmt* st) { r.regimeNames[sqlite3_column_int(st, 0)] = txt(st, 1); });
    sqlite3_close(db);
    return r;
}

// Rounds to whole cents, halves away from zero: 12.344 gives 12.34 and -0.126 gives -0.13. Applied
// before adding up, because a sum of rounded values can differ from a rounded sum.
double cents(double v) { return std::round(v * 100) / 100; }

// The summary's rules written as loops over the rows.
void expectLoopTotals(const Rows& rows, const std::function<bool(const ReceiptRow&)>& selected, const SaleSummary& s) {
    constexpr double eps = 1e-6;
    // Points into rows.receipts, which is const here and so does not move its elements.
    std::map<int64_t, const ReceiptRow*> byId;
    std::map<char, CountAmount> types;
    std::map<std::string, CountAmount> movements;
    std::map<double, std::pair<double, double>> vat;  // rate -> turnover, vat
    std::string minDate, maxDate, minNumber, maxNumber;
    double invoices = 0;
    for (const ReceiptRow& r : rows.receipts) {
        if (!selected(r)) continue;
        byId[r.id] = &r;
        // Dates are compared as text, which works because year, month and day come first and have
        // a fixed width.
        if (minDate.empty() || r.date < minDate) minDate = r.date;
        if (maxDate.empty() || r.date > maxDate) maxDate = r.date;
        // Text order of the numbers is not date order: they carry the day but a fixed 2612 before
        // it, so 1 December and 1 November both start with 261201.
        if (minNumber.empty() || r.number < minNumber) minNumber = r.number;
        if (maxNumber.empty() || r.number > maxNumber) maxNumber = r.number;
        types[r.type].count++;
        types[r.type].amount += cents(r.amount);
        if (r.type == 'B') invoices += cents(r.amount);
        // A receipt counts for VAT if tfa or one of the bases is not zero. One with tax amounts
        // alone is skipped entirely, even though its vat values are set.
        bool taxed = r.tfa != 0;
        for (double b : r.base) taxed = taxed || b != 0;
        if (r.type != 'B' && r.type != 'N' && taxed) {
            vat[0].first += r.tfa;
            // Adds and does not assign, because a rate can occur twice in one receipt: with the
            // set 20, 10, 0, 20, 10, 0 the slots 0 and 3 both go to rate 20. Slots with rate 0
            // join tfa there. Turnover is tax plus base.
            for (int i = 0; i < 6; ++i) {
                vat[r.rate[i]].first += r.vat[i] + r.base[i];
                vat[r.rate[i]].second += r.vat[i];
            }
        }
    }
    // An empty selection would make the comparisons below pass without proving much.
    ASSERT_FALSE(byId.empty());
    EXPECT_EQ(s.minNumber, minNumber);
    EXPECT_EQ(s.maxNumber, maxNumber);
    EXPECT_EQ(formatDateTime(&s.minDate), minDate);
    EXPECT_EQ(formatDateTime(&s.maxDate), maxDate);

    std::map<int16_t, double> tenders;
    for (const TenderRow& t : rows.tenders) {
        auto it = byId.find(t.receiptId);
        if (it == byId.end()) continue;
        const char type = it->second->type;
        // Movements stay in the tender totals too, unrounded there, while the movement sums below
        // round each value to cents.
        if (type != 'N') tenders[static_cast<int16_t>(t.tag)] += t.value;
        if (type == 'V' || type == 'v') {
            // The key is the type letter and the tag, so type v with tag 10 gives "v10", apart
            // from "V10".
            CountAmount& m = movements[std::string(1, type) + std::to_string(t.tag)];
            m.count++;
            m.amount += cents(t.value);
        }
    }
    // The index is the result of type == 'B': 0 for a receipt, 1 for an invoice.
    double voSale = 0, voPurchase = 0, up[2] = {0, 0}, down[2] = {0, 0};  // [receipt, invoice]
    int voLines = 0;
    std::map<std::string, double> regimes;
    std::map<std::string, ItemTotal> negatives, corrections;
    for (const ItemRow& i : rows.items) {
        auto it = byId.find(i.receiptId);
        if (it == byId.end()) continue;
        const char type = it->second->type;
        if (i.code == "7NNN" || i.code == "7NON") voSale += i.amount;
        // The comma keeps both additions under the if. These codes and the two above count for
        // every receipt type, N included, unlike the roundings below.
        if (i.code == "8ANN" || i.code == "8AON") voPurchase += i.amount, ++voLines;
        if (i.code == "3NNC" && (type == 'b' || type == 'B')) up[type == 'B'] += i.amount;
        if (i.code == "6ANC" && (type == 'b' || type == 'B')) down[type == 'B'] += i.amount;
        // Collected by name and not by id, so two regimes with the same name share one total.
        if (type == 'b' && rows.regimeNames.count(i.specialReg)) regimes[rows.regimeNames.at(i.specialReg)] += i.amount;
        if (type != 'N' && rows.negativeNames.count(i.negativeType)) {
            // The repair flag decides between corrections and negatives. The id kept for a name is
            // that of the last item seen.
            ItemTotal& t = (i.repair ? corrections : negatives)[rows.negativeNames.at(i.negativeType)];
            t.count++;
            t.amount += i.amount;
            t.negativeType = i.negativeType;
        }
    }

    // The sizes are compared as well, since the loop alone would miss a type that only the summary
    // has.
    EXPECT_EQ(s.receiptTypes.size(), types.size());
    for (const auto& [type, ca] : types) {
        EXPECT_EQ(s.receiptTypes.at(type).count, ca.count) << type;
        EXPECT_NEAR(s.receiptTypes.at(type).amount, ca.amount, eps) << type;
    }
    EXPECT_EQ(s.movements.size(), movements.size());
    for (const auto& [key, ca] : movements) {
        EXPECT_EQ(s.movements.at(key).count, ca.count) << key;
        EXPECT_NEAR(s.movements.at(key).amount, ca.amount, eps) << key;
    }
    // Here the sizes are not compared: a rate that only the summary has passes. The ASSERT reports
    // a missing rate before at() would throw.
    for (const auto& [rate, tv] : vat) {
        ASSERT_TRUE(s.vatTotals.count(rate)) << rate;
        EXPECT_NEAR(s.vatTotals.at(rate).turnover, tv.first, eps) << rate;
        EXPECT_NEAR(s.vatTotals.at(rate).vat, tv.second, eps) << rate;
    }
    EXPECT_EQ(s.tenders.size(), tenders.size());
    for (const auto& [tag, v] : tenders) EXPECT_NEAR(s.tenders.at(tag), v, eps) << tag;
    EXPECT_NEAR(s.voSale, voSale, eps);
    EXPECT_NEAR(s.voPurchase, voPurchase, eps);
    EXPECT_EQ(s.voPurchaseLines, voLines);
    EXPECT_NEAR(s.receiptRoundingUp, up[0], eps);
    EXPECT_NEAR(s.invoiceRoundingUp, up[1], eps);
    EXPECT_NEAR(s.receiptRoundingDown, down[0], eps);
    EXPECT_NEAR(s.invoiceRoundingDown, down[1], eps);
    EXPECT_NEAR(s.receiptRounding, up[0] + down[0], eps);
    EXPECT_NEAR(s.invoiceRounding, up[1] + down[1], eps);
    // Takes the roundings back out of the invoice amounts. Invoices of 100.01 with 0.03 up and
    // -0.02 down give 100.00; the down value keeps its stored sign, so it is subtracted too.
    EXPECT_NEAR(s.invoicePayments, invoices - up[1] - down[1], eps);
    EXPECT_EQ(s.specialRegimes.size(), regimes.size());
    for (const auto& [name, v] : regimes) EXPECT_NEAR(s.specialRegimes.at(name), v, eps) << name;
    // Pairs of pointers, so that the list does not copy the maps. The names are Windows-1250 and
    // are converted for the failure message alone, not for the lookup.
    for (auto [expected, actual] : {std::pair{&negatives, &s.negativeItems}, std::pair{&corrections, &s.correctionItems}}) {
        EXPECT_EQ(actual->size(), expected->size());
        for (const auto& [name, t] : *expected) {
            EXPECT_EQ(actual->at(name).count, t.count) << cp1250ToUtf8(name);
            EXPECT_NEAR(actual->at(name).amount, t.amount, eps) << cp1250ToUtf8(name);
            EXPECT_EQ(actual->at(name).negativeType, t.negativeType) << cp1250ToUtf8(name);
        }
    }
}

enum class Layout { AtRandom, InOrder, ItemsMoved };

// Becomes part of the test's name, so each text must be unique and made of letters, digits or
// underscores.
std::string layoutName(Layout layout) {
    switch (layout) {
        case Layout::AtRandom: return "AtRandom";
        case Layout::InOrder: return "InOrder";
        case Layout::ItemsMoved: return "ItemsMoved";
    }
    return "";
}

class GeneratedDatabaseTest : public SummaryTest, public ::testing::WithParamInterface<Layout> {};

// Receipts dated at random (their ids do not rise with the date), dated in the
// order they come (the usual file: payments and items are read by receipt id, the
// items in a walk through the item ids), and the same with items that were not
// written with their receipt or do not sort as usual (the walk must give up).
INSTANTIATE_TEST_SUITE_P(Dates, GeneratedDatabaseTest,
                         ::testing::Values(Layout::AtRandom, Layout::InOrder, Layout::ItemsMoved),
                         [](const ::testing::TestParamInfo<Layout>& info) { return layoutName(info.param); });

// Changes items of a generated file: one of the open day moved to the end of the
// table; in November one moved to the next receipt (the receipts' items
// interleave), a code stored as a blob, a vat stored as a text. Each on a
// packaging item, so that it counts.
void moveItems(RawDb& raw) {
    // Finds the lowest item id among matching receipts with at least two items, so that a receipt
    // keeps one when the other moves away. MIN without a group returns a row even when nothing
    // matches, hence the test for "<null>" besides the empty result.
    const auto firstItemOf = [&](const std::string& receipts) {
        const std::vector<std::string> ids = raw.rows("SELECT MIN(Item.id) FROM Item WHERE Item.receiptId IN (SELECT "
                                                      "Item.receiptId FROM Item JOIN Receipt ON Receipt.id = "
                                                      "Item.receiptId WHERE " + receipts +
                                                      " GROUP BY Item.receiptId HAVING COUNT(*) >= 2)");
        if (ids.empty() || ids[0] == "<null>") throw std::runtime_error("no receipt with two items: " + receipts);
        return ids[0];
    };
    const std::string open = "Receipt.errCode == 1 AND Receipt.date >= '2026-12-12' AND Receipt.type == 'b'";
    std::string id = firstItemOf(open);
    raw.exec("UPDATE Item SET escSeq = '7NNN' WHERE id = " + id);
    // The id is missing from this list on purpose: the copy gets a new one at the end, and
    // deleting the original completes the move.
    const std::string columns = "receiptId, negativeTypeId, specialRegId, name, amount, quantity, vat, mj, escSeq, repair";
    raw.exec("INSERT INTO Item(" + columns + ") SELECT " + columns + " FROM Item WHERE id = " + id);
    raw.exec("DELETE FROM Item WHERE id = " + id);
    // The three November changes use separate days, so that they do not hit the same receipt, and
    // lie inside the range of 5 to 20 November that the test sums up.
    id = firstItemOf("Receipt.errCode == 1 AND Receipt.date BETWEEN '2026-11-06' AND '2026-11-08'");
    // All items of the receipt get the counted code. This must come before the next update, which
    // changes the receiptId that the subquery looks up.
    raw.exec("UPDATE Item SET escSeq = '7NNN' WHERE receiptId = (SELECT receiptId FROM Item WHERE id = " + id + ")");
    raw.exec("UPDATE Item SET receiptId = receiptId + 1 WHERE id = " + id);
    id = firstItemOf("Receipt.errCode == 1 AND Receipt.date BETWEEN '2026-11-10' AND '2026-11-12'");
    // In SQL a blob does not equal a text with the same bytes, but readRows fetches it as text and
    // the loops count it as 8ANN. The summary has to agree.
    raw.exec("UPDATE Item SET escSeq = CAST('8ANN' AS BLOB) WHERE id = " + id);
    id = firstItemOf("Receipt.errCode == 1 AND Receipt.date BETWEEN '2026-11-13' AND '2026-11-15'");
    raw.exec("UPDATE Item SET escSeq = '7NNN', vat = 'x' WHERE id = " + id);
}

// Writes 3000 receipts through the service, closes the older ones by SQL, then reads the rows back
// and checks three summaries against the loops.
TEST_P(GeneratedDatabaseTest, TotalsEqualPlainLoopsOverTheRows) {
    const bool inOrder = GetParam() != Layout::AtRandom;
    auto service = makeService();
    // Spares the wait for the disk on thousands of inserts; losing the file in a crash does not
    // matter to a test.
    service->database().withConnection([](SQLite3Database& db) { db.exec("PRAGMA synchronous = OFF"); });
    // The fixed seed keeps a failure repeatable. pick uses the remainder because the standard
    // distributions may give other numbers with another library.
    std::mt19937 random(20261214);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Amounts of both signs in whole cents: money(10000) picks 0 to 20000, takes off 10000 and so
    // gives -100.00 to 100.00.
    auto money = [&](int maxCents) { return (pick(2 * maxCents + 1) - maxCents) / 100.0; };
    static const char* codes[] = {"1NNN", "2NNN", "3NNP", "3NNK", "3NNT", "4ANN", "4BNN", "4CNN", "4DNN", "1NON",
                                  "2NON", "4AON", "7NNN", "7NON", "8ANN", "8AON", "3NNC", "6ANC", "6BNZ", "5ANN"};
    static const char types[] = {'b', 'b', 'b', 'b', 'b', 'B', 'V', 'v', 'N'};
    static const int rateSets[2][6] = {{23, 19, 5, 20, 10, 0}, {20, 10, 0, 20, 10, 0}};
    for (int n = 0; n < 3000; ++n) {
        ReceiptRecord r;
        // In order, 69 receipts share a day: n = 68 is still day 1, n = 69 is day 2 and the last,
        // 2999, falls on day 44. Days above 30 are December, so 44 is the 14th.
        const int day = inOrder ? 1 + n / 69 : 1 + pick(44);  // 1 November to 14 December
        const int month = day > 30 ? 12 : 11;
        char number[16];
        std::snprintf(number, sizeof number, "2612%02d%05d", month == 12 ? day - 30 : day, n);
        r.uniqueNumber = number;
        r.type = types[pick(9)];
        // About two in ten fail, with a code from -5 to -7. The selections below must leave them
        // out.
        r.errCode = pick(10) < 8 ? 1 : -5 - pick(3);
        r.amount = money(10000);
        r.uid = r.errCode == 1 ? "O-" + r.uniqueNumber : "";
        ReceiptVatBlock& v = r.vat;
        for (double* f : {&v.bva, &v.tbb, &v.rva, &v.tbr, &v.tfa, &v.va3, &v.tb3, &v.va1o, &v.tb1o, &v.va2o, &v.tb2o,
                          &v.va3o, &v.tb3o})
            *f = pick(3) == 0 ? money(5000) : 0;
        // Up to four items, so some receipts have none, while there are always one or two tenders.
        for (int i = pick(5); i > 0; --i) {
            ReceiptItemRow item;
            // Exactly the four characters of the code, without the terminating zero of the
            // literal.
            std::memcpy(item.escSeq, codes[pick(20)], 4);
            item.amount = money(3000);
            item.vat = 23;
            r.items.push_back(item);
        }
        for (int i = 1 + pick(2); i > 0; --i) r.tenders.push_back({static_cast<uint16_t>(1 + pick(10)), float(money(5000))});
        const int* rates = rateSets[pick(2)];
        // The clock is set before the insert because the record is given no time of its own. In
        // order, the receipts of a day are a minute apart from 06:00: for n = 65 the hour is 6 + 1
        // and the minute 5.
        if (inOrder)
            clock.setNow(testsupport::localInstant(2026, month, month == 12 ? day - 30 : day, 6 + n % 69 / 60,
                                                   n % 69 % 60, 0));
        else
            clock.setNow(
                testsupport::localInstant(2026, month, month == 12 ? day - 30 : day, 6 + pick(14), pick(60), pick(60)));
        service->insertReceipt("CHDU-1", pick(4) != 0, r, rates[0], rates[1], rates[2], rates[3], rates[4], rates[5], "");
    }
    RawDb raw(dbPath());
    raw.exec("INSERT INTO DailySummary(id, date) VALUES(1, '2026-12-10 20:00:00')");
    // Ties the receipts before 10 December to the closed summary. Those of 10 to 14 December keep
    // no summary id, read as 0, and form the open day.
    raw.exec("UPDATE Receipt SET summaryId = 1 WHERE date < '2026-12-10'");
    if (GetParam() == Layout::ItemsMoved) moveItems(raw);
    clock.setNow(reportTime());
    // Read after the last change to the items, so that the loops and the summary see the same
    // rows.
    const Rows rows = readRows(dbPath());

    {
        SCOPED_TRACE("open day");
        expectLoopTotals(rows, [](const ReceiptRow& r) { return r.errCode == 1 && r.summaryId == 0; },
                         service->readSummary("CHDU-1", SummaryKind::Intermediate, {}));
    }
    {
        SCOPED_TRACE("month");
        // rfind with position 0 tests for the prefix. The service gets no month here; December
        // follows from the clock set above.
        expectLoopTotals(rows, [](const ReceiptRow& r) { return r.errCode == 1 && r.date.rfind("2026-12", 0) == 0; },
                         service->readSummary("CHDU-1", SummaryKind::Monthly, {}));
    }
    {
        SCOPED_TRACE("5 to 20 November");
        Interval range;
        range.flags = Interval::ByDates;
        range.from = std::chrono::system_clock::to_time_t(testsupport::localInstant(2026, 11, 5));
        // The end is given as midnight at the start of the 20th, yet the whole day counts, so the
        // loop's bound is the text "2026-11-21", exclusive.
        range.to = std::chrono::system_clock::to_time_t(testsupport::localInstant(2026, 11, 20));
        expectLoopTotals(rows,
                         [](const ReceiptRow& r) {
                             return r.errCode == 1 && r.date >= "2026-11-05" && r.date < "2026-11-21";
                         },
                         service->readSummary("CHDU-1", SummaryKind::Filtered, range));
    }
}

}  // namespace
}  // namespace sumtest
