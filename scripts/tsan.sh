#!/usr/bin/env bash
# Builds the thread-heavy modules' tests with ThreadSanitizer and runs them.
# TSAN_LABELS (a ctest label regex) chooses which; default: the foundation (with the
# dispatcher), the bill channels, the receipt database, the devices and the model.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build/tsan}
labels=${TSAN_LABELS:-foundation|intake|db|devices|model}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVIK_TSAN=ON -DORVIK_WERROR=ON -DORVIK_GUI=OFF
cmake --build "$build" -j "$(nproc)"
export TZ=Europe/Bratislava
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
cd "$build"
ctest --output-on-failure -j "$(nproc)" -L "$labels"
