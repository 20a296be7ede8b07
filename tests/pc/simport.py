"""The simulator under a PC-side test: where its COM1 pseudo-terminal is, and one session
on it with the failure report the tests share."""

import sys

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
