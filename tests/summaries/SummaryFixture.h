#pragma once
// A small receipt database written through the real insert, one table row per
// receipt, with the clock set to each receipt's time; plus a raw connection to look
// at the file from outside.
#include "config/Configuration.h"
#include "db/ReceiptDatabase.h"
#include "foundation/Clock.h"
#include "summaries/SummaryService.h"
#include "support/Dates.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sumtest {

struct Item {
    const char* code;
    double amount;
    int16_t vat;
};

struct Tender {
    uint16_t tag;
    float value;
};

struct FixtureReceipt {
    const char* number;
    char type;
    int32_t errCode;
    int day, month, hour, minute;  // 2026
    double amount;
    ReceiptVatBlock vat;
    double rnd, rndNeg;
    bool paragon;
    const char* transactionId;
    bool closed;  // in the daily close 1 already
    std::vector<Item> items;
    std::vector<Tender> tenders;
};

// The receipts' VAT rates (vatb, vatr, vat3, vat1o, vat2o, vat3o) and the
// configured slots (basic, reduced, free, third, former basic, reduced, third).
constexpr int kRates[6] = {23, 19, 5, 20, 10, 0};
inline const std::array<uint16_t, 7> kSlots = {23, 19, 0, 5, 20, 10, 0};

inline ReceiptVatBlock vatBlock(double bva, double tbb, double rva = 0, double tbr = 0, double tfa = 0, double va3 = 0,
                                double tb3 = 0, double va1o = 0, double tb1o = 0) {
    ReceiptVatBlock v;
    v.bva = bva, v.tbb = tbb, v.rva = rva, v.tbr = tbr, v.tfa = tfa, v.va3 = va3, v.tb3 = tb3, v.va1o = va1o,
    v.tb1o = tb1o;
    return v;
}

// Every receipt kind, VAT levels, packaging sold and bought back, rounding up and
// down, an invoice payment, deposits and withdrawals on two tenders, an invalid
// receipt, an open one with an error code, closed ones, negative and correction
// items, special regimes, a number stored twice, a transaction id, a number with
// an apostrophe. Open ones are dated 14 December 2026.
inline const std::vector<FixtureReceipt>& fixtureReceipts() {
    static const std::vector<FixtureReceipt> rows = {
        // number         type err  d  m   h  mi  amount  VAT block                                     rnd   rndNeg par  txId      closed
        {"26121400001", 'b', 1, 14, 12, 8, 1, 12.30, vatBlock(2.30, 10.00), 0, 0, false, "", false,
         {{"1NNN", 12.30, 23}}, {{1, 12.30f}}},
        {"26121400002", 'b', 1, 14, 12, 8, 2, 5.98, vatBlock(0, 0, 0.80, 4.20, 0.98), 0, -0.02, false, "", false,
         {{"2NNN", 5.00, 19}, {"7NNN", 1.00, 0}, {"6ANC", -0.02, 0}}, {{1, 5.98f}}},
        {"26121400003", 'b', 1, 14, 12, 8, 3, 8.51, vatBlock(0.93, 4.07, 0, 0, 3.51), 0.01, 0, true, "TX-777", false,
         {{"3NNP", 4.00, 0}, {"8ANN", -0.50, 0}, {"4BNN", -1.00, 23}, {"1NNN", 6.00, 23}, {"3NNC", 0.01, 0}},
         {{1, 5.00f}, {3, 3.51f}}},
        {"26121400004", 'b', 1, 14, 12, 8, 4, -1.00, vatBlock(-0.19, -0.81), 0, 0, false, "", false,
         {{"1NON", 2.00, 23}, {"4ANN", -3.00, 23}}, {{1, -1.00f}}},
        {"26121400005", 'B', 1, 14, 12, 8, 5, 100.03, vatBlock(0, 0), 0.03, 0, true, "", false,
         {{"3NNN", 100.00, 0}, {"3NNC", 0.03, 0}}, {{2, 100.03f}}},
        {"26121400006", 'V', 1, 14, 12, 8, 6, 50.00, vatBlock(0, 0), 0, 0, false, "", false, {}, {{1, 50.00f}}},
        {"26121400007", 'V', 1, 14, 12, 8, 7, 20.00, vatBlock(0, 0), 0, 0, false, "", false, {}, {{3, 20.00f}}},
        {"26121400008", 'v', 1, 14, 12, 8, 8, 30.00, vatBlock(0, 0), 0, 0, false, "", false, {}, {{1, 30.00f}}},
        {"26121400009", 'N', 1, 14, 12, 8, 9, 7.00, vatBlock(1.31, 5.69), 0, 0, false, "", false,
         {{"1NNN", 7.00, 23}}, {{1, 7.00f}}},
        {"26121400010", 'b', -5, 14, 12, 8, 10, 3.00, vatBlock(0.56, 2.44), 0, 0, false, "", false,
         {{"1NNN", 3.00, 23}}, {{1, 3.00f}}},
        {"26120100001", 'b', 1, 1, 12, 9, 0, 9.99, vatBlock(1.87, 8.12), 0, 0, false, "", true,
         {{"1NNN", 9.99, 23}}, {{1, 9.99f}}},
        {"26121400012", 'b', 1, 14, 12, 8, 12, 1.00, vatBlock(0.19, 0.81), 0, 0, false, "", false,
         {{"1NNN", 1.00, 23}}, {{1, 1.00f}}},
        {"26121400012", 'b', 1, 14, 12, 8, 13, 2.00, vatBlock(0.37, 1.63), 0, 0, false, "", false,
         {{"1NNN", 2.00, 23}}, {{1, 2.00f}}},
        {"2612140'013", 'b', 1, 14, 12, 8, 14, 4.00, vatBlock(0.75, 3.25), 0, 0, false, "", false,
         {{"1NNN", 4.00, 23}}, {{1, 4.00f}}},
        {"26121400014", 'b', 1, 14, 12, 8, 15, 8.00, vatBlock(0, 0, 0, 0, 0, 0.24, 4.76, 0.50, 2.50), 0, 0, false, "",
         false, {{"1NNN", 5.00, 5}, {"1NNN", 3.00, 20}}, {{1, 8.00f}}},
        // The autumn clock change: this day has 25 hours.
        {"26102500001", 'b', 1, 25, 10, 23, 30, 6.00, vatBlock(1.12, 4.88), 0, 0, false, "", true,
         {{"1NNN", 6.00, 23}}, {{1, 6.00f}}},
    };
    return rows;
}

