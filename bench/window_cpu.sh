#!/bin/sh
# CPU use of the simulator with its window, in real time, under a virtual X server: the
# whole process and each of its threads, in MTR standby and then during a delivery (a
# script run against the window starts the pump). With "peers", a pseudo-terminal on COM1 and
# a TCP listener on COM2 are attached (nobody connected), as for PC software.
#   bench/window_cpu.sh ZRKSIM [SECONDS] [peers]
set -eu
sim=$(realpath "$1")
secs=${2:-20}
peers=""
[ "${3:-}" = peers ] && peers="--com1 pty --com2 tcp:0"
fixtures=$(cd "$(dirname "$0")/../tests/fixtures" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$fixtures/aust.bin" "$work/unit.bin"
command -v xvfb-run >/dev/null || { echo "window CPU: xvfb-run missing, skipped"; exit 0; }
# Standby from 12 s after the start for SECONDS, then the pump runs for SECONDS + 10.
cat > "$work/run.zrk" <<SCRIPT
until 5 ~ "LPM" within 30s
wait $((secs + 10))s
pump start
wait $((secs + 10))s
pump stop
SCRIPT
xvfb-run -a sh -c '
  sim=$1; secs=$2; dir=$3; peers=$4; label=${peers:+", pty and TCP peers"}
  cd "$dir"
  ticks() { awk "{print \$14+\$15}" "$1"; }
  hz=$(getconf CLK_TCK)
  "$sim" --state unit.bin --clock 2026-12-18T12:00:00 --script run.zrk $peers >/dev/null 2>&1 &
  pid=$!
  measure() {
    t0=$(ticks /proc/$pid/stat)
    for t in /proc/$pid/task/*; do echo "$(cat $t/comm)=$(ticks $t/stat)"; done > before
    sleep "$secs"
    t1=$(ticks /proc/$pid/stat)
    echo "window$label, $1: whole process $(echo "$t0 $t1 $secs $hz" | awk "{printf \"%.2f\", (\$2-\$1)*100/\$3/\$4}") % of one core (target $2)"
    for t in /proc/$pid/task/*; do
      n=$(cat $t/comm); b=$(grep "^$n=" before | head -1 | cut -d= -f2); a=$(ticks $t/stat)
      [ -n "$b" ] && [ "$a" -gt "$b" ] && echo "  thread $n: $(echo "$b $a $secs $hz" | awk "{printf \"%.2f\", (\$2-\$1)*100/\$3/\$4}") %"
    done
    true
  }
  sleep 12
  if [ -n "$peers" ]; then standby="< 0.6 %"; else standby="< 0.5 %"; fi
  measure "MTR standby" "$standby"
  sleep 14   # the script starts the pump; the delivery gets under way
  measure "a delivery with the pump on" "< 2 %"
  wait $pid 2>/dev/null || true
' sh "$sim" "$secs" "$work" "$peers"
