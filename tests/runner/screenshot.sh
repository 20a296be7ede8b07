#!/bin/sh
# The runner's screenshot with no display: a PNG of the whole window (572 high, its width
# that of the panel with a printer pane as wide as a printed line), and the
# --screenshot option without a display.
# Usage: screenshot.sh ZRKSIM SCRIPT
set -u
rm -f "panel shot.png"
rt="$PWD/runtime_screenshot"
mkdir -p "$rt" && chmod 700 "$rt"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$rt" \
  "$1" --headless --script "$2" --state none.bin || { echo "exit status $?"; exit 1; }
[ "$(head -c 4 "panel shot.png" | tail -c 3)" = PNG ] || { echo "not a PNG"; exit 1; }
set -- "$1" "$2" $(od -An -tu1 -j16 -N8 "panel shot.png")
width=$(( $5 * 256 + $6 ))
height=$(( $9 * 256 + ${10} ))
[ "$height" -eq 572 ] && [ "$width" -gt 1000 ] && [ "$width" -lt 1300 ] || { echo "size ${width}x$height"; exit 1; }
# --screenshot without a display draws the window's picture offscreen and ends; with
# --headless it is refused before anything runs.
rm -f "option shot.png"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$rt" \
  "$1" --state none.bin --screenshot "option shot.png" </dev/null || { echo "fallback exit status $?"; exit 1; }
[ "$(head -c 4 "option shot.png" | tail -c 3)" = PNG ] || { echo "--screenshot without a display: no PNG"; exit 1; }
"$1" --headless --script "$2" --state none.bin --screenshot "option shot.png" 2>/dev/null
[ $? -eq 2 ] || { echo "--headless --screenshot not refused"; exit 1; }
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$rt" \
  "$1" --script "$2" --state none.bin --screenshot "option shot.png" 2>/dev/null
[ $? -eq 2 ] || { echo "a script's --screenshot without a display not refused"; exit 1; }
echo "a PNG of the panel"
