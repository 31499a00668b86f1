#!/usr/bin/env bash
# Builds the thread-heavy modules' tests with ThreadSanitizer and runs them.
# TSAN_LABELS (a ctest label regex) chooses which; default: the foundation (with the
# dispatcher), the settings, the eKasa client (its transport shared by threads), the bill
# channels, the receipt database, the devices, the QR settings, the model, the windows
# (offscreen) and the end-to-end suite (test_e2e brings the programs and their peers,
# ekasa-gui among them, built with TSan too; they inherit TSAN_OPTIONS, so a race ends
# the program and the scenario fails with the report in the program's output). One
# build with the windows on serves both the window tests and the end-to-end suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build/tsan}
labels=${TSAN_LABELS:-foundation|config|ekasa|intake|db|devices|qr|model|gui|e2e}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVIK_TSAN=ON -DORVIK_WERROR=ON -DORVIK_GUI=ON
# Only the test programs of the chosen labels (each module's tests are test_<module>).
targets=()
IFS='|' read -ra mods <<< "$labels"
for m in "${mods[@]}"; do targets+=(--target "test_$m"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
export TZ=Europe/Bratislava
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
cd "$build"
# The end-to-end scenarios run apart and fewer at a time: each starts the program, the
# simulator and the eKasa double under TSan, and the simulator's secure store (RSA
# work) must answer within the device read time.
other=$(printf '%s\n' "${mods[@]}" | grep -vx e2e | paste -sd '|' || true)
[ -z "$other" ] || ctest --output-on-failure -j "$(nproc)" -L "^($other)\$"
if printf '%s\n' "${mods[@]}" | grep -qx e2e; then
  jobs=$(( $(nproc) < 3 ? $(nproc) : 3 ))
  ctest --output-on-failure -j "$jobs" -L '^e2e$'
fi
