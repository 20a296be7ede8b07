#!/usr/bin/python3
"""A PC program on the TANKSCOPE data link of the instrument's COM1.

Starts the simulator in TANKSCOPE mode with COM1 a ZERAZ-ID port on a pseudo-terminal,
opens that device with pyserial and reads what a PC reads over the link: volumes,
levels, the calibration tables, the product list, the history, the transactions and the
last docket. It then opens a calibration link, writes compartment 1's level table and
the company name back and ends the link; the unit restarts. The runner script saves the
state file then; a second run of the simulator on that file must show the new volume on
its standby screen.

Usage: dip_link_session.py ZRKSIM SCRIPT AFTER_SCRIPT STATE_FILE
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import serial


from simport import echo, fail, run_on_com1


def request(kind, code, compartment=0, params=b""):
    body = bytes([kind, code, compartment, len(params)]) + params
    x = 0
    for b in body:
        x ^= b
    return b"\xff\xff\xff" + body + bytes([x])


class Link:
    def __init__(self, port):
        self.port = port

    def frames(self, req, count=1, timeout=3.0):
        """Sends a request; returns the data of `count` reply frames (None: no full reply)."""
        self.port.reset_input_buffer()
        self.port.write(req)
        deadline = time.monotonic() + timeout
        buf, out = b"", []
        while time.monotonic() < deadline and len(out) < count:
            buf += self.port.read(256)
            while len(buf) >= 8 and len(out) < count:
                if buf[:4] != b"\xff\xff\xffR":
                    fail("reply without its start: %r" % buf[:16])
                n = buf[6]
                if len(buf) < 8 + n:
                    break
                x = 0
                for b in buf[3:7 + n]:
                    x ^= b
                if x != buf[7 + n]:
                    fail("bad checksum in %r" % buf[:8 + n])
                if buf[4] != req[4]:
                    fail("reply to code %d answers code %d" % (req[4], buf[4]))
                out.append(buf[7:7 + n])
                buf = buf[8 + n:]
        return out if len(out) == count else None

    def query(self, code, compartment=0, count=1, timeout=3.0):
        r = self.frames(request(ord("Q"), code, compartment), count, timeout)
        if r is None:
            fail("no reply to query %d/%d" % (code, compartment))
        return r if count > 1 else r[0]

    def set(self, code, compartment=0, params=b""):
        r = self.frames(request(ord("S"), code, compartment, params))
        if r is None:
            fail("no echo of set %d" % code)
        return r[0]


def f32(v):
    return struct.pack("<f", v)


def session(port):
    link = Link(port)
    deadline = time.monotonic() + 60
    while link.frames(request(ord("Q"), 37), timeout=0.5) is None:
        if time.monotonic() > deadline:
            fail("the unit never answered the link")
    # Every request is answered, the ones sent again while the unit was busy too.
    time.sleep(2)
    port.reset_input_buffer()
    c1 = ord("1")
    vol = link.query(0, c1)
    print("volume of compartment 1:", vol[:5], "moving", vol[5])
    if vol[:5] != b"12880":
        fail("volume %r" % vol)
    both = link.query(24, c1)
    print("volume and 15 degC volume:", both[:5], both[5:10])
    levels = link.query(25, ord("2"))
    print("warning volumes of compartment 2:", [levels[k:k + 5] for k in range(0, 30, 5)])
    if levels[:5] != b"15000":
        fail("warning volumes %r" % levels)
    rows = link.query(11, c1, count=3)
    table = [struct.unpack("<ff", r[2:10]) for r in rows]
    print("level table of compartment 1:", table)
    table = [(round(level, 1), volume) for level, volume in table]
    if [r[0] for r in rows] != [1, 2, 3] or table != [(1796.9, 0.0), (1296.9, 5000.0), (296.9, 15000.0)]:
        fail("level table %r" % rows)
    temp = link.query(7, c1)
    print("temperature table rows:", temp[1])
    products = link.query(19, count=20, timeout=6.0)
    print("product 1:", products[0][2:15])
    if products[0][:2] != bytes([1, 20]):
        fail("product list %r" % products[0])
    head = link.query(31, count=7, timeout=6.0)
    total = int.from_bytes(head[0][2:4], "big")
    print("history: %d frames, %r" % (total, head[0][4:]))
    if head[0][4:] != b"------- HISTORY REPORT -------":
        fail("history %r" % head[0])
    time.sleep(max(1.0, total * 0.2))
    trans = link.query(50)
    print("transactions:", trans[1])
    docket = link.query(36, timeout=6.0)
    print("docket line %d: %r" % (docket[0], docket[1:]))
    if len(docket) != 36:
        fail("docket line %r" % docket)
    time.sleep(12)  # the rest of the docket copy (49 lines)
    summary = link.query(34)
    print("summary:", summary)

    # Sets are refused until a calibration link is open.
    if link.frames(request(ord("S"), 3, 0, b"X" * 23), timeout=1.0) is not None:
        fail("a set frame outside a calibration link was answered")
    if link.query(ord("C"), c1) != b"":
        fail("calibration link")
    link.set(3, 0, b"PC LINK COMPANY" + b"TRK123" + b"x2")
    for r, (level, volume) in enumerate([(1796.9, 0.0), (1296.9, 2500.0), (296.9, 7500.0)], 1):
        if link.set(11, c1, bytes([r]) + f32(level) + f32(volume)) != b"":
            fail("level table row %d" % r)
    if link.set(11, c1, bytes([0]) + f32(5.0) + f32(5.0)) != b"\x15":
        fail("row 0 is not refused")
    rows = link.query(11, c1, count=3)
    print("written level table:", [struct.unpack("<ff", r[2:10]) for r in rows])
    if link.query(3)[:21] != b"PC LINK COMPANYTRK123":
        fail("company name not written")
    link.query(ord("C"), ord("0"))


def start(zrksim, script, state, work, pty):
    args = [zrksim, "--headless", "--script", script, "--state", state, "--clock", "2026-12-18T12:00:00"]
    if pty:
        args += ["--com1", "pty"]
    return subprocess.Popen(args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def main():
    zrksim, script, after, state = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="zrk_dlink_")
    state_copy = os.path.join(work, "unit.bin")
    shutil.copy(state, state_copy)
    sim = start(zrksim, script, state_copy, work, True)
    try:
        run_on_com1(sim, session, (struct.error,))
        saved = os.path.join(work, "linked.bin")
        with open(saved, "rb") as f:
            if b"co_name_dip=PC LINK COMPANY" not in f.read():
                fail("the saved state file lacks the written company name")
        again = start(zrksim, after, saved, work, False)
        out, _ = again.communicate(timeout=120)
        echo("after: ", out)
        if again.returncode != 0:
            fail("the unit does not show the written table (exit status %d)" % again.returncode)
    finally:
        if sim.poll() is None:
            sim.kill()
        shutil.rmtree(work, ignore_errors=True)
    print("PC session (data link) done")


if __name__ == "__main__":
    main()
