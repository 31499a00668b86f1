#include "summaries/SaleSummaryReader.h"

#include "db/ReceiptDatabase.h"
#include "db/SQLite3.h"
#include "foundation/Clock.h"
#include "foundation/TimeUtil.h"
#include "summaries/SummaryFilter.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// ---- column readers: NULL is the empty text and reads as 0, false or an all-zero time

double getDouble(const SQLite3ResultSet& rs, const std::string& column) {
    const std::string& v = rs.value(column);
    double d = 0;
    std::from_chars(v.data(), v.data() + v.size(), d);
    return d;
}

int64_t getInt64(const SQLite3ResultSet& rs, const std::string& column) {
    const std::string& v = rs.value(column);
    int64_t n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    return n;
}

char getChar(const SQLite3ResultSet& rs, const std::string& column) {
    for (char c : rs.value(column))
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return c;
    return '\0';
}

bool getBool(const SQLite3ResultSet& rs, const std::string& column) { return rs.value(column) == "1"; }

// "%Y-%m-%d %H:%M:%S" into an all-zero record; fields after the first that does
// not read stay zero.
std::tm parseDateTime(const std::string& text) {
    std::tm tm{};
    int f[6] = {0, 0, 0, 0, 0, 0};
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &f[0], &f[1], &f[2], &f[3],
                              &f[4], &f[5]);
    if (n >= 1) tm.tm_year = f[0] - 1900;
    if (n >= 2) tm.tm_mon = f[1] - 1;
    if (n >= 3) tm.tm_mday = f[2];
    if (n >= 4) tm.tm_hour = f[3];
    if (n >= 5) tm.tm_min = f[4];
    if (n >= 6) tm.tm_sec = f[5];
    return tm;
}

std::tm getDateTime(const SQLite3ResultSet& rs, const std::string& column) { return parseDateTime(rs.value(column)); }

// The daily sequence part of a receipt number (from the seventh character on).
// A stored number that is not digits there counts 0: it must not make the day
// impossible to close.
int32_t counterOf(const std::string& number) {
    if (number.size() < 11) return 0;
    uint32_t n = 0;
    const char* begin = number.data() + 6;
    if (std::from_chars(begin, number.data() + number.size(), n).ec != std::errc()) return 0;
    return static_cast<int32_t>(n);
}

void readRange(SaleSummary& s, const std::string& minDate, const std::string& maxDate, const std::string& minNumber,
               const std::string& maxNumber) {
    s.minDate = parseDateTime(minDate);
    s.maxDate = parseDateTime(maxDate);
    s.minNumber = minNumber;
    s.maxNumber = maxNumber;
    s.minCounter = counterOf(s.minNumber);
    s.maxCounter = counterOf(s.maxNumber);
}

void seedVatRates(SaleSummary& s, const VatRateSlots& rates) {
    static constexpr std::pair<int, int16_t> order[] = {{0, 1}, {1, 2}, {3, 3}, {2, kVatClassFree},
                                                        {4, 4}, {5, 5}, {6, 6}};
    for (const auto& [slot, vatClass] : order) addVatTotal(s, rates[static_cast<size_t>(slot)], 0, 0, vatClass);
}

void readSingleReceipt(SaleSummary& s, const SQLite3ResultSet& rs) {
    s.uid = rs.getText("uid");
    s.okp = rs.getText("okp");
    s.uniqueNumber = rs.getText("uniqueNumber");
    s.mailAddr = rs.getText("mailAddr");
    s.transactionId = rs.getText("transactionId");
    s.number = rs.getInt("number");
    s.amount = getDouble(rs, "amount");
    s.rounding = getDouble(rs, "rnd") + getDouble(rs, "rndNeg");
    s.date = getDateTime(rs, "date");
    s.dateReg = getDateTime(rs, "dateReg");
    const bool paragon = getBool(rs, "isParagon");
    switch (getChar(rs, "type")) {
        case 'B':
            s.receiptTypeCode = paragon ? "PUF" : "UF";
            addVatTotal(s, 0, s.rounding, 0, kVatClassFreeWithInvoiceRounding);
            s.specialRegimes["RND"] = s.rounding;
            break;
        case 'V': s.receiptTypeCode = "VK"; break;
        case 'b': s.receiptTypeCode = paragon ? "PPD" : "PD"; break;
        case 'v': s.receiptTypeCode = "VY"; break;
        default: break;
    }
}

