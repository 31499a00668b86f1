// Receipt database hot paths: one receipt insert (5 items, 2 tenders, durable
// commit), the open-receipt check and the registration update on large files,
// and the opening of a file with a million receipts.
#include "BenchFiles.h"
#include "KeepHeap.h"

#include "db/ReceiptDatabase.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One folder for the run, removed when the program ends.
const fs::path& benchDir() {
    static const benchfiles::RunDir dir("orvik_bench_db_");
    return dir.path();
}

std::string uniqueNumber(long n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "25%08ld", n);
    return buf;
}

ReceiptRecord makeRecord(long n) {
    ReceiptRecord r;
    r.uid = "O-" + uniqueNumber(n);
    r.okp = "OKP";
    r.uniqueNumber = uniqueNumber(n);
    r.number = static_cast<int32_t>(n % 100000);
    r.type = 'b';
    r.amount = 12.5;
    r.errCode = 1;
    r.tenders = {{1, 10.0f}, {3, 2.5f}};
    for (int i = 0; i < 5; ++i) {
        ReceiptItemRow it;
        std::memcpy(it.escSeq, i == 4 ? "4BNN" : "1NNN", 4);
        it.amount = 2.5;
        it.vat = 23;
        it.name = "Polozka " + std::to_string(i);
        it.mj = "ks";
        it.quantity = 1;
        r.items.push_back(it);
    }
    return r;
}

using benchfiles::check;

// A current file with `count` receipts (5 items, 2 tenders each), all but the
// last 100 in a daily close; built once per size.
std::string largeFile(long count) {
    static std::map<long, std::string> built;
    auto it = built.find(count);
    if (it != built.end()) return it->second;
    std::string path = (benchDir() / ("sales_" + std::to_string(count) + ".db")).string();
    { ReceiptDatabase create(path); }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, "PRAGMA synchronous=OFF; INSERT INTO DailySummary(id) VALUES(1); BEGIN", nullptr, nullptr,
                       nullptr),
          db);
    sqlite3_stmt *r = nullptr, *t = nullptr, *i = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO Receipt(id,summaryId,number,uniqueNumber,uid,type,amount,date,dateReg) "
                       "VALUES(?,?,?,?,?,'b',12.5,'2025-01-01 10:00:00','2025-01-01 10:00:00')",
                       -1, &r, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO Tender VALUES(?,?,?)", -1, &t, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO Item(receiptId,escSeq,amount,vat,name,mj,quantity) VALUES(?,'1NNN',2.5,23,?,'ks',1)",
                       -1, &i, nullptr);
    for (long n = 1; n <= count; ++n) {
        std::string un = uniqueNumber(n);
        sqlite3_bind_int64(r, 1, n);
        sqlite3_bind_int(r, 2, n > count - 100 ? 0 : 1);
        sqlite3_bind_int(r, 3, static_cast<int>(n % 100000));
        sqlite3_bind_text(r, 4, un.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(r, 5, ("O-" + un).c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(r), db);
        sqlite3_reset(r);
        for (int k = 1; k <= 2; ++k) {
            sqlite3_bind_int64(t, 1, n);
            sqlite3_bind_int(t, 2, k);
            sqlite3_bind_double(t, 3, 5.0 * k);
            check(sqlite3_step(t), db);
            sqlite3_reset(t);
        }
        for (int k = 0; k < 5; ++k) {
            sqlite3_bind_int64(i, 1, n);
            sqlite3_bind_text(i, 2, "Polozka", -1, SQLITE_STATIC);
            check(sqlite3_step(i), db);
            sqlite3_reset(i);
        }
    }
    sqlite3_finalize(r);
    sqlite3_finalize(t);
    sqlite3_finalize(i);
    check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    { ReceiptDatabase warm(path); }  // first opening after the bulk load
    built[count] = path;
    return path;
}

void reportLatencies(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Durable insert (synchronous=FULL in WAL): receipts per second with p50/p99.
void BM_InsertReceipt(benchmark::State& state) {
    std::string path = (benchDir() / "insert.db").string();
    std::error_code ec;
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(path + s, ec);
    ReceiptDatabase db(path);
    long n = 1;
    std::vector<double> micros;
    for (auto _ : state) {
        ReceiptRecord r = makeRecord(n++);
        auto t0 = std::chrono::steady_clock::now();
        db.insertReceipt("CHDU0000000001", true, r, 23, 19, 5, 0, 0, 0, "");
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetItemsProcessed(state.iterations());
    reportLatencies(state, micros);
}
BENCHMARK(BM_InsertReceipt)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OpenReceiptCheck(benchmark::State& state) {
    ReceiptDatabase db(largeFile(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(db.hasOpenReceipts());
}
BENCHMARK(BM_OpenReceiptCheck)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A late registration: one of the open receipts gets its service id. Every iteration
// writes an id of its own, so each update changes the row and is committed durably
// (rewriting a row with the bytes it holds leaves the page clean, and SQLite then
// commits nothing: the figure would depend on how often the same row came round).
void BM_RegistrationUpdate(benchmark::State& state) {
    const long count = state.range(0);
    ReceiptDatabase db(largeFile(count));
    long n = 0;
    char uid[48];
    db.updateRegistration(uniqueNumber(count), "O-WARM");  // the first write of the file's WAL, untimed
    for (auto _ : state) {
        std::snprintf(uid, sizeof uid, "1f4a2b3c-%08lx-4d5e-8f90-%012ld", static_cast<unsigned long>(count), n);
        db.updateRegistration(uniqueNumber(count - (n % 100)), uid);
        ++n;
    }
}
BENCHMARK(BM_RegistrationUpdate)->Arg(100000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OpenDatabase(benchmark::State& state) {
    std::string path = largeFile(state.range(0));
    for (auto _ : state) {
        ReceiptDatabase db(path);
        benchmark::DoNotOptimize(db.isConnected());
    }
}
BENCHMARK(BM_OpenDatabase)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
