#!/usr/bin/env python3
"""--persist through kill -9: units in real time run deliveries (each ticket on COM1, read
by a TCP client here with the time each line came), Modbus writes on COM2 and stores of the
company name through the setup menu's keys, and are killed at random instants. After each
kill the state file must load without a fault code and hold every delivery whose ticket had
printed more than one second before the kill, with the ticket's accumulated total, and the
name of the last store that had shown "saved" more than one second before it (or of a later
store); then the unit starts again from that file.
Usage: kill_loop.py ZRKSIM AUST_BIN [KILLS [LANES]]"""
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from modbus_crc import crc16

CLOCK = "2026-12-18T12:00:00"
LONGEST_RUN = 36.0  # seconds; a kill comes at a random instant of the run
# UP on the company name's first letter steps it through the editor's letters, round.
NAME_LETTERS = " &-/0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def preset_write(litres):
    # A broadcast write of the preset (registers 0x0011.., ten ASCII digits in tenths).
    digits = ("%09d" % (litres * 1000)).encode() + b"\x00"
    frame = bytes([0x00, 0x10, 0x00, 0x11, 0x00, 0x05, 0x0A]) + digits
    return "".join("\\x%02X" % b for b in frame + crc16(frame))


def menu_store():
    # Setup menu, SYSTEM SETUP, on to the company name; UP steps its first letter, OK
    # stores it; the stored name is printed once "saved" shows, then the menu is left.
    keys = ["CAL", "HOME", "UP", "OK"] + ["HOME"] * 11
    lines = ['until 5 ~ "F:00000 LPM" within 10s', "wait 500ms"]
    for key in keys:
        lines += ["press " + key, "wait 500ms"]
    lines += ['expect 2 "COMPANY NAME            "', "press UP", "wait 500ms", "press OK",
              'until 1 ~ "saved" within 2s', "param co_name", 'until 1 ~ "ORLAN" within 3s', "wait 500ms",
              "press CAL", 'until 5 ~ "LPM" within 5s']
    return lines


def work_script(deliveries, store_first):
    # A run stores first or delivers first, so that kills early in a run find either done.
    lines = ['param printer2_type "8"', 'param baud2 "1"', 'until 5 ~ "LPM" within 30s']
    for i in range(deliveries):
        lines += (menu_store() if store_first else []) + [
            "pump start", "wait 2s", "pump stop",
            'serial 2 send "%s"' % preset_write(40 + i % 20),
            "wait 7s",
            'until 5 ~ "DIP  BAT  TOT  STA  RES " within 8s',
            "printer clear", "press RESET",
            'until-printer ~ "ACCUM. TOTAL" within 20s',
            'until 1 ~ "  0.0 L" within 10s',
        ] + ([] if store_first else menu_store())
    return "\n".join(lines) + "\n"


# The meter's ticket gives the accumulated total first and ends with the delivery number.
TICKET = re.compile(rb"ACCUM\. TOTAL\s+([\d.]+) L.*?DELIVERY NUMBER\s+(\d{6})\n", re.S)


class TicketReader(threading.Thread):
    """Reads COM1 and notes each ticket (number, total in tenths, time its last line came)."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.settimeout(None)
        self.tickets = []
        self.buf = b""

    def run(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            now = time.monotonic()
            self.buf += data
            for m in TICKET.finditer(self.buf):
                self.tickets.append((int(m.group(2)), int(m.group(1).replace(b".", b"")), now))
            last = list(TICKET.finditer(self.buf))
            if last:
                self.buf = self.buf[last[-1].end():]


class StoreReader(threading.Thread):
    """Reads the runner's output after the COM1 address: notes each printed company name
    (its first letter, time the line came) and keeps the rest for a fault report."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.stores = []
        self.text = []

    def run(self):
        for line in iter(self.stream.readline, b""):
            m = re.match(rb'co_name="(.)', line)
            if m:
                self.stores.append((m.group(1).decode(), time.monotonic()))
            else:
                self.text.append(line.decode(errors="replace"))


def stored_names(stores, killed_at, run):
    """The first letters the file may hold after kill number run: that of the last store
    printed more than a second before the kill, of any store printed after it, and the next
    letters round for the stores that may have been under way at this kill and at each one
    since the last printed store; None when no store is due."""
    due = [i for i, (_, came, _) in enumerate(stores) if came < killed_at - 1.0]
    if not due:
        return None
    letters = {letter for letter, _, _ in stores[due[-1]:]}
    last, _, last_run = stores[-1]
    at = NAME_LETTERS.index(last)
    for step in range(1, run - last_run + 2):
        letters.add(NAME_LETTERS[(at + step) % len(NAME_LETTERS)])
    return letters


def record(state, tag, width):
    m = re.search(re.escape(tag) + rb"=(\d{%d})" % width, state)
    return int(m.group(1)) if m else None


