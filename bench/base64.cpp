/*
 * Times Base64 encoding, and decoding of CRLF-wrapped text, over the same fixed 4096 bytes, built
 * before the timed loop.
 */
#include "KeepHeap.h"

#include "foundation/Base64.h"

#include <benchmark/benchmark.h>

#include <string>

// A signature or a certificate of a few KiB, as it travels inside every eKasa request.
static std::string sampleBytes() {
    std::string bytes;
    // 131 is odd, so each 256 steps give every byte value once: 7, 138, 13 and so on.
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes;
}

static void BM_Base64Encode(benchmark::State& state) {
    std::string bytes = sampleBytes();
    for (auto _ : state) benchmark::DoNotOptimize(base64Encode(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Encode);

static void BM_Base64DecodeLineBroken(benchmark::State& state) {
    std::string bytes = sampleBytes();
    std::string text = base64Encode(bytes.data(), bytes.size()), wrapped;
    // 4096 bytes encode to 5464 characters: 86 lines, the last of 24.
    for (size_t i = 0; i < text.size(); i += 64) wrapped += text.substr(i, 64) + "\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(base64Decode(wrapped));
    // The rate counts wrapped input, line breaks included, not decoded bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wrapped.size()));
}
BENCHMARK(BM_Base64DecodeLineBroken);
