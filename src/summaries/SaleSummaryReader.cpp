#include "summaries/SaleSummaryReader.h"

#include "db/ReceiptDatabase.h"
#include "db/SQLite3.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "foundation/TimeUtil.h"
#include "summaries/SummaryFilter.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The highest VAT rate a receipt can carry, in per cent.
constexpr double kHighestVatRate = 100;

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
// summary takes. (The first character that is not a blank ends the search, so the
// text's end is where a NUL ends it: one reader call instead of two.)
char typeOf(const SQLite3Statement& st, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), column));
    if (!text) return '\0';
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return *text;
    return '\0';
}

// An integer value (read before any other reader converts it). A payment or item
// whose receiptId is anything else belongs to no receipt.
bool isInteger(const SQLite3Statement& st, int column) {
    return sqlite3_column_type(st.handle(), column) == SQLITE_INTEGER;
}

// The receipts the first pass selected, in the order it read them, so that the
// payments and items can be read by receipt id instead of through the filter
// again (a second walk through the filter's index and a lookup of every receipt
// row, twice). The sums must come out the same to the last bit, so the rows are
// added up in the join's order (receipt by receipt in the order the first pass
// read them): that holds when the ids rise in that order, as they do where a
// receipt's id and date grow together. They must also lie close together, or the
// id range would take in many receipts the filter left out. Otherwise the join
// is used.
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
    int64_t count() const { return static_cast<int64_t>(ids_.size()); }
    int64_t lastId() const { return ids_.back(); }

    // The type of a selected receipt; false for a receipt the filter left out.
    // Rows may come in any order of receipt id (read by id only).
    bool find(int64_t id, char& type) {
        if (id < ids_.front() || id > ids_.back()) return false;
        if (slots_.empty()) {
            slots_.assign(static_cast<size_t>(ids_.back() - ids_.front() + 1), 0);
            for (size_t i = 0; i < ids_.size(); ++i)
                slots_[static_cast<size_t>(ids_[i] - ids_.front())] = static_cast<uint32_t>(i + 1);
        }
        const uint32_t slot = slots_[static_cast<size_t>(id - ids_.front())];
        if (slot == 0) return false;
        type = types_[slot - 1];
        return true;
    }

private:
    std::vector<int64_t> ids_;
    std::vector<char> types_;
    std::vector<uint32_t> slots_;  // by id - first id: position + 1 in ids_, 0 if not selected
    bool rising_ = true;
};

// ROUND(x, 2) exactly as SQLite rounds it in a query (the same function on the
// same value), asked once for each value: amounts repeat, and rounding in the
// query costs more than reading the row.
class SqlRound {
public:
    explicit SqlRound(SQLite3Database& db) : db_(db) {}
    double operator()(double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        const auto known = cache_.find(bits);
        if (known != cache_.end()) return known->second;
        if (!st_.handle()) st_ = db_.prepare("SELECT ROUND(?, 2)");
        st_.reset();
        st_.bind(value);
        const double rounded = st_.step() ? st_.columnDouble(0) : 0;
        cache_.emplace(bits, rounded);
        return rounded;
    }

private:
    SQLite3Database& db_;
    SQLite3Statement st_;
    std::unordered_map<uint64_t, double> cache_;
};

std::map<int64_t, std::string> namesOf(SQLite3Database& db, const char* table) {
    std::map<int64_t, std::string> names;
    SQLite3Statement st = db.prepare(std::string("SELECT id, name FROM ") + table);
    while (st.step())
        if (!st.isNull(0)) names[st.columnInt64(0)] = std::string(st.columnText(1));
    return names;
}

// A receipt's VAT rate as the reports print it (a whole percentage). The rates are
// checked here, once, so that the texts and answers made from the summary never
// meet a rate no receipt can have (one far outside any integer would make their
// conversion undefined): such a rate is a damaged database.
double vatRateOf(const SQLite3Statement& st, int column) {
    const double rate = st.columnDouble(column);
    if (std::isfinite(rate) && rate >= 0 && rate <= kHighestVatRate) return rate;
    char text[64];
    std::snprintf(text, sizeof text, "%g", rate);
    throw FmException(kDatabaseErrorCode, std::string("The receipt database is damaged: receipt ") +
                                              std::to_string(st.columnInt64(0)) + " holds the VAT rate " + text);
}

