#!/usr/bin/python3
"""A PC program on the instrument's COM1, as a fleet computer or a handheld would be.

Starts the simulator with COM1 on a pseudo-terminal, opens that device with pyserial and
holds a session: the ASCII remote protocol ("remote") or the handheld protocol
("handheld"), with checksums and CRCs computed here. The simulator runs a runner script
that watches the meter act (relays, screen); both must succeed.

Usage: pc_session.py ZRKSIM SCRIPT STATE_FILE remote|handheld
"""
import re
import sys
import time

import serial


from simport import fail, run_unit


# ---- the remote protocol ----

def rx_checksum(b):
    """What the meter expects: unsigned sum, 0 -> 1, CR -> 0x0E, '_' -> 0x60."""
    s = sum(b) & 0xFFFF
    out = bytearray()
    for v in (s >> 8, s & 0xFF):
        v = {0: 1, 0x0D: 0x0E, 0x5F: 0x60}.get(v, v)
        out.append(v)
    return bytes(out)


def tx_checksum(b):
    """What the meter sends: signed sum, 0 and 1 -> 2, CR -> 0x0E, '_' -> 0x60."""
    s = sum(c - 256 if c >= 128 else c for c in b) & 0xFFFF
    out = bytearray()
    for v in (s >> 8, s & 0xFF):
        v = {0: 2, 1: 2, 0x0D: 0x0E, 0x5F: 0x60}.get(v, v)
        out.append(v)
    return bytes(out)


def frame(kind, command, data=b"", meter=b"0000"):
    b = b"_" + kind + meter + command + data
    return b + rx_checksum(b) + b"\r"


class Remote:
    def __init__(self, port):
        self.port = port

    def exchange(self, request, single=False, timeout=2.0):
        """Sends a frame; returns the record (checked, without checksum and CR) or the
        single ACK/NAK byte."""
        self.port.reset_input_buffer()
        self.port.write(request)
        deadline = time.monotonic() + timeout
        buf = b""
        while time.monotonic() < deadline:
            buf += self.port.read(64)
            if single and buf:
                return buf[:1]
            if buf.endswith(b"\r"):
                text, chk = buf[:-3], buf[-3:-1]
                if tx_checksum(text) != chk:
                    fail("bad checksum in answer %r" % buf)
                return text
        return buf

    def query(self, command):
        return self.exchange(frame(b"Q", command))

    def set(self, command, data=b""):
        return self.exchange(frame(b"S", command, data), single=True)


def remote_session(port):
    r = Remote(port)
    # The meter answers once it has started.
    deadline = time.monotonic() + 40
    while True:
        status = r.query(b"1")
        if status == b"_0000,S, ,":
            break
        if time.monotonic() > deadline:
            fail("no status answer: %r" % status)
    print("identify:", r.exchange(b"_Q?\x01\xef"))
    if r.exchange(b"_Q?\x01\xef") != b"_0000":
        fail("identify")
    print("status:", status)
    delivery = r.query(b"3")
    print("delivery data:", delivery)
    if not re.fullmatch(rb"_0\d{5},\d{9},\d{9},\d{9},\d{9},N,\d{4},4,", delivery):
        fail("delivery data %r" % delivery)
    if r.set(b"1", b"134500" + b"24122026" + b"2") != b"\x06":
        fail("set clock")
    td = r.query(b"2")
    print("time and date:", td)
    if not td.startswith(b"_1345") or td[7:] != b",24122026,2,":
        fail("the clock was not set: %r" % td)
    if r.set(b"3", b"000020000") != b"\x06":
        fail("set preset")
    if r.set(b"3", b"00002000X") != b"\x15":
        fail("a bad preset is not refused")
    if r.query(b"3")[38:47] != b"000020000":
        fail("preset not stored")
    # Valves on and off: the delivery starts and stops.
    if r.set(b"7") != b"\x06" or r.set(b"8", b"1") != b"\x06":
        fail("remote valve open")
    deadline = time.monotonic() + 20
    while True:
        state = r.query(b"8").split(b",")
        if state[4] == b"D" and state[9] == b"1":  # delivering, stage 1 or 2 open
            break
        if time.monotonic() > deadline:
            fail("no delivery: %r" % state)
        time.sleep(0.3)
    print("meter state while delivering:", b",".join(state))
    time.sleep(2)
    if r.set(b"8", b"0") != b"\x06":
        fail("remote valve close")
    volume = int(r.query(b"3")[8:17])
    print("corrected volume after the stop: %.1f" % (volume / 10))
    if volume == 0:
        fail("nothing delivered")


