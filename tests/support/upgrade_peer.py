#!/usr/bin/env python3
"""A controller sending a firmware package to the receiver over its command
link ("$$SS", "$$AT", then "$$SX" data packets and the CRC packet).

Connects to --host/--port (the receiver's Wi-Fi order port, or devsim's
"btphone" port) and prints one line per event on standard output:
  SS <len> <text> / AT <len> <text>   handshake replies
  TX <index> [bad-xor]                a packet sent
  SX <result>                         a packet reply
  SE <step> <counter> <status> <pid>  install progress
  SC <byte>                           install success
  NOREPLY                             no reply within --reply-ms
  CRC <value>                         the final chained CRC sent
  DONE, then JUNK <bytes after the handshake that were not a frame>
A receiver frame with a wrong XOR ends the run with status 3.

The chained CRC is computed with zlib alone: for each packet
raw = ~crc32(data, ~start), and the next start is raw byte-swapped.
"""
import argparse
import socket
import struct
import sys
import time
import zlib


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def chain_crc(data, start):
    raw = ~zlib.crc32(data, ~start & 0xFFFFFFFF) & 0xFFFFFFFF
    return struct.unpack("<I", struct.pack(">I", raw))[0]


def xor_of(b):
    x = 0
    for c in b:
        x ^= c
    return x


def long_frame(letters, ftype, payload, bad_xor=False):
    body = letters + bytes([ftype]) + struct.pack("<I", len(payload)) + payload
    x = xor_of(body)
    if bad_xor:
        x ^= 0x5A
    return b"$$" + body + bytes([x]) + b"\r\n"


def data_packet(index, data, bad_xor=False, xor_value=None):
    spare = bytearray(b"\x00\x00\x00\x00")
    if xor_value is not None:
        # The four bytes the receiver does not examine steer the XOR.
        probe = long_frame(b"SX", 0x15, bytes([index & 0xFF]) + bytes(spare) + data)
        spare[3] = probe[-3] ^ xor_value
    return long_frame(b"SX", 0x15, bytes([index & 0xFF]) + bytes(spare) + data, bad_xor)


def crc_packet(crc):
    return long_frame(b"SX", 0x11, b"\x00" * 5 + struct.pack("<I", crc))


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.junk = 0  # bytes that were not a frame (a command's answer)
        self.junk_text = b""

    def frame(self, ms):
        """The next receiver frame (letters, payload), or None after ms."""
        end = time.monotonic() + ms / 1000.0
        while True:
            f = self._parse()
            if f is not None:
                return f
            left = end - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                got = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not got:
                return None
            self.buf += got

    def _parse(self):
        at = self.buf.find(b"$$")
        if at < 0:
            keep = 1 if self.buf.endswith(b"$") else 0
            self.junk += len(self.buf) - keep
            self.junk_text += self.buf[: len(self.buf) - keep]
            self.buf = self.buf[len(self.buf) - keep :]
            return None
        self.junk += at
        self.junk_text += self.buf[:at]
        self.buf = self.buf[at:]
        if len(self.buf) < 9:
            return None
        n = struct.unpack("<I", self.buf[5:9])[0]
        if n > 4096:  # not one of ours: skip the "$$"
            self.junk += 2
            self.buf = self.buf[2:]
            return self._parse()
        if len(self.buf) < n + 12:
            return None
        fr, self.buf = self.buf[: n + 12], self.buf[n + 12 :]
        if xor_of(fr[2 : 9 + n]) != fr[9 + n] or fr[10 + n : 12 + n] != b"\r\n":
            out("BADFRAME " + fr.hex())
            sys.exit(3)
        return fr[2:4].decode("latin-1"), fr[9 : 9 + n]


def show(f):
    letters, p = f
    if letters in ("SS", "AT"):
        out("%s %d %s" % (letters, len(p), p.decode("latin-1")))
    elif letters == "SE" and len(p) == 7:
        out("SE %d %d %d %d" % (p[0], p[1], p[2], struct.unpack("<I", p[3:7])[0]))
    else:
        out("%s %s" % (letters, " ".join(str(c) for c in p)))
    return letters, p


def finish(rd):
    out("DONE")
    out("JUNK %d" % (rd.junk + len(rd.buf)))
    if rd.junk:
        sys.stderr.write("junk: %r\n" % rd.junk_text[:200])
    return 0