// The detail limit of the one-receipt kinds: the newest row of that receipt (0
// matches nothing); -1 takes every selected receipt.
constexpr int64_t kAllReceipts = -1;

SQLite3Statement prepareWith(SQLite3Database& db, const std::string& sql, const SummaryFilter& filter) {
    SQLite3Statement st = db.prepare(sql);
    if (!filter.params.empty()) st.bindTexts(filter.params);
    return st;
}

// The type letter of a receipt row; '\0' for NULL, which no grouping of the
// summary takes.
char typeOf(const SQLite3Statement& st, int column) {
    for (char c : st.columnText(column))
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return c;
    return '\0';
}

// The receipts the first pass selected, in the order it read them, so that the
// payments and items can be read by receipt id instead of through the filter
// again (a second walk through the filter's index and a lookup of every receipt
// row, twice). That gives the same rows in the same order (and so the same sums
// to the last bit) when the ids rise in that order, as they do where a receipt's
// id and date grow together; they must also lie close together, or the id range
// would take in many receipts the filter left out. Otherwise the join is used.
class Selection {
public:
    void add(int64_t id, char type) {
        if (!ids_.empty() && id <= ids_.back()) rising_ = false;
        ids_.push_back(id);
        types_.push_back(type);
    }

    bool readById() const {
        if (!rising_ || ids_.empty()) return false;
        const auto count = static_cast<int64_t>(ids_.size());
        return ids_.back() - ids_.front() < 2 * count + 1024;
    }
    int64_t firstId() const { return ids_.front(); }
    int64_t lastId() const { return ids_.back(); }

    // The rows come in rising receipt id: the cursor only moves forward. False for
    // a receipt the filter left out.
    bool find(int64_t id, char& type) {
        while (next_ < ids_.size() && ids_[next_] < id) ++next_;
        if (next_ == ids_.size() || ids_[next_] != id) return false;
        type = types_[next_];
        return true;
    }
    void rewind() { next_ = 0; }

private:
    std::vector<int64_t> ids_;
    std::vector<char> types_;
    size_t next_ = 0;
    bool rising_ = true;
};

// The payment or item rows of the selected receipts with the receipt type as the
// last column: by receipt id in the join's order (receipt, then the index order
// within it), or through the join.
SQLite3Statement prepareRows(SQLite3Database& db, const std::string& columns, const char* table,
                             const char* byIdOrder, const SummaryFilter& filter, Selection& selection) {
    if (!selection.readById())
        return prepareWith(db, "SELECT " + columns + ", Receipt.type FROM " + table + " JOIN Receipt ON Receipt.id = " +
                                   table + ".receiptId " + filter.where,
                           filter);
    selection.rewind();
    SQLite3Statement st = db.prepare("SELECT " + columns + ", NULL FROM " + table + " WHERE " + table +
                                     ".receiptId BETWEEN ? AND ? ORDER BY " + byIdOrder);
    st.bind(selection.firstId(), selection.lastId());
    return st;
}

// The type of the row's receipt; false for a row of a receipt the filter left out
// (read by id only).
bool rowType(const SQLite3Statement& st, int column, Selection& selection, char& type) {
    if (!selection.readById()) {
        type = typeOf(st, column);
        return true;
    }
    return selection.find(st.columnInt64(0), type);
}

