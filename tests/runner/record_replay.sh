#!/bin/sh
# Runs recorded with --record replay byte for byte: each scenario runs (with a save of the
# state file at its end; its `until`s look every 10 ms, the recording waits in one go
# from input to input), its recording replays from another folder, and the two runs'
# traces (keys, relays, pulser, serial lines; the display lines with their times), serial
# logs (every byte on the ports) and saved state files are the same. A run with a TCP
# client on COM2 (real time) replays without the client: its bytes are in the script.
# Arguments: the zrksim program, the scenarios folder, scenario names.
set -eu
zrksim=$1
scenarios=$2
shift 2
fail() { echo "$*"; exit 1; }
for name in "$@"; do
  rm -rf "rr_$name" && mkdir -p "rr_$name/run" "rr_$name/replay"
  cd "rr_$name/run"
  { cat "$scenarios/$name.zrk"; printf '\nsave "final.bin"\n'; } > script.zrk
  cp -r "$scenarios/../fixtures" ../fixtures
  "$zrksim" --headless --script script.zrk --record rec.zrk --trace t.vcd --serial-log s.log > out.txt ||
    fail "$name: the recorded run failed: $(cat out.txt)"
  # Plain waits (never two in a row), one end, and printer expectations with text in them.
  [ "$(grep -c '^# the end of the recording' rec.zrk)" = 1 ] || fail "$name: the recording's end is not there once"
  awk '/^wait /{ if (w) bad = 1; w = 1; next } { w = 0 } END { exit bad }' rec.zrk ||
    fail "$name: two waits in a row in the recording"
  ! grep -q '^expect-printer ~ "\(\\x[0-9A-F][0-9A-F]\)*"$' rec.zrk || fail "$name: a printer expectation without text"
  cp rec.zrk rec.bin ../replay/
  cd ../replay
  "$zrksim" --headless --script rec.zrk --trace t.vcd --serial-log s.log > out.txt ||
    fail "$name: the replay failed: $(cat out.txt)"
  for f in t.vcd t.display.vcd s.log final.bin; do
    cmp -s "../run/$f" "$f" || fail "$name: the replay's $f differs from the run's"
  done
  cd ../..
  echo "$name: replayed byte for byte"
done

# The TCP client: socat sends a remote-protocol status request to COM2 while the
# instrument runs in real time; the replay (virtual time) puts its bytes on the line at
# the same nanosecond.
rm -rf rr_tcp && mkdir -p rr_tcp/replay && cd rr_tcp
printf 'until 2 ~ "FIRMWARE VER.:02.02.99" within 5s\nwait 3s\n' > script.zrk
"$zrksim" --headless --script script.zrk --state "$scenarios/../fixtures/aust.bin" --com2 tcp:0 \
  --record rec.zrk --serial-log s.log --trace t.vcd > out.txt &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^COM2: 127\.0\.0\.1:\([0-9]*\)$/\1/p' out.txt 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { kill $pid; fail "no 'COM2: 127.0.0.1:PORT' line: $(cat out.txt)"; }
printf '_Q00001\001\241\r' | socat -t 1 - "TCP:127.0.0.1:$port"
wait $pid || fail "the run with the TCP client failed: $(cat out.txt)"
grep -q '^serial 2 send "_Q00001\\x01\\xA1\\x0D"$' rec.zrk || fail "the client's bytes are not in the recording: $(cat rec.zrk)"
grep -q '^#args: .*--sensors bus$' rec.zrk || fail "the recording keeps the TCP peer: $(head -3 rec.zrk)"
cp rec.zrk rec.bin replay/
cd replay
"$zrksim" --headless --script rec.zrk --serial-log s.log --trace t.vcd > out.txt ||
  fail "the replay without the client failed: $(cat out.txt)"
cmp -s ../s.log s.log || fail "the replay's port bytes or their times differ: $(diff ../s.log s.log)"
cmp -s ../t.vcd t.vcd || fail "the replay's trace differs from the run's"
echo "the TCP client's run replayed without it"
echo "recordings replayed"
