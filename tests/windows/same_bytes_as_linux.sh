#!/usr/bin/env bash
# The Windows zmt2conv.exe (under Wine) writes the same bytes as the Linux zmt2conv: the real
# chart and a 24-bit picture, with the default settings, with jpeg tiles and with 8-bit png
# tiles, both with SOURCE_DATE_EPOCH set.
# Usage: same_bytes_as_linux.sh WINE_RUN ZMT2CONV.EXE LINUX_ZMT2CONV DATA_DIR  (77 = skipped)
set -euo pipefail
wine_run=$1 conv_exe=$2 conv_linux=$3 data=$4

if ! command -v convert >/dev/null; then
  echo "SKIP: ImageMagick's convert is not installed"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$data/NZ61401.KAP" chart.kap
# Many colours, smooth and sharp, so that the palette learning and the JPEG coder both work.
convert -seed 17 -size 1100x800 plasma:fractal -depth 8 -type TrueColor PNG24:picture.png

export SOURCE_DATE_EPOCH=1700000000
status=0
settings=("" "--tile-format jpeg" "--tile-format png --depth 8")
for i in "${!settings[@]}"; do
  mkdir -p "linux$i" "windows$i"
  # shellcheck disable=SC2086
  "$conv_linux" convert -q ${settings[$i]} -o "linux$i" chart.kap picture.png
  # shellcheck disable=SC2086
  "$wine_run" "$conv_exe" convert -q ${settings[$i]} -o "windows$i" chart.kap picture.png
  for name in chart picture; do
    what="$name.zmt2 (${settings[$i]:-default settings})"
    if [ ! -s "windows$i/$name.zmt2" ]; then
      echo "FAIL: Windows wrote no $what"; status=1
    elif ! cmp -s "linux$i/$name.zmt2" "windows$i/$name.zmt2"; then
      echo "FAIL: $what differs: $(cmp "linux$i/$name.zmt2" "windows$i/$name.zmt2" 2>&1 | head -1)"
      status=1
    else
      echo "ok: $what, $(stat -c %s "linux$i/$name.zmt2") bytes alike"
    fi
  done
done
exit $status
