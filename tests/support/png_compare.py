#!/usr/bin/python3
"""Compares a rendered PNG with its golden one.

png_compare.py GOT.png GOLDEN.png [--diff DIFF.png]
Exit 0 when both have the same size and at most 0.5 % of the pixels differ by
more than 8 in some channel (R, G, B, A); 1 otherwise, 2 when a file cannot be
read. With --diff a picture of the differing pixels is written.
"""
import sys

from PIL import Image, ImageChops

TOLERANCE = 8
MAX_SHARE = 0.005


def compare(got_path, golden_path, diff_path=None):
    try:
        got = Image.open(got_path).convert("RGBA")
        golden = Image.open(golden_path).convert("RGBA")
    except (OSError, ValueError) as err:
        print(f"cannot read: {err}")
        return 2
    if got.size != golden.size:
        print(f"size {got.size} differs from golden {golden.size}")
        return 1
    diff = ImageChops.difference(got, golden)
    bands = [b.point(lambda v: 255 if v > TOLERANCE else 0) for b in diff.split()]
    mask = bands[0]
    for b in bands[1:]:
        mask = ImageChops.lighter(mask, b)
    bad = mask.histogram()[255]
    total = got.size[0] * got.size[1]
    share = bad / total
    if diff_path:
        mask.save(diff_path)
    if share > MAX_SHARE:
        print(f"{bad} of {total} pixels ({share:.2%}) differ by more than {TOLERANCE}")
        return 1
    return 0


def main(argv):
    args = argv[1:]
    diff_path = None
    if "--diff" in args:
        i = args.index("--diff")
        if i + 1 >= len(args):
            print(__doc__)
            return 2
        diff_path = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        print(__doc__)
        return 2
    return compare(args[0], args[1], diff_path)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
