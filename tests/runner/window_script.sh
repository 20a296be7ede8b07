#!/bin/sh
# A script run against the window under Xvfb: status 0 and a picture when it passes, status
# 1 when an expectation fails; the window closes by itself both times.
# Usage: window_script.sh ZRKSIM SCRIPT FIXTURES
set -u
command -v xvfb-run >/dev/null || { echo "no xvfb-run: skipped"; exit 77; }
rt="$PWD/runtime_window_script"
mkdir -p "$rt" && chmod 700 "$rt"
run() { XDG_RUNTIME_DIR="$rt" QT_QPA_PLATFORM=xcb timeout 60 xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; }
rm -f window_run.png
run "$1" --script "$2" --state "$3/aust.bin" --clock 2026-12-18T12:00:00
s=$?
[ $s -eq 0 ] || { echo "exit status $s, expected 0"; exit 1; }
[ "$(head -c 4 window_run.png | tail -c 3)" = PNG ] || { echo "no picture of the window"; exit 1; }
printf 'until 1 ~ "MTR" within 10s\nexpect 1 "NOT THERE"\n' > failing.zrk
run "$1" --script failing.zrk --state "$3/aust.bin" --clock 2026-12-18T12:00:00
s=$?
[ $s -eq 1 ] || { echo "exit status $s, expected 1"; exit 1; }
echo "the window ran both scripts"
