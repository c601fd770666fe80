#!/usr/bin/env bash
# A user's whole job in the real Quarvel, on a virtual X display, driven with
# xdotool, with a screenshot after each step:
#   01 start, 02 Analyze of slot 1, 03 slot 2 on with another system, Smooth
#   and high noise, analysed, 04 Clear of slot 1, 05 five layers, 06 the model
#   saved before loaded back.
#   scripts/user_run_quarvel.sh [output folder] [build folder]
# Build first (cmake --build --preset release). The clicks go to the widget
# positions of the window at its start size, 1250 x 860, at the screen's top
# left (no window manager runs on the virtual display). HOME and LOCALAPPDATA
# are fresh temporary folders, so the model file lands in that HOME.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-quarvel_user_run}")
build=$(realpath "${2:-$root/build/release}")
program="$build/Quarvel/Quarvel"
grab="$build/gui/Quarvel/quarvel_grab_screen"
for f in "$program" "$grab"; do
  [ -x "$f" ] || { echo "user_run_quarvel.sh: $f is missing: build first" >&2; exit 2; }
done
command -v xdotool >/dev/null || { echo "user_run_quarvel.sh: xdotool is missing (scripts/install_deps.sh)" >&2; exit 2; }
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

inner='
  set -u
  work="$LOCALAPPDATA/Quarvel/Orvex_run_folder"
  click() { xdotool mousemove "$1" "$2" click 1; sleep 0.7; }
  keys() { xdotool key --delay 150 "$@"; sleep 0.7; }
  shot() { sleep 1; "$GRAB" "$OUT/$1.png"; echo "  $1.png"; }
  # Waits until an analysis has written its inversion result and drawn it.
  analyze() {
    rm -f "$work/inv_output.json" "$work"/*.log
    click "$1" "$2"
    for _ in $(seq 1 240); do
      [ -f "$work/inv_output.json" ] && break
      grep -qs "CLI execution failed" "$work"/*.log && break  # the engine refused: a popup says so
      sleep 0.5
    done
    sleep 2
  }
  cd "$HOME"
  "$PROGRAM" & pid=$!
  xdotool search --sync --name "Quarvel - Version" >/dev/null
  sleep 2
  shot 01_start
  analyze 525 640                       # Analyze, slot 1
  shot 02_slot1_analyzed
  click 459 679                         # slot 2 on
  click 550 710                         # another system, found by typing its name
  xdotool type --delay 80 "Morvik5_40"; keys Return
  click 695 710; keys Up Return         # Smooth
  click 667 747; keys Down Return       # High noise
  analyze 525 824                       # Analyze, slot 2
  shot 03_slot2_analyzed
  click 667 640                         # Clear, slot 1
  shot 04_slot1_cleared
  click 218 818; keys Return            # Save: the proposed Quarvel_model.txt
  sleep 1
  click 170 526; keys ctrl+a 5 Return   # five layers
  shot 05_five_layers
  click 86 818; sleep 1                 # Load
  xdotool type --delay 80 "Quarvel_model.txt"; keys Return
  shot 06_model_loaded
  [ -f "$HOME/Quarvel_model.txt" ] && cp "$HOME/Quarvel_model.txt" "$OUT/Quarvel_model.txt"
  cp "$work"/*.log "$OUT"/ 2>/dev/null || true  # the engine logs of the last runs
  kill $pid; wait $pid 2>/dev/null || true'
HOME="$scratch" LOCALAPPDATA="$scratch/local" PROGRAM="$program" GRAB="$grab" OUT="$out" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" bash -c "$inner"
echo "user_run_quarvel.sh: screenshots in $out"
