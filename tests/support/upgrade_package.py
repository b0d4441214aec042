#!/usr/bin/python3
"""Builds firmware upgrade packages, folders and keys for tests (and by hand).

usage:
  upgrade_package.py keygen DIR
      DIR/upgrade_key.pem (private) and DIR/upgrade_pub.pem (public), Ed25519
  upgrade_package.py zip OUT MEMBER...
      MEMBER is NAME=PATH (deflated), NAME:stored=PATH, NAME:link=TARGET
      (a symbolic-link member), NAME:text=TEXT or NAME:dir (a folder member);
      names are taken as given, repeats included
  upgrade_package.py hostile OUT KIND
      KIND: dotdot "../x", abs "/abs", inner "a/../../x", link ("link" to
      "/app", then "link/ConfigFile.json"), dup (a name twice), bomb (a small
      member that inflates to 2 GiB while its header claims its own size),
      bigsize (the same bomb with its true size declared), many (1001 members)
  upgrade_package.py sign DIR KEY NAME...
      DIR/manifest.json listing each DIR/NAME with its SHA-256, and
      DIR/manifest.json.sig, the raw Ed25519 signature by KEY
  upgrade_package.py md5 FILE
      the MD5 hex digest of FILE
"""
import hashlib
import json
import os
import stat
import struct
import subprocess
import sys
import warnings
import zipfile
import zlib


def add_member(zf, spec):
    if ":link=" in spec:
        name, target = spec.split(":link=", 1)
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = (stat.S_IFLNK | 0o777) << 16
        zf.writestr(info, target)
        return
    if ":text=" in spec:
        name, text = spec.split(":text=", 1)
        zf.writestr(zipfile.ZipInfo(name), text.encode(), compress_type=zipfile.ZIP_DEFLATED)
        return
    if spec.endswith(":dir"):
        info = zipfile.ZipInfo(spec[:-4])
        info.create_system = 3
        info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
        zf.writestr(info, b"")
        return
    stored = ":stored=" in spec
    name, path = spec.split(":stored=" if stored else "=", 1)
    with open(path, "rb") as f:
        data = f.read()
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (stat.S_IFREG | 0o644) << 16
    zf.writestr(info, data, compress_type=zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)


def make_zip(out, members):
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with zipfile.ZipFile(out, "w") as zf:
            for spec in members:
                add_member(zf, spec)


def bomb_stream(total):
    """Raw deflate of total zero bytes: one fully flushed 1 MiB block repeated."""
    mib = bytes(1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
    assert block == again
    return block * (total // len(mib)) + c.flush(zlib.Z_FINISH)


def make_bomb(out, declared_true):
    total = 2 << 30
    comp = bomb_stream(total)
    with zipfile.ZipFile(out, "w") as zf:
        zf.writestr(zipfile.ZipInfo("bomb"), comp, compress_type=zipfile.ZIP_STORED)
    # Turn the stored member into a deflated one; the header keeps claiming
    # the compressed length unless the true size is asked for.
    size = total if declared_true else len(comp)
    with open(out, "r+b") as f:
        data = bytearray(f.read())
        struct.pack_into("<H", data, 8, 8)
        struct.pack_into("<I", data, 22, size)
        cd = data.index(b"PK\x01\x02")
        struct.pack_into("<H", data, cd + 10, 8)
        struct.pack_into("<I", data, cd + 24, size)
        f.seek(0)
        f.write(data)


def hostile(out, kind):
    if kind in ("bomb", "bigsize"):
        make_bomb(out, kind == "bigsize")
        return
    kinds = {
        "dotdot": ["../x:text=x"],
        "abs": ["/abs:text=x"],
        "inner": ["a/../../x:text=x"],
        "link": ["link:link=/app", "link/ConfigFile.json:text={}"],
        "dup": ["cfg.ini:text=first", "cfg.ini:text=second"],
        "many": ["f%04d:text=" % i for i in range(1001)],
    }
    make_zip(out, ["ok.txt:text=fine"] + kinds[kind])


def keygen(d):
    key = os.path.join(d, "upgrade_key.pem")
    pub = os.path.join(d, "upgrade_pub.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key], check=True)
    subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", pub], check=True)


def sign(d, key, names):
    files = {}
    for name in names:
        with open(os.path.join(d, name), "rb") as f:
            files[name] = hashlib.sha256(f.read()).hexdigest()
    manifest = os.path.join(d, "manifest.json")
    with open(manifest, "w") as f:
        json.dump({"files": files}, f, indent=1)
    subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", manifest,
                    "-out", manifest + ".sig"], check=True)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    cmd = argv[1]
    if cmd == "keygen":
        keygen(argv[2])
    elif cmd == "zip":
        make_zip(argv[2], argv[3:])
    elif cmd == "hostile" and len(argv) == 4:
        hostile(argv[2], argv[3])
    elif cmd == "sign" and len(argv) >= 4:
        sign(argv[2], argv[3], argv[4:])
    elif cmd == "md5":
        with open(argv[2], "rb") as f:
            print(hashlib.md5(f.read()).hexdigest())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