def reply(rd, ms):
    f = rd.frame(ms)
    if f is None:
        out("NOREPLY")
        return None
    return show(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--file", help="the package to send")
    ap.add_argument("--packet", type=int, default=102400, help="package bytes per packet")
    ap.add_argument("--reply-ms", type=int, default=10000)
    ap.add_argument("--no-ss", action="store_true", help="send only the \"$$AT\" line")
    ap.add_argument("--handshake-only", action="store_true")
    ap.add_argument("--first-index", type=int, default=1)
    ap.add_argument("--bad-xor", default="", help="K[:M]: packet K with a wrong XOR for its first M sends")
    ap.add_argument("--skip-index", type=int, default=0, help="send packet K+1 in place of K once")
    ap.add_argument("--twice", type=int, default=0, help="send packet K again once accepted")
    ap.add_argument("--twice-bad-xor", action="store_true", help="the second copy with a wrong XOR")
    ap.add_argument("--silent-after", type=int, default=0, help="after packet K only listen")
    ap.add_argument("--listen-ms", type=int, default=30000)
    ap.add_argument("--bad-crc", action="store_true")
    ap.add_argument("--xor-value", type=int, default=-1, help="steer every packet's XOR to this byte")
    ap.add_argument("--after-ms", type=int, default=3000, help="listening after the CRC packet")
    a = ap.parse_args()

    sock = None
    end = time.monotonic() + 10
    while sock is None:
        try:
            sock = socket.create_connection((a.host, a.port), timeout=10)
        except ConnectionRefusedError:  # not listening yet
            if time.monotonic() > end:
                raise
            time.sleep(0.05)
    rd = Reader(sock)
    if not a.no_ss:
        sock.sendall(b"$$SS\r\n")
        reply(rd, a.reply_ms)
    sock.sendall(b"$$AT\r\n")
    if reply(rd, a.reply_ms if not a.no_ss else 1500) is None or a.handshake_only or a.file is None:
        return finish(rd)
    # The handshake lines are answered OK as well; from here on nothing but
    # frames may come.
    time.sleep(0.2)
    rd.frame(1)
    rd.junk, rd.junk_text = 0, b""

    data = open(a.file, "rb").read()
    pieces = [data[i : i + a.packet] for i in range(0, len(data), a.packet)] or [b""]
    bad_k, bad_m = 0, 0
    if a.bad_xor:
        parts = a.bad_xor.split(":")
        bad_k, bad_m = int(parts[0]), int(parts[1]) if len(parts) > 1 else 1
    xv = a.xor_value if a.xor_value >= 0 else None

    def send(index, piece, bad):
        out("TX %d%s" % (index, " bad-xor" if bad else ""))
        sock.sendall(data_packet(index, piece, bad, None if bad else xv))

    crc = 0
    k = 0
    sends = 0
    while k < len(pieces):
        index = k + a.first_index
        if a.skip_index and index == a.skip_index and k + 1 < len(pieces):
            send(index + 1, pieces[k + 1], False)
            reply(rd, a.reply_ms)
            a.skip_index = 0
            continue
        bad = index == bad_k and sends < bad_m
        send(index, pieces[k], bad)
        sends += 1
        r = reply(rd, a.reply_ms)
        if r is None:
            return finish(rd)
        if r[0] != "SX" or r[1] != b"\x01":
            if sends > 40:
                out("GAVEUP")
                return finish(rd)
            continue
        crc = chain_crc(pieces[k], crc)
        if a.twice and index == a.twice:
            send(index, pieces[k], a.twice_bad_xor)
            reply(rd, a.reply_ms)
        if a.silent_after and index == a.silent_after:
            end = time.monotonic() + a.listen_ms / 1000.0
            while time.monotonic() < end:
                f = rd.frame(int((end - time.monotonic()) * 1000) + 1)
                if f is not None:
                    show(f)
            return finish(rd)
        k += 1
        sends = 0
    if a.bad_crc:
        crc ^= 1
    out("CRC %d" % crc)
    sock.sendall(crc_packet(crc))
    end = time.monotonic() + a.after_ms / 1000.0
    while time.monotonic() < end:
        f = rd.frame(int((end - time.monotonic()) * 1000) + 1)
        if f is None:
            break
        show(f)
        if f[0] in ("SC", "SX"):  # installed, or the package refused
            break
    return finish(rd)


if __name__ == "__main__":
    sys.exit(main())
