#!/usr/bin/env bash
# The fault tests that are too long for every run, in a bounded form for CI (a few
# minutes, the three at once): the kill tests (WriteAhead.KillTest and
# WriteAhead.KillTestWithALastingChduRefusal: kills between registration and CHDU store,
# during a receipt's print and between an offline resend's two CHDU frames, and at
# random) and the fault sweep (OutboxFaultPaths.FaultSweep at a receipt's data syncs, the
# outbox entry's answer among them). Runs on the Debug build scripts/test.sh made; a
# fault path that regresses fails it.
#
#   FAULT_KILL_RECEIPTS  bills of each kill test (default 12: every kill window at least
#                        once; ORVIK_KILL_RECEIPTS of the tests, 200 when run by hand)
#   FAULT_SWEEP_CALLS    the durable calls the sweep faults (default "fdatasync")
#   FAULT_SWEEP_FAULTS   the faults it makes there (default "EIO,SIGKILL"; ENOSPC too
#                        when run by hand)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/debug}
export TZ=Europe/Bratislava
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ORVIK_KILL_TEST=1
export ORVIK_KILL_RECEIPTS=${FAULT_KILL_RECEIPTS:-12}
export ORVIK_FAULT_SWEEP=1
export ORVIK_FAULT_SWEEP_CALLS=${FAULT_SWEEP_CALLS:-fdatasync}
export ORVIK_FAULT_SWEEP_FAULTS=${FAULT_SWEEP_FAULTS:-EIO,SIGKILL}
cd "$build"
ctest --output-on-failure -j 3 -R '^(WriteAhead\.KillTest|WriteAhead\.KillTestWithALastingChduRefusal|OutboxFaultPaths\.FaultSweep)$'
