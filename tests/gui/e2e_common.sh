# What the end-to-end scripts share (sourced): the programs they need, and finding and typing
# into the windows of the program under the virtual display.

# Exits 77 (skipped) naming the first of the programs given that is not installed.
require_programs() {
  for program in "$@"; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "SKIP: $program is not installed"
      exit 77
    fi
  done
}

# The id of the visible window titled $1, waiting up to 30 s for it.
window_id() { timeout 30 xdotool search --sync --onlyvisible --name "$1" | head -n 1; }

# Focuses window $1 and types the keys that follow.
press() { xdotool windowfocus --sync "$1"; sleep 0.3; shift; xdotool key --delay 150 "$@"; }

# Waits up to two minutes until no progress window is left and the command given succeeds.
wait_for_conversion() {
  for _ in $(seq 1 240); do
    sleep 0.5
    if ! xdotool search --onlyvisible --name "Converting images" >/dev/null 2>&1 && "$@"; then
      return 0
    fi
  done
  return 1
}