// The selected receipts in one pass: their range, the count and total of each type,
// and the VAT sums of each combination of rates.
bool readReceipts(SaleSummary& s, SQLite3Database& db, const SummaryFilter& filter, int64_t detailId,
                  const VatRateSlots& rates, Selection& selection) {
    SQLite3Statement st = prepareWith(db,
                                      "SELECT Receipt.id, Receipt.type, Receipt.amount, Receipt.date, "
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
    SqlRound round(db);
    while (st.step()) {
        const std::string_view date = st.columnText(3);
        if (!any || date < minDate) minDate = date;
        if (!any || date > maxDate) maxDate = date;
        any = true;
        // NULL is the only value without a text.
        if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 4))) {
            const std::string_view number(text, static_cast<size_t>(sqlite3_column_bytes(st.handle(), 4)));
            if (!anyNumber || number < minNumber) minNumber = number;
            if (!anyNumber || number > maxNumber) maxNumber = number;
            anyNumber = true;
        }
        const char type = typeOf(st, 1);
        selection.add(st.columnInt64(0), type);
        if (type == '\0') continue;
        CountAmount& t = s.receiptTypes[type];
        t.count += 1;
        t.amount += round(st.columnDouble(2));
        if (type == 'B' || type == 'N') continue;
        if (detailId != kAllReceipts && st.columnInt64(0) != detailId) continue;
        double v[13];
        for (int i = 0; i < 13; ++i) v[i] = st.columnDouble(5 + i);
        // bva tbb rva tbr va3 tb3 va1o tb1o va2o tb2o va3o tb3o tfa
        const bool taxed = v[1] != 0 || v[3] != 0 || v[12] != 0 || v[5] != 0 || v[7] != 0 || v[9] != 0 || v[11] != 0;
        if (!taxed) continue;
        std::array<double, 6> key;
        for (int i = 0; i < 6; ++i) key[static_cast<size_t>(i)] = vatRateOf(st, 18 + i);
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
// tender, and the paid amounts by tender. By id, in the join's order (receipt,
// then the order of the receiptId index: rowid).
void readTenders(SaleSummary& s, SQLite3Database& db, const SummaryFilter& filter, int64_t detailId,
                 Selection& selection) {
    const bool byId = selection.readById();
    SQLite3Statement st =
        byId ? db.prepare("SELECT Tender.receiptId, Tender.tag, Tender.value FROM Tender WHERE Tender.receiptId "
                          "BETWEEN ? AND ? ORDER BY Tender.receiptId, Tender.rowid",
                          selection.firstId(), selection.lastId())
             : prepareWith(db,
                           "SELECT Tender.receiptId, Tender.tag, Tender.value, ROUND(Tender.value,2), Receipt.type "
                           "FROM Tender JOIN Receipt ON Receipt.id = Tender.receiptId " +
                               filter.where,
                           filter);
    SqlRound round(db);
    std::map<int64_t, double> byTag;
    char type = '\0';
    while (st.step()) {
        if (byId) {
            if (!isInteger(st, 0) || !selection.find(st.columnInt64(0), type)) continue;
        } else {
            type = typeOf(st, 4);
        }
        if (type == '\0') continue;
        const int64_t tag = st.columnInt64(1);
        if (type == 'V' || type == 'v') {
            CountAmount& m = s.movements[type + std::to_string(tag)];
            m.count += 1;
            m.amount += byId ? round(st.columnDouble(2)) : st.columnDouble(3);
        }
        if (type == 'N' || (detailId != kAllReceipts && st.columnInt64(0) != detailId)) continue;
        byTag[tag] += st.columnDouble(2);
    }
    for (const auto& [tag, value] : byTag) s.tenders[static_cast<int16_t>(tag)] = value;
}

