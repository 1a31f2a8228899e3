#!/usr/bin/env bash
# Pictures of a billion pixels and more, converted in a memory limit of 1 GiB for the whole
# process, and timed against vips dzsave on the same files:
#   big-tiled.tif   40000 x 25000, 24 bits, a tiled TIFF (tiles of 256, uncompressed, 3 GB)
#   big.jpg         the same pixels as a baseline JPEG (quality 90)
#   huge-tiled.tif  60000 x 40000, 24 bits, a tiled TIFF (7.2 GB), with --max-pixels 0
# Each is converted with the default settings (gif tiles), with --colours best and with jpeg
# tiles, and exported to png, inside the memory cgroup `zmt2bench` limited to BENCH_LIMIT (default 1G; cgroup v1, as
# root); bench/measure_run.py reports the peak resident memory (anonymous and file-backed),
# the peak size of the pictures' temporary files and the time. Then, without a limit, the
# conversions of big-tiled.tif are timed against vips dzsave with the same tile size and format,
# both with their default thread counts; and the pixel rate of bigchart.tif, the real chart
# repeated to 40000 x 25000 (8 bits, a tiled TIFF made with GDAL), against the chart's
# (hyperfine, medians of 5).
#
# Usage: bench/large_pictures.sh [path/to/zmt2conv]
# Environment: BENCH_WORK (inputs, outputs and the temporary files: a folder on a disk, not
# tmpfs; default /var/tmp/zmt2-large, kept for the next run), BENCH_LIMIT, BENCH_SKIP_HUGE=1,
# BENCH_SKIP_LIMITS=1 (timings only), BENCH_SKIP_TIMINGS=1 (memory only).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
conv=$(realpath -m "${1:-$root/build/zmt2conv}")
measure=$root/bench/measure_run.py
limit=${BENCH_LIMIT:-1G}
work=${BENCH_WORK:-/var/tmp/zmt2-large}
mkdir -p "$work"
cd "$work"
export TMPDIR=$work SOURCE_DATE_EPOCH=1
[ -x "$conv" ] || { echo "large_pictures: $conv not found; build it first" >&2; exit 2; }

# make_picture NAME WIDTH HEIGHT: a smooth, colourful 24-bit picture in vips' own format.
make_picture() {
  [ -f "$1.v" ] && return
  echo "== making $1.v ($2 x $3)"
  vips perlin r.v "$2" "$3" --cell-size 300 --uchar --seed 1
  vips perlin g.v "$2" "$3" --cell-size 170 --uchar --seed 2
  vips perlin b.v "$2" "$3" --cell-size 530 --uchar --seed 3
  vips bandjoin "r.v g.v b.v" "$1.v"
  rm -f r.v g.v b.v
}
if [ ! -f big-tiled.tif ] || [ ! -f big.jpg ]; then
  make_picture big 40000 25000
  [ -f big-tiled.tif ] || vips tiffsave big.v big-tiled.tif --tile --tile-width 256 --tile-height 256 --bigtiff
  [ -f big.jpg ] || vips jpegsave big.v big.jpg --Q 90
  rm -f big.v
fi
if [ "${BENCH_SKIP_HUGE:-}" != 1 ] && [ ! -f huge-tiled.tif ]; then
  make_picture huge 60000 40000
  vips tiffsave huge.v huge-tiled.tif --tile --tile-width 256 --tile-height 256 --bigtiff
  rm -f huge.v
fi

clean() { rm -rf out out.zmt2 out.zmt2.bak out.png dz dz_files dz.dzi rates.json; }

if [ "${BENCH_SKIP_LIMITS:-}" != 1 ]; then
  echo "== in a memory limit of $limit (cgroup v1 'zmt2bench')"
  inputs=(big-tiled.tif big.jpg)
  [ "${BENCH_SKIP_HUGE:-}" != 1 ] && inputs+=(huge-tiled.tif)
  for input in "${inputs[@]}"; do
    budget=()
    [ "$input" = huge-tiled.tif ] && budget=(--max-pixels 0)
    for how in "convert -o out.zmt2" "convert --colours best -o out.zmt2" \
               "convert --tile-format jpeg --quality 80 -o out.zmt2" "export --format png -o out.png"; do
      clean
      # shellcheck disable=SC2086
      python3 "$measure" --cgroup zmt2bench --limit "$limit" -- "$conv" $how -q "${budget[@]}" "$input" ||
        echo "(failed: exit $?)"
    done
  done
  clean
