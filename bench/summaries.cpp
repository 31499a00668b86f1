// Sales summaries over a year of receipts: each summary kind and the daily close on
// a generated database (made once per run in a temporary folder). The size is
// ORVIK_BENCH_SUMMARY_RECEIPTS (default 1,000,000 receipts, 3 items and 1-2
// tenders each, spread evenly over 2026; the receipts of 31 December are open).
// "Now" is 31 December 2026 12:00, so the month is a full month. With
// ORVIK_BENCH_SUMMARY_DB set, the database is that file: made there if it does not
// exist, used as it is (and kept) if it does.
#include "BenchFiles.h"
#include "KeepHeap.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "summaries/SummaryService.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// atol gives 0 for text that is no number, so an unset, unreadable, zero or negative value all end
// in the default.
long receiptCount() {
    const char* v = std::getenv("ORVIK_BENCH_SUMMARY_RECEIPTS");
    const long n = v ? std::atol(v) : 0;
    return n > 0 ? n : 1000000;
}

using benchfiles::check;

// Day and month are left to mktime, which carries an overflowing day on: d = 31 asks for 32
// January and comes back as 1 February. With tm_isdst at -1 it also works out daylight saving
// itself.
std::tm dayOfYear(int d) {  // d = 0 .. 364 in 2026
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 0;
    tm.tm_mday = 1 + d;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::mktime(&tm);
    return tm;
}

// `openDay` is the index of 31 December, the day left without a DailySummary. `seconds` stays 0
// when an existing file was used.
struct Generated {
    std::string path;
    long receipts = 0;
    int openDay = 364;
    double seconds = 0;
};

