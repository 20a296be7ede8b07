#!/usr/bin/env python3
"""The trace's serial lines, decoded by sigrok-cli's UART decoder, carry the bytes the
serial log shows, for every line and direction the run used (exit 77 without sigrok-cli).
Arguments: the simulator, then scripts, each with the rates its state file sets for the
ports where they are not 9600 baud: SCRIPT[@com1=1200][@com2=4800]."""
import shutil
import subprocess
import sys

zrksim, *scripts = sys.argv[1:]
if shutil.which("sigrok-cli") is None:
    print("sigrok-cli is not installed: skipped")
    sys.exit(77)

# The serial log's name of each line, and its framing in the trace.
LINES = {"BUS": ("bus", 1200, "odd"), "COM1": ("com1", 9600, "none"), "COM2": ("com2", 9600, "none")}


def logged(path):
    out = {}
    for line in open(path, encoding="latin-1"):
        if line.startswith("#"):
            continue
        words = line.split("|")[0].split()
        port, direction, data = words[1], words[2], words[3:]
        key = (port, "tx" if direction == ">" else "rx")
        out.setdefault(key, []).extend(data)
    return out


def decoded(vcd, channel, baud, parity):
    cmd = ["sigrok-cli", "-I", "vcd:downsample=1000", "-i", vcd,
           "-P", f"uart:rx={channel}:baudrate={baud}:parity={parity}:format=hex", "-A", "uart=rx-data"]
    res = subprocess.run(cmd, capture_output=True, text=True, check=True)
    return [l.split()[-1] for l in res.stdout.splitlines() if l.startswith("uart")]


failed = False
for i, entry in enumerate(scripts):
    script, *rates = entry.split("@")
    baud_of = dict(r.split("=") for r in rates)
    vcd, log = f"trace{i}.vcd", f"trace{i}.log"
    run = subprocess.run([zrksim, "--headless", "--script", script, "--trace", vcd, "--serial-log", log],
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(f"{script}: the run failed\n{run.stdout}{run.stderr}")
        sys.exit(1)
    bytes_logged = logged(log)
    for (port, direction), data in sorted(bytes_logged.items()):
        name, baud, parity = LINES[port]
        baud = int(baud_of.get(name, baud))
        got = decoded(vcd, f"{name}_{direction}", baud, parity)
        if got != data:
            failed = True
            print(f"{script}: {name}_{direction}: {len(got)} bytes decoded, {len(data)} logged")
            print("  decoded:", " ".join(got[:40]))
            print("  logged: ", " ".join(data[:40]))
        else:
            print(f"{script}: {name}_{direction}: {len(data)} bytes decoded as logged")
sys.exit(1 if failed else 0)
