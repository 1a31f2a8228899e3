#!/usr/bin/env bash
# Whole-program timing of zmt2conv against libvips' dzsave, in one run on one machine:
#   chart-gif    the real chart (10517 x 6966, 16 colours), default settings (gif tiles 160 x 160,
#                zoom from 25%)           vs  vips dzsave, PNG tiles of 160, no overlap
#   chart-jpeg   the same chart, jpeg tiles, 24 bits, quality 80
#                                         vs  vips dzsave, JPEG tiles of 160 at quality 80
#   large-gif    a 24-bit picture of 8000 x 8000, gif tiles (palette learning and mapping)
#                                         vs  vips dzsave, PNG tiles of 160
#   large-jpeg   the same picture, jpeg tiles, 24 bits, quality 80
#                                         vs  vips dzsave, JPEG tiles of 160 at quality 80
# Both run single-threaded (VIPS_CONCURRENCY=1, --threads 1); vips reads its input from its own
# uncompressed format, so its time is tiling and encoding only; zmt2conv reads the chart itself
# (.kap) and the large picture from an uncompressed BMP. Each time is the median of BENCH_RUNS runs.
#
# Usage: bench/compare_vips.sh [--parallel] [path/to/zmt2conv]
#   --parallel  also time the chart with --threads 1 and --threads 2 (BENCH_THREAD_RUNS runs each,
#               default 10), and four copies of the chart with -j 1 and -j 2
# Environment: BENCH_RUNS (default 5), BENCH_WORK (scratch folder, default a new temporary one).
set -euo pipefail

parallel=0
if [ "${1:-}" = "--parallel" ]; then parallel=1; shift; fi
root=$(cd "$(dirname "$0")/.." && pwd)
conv=$(realpath -m "${1:-$root/build/zmt2conv}")
cd "$root"
runs=${BENCH_RUNS:-5}
chart=$PWD/tests/data/NZ61401.KAP

for tool in vips python3; do
  command -v "$tool" >/dev/null || { echo "compare_vips: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
done
[ -x "$conv" ] || { echo "compare_vips: $conv not found; build it first: scripts/build build" >&2; exit 2; }
[ -f "$chart" ] || { echo "compare_vips: $chart is missing" >&2; exit 2; }

work=${BENCH_WORK:-$(mktemp -d /tmp/zmt2bench-XXXXXX)}
mkdir -p "$work"
if [ -z "${BENCH_WORK:-}" ]; then trap 'rm -rf "$work"' EXIT; fi
cd "$work"

echo "== preparing inputs in $work"
cp "$chart" chart.kap
"$conv" export -q --format png chart.kap            # the chart's pixels, for vips
vips copy chart.png chart.v
# A smooth, colourful true-colour picture: three Perlin noise planes as red, green, blue.
vips perlin r.v 8000 8000 --cell-size 300 --uchar --seed 1
vips perlin g.v 8000 8000 --cell-size 170 --uchar --seed 2
vips perlin b.v 8000 8000 --cell-size 530 --uchar --seed 3
vips bandjoin "r.v g.v b.v" large.v
vips copy large.v large.bmp
rm -f r.v g.v b.v chart.png

# median_of SECONDS... -> the median
median_of() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# time_cmd NAME PREPARE COMMAND: runs COMMAND $runs times (PREPARE before each, untimed) and
# prints the median in seconds.
time_cmd() {
  local name=$1 prepare=$2 command=$3
  if command -v hyperfine >/dev/null; then
    hyperfine --style none --runs "$runs" --prepare "$prepare" --export-json "$name.json" "$command" >/dev/null 2>&1 \
      || { echo "compare_vips: '$command' failed" >&2; exit 1; }
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$name.json"
  else
    local times=() t0 t1
    for _ in $(seq "$runs"); do
      bash -c "$prepare"
      t0=$(date +%s.%N)
      bash -c "$command" >/dev/null 2>&1 || { echo "compare_vips: '$command' failed" >&2; exit 1; }
      t1=$(date +%s.%N)
      times+=("$(echo "$t1 - $t0" | bc -l)")
    done
    median_of "${times[@]}"
  fi
}

ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }

