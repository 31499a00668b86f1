#!/usr/bin/env bash
# Installs what is missing, builds everything in Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer and -Werror, and runs every test.
# Extra arguments go to ctest (for example: scripts/test.sh -L foundation). Labels: the
# module names (gui: the windows offscreen), e2e (the programs and their peers as
# processes), gui-x11 (ekasa-gui on its own Xvfb display with openbox and tint2; the
# screenshots land in <build>/artifacts/gui-x11).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build/debug}
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DORVIK_SANITIZE=ON -DORVIK_WERROR=ON -DORVIK_TESTS=ON
cmake --build "$build" -j "$jobs"
export TZ=Europe/Bratislava
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
