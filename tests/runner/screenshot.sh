#!/bin/sh
# The runner's screenshot with no display: a PNG of the whole window (866 x 538).
# Usage: screenshot.sh ZRKSIM SCRIPT
set -u
rm -f "panel shot.png"
rt="$PWD/runtime_screenshot"
mkdir -p "$rt" && chmod 700 "$rt"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$rt" \
  "$1" --headless --script "$2" --state none.bin || { echo "exit status $?"; exit 1; }
[ "$(head -c 4 "panel shot.png" | tail -c 3)" = PNG ] || { echo "not a PNG"; exit 1; }
size=$(od -An -tu1 -j16 -N8 "panel shot.png" | tr -s ' ')
[ "$size" = " 0 0 3 98 0 0 2 26" ] || { echo "size bytes$size"; exit 1; }
echo "a PNG of the panel"
