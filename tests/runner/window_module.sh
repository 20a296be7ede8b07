#!/bin/sh
# The window's toolkit comes with its module, loaded only when a window opens or the panel is
# drawn: a headless run loads none of it, and a program whose module is missing says so and
# runs the headless runner instead of the window.
# Usage: window_module.sh ZRKSIM SCRIPT
set -u
LD_DEBUG=files "$1" --headless --script "$2" --state none.bin >/dev/null 2>loader.txt || { echo "exit status $?"; exit 1; }
if grep -q -e 'libQt6' -e 'zrksim-window' loader.txt; then echo "a headless run loaded the window's libraries"; exit 1; fi
mkdir -p alone && cp "$1" alone/zrksim
QT_QPA_PLATFORM=offscreen alone/zrksim --script "$2" --state none.bin >/dev/null 2>fallback.txt ||
  { echo "without its module: exit status $?"; cat fallback.txt; exit 1; }
grep -q "the window's module cannot be loaded" fallback.txt || { echo "without its module: no message"; cat fallback.txt; exit 1; }
echo "the window's libraries load with the window"
