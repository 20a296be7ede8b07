#!/bin/sh
# An outside program on COM2 over TCP: the simulator says where it listens, socat sends
# bytes, and the serial log shows them reaching the instrument.
# Arguments: the zrksim program, the script.
set -eu
zrksim=$1
script=$2
rm -f out.txt serial.log
"$zrksim" --headless --script "$script" --state none.bin --com2 tcp:0 --serial-log serial.log > out.txt &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^COM2: 127\.0\.0\.1:\([0-9]*\)$/\1/p' out.txt 2>/dev/null || true)  # out.txt may not exist yet
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "no 'COM2: 127.0.0.1:PORT' line"; cat out.txt; kill $pid; exit 1; }
printf 'hello' | socat -t 1 - "TCP:127.0.0.1:$port"
wait $pid
grep -q ' COM2 < 68 65 6C 6C 6F ' serial.log || { echo "the bytes did not reach the instrument"; cat serial.log; exit 1; }
echo "COM2 heard the TCP client"
