#!/bin/sh
# Where the runner's waits slice simulated time changes nothing: a remote-protocol session
# and the preset delivery it starts run with each pause as one wait, as 10 ms waits (what
# an `until` does), and as uneven pieces down to a microsecond, and the three runs' traces
# (keys, relays, pulser, serial lines, the display lines with their times) and serial logs
# are the same byte for byte.
# Arguments: the zrksim program, the fixtures folder.
set -eu
zrksim=$1
fixtures=$2
fail() { echo "$*"; exit 1; }
rm -rf slicing && mkdir slicing && cd slicing
# "pause MS" lines are the pauses; the others are commands as they are.
cat > inputs <<'INPUTS'
param printer2_type "6"
param baud2 "1"
param neg_ack_flag_com2 "Y"
param front_bat "Y"
param nopulse_tim "030"
pause 12000
serial 2 send "_Q00001\x01\xA1\r"
pause 730
serial 2 send "_S00003000012000\x03X\r"
pause 1210
serial 2 send "_S00007\x01\xA9\r"
pause 350
serial 2 send "_S000081\x01\xDB\r"
pause 45000
press RESET
pause 2000
INPUTS
for how in whole steps pieces; do
  {
    echo "#args: --state $fixtures/aust.bin --clock 2026-12-18T12:00:00"
    awk -v how=$how '
      $1 != "pause" { print; next }
      how == "whole" { print "wait " $2 "ms"; next }
      how == "steps" { for (i = 0; i < $2 / 10; i++) print "wait 10ms"; next }
      { left = $2 * 1000  # microseconds: 1us, 333us, 2.5ms, 7.777ms, ... then the rest
        n = split("1 333 2500 7777 150001 1", piece, " ")
        for (i = 1; left > 0; i = i % n + 1) { p = piece[i] < left ? piece[i] : left; print "wait " p "us"; left -= p } }
    ' inputs
  } > $how.zrk
  "$zrksim" --headless --script $how.zrk --trace $how.vcd --serial-log $how.log > $how.out ||
    fail "$how: the run failed: $(cat $how.out)"
done
grep -q '< 5F 51' whole.log || fail "the session did not reach the instrument: $(cat whole.log)"
for how in steps pieces; do
  for f in vcd display.vcd log; do
    cmp -s whole.$f $how.$f || fail "the run in $how differs from the run in whole waits: $how.$f"
  done
done
echo "the slicing of the waits changes nothing"
