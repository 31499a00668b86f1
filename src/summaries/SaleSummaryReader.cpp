#include "summaries/SaleSummaryReader.h"

#include "db/ReceiptDatabase.h"
#include "db/SQLite3.h"
#include "foundation/Clock.h"
#include "foundation/TimeUtil.h"
#include "summaries/SummaryFilter.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---- column readers: NULL is the empty text and reads as 0, false or an all-zero time

double getDouble(const SQLite3ResultSet& rs, const std::string& column) {
    const std::string& v = rs.value(column);
    double d = 0;
    std::from_chars(v.data(), v.data() + v.size(), d);
    return d;
}

int16_t getShort(const SQLite3ResultSet& rs, const std::string& column) {
    const std::string& v = rs.value(column);
    int16_t n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    return n;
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
std::tm getDateTime(const SQLite3ResultSet& rs, const std::string& column) {
    std::tm tm{};
    int f[6] = {0, 0, 0, 0, 0, 0};
    const int n = std::sscanf(rs.value(column).c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &f[0], &f[1], &f[2], &f[3],
                              &f[4], &f[5]);
    if (n >= 1) tm.tm_year = f[0] - 1900;
    if (n >= 2) tm.tm_mon = f[1] - 1;
    if (n >= 3) tm.tm_mday = f[2];
    if (n >= 4) tm.tm_hour = f[3];
    if (n >= 5) tm.tm_min = f[4];
    if (n >= 6) tm.tm_sec = f[5];
    return tm;
}

// The daily sequence part of a receipt number (from the seventh character on).
// A stored number that is not digits there counts 0: it must not make the day
// impossible to close.
int32_t counterOf(const std::string& number) {
    if (number.size() < 11) return 0;
    uint32_t n = 0;
    const char* begin = number.data() + 6;
    auto [ptr, ec] = std::from_chars(begin, number.data() + number.size(), n);
    if (ec != std::errc()) return 0;
    return static_cast<int32_t>(n);
}

// One query of the summary: the SQL with the filter's values bound (the filter
// may occur several times in one text; its values are then repeated).
class Queries {
public:
    Queries(SQLite3Database& db, const SummaryFilter& filter) : db_(db), filter_(filter) {}

    // sql holds the filter `uses` times, then the extra values.
    SQLite3ResultSet run(const std::string& sql, int uses = 1, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> values;
        for (int i = 0; i < uses; ++i) values.insert(values.end(), filter_.params.begin(), filter_.params.end());
        values.insert(values.end(), extra.begin(), extra.end());
        SQLite3Statement st = db_.prepare(sql);
        if (!values.empty()) st.bindTexts(values);
        return st.rows();
    }

private:
    SQLite3Database& db_;
    const SummaryFilter& filter_;
};

// One receipt's newest row (kinds 4 and 5) narrows the detail queries; everything
// else leaves them as the filter has them.
struct DetailLimit {
    std::string sql;                  // " AND Receipt.id == ?" or empty
    std::vector<std::string> params;  // its value
};

void readRange(SaleSummary& s, const SQLite3ResultSet& rs) {
    s.minDate = getDateTime(rs, "minDate");
    s.maxDate = getDateTime(rs, "maxDate");
    s.minNumber = rs.getText("minNum");
    s.maxNumber = rs.getText("maxNum");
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

// Everything but the close; false when no receipt is selected (the summary keeps
// its defaults and the close number).
bool readTotals(SaleSummary& s, SQLite3Database& db, const SummaryFilter& filter, const VatRateSlots& rates) {
    Queries q(db, filter);
    const std::string& W = filter.where;

    SQLite3ResultSet rs = db.query("SELECT max(id) + 1  AS closeNumber FROM DailySummary");
    if (rs.hasRow()) s.closeNumber = rs.getInt("closeNumber") == 0 ? 1 : rs.getInt("closeNumber");

    rs = q.run("SELECT MAX(Receipt.date) AS maxDate,MIN(Receipt.date) AS minDate, MAX(Receipt.uniqueNumber) AS "
               "maxNum, MIN(Receipt.uniqueNumber) AS minNum FROM Receipt " +
               W);
    if (!rs.hasRow() || rs.getText("minDate").empty()) return false;
    readRange(s, rs);

    DetailLimit X;
    if (s.kind == SummaryKind::ByUniqueNumber || s.kind == SummaryKind::ByTransactionId) {
        const char* column = s.kind == SummaryKind::ByUniqueNumber ? "uniqueNumber" : "transactionId";
        SQLite3Statement st = db.prepare(std::string("SELECT MAX(Receipt.id) AS maxRecId FROM Receipt WHERE "
                                                     "Receipt.type != 'N' AND (Receipt.") +
                                         column + " == ?)");
        st.bindTexts(filter.params);
        rs = st.rows();
        if (rs.hasRow()) X = {" AND Receipt.id == ?", {std::to_string(getInt64(rs, "maxRecId"))}};
    }

    rs = q.run("SELECT Receipt.type,SUM(ROUND(Receipt.amount,2)) AS value,A.cnt FROM Receipt JOIN (SELECT "
               "type,COUNT(type) AS cnt FROM Receipt " +
                   W + " GROUP BY type) A ON A.type = Receipt.type " + W + " GROUP BY Receipt.type",
               2);
    if (!rs.hasRow()) return false;
    for (; rs.hasRow(); rs.next()) {
        const char type = getChar(rs, "type");
        const double value = getDouble(rs, "value");
        s.receiptTypes[type] = {rs.getInt("cnt"), value};
        if (type == 'B') s.invoicePayments += value;
    }

    rs = q.run("SELECT Receipt.type, printf(\"%c%d\",Receipt.type ,Tender.tag) AS idType, Tender.tag AS "
               "idxPayment,SUM(Round(Tender.value,2)) AS valuePayment, COUNT(Receipt.type) AS doklCount FROM Receipt "
               "JOIN Tender ON Tender.receiptId = Receipt.id " +
               W + " AND (Receipt.type == 'V' OR Receipt.type == 'v') GROUP BY idType, idxPayment");
    for (; rs.hasRow(); rs.next())
        s.movements[rs.getText("idType")] = {rs.getInt("doklCount"), getDouble(rs, "valuePayment")};

    seedVatRates(s, rates);
    rs = q.run("SELECT SUM(bva) AS vaa1, SUM(bva + tbb) AS sum1, SUM(rva) AS vaa2, SUM(rva + tbr) AS sum2 , "
               "SUM(va3) AS vaa3, SUM(va3 + tb3) AS sum3, SUM(va1o) AS vaa1o, SUM(va1o + tb1o) AS sum1o, SUM(va2o) "
               "AS vaa2o, SUM(va2o + tb2o) AS sum2o, SUM(va3o) AS vaa3o, SUM(va3o + tb3o) AS sum3o, vatb, vatr, "
               "vat3, vat1o, vat2o, vat3o, SUM(tfa) AS freeAmount FROM Receipt " +
                   W + X.sql +
                   " AND Receipt.type != 'B' AND Receipt.type != 'N' AND (Receipt.tbb != 0 OR Receipt.tbr != 0 OR "
                   "Receipt.tfa != 0 OR Receipt.tb3 != 0 OR Receipt.tb1o OR Receipt.tb2o OR Receipt.tb3o) GROUP BY "
                   "Receipt.vatb, Receipt.vatr, Receipt.vat3, Receipt.vat1o, Receipt.vat2o, Receipt.vat3o",
               1, X.params);
    for (; rs.hasRow(); rs.next()) {
        addVatTotal(s, 0, getDouble(rs, "freeAmount"), 0, kVatClassFree);
        addVatTotal(s, getDouble(rs, "vatb"), getDouble(rs, "sum1"), getDouble(rs, "vaa1"), 1);
        addVatTotal(s, getDouble(rs, "vatr"), getDouble(rs, "sum2"), getDouble(rs, "vaa2"), 2);
        addVatTotal(s, getDouble(rs, "vat3"), getDouble(rs, "sum3"), getDouble(rs, "vaa3"), 3);
        addVatTotal(s, getDouble(rs, "vat1o"), getDouble(rs, "sum1o"), getDouble(rs, "vaa1o"), 4);
        addVatTotal(s, getDouble(rs, "vat2o"), getDouble(rs, "sum2o"), getDouble(rs, "vaa2o"), 5);
        addVatTotal(s, getDouble(rs, "vat3o"), getDouble(rs, "sum3o"), getDouble(rs, "vaa3o"), 6);
    }

    rs = q.run("SELECT SUM(Item.amount) as vatAmount, Item.escSeq As ctrlSeq, Receipt.type AS billType, "
               "COUNT(Item.escSeq) AS lines FROM Item JOIN Receipt ON Receipt.id = Item.receiptId " +
                   W + X.sql +
                   " AND (ctrlSeq == '7NNN' OR ctrlSeq == '7NON' OR ctrlSeq == '8ANN' OR ctrlSeq == '8AON' OR "
                   "ctrlSeq == '3NNC' OR ctrlSeq == '6ANC')  GROUP BY billType, ctrlSeq",
               1, X.params);
    for (; rs.hasRow(); rs.next()) {
        const std::string code = rs.getText("ctrlSeq");
        const char type = getChar(rs, "billType");
        const double amount = getDouble(rs, "vatAmount");
        if (code == "7NNN" || code == "7NON") {
            s.voSale += amount;
        } else if (code == "8ANN" || code == "8AON") {
            s.voPurchase += amount;
            s.voPurchaseLines += rs.getInt("lines");
        } else if (code == "3NNC") {
            if (type == 'b') s.receiptRoundingUp += amount;
            if (type == 'B') s.invoiceRoundingUp += amount;
        } else if (code == "6ANC") {
            if (type == 'b') s.receiptRoundingDown += amount;
            if (type == 'B') s.invoiceRoundingDown += amount;
        }
    }
    s.invoiceRounding = s.invoiceRoundingUp + s.invoiceRoundingDown;
    s.receiptRounding = s.receiptRoundingUp + s.receiptRoundingDown;
    s.invoicePayments -= s.invoiceRounding;

    rs = q.run("SELECT Tender.tag AS tag, SUM(Tender.value) AS value FROM Tender JOIN Receipt ON Receipt.id = "
               "Tender.receiptId " +
                   W + X.sql + " AND Receipt.type != 'N' GROUP BY Tender.tag",
               1, X.params);
    for (; rs.hasRow(); rs.next()) s.tenders[getShort(rs, "tag")] = getDouble(rs, "value");

    rs = q.run("SELECT COUNT(Item.id) AS count, SUM(Item.amount) AS amount, SpecialReg.name as name FROM Item JOIN "
               "SpecialReg ON Item.specialRegId = SpecialReg.id JOIN Receipt ON Receipt.id = Item.receiptId " +
                   W + X.sql + " AND Receipt.type == 'b' GROUP BY SpecialReg.id",
               1, X.params);
    for (; rs.hasRow(); rs.next()) s.specialRegimes[rs.getText("name")] = getDouble(rs, "amount");

    rs = q.run("SELECT Item.repair AS repair, COUNT(Item.id) AS count, SUM(Item.amount) AS amount, NegativeType.name "
               "as name, NegativeType.id as negativeType, specialregId FROM Item JOIN NegativeType ON "
               "Item.negativeTypeId = NegativeType.id JOIN Receipt ON Receipt.id = Item.receiptId " +
                   W + X.sql + " AND Receipt.type != 'N' GROUP BY repair , NegativeType.id",
               1, X.params);
    for (; rs.hasRow(); rs.next()) {
        ItemTotal& t = (getBool(rs, "repair") ? s.correctionItems : s.negativeItems)[rs.getText("name")];
        t.count += rs.getInt("count");
        t.amount += getDouble(rs, "amount");
        t.negativeType = rs.getInt("negativeType");
    }

    if (s.kind == SummaryKind::ByUniqueNumber || s.kind == SummaryKind::ByTransactionId) {
        rs = q.run("SELECT * FROM Receipt " + W + " AND Receipt.type != 'N' ORDER BY id DESC LIMIT 1");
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
