#!/usr/bin/env bash
# Starts the real Quarvel from the program folder on a virtual X display and
# writes a PNG of the screen once the window is up.
#   scripts/screenshot_quarvel.sh [output.png] [build folder] [seconds to wait]
# Build first (cmake --build --preset release). The work folder lives in a
# fresh temporary LOCALAPPDATA; Quarvel runs from another working folder, so
# it must find its files through the program folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-quarvel_window.png}")
build=$(realpath "${2:-$root/build/release}")
wait_s=${3:-5}
program="$build/Quarvel/Quarvel"
grab="$build/gui/Quarvel/quarvel_grab_screen"
for f in "$program" "$grab"; do
  [ -x "$f" ] || { echo "screenshot_quarvel.sh: $f is missing: build first" >&2; exit 2; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Inside the virtual display: start Quarvel, wait, grab, stop Quarvel.
inner='
  cd "$SCRATCH"
  "$PROGRAM" & pid=$!
  sleep "$WAIT_S"
  kill -0 $pid 2>/dev/null || { wait $pid; echo "Quarvel ended early with status $?" >&2; exit 1; }
  "$GRAB" "$OUT"; status=$?
  kill $pid; wait $pid 2>/dev/null || true
  exit $status'
SCRATCH="$scratch" PROGRAM="$program" GRAB="$grab" OUT="$out" WAIT_S="$wait_s" \
  LOCALAPPDATA="$scratch/local" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" bash -c "$inner"
echo "screenshot_quarvel.sh: wrote $out"
