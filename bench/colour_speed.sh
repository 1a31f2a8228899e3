#!/usr/bin/env bash
# The time of --colours best against the default's, on the real chart and on a 6 Mpx 24-bit
# picture (photo.png of bench/colour_figures.sh, 3000 x 2000), with the default thread count and
# with --threads 1. Each pair is timed by hyperfine in ROUNDS rounds of RUNS runs, the two
# commands one after the other in every round, so that a load that drifts over the minutes
# weighs on both alike; the medians of all runs' wall times, the mean CPU times, and their ratios are printed. Then
# tilemap_bench's Colours benchmarks (in-process, no file reading).
# Usage: bench/colour_speed.sh [BUILD_DIR]
# Environment: BENCH_WORK (as for colour_figures.sh; default /var/tmp/zmt2-colour), ROUNDS (3),
# RUNS (10).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
conv=$build/zmt2conv
work=${BENCH_WORK:-/var/tmp/zmt2-colour}
rounds=${ROUNDS:-3} runs=${RUNS:-10}
[ -f "$work/photo.png" ] || "$root/bench/colour_figures.sh" "$build"
cd "$work"
[ -f chart.kap ] || cp "$root/tests/data/NZ61401.KAP" chart.kap
export SOURCE_DATE_EPOCH=1
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for threads in "" "--threads 1"; do
  for input in chart.kap photo.png; do
    rm -f speed-*.json
    for round in $(seq "$rounds"); do
      # shellcheck disable=SC2086
      hyperfine -N -w 1 -r "$runs" --export-json "speed-$round.json" \
        "$conv convert -q $threads -o speed-default.zmt2 $input" \
        "$conv convert -q $threads --colours best -o speed-best.zmt2 $input" >/dev/null
    done
    /usr/bin/python3 - "$input" "${threads:-default threads}" speed-*.json <<'PY'
import json, statistics, sys
name, threads, files = sys.argv[1], sys.argv[2], sys.argv[3:]
wall, cpu = [[], []], [[], []]
for f in files:
    for i, r in enumerate(json.load(open(f))["results"]):
        wall[i] += r["times"]
        cpu[i].append(r["user"] + r["system"])  # hyperfine keeps only the mean of each
m = [statistics.median(w) for w in wall]
c = [statistics.mean(x) for x in cpu]
print(f"{name}, {threads}: default {m[0]:.3f} s, best {m[1]:.3f} s, ratio {m[1] / m[0]:.2f} "
      f"(mean CPU {c[0]:.3f} s and {c[1]:.3f} s, ratio {c[1] / c[0]:.2f}; {len(wall[0])} runs each)")
PY
  done
done
rm -f speed-*.json speed-default.zmt2 speed-best.zmt2 speed-*.zmt2.bak
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/tilemap_bench" --benchmark_filter=Colours 2>&1 | grep -E "^BM_"
