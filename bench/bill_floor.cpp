// The floor of one bill's own time (bench/BillFloor.h), together and each part alone,
// so the bill-latency figures can be set against it.
#include "BillFloor.h"
#include "KeepHeap.h"

#include <benchmark/benchmark.h>

namespace {

using namespace billfloor;

void BM_BillFloor(benchmark::State& state) {
    long n = 0;
    signingKey();
    for (auto _ : state) oneBill(++n);
}
BENCHMARK(BM_BillFloor)->Unit(benchmark::kMicrosecond);

// As a bill does it: each durable write after 20 ms without disk work (not counted).
void BM_BillFloor_AfterPauses(benchmark::State& state) {
    long n = 0;
    signingKey();
    for (auto _ : state) state.SetIterationTime(oneBillAfterPauses(++n, std::chrono::milliseconds(20)) / 1e6);
}
BENCHMARK(BM_BillFloor_AfterPauses)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_BillFloor_TwoSignatures(benchmark::State& state) {
    signingKey();
    for (auto _ : state) {
        sign(kSigned);
        sign(kSigned);
    }
}
BENCHMARK(BM_BillFloor_TwoSignatures)->Unit(benchmark::kMicrosecond);

void BM_BillFloor_WriteAhead(benchmark::State& state) {
    for (auto _ : state) database().writeAhead();
}
BENCHMARK(BM_BillFloor_WriteAhead)->Unit(benchmark::kMicrosecond);

void BM_BillFloor_FullCommit(benchmark::State& state) {
    long n = 0;
    for (auto _ : state) database().commitOne(++n);
}
BENCHMARK(BM_BillFloor_FullCommit)->Unit(benchmark::kMicrosecond);

}  // namespace
