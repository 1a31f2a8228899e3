#!/bin/bash
# Which rooms each room's files may include: a room reaches down, never up or sideways into a
# face. Usage: includes.sh SOURCE_DIR. Lists every include that breaks the table and fails.
set -u
cd "$1" || exit 2

core="imagekit colour tilemap readers georef engine"
window="qtkit settings browse commands app viewer"
declare -A may=(
  [imagekit]="imagekit"
  [colour]="imagekit colour"
  [tilemap]="imagekit colour tilemap"
  [readers]="imagekit colour tilemap readers"
  [georef]="imagekit colour tilemap readers georef"
  [engine]="$core"
  [cli]="$core cli"
  [qtkit]="$core qtkit"
  [viewer]="$core qtkit viewer"
)
# The main window's chapters and its settings may reach one another.
for room in settings browse commands app; do may[$room]="$core $window"; done
# Known exceptions, one "file header" a line, each with its reason.
exceptions=(
  "imagekit/StepText.cpp tilemap/ZoomList.h"        # the zoom levels the step texts name
)

wrong=0
for room in "${!may[@]}"; do
  for file in "$room"/*.h "$room"/*.cpp; do
    [ -f "$file" ] || continue
    while IFS= read -r header; do
      target=${header%%/*}
      [ -n "${may[$target]+set}" ] || continue  # not a room: a test's or a library's header
      case " ${may[$room]} " in *" $target "*) continue ;; esac
      case " ${exceptions[*]} " in *" $file $header "*) continue ;; esac
      echo "$file includes $header: $room/ may include only ${may[$room]}"
      wrong=1
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done
done
exit $wrong
