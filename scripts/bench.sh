#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each one briefly. bench_bill_latency runs the
# program with the simulator and the eKasa double (a test peer, hence the test build;
# only the benchmarks and what they start are built) over ORVIK_BENCH_BILLS bills.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build/release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=ON -DORVIK_GUI=OFF -DORVIK_BENCH=ON
cmake --build "$build" -j "$(nproc)" --target benchmarks
export TZ=Europe/Bratislava
export ORVIK_BENCH_BILLS=${ORVIK_BENCH_BILLS:-200}
shopt -s nullglob
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=${BENCH_MIN_TIME:-0.05}
done