clean='rm -rf out.zmt2 out.zmt2.bak chart.zmt2 chart.zmt2.bak large.zmt2 large.zmt2.bak dz dz_files dz.dzi'
vips1='env VIPS_CONCURRENCY=1 vips dzsave'
declare -A ours theirs
cases=(chart-gif chart-jpeg large-gif large-jpeg)
conv_cmd=(
  "$conv convert -q --threads 1 chart.kap"
  "$conv convert -q --threads 1 --tile-format jpeg --depth 24 --quality 80 chart.kap"
  "$conv convert -q --threads 1 large.bmp"
  "$conv convert -q --threads 1 --tile-format jpeg --depth 24 --quality 80 large.bmp"
)
vips_cmd=(
  "$vips1 chart.v dz --tile-size 160 --overlap 0 --suffix .png"
  "$vips1 chart.v dz --tile-size 160 --overlap 0 --suffix .jpg[Q=80]"
  "$vips1 large.v dz --tile-size 160 --overlap 0 --suffix .png"
  "$vips1 large.v dz --tile-size 160 --overlap 0 --suffix .jpg[Q=80]"
)
for i in "${!cases[@]}"; do
  name=${cases[$i]}
  echo "== $name ($runs runs each)"
  ours[$name]=$(time_cmd "$name-zmt2conv" "$clean" "${conv_cmd[$i]}")
  theirs[$name]=$(time_cmd "$name-vips" "$clean" "${vips_cmd[$i]}")
done

echo
printf '%-12s %12s %12s %16s\n' case zmt2conv/s "vips dzsave/s" "zmt2conv/vips"
for name in "${cases[@]}"; do
  printf '%-12s %12.3f %12.3f %16s\n' "$name" "${ours[$name]}" "${theirs[$name]}" "$(ratio "${ours[$name]}" "${theirs[$name]}")"
done
echo "large-gif / large-jpeg (zmt2conv): $(ratio "${ours[large-gif]}" "${ours[large-jpeg]}")"

if [ -x /usr/bin/time ]; then
  eval "$clean"
  rss=$( { /usr/bin/time -f '%M' "$conv" convert -q chart.kap; } 2>&1 | tail -1)
  echo "peak resident memory, chart-gif: $((rss / 1024)) MB"
fi

if [ "$parallel" = 1 ]; then
  thread_runs=${BENCH_THREAD_RUNS:-10}
  echo "== the chart with --threads 1 and --threads 2 ($thread_runs runs each)"
  t1=$(runs=$thread_runs time_cmd chart-threads1 "$clean" "$conv convert -q --threads 1 chart.kap")
  t2=$(runs=$thread_runs time_cmd chart-threads2 "$clean" "$conv convert -q --threads 2 chart.kap")
  printf 'chart: --threads 1 %.3f s, --threads 2 %.3f s, speed-up %s\n' "$t1" "$t2" "$(ratio "$t1" "$t2")"
  for n in 1 2 3 4; do cp chart.kap "copy$n.kap"; done
  pclean='rm -f copy*.zmt2 copy*.zmt2.bak'
  echo "== four charts, -j 1 and -j 2 ($runs runs each)"
  j1=$(time_cmd four-j1 "$pclean" "$conv convert -q -j 1 copy1.kap copy2.kap copy3.kap copy4.kap")
  j2=$(time_cmd four-j2 "$pclean" "$conv convert -q -j 2 copy1.kap copy2.kap copy3.kap copy4.kap")
  printf 'four charts: -j 1 %.3f s, -j 2 %.3f s, speed-up %s\n' "$j1" "$j2" "$(ratio "$j1" "$j2")"
fi
