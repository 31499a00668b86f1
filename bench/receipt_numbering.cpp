// The cost of one receipt number with a month holding 60,000 receipts: the program's
// record of the month (its note and its mark of the CHDU's last record: one look-up by
// the month each; its sales rows: read once, then kept and raised by each receipt
// recorded) and the numbering itself, with the CHDU's reads counted.
#include "db/ReceiptDatabase.h"
#include "model/registration/ReceiptNumbering.h"

#include "BenchFiles.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace bll = orvik::zk7300::bll;

constexpr long kReceipts = 60000;

const fs::path& benchDir() {
    static const benchfiles::RunDir dir("orvik_bench_numbering_");
    return dir.path();
}

using benchfiles::check;

// December 2026 with kReceipts receipts over its days, the note of the numbers given
// when `noted`.
std::string monthFile(bool noted) {
    const std::string path = (benchDir() / (noted ? "noted.db" : "rows.db")).string();
    if (fs::exists(path)) return path;
    { ReceiptDatabase create(path); }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* r = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Receipt(number,uniqueNumber,uid,type,amount) VALUES(?,?,'O-1','b',1.5)", -1,
                       &r, nullptr);
    for (long n = 1; n <= kReceipts; ++n) {
        char number[24];
        std::snprintf(number, sizeof number, "2612%02ld%05ld", 1 + (n - 1) * 28 / kReceipts, n);
        sqlite3_bind_int(r, 1, static_cast<int>(n % 100000));
        sqlite3_bind_text(r, 2, number, -1, SQLITE_TRANSIENT);
        check(sqlite3_step(r), db);
        sqlite3_reset(r);
    }
    sqlite3_finalize(r);
    if (noted)
        check(sqlite3_exec(db,
                           "INSERT INTO MonthNumbers VALUES('2612', 60000);"
                           "INSERT INTO MonthChduMarks VALUES('2612', '26122860000', 'location 60000 261228')",
                           nullptr, nullptr, nullptr),
              db);
    check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    return path;
}

// One number as the model makes it: the CHDU's last record, the program's record of
// the month, and the CHDU's printed copies counted. In a noted month the CHDU names a
// location record after receipt 60,000 (five digits, the hardest case the record must
// place: its mark named the location, and one printed copy is looked for); in a month an
// older version began (no mark) it names receipt 60,000, placed by its printed copy.
void numberOnce(ReceiptDatabase& db, bool noted, long& chduReads, benchmark::State& state) {
    std::tm today{};
    today.tm_year = 126;
    today.tm_mon = 11;
    today.tm_mday = 28;
    bll::NumberingSources sources;
    sources.recorded = [&](const std::string& month) {
        return bll::monthRecordOf(db.notedLastNumber(month), db.lastReceiptNumber(month), db.chduMark(month), false);
    };
    sources.printed = [&](const std::tm&, uint32_t number) {
        ++chduReads;
        return number == kReceipts;
    };
    const bll::UniqueNumber n = bll::makeUniqueNumber(noted ? "26122831070" : "26122860000", today, sources);
    if (n.counter != kReceipts + 1) state.SkipWithError("wrong number");
    benchmark::DoNotOptimize(n);
}

// state.range(0) 1: a noted month; 0: a month an older version began, whose first
// number reads the month's rows and the others take the number kept.
void BM_Number(benchmark::State& state) {
    ReceiptDatabase db(monthFile(state.range(0) != 0));
    long chduReads = 0;
    for (auto _ : state) numberOnce(db, state.range(0) != 0, chduReads, state);
    state.counters["chdu_reads_per_number"] =
        benchmark::Counter(static_cast<double>(chduReads), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Number)->ArgName("noted")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The month's rows read as every number read them before they were kept.
void BM_MonthRowsReadOnce(benchmark::State& state) {
    const std::string path = monthFile(false);
    for (auto _ : state) {
        ReceiptDatabase db(path);
        benchmark::DoNotOptimize(db.lastReceiptNumber("2612"));
    }
}
BENCHMARK(BM_MonthRowsReadOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
