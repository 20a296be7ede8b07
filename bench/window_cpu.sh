#!/bin/sh
# CPU use of the simulator with its window, in real time, under a virtual X server: the
# whole process and each of its threads, in standby and during a delivery.
#   bench/window_cpu.sh ZRKSIM [SECONDS]
set -eu
sim=$(realpath "$1")
secs=${2:-20}
fixtures=$(cd "$(dirname "$0")/../tests/fixtures" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$fixtures/aust.bin" "$work/unit.bin"
command -v xvfb-run >/dev/null || { echo "window CPU: xvfb-run missing, skipped"; exit 0; }
xvfb-run -a sh -c '
  sim=$1; secs=$2; state=$3
  cd "$(dirname "$state")"
  ticks() { awk "{print \$14+\$15}" "$1"; }
  "$sim" --state "$state" --clock 2026-12-18T12:00:00 >/dev/null 2>&1 &
  pid=$!
  sleep 10  # the start-up and its display test are over
  hz=$(getconf CLK_TCK)
  measure() {
    t0=$(ticks /proc/$pid/stat)
    for t in /proc/$pid/task/*; do echo "$(cat $t/comm)=$(ticks $t/stat)"; done > before
    sleep "$secs"
    t1=$(ticks /proc/$pid/stat)
    echo "window, $1: whole process $(echo "$t0 $t1 $secs $hz" | awk "{printf \"%.2f\", (\$2-\$1)*100/\$3/\$4}") % of one core (target $2)"
    for t in /proc/$pid/task/*; do
      n=$(cat $t/comm); b=$(grep "^$n=" before | head -1 | cut -d= -f2); a=$(ticks $t/stat)
      [ -n "$b" ] && [ "$a" -gt "$b" ] && echo "  thread $n: $(echo "$b $a $secs $hz" | awk "{printf \"%.2f\", (\$2-\$1)*100/\$3/\$4}") %"
    done
    true
  }
  measure "MTR standby" "< 1 %"
  kill $pid; wait $pid 2>/dev/null || true
' sh "$sim" "$secs" "$work/unit.bin"