std::map<int64_t, std::string> namesOf(SQLite3Database& db, const char* table) {
    std::map<int64_t, std::string> names;
    SQLite3Statement st = db.prepare(std::string("SELECT id, name FROM ") + table);
    while (st.step())
        if (!st.isNull(0)) names[st.columnInt64(0)] = std::string(st.columnText(1));
    return names;
}

// The selected receipts in one pass: their range, the count and total of each type,
// and the VAT sums of each combination of rates.
bool readReceipts(SaleSummary& s, SQLite3Database& db, const SummaryFilter& filter, int64_t detailId,
                  const VatRateSlots& rates, Selection& selection) {
    SQLite3Statement st = prepareWith(db,
                                      "SELECT Receipt.id, Receipt.type, ROUND(Receipt.amount,2), Receipt.date, "
                                      "Receipt.uniqueNumber, bva, tbb, rva, tbr, va3, tb3, va1o, tb1o, va2o, tb2o, va3o, "
                                      "tb3o, tfa, vatb, vatr, vat3, vat1o, vat2o, vat3o FROM Receipt " +
                                          filter.where,
                                      filter);
    struct VatSums {
        double vat[6] = {0, 0, 0, 0, 0, 0};
        double gross[6] = {0, 0, 0, 0, 0, 0};
        double free = 0;
    };
    std::map<std::array<double, 6>, VatSums> vatGroups;  // ordered as GROUP BY orders the rates
    std::string minDate, maxDate, minNumber, maxNumber;
    bool any = false, anyNumber = false;
    while (st.step()) {
        const std::string_view date = st.columnText(3);
        if (!any || date < minDate) minDate = date;
        if (!any || date > maxDate) maxDate = date;
        any = true;
        if (!st.isNull(4)) {
            const std::string_view number = st.columnText(4);
            if (!anyNumber || number < minNumber) minNumber = number;
            if (!anyNumber || number > maxNumber) maxNumber = number;
            anyNumber = true;
        }
        const char type = typeOf(st, 1);
        selection.add(st.columnInt64(0), type);
        if (type == '\0') continue;
        CountAmount& t = s.receiptTypes[type];
        t.count += 1;
        t.amount += st.columnDouble(2);
        if (type == 'B' || type == 'N') continue;
        if (detailId != kAllReceipts && st.columnInt64(0) != detailId) continue;
        double v[13];
        for (int i = 0; i < 13; ++i) v[i] = st.columnDouble(5 + i);
        // bva tbb rva tbr va3 tb3 va1o tb1o va2o tb2o va3o tb3o tfa
        const bool taxed = v[1] != 0 || v[3] != 0 || v[12] != 0 || v[5] != 0 || v[7] != 0 || v[9] != 0 || v[11] != 0;
        if (!taxed) continue;
        std::array<double, 6> key;
        for (int i = 0; i < 6; ++i) key[static_cast<size_t>(i)] = st.columnDouble(18 + i);
        VatSums& g = vatGroups[key];
        for (int i = 0; i < 6; ++i) {
            g.vat[i] += v[2 * i];
            g.gross[i] += v[2 * i] + v[2 * i + 1];
        }
        g.free += v[12];
    }
    if (!any || minDate.empty()) return false;
    readRange(s, minDate, maxDate, minNumber, maxNumber);
    if (s.receiptTypes.empty()) return false;
    if (s.receiptTypes.count('B')) s.invoicePayments += s.receiptTypes.at('B').amount;

    seedVatRates(s, rates);
    for (const auto& [rate, g] : vatGroups) {
        addVatTotal(s, 0, g.free, 0, kVatClassFree);
        for (int i = 0; i < 6; ++i)
            addVatTotal(s, rate[static_cast<size_t>(i)], g.gross[i], g.vat[i], static_cast<int16_t>(i + 1));
    }
    return true;
}