// One item row as the item totals read it.
struct ItemRow {
    int64_t receiptId = 0;
    int64_t vat = 0;
    int64_t id = 0;
    std::string code;  // escSeq as text; empty for NULL
    bool codeNull = false;
    double amount = 0;
    bool repair = false;
    bool hasNegativeType = false;
    bool hasRegime = false;
    int64_t negativeType = 0;
    int64_t regime = 0;
    char type = '\0';  // the receipt's
};

bool isPackagingOrRounding(std::string_view code) {
    return code == "7NNN" || code == "7NON" || code == "8ANN" || code == "8AON" || code == "3NNC" || code == "6ANC";
}

// The order of the index the join looks a receipt's items up with (receiptId, vat,
// escSeq, then the rowid), for rows of one receipt: NULL before any text, texts
// byte by byte. Only for rows whose vat is an integer and escSeq a text or NULL.
bool inIndexOrder(const ItemRow& a, const ItemRow& b) {
    if (a.vat != b.vat) return a.vat < b.vat;
    if (a.codeNull != b.codeNull) return a.codeNull;
    if (a.code != b.code) return a.code < b.code;
    return a.id < b.id;
}

// The item totals, added up apart from the summary until finish(), so that a read
// given up half way leaves nothing behind.
class ItemTotals {
public:
    ItemTotals(const std::map<int64_t, std::string>& regimeNames, const std::map<int64_t, std::string>& negativeNames,
               int64_t detailId)
        : regimeNames_(regimeNames), negativeNames_(negativeNames), detailId_(detailId) {}

    // False for a row that changes no total, whose order does not matter.
    bool counts(const ItemRow& r) const {
        if (detailId_ != kAllReceipts && r.receiptId != detailId_) return false;
        return isPackagingOrRounding(r.code) || (r.type == 'b' && r.hasRegime && regimeNames_.count(r.regime)) ||
               (r.type != '\0' && r.type != 'N' && r.hasNegativeType && negativeNames_.count(r.negativeType));
    }

    void add(const ItemRow& r) {
        if (detailId_ != kAllReceipts && r.receiptId != detailId_) return;
        const std::string_view code = r.code;
        const double amount = r.amount;
        const char type = r.type;
        if (code == "7NNN" || code == "7NON") {
            voSale_ += amount;
        } else if (code == "8ANN" || code == "8AON") {
            voPurchase_ += amount;
            voPurchaseLines_ += 1;
        } else if (code == "3NNC") {
            if (type == 'b') receiptRoundingUp_ += amount;
            if (type == 'B') invoiceRoundingUp_ += amount;
        } else if (code == "6ANC") {
            if (type == 'b') receiptRoundingDown_ += amount;
            if (type == 'B') invoiceRoundingDown_ += amount;
        }
        if (type == 'b' && r.hasRegime && regimeNames_.count(r.regime)) regimes_[r.regime] += amount;
        if (type != '\0' && type != 'N' && r.hasNegativeType && negativeNames_.count(r.negativeType)) {
            ItemTotal& t = negatives_[{r.repair, r.negativeType}];
            t.count += 1;
            t.amount += amount;
        }
    }

    void finish(SaleSummary& s) const {
        s.voSale = voSale_;
        s.voPurchase = voPurchase_;
        s.voPurchaseLines = voPurchaseLines_;
        s.receiptRoundingUp = receiptRoundingUp_;
        s.invoiceRoundingUp = invoiceRoundingUp_;
        s.receiptRoundingDown = receiptRoundingDown_;
        s.invoiceRoundingDown = invoiceRoundingDown_;
        s.invoiceRounding = s.invoiceRoundingUp + s.invoiceRoundingDown;
        s.receiptRounding = s.receiptRoundingUp + s.receiptRoundingDown;
        s.invoicePayments -= s.invoiceRounding;
        for (const auto& [id, amount] : regimes_) s.specialRegimes[regimeNames_.at(id)] = amount;
        for (const auto& [key, total] : negatives_) {
            ItemTotal& t = (key.first ? s.correctionItems : s.negativeItems)[negativeNames_.at(key.second)];
            t.count += total.count;
            t.amount += total.amount;
            t.negativeType = static_cast<int32_t>(key.second);
        }
    }

private:
    const std::map<int64_t, std::string>& regimeNames_;
    const std::map<int64_t, std::string>& negativeNames_;
    int64_t detailId_;
    double voSale_ = 0, voPurchase_ = 0;
    int32_t voPurchaseLines_ = 0;
    double receiptRoundingUp_ = 0, invoiceRoundingUp_ = 0, receiptRoundingDown_ = 0, invoiceRoundingDown_ = 0;
    std::map<int64_t, double> regimes_;                        // by SpecialReg.id
    std::map<std::pair<bool, int64_t>, ItemTotal> negatives_;  // by repair and NegativeType.id
};

