// Port of mapbox earcut for one ring: linked ring of nodes, ear test (with
// a z-order index over 80 vertices), then filtering of repeated and
// collinear points, the cure of local self-intersections and the split into
// two halves as the library's passes 1 to 3. Nodes live in one vector and
// link by number, so the split's new nodes never move the others.
#include "tools/earcut/earcut.h"

#include <algorithm>

namespace {

// Node numbers start at 0, so -1 can never be one. It ends the z lists and tells insertNode that
// there is no ring yet; the ring links prev and next themselves never hold it.
const int32_t NIL = -1;

struct Node {
    uint32_t i;          // vertex number in the input
    double x, y;
    int32_t prev, next;  // ring order
    int32_t z;           // z-order value, 0 until indexed
    int32_t prevZ, nextZ;
};

struct Earcut {
    // Only insertNode makes this grow. Removed nodes stay in place, so a number remains valid for
    // the whole run.
    std::vector<Node> nodes;
    std::vector<uint32_t> *indices;
    bool hashing;
    double minX, minY, invSize;
};

// The reference holds only until the next insertNode, which may move the vector's storage; keep
// numbers, not references, across an insertion.
Node &N(Earcut &e, int32_t p)
{
    return e.nodes[(size_t)p];
}

// Twice the signed area of p q r; negative for a counter-clockwise turn in
// the library's y-down sense.
double area(Earcut &e, int32_t p, int32_t q, int32_t r)
{
    const Node &P = N(e, p), &Q = N(e, q), &R = N(e, r);
    // For p (0,0), q (1,0), r (1,1) this gives 0*0 - 1*1 = -1, the sign isEar asks of a corner
    // that can be cut.
    return (Q.y - P.y) * (R.x - Q.x) - (Q.x - P.x) * (R.y - Q.y);
}

bool equals(Earcut &e, int32_t a, int32_t b)
{
    return N(e, a).x == N(e, b).x && N(e, a).y == N(e, b).y;
}

int sign(double v)
{
    return (0.0 < v) - (v < 0.0);
}

// Expects corners in the order for which area is negative. The comparisons include equality, so
// points on an edge or on a corner count as inside.
bool pointInTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py)
{
    return (cx - px) * (ay - py) >= (ax - px) * (cy - py) && (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
           (bx - px) * (cy - py) >= (cx - px) * (by - py);
}

// Puts a new node after last, or makes it a ring of its own, linked to itself, when last is NIL.
int32_t insertNode(Earcut &e, uint32_t i, double x, double y, int32_t last)
{
    int32_t p = (int32_t)e.nodes.size();
    e.nodes.push_back(Node{i, x, y, p, p, 0, NIL, NIL});
    if (last != NIL) {
        Node &n = N(e, p);
        n.next = N(e, last).next;
        n.prev = last;
        // Must run before last's next is overwritten, since the old successor is found through it.
        N(e, N(e, last).next).prev = p;
        N(e, last).next = p;
    }
    return p;
}

// Unlinks p; p keeps its own links, which the cure relies on.
void removeNode(Earcut &e, int32_t p)
{
    Node &n = N(e, p);
    N(e, n.next).prev = n.prev;
    N(e, n.prev).next = n.next;
    // The z list is kept in step, so later hashed ear tests no longer meet the removed point.
    if (n.prevZ != NIL) N(e, n.prevZ).nextZ = n.nextZ;
    if (n.nextZ != NIL) N(e, n.nextZ).prevZ = n.prevZ;
}

// Counter-clockwise ring (in the library's sense) with a closing repeat of
// the first point dropped.
int32_t linkedList(Earcut &e, const double *xy, uint32_t n)
{
    double sum = 0;
    // Shoelace sum that tells the winding. The ring (0,0), (1,0), (1,1) adds 1 + 0 + 0 = 1 and is
    // taken in input order; its reverse sums to -1 and is taken backwards.
    for (uint32_t i = 0, j = n - 1; i < n; j = i++)
        sum += (xy[2 * j] - xy[2 * i]) * (xy[2 * i + 1] + xy[2 * j + 1]);
    int32_t last = NIL;
    if (sum > 0) {
        for (uint32_t i = 0; i < n; i++) last = insertNode(e, i, xy[2 * i], xy[2 * i + 1], last);
    } else {
        // Only the linking order is reversed. Each node keeps its input number, so the indices
        // still refer to the caller's array.
        for (uint32_t i = n; i-- > 0;) last = insertNode(e, i, xy[2 * i], xy[2 * i + 1], last);
    }
    if (last != NIL && equals(e, last, N(e, last).next)) {
        removeNode(e, last);
        last = N(e, last).next;
    }
    return last;
}

// Drops repeated and collinear points between start and end.
int32_t filterPoints(Earcut &e, int32_t start, int32_t end = NIL)
{
    if (end == NIL) end = start;
    int32_t p = start;
    bool again;
    do {
        again = false;
        // Zero area covers a point on a straight line as well as a spike that folds back on
        // itself.
        if (equals(e, p, N(e, p).next) || area(e, N(e, p).prev, p, N(e, p).next) == 0) {
            removeNode(e, p);
            // Steps back because the removal may have made the previous point collinear in turn.
            // Moving end too keeps the returned node one that is still in the ring.
            p = end = N(e, p).prev;
            // A single node linked to itself is left, with nothing more to compare.
            if (p == N(e, p).next) break;
            again = true;
        } else {
            p = N(e, p).next;
        }
    } while (again || p != end);
    return end;
}

// Coordinates to 15-bit integers, bits interleaved.
int32_t zOrder(Earcut &e, double fx, double fy)
{
    // With invSize set, both values lie in 0 .. 32767, so the shifts below lose no bits. For x = 3
    // and y = 1, x spreads to binary 101, y to 1, and the result is 5 | 2 = 7.
    int32_t x = (int32_t)((fx - e.minX) * e.invSize);
    int32_t y = (int32_t)((fy - e.minY) * e.invSize);
    x = (x | (x << 8)) & 0x00FF00FF;
    x = (x | (x << 4)) & 0x0F0F0F0F;
    x = (x | (x << 2)) & 0x33333333;
    x = (x | (x << 1)) & 0x55555555;
    y = (y | (y << 8)) & 0x00FF00FF;
    y = (y | (y << 4)) & 0x0F0F0F0F;
    y = (y | (y << 2)) & 0x33333333;
    y = (y | (y << 1)) & 0x55555555;
    return x | (y << 1);
}

// Stable merge sort of the z list (S. Tatham's linked-list merge sort).
void sortLinked(Earcut &e, int32_t list)
{
    // Merges neighbouring runs of inSize nodes, then doubles the size: 1, 2, 4 and so on.
    int inSize = 1;
    for (;;) {
        int32_t p = list, tail = NIL;
        list = NIL;
        int numMerges = 0;
        while (p != NIL) {
            numMerges++;
            int32_t q = p;
            int pSize = 0;
            for (int i = 0; i < inSize; i++) {
                pSize++;
                // Counts the nodes really in the first run, which is shorter than inSize at the
                // end of the list.
                q = N(e, q).nextZ;
                if (q == NIL) break;
            }
            int qSize = inSize;
            while (pSize > 0 || (qSize > 0 && q != NIL)) {
                int32_t el;
                // On equal z the node from the earlier run goes first, which makes the sort
                // stable.
                if (pSize != 0 && (qSize == 0 || q == NIL || N(e, p).z <= N(e, q).z)) {
                    el = p;
                    p = N(e, p).nextZ;
                    pSize--;
                } else {
                    el = q;
                    q = N(e, q).nextZ;
                    qSize--;
                }
                if (tail != NIL) N(e, tail).nextZ = el;
                else list = el;
                N(e, el).prevZ = tail;
                tail = el;
            }
            p = q;
        }
        N(e, tail).nextZ = NIL;
        // One merge spanned the whole list, so it is sorted.
        if (numMerges <= 1) return;
        inSize *= 2;
    }
}

// Copies the ring order into the z links, cuts the circle open before start and sorts the result.
// It rebuilds all the links, so it also serves the rings that a split has made.
void indexCurve(Earcut &e, int32_t start)
{
    int32_t p = start;
    do {
        Node &n = N(e, p);
        // Nodes added by splitPolygon arrive with z 0 and get their value here. A point whose true
        // value is 0 is merely computed again.
        if (n.z == 0) n.z = zOrder(e, n.x, n.y);
        n.prevZ = n.prev;
        n.nextZ = n.next;
        p = n.next;
    } while (p != start);
    // The last node is reached through prevZ, so it must be closed before prevZ is cleared.
    N(e, N(e, p).prevZ).nextZ = NIL;
    N(e, p).prevZ = NIL;
    sortLinked(e, p);
}

// A corner is an ear when it is convex and no reflex or straight vertex of the rest of the ring
// lies in its triangle. The walk runs from after c to before a, so the three corners are not
// tested against themselves.
bool isEar(Earcut &e, int32_t ear)
{
    int32_t a = N(e, ear).prev, c = N(e, ear).next;
    if (area(e, a, ear, c) >= 0) return false;  // reflex
    const Node &A = N(e, a), &B = N(e, ear), &C = N(e, c);
    for (int32_t p = C.next; p != a; p = N(e, p).next) {
        const Node &P = N(e, p);
        if (pointInTriangle(A.x, A.y, B.x, B.y, C.x, C.y, P.x, P.y) && area(e, P.prev, p, P.next) >= 0)
            return false;
    }
    return true;
}

bool blocksEar(Earcut &e, int32_t p, int32_t a, int32_t ear, int32_t c)
{
    const Node &A = N(e, a), &B = N(e, ear), &C = N(e, c), &P = N(e, p);
    // The neighbours a and c are corners of the triangle and would pass the inclusive test, so
    // they are left out by number. The ear needs no such check, as both walks start beside it.
    return p != a && p != c && pointInTriangle(A.x, A.y, B.x, B.y, C.x, C.y, P.x, P.y) &&
           area(e, P.prev, p, P.next) >= 0;
}

// Same answer as isEar, looking only at the points whose z-order value lies
// within the triangle's bounding box.
bool isEarHashed(Earcut &e, int32_t ear)
{
    int32_t a = N(e, ear).prev, c = N(e, ear).next;
    if (area(e, a, ear, c) >= 0) return false;
    const Node &A = N(e, a), &B = N(e, ear), &C = N(e, c);
    // Interleaving never lowers the value when a coordinate grows, so each point in the box has a
    // z between those of its two extreme corners. That lets both walks from the ear stop at the
    // first value out of range.
    int32_t minZ = zOrder(e, std::min(A.x, std::min(B.x, C.x)), std::min(A.y, std::min(B.y, C.y)));
    int32_t maxZ = zOrder(e, std::max(A.x, std::max(B.x, C.x)), std::max(A.y, std::max(B.y, C.y)));
    for (int32_t p = B.nextZ; p != NIL && N(e, p).z <= maxZ; p = N(e, p).nextZ)
        if (blocksEar(e, p, a, ear, c)) return false;
    for (int32_t p = B.prevZ; p != NIL && N(e, p).z >= minZ; p = N(e, p).prevZ)
        if (blocksEar(e, p, a, ear, c)) return false;
    return true;
}

// q on segment pr, for collinear p, q, r.
bool onSegment(Earcut &e, int32_t p, int32_t q, int32_t r)
{
    const Node &P = N(e, p), &Q = N(e, q), &R = N(e, r);
    return Q.x <= std::max(P.x, R.x) && Q.x >= std::min(P.x, R.x) && Q.y <= std::max(P.y, R.y) &&
           Q.y >= std::min(P.y, R.y);
}

// Segments that only touch or overlap count as crossing too; the four zero cases find collinear
// points lying within the other segment.
bool intersects(Earcut &e, int32_t p1, int32_t q1, int32_t p2, int32_t q2)
{
    int o1 = sign(area(e, p1, q1, p2));
    int o2 = sign(area(e, p1, q1, q2));
    int o3 = sign(area(e, p2, q2, p1));
    int o4 = sign(area(e, p2, q2, q1));
    if (o1 != o2 && o3 != o4) return true;
    if (o1 == 0 && onSegment(e, p1, p2, q1)) return true;
    if (o2 == 0 && onSegment(e, p1, q2, q1)) return true;
    if (o3 == 0 && onSegment(e, p2, p1, q2)) return true;
    if (o4 == 0 && onSegment(e, p2, q1, q2)) return true;
    return false;
}

bool intersectsPolygon(Earcut &e, int32_t a, int32_t b)
{
    uint32_t ai = N(e, a).i, bi = N(e, b).i;
    int32_t p = a;
    do {
        int32_t pn = N(e, p).next;
        uint32_t pi = N(e, p).i, ni = N(e, pn).i;
        // Edges ending at a or b touch the diagonal by nature and are skipped. Comparing vertex
        // numbers rather than nodes also skips edges at copies left by earlier splits.
        if (pi != ai && ni != ai && pi != bi && ni != bi && intersects(e, p, pn, a, b)) return true;
        p = pn;
    } while (p != a);
    return false;
}

// Tells whether the direction from a to b enters the ring's inner angle at a. At a convex corner b
// must be on the inner side of both edges, at a reflex one either is enough. It sees nothing of
// edges farther away.
bool locallyInside(Earcut &e, int32_t a, int32_t b)
{
    int32_t ap = N(e, a).prev, an = N(e, a).next;
    return area(e, ap, a, an) < 0 ? area(e, a, b, an) >= 0 && area(e, a, ap, b) >= 0
                                  : area(e, a, b, ap) < 0 || area(e, a, an, b) < 0;
}

// Even-odd test of the midpoint of a and b: each edge crossed by a ray towards larger x flips the
// answer. A vertex exactly at the ray's height is not counted twice, because > treats it as below.
bool middleInside(Earcut &e, int32_t a, int32_t b)
{
    bool inside = false;
    double px = (N(e, a).x + N(e, b).x) / 2, py = (N(e, a).y + N(e, b).y) / 2;
    int32_t p = a;
    do {
        const Node &P = N(e, p), &Q = N(e, P.next);
        if (((P.y > py) != (Q.y > py)) && Q.y != P.y && (px < (Q.x - P.x) * (py - P.y) / (Q.y - P.y) + P.x))
            inside = !inside;
        p = P.next;
    } while (p != a);
    return inside;
}

bool isValidDiagonal(Earcut &e, int32_t a, int32_t b)
{
    const Node &A = N(e, a), &B = N(e, b);
    // A diagonal to a direct neighbour would only repeat an edge of the ring.
    if (N(e, A.next).i == B.i || N(e, A.prev).i == B.i || intersectsPolygon(e, a, b)) return false;
    if (locallyInside(e, a, b) && locallyInside(e, b, a) && middleInside(e, a, b) &&
        (area(e, A.prev, a, B.prev) != 0.0 || area(e, a, B.prev, b) != 0.0))
        return true;
    // zero-length diagonal between two copies of one point
    return equals(e, a, b) && area(e, A.prev, a, A.next) > 0 && area(e, B.prev, b, B.next) > 0;
}

// Links a and b by a diagonal, giving two rings; returns the copy of b in
// the second one.
int32_t splitPolygon(Earcut &e, int32_t a, int32_t b)
{
    // Both insertions come before any link is read. On ring 0-1-2-3 with a = 0 and b = 2, a's ring
    // becomes 0-2-3 and the copies close 0-1-2.
    int32_t a2 = insertNode(e, N(e, a).i, N(e, a).x, N(e, a).y, NIL);
    int32_t b2 = insertNode(e, N(e, b).i, N(e, b).x, N(e, b).y, NIL);
    int32_t an = N(e, a).next, bp = N(e, b).prev;
    N(e, a).next = b;
    N(e, b).prev = a;
    N(e, a2).next = an;
    N(e, an).prev = a2;
    N(e, b2).next = a2;
    N(e, a2).prev = b2;
    N(e, bp).next = b2;
    N(e, b2).prev = bp;
    return b2;
}

void emit(Earcut &e, int32_t a, int32_t b, int32_t c)
{
    e.indices->push_back(N(e, a).i);
    e.indices->push_back(N(e, b).i);
    e.indices->push_back(N(e, c).i);
}

// Where edge (p-1, p) crosses (p+1, p+2), cuts the triangle p-1 p p+2.
int32_t cureLocalIntersections(Earcut &e, int32_t start)
{
    int32_t p = start;
    do {
        int32_t a = N(e, p).prev, pn = N(e, p).next, b = N(e, pn).next;
        // locallyInside from both ends makes sure that the new edge from a to b runs inside the
        // ring at each of them.
        if (!equals(e, a, b) && intersects(e, a, p, pn, b) && locallyInside(e, a, b) && locallyInside(e, b, a)) {
            emit(e, a, p, b);
            removeNode(e, p);
            removeNode(e, pn);
            // Moving start to b makes the loop go a full round from here before it ends.
            p = start = b;
        }
        p = N(e, p).next;
    } while (p != start);
    return filterPoints(e, p);
}

// Declared ahead because splitEarcut and earcutLinked call each other.
void earcutLinked(Earcut &e, int32_t ear, int pass);

// Splits at the first valid diagonal and triangulates both halves from pass 0. If no pair of
// vertices fits, the rest of the ring yields no triangles.
void splitEarcut(Earcut &e, int32_t start)
{
    int32_t a = start;
    do {
        for (int32_t b = N(e, N(e, a).next).next; b != N(e, a).prev; b = N(e, b).next) {
            if (N(e, a).i != N(e, b).i && isValidDiagonal(e, a, b)) {
                int32_t c = splitPolygon(e, a, b);
                // The cut may leave repeated or collinear points at the ends of the diagonal, so
                // each half is filtered there.
                a = filterPoints(e, a, N(e, a).next);
                c = filterPoints(e, c, N(e, c).next);
                earcutLinked(e, a, 0);
                earcutLinked(e, c, 0);
                return;
            }
        }
        a = N(e, a).next;
    } while (a != start);
}

void earcutLinked(Earcut &e, int32_t ear, int pass)
{
    if (ear == NIL) return;
    // Indexed once for each ring; passes 1 and 2 go on with the same list, which removeNode has
    // kept sorted.
    if (pass == 0 && e.hashing) indexCurve(e, ear);
    int32_t stop = ear;
    // Equal neighbours mean that two nodes or fewer remain, which encloses nothing.
    while (N(e, ear).prev != N(e, ear).next) {
        int32_t prev = N(e, ear).prev, next = N(e, ear).next;
        if (e.hashing ? isEarHashed(e, ear) : isEar(e, ear)) {
            emit(e, prev, ear, next);
            removeNode(e, ear);
            // skipping the next vertex gives fewer sliver triangles
            ear = N(e, next).next;
            // Each cut moves the stop mark, so only a full round without an ear leads to the next
            // pass.
            stop = ear;
            continue;
        }
        ear = next;
        if (ear == stop) {
            if (pass == 0) {
                // The deeper call finishes the ring, so this level leaves its loop afterwards.
                earcutLinked(e, filterPoints(e, ear), 1);
            } else if (pass == 1) {
                earcutLinked(e, cureLocalIntersections(e, filterPoints(e, ear)), 2);
            } else {
                splitEarcut(e, ear);
            }
            break;
        }
    }
}

}  // namespace