// The payments of the selected receipts: deposits and withdrawals by type and
// tender, and the paid amounts by tender.
void readTenders(SaleSummary& s, SQLite3Database& db, const SummaryFilter& filter, int64_t detailId,
                 Selection& selection) {
    SQLite3Statement st =
        prepareRows(db, "Tender.receiptId, Tender.tag, Tender.value, ROUND(Tender.value,2)", "Tender",
                    "Tender.receiptId, Tender.rowid", filter, selection);
    std::map<int64_t, double> byTag;
    char type = '\0';
    while (st.step()) {
        if (!rowType(st, 4, selection, type) || type == '\0') continue;
        const int64_t tag = st.columnInt64(1);
        if (type == 'V' || type == 'v') {
            CountAmount& m = s.movements[type + std::to_string(tag)];
            m.count += 1;
            m.amount += st.columnDouble(3);
        }
        if (type == 'N' || (detailId != kAllReceipts && st.columnInt64(0) != detailId)) continue;
        byTag[tag] += st.columnDouble(2);
    }
    for (const auto& [tag, value] : byTag) s.tenders[static_cast<int16_t>(tag)] = value;
}

// The items of the selected receipts: returnable packaging and rounding, the
// special VAT regimes, the negative and the correction items.
void readItems(SaleSummary& s, SQLite3Database& db, const SummaryFilter& filter, int64_t detailId,
               Selection& selection) {
    const std::map<int64_t, std::string> regimeNames = namesOf(db, "SpecialReg");
    const std::map<int64_t, std::string> negativeNames = namesOf(db, "NegativeType");
    // By id, in the order of the index the join looks a receipt's items up with.
    SQLite3Statement st = prepareRows(db,
                                      "Item.receiptId, Item.escSeq, Item.amount, Item.repair, Item.negativeTypeId, "
                                      "Item.specialRegId",
                                      "Item", "Item.receiptId, Item.vat, Item.escSeq, Item.id", filter, selection);
    std::map<int64_t, double> regimes;                           // by SpecialReg.id
    std::map<std::pair<bool, int64_t>, ItemTotal> negatives;     // by repair and NegativeType.id
    char type = '\0';
    while (st.step()) {
        if (!rowType(st, 6, selection, type)) continue;
        if (detailId != kAllReceipts && st.columnInt64(0) != detailId) continue;
        const std::string_view code = st.columnText(1);
        const double amount = st.columnDouble(2);
        if (code == "7NNN" || code == "7NON") {
            s.voSale += amount;
        } else if (code == "8ANN" || code == "8AON") {
            s.voPurchase += amount;
            s.voPurchaseLines += 1;
        } else if (code == "3NNC") {
            if (type == 'b') s.receiptRoundingUp += amount;
            if (type == 'B') s.invoiceRoundingUp += amount;
        } else if (code == "6ANC") {
            if (type == 'b') s.receiptRoundingDown += amount;
            if (type == 'B') s.invoiceRoundingDown += amount;
        }
        if (type == 'b' && !st.isNull(5) && regimeNames.count(st.columnInt64(5))) regimes[st.columnInt64(5)] += amount;
        if (type != '\0' && type != 'N' && !st.isNull(4) && negativeNames.count(st.columnInt64(4))) {
            ItemTotal& t = negatives[{st.columnText(3) == "1", st.columnInt64(4)}];
            t.count += 1;
            t.amount += amount;
        }
    }
    s.invoiceRounding = s.invoiceRoundingUp + s.invoiceRoundingDown;
    s.receiptRounding = s.receiptRoundingUp + s.receiptRoundingDown;
    s.invoicePayments -= s.invoiceRounding;
    for (const auto& [id, amount] : regimes) s.specialRegimes[regimeNames.at(id)] = amount;
    for (const auto& [key, total] : negatives) {
        ItemTotal& t = (key.first ? s.correctionItems : s.negativeItems)[negativeNames.at(key.second)];
        t.count += total.count;
        t.amount += total.amount;
        t.negativeType = static_cast<int32_t>(key.second);
    }
}

