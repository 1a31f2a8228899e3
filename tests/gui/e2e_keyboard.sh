#!/usr/bin/env bash
# End to end, as a user at the keyboard: start the window in a folder of maps, select all,
# Tab to "Create ZMT2 files", press Enter, confirm, wait for the list to refresh, and check
# that every map now has one valid ZMT2 file beside it.
# Usage: e2e_keyboard.sh ZMT2TOOL ZMT2CONV    (exit 77 = skipped)
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"

if [ "${1:-}" = "--inside-display" ]; then
  shift
  tool=$1 maps=$2 config=$3
  cd "$maps"
  XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb "$tool" >"$config/tool.log" 2>&1 &
  pid=$!
  trap 'kill $pid 2>/dev/null || true' EXIT

  main=$(window_id "Quorvane ZMT2 Converter Tool")
  sleep 1
  # The list has the focus at start: select everything, Tab to the button, Enter.
  press "$main" ctrl+a Tab Return
  question=$(window_id "Start to create maps")
  press "$question" Return   # Yes is the default answer

  # Done when no progress window is left and the refreshed list shows the new files.
  every_map_converted() { [ "$(ls ./*.zmt2 2>/dev/null | wc -l)" -ge "$(ls ./*.bmp ./*.png 2>/dev/null | wc -l)" ]; }
  wait_for_conversion every_map_converted && exit 0
  echo "the conversion did not finish" >&2
  exit 1
fi

require_programs xvfb-run xdotool python3
tool=$(realpath "${1:?zmt2tool path}")
conv=$(realpath "${2:?zmt2conv path}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/maps/sub" "$work/config"

# Three small maps (24-bit BMP) and a folder that the selection includes but nothing converts.
python3 - "$work/maps" <<'PYEOF'
import struct, sys, os
def bmp(path, w, h, seed):
    row = (w * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(h):
        line = bytearray()
        for x in range(w):
            line += bytes(((x * 5 + seed) & 255, (y * 3 + seed * 7) & 255, ((x ^ y) + seed * 13) & 255))
        pixels += line + bytes(row - len(line))
    header = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    with open(os.path.join(sys.argv[1], path), 'wb') as f:
        f.write(header + info + pixels)
bmp('north.bmp', 240, 160, 1)
bmp('south.bmp', 170, 330, 2)
bmp('harbour.bmp', 90, 60, 3)
PYEOF

if ! xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --inside-display "$tool" "$work/maps" "$work/config"; then
  cat "$work/config/tool.log" >&2 || true
  exit 1
fi

status=0
for map in "$work"/maps/*.bmp; do
  out=${map%.bmp}.zmt2
  if [ ! -f "$out" ]; then
    echo "FAIL: no ZMT2 file for $(basename "$map")"
    status=1
  elif ! "$conv" info --verify "$out" >/dev/null; then
    echo "FAIL: $(basename "$out") is not a valid ZMT2 file"
    status=1
  else
    echo "ok: $(basename "$out")"
  fi
done
count=$(ls "$work"/maps/*.zmt2 | wc -l)
[ "$count" -eq 3 ] || { echo "FAIL: $count ZMT2 files for 3 maps"; status=1; }
exit $status