void earcut(const double *xy, uint32_t n, std::vector<uint32_t> &indices)
{
    indices.clear();
    if (n == 0) return;
    Earcut e;
    e.indices = &indices;
    // Spare room for the nodes that splits add, two at a time. More may be added, since links are
    // numbers and survive a move.
    e.nodes.reserve((size_t)n * 3 / 2);
    indices.reserve((size_t)n * 3);
    int32_t outer = linkedList(e, xy, n);
    if (outer == NIL || N(e, outer).prev == N(e, outer).next) return;
    e.hashing = n > 80;
    e.minX = e.minY = e.invSize = 0;
    if (e.hashing) {
        double maxX, maxY;
        e.minX = maxX = N(e, outer).x;
        e.minY = maxY = N(e, outer).y;
        for (int32_t p = N(e, outer).next; p != outer; p = N(e, p).next) {
            e.minX = std::min(e.minX, N(e, p).x);
            e.minY = std::min(e.minY, N(e, p).y);
            maxX = std::max(maxX, N(e, p).x);
            maxY = std::max(maxY, N(e, p).y);
        }
        // coordinates map onto 0 .. 32767 for the z-order values
        e.invSize = std::max(maxX - e.minX, maxY - e.minY);
        // One scale serves both axes. With a larger extent of 1000 it is 32.767, and a point 500
        // from the minimum maps to 16383. A zero extent keeps 0 instead of dividing by it.
        e.invSize = e.invSize != 0.0 ? 32767.0 / e.invSize : 0.0;
    }
    earcutLinked(e, outer, 0);
}
