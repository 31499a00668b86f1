#!/usr/bin/env bash
# Builds every fuzz target with clang/libFuzzer (+ASan/UBSan) and runs each for
# FUZZ_SECONDS (default 60), several at once. Fails when any target finds a crash.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build/fuzz}
secs=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVIK_FUZZ=ON -DORVIK_TESTS=OFF -DORVIK_GUI=OFF
cmake --build "$build" -j "$(nproc)"
export TZ=Europe/Bratislava
mkdir -p "$build/fuzz-runs"
shopt -s nullglob
targets=("$build"/fuzz_*)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }
par=$(nproc)
export secs build
printf '%s\n' "${targets[@]}" | xargs -P "$par" -I{} bash -c '
  t={}; n=$(basename "$t"); corpus="$build/fuzz-runs/$n"; mkdir -p "$corpus"
  seeds="'"$root"'/fuzz/corpus/${n#fuzz_}"; [ -d "$seeds" ] || seeds=""
  if "$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$build/fuzz-runs/$n-" "$corpus" $seeds >"$build/fuzz-runs/$n.log" 2>&1; then
    echo "fuzz $n: clean for ${secs}s ($(grep -c "" "$build/fuzz-runs/$n.log") log lines)"
  else
    echo "fuzz $n: FAILED"; tail -n 60 "$build/fuzz-runs/$n.log"; exit 255
  fi'
