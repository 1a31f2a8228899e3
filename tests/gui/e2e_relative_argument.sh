#!/usr/bin/env bash
# End to end, as a user who types `zmt2tool harbour.bmp` in a folder: the window was last used
# in another folder that holds a file of the same name. The file meant is the one in the folder
# the program was started in: Enter converts it, and the other folder is left alone.
# Usage: e2e_relative_argument.sh ZMT2TOOL ZMT2CONV    (exit 77 = skipped)
set -euo pipefail
. "$(dirname "$0")/e2e_common.sh"

if [ "${1:-}" = "--inside-display" ]; then
  shift
  tool=$1 start=$2 config=$3
  cd "$start"
  XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb "$tool" harbour.bmp >"$config/tool.log" 2>&1 &
  pid=$!
  trap 'kill $pid 2>/dev/null || true' EXIT

  main=$(window_id "Quorvane ZMT2 Converter Tool")
  sleep 1
  press "$main" Return       # the file given is selected and has the focus
  question=$(window_id "Start to create maps")
  press "$question" Return   # Yes is the default answer
  wait_for_conversion test -f harbour.zmt2 && exit 0
  echo "no conversion of the file given" >&2
  exit 1
fi

require_programs xvfb-run xdotool python3
tool=$(realpath "${1:?zmt2tool path}")
conv=$(realpath "${2:?zmt2conv path}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/started" "$work/remembered" "$work/config/Velbrisk"

# harbour.bmp in both folders, of different sizes, so the output tells which was converted.
python3 - "$work" <<'PYEOF'
import struct, sys, os
def bmp(path, w, h):
    row = (w * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(h):
        line = b''.join(bytes(((x * 5) & 255, (y * 3) & 255, (x ^ y) & 255)) for x in range(w))
        pixels += line + bytes(row - len(line))
    header = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    with open(os.path.join(sys.argv[1], path), 'wb') as f:
        f.write(header + info + pixels)
bmp('started/harbour.bmp', 120, 80)
bmp('remembered/harbour.bmp', 64, 64)
PYEOF
printf '[General]\nSrcFolder=%s\nDstFolderAsSame=1\n' "$work/remembered" >"$work/config/Velbrisk/zmt2tool.conf"

if ! xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --inside-display "$tool" "$work/started" "$work/config"; then
  cat "$work/config/tool.log" >&2 || true
  exit 1
fi

status=0
if [ -e "$work/remembered/harbour.zmt2" ]; then
  echo "FAIL: the remembered folder's file of that name was converted"
  status=1
fi
if ! "$conv" info "$work/started/harbour.zmt2" | grep -q "picture 120 x 80"; then
  echo "FAIL: the file given is not the one converted"
  status=1
fi
[ $status -eq 0 ] && echo "ok: the file in the folder started in was converted"
exit $status
