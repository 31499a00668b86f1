// The fixed formatting of item lines on long bills: the item blocks found and
// replaced by generated lines, up to the 1 MiB bill cap. The scan is linear, so the
// time per byte stays flat from 64 KiB to 1 MiB (the complexity fit reports O(N)).
#include "KeepHeap.h"

#include "model/bills/ReceiptChecks.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Item blocks of the POS's bill text until the bill reaches `bytes`.
std::string makeBill(std::size_t bytes, std::size_t& blocks) {
    std::string bill = "\x1b" "b^P24031500042\r\n";
    blocks = 0;
    while (bill.size() < bytes) {
        bill += "^D Chlieb kmeňový " + std::to_string(blocks) + "^k ^Q    2.000^k ^Mks^k\r\n";
        bill += "\x1b" "1NNN        2,50\r\n";
        ++blocks;
    }
    bill += "\x1bk 123,45\r\n";
    return bill;
}

void rewriteLongBill(benchmark::State& state) {
    std::size_t blocks = 0;
    const std::string bill = makeBill(static_cast<std::size_t>(state.range(0)), blocks);
    const std::vector<std::string> lines(blocks, "^DChlieb^k^Q2.000^k^J1.25^k\x1b" "1NNN 2.50\r\n");
    for (auto _ : state) {
        std::string text = bill;
        benchmark::DoNotOptimize(orvik::zk7300::bll::rewriteItemBlocks(text, lines));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bill.size()));
    state.SetComplexityN(static_cast<int64_t>(bill.size()));
}

// A long run without any item escape: every "^Q" looks ahead once, not to the end.
void scanWithoutEscapes(benchmark::State& state) {
    std::string bill;
    while (bill.size() < static_cast<std::size_t>(state.range(0))) bill += "^Q2.000 ^Mks\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(orvik::zk7300::bll::findItemBlocks(bill));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bill.size()));
    state.SetComplexityN(static_cast<int64_t>(bill.size()));
}

}  // namespace

BENCHMARK(rewriteLongBill)->RangeMultiplier(4)->Range(64 << 10, 1 << 20)->Complexity(benchmark::oN);
BENCHMARK(scanWithoutEscapes)->RangeMultiplier(4)->Range(64 << 10, 1 << 20)->Complexity(benchmark::oN);
