#!/usr/bin/env bash
# A short fuzz round of every harness, a few at a time, at low priority, from the committed
# seeds only (each harness gets a fresh corpus folder under WORK).
#   tests/audit/fuzz_round.sh FUZZ_BUILD WORK [SECONDS] [AT_ONCE] [HARNESS...]
# FUZZ_BUILD: a build folder configured with clang and -DZMT2_FUZZ=ON (see fuzz/run).
# Prints one line a harness: executions, coverage, corpus size, and what it found.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1 work=$2 seconds=${3:-240} atOnce=${4:-3}
shift 4 2>/dev/null || shift $#
mkdir -p "$work"
run_one() {
  local h=$1 out="$work/$h"
  rm -rf "$out" && mkdir -p "$out/corpus" "$out/crashes"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 nice -n 15 \
    "$build/fuzz/$h" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=300 \
    -artifact_prefix="$out/crashes/" -print_final_stats=1 -close_fd_mask=2 \
    "$out/corpus" "$root/fuzz/corpus/$h" >"$out/log" 2>&1
  echo $? >"$out/status"
}
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do harnesses+=("$(basename "$f" .cpp)"); done
fi
for h in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$atOnce" ]; do wait -n; done
  run_one "$h" &
done
wait
for h in "${harnesses[@]}"; do
  out="$work/$h"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log" | grep -o '[0-9]*$')
  cov=$(grep -oE '^#[0-9]+[[:space:]]+(DONE|INITED)[[:space:]]+cov: [0-9]+' "$out/log" | awk '{print $2":"$4}' | tr '\n' ' ')
  crashes=$(ls "$out/crashes" | grep -v '^slow-unit' | wc -l)
  slow=$(ls "$out/crashes" | grep -c '^slow-unit')
  errors=$(grep -cE '==[0-9]+==ERROR|runtime error' "$out/log")
  echo "$h status=$(cat "$out/status") executions=${execs:-?} coverage=[$cov] corpus=$(ls "$out/corpus" | wc -l) crashes=$crashes slow=$slow sanitizer_reports=$errors"
done
