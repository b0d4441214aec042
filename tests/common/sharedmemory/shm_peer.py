#!/usr/bin/python3
"""Plays the web-configuration process: attaches the receiver's segments and
semaphores by key and reads or writes fields at fixed byte offsets.

usage: shm_peer.py CFG_SHM:CFG_SEM GNSS_SHM:GNSS_SEM MON_SHM:MON_SEM OP...

SEG is cfg, gnss or mon; FMT is a struct format ("<I", "<f", "B", "b",
"128s"); each get/set takes the segment's semaphore unless a lock op holds it.
  get:SEG:OFF:FMT          print "SEG:OFF=VALUE" (text up to its first NUL)
  set:SEG:OFF:FMT:VALUE    write VALUE
  lock:SEG                 take the semaphore, print "locked SEG"
  unlock:SEG               give it back
  sleep:MS
  watch:SEG:OFF:FMT        print "SEG:OFF=VALUE" at the start and at each
                           change, sampling every millisecond until killed
"""
import struct
import sys
import time

import sysv_ipc


def open_segments(key_pairs):
    segs = {}
    for name, pair in zip(("cfg", "gnss", "mon"), key_pairs):
        shm_key, sem_key = (int(x) for x in pair.split(":"))
        sem = sysv_ipc.Semaphore(sem_key)
        sem.undo = True
        segs[name] = {"mem": sysv_ipc.SharedMemory(shm_key), "sem": sem, "held": False}
    return segs


def locked(seg, action):
    if seg["held"]:
        return action()
    seg["sem"].acquire()
    try:
        return action()
    finally:
        seg["sem"].release()


def parse_value(fmt, text):
    code = fmt[-1]
    if code == "s":
        return text.encode("latin-1")
    if code in "fd":
        return float(text)
    return int(text, 0)


def show(fmt, value):
    if isinstance(value, bytes):
        return value.split(b"\0", 1)[0].decode("latin-1")
    return repr(value)


def run(segs, op):
    parts = op.split(":", 4)
    kind = parts[0]
    if kind == "sleep":
        time.sleep(int(parts[1]) / 1000.0)
        return
    seg = segs[parts[1]]
    if kind == "lock":
        seg["sem"].acquire()
        seg["held"] = True
        print("locked " + parts[1], flush=True)
        return
    if kind == "unlock":
        seg["held"] = False
        seg["sem"].release()
        return
    off = int(parts[2])
    fmt = parts[3]
    size = struct.calcsize(fmt)
    if kind == "watch":
        last = None
        while True:
            raw = locked(seg, lambda: seg["mem"].read(size, off))
            if raw != last:
                print("%s:%d=%s" % (parts[1], off, show(fmt, struct.unpack(fmt, raw)[0])), flush=True)
                last = raw
            time.sleep(0.001)
    if kind == "get":
        raw = locked(seg, lambda: seg["mem"].read(size, off))
        print("%s:%d=%s" % (parts[1], off, show(fmt, struct.unpack(fmt, raw)[0])), flush=True)
    elif kind == "set":
        data = struct.pack(fmt, parse_value(fmt, parts[4]))
        locked(seg, lambda: seg["mem"].write(data, off))
    else:
        raise SystemExit("unknown op " + op)


def main(argv):
    if len(argv) < 4:
        raise SystemExit(__doc__)
    segs = open_segments(argv[1:4])
    for op in argv[4:]:
        run(segs, op)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
