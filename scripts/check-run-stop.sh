#!/usr/bin/env bash
# Checks that the demo of scripts/run.sh stops wholly and starts fresh: for each of
# SIGTERM, SIGINT and SIGHUP it starts the demo on a data folder of its own, waits until
# the program takes bills, signals the script and checks that the program, the device
# simulator and the service double have all ended; each run after the first must not
# keep the error log of the run before it.
#
#   scripts/check-run-stop.sh     (builds as run.sh does, in $BUILD_DIR or build/run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
demo=$work/demo
# Background jobs of a script ignore SIGINT unless job control is on; with it each run
# gets its own process group and takes SIGINT as from a terminal.
set -m

# The processes of this check's demo: every one names the demo folder in its arguments.
demo_pids() {
  local p cmd
  for p in /proc/[0-9]*; do
    cmd=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline") || continue
    if [[ $cmd == *"$demo"* ]]; then echo "${p#/proc/}"; fi
  done
}

failed=0
previous_log=
for signal in TERM INT HUP; do
  log=$work/run-$signal.log
  if [ -n "$previous_log" ]; then echo "check-run-stop: a line of the run before" >>"$demo/errorLog.txt"; fi
  EKASA_DEMO_DIR=$demo EKASA_POS_PORT=$((20000 + RANDOM % 10000)) "$root/scripts/run.sh" >"$log" 2>&1 &
  run_pid=$!
  ready=0
  for _ in $(seq 1 3600); do
    if grep -q "Ready: bills are taken" "$log"; then ready=1; break; fi
    if ! kill -0 "$run_pid" 2>/dev/null; then break; fi
    sleep 0.5
  done
  if [ "$ready" != 1 ]; then
    echo "FAIL SIG$signal: the demo did not become ready (log: $log)"
    failed=1
    kill -TERM "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
    break
  fi
  if [ -n "$previous_log" ] && grep -q "check-run-stop: a line of the run before" "$demo/errorLog.txt"; then
    echo "FAIL: the demo keeps the error log of the run before"
    failed=1
  fi
  running=$(demo_pids | wc -l)
  kill "-$signal" "$run_pid"
  for _ in $(seq 1 120); do
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.5
  done
  left=$(demo_pids)
  if kill -0 "$run_pid" 2>/dev/null || [ -n "$left" ]; then
    echo "FAIL SIG$signal: still running after the stop: run.sh ${run_pid} and" $left
    failed=1
    for pid in $left; do kill -KILL "$pid" 2>/dev/null || true; done
    kill -KILL "$run_pid" 2>/dev/null || true
  else
    echo "ok   SIG$signal: the program and both peers ($running processes) ended"
  fi
  wait "$run_pid" 2>/dev/null || true
  previous_log=$log
done
if [ "$failed" = 0 ]; then rm -rf "$work"; else echo "logs kept in $work"; fi
exit $failed
