"""Two simulated instruments in real time: a register with the calibration-rig jumper
(MTR mode, its COM1 on a pseudo-terminal) and a dipping unit (TANKSCOPE mode, its COM2 on
another), joined by socat as by a serial cable, the rig's hose pouring into compartment 1.
The dipping unit calibrates the compartment through the rig; the rows it stores carry the
rig's delivered volumes and the levels the poured fuel gave.

usage: cal_rig_two_units.py ZRKSIM METER.zrk DIPPING.zrk METER_STATE DIPPING_STATE"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

SKIP = 77


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def device_of(proc, port, lines):
    for line in proc.stdout:
        lines.append(line)
        if line.startswith(port + ": /dev/"):
            return line.split()[1]
    return None


def main():
    sim, meter_script, dip_script, meter_state, dip_state = sys.argv[1:6]
    if shutil.which("socat") is None:
        print("socat is not installed: skipped")
        sys.exit(SKIP)
    try:
        os.close(os.open("/dev/ptmx", os.O_RDWR | os.O_NOCTTY))
    except OSError:
        print("no pseudo-terminals here: skipped")
        sys.exit(SKIP)
    work = tempfile.mkdtemp(prefix="zrk-rig-")
    shutil.copy(meter_state, os.path.join(work, "rig.bin"))
    shutil.copy(dip_state, os.path.join(work, "dip.bin"))
    hose = str(free_udp_port())
    common = ["--headless", "--clock", "2026-12-18T12:00:00"]
    rig = subprocess.Popen([sim] + common + ["--cal-rig", "--com1", "pty", "--hose-out", hose,
                                             "--state", os.path.join(work, "rig.bin"), "--script", meter_script],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    dip = socat = None
    rig_lines, dip_lines = [], []
    try:
        rig_dev = device_of(rig, "COM1", rig_lines)
        if rig_dev is None:
            fail("the rig did not say where COM1 is")
        dip = subprocess.Popen([sim] + common + ["--com2", "pty", "--com1", "printer", "--hose-in", hose + ":1",
                                                 "--state", os.path.join(work, "dip.bin"), "--script", dip_script],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        dip_dev = device_of(dip, "COM2", dip_lines)
        if dip_dev is None:
            fail("the dipping unit did not say where COM2 is")
        # The cable: both pseudo-terminals raw, every byte passed as it comes.
        socat = subprocess.Popen(["socat", rig_dev + ",raw,echo=0", dip_dev + ",raw,echo=0"])
        reader = threading.Thread(target=lambda: rig_lines.extend(rig.stdout), daemon=True)
        reader.start()
        out, _ = dip.communicate(timeout=600)
        dip_lines.append(out)
    finally:
        for p in (dip, socat, rig):
            if p is not None and p.poll() is None:
                p.kill()
        if rig.poll() is None:
            rig.wait()
        print("".join("rig: " + l for l in rig_lines), end="")
        print("".join("dip: " + l for l in "".join(dip_lines).splitlines(True)), end="")
        shutil.rmtree(work, ignore_errors=True)
    if dip.returncode != 0:
        fail("the dipping unit's script failed (exit status %d)" % dip.returncode)
    text = "".join(dip_lines)
    rows = re.findall(r"3\|   LEVEL: ([+-]\d{4}\.\d)mm +\|\n4\|  VOLUME: (\d{5}\.\d)L", text)
    if len(rows) != 3:
        fail("expected the first three rows of the table on the screen, found %d" % len(rows))
    (l1, v1), (l2, v2), (l3, v3) = [(float(a), float(b)) for a, b in rows]
    if v1 != 0.0:
        fail("row 1 should be the reset table's first row, has %.1f L" % v1)
    # Each step is the rig's preset of 50.0 L and the little it overran while its valves closed.
    for n, (a, b) in enumerate(((v1, v2), (v2, v3)), start=2):
        step = b - a
        if not 50.0 <= step <= 56.0:
            fail("step to row %d delivered %.1f L, not 50.0 L and its overrun" % (n, step))
    # What the rig counted went down the hose: in the compartment's tank 200 L lower the
    # distance to the surface by 100 mm.
    expected = (v3 - v2) * 0.5
    if abs((l2 - l3) - expected) > 1.5:
        fail("row 3: the level fell %.1f mm for %.1f L (expected %.1f mm)" % (l2 - l3, v3 - v2, expected))
    print("PC session (two units) done: rows %.1f mm %.1f L, %.1f mm %.1f L, %.1f mm %.1f L"
          % (l1, v1, l2, v2, l3, v3))


main()