// Everything but the close; false when no receipt is selected (the summary keeps
// its defaults and the close number). The selected receipts are read three times
// (receipts, payments, items), each in one pass that the program adds up, instead
// of one grouped query per total: a month of a busy shop is tens of thousands of
// receipts, and every grouped pass over them costs as much as the whole summary.
bool readTotals(SaleSummary& s, SQLite3Database& db, const SummaryFilter& filter, const VatRateSlots& rates) {
    SQLite3ResultSet rs = db.query("SELECT max(id) + 1  AS closeNumber FROM DailySummary");
    if (rs.hasRow()) s.closeNumber = rs.getInt("closeNumber") == 0 ? 1 : rs.getInt("closeNumber");

    // One receipt: its newest row (not an invalid one) alone gives the VAT, payment
    // and item totals; the range and the types cover every row with that number.
    int64_t detailId = kAllReceipts;
    if (s.kind == SummaryKind::ByUniqueNumber || s.kind == SummaryKind::ByTransactionId) {
        const char* column = s.kind == SummaryKind::ByUniqueNumber ? "uniqueNumber" : "transactionId";
        SQLite3Statement st = db.prepare(std::string("SELECT MAX(Receipt.id) AS maxRecId FROM Receipt WHERE "
                                                     "Receipt.type != 'N' AND (Receipt.") +
                                         column + " == ?)");
        st.bindTexts(filter.params);
        rs = st.rows();
        detailId = rs.hasRow() ? getInt64(rs, "maxRecId") : kAllReceipts;
    }

    Selection selection;
    if (!readReceipts(s, db, filter, detailId, rates, selection)) return false;
    readTenders(s, db, filter, detailId, selection);
    readItems(s, db, filter, detailId, selection);

    if (s.kind == SummaryKind::ByUniqueNumber || s.kind == SummaryKind::ByTransactionId) {
        SQLite3Statement st = prepareWith(db, "SELECT * FROM Receipt " + filter.where +
                                                  " AND Receipt.type != 'N' ORDER BY id DESC LIMIT 1",
                                          filter);
        rs = st.rows();
        if (rs.hasRow()) readSingleReceipt(s, rs);
    }
    return true;
}

// Adds the DailySummary row with the number the report shows and stamps the open
// receipts that existed when the totals were read (every one of them, whatever
// its errCode or type).
void closeDay(SQLite3Database& db, const SaleSummary& s, int64_t lastCountedId, const Clock& clock) {
    const std::tm now = localNow(clock);
    db.prepare("INSERT INTO DailySummary (id, date) VALUES(?, ?)", static_cast<int64_t>(s.closeNumber),
               formatDateTime(&now))
        .execute();
    db.prepare("UPDATE Receipt SET summaryId = ? WHERE summaryId == 0 AND id <= ?", static_cast<int64_t>(s.closeNumber),
               lastCountedId)
        .execute();
}

}  // namespace

SaleSummary readSaleSummary(ReceiptDatabase& database, SummaryKind kind, const Interval& range,
                            const VatRateSlots& vatRates, const Clock& clock,
                            const std::function<void(const SaleSummary&)>& beforeClose) {
    SaleSummary s(&clock);
    s.kind = kind;
    const SummaryFilter filter = buildSummaryWhere(kind, range, clock);
    return database.withConnection([&](SQLite3Database& db) {
        if (kind != SummaryKind::Daily) {
            readTotals(s, db, filter, vatRates);
            return s;
        }
        // The write lock is held from before the first read to the commit, so no
        // receipt can arrive between the totals and the stamp.
        SQLite3Transaction tx(db, false);
        SQLite3ResultSet last = db.query("SELECT MAX(id) AS lastId FROM Receipt");
        const int64_t lastCountedId = last.hasRow() ? getInt64(last, "lastId") : 0;
        if (!readTotals(s, db, filter, vatRates)) return s;  // nothing to close; the guard ends the transaction
        if (beforeClose) beforeClose(s);
        closeDay(db, s, lastCountedId, clock);
        tx.commit();
        return s;
    });
}
