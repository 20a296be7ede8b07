"""The simulator under a PC-side test: where its port's pseudo-terminal is, one session on
it with the failure report the tests share, and a unit started for such a session."""

import os
import shutil
import subprocess
import sys
import tempfile

import serial


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def echo(prefix, text):
    print("\n".join(prefix + line for line in text.splitlines()))


def run_on_com1(sim, session, errors=()):
    """Reads the simulator's output until it names COM1's device, runs session(port) on it
    at 9600 baud, then waits for the simulator's script to end; any failure ends the test."""
    run_on_port(sim, session, "COM1", errors)


def run_on_port(sim, session, name, errors=()):
    """run_on_com1 for the port called name ("COM1" or "COM2")."""
    device = None
    for line in sim.stdout:
        print("sim:", line.rstrip())
        if line.startswith(name + ": /dev/"):
            device = line.split()[1]
            break
    if device is None:
        fail("the simulator did not say where %s is" % name)
    try:
        with serial.Serial(device, 9600, timeout=0.05) as port:
            session(port)
    except (serial.SerialException, OSError, IndexError, TypeError, ValueError) + tuple(errors) as e:
        if sim.poll() is None:
            sim.kill()
        echo("sim: ", sim.communicate()[0])
        fail("session broke off: %s (simulator exit status %s)" % (e, sim.returncode))
    out, _ = sim.communicate(timeout=120)
    echo("sim: ", out)
    if sim.returncode != 0:
        fail("the runner script failed (exit status %d)" % sim.returncode)


def run_unit(zrksim, script, state, name, session):
    """Starts the simulator with its script on a scratch copy of the state file and the port
    called name on a pseudo-terminal, runs session(port) there (run_on_port) and cleans up."""
    work = tempfile.mkdtemp(prefix="zrk_pc_")
    state_copy = os.path.join(work, "unit.bin")
    shutil.copy(state, state_copy)
    sim = subprocess.Popen([zrksim, "--headless", "--script", script, "--state", state_copy, "--" + name.lower(),
                            "pty", "--clock", "2026-12-18T12:00:00"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        run_on_port(sim, session, name)
    finally:
        if sim.poll() is None:
            sim.kill()
        shutil.rmtree(work, ignore_errors=True)
