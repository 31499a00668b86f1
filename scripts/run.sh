#!/usr/bin/env bash
# Builds and runs the windowless receipt manager, its log on the console; Ctrl-C (or
# SIGTERM or SIGHUP to this script) stops it, and then the demo's peers.
#
#   scripts/run.sh                 demo: a data folder (build/demo, or $EKASA_DEMO_DIR)
#                                  wired to the device simulator (a CHDU-line printer
#                                  over TCP with a test identity in its CHDU) and the
#                                  eKasa service double (with a test CA), both started
#                                  here and stopped with the program
#   scripts/run.sh --data DIR ...  a real installation: the program alone on DIR
#   scripts/run.sh --gui [...]     the same with the windowed program (ekasa-gui, built
#                                  with ORVIK_GUI=ON); under Xvfb: xvfb-run -a scripts/run.sh --gui
#
# The POS side of the demo: build/run/bin/pos_client --port 12000 --data build/demo examples/sale.txt
# ($EKASA_POS_PORT changes the port).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build/run}
gui=OFF
program=ekasa
targets=(ekasa_program)
if [ "${1:-}" = "--gui" ]; then
  shift
  gui=ON
  program=ekasa-gui
  targets=(ekasa_gui)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_TESTS=ON -DORVIK_GUI=$gui >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}" devsim_main ekasa_double_main pos_client
bin=$build/bin

for arg in "$@"; do
  if [ "$arg" = "--data" ]; then
    exec "$bin/$program" "$@"
  fi
done

demo=${EKASA_DEMO_DIR:-$root/build/demo}
# The demo's files are the program's user's alone, as the program makes its own.
umask 077
pos_port=${EKASA_POS_PORT:-12000}
mkdir -p "$demo/CERT" "$demo/identity"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
# SIGTERM, SIGINT and SIGHUP to this script stop the program, which then closes the
# printer link while the simulator still answers; the peers are stopped after it (on
# EXIT). Before the program runs, the script ends at once.
program_pid=
signalled=0
on_signal() {
  signalled=1
  if [ -z "$program_pid" ]; then exit 143; fi
  kill -TERM "$program_pid" 2>/dev/null || true
}
trap on_signal TERM INT HUP

# Waits until the file has at least n lines (the peers print their address first).
wait_lines() {
  local file=$1 n=$2
  for _ in $(seq 1 600); do
    if [ -f "$file" ] && [ "$(wc -l <"$file")" -ge "$n" ]; then return 0; fi
    sleep 0.1
  done
  echo "run.sh: no answer from the peer writing $file" >&2
  return 1
}

# The eKasa double: a fresh test CA (trusted through EET caBundle) and a fresh
# cash-register identity for the simulator's CHDU.
rm -f "$demo/ekasa_double.log" "$demo/devsim.log" "$demo/paper.txt"
# Every run starts wholly fresh: the simulator's CHDU is new (its receipt numbers start
# again), so the sales, XML files, outbox, exchange files and logs of an earlier run go
# too.
rm -rf "$demo/Sales" "$demo/XML" "$demo/ekasaOutbox" "$demo/pendingSales.dat" "$demo/pendingRegistrations.dat" \
  "$demo/offlineSendings.dat" "$demo/devsim_store_key.pem" "$demo/devsim_chdu.dat" \
  "$demo/info.txt" "$demo/info.json" "$demo/chduInfo.json" "$demo/fmerr.bin" "$demo/Fm_sts.bin" \
  "$demo/errorLog.txt" "$demo/debug.txt" "$demo/debug_msg.txt" "$demo/zurnal.txt"
echo "a fresh demo: sales, XML files, logs and the simulator's CHDU of an earlier run are gone"
# The peers run in sessions of their own: Ctrl-C does not reach them; they are stopped
# after the program.
setsid "$bin/ekasa_double" "$demo/CERT/ekasa_double_ca.pem" --identity "$demo/identity" --serve \
  >"$demo/ekasa_double.log" 2>&1 &
pids+=($!)
wait_lines "$demo/ekasa_double.log" 2
service_url=$(head -n 1 "$demo/ekasa_double.log")

# The printer: the CHDU line over TCP, with the identity imported into its CHDU and a
# card of 1 GB, so that "Chdu capacity is low" does not come before every receipt; its
# last receipt reads as a device reports it (YYMMDD and a 5-digit number).
# Its secure store's key and its CHDU's contents are kept in the demo folder: the
# simulator stopped and started again by hand (the command is printed below) is the same
# device with the same receipts, so receipt numbers go on where they were.
devsim_args=(--chdu-model CHDU7301 --chdu-version 1.3.4 --free-capacity 1000000000 --receipt-digits 5
  --store-key "$demo/devsim_store_key.pem" --chdu-file "$demo/devsim_chdu.dat"
  --record "UI=$demo/identity/identity.xml" --record "UC=$demo/identity/auth.b64"
  --record "UA=$demo/identity/auth.xml")
setsid "$bin/devsim" tcp 0 "${devsim_args[@]}" \
  --paper "$demo/paper.txt" >"$demo/devsim.log" 2>&1 &
pids+=($!)
wait_lines "$demo/devsim.log" 1
printer_port=$(head -n 1 "$demo/devsim.log")

# The seller block printed at the top of every receipt (the header file, CP1250 as the
# bills are), as a shop has it: the seller of the test identity.
printf '%s\r\n' "Demo s.r.o." "Demo predajňa" "Hlavná 1" "81101 Bratislava" "IČO: 12345678" \
  "DIČ: 2020123456" "IČ DPH: SK2020123456" | iconv -f UTF-8 -t CP1250 >"$demo/header"
# The language files go into the program folder, where the program lists and loads them.
cp "$root"/lang/*.lang "$demo/"
# A new config.ini for every demo run: the peers are new too.
cat >"$demo/config.ini" <<INI
[GENERAL]
appDelay=0
lang=Slovak
debug=1
[PRINTER]
type=1
tcpHost=127.0.0.1
tcpPort=$printer_port
tcpConTime=5000
tcpReadTime=5000
[LISTENER]
type=1
tcpPort=$pos_port
tcpWelcomeMsg=1
[EET]
test=1
serverPath=$service_url
serverTestPath=$service_url
caBundle=$demo/CERT/ekasa_double_ca.pem
INI

# The maker's web pages (the windowed program offers its information page when it
# hides) at a closed loopback port: a demo run reaches nothing beyond this machine.
export ORVIK_WEB_PAGES_BASE=${ORVIK_WEB_PAGES_BASE:-https://127.0.0.1:9}

echo "demo data folder: $demo"
echo "printer simulator on 127.0.0.1:$printer_port, eKasa double at $service_url (checks in $demo/ekasa_double.log)"
echo "POS: $bin/pos_client --port $pos_port --data $demo $root/examples/sale.txt (the printer's paper: $demo/paper.txt)"
echo "the simulator again after stopping it: $bin/devsim tcp $printer_port ${devsim_args[*]} --paper $demo/paper.txt"
# The program runs in the background so that a signal to this script is taken at once
# (a trap waits for a foreground command to end); the wait goes on until it has ended.
"$bin/$program" --data "$demo" &
program_pid=$!
status=0
while :; do
  signalled=0
  wait "$program_pid" && status=0 || status=$?
  [ "$signalled" = 1 ] || break
done
exit $status
