#!/usr/bin/env bash
# Converts a fixed set of inputs with several settings into OUTDIR, so that two builds can be
# compared byte for byte (cmp) before and after a speed change. SOURCE_DATE_EPOCH fixes the
# header's random words.
#   bench/write_outputs.sh ZMT2CONV INPUTDIR OUTDIR
# INPUTDIR must hold chart.kap (a real chart) and photo.bmp (a 24-bit picture).
# WRITE_OPTIONS, when set, is added to every conversion (WRITE_OPTIONS="--threads 4").
set -euo pipefail
conv=$(realpath "$1")
in=$(realpath "$2")
out=$3
mkdir -p "$out"
out=$(realpath "$out")
export SOURCE_DATE_EPOCH=1

run() {  # NAME INPUT OPTIONS...
  local name=$1 input=$2
  shift 2
  local dir="$out/$name"
  rm -rf "$dir" && mkdir -p "$dir"
  cp "$in/$input" "$dir/$input"
  # shellcheck disable=SC2086
  "$conv" convert -q "$@" ${WRITE_OPTIONS:-} "$dir/$input"
  rm "$dir/$input"
}

run chart-default chart.kap
run chart-jpeg24 chart.kap --tile-format jpeg --depth 24 --quality 80
run chart-png8 chart.kap --tile-format png --depth 8
run chart-bmp chart.kap --tile-format bmp
run chart-tiff8-from50 chart.kap --tile-format tiff --depth 8 --zoom from50
run photo-gif photo.bmp
run photo-jpeg24 photo.bmp --tile-format jpeg --depth 24 --quality 80
run photo-png8 photo.bmp --tile-format png --depth 8 --tile 200x120
run photo-bmp24-from50 photo.bmp --tile-format bmp --depth 24 --zoom from50