inline ReceiptRecord recordOf(const FixtureReceipt& f) {
    ReceiptRecord r;
    r.uniqueNumber = f.number;
    r.number = static_cast<int32_t>(r.uniqueNumber.size() >= 11 ? std::atoi(r.uniqueNumber.c_str() + 6) : 0);
    r.uid = f.errCode == 1 ? std::string("O-") + f.number : "";
    r.okp = "OKP-" + r.uniqueNumber;
    r.type = f.type;
    r.amount = f.amount;
    r.isParagon = f.paragon;
    r.errCode = f.errCode;
    r.mailAddr = f.type == 'B' ? "kupujuci@example.sk" : "";
    r.vat = f.vat;
    r.rnd = f.rnd;
    r.rndNeg = f.rndNeg;
    for (const Tender& t : f.tenders) r.tenders.push_back({t.tag, t.value});
    for (const Item& i : f.items) {
        ReceiptItemRow row;
        std::memcpy(row.escSeq, i.code, 4);
        row.amount = i.amount;
        row.vat = i.vat;
        row.name = "Polozka";
        row.mj = "ks";
        row.quantity = 1;
        r.items.push_back(row);
    }
    return r;
}

// A plain connection for looking at the file from outside the code under test.
class RawDb {
public:
    explicit RawDb(const std::string& path, int busyMs = 5000) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
        sqlite3_busy_timeout(db_, busyMs);
    }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    // The result code of the statements.
    int tryExec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
    void exec(const std::string& sql) {
        if (tryExec(sql) != SQLITE_OK) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }
    // Every row, columns joined by '|'.
    std::vector<std::string> rows(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
        std::vector<std::string> out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) row += '|';
                const auto* t = sqlite3_column_text(st, i);
                row += t ? reinterpret_cast<const char*>(t) : "<null>";
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }
    std::string scalar(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() ? "<none>" : r[0];
    }

private:
    sqlite3* db_ = nullptr;
};

// The fixture file, the settings the summaries read and a clock standing on
// 14 December 2026 10:00 local time.
class SummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigLocator::reset();
        ConfigLocator::update([](AppConfig& c) {
            c.vatRates = kSlots;
            c.printZeroLines = false;
        });
    }
    void TearDown() override { ConfigLocator::reset(); }

    std::string dbPath() const { return (dir / "sales.db").string(); }

    std::unique_ptr<SummaryService> makeService(int16_t width = 40) {
        ReceiptDatabase::Options o;
        o.clock = &clock;
        auto s = std::make_unique<SummaryService>(dbPath(), width, o);
        s->tenderNames = {"Hotovost", "Karta", "Stravenky", "", "", "", "", "", "", "Poukaz"};
        return s;
    }

    // Writes the fixture through the service's database, then puts the closed ones
    // into daily close 1, and leaves the clock at the report time.
    void writeFixture(SummaryService& service) {
        for (const FixtureReceipt& f : fixtureReceipts()) {
            clock.setNow(testsupport::localInstant(2026, f.month, f.day, f.hour, f.minute));
            service.insertReceipt("CHDU-1", true, recordOf(f), kRates[0], kRates[1], kRates[2], kRates[3], kRates[4],
                                  kRates[5], f.transactionId);
        }
        RawDb raw(dbPath());
        raw.exec("INSERT INTO DailySummary(id, date) VALUES(1, '2026-12-01 20:00:00')");
        for (const FixtureReceipt& f : fixtureReceipts())
            if (f.closed)
                raw.exec(std::string("UPDATE Receipt SET summaryId = 1 WHERE uniqueNumber = '") + f.number + "'");
        clock.setNow(reportTime());
    }

    static Clock::SystemTime reportTime() { return testsupport::localInstant(2026, 12, 14, 10, 0, 0); }

    testsupport::TempDir dir;
    ManualClock clock{reportTime()};
};

}  // namespace sumtest
