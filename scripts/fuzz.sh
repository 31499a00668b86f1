#!/usr/bin/env bash
# Builds every fuzz target with clang/libFuzzer (+ASan/UBSan, any report is fatal) and
# runs them several at once within one shared time budget. Fails when any target
# finds a crash, a leak or undefined behaviour.
#
#   FUZZ_TOTAL_SECONDS  wall-clock time of the whole fuzzing run, shared out among the
#                       targets by their weight after each has its minimum of 10 s
#                       (default: 70 with 4 or more cores, about what the minimums take on
#                       8 cores, which keeps .ci/run within 55 minutes there with the
#                       bounded fault tests; 300 below that, where the minimums alone fill
#                       most of it)
#   FUZZ_SECONDS        time for each target instead (overrides the shared budget)
#   FUZZ_TARGETS        names to run (e.g. "fuzz_chdu_frame fuzz_json_reader"); all by default
#
# At the end each target's coverage is printed: libFuzzer's covered edges (cov) and
# features (ft) with the size of the corpus it built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build/fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVIK_FUZZ=ON -DORVIK_TESTS=OFF -DORVIK_GUI=OFF
cmake --build "$build" -j "$(nproc)"
export TZ=Europe/Bratislava
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
runs="$build/fuzz-runs"
mkdir -p "$runs"
"$root/scripts/fuzz-seeds.sh" "$build/fuzz-seeds"

shopt -s nullglob
if [ -n "${FUZZ_TARGETS:-}" ]; then
  targets=()
  for n in $FUZZ_TARGETS; do targets+=("$build/$n"); done
else
  targets=("$build"/fuzz_*)
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }
cores=$(nproc)
par=$(( cores < ${#targets[@]} ? cores : ${#targets[@]} ))

# A target's share of the budget. The readers of what peers and the POS send (bills,
# device and service answers, the channels' framing) get three parts; readers of the
# program's own stored files two; small readers of settings texts one.
weight() {
  case "$1" in
    fuzz_bill_text|fuzz_print_data_parser|fuzz_deas_reader|fuzz_tcp_framing|fuzz_tcp_bill_loop|\
    fuzz_input_file|fuzz_command_bills|fuzz_client_messages|fuzz_chdu_frame|fuzz_chdu_lists|\
    fuzz_chdu_info|fuzz_chdu_answers|fuzz_secure_channel|fuzz_stored_documents|fuzz_ekasa_answer|\
    fuzz_ekasa_http_error|fuzz_ekasa_receipt_attributes|fuzz_printer_answers|fuzz_printer_links|\
    fuzz_fiscal6300_state|fuzz_json_answers|fuzz_special_answers|fuzz_qr_json|fuzz_qr_notification|\
    fuzz_qr_request|fuzz_qr_http_answers|fuzz_smtp_ehlo|fuzz_receipt_checks|fuzz_http_kept_connection) echo 3 ;;
    fuzz_base64_decode|fuzz_printer_sequences|fuzz_user_password|fuzz_offline_names|\
    fuzz_message_frame|fuzz_ini_reader|fuzz_pavrix_ini) echo 1 ;;
    *) echo 2 ;;
  esac
}

# Seconds of each target: FUZZ_SECONDS, or the budget of `par` cores for the whole run:
# every target its minimum first, and what the lanes hold beyond the minimums shared out
# by weight (at most the whole run for one target). The heaviest start first, so the
# run's last round holds short targets and ends near the budget; when the minimums alone
# exceed the budget, the run takes that much longer.
declare -A secs_of
if [ -n "${FUZZ_SECONDS:-}" ]; then
  for t in "${targets[@]}"; do secs_of[$(basename "$t")]=$FUZZ_SECONDS; done
else
  if [ "$cores" -ge 4 ]; then total=${FUZZ_TOTAL_SECONDS:-70}; else total=${FUZZ_TOTAL_SECONDS:-300}; fi
  least=10
  spare=$(( total * par - least * ${#targets[@]} ))
  [ "$spare" -ge 0 ] || spare=0
  parts=0
  for t in "${targets[@]}"; do parts=$(( parts + $(weight "$(basename "$t")") )); done
  for t in "${targets[@]}"; do
    n=$(basename "$t")
    s=$(( least + spare * $(weight "$n") / parts ))
    [ "$s" -le "$total" ] || s=$total  # a lane of its own holds no more than the whole run
    secs_of[$n]=$s
  done
  mapfile -t targets < <(for t in "${targets[@]}"; do echo "$(weight "$(basename "$t")") $t"; done |
                         sort -s -k1,1nr | cut -d' ' -f2-)
fi
echo "fuzzing ${#targets[@]} targets, $par at once:"
for t in "${targets[@]}"; do n=$(basename "$t"); printf '  %-36s %4ss\n' "$n" "${secs_of[$n]}"; done

# The longest input worth trying: text readers get room for whole documents (bills,
# XML answers, INI and JSON files); binary readers keep libFuzzer's short inputs.
maxlen() {
  case "$1" in
    fuzz_bill_text|fuzz_print_data_parser|fuzz_deas_reader|fuzz_stored_request|fuzz_ekasa_answer|\
    fuzz_ekasa_receipt_attributes|fuzz_identity_xml|fuzz_ekasa_http_error|fuzz_offline_record|fuzz_config_load|\
    fuzz_ini_reader|fuzz_json_reader|fuzz_tcp_framing|fuzz_stored_documents|fuzz_chdu_info|fuzz_input_file) echo 65536 ;;
    fuzz_certificate_parse|fuzz_secure_channel|fuzz_chdu_frame|fuzz_chdu_lists|fuzz_tcp_bill_loop|\
    fuzz_qr_http_answers|fuzz_data_folders) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

# Seed folders of a target: the committed corpus, seeds made at build time, and for
# the settings the test suite's own config.ini.
seeds() {
  local n=${1#fuzz_}
  [ -d "$root/fuzz/corpus/$n" ] && echo "$root/fuzz/corpus/$n"
  [ -d "$build/fuzz-seeds/$n" ] && echo "$build/fuzz-seeds/$n"
  if [ "$n" = config_load ]; then echo "$root/tests/config/data"; fi
  return 0
}

run_one() {
  local t=$1 secs=$2 n corpus
  n=$(basename "$t")
  corpus="$runs/$n"
  mkdir -p "$corpus"
  # shellcheck disable=SC2046
  if "$t" -max_total_time="$secs" -max_len="$(maxlen "$n")" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$runs/$n-" "$corpus" $(seeds "$n") >"$runs/$n.log" 2>&1; then
    echo "fuzz $n: clean for ${secs}s"
  else
    echo "fuzz $n: FAILED"
    tail -n 60 "$runs/$n.log"
    return 1
  fi
}
export -f run_one maxlen seeds
export build runs root

status=0
for t in "${targets[@]}"; do printf '%s\n%s\n' "$t" "${secs_of[$(basename "$t")]}"; done |
  xargs -d '\n' -n 2 -P "$par" bash -c 'run_one "$1" "$2"' _ || status=1

echo "coverage reached (edges, features, corpus):"
for t in "${targets[@]}"; do
  n=$(basename "$t")
  last=$(grep -E '^#[0-9]+.*(cov|ft):' "$runs/$n.log" | tail -n 1 || true)
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")
  corp=$(sed -nE 's/.*corp: ([0-9]+\/[0-9]+[a-zA-Z]*).*/\1/p' <<<"$last")
  printf '  %-36s cov %6s  ft %6s  corpus %s\n' "$n" "${cov:-?}" "${ft:-?}" "${corp:-?}"
done
exit $status