// Columns: receiptId, escSeq, amount, flags, negativeTypeId, specialRegId, vat, id.
// The flags (escSeq NULL 1, negativeTypeId an integer value 2, specialRegId an
// integer value 4, repair reads as the text "1" 8) save a column read each. A kind
// that is no integer value (2.5, "2x") equals no kind's id, so it counts under none
// rather than under the integer it would be cut to.
constexpr const char* kItemColumns =
    "Item.receiptId, Item.escSeq, Item.amount, (Item.escSeq IS NULL) + 2 * (Item.negativeTypeId IS NOT NULL AND "
    "Item.negativeTypeId = CAST(Item.negativeTypeId AS INTEGER)) + 4 * (Item.specialRegId IS NOT NULL AND "
    "Item.specialRegId = CAST(Item.specialRegId AS INTEGER)) + 8 * (Item.repair IS 1 OR Item.repair IS X'31'), "
    "Item.negativeTypeId, Item.specialRegId, Item.vat, Item.id";

// Leaves out rows that change no total (most of them) with plain comparisons, as
// cheap as reading the row: no negative type, no special regime and a code that
// is not after "3" (every packaging and rounding code is; so is any blob, whose
// bytes the program compares).
constexpr const char* kItemsThatMayCount =
    "(Item.negativeTypeId IS NOT NULL OR Item.specialRegId IS NOT NULL OR Item.escSeq > '3')";

// Reads the columns of kItemColumns but the receipt id, which the caller has.
void readItemRow(const SQLite3Statement& st, ItemRow& r) {
    r.code = st.columnText(1);
    r.amount = st.columnDouble(2);
    const int64_t flags = st.columnInt64(3);
    r.codeNull = flags & 1;
    r.hasNegativeType = flags & 2;
    r.hasRegime = flags & 4;
    r.repair = flags & 8;
    r.negativeType = r.hasNegativeType ? st.columnInt64(4) : 0;
    r.regime = r.hasRegime ? st.columnInt64(5) : 0;
    r.vat = st.columnInt64(6);
    r.id = st.columnInt64(7);
}