// One DailySummary per day but the last; receipts dated through the day.
const Generated& database() {
    // Both statics are set up once, on the first call, so the benchmarks share one database. The
    // folder comes first because the generator below takes its path from it.
    static const benchfiles::RunDir dir("orvik_bench_summaries_");
    static const Generated g = [] {
        Generated out;
        out.receipts = receiptCount();
        out.path = (dir.path() / "sales.db").string();
        if (const char* kept = std::getenv("ORVIK_BENCH_SUMMARY_DB")) {
            out.path = kept;
            if (fs::exists(out.path)) {
                sqlite3* db = nullptr;
                check(sqlite3_open(out.path.c_str(), &db), db);
                sqlite3_stmt* st = nullptr;
                check(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Receipt", -1, &st, nullptr), db);
                // The row count of the kept file replaces the size asked for, so the reported
                // counter fits the data really read.
                if (sqlite3_step(st) == SQLITE_ROW) out.receipts = sqlite3_column_int64(st, 0);
                sqlite3_finalize(st);
                sqlite3_close(db);
                return out;
            }
        }
        const auto t0 = std::chrono::steady_clock::now();
        { ReceiptDatabase create(out.path); }  // schema and indexes
        sqlite3* db = nullptr;
        check(sqlite3_open(out.path.c_str(), &db), db);
        // All rows go into one transaction without disk syncs; a commit for each insert would make
        // the generation far slower.
        check(sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), db);
        sqlite3_stmt *ds = nullptr, *r = nullptr, *t = nullptr, *i = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO DailySummary(id, date) VALUES(?, ?)", -1, &ds, nullptr), db);
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO Receipt(id,summaryId,date,number,uniqueNumber,uid,okp,transactionId,"
                                 "amount,type,isParagon,errCode,bva,tbb,rva,tbr,tfa,vatb,vatr,vat3,dateReg) "
                                 "VALUES(?,?,?,?,?,?,'OKP',?,?,?,0,?,?,?,?,?,?,23,19,5,?)",
                                 -1, &r, nullptr),
              db);
        check(sqlite3_prepare_v2(db, "INSERT INTO Tender(receiptId,tag,value) VALUES(?,?,?)", -1, &t, nullptr), db);
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO Item(receiptId,escSeq,amount,vat,name,mj,quantity,negativeTypeId,"
                                 "specialRegId) VALUES(?,?,?,?,'Polozka','ks',1,?,?)",
                                 -1, &i, nullptr),
              db);
        // Rounded up, so that the days never run past index 364. For 1,000,000 receipts this gives
        // 2740 a day: the first 364 days take 997,360 and 31 December gets the remaining 2640.
        const long perDay = (out.receipts + 364) / 365;
        char date[64], number[64], txId[64];
        for (long n = 1; n <= out.receipts; ++n) {
            const int day = static_cast<int>((n - 1) / perDay);
            const long seq = (n - 1) % perDay + 1;
            std::tm tm = dayOfYear(day);
            // The first receipt of a closed day also writes that day's summary, with id day + 1,
            // the id its receipts then refer to. The open day gets no summary, and its receipts
            // carry summaryId 0.
            if (seq == 1 && day < out.openDay) {
                std::snprintf(date, sizeof date, "%04d-%02d-%02d 22:00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                              tm.tm_mday);
                sqlite3_bind_int(ds, 1, day + 1);
                sqlite3_bind_text(ds, 2, date, -1, SQLITE_TRANSIENT);
                check(sqlite3_step(ds), db);
                sqlite3_reset(ds);
            }
            // Spreads the day's receipts between 06:00 and 21:00, before the close at 22:00. With
            // 2740 a day, the first falls at 06:00:19 and the last at 20:59:40.
            const long second = 6 * 3600 + seq * (15 * 3600) / (perDay + 1);
            std::snprintf(date, sizeof date, "%04d-%02d-%02d %02ld:%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, second / 3600, second / 60 % 60, second % 60);
            std::snprintf(number, sizeof number, "%02d%02d%02d%05ld", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, seq);
            std::snprintf(txId, sizeof txId, "TX%09ld", n);
            // The tests run in order, so a number that fits several takes the first: 4850 divides
            // by both 50 and 97 and becomes 'V'.
            const char type = n % 50 == 0 ? 'V' : n % 97 == 0 ? 'B' : n % 211 == 0 ? 'N' : 'b';
            const double amount = 1 + (n % 5000) / 100.0;
            sqlite3_bind_int64(r, 1, n);
            sqlite3_bind_int(r, 2, day < out.openDay ? day + 1 : 0);
            sqlite3_bind_text(r, 3, date, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(r, 4, static_cast<int>(seq));
            sqlite3_bind_text(r, 5, number, -1, SQLITE_TRANSIENT);
            // The text is a temporary that is gone after this statement, so SQLite must take its
            // own copy (SQLITE_TRANSIENT).
            sqlite3_bind_text(r, 6, ("O-" + std::string(number)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(r, 7, txId, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(r, 8, amount);
            // `type` is a single char without a closing zero, hence the explicit length 1.
            sqlite3_bind_text(r, 9, &type, 1, SQLITE_TRANSIENT);
            sqlite3_bind_int(r, 10, n % 1000 == 0 ? -5 : 1);
            // The amount includes VAT: 60 % of it is at 23 %, 30 % at 19 % and 10 % without tax.
            // For an amount of 20.50 the first share is 12.30, which splits into 2.30 tax and
            // 10.00 base.
            sqlite3_bind_double(r, 11, amount * 0.6 * 23 / 123);
            sqlite3_bind_double(r, 12, amount * 0.6 * 100 / 123);
            sqlite3_bind_double(r, 13, amount * 0.3 * 19 / 119);
            sqlite3_bind_double(r, 14, amount * 0.3 * 100 / 119);
            sqlite3_bind_double(r, 15, amount * 0.1);
            sqlite3_bind_text(r, 16, date, -1, SQLITE_TRANSIENT);
            check(sqlite3_step(r), db);
            sqlite3_reset(r);
            struct ItemShape {
                const char* code;
                double share;
                int vat, negative, regime;
            };
            // The shares match the split of the receipt's VAT fields above and add up to the whole
            // amount. Every seventh receipt has a second item with negative type 2; the third item
            // has regime 2 unless n divides by 3.
            const ItemShape items[3] = {{"1NNN", 0.6, 23, 0, 0},
                                       {n % 7 == 0 ? "4BNN" : "2NNN", 0.3, 19, n % 7 == 0 ? 2 : 0, 0},
                                       {n % 3 == 0 ? "7NNN" : "3NNP", 0.1, 0, 0, n % 3 == 0 ? 0 : 2}};
            for (const ItemShape& it : items) {
                sqlite3_bind_int64(i, 1, n);
                sqlite3_bind_text(i, 2, it.code, 4, SQLITE_STATIC);
                sqlite3_bind_double(i, 3, amount * it.share);
                sqlite3_bind_int(i, 4, it.vat);
                // sqlite3_reset keeps the bound values, so NULL has to be bound explicitly;
                // otherwise the value of an earlier item would be stored again.
                if (it.negative) sqlite3_bind_int(i, 5, it.negative); else sqlite3_bind_null(i, 5);
                if (it.regime) sqlite3_bind_int(i, 6, it.regime); else sqlite3_bind_null(i, 6);
                check(sqlite3_step(i), db);
                sqlite3_reset(i);
            }
            // An even n has one tender with the full amount, an odd n has two of half each, with
            // tags 1 and 2.
            for (int k = 1; k <= 1 + (n % 2); ++k) {
                sqlite3_bind_int64(t, 1, n);
                sqlite3_bind_int(t, 2, k);
                sqlite3_bind_double(t, 3, amount / (1 + (n % 2)));
                check(sqlite3_step(t), db);
                sqlite3_reset(t);
            }
        }
        // sqlite3_close refuses to close a connection that still has prepared statements, so they
        // go first.
        for (sqlite3_stmt* s : {ds, r, t, i}) sqlite3_finalize(s);
        // The checkpoint has to follow the COMMIT, as it cannot run inside the open transaction.
        // In WAL mode it moves the log into the main file, so the benchmarks do not start with a
        // huge log to read through.
        check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "summaries: generated %ld receipts in %.1f s\n", out.receipts, out.seconds);
        return out;
    }();
    return g;
}

// Static because the services are given its address, so it has to outlive each of them.
ManualClock& benchClock() {
    static ManualClock clock([] {
        std::tm tm = dayOfYear(364);
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    }());
    return clock;
}

// The call to database() may generate the whole file. The benchmarks call this function before
// their loops, which keeps that work out of the measured time.
std::unique_ptr<SummaryService> openService() {
    ConfigLocator::update([](AppConfig& c) { c.vatRates = {23, 19, 0, 5, 20, 10, 0}; });
    ReceiptDatabase::Options o;
    o.clock = &benchClock();
    auto s = std::make_unique<SummaryService>(database().path, 40, o);
    s->tenderNames = {"Hotovost", "Karta"};
    return s;
}

// `day` counts from 0 as in dayOfYear: day 200 at hour 0 is 20 July, 00:00.
time_t localDay(int day, int hour) {
    std::tm tm = dayOfYear(day);
    tm.tm_hour = hour;
    return std::mktime(&tm);
}

void counters(benchmark::State& state) {
    state.counters["receipts"] = static_cast<double>(database().receipts);
    state.counters["generation_s"] = database().seconds;
}

// The report text of a kind, as the model's report commands make it.
void BM_SummaryText(benchmark::State& state) {
    const auto kind = static_cast<SummaryKind>(state.range(0));
    auto service = openService();
    // The kinds other than Filtered leave the range at its defaults.
    Interval range;
    if (kind == SummaryKind::Filtered && state.range(1) == 0) {  // one week by dates
        range.flags = Interval::ByDates;
        range.from = localDay(200, 0);
        range.to = localDay(206, 0);
    } else if (kind == SummaryKind::Filtered) {  // one day by numbers
        // The numbers are yymmdd and a five-digit sequence, so these bounds take in every receipt
        // of 20 July.
        range.flags = Interval::ByNumbers;
        range.numberFrom = "26072000001";
        range.numberTo = "26072099999";
    }
    for (auto _ : state) benchmark::DoNotOptimize(service->makeSummaryText("CHDU-1", kind, range));
    counters(state);
}
BENCHMARK(BM_SummaryText)
    ->ArgNames({"kind", "numbers"})
    ->Args({2, 0})   // X report
    ->Args({1, 0})   // month
    ->Args({3, 0})   // a week by dates
    ->Args({3, 1})   // a day by numbers
    ->Unit(benchmark::kMillisecond);

// The JSON reports of one receipt.
void BM_OneReceipt(benchmark::State& state) {
    const auto kind = static_cast<SummaryKind>(state.range(0));
    auto service = openService();
    Interval range;
    range.flags = Interval::OneReceipt;
    // Both texts follow the generator's formats: receipt 42 of 20 July and the 500,000th receipt
    // overall. A generated database holds the first from 14,966 receipts on and the second only
    // from 500,000.
    range.numberFrom = kind == SummaryKind::ByUniqueNumber ? "26072000042" : "TX000500000";
    for (auto _ : state) benchmark::DoNotOptimize(service->readSummary("CHDU-1", kind, range));
    counters(state);
}
BENCHMARK(BM_OneReceipt)->ArgName("kind")->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

// The daily close with its text; the close is undone (untimed) after each round.
void BM_DailyClose(benchmark::State& state) {
    auto service = openService();
    sqlite3* raw = nullptr;
    // A second connection to the same file, for the undo only. The service is opened first, since
    // that makes sure the database exists.
    check(sqlite3_open(database().path.c_str(), &raw), raw);
    // Waits up to ten seconds for a lock held by the service's connection instead of failing at
    // once.
    sqlite3_busy_timeout(raw, 10000);
    for (auto _ : state) {
        if (service->makeSummaryText("CHDU-1", SummaryKind::Daily, {}) <= 0) state.SkipWithError("no text");
        state.PauseTiming();
        // Puts the receipts just closed back to summaryId 0, so that each round closes the same
        // ones. The UPDATE must come before the DELETE: both look for the highest id, and with the
        // new summary already gone the UPDATE would reopen the receipts of the day before.
        check(sqlite3_exec(raw,
                           "UPDATE Receipt SET summaryId = 0 WHERE summaryId = (SELECT MAX(id) FROM DailySummary);"
                           "DELETE FROM DailySummary WHERE id = (SELECT MAX(id) FROM DailySummary)",
                           nullptr, nullptr, nullptr),
              raw);
        state.ResumeTiming();
    }
    sqlite3_close(raw);
    counters(state);
}
BENCHMARK(BM_DailyClose)->Unit(benchmark::kMillisecond);

}  // namespace
