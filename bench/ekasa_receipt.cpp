// Receipts built through the checked builders, completed and validated (totals and
// rules) per second, for 1, 50 and 500 items.
#include "KeepHeap.h"

#include "foundation/Clock.h"
#include "ekasa/ReceiptTotals.h"

#include <benchmark/benchmark.h>

using namespace EKasa;

static void BM_ReceiptCompletedAndValidated(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // A fixed clock gives the date-dependent calls the same time in every run.
    const ManualClock clock(std::chrono::system_clock::from_time_t(1740000000));
    const TaxSettings settings{{23, 19, 0, 5, 20, 10, 0}, 45658};
    const char* codes[] = {"1NNN", "2NNN", "3NNN", "GNNN"};
    const int levels[] = {0, 1, 2, 3};
    for (auto _ : state) {
        ReceiptDataBuilder b;
        // The amount matches the lines added below, each with quantity 1 and price 1.25: 50 items
        // give 62.50.
        b.setReceiptType(PD).setReceiptNumber(42).setCreateDate("2025-02-19T22:40:00").setAmount(1.25 * n);
        for (int i = 0; i < n; ++i) {
            ReceiptItemBuilder ib;
            // Rate index and item code are picked with the same i % 4, so they stay paired. One
            // item uses only the first pair; 50 items use the pairs 13, 13, 12 and 12 times.
            ib.setName("Rožok celozrnný").setItemType(K).setQuantity(1).setPrice(1.25)
                .setVatRateIndex(levels[i % 4]).setItemCode(codes[i % 4]);
            b.addItem(ib.build());
        }
        ReceiptData done = completeReceipt(b);
        ReceiptTotals totals = ReceiptData::computeTotals(done.items(), true, settings, clock);
        benchmark::DoNotOptimize(totals.total());
        benchmark::DoNotOptimize(done.roundingDifference(settings, clock));
    }
    // Counts receipts, not item lines, so rates for different sizes are per receipt.
    state.SetItemsProcessed(state.iterations());
    state.counters["receipts/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiptCompletedAndValidated)->Arg(1)->Arg(50)->Arg(500);