// The items of the selected receipts in table order (by rowid: a plain walk
// through the table instead of an index lookup of every row). The walk spans the
// rowids from the first item of the first receipt to the last item of the last
// one, as in a file whose items are written with their receipt, and adds up each
// receipt's rows that count in the join's order. False, with nothing added, when
// an item of the selected receipts lies outside the walk (counted through the
// receiptId index, no row read), when the walk would take in many rows of other
// receipts, when a receipt's items do not lie together, or when a row's vat or
// escSeq does not sort as the program sorts it.
bool readItemsInTableOrder(ItemTotals& totals, SQLite3Database& db, Selection& selection) {
    const int64_t firstReceipt = selection.firstId(), lastReceipt = selection.lastId();
    SQLite3Statement ends = db.prepare(
        "SELECT (SELECT MIN(Item.id) FROM Item WHERE Item.receiptId = (SELECT MIN(Item.receiptId) FROM Item WHERE "
        "Item.receiptId BETWEEN ? AND ?)), (SELECT MAX(Item.id) FROM Item WHERE Item.receiptId = (SELECT "
        "MAX(Item.receiptId) FROM Item WHERE Item.receiptId BETWEEN ? AND ?))",
        firstReceipt, lastReceipt, firstReceipt, lastReceipt);
    if (!ends.step() || ends.isNull(0) || ends.isNull(1)) return false;
    const int64_t first = ends.columnInt64(0), last = ends.columnInt64(1);
    // A walk far longer than the receipts' items can be (64 a receipt on average)
    // would read mostly other receipts' items.
    if (last - first >= 64 * selection.count() + 4096) return false;
    // Every item of the selected receipts lies in the walk.
    SQLite3Statement outside = db.prepare(
        "SELECT COUNT(*) FROM Item WHERE Item.receiptId BETWEEN ? AND ? AND Item.id NOT BETWEEN ? AND ?", firstReceipt,
        lastReceipt, first, last);
    if (!outside.step() || outside.columnInt64(0) != 0) return false;

    // Rows of other receipts in the walk are left out by the selection.
    SQLite3Statement st = db.prepare(
        std::string("SELECT ") + kItemColumns + " FROM Item WHERE Item.id BETWEEN ? AND ? AND " + kItemsThatMayCount,
        first, last);
    std::vector<ItemRow> receipt;  // the rows that count of the current receipt
    size_t count = 0;
    const auto addReceipt = [&] {
        if (count > 1) std::sort(receipt.begin(), receipt.begin() + static_cast<std::ptrdiff_t>(count), inIndexOrder);
        for (size_t i = 0; i < count; ++i) totals.add(receipt[i]);
        count = 0;
    };
    while (st.step()) {
        if (!isInteger(st, 0)) continue;  // no receipt has this id
        if (count == receipt.size()) receipt.emplace_back();
        ItemRow& r = receipt[count];
        r.receiptId = st.columnInt64(0);
        if (!selection.find(r.receiptId, r.type)) continue;
        // The types before a reader converts a value.
        const int codeType = sqlite3_column_type(st.handle(), 1);
        const bool sortable = isInteger(st, 6) && (codeType == SQLITE_TEXT || codeType == SQLITE_NULL);
        readItemRow(st, r);
        if (!totals.counts(r)) continue;
        if (!sortable) return false;
        // The rows that count come receipt by receipt in rising receipt id.
        if (count > 0 && r.receiptId != receipt[0].receiptId) {
            if (r.receiptId < receipt[0].receiptId) return false;
            const size_t next = count;
            addReceipt();
            std::swap(receipt[0], receipt[next]);
        }
        ++count;
    }
    addReceipt();
    return true;
}

// The items of the selected receipts: returnable packaging and rounding, the
// special VAT regimes, the negative and the correction items.
void readItems(SaleSummary& s, SQLite3Database& db, const SummaryFilter& filter, int64_t detailId,
               Selection& selection) {
    const std::map<int64_t, std::string> regimeNames = namesOf(db, "SpecialReg");
    const std::map<int64_t, std::string> negativeNames = namesOf(db, "NegativeType");
    const bool byId = selection.readById();
    if (byId) {
        ItemTotals totals(regimeNames, negativeNames, detailId);
        if (readItemsInTableOrder(totals, db, selection)) {
            totals.finish(s);
            return;
        }
    }
    // The join's order: receipt by receipt, each one's items in the order of the
    // receiptId index.
    SQLite3Statement st =
        byId ? db.prepare(std::string("SELECT ") + kItemColumns +
                              " FROM Item WHERE Item.receiptId BETWEEN ? AND ? AND " + kItemsThatMayCount +
                              " ORDER BY Item.receiptId, Item.vat, Item.escSeq, Item.id",
                          selection.firstId(), selection.lastId())
             : prepareWith(db,
                           std::string("SELECT ") + kItemColumns +
                               ", Receipt.type FROM Item JOIN Receipt ON Receipt.id = Item.receiptId " + filter.where +
                               " AND " + kItemsThatMayCount,
                           filter);
    ItemTotals totals(regimeNames, negativeNames, detailId);
    ItemRow r;
    while (st.step()) {
        if (byId) {
            if (!isInteger(st, 0) || !selection.find(st.columnInt64(0), r.type)) continue;
        } else {
            r.type = typeOf(st, 8);
        }
        r.receiptId = st.columnInt64(0);
        readItemRow(st, r);
        totals.add(r);
    }
    totals.finish(s);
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
    settleZeroSums(s);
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
