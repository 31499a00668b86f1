/*
 * Times two code-page conversions, ansiToCp852 and cp1250ToUtf8, on texts built before the timed
 * loop, and reports input bytes per second.
 */
#include "KeepHeap.h"

#include "foundation/CodePage.h"

#include <benchmark/benchmark.h>

// A receipt of about 4 KiB of CP1250 text on its way to the printer.
static void BM_AnsiToCp852(benchmark::State& state) {
    std::string text;
    while (text.size() < 4096) text += "Rožok celozrnný 2 ks x 0.15 = 0.30 A\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(ansiToCp852(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnsiToCp852);

static void BM_Cp1250ToUtf8(benchmark::State& state) {
    // Whole 22-byte lines are appended, so the text ends at 187 lines or 4114 bytes.
    std::string text;
    while (text.size() < 4096) text += "Pe\xe8ivo \x9atandard 1 ks\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(cp1250ToUtf8(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Cp1250ToUtf8);
