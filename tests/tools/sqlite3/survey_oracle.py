#!/usr/bin/python3
# Random rings and what peer libraries say about them, for the survey
# geometry tests: one run writes a whole corpus.
#   survey_oracle.py MODE COUNT OUT
# Each ring is two lines: "n x0 y0 z0 x1 y1 z1 ..." and the expected values.
#   simple   star-shaped rings; "area length" from shapely
#   crossing convex rings with two neighbours swapped (one crossing, two
#            separate lobes); "area" from shapely's make_valid
#   nonflat  star-shaped counter-clockwise rings starting at the least
#            vertex, heights varying; "area3d" as the sum of 3D triangle
#            areas over mapbox earcut's indices on (x - x0, y - y0)
#   earcut   2D rings of every sort (simple, crossing walks, integer grids
#            with repeats, folded stars), 3 to 300 vertices; the index list
import math
import random
import sys

import mapbox_earcut
import numpy as np
from shapely.geometry import Polygon
from shapely.validation import make_valid

mode, count, out = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], "w")
random.seed(20261218)


# Angles jittered within their own sector: gaps under half a turn keep the
# ring simple around its centre.
def star(n, cx, cy, rmin, rmax):
    angs = [2 * math.pi * (i + random.uniform(0, 0.9)) / n for i in range(n)]
    pts = []
    for a in angs:
        r = random.uniform(rmin, rmax)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def ring_line(pts3):
    return "%d %s\n" % (len(pts3), " ".join(repr(float(c)) for p in pts3 for c in p))


def earcut(pts2):
    return mapbox_earcut.triangulate_float64(np.array(pts2, "f8"), np.array([len(pts2)], "u4"))


def tri3(a, b, c):
    u = [b[k] - a[k] for k in range(3)]
    v = [c[k] - a[k] for k in range(3)]
    cr = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    return math.sqrt(sum(x * x for x in cr)) / 2


for k in range(count):
    if mode == "simple":
        n = random.choice([3, 4, 5, 8, 13, 30, 100])
        pts = star(n, random.uniform(-5e5, 5e5), random.uniform(-3e6, 3e6), 1, random.choice([10, 300]))
        if k % 2:
            pts.reverse()
        z = random.uniform(-100, 3000)
        poly = Polygon(pts)
        assert poly.is_valid
        out.write(ring_line([(x, y, z) for x, y in pts]))
        out.write("%r %r\n" % (poly.area, poly.length))
    elif mode == "crossing":
        n = random.choice([4, 5, 6, 9, 20, 40])
        a, b = random.uniform(5, 80), random.uniform(5, 80)
        angs = sorted(random.uniform(0, 2 * math.pi) for _ in range(n))
        pts = [(a * math.cos(t), b * math.sin(t)) for t in angs]
        i = random.randrange(n)
        j = (i + 1) % n
        pts[i], pts[j] = pts[j], pts[i]
        out.write(ring_line([(x, y, 12.5) for x, y in pts]))
        out.write("%r\n" % make_valid(Polygon(pts)).area)
    elif mode == "nonflat":
        n = random.choice([4, 5, 7, 12, 40, 90, 150])
        pts = star(n, random.uniform(-1e4, 1e4), random.uniform(-1e4, 1e4), 20, 100)
        first = min(range(n), key=lambda q: pts[q])
        pts = pts[first:] + pts[:first]
        pts3 = [(x, y, random.uniform(-3, 3)) for x, y in pts]
        x0, y0 = pts[0]
        idx = earcut([(x - x0, y - y0) for x, y in pts])
        area = sum(tri3(pts3[idx[t]], pts3[idx[t + 1]], pts3[idx[t + 2]]) for t in range(0, len(idx) - 2, 3))
        out.write(ring_line(pts3))
        out.write("%r\n" % area)
    elif mode == "earcut":
        kind = k % 4
        n = random.choice([3, 4, 5, 7, 10, 20, 50, 81, 90, 150, 300])
        if kind == 0:
            pts = star(n, 0, 0, 1, 100)
        elif kind == 1:
            pts = [(random.uniform(-50, 50), random.uniform(-50, 50)) for _ in range(n)]
        elif kind == 2:
            pts = [(float(random.randint(0, 6)), float(random.randint(0, 6))) for _ in range(n)]
        else:
            pts = [(x + random.uniform(-30, 30), y) for x, y in star(n, 0, 0, 1, 100)]
        if random.random() < 0.5:
            pts.reverse()
        out.write(ring_line([(x, y, 0.0) for x, y in pts]))
        out.write(" ".join(str(int(q)) for q in earcut(pts)) + "\n")