def lane(zrksim, folder, kills, results, seed):
    rng = random.Random(seed)
    unit = os.path.join(folder, "unit.bin")
    script = os.path.join(folder, "work.zrk")
    with open(os.path.join(folder, "boot.zrk"), "w") as f:
        f.write('until 5 ~ "LPM" within 30s\n')
    tickets = {}  # delivery number -> total, from every run of this lane
    stores = []  # (first letter, time printed, kill number) of every menu store of this lane
    checked = 0  # kills with a store due in the file
    for k in range(kills):
        with open(script, "w") as f:
            f.write(work_script(200, rng.random() < 0.5))
        p = subprocess.Popen([zrksim, "--headless", "--realtime", "--persist", "--state", unit, "--clock", CLOCK,
                              "--com1", "tcp:0", "--script", script],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        first = p.stdout.readline().decode()
        m = re.match(r"COM1: 127\.0\.0\.1:(\d+)", first)
        if not m:
            p.kill()
            results.append("lane %s: no COM1 address: %r" % (folder, first))
            return
        reader = TicketReader(int(m.group(1)))
        reader.start()
        output = StoreReader(p.stdout)
        output.start()
        time.sleep(rng.uniform(0.3, LONGEST_RUN))
        killed_at = time.monotonic()
        ended = p.poll()
        p.kill()
        p.wait()
        output.join(2)
        p.stdout.close()
        reader.sock.close()
        reader.join(2)
        if ended is not None:
            # A work script that stopped early would leave nothing under test at the kill.
            results.append("%s kill %d: the run ended by itself (%d) before the kill: %s"
                           % (folder, k, ended, "".join(output.text)[-400:]))
            return
        for number, total, came in reader.tickets:
            tickets[number] = (total, came, killed_at)
        with open(unit, "rb") as f:
            state = f.read()
        held = record(state, b"deliv_num_dip", 6)
        total = record(state, b"qtotal_nv", 9)
        due = [n for n, (_, came, kill) in tickets.items() if kill == killed_at and came < killed_at - 1.0]
        if held is None or total is None:
            results.append("%s kill %d: the file has no delivery number or total" % (folder, k))
            return
        if due and held < max(due):
            results.append("%s kill %d: the file holds delivery %d, the ticket of %d printed %.1f s before the kill"
                           % (folder, k, held, max(due), killed_at - tickets[max(due)][1]))
            return
        stores += [(letter, came, k) for letter, came in output.stores]
        name = re.search(rb"\nco_name=(.)", state)
        letters = stored_names(stores, killed_at, k)
        if name is None:
            results.append("%s kill %d: the file has no company name" % (folder, k))
            return
        if letters is not None and name.group(1).decode() not in letters:
            results.append("%s kill %d: the file's company name starts %r, the last store more than a second"
                           " before the kill gave one of %s" % (folder, k, name.group(1).decode(), sorted(letters)))
            return
        checked += letters is not None
        # The accumulated total runs on during the next delivery, up to that one's ticket.
        low = tickets[held][0] if held in tickets else 0
        high = tickets[held + 1][0] if held + 1 in tickets else None
        if total < low or (high is not None and total > high):
            results.append("%s kill %d: the file's total %d is not between ticket %d's %d and the next one's %s"
                           % (folder, k, total, held, low, high))
            return
        check = os.path.join(folder, "check.bin")
        shutil.copy(unit, check)
        r = subprocess.run([zrksim, "--headless", "--state", check, "--clock", CLOCK, "--script",
                            os.path.join(folder, "boot.zrk")], capture_output=True, timeout=120)
        if r.returncode != 0:
            results.append("%s kill %d: the file does not load to standby: %s" % (folder, k, r.stdout.decode()[-400:]))
            return
        results.append(None)
    results.append("lane done: %d kills, %d tickets, %d menu stores, %d kills with a store due"
                   % (kills, len(tickets), len(stores), checked))


def main():
    zrksim, aust = sys.argv[1], sys.argv[2]
    kills = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    lanes = int(sys.argv[4]) if len(sys.argv) > 4 else 12
    work = tempfile.mkdtemp(prefix="zrk-kill-")
    results = []
    threads = []
    try:
        for i in range(lanes):
            folder = os.path.join(work, "lane%d" % i)
            os.mkdir(folder)
            shutil.copy(aust, os.path.join(folder, "unit.bin"))
            n = kills // lanes + (1 if i < kills % lanes else 0)
            t = threading.Thread(target=lane, args=(zrksim, folder, n, results, 1000 + i))
            t.start()
            threads.append(t)
        for t in threads:
            t.join()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    faults = [r for r in results if r and not r.startswith("lane done")]
    done = [r for r in results if r and r.startswith("lane done")]
    for f in faults:
        print("FAULT:", f)
    for d in done:
        print(d)
    survived = sum(1 for r in results if r is None)
    print("%d kills survived" % survived)
    if faults or survived != kills:
        return 1
    print("PC session (kill loop) done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
