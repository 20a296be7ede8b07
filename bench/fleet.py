#!/usr/bin/env python3
"""One machine, many units: N headless simulators in real time, each with a TCP peer on
COM2 that a Modbus master here polls once a second (a read of the clock registers). It
reports whether every poll was answered (within 1 s), the answer times, whether every unit
kept real time (its clock advanced as the wall clock did: the I/O cycle's 25 slow ticks per
simulated second are then 25 per second), and the fleet's CPU and memory.
Traffic goes to 127.0.0.1 only; the polls stop after the given time.
  bench/fleet.py ZRKSIM N [SECONDS]"""
import asyncio
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "pc"))
from modbus_crc import crc16, frame  # noqa: E402

CLOCK = "2026-12-18T12:00:00"
SLAVE = 8  # meter number 0007
STARTS_PER_SECOND = 100
BOOT_SECONDS = 12


# Holding registers 31004..31006: hours, minutes and seconds in the high bytes (BCD).
CLOCK_READ = frame(bytes([SLAVE, 0x03, 0x79, 0x1C, 0x00, 0x03]))
ANSWER_LEN = 3 + 6 + 2


def bcd(b):
    return (b >> 4) * 10 + (b & 0x0F)


def seconds_of_day(answer):
    return bcd(answer[3]) * 3600 + bcd(answer[5]) * 60 + bcd(answer[7])


def cpu_ns(pid):
    total = 0
    try:
        for t in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, t)) as f:
                total += int(f.read().split()[0])
    except OSError:
        pass
    return total


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def mem_available_mib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    return 0


class Unit:
    def __init__(self, index, proc, out_path):
        self.index, self.proc, self.out_path = index, proc, out_path
        self.port = None
        self.latencies = []
        self.lost = 0
        self.bad = 0
        self.first = None  # (wall, unit seconds of day)
        self.last = None


async def poll_unit(unit, start_at, end_at):
    reader, writer = await asyncio.open_connection("127.0.0.1", unit.port)
    # Each unit's polls at its own phase within the second.
    next_at = start_at + (unit.index % 1000) / 1000.0
    loop = asyncio.get_running_loop()
    try:
        while next_at < end_at:
            await asyncio.sleep(max(0.0, next_at - loop.time()))
            sent = loop.time()
            writer.write(CLOCK_READ)
            try:
                answer = await asyncio.wait_for(reader.readexactly(ANSWER_LEN), 1.0)
            except asyncio.TimeoutError:
                unit.lost += 1
                # A late answer would be read as the next one's: start the link afresh.
                writer.close()
                reader, writer = await asyncio.open_connection("127.0.0.1", unit.port)
            else:
                got = loop.time()
                if answer[:3] != bytes([SLAVE, 0x03, 6]) or crc16(answer[:-2]) != answer[-2:]:
                    unit.bad += 1
                else:
                    unit.latencies.append(got - sent)
                    mark = (got, seconds_of_day(answer))
                    if unit.first is None:
                        unit.first = mark
                    unit.last = mark
            next_at += 1.0
    finally:
        writer.close()


async def poll_all(units, seconds):
    loop = asyncio.get_running_loop()
    start_at = loop.time() + 1.0
    await asyncio.gather(*(poll_unit(u, start_at, start_at + seconds) for u in units))


def main():
    zrksim, n = os.path.realpath(sys.argv[1]), int(sys.argv[2])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    here = os.path.dirname(os.path.realpath(__file__))
    work = tempfile.mkdtemp(prefix="zrk-fleet-")
    state = os.path.join(work, "unit.bin")
    shutil.copy(os.path.join(here, "..", "tests", "fixtures", "aust.bin"), state)
    script = os.path.join(work, "unit.zrk")
    with open(script, "w") as f:
        # COM2 as the Modbus port at 9600 baud, slave address 8; then it runs until ended.
        f.write('param printer2_type "8"\nparam baud2 "1"\nparam meter_num "0007"\nwait 1000000s\n')
    units = []
    mem0 = mem_available_mib()
    try:
        for i in range(n):
            out = os.path.join(work, "unit%d.txt" % i)
            with open(out, "w") as o:
                p = subprocess.Popen([zrksim, "--headless", "--realtime", "--state", state, "--clock", CLOCK,
                                      "--com2", "tcp:0", "--script", script],
                                     stdout=o, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            units.append(Unit(i, p, out))
            if (i + 1) % STARTS_PER_SECOND == 0:
                time.sleep(1.0)
        deadline = time.time() + 60
        for u in units:
            while u.port is None and time.time() < deadline:
                with open(u.out_path) as f:
                    m = re.search(r"COM2: 127\.0\.0\.1:(\d+)", f.read())
                if m:
                    u.port = int(m.group(1))
                elif u.proc.poll() is not None:
                    break
                else:
                    time.sleep(0.05)
        missing = [u.index for u in units if u.port is None]
        if missing:
            print("fleet of %d: %d units did not start (first: %d)" % (n, len(missing), missing[0]))
            return 1
        time.sleep(BOOT_SECONDS)  # the last units boot into standby
        cpu0 = sum(cpu_ns(u.proc.pid) for u in units)
        t0 = time.time()
        asyncio.run(poll_all(units, seconds))
        wall = time.time() - t0
        cpu = sum(cpu_ns(u.proc.pid) for u in units) - cpu0
        pss = sum(pss_kib(u.proc.pid) for u in units)
        mem1 = mem_available_mib()
        load = os.getloadavg()[0]
    finally:
        for u in units:
            if u.proc.poll() is None:
                u.proc.send_signal(signal.SIGTERM)
        for u in units:
            try:
                u.proc.wait(10)
            except subprocess.TimeoutExpired:
                u.proc.kill()
                u.proc.wait()
        shutil.rmtree(work, ignore_errors=True)

    polls = sum(len(u.latencies) + u.lost + u.bad for u in units)
    answered = sum(len(u.latencies) for u in units)
    lost = sum(u.lost for u in units)
    bad = sum(u.bad for u in units)
    lat = sorted(x for u in units for x in u.latencies)
    # Clock drift: the unit's seconds against the wall clock between its first and last answer.
    drifts = []
    for u in units:
        if u.first and u.last and u.last[0] > u.first[0]:
            unit_s = (u.last[1] - u.first[1]) % 86400
            drifts.append(unit_s - (u.last[0] - u.first[0]))
    behind = sum(1 for d in drifts if d < -1.5)
    print("fleet of %d units, %.0f s of polls at 1 Hz: %d polls, %d answered, %d lost, %d bad (target: all answered)"
          % (n, wall, polls, answered, lost, bad))
    if lat:
        print("  answer time: median %.1f ms, p99 %.1f ms, max %.1f ms" % (
            1e3 * statistics.median(lat), 1e3 * lat[int(0.99 * (len(lat) - 1))], 1e3 * lat[-1]))
    if drifts:
        print("  unit clocks against the wall clock: %+.1f .. %+.1f s; %d units behind real time (target: none)"
              % (min(drifts), max(drifts), behind))
    print("  CPU: %.2f cores for the fleet, %.3f %% of a core per unit; load average %.1f on %d cores"
          % (cpu / 1e9 / wall, 100.0 * cpu / 1e9 / wall / n, load, os.cpu_count()))
    print("  memory: %.1f MiB PSS per unit, %.0f MiB in all; MemAvailable %d -> %d MiB"
          % (pss / 1024.0 / n, pss / 1024.0, mem0, mem1))
    ok = answered == polls and polls > 0 and behind == 0 and len(drifts) == n
    print("fleet of %d: %s" % (n, "every unit in real time and every poll answered" if ok else "NOT MET"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