# ---- the handheld protocol ----

def crc16(data):
    crc = 0
    for b in data:
        t = crc & 0xFF00
        for _ in range(8):
            t = ((t << 1) ^ 0x1021) if t & 0x8000 else (t << 1)
            t &= 0xFFFF
        crc = ((crc << 8) & 0xFFFF) ^ t ^ b
    return crc


def stuff(b):
    out = bytearray()
    for c in b:
        if c in (0x7E, 0x1B):
            out.append(0x1B)
        out.append(c)
    return bytes(out)


def hh_request(payload, dst=250, src=7, control=0):
    body = bytes([dst, src, control, len(payload)]) + bytes(payload)
    sent = b"\x7e\x7e" + stuff(body)
    crc = crc16(sent)
    return sent + stuff(bytes([crc & 0xFF])) + bytes([crc >> 8])


def hh_parse(raw):
    if raw[:2] != b"\x7e\x7e":
        fail("reply without flags %r" % raw)
    plain, r, n, covered = bytearray(b"\x7e\x7e"), 2, None, None
    while r < len(raw):
        if n is not None and len(plain) == n + 7:
            plain.append(raw[r])
            r += 1
            break
        if n is not None and len(plain) == n + 6:
            covered = r
        c = raw[r]
        r += 1
        if c in (0x7E, 0x1B):
            c = raw[r]
            r += 1
        plain.append(c)
        if len(plain) == 6:
            n = plain[5]
    if n is None or len(plain) != n + 8:
        return None
    crc = crc16(raw[:covered])
    if plain[n + 6] != crc & 0xFF or plain[n + 7] != crc >> 8:
        fail("bad CRC in reply %r" % raw)
    return bytes(plain[6:6 + n])


class Handheld:
    def __init__(self, port):
        self.port = port

    def exchange(self, payload, timeout=2.0):
        self.port.reset_input_buffer()
        self.port.write(hh_request(payload))
        deadline = time.monotonic() + timeout
        buf = b""
        while time.monotonic() < deadline:
            buf += self.port.read(64)
            # A PC program finds a reply by its flags: the tail of a late one goes.
            start = buf.find(b"\x7e\x7e")
            if start > 0:
                buf = buf[start:]
            if len(buf) >= 8 and start >= 0:
                data = hh_parse(buf)
                if data is not None:
                    return data
        return None


def handheld_session(port):
    h = Handheld(port)
    deadline = time.monotonic() + 40
    while True:
        state = h.exchange([125], timeout=0.5)
        if state == bytes([0, 0x02]):
            break
        if time.monotonic() > deadline:
            fail("no handheld answer: %r" % state)
    print("state: status byte 0x%02X" % state[1])
    # The polls sent while the unit started may still be answered (the newest one waits its
    # turn): let that answer come and go before the session's requests.
    time.sleep(1.0)
    port.reset_input_buffer()
    ident = h.exchange([0])
    if ident != bytes([0, 2]) + b"VK500z2.00\x00":
        fail("identity %r" % ident)
    total = h.exchange([32, 17])
    print("total in tenths:", int.from_bytes(total[2:6], "big"))
    temp = h.exchange([32, 84])
    print("product temperature:", int.from_bytes(temp[2:3], "big", signed=True))
    if h.exchange([33, 0, 0]) != bytes([0, 0x02]):
        fail("product selection refused")
    if h.exchange([33, 6] + list((5000).to_bytes(4, "little"))) != bytes([0, 0x02]):
        fail("preset refused")
    if h.exchange([33, 6] + list((99999).to_bytes(4, "little")))[0] != ord("#"):
        fail("a preset of 9999.9 is not refused")
    if h.exchange([36, 0])[0] != 0:
        fail("start refused")
    deadline = time.monotonic() + 20
    while True:
        status = h.exchange([40])
        if status[1] == 0x01:
            break
        if time.monotonic() > deadline:
            fail("no delivery: %r" % status)
        time.sleep(0.3)
    print("status while delivering: 0x%02X, words %s" % (status[1], status[2:].hex()))
    time.sleep(2)
    if h.exchange([36, 2])[0] != 0:
        fail("stop refused")


def main():
    zrksim, script, state, mode = sys.argv[1:5]
    run_unit(zrksim, script, state, "COM1", remote_session if mode == "remote" else handheld_session)
    print("PC session (%s) done" % mode)


if __name__ == "__main__":
    main()
