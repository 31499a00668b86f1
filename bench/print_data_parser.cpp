// Parsing whole bills of the older printer line: bills per second and MB/s.
#include "KeepHeap.h"

#include "intake/Zt6300ReceiptParser.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The head and the closing lines are fixed (123,45, then 100,00 and 23,45, which add up to it);
// only the middle grows with `items`. Item i takes code i % 6, and every tenth item from 0 gets a
// ^R field, so 50 items carry five.
std::string makeBill(int items) {
    // The literal is split after \x1b because a hex escape takes in every hex digit that follows,
    // here the b.
    std::string bill = "\x1b" "b^P24031500042\r\n^c112345678^k\r\n";
    const char* codes[] = {"1NNN", "2NNN", "1NON", "3NNN", "4DNN", "7NNN"};
    for (int i = 0; i < items; ++i) {
        bill += "^D\xac" "aj zelen\xa0 " + std::to_string(i) + "^k ^Q    2.000^k ^Mks   ^k x ^J     1.25^k \r\n";
        if (i % 10 == 0) bill += "^R0123456789^k";
        bill += std::string("\x1b") + codes[i % 6] + "        2,50\r\n";
    }
    bill += "\x1bk 123,45\r\n\x1bP1 100,00\r\n\x1bP2 23,45\r\n";
    return bill;
}

void parseBill(benchmark::State& state) {
    const std::string bill = makeBill(static_cast<int>(state.range(0)));
    Zt6300ReceiptParser parser({20, 10, 0, 0, 0, 0, 0});
    parser.setSequences({{'B', "\x1b!\x08"}, {'N', "\x1b!"}});
    parser.setTenderNames({{'1', "Hotovost"}, {'2', "Karta"}});
    parser.setHeader("Predajna 1\r\n");
    parser.setFooter("Dakujeme\r\n");
    const std::string registration = "OKP: 01234567-89ABCDEF-01234567-89ABCDEF-01234567\r\n";
    // One parser serves all rounds, so its setup stays out of the measured time.
    for (auto _ : state) benchmark::DoNotOptimize(parser.parse(bill, registration, "2024-03-15T10:20:30"));
    state.counters["bills/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bill.size()));
    state.SetLabel(std::to_string(bill.size()) + " bytes");
}

}  // namespace

BENCHMARK(parseBill)->Arg(50)->Arg(500);
