#!/usr/bin/python3
"""A PC program on COM2 timing the instrument's bytes as they arrive.

Starts the simulator with COM2 on a pseudo-terminal at 9600 baud and asks for the
delivery-data record (60 bytes) a number of times, noting when each byte arrives. A line
at 9600 baud carries a character every 1.04 ms: the record's bytes must come spread over
its wire time, not in one clump, and no answer may come back sooner than the request's and
the answer's characters take on a line. (Only lower bounds: a loaded machine may be
late, never early.)

Usage: com2_byte_times.py ZRKSIM SCRIPT STATE_FILE
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pc_session import frame  # noqa: E402
from simport import fail, run_unit  # noqa: E402

CHAR = 10 / 9600  # seconds a character takes at 9600 baud, 8N1


def answer_times(port):
    """(turnaround, spread) of one query: request written to the answer's CR, and the first
    answer byte to the last."""
    port.reset_input_buffer()
    request = frame(b"Q", b"3")
    t0 = time.monotonic()
    port.write(request)
    got, times = b"", []
    deadline = t0 + 2.0
    while not got.endswith(b"\r") and time.monotonic() < deadline:
        b = port.read(1)
        if b:
            got += b
            times.append(time.monotonic())
    if not got.endswith(b"\r"):
        fail("no delivery record (%r)" % got)
    return times[-1] - t0, times[-1] - times[0], len(request), len(got)


def session(port):
    deadline = time.monotonic() + 30
    while True:
        port.reset_input_buffer()
        port.write(frame(b"Q", b"1"))
        time.sleep(0.3)
        if port.read(64).endswith(b"\r"):
            break
        if time.monotonic() > deadline:
            fail("no status answer on COM2")
    runs = [answer_times(port) for _ in range(10)]
    turnaround = statistics.median(r[0] for r in runs)
    spread = min(r[1] for r in runs)
    req, ans = runs[0][2], runs[0][3]
    wire = (req + ans) * CHAR
    print("COM2 at 9600 baud: %d + %d bytes, wire %.1f ms; turnaround median %.1f ms; "
          "answer spread over at least %.1f ms (its %d characters take %.1f ms)"
          % (req, ans, wire * 1e3, turnaround * 1e3, spread * 1e3, ans, ans * CHAR * 1e3))
    if spread < 0.9 * (ans - 1) * CHAR:
        fail("the answer's bytes came faster than the line carries them")
    if turnaround < wire:
        fail("an answer came back sooner than a line allows")


def main():
    zrksim, script, state = sys.argv[1:4]
    run_unit(zrksim, script, state, "COM2", session)
    print("COM2 byte times done")


if __name__ == "__main__":
    main()
