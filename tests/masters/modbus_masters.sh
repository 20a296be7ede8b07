#!/bin/sh
# Real Modbus RTU masters against the instrument's COM1 on a pseudo-terminal: mbpoll (one
# request per run) and a libmodbus client with the full list of checks. The runner's
# script waits for mbpoll's last answer (the preset it wrote), then prints a ticket.
# Arguments: the zrksim program, the script, the libmodbus client, the state file.
set -u
zrksim=$1
script=$2
client=$3
state=$4
rm -f masters_out.txt masters_state.bin
cp "$state" masters_state.bin
"$zrksim" --headless --script "$script" --state masters_state.bin --com1 pty --clock 2026-12-18T12:00:00 \
    > masters_out.txt 2>&1 &
pid=$!
failed=0
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

dev=
for _ in $(seq 100); do
  dev=$(sed -n 's/^COM1: \(\/dev\/.*\)$/\1/p' masters_out.txt)
  [ -n "$dev" ] && break
  sleep 0.1
done
[ -n "$dev" ] || { echo "no 'COM1: /dev/...' line"; cat masters_out.txt; kill $pid; exit 1; }

mb() { mbpoll -m rtu -a 8 -b 9600 -P none -0 -1 -o 2 "$@" "$dev" 2>&1; }

# The unit answers once it has started.
up=
for _ in $(seq 60); do
  if mb -t 3:hex -r 308 -c 5 > mb_version.txt; then up=1; break; fi
  sleep 0.5
done
[ -n "$up" ] || { cat mb_version.txt; fail "no answer from the instrument"; }

# mbpoll: the version text, opermode, an exception, the slave ID, a holding read.
grep -q '^\[308\]:[[:space:]]*0x3032' mb_version.txt && grep -q '^\[312\]:[[:space:]]*0x2000' mb_version.txt ||
  { cat mb_version.txt; fail "mbpoll: version text at 308"; }
out=$(mb -t 3:hex -r 32003 -c 2)
echo "$out" | grep -q '^\[32003\]:[[:space:]]*0x5300' && echo "$out" | grep -q '^\[32004\]:[[:space:]]*0x0000' ||
  { echo "$out"; fail "mbpoll: opermode at 32003"; }
out=$(mb -t 3:hex -r 31999 -c 1)
echo "$out" | grep -qi 'illegal data address' || { echo "$out"; fail "mbpoll: exception 02 at 31999"; }
out=$(mb -t 4:hex -r 13315 -c 1)
echo "$out" | grep -qi 'illegal data address' || { echo "$out"; fail "mbpoll: exception 02 at holding 13315"; }
out=$(mb -u)
echo "$out" | grep -q '^Id *: 0x08' && echo "$out" | grep -q '^Status: On' && echo "$out" | grep -q '^Data *: 0007' ||
  { echo "$out"; fail "mbpoll: slave ID"; }
echo "mbpoll checks done"

# The libmodbus client's checks.
"$client" "$dev" 8 || fail "libmodbus client"

# Last, the preset "000102001" with mbpoll (decimal register values of the text).
out=$(mbpoll -m rtu -a 8 -b 9600 -P none -0 -1 -o 2 -t 4 -r 17 "$dev" 12336 12337 12338 12336 12544 2>&1)
echo "$out" | grep -qi 'written 5 references' || { echo "$out"; fail "mbpoll: preset write"; }
# Read back: the answer carries the text, which the runner waits for on COM1.
out=$(mb -t 4:hex -r 17 -c 5)
echo "$out" | grep -q '^\[17\]:[[:space:]]*0x3030' && echo "$out" | grep -q '^\[21\]:[[:space:]]*0x3100' ||
  { echo "$out"; fail "mbpoll: preset read back"; }

wait $pid
status=$?
[ $status -eq 0 ] || { cat masters_out.txt; fail "the runner's script (exit status $status)"; }
[ $failed -eq 0 ] && echo "Modbus masters: all checks passed"
exit $failed
