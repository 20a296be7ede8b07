#!/bin/sh
# --persist and the termination signals: with --persist the state file follows the memory
# (a delivery in virtual time is in the file when the run ends; a change in real time is
# written before a SIGTERM, SIGHUP or SIGINT ends the run with status 0); without it a run
# leaves its state file as it was, and a signal still ends the run cleanly.
# Arguments: the zrksim program, the tests folder.
set -u
zrksim=$1
tests=$2
failed=0
rm -rf persist && mkdir persist && cd persist || exit 1
fail() { echo "FAILED: $*"; failed=1; }

# A delivery in virtual time, with and without --persist.
sed 's#^\#args:.*##' "$tests/scenarios/meter_plain_delivery.zrk" > delivery.zrk
cp "$tests/fixtures/aust.bin" kept.bin
cp "$tests/fixtures/aust.bin" followed.bin
"$zrksim" --headless --clock 2026-12-18T12:00:00 --script delivery.zrk --state kept.bin > kept.txt 2>&1 || fail "delivery without --persist: $(tail -3 kept.txt)"
cmp -s kept.bin "$tests/fixtures/aust.bin" || fail "a run without --persist rewrote its state file"
"$zrksim" --headless --clock 2026-12-18T12:00:00 --script delivery.zrk --state followed.bin --persist > followed.txt 2>&1 || fail "delivery with --persist: $(tail -3 followed.txt)"
grep -aq 'deliv_num_dip=000001' followed.bin || fail "the delivery is not in the file --persist wrote"
grep -aq 'qtotal_nv=000000504' followed.bin || fail "the total is not in the file --persist wrote"

# A change in real time, then a signal; the script would run on for five minutes.
printf 'param meter_num "0042"\nwait 300s\n' > change.zrk
for sig in TERM HUP INT; do
  for mode in persist plain; do
    cp "$tests/fixtures/aust.bin" "$sig-$mode.bin"
    opt=$([ $mode = persist ] && echo --persist)
    "$zrksim" --headless --realtime --script change.zrk --state "$sig-$mode.bin" $opt > "$sig-$mode.txt" 2>&1 &
    pid=$!
    sleep 2.5
    kill -s "$sig" $pid
    i=0
    while kill -0 $pid 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    if kill -0 $pid 2>/dev/null; then
      kill -9 $pid
      fail "SIG$sig ($mode) did not end the run within 5 s"
    fi
    wait $pid
    status=$?
    [ $status -eq 0 ] || fail "SIG$sig ($mode): exit status $status, expected 0: $(cat "$sig-$mode.txt")"
    if [ $mode = persist ]; then
      grep -aq 'meter_num=0042' "$sig-$mode.bin" || fail "SIG$sig: the change was not written before the end"
    else
      cmp -s "$sig-$mode.bin" "$tests/fixtures/aust.bin" || fail "SIG$sig without --persist rewrote the state file"
    fi
  done
done
# The window: SIGTERM closes it as its close button would, with status 0 and, with
# --persist, the memory in the file; without --persist a changed memory brings the close
# prompt (the window then stays until it is answered; here it is killed: status 99).
if command -v xvfb-run >/dev/null 2>&1; then
  for mode in persist plain; do
    cp "$tests/fixtures/aust.bin" "window-$mode.bin"
    opt=$([ $mode = persist ] && echo --persist)
    xvfb-run -a sh -c '"$1" --state "$2" --clock 2026-12-18T12:00:00 $3 & pid=$!
      sleep 6; kill -TERM $pid
      i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
      kill -9 $pid 2>/dev/null && exit 99
      wait $pid' sh "$zrksim" "window-$mode.bin" "$opt" > "window-$mode.txt" 2>&1
    status=$?
    if [ $status -ne 0 ] && { [ $mode = persist ] || [ $status -ne 99 ]; }; then
      fail "the window with SIGTERM ($mode): exit status $status: $(tail -5 "window-$mode.txt")"
    fi
    if [ $mode = persist ]; then
      cmp -s "window-$mode.bin" "$tests/fixtures/aust.bin" && fail "the window with --persist did not write its state file"
    else
      cmp -s "window-$mode.bin" "$tests/fixtures/aust.bin" || fail "the window without --persist rewrote its state file"
    fi
  done
fi
[ $failed -eq 0 ] && echo "the state file followed the memory"
exit $failed