fi

if [ "${BENCH_SKIP_TIMINGS:-}" != 1 ]; then
  rate() { python3 -c 'import sys; print("%.1f" % (float(sys.argv[1]) / float(sys.argv[2]) / 1e6))' "$@"; }
  ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }
  seconds() {  # COMMAND...: wall seconds of one run
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "large_pictures: '$*' failed" >&2; exit 1; }
    t1=$(date +%s.%N)
    python3 -c 'import sys; print("%.2f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$t0" "$t1"
  }
  cp "$root/tests/data/NZ61401.KAP" chart.kap
  if [ ! -f bigchart.tif ]; then
    echo "== making bigchart.tif (the chart repeated to 40000 x 25000)"
    /usr/bin/python3 - <<'EOF2'
from osgeo import gdal
chart = gdal.Open("chart.kap")
w, h = chart.RasterXSize, chart.RasterYSize
vrt = gdal.GetDriverByName("VRT").Create("bigchart.vrt", 40000, 25000, 1, gdal.GDT_Byte)
band = vrt.GetRasterBand(1)
band.SetColorTable(chart.GetRasterBand(1).GetColorTable())
band.SetColorInterpretation(gdal.GCI_PaletteIndex)
n = 0
for y in range(0, 25000, h):
    for x in range(0, 40000, w):
        band.SetMetadataItem("source_%d" % n, (
            '<SimpleSource><SourceFilename relativeToVRT="1">chart.kap</SourceFilename>'
            '<SourceBand>1</SourceBand><SrcRect xOff="0" yOff="0" xSize="%d" ySize="%d"/>'
            '<DstRect xOff="%d" yOff="%d" xSize="%d" ySize="%d"/></SimpleSource>') % (w, h, x, y, w, h),
            "new_vrt_sources")
        n += 1
vrt = None
EOF2
    gdal_translate -q -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 -co BIGTIFF=YES bigchart.vrt bigchart.tif
    rm -f bigchart.vrt
  fi
  echo "== the real chart and the chart repeated to 1 Gpx, default thread counts, medians of 5"
  hyperfine -N -w 1 -r 5 --export-json rates.json "$conv convert -q -o out.zmt2 chart.kap" \
    "$conv convert -q -o out.zmt2 bigchart.tif" >/dev/null
  read -r chart big < <(python3 -c 'import json; r = json.load(open("rates.json"))["results"]; print(r[0]["median"], r[1]["median"])')
  echo "chart (10517 x 6966, defaults): $chart s, $(rate 73261422 "$chart") Mpx/s"
  echo "chart repeated to 40000 x 25000: $big s, $(rate 1000000000 "$big") Mpx/s;" \
       "against the chart's pixel rate: $(python3 -c 'import sys; g, c = map(float, sys.argv[1:]); print("%.2f" % ((1e9 / g) / (73261422 / c)))' "$big" "$chart")"
  clean
  echo "== times, default thread counts, one run each"
  gif=$(seconds "$conv" convert -q -o out.zmt2 big-tiled.tif)
  clean
  dzgif=$(seconds vips dzsave big-tiled.tif dz --tile-size 160 --overlap 0 --suffix .gif)
  clean
  jpeg=$(seconds "$conv" convert -q --tile-format jpeg --quality 80 -o out.zmt2 big-tiled.tif)
  clean
  dzjpeg=$(seconds vips dzsave big-tiled.tif dz --tile-size 160 --overlap 0 --suffix '.jpg[Q=80]')
  clean
  echo "40000 x 25000, 24 bits, defaults (gif): $gif s, $(rate 1000000000 "$gif") Mpx/s"
  echo "  vips dzsave gif tiles: $dzgif s; zmt2conv / vips: $(ratio "$gif" "$dzgif")"
  echo "40000 x 25000, jpeg tiles q80: $jpeg s; vips dzsave jpeg q80: $dzjpeg s; zmt2conv / vips: $(ratio "$jpeg" "$dzjpeg")"
fi
