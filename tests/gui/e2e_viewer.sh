#!/usr/bin/env bash
# The map viewer end to end under a virtual display, as a user at the keyboard: the real chart
# converted with the default settings opens with `zmt2tool CHART.zmt2`; its first screen shows
# the whole chart; the keys 1 (100 %), Right and Down reach the bottom-right corner, whose
# pixels must be those of the file's full-size level (exported by zmt2conv).
# Usage: e2e_viewer.sh ZMT2TOOL ZMT2CONV CHART.KAP    (exit 77 = skipped)
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"

if [ "${1:-}" = "--inside-display" ]; then
  shift
  tool=$1 work=$2
  XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb "$tool" "$work/chart.zmt2" >"$work/tool.log" 2>&1 &
  pid=$!
  trap 'kill $pid 2>/dev/null || true' EXIT
  viewer=$(timeout 120 xdotool search --sync --onlyvisible --name "^chart.zmt2$" | head -n 1)
  sleep 2
  import -window "$viewer" "$work/first.png"
  xdotool windowfocus --sync "$viewer"
  sleep 0.3
  xdotool key --delay 40 1
  for _ in $(seq 60); do xdotool key --delay 20 Right Down; done
  sleep 3
  import -window "$viewer" "$work/corner.png"
  exit 0
fi

require_programs xvfb-run xdotool import convert python3
tool=$(realpath "${1:?zmt2tool path}")
conv=$(realpath "${2:?zmt2conv path}")
chart=$(realpath "${3:?chart path}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config"
cp "$chart" "$work/chart.kap"
"$conv" convert -q "$work/chart.kap"
"$conv" export -q --format png -o "$work/level.png" "$work/chart.zmt2"

if ! xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --inside-display "$tool" "$work"; then
  cat "$work/tool.log" >&2 || true
  exit 1
fi

# Pixels as raw RGB for the comparison below.
raw() { convert "$1" -depth 8 "rgb:$2"; }
size() { identify -format '%w %h' "$1"; }
raw "$work/first.png" "$work/first.rgb"
raw "$work/corner.png" "$work/corner.rgb"
read -r ww wh <<<"$(size "$work/first.png")"
read -r lw lh <<<"$(size "$work/level.png")"
# The level's bottom-right corner, a window large.
convert "$work/level.png" -crop "${ww}x${wh}+$((lw - ww))+$((lh - wh))" +repage -depth 8 "rgb:$work/level.rgb"
# The level scaled to the window's width, for the first screen.
convert "$work/level.png" -resize "${ww}x" -depth 8 "$work/fitted.png"

python3 - "$work" "$ww" "$wh" "$lw" "$lh" <<'PYEOF'
import subprocess, sys
work, ww, wh, lw, lh = sys.argv[1], *map(int, sys.argv[2:])

def load(name, w):
    data = open(f"{work}/{name}", "rb").read()
    return lambda x, y: tuple(data[3 * (y * w + x): 3 * (y * w + x) + 3])

first, corner = load("first.rgb", ww), load("corner.rgb", ww)
status = 0

# The map area ends where the status line begins: the status line's colour, read at the
# window's bottom right (left of the size grip), runs up to the map's last row.
x = ww - 40
line = corner(x, wh - 2)
map_height = wh - 2
while map_height > 0 and corner(x, map_height - 1) == line:
    map_height -= 1
print(f"window {ww} x {wh}, map area {ww} x {map_height}, chart {lw} x {lh}")

# The last corner: every row of the map area is the level's row at the same place from the
# bottom-right corner.
shot = open(f"{work}/corner.rgb", "rb").read()
level = open(f"{work}/level.rgb", "rb").read()
row = 3 * ww
wrong = sum(shot[y * row:(y + 1) * row] != level[(y + wh - map_height) * row:(y + wh - map_height + 1) * row]
            for y in range(map_height))
print(f"bottom-right corner at 100 %: {wrong} rows differ")
if wrong:
    status = 1

# The first screen: the whole chart fitted and centred on the grey background. Its rows and
# columns are found from the background; then each screen pixel is close to the level's pixel
# it stands for (the fitted view is scaled, so not equal), and far from the picture shifted.
grey = (128, 128, 128)
rows = [y for y in range(map_height) if first(ww // 2, y) != grey]
cols = [x for x in range(ww) if first(x, (rows[0] + rows[-1]) // 2) != grey] if rows else []
if not rows or not cols:
    print("FAIL: the first screen shows no chart")
    sys.exit(1)
top, bottom, left, right = rows[0], rows[-1] + 1, cols[0], cols[-1] + 1
scale = (right - left) / lw
print(f"first screen: chart at {left},{top} to {right},{bottom}, scale {scale:.4f}")
if abs((bottom - top) - lh * scale) > 2 or (left > 1 and top > 1):
    print("FAIL: the first screen does not fit the whole chart")
    status = 1

# The level scaled to the chart's size on the screen, by ImageMagick (through the window's
# width, so that only a small picture is scaled twice).
w, h = right - left, bottom - top
subprocess.run(["convert", f"{work}/fitted.png", "-resize", f"{w}x{h}!", "-depth", "8", f"rgb:{work}/small.rgb"],
               check=True)
small = load("small.rgb", w)
tile = round(160 * 10 * scale)  # a tile of the 10 % level, on the screen

def error(shift):
    total = count = 0
    for y in range(2, h - 2, 3):
        for x in range(2, w - 2 - tile, 3):
            a, b = first(left + x, top + y), small(x + shift, y)
            total += sum(abs(p - q) for p, q in zip(a, b))
            count += 3
    return total / count
near, shifted = error(0), error(tile)
print(f"first screen: mean difference {near:.1f}, {shifted:.1f} with the chart one tile over")
if not (near < 12 and shifted > 3 * near):
    print("FAIL: the first screen is not the chart")
    status = 1
sys.exit(status)
PYEOF
