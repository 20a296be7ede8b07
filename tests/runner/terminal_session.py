#!/usr/bin/env python3
"""The runner on a terminal: a mistyped command names the nearest one, help fits 80
columns, the display redraws during a wait, and Ctrl-C ends the session with the terminal
restored (scroll region reset, cursor shown, the prompt below everything) and the status
of a quit. A terminal whose output is stopped (Ctrl-S) does not hold the instrument up: a
wait typed meanwhile takes its own time and quit ends the run.
Usage: terminal_session.py ZRKSIM"""
import os
import pty
import select
import signal
import sys
import time


def start():
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(sys.argv[1], [sys.argv[1], "--headless", "--state", "none.bin", "--clock", "2026-12-18T12:00:00"])
    return pid, fd


def stopped_terminal_faults():
    pid, fd = start()
    time.sleep(0.5)
    os.write(fd, b"\x13")  # Ctrl-S: the terminal takes no more output
    t0 = time.time()
    os.write(fd, b"wait 3s\nhelp\nquit\n")
    status = None
    while time.time() < t0 + 15 and status is None:
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = st
        time.sleep(0.05)
    took = time.time() - t0
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return ["a stopped terminal held the run up (still running after 15 s)"]
    faults = []
    if took < 3:
        faults.append("the wait did not take its time (%.1f s)" % took)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        faults.append("exit status %r after quit on a stopped terminal" % status)
    os.close(fd)
    return faults


def main():
    pid, fd = start()
    out = b""

    def read_for(seconds):
        nonlocal out
        end = time.time() + seconds
        while time.time() < end:
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                try:
                    out += os.read(fd, 65536)
                except OSError:
                    return

    read_for(0.5)
    os.write(fd, b"wiat 1s\nhelp\n")
    read_for(0.5)
    mark = len(out)
    # The firmware's identification screen comes 1.6 s after the start: during this wait.
    os.write(fd, b"wait 4s\n")
    read_for(1.0)
    during = out[mark:]
    os.kill(pid, signal.SIGINT)
    read_for(1.0)
    _, status = os.waitpid(pid, 0)
    text = out.decode("utf-8", "replace")
    faults = []
    if "unknown command 'wiat' (did you mean 'wait'?)" not in text:
        faults.append("no suggestion for a mistyped command")
    help_start = text.find("wait DURATION")
    help_lines = text[help_start:text.find("quit", help_start) + 20].splitlines()
    if help_start < 0 or any(len(l) > 80 for l in help_lines):
        faults.append("help missing or wider than 80 columns")
    if b"FIRMWARE VER." not in during:
        faults.append("the display did not redraw during the wait")
    if not out.endswith(b"\x1b[r\x1b[999;1H\x1b[?25h\r\n"):
        faults.append("the terminal was not restored: %r" % out[-40:])
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        faults.append("exit status %r, expected 0 (as for quit)" % status)
    faults += stopped_terminal_faults()
    for f in faults:
        print("FAULT:", f)
    if not faults:
        print("the terminal session behaved")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
