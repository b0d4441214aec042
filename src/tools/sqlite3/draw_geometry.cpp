/*
 * Measures a polygon of surveyed points: its perimeters, its area in x and y, and the area of its
 * surface in space. CalPolygonMeasure first normalizes the ring, which drops repeated vertices and
 * picks the coordinate plane where the ring looks largest. It then tests the ring for
 * self-intersection in that plane and takes the areas of the whole ring or of the two parts that a
 * single crossing cuts it into. Crossing tests work on projected (u, v) points, while lengths and
 * surface areas use the full coordinates. Input that cannot be measured leaves zeros instead of an
 * error code.
 */
#include "tools/sqlite3/draw_geometry.h"

#include <float.h>
#include <math.h>

#include <algorithm>
#include <map>

#include "common/devdebug/devdebug.h"
#include "tools/earcut/earcut.h"
#include "tools/log/log.h"

typedef std::vector<DrawPoint> Ring;

double CalLength2d(double x1, double y1, double x2, double y2)
{
    return fabs(hypot(x1 - x2, y1 - y2));
}

double CalLength3d(double x1, double y1, double z1, double x2, double y2, double z2)
{
    return fabs(sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) + (z1 - z2) * (z1 - z2)));
}

// Shoelace sum over x and y, whatever plane was chosen for the ring, so an upright wall gives 0
// here although its surface area is not 0. A 10 by 10 square sums to 200 and gives 100.
double CalArea2D(std::vector<DrawPoint> points)
{
    size_t n = points.size();
    if (n < 3)
        return 0;
    const DrawPoint &o = points[0];
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        const DrawPoint &a = points[i], &b = points[(i + 1) % n];
        // Taken relative to the first vertex: plane coordinates can be large, and products of the
        // raw values would lose the small differences that make up the area.
        double px = a.x - o.x, py = a.y - o.y, qx = b.x - o.x, qy = b.y - o.y;
        sum += px * qy - qx * py;
    }
    return fabs(sum) / 2;
}

// Sum of the edges, the closing one included.
static double ClosedLength(const std::vector<DrawPoint> &points, bool withHeight)
{
    size_t n = points.size();
    if (n < 2)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        const DrawPoint &a = points[i], &b = points[(i + 1) % n];
        sum += withHeight ? CalLength3d(a.x, a.y, a.z, b.x, b.y, b.z) : CalLength2d(a.x, a.y, b.x, b.y);
    }
    return sum;
}

double CalPolygonPerimeter2D(const std::vector<DrawPoint> &points)
{
    return ClosedLength(points, false);
}

double CalPolygonPerimeter3D(const std::vector<DrawPoint> &points)
{
    return ClosedLength(points, true);
}

static Point2D ProjectPoint(const DrawPoint &p, ProjectionPlane plane)
{
    switch (plane) {
    case ProjectionPlane::XZ:
        return Point2D{p.x, p.z};
    case ProjectionPlane::YZ:
        return Point2D{p.y, p.z};
    default:
        return Point2D{p.x, p.y};
    }
}

// Twice the signed area of the triangle o, a, b: positive when b lies to the left of the line from
// o through a, 0 when the three are collinear.
static double Cross2D(const Point2D &o, const Point2D &a, const Point2D &b)
{
    return (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u);
}

// Positive for a counter-clockwise ring in (u, v).
static double SignedProjectionArea(const Ring &points, ProjectionPlane plane)
{
    size_t n = points.size();
    if (n < 3)
        return 0;
    Point2D o = ProjectPoint(points[0], plane);
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        Point2D a = ProjectPoint(points[i], plane), b = ProjectPoint(points[(i + 1) % n], plane);
        sum += (a.u - o.u) * (b.v - o.v) - (b.u - o.u) * (a.v - o.v);
    }
    return sum / 2;
}

// Monotone chain; collinear points never stay on the hull.
static double ConvexHullProjectionArea(const Ring &points, ProjectionPlane plane)
{
    std::vector<Point2D> sorted;
    sorted.reserve(points.size());
    for (const DrawPoint &p : points)
        sorted.push_back(ProjectPoint(p, plane));
    std::sort(sorted.begin(), sorted.end(),
              [](const Point2D &a, const Point2D &b) { return a.u < b.u || (a.u == b.u && a.v < b.v); });
    std::vector<Point2D> pts;
    for (const Point2D &p : sorted) {
        // The points are sorted, so near-equal ones usually sit side by side; dropping them keeps
        // zero-length steps out of the hull.
        if (!pts.empty() && fabs(p.u - pts.back().u) < 1e-10 && fabs(p.v - pts.back().v) < 1e-10)
            continue;
        pts.push_back(p);
    }
    size_t m = pts.size();
    if (m < 3)
        return 0;
    // The lower and the upper chain together can take up to 2 * m - 1 entries before anything is
    // popped.
    std::vector<Point2D> hull(2 * m);
    size_t k = 0;
    for (size_t i = 0; i < m; i++) {
        // A turn to the right or straight on means the middle point is not a corner of the hull,
        // so it is popped.
        while (k >= 2 && Cross2D(hull[k - 2], hull[k - 1], pts[i]) <= 0)
            k--;
        hull[k++] = pts[i];
    }
    // The upper chain starts from the last point of the lower one, and the limit t keeps its pops
    // from eating into the finished lower chain.
    size_t t = k;
    for (size_t i = m - 1; i-- > 0;) {
        while (k > t && Cross2D(hull[k - 2], hull[k - 1], pts[i]) <= 0)
            k--;
        hull[k++] = pts[i];
    }
    // Collinear points leave just there and back, for example a, b, a with k = 3, which encloses
    // nothing.
    if (k <= 3)
        return 0;
    k--;   // the last point repeats the first
    double sum = 0;
    for (size_t i = 0; i < k; i++) {
        const Point2D &a = hull[i], &b = hull[(i + 1) % k];
        sum += (a.u - hull[0].u) * (b.v - hull[0].v) - (b.u - hull[0].u) * (a.v - hull[0].v);
    }
    return fabs(sum) / 2;
}

// Ties go to XZ, then YZ, so a wall or a ring without extent gets XZ.
static ProjectionPlane SelectBestProjectionPlane(const Ring &points)
{
    // Hull areas are compared because the signed area of a crossing ring can cancel out: (0,0),
    // (10,10), (10,0), (0,10) has signed area 0 but a hull of 100. A level ring is a line in XZ
    // and YZ, so XY wins for it.
    double xy = ConvexHullProjectionArea(points, ProjectionPlane::XY);
    double xz = ConvexHullProjectionArea(points, ProjectionPlane::XZ);
    double yz = ConvexHullProjectionArea(points, ProjectionPlane::YZ);
    if (xz >= xy && xz >= yz)
        return ProjectionPlane::XZ;
    if (yz >= xy)
        return ProjectionPlane::YZ;
    return ProjectionPlane::XY;
}

// Serves as an area threshold (orientation) and as a length margin.
static double ProjectionTolerance(const Ring &points, ProjectionPlane plane)
{
    double minU = DBL_MAX, minV = DBL_MAX, maxU = -DBL_MAX, maxV = -DBL_MAX;
    for (const DrawPoint &p : points) {
        Point2D q = ProjectPoint(p, plane);
        minU = std::min(minU, q.u);
        maxU = std::max(maxU, q.u);
        minV = std::min(minV, q.v);
        maxV = std::max(maxV, q.v);
    }
    // The extent counts as at least 1, so tiny rings do not get a vanishing tolerance. An extent
    // of 1000 m gives 1e-6, and one of 10 m gives 1e-10.
    double s = std::max(1.0, std::max(maxU - minU, maxV - minV));
    return s * s * 1e-12;
}

static int OrientationSign(const Point2D &a, const Point2D &b, const Point2D &c, double tolerance)
{
    double cr = Cross2D(a, b, c);
    if (cr > tolerance)
        return 1;
    if (cr < -tolerance)
        return -1;
    return 0;
}

// Bounding-box test, only for points already found collinear.
static bool PointOnSegment(const Point2D &p, const Point2D &a, const Point2D &b, double tolerance)
{
    return std::min(a.u, b.u) - tolerance <= p.u && p.u <= std::max(a.u, b.u) + tolerance &&
           std::min(a.v, b.v) - tolerance <= p.v && p.v <= std::max(a.v, b.v) + tolerance;
}

// The segments cross properly when the ends of each lie strictly on opposite sides of the other.
// Unless properOnly is set, an end that lies on the other segment, or a collinear overlap, counts
// as well.
static bool SegmentsIntersect(const Point2D &a, const Point2D &b, const Point2D &c, const Point2D &d,
                              double tolerance, bool properOnly)
{
    int o1 = OrientationSign(a, b, c, tolerance);
    int o2 = OrientationSign(a, b, d, tolerance);
    int o3 = OrientationSign(c, d, a, tolerance);
    int o4 = OrientationSign(c, d, b, tolerance);
    if (o1 * o2 < 0 && o3 * o4 < 0)
        return true;
    if (properOnly)
        return false;
    return (o1 == 0 && PointOnSegment(c, a, b, tolerance)) || (o2 == 0 && PointOnSegment(d, a, b, tolerance)) ||
           (o3 == 0 && PointOnSegment(a, c, d, tolerance)) || (o4 == 0 && PointOnSegment(b, c, d, tolerance));
}

// Edge pairs i < j that share no vertex.
static bool EdgesAdjacent(size_t i, size_t j, size_t n)
{
    // True when the two edges do share a vertex. Edge i runs from vertex i to i + 1, so neighbours
    // differ by one, and the last edge also meets the first: with n = 5, edges 0 and 4 give (4 +
    // 1) % 5 == 0.
    return j == i + 1 || (j + 1) % n == i;
}

static std::vector<Point2D> ProjectRing(const Ring &points, ProjectionPlane plane)
{
    std::vector<Point2D> uv;
    uv.reserve(points.size());
    for (const DrawPoint &p : points)
        uv.push_back(ProjectPoint(p, plane));
    return uv;
}

// Calls visit(i, j), i < j, for the pairs of edges that share no vertex and
// whose bounding boxes, widened by margin, overlap; stops at the first visit
// that gives true and gives true. Edges whose widened boxes are apart can
// neither cross nor touch under the segment test with that margin as its
// tolerance, so the pairs left out change no answer; a sweep over the boxes
// sorted by u keeps a ring of 10,000 vertices from comparing 50 million
// pairs.
template <typename Visit>
static bool ForEachNearEdgePair(const std::vector<Point2D> &uv, double margin, Visit visit)
{
    struct EdgeBox {
        double minU, maxU, minV, maxV;
        size_t edge;
    };
    size_t n = uv.size();
    std::vector<EdgeBox> boxes(n);
    for (size_t i = 0; i < n; i++) {
        const Point2D &a = uv[i], &b = uv[(i + 1) % n];
        boxes[i] = EdgeBox{std::min(a.u, b.u) - margin, std::max(a.u, b.u) + margin, std::min(a.v, b.v) - margin,
                           std::max(a.v, b.v) + margin, i};
    }
    std::sort(boxes.begin(), boxes.end(), [](const EdgeBox &a, const EdgeBox &b) { return a.minU < b.minU; });
    for (size_t k = 0; k < n; k++) {
        // The boxes are sorted by minU, so the first one that starts beyond the right side of box
        // k ends the search: later ones start no further left.
        for (size_t l = k + 1; l < n && boxes[l].minU <= boxes[k].maxU; l++) {
            if (boxes[l].minV > boxes[k].maxV || boxes[l].maxV < boxes[k].minV)
                continue;
            // The sweep meets edges in order of position, so the pair is put back into index
            // order, which EdgesAdjacent and the visitors rely on.
            size_t i = std::min(boxes[k].edge, boxes[l].edge), j = std::max(boxes[k].edge, boxes[l].edge);
            if (!EdgesAdjacent(i, j, n) && visit(i, j))
                return true;
        }
    }
    return false;
}

static bool HasSelfIntersection(const Ring &points, ProjectionPlane plane, bool properOnly)
{
    size_t n = points.size();
    // In a triangle any two edges share a vertex, so there is no pair to test.
    if (n <= 3)
        return false;
    double tolerance = ProjectionTolerance(points, plane);
    std::vector<Point2D> uv = ProjectRing(points, plane);
    return ForEachNearEdgePair(uv, tolerance, [&](size_t i, size_t j) {
        return SegmentsIntersect(uv[i], uv[(i + 1) % n], uv[j], uv[(j + 1) % n], tolerance, properOnly);
    });
}

static bool SamePoint3D(const DrawPoint &a, const DrawPoint &b)
{
    double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    // Squared form of a distance below 1e-8, which saves the root.
    return dx * dx + dy * dy + dz * dz < 1e-16;
}

// Orders vertices by their projection, then by full coordinates, so that points which coincide in
// the plane but differ in space still have a definite order.
static bool LessVertex(const DrawPoint &a, const DrawPoint &b, ProjectionPlane plane)
{
    Point2D pa = ProjectPoint(a, plane), pb = ProjectPoint(b, plane);
    if (pa.u != pb.u)
        return pa.u < pb.u;
    if (pa.v != pb.v)
        return pa.v < pb.v;
    if (a.x != b.x)
        return a.x < b.x;
    if (a.y != b.y)
        return a.y < b.y;
    return a.z < b.z;
}

// Returns the ring without repeats, or an empty one when a coordinate is not finite, fewer than
// three vertices remain or the ring has practically no area. A simple ring is also turned
// counter-clockwise in the chosen plane and started at its least vertex, so entering the same
// distinct vertices from another start or in the other direction gives the same sequence. plane is
// written only once three distinct vertices are found.
std::vector<DrawPoint> NormalizePolygonPoints(const std::vector<DrawPoint> &inputPoints, ProjectionPlane &plane)
{
    Ring ring;
    // The vertices kept so far by x: a repeat lies within 1e-8 m in x.
    std::multimap<double, size_t> byX;
    for (const DrawPoint &p : inputPoints) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return Ring();
        bool repeat = false;
        // Compared with the vertices kept so far, not just the previous one, so a last vertex that
        // repeats the first is dropped too and leaves no zero-length closing edge.
        for (auto it = byX.lower_bound(p.x - 1e-8); it != byX.end() && it->first <= p.x + 1e-8; ++it) {
            if (SamePoint3D(p, ring[it->second])) {
                repeat = true;
                break;
            }
        }
        if (!repeat) {
            byX.emplace(p.x, ring.size());
            ring.push_back(p);
        }
    }
    if (ring.size() <= 2)
        return Ring();
    plane = SelectBestProjectionPlane(ring);
    if (ConvexHullProjectionArea(ring, plane) <= ProjectionTolerance(ring, plane))
        return Ring();
    // A ring that crosses or touches itself keeps its order, since the sign of its area says
    // nothing reliable about its direction.
    if (!HasSelfIntersection(ring, plane, false)) {
        if (SignedProjectionArea(ring, plane) < 0)
            std::reverse(ring.begin(), ring.end());
        size_t least = 0;
        for (size_t i = 1; i < ring.size(); i++) {
            if (LessVertex(ring[i], ring[least], plane))
                least = i;
        }
        std::rotate(ring.begin(), ring.begin() + least, ring.end());
    }
    return ring;
}

// The crossing of ab and cd strictly inside both, as the midpoint of the
// two 3D points at the crossing's parameters.
static bool CalculateProperIntersection(const DrawPoint &a, const DrawPoint &b, const DrawPoint &c,
                                        const DrawPoint &d, ProjectionPlane plane, DrawPoint &intersection)
{
    Point2D pa = ProjectPoint(a, plane), pb = ProjectPoint(b, plane);
    Point2D pc = ProjectPoint(c, plane), pd = ProjectPoint(d, plane);
    double ru = pb.u - pa.u, rv = pb.v - pa.v, su = pd.u - pc.u, sv = pd.v - pc.v;
    double den = ru * sv - rv * su;
    double scale = std::max(std::max(1.0, std::max(fabs(ru), fabs(rv))), std::max(fabs(su), fabs(sv)));
    // Parallel or nearly parallel edges have no usable crossing point. The limit grows with the
    // square of the edge lengths, as den does.
    if (fabs(den) <= scale * scale * 1e-12)
        return false;
    double qu = pc.u - pa.u, qv = pc.v - pa.v;
    // Solves a + t * r = c + w * s in the plane. For a (0,0), b (10,10), c (10,0), d (0,10) den is
    // 200, t and w are both 0.5, and the crossing is (5,5).
    double t = (qu * sv - qv * su) / den;
    double w = (qu * rv - qv * ru) / den;
    if (!(t > 1e-10 && t < 0.9999999999 && w > 1e-10 && w < 0.9999999999))
        return false;
    intersection = DrawPoint{};
    // The edges meet in the projection but may pass at different depths in space, hence the mean
    // of the point on ab and the point on cd.
    intersection.x = ((a.x + t * (b.x - a.x)) + (c.x + w * (d.x - c.x))) / 2;
    intersection.y = ((a.y + t * (b.y - a.y)) + (c.y + w * (d.y - c.y))) / 2;
    intersection.z = ((a.z + t * (b.z - a.z)) + (c.z + w * (d.z - c.z))) / 2;
    return true;
}

// Cuts a ring with exactly one proper crossing into two rings that both start at the crossing
// point. It gives false, with regions empty, for a ring that merely touches itself or crosses more
// than once.
static bool SplitAtSingleSelfIntersection(const Ring &points, ProjectionPlane plane, std::vector<Ring> &regions)
{
    regions.clear();
    size_t n = points.size();
    if (n <= 3)
        return false;
    double tolerance = ProjectionTolerance(points, plane);
    std::vector<Point2D> uv = ProjectRing(points, plane);
    int crossings = 0;
    size_t ci = 0, cj = 0;
    DrawPoint X{};
    // Stops with false at a crossing too near an edge's end or a second one.
    bool refused = ForEachNearEdgePair(uv, tolerance, [&](size_t i, size_t j) {
        if (!SegmentsIntersect(uv[i], uv[(i + 1) % n], uv[j], uv[(j + 1) % n], tolerance, true))
            return false;
        DrawPoint at;
        if (!CalculateProperIntersection(points[i], points[(i + 1) % n], points[j], points[(j + 1) % n], plane, at))
            return true;
        if (++crossings > 1)
            return true;
        ci = i;
        cj = j;
        X = at;
        return false;
    });
    if (refused)
        return false;
    if (crossings == 0)
        return false;
    Ring first{X}, second{X};
    // The first part takes the vertices between the crossing edges, the second the rest, wrapping
    // past the end. For (0,0), (10,10), (10,0), (0,10), edges 0 and 2 cross at (5,5): the parts
    // are the crossing with vertices 1 and 2, and the crossing with vertices 3 and 0, 25 each.
    for (size_t k = ci + 1; k <= cj; k++)
        first.push_back(points[k]);
    for (size_t k = (cj + 1) % n;; k = (k + 1) % n) {
        second.push_back(points[k]);
        if (k == ci)
            break;
    }
    if (first.size() <= 2 || second.size() <= 2)
        return false;
    regions.push_back(first);
    regions.push_back(second);
    return true;
}

// Newell's sum over the edges: its direction is the mean normal of the ring and its length twice
// the area of a planar ring. It works for concave rings too, and needs no choice of three good
// vertices.
static Vector3D CalculateNewellVector(const Ring &points)
{
    Vector3D N{0, 0, 0};
    size_t n = points.size();
    if (n <= 2)
        return N;
    double cx = 0, cy = 0, cz = 0;
    for (const DrawPoint &p : points) {
        cx += p.x;
        cy += p.y;
        cz += p.z;
    }
    cx /= n;
    cy /= n;
    cz /= n;
    for (size_t i = 0; i < n; i++) {
        const DrawPoint &a = points[i], &b = points[(i + 1) % n];
        // Measured from the centroid to keep the products small, for the same precision reason as
        // in CalArea2D.
        double px = a.x - cx, py = a.y - cy, pz = a.z - cz;
        double qx = b.x - cx, qy = b.y - cy, qz = b.z - cz;
        N.x += (py - qy) * (pz + qz);
        N.y += (pz - qz) * (px + qx);
        N.z += (px - qx) * (py + qy);
    }
    return N;
}

static double Norm(const Vector3D &v)
{
    return sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

static bool IsApproximatelyPlanar(const Ring &points, const Vector3D &normal)
{
    double len = Norm(normal);
    // With no usable normal there is no plane to measure distances from, and the division by len
    // below would break down.
    if (len < 1e-12)
        return false;
    double cx = 0, cy = 0, cz = 0;
    double minX = DBL_MAX, minY = DBL_MAX, minZ = DBL_MAX, maxX = -DBL_MAX, maxY = -DBL_MAX, maxZ = -DBL_MAX;
    for (const DrawPoint &p : points) {
        cx += p.x;
        cy += p.y;
        cz += p.z;
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
        minZ = std::min(minZ, p.z);
        maxZ = std::max(maxZ, p.z);
    }
    size_t n = points.size();
    cx /= n;
    cy /= n;
    cz /= n;
    double maxDistance = 0;
    for (const DrawPoint &p : points) {
        double d = fabs((p.x - cx) * normal.x + (p.y - cy) * normal.y + (p.z - cz) * normal.z) / len;
        maxDistance = std::max(maxDistance, d);
    }
    double diagonal = CalLength3d(minX, minY, minZ, maxX, maxY, maxZ);
    // The vertices may stray from the plane by a millionth of the bounding-box diagonal, but at
    // least 1e-5: a 100 m diagonal allows 1e-4 m, and anything under 10 m allows 1e-5 m.
    return maxDistance <= std::max(1e-5, diagonal * 1e-6);
}

static double TriangleArea3DByCross(const DrawPoint &a, const DrawPoint &b, const DrawPoint &c)
{
    double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    Vector3D cr{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    return Norm(cr) / 2;
}

// A nearly flat ring gets its area straight from the Newell vector. Otherwise the ring is
// triangulated in the projection and the triangles are measured in space, which follows folds that
// a single plane would flatten. The triangulation may depend on the vertex order, which is one
// reason for the fixed start that normalizing gives a simple ring.
double CalRobustSurfaceArea3D(const std::vector<DrawPoint> &points, ProjectionPlane plane)
{
    size_t n = points.size();
    if (n <= 2)
        return 0;
    Vector3D normal = CalculateNewellVector(points);
    double newellArea = Norm(normal) / 2;
    if (IsApproximatelyPlanar(points, normal))
        return newellArea;
    Point2D o = ProjectPoint(points[0], plane);
    std::vector<double> uv;
    uv.reserve(2 * n);
    for (const DrawPoint &p : points) {
        Point2D q = ProjectPoint(p, plane);
        // Shifted to the first vertex so that the triangulation works on small numbers; a shift
        // does not change which triangles come out of the geometry.
        uv.push_back(q.u - o.u);
        uv.push_back(q.v - o.v);
    }
    std::vector<uint32_t> idx;
    earcut(uv.data(), (uint32_t)n, idx);
    if (idx.empty()) {
        LogWrite(LOG_INFO, "Robust 3D area: projection earcut failed, use Newell\r\n");
        return newellArea;
    }
    double area = 0;
    for (size_t k = 0; k + 2 < idx.size(); k += 3) {
        if (idx[k] >= n || idx[k + 1] >= n || idx[k + 2] >= n)
            continue;
        // The indexes refer to vertices in ring order, so they pick the original 3D points rather
        // than the projected ones.
        area += TriangleArea3DByCross(points[idx[k]], points[idx[k + 1]], points[idx[k + 2]]);
    }
    return area;
}

// The perimeters and the areas can fail separately: a ring with several crossings or a mere touch
// keeps its closed perimeters and has areas of 0. A vertex count over the limit, or a ring that
// normalizing rejects, leaves all four values 0.
void CalPolygonMeasure(const std::vector<DrawPoint> &points, PolygonMeasure_t *out)
{
    *out = PolygonMeasure_t{0, 0, 0, 0, ProjectionPlane::XY};
    if (points.size() > DRAW_POINTS_MAX) {
        LogWrite(LOG_INFO, "Polygon of %zu vertices over %d: area calculation skipped\r\n", points.size(),
                 DRAW_POINTS_MAX);
        return;
    }
    Ring ring = NormalizePolygonPoints(points, out->plane);
    if (ring.size() <= 2) {
        LogWrite(LOG_INFO, "Invalid polygon: area calculation skipped\r\n");
        return;
    }
    out->P2 = CalPolygonPerimeter2D(ring);
    out->P3 = CalPolygonPerimeter3D(ring);
    std::vector<Ring> regions;
    if (!HasSelfIntersection(ring, out->plane, false)) {
        out->A2 = CalArea2D(ring);
        out->A3 = CalRobustSurfaceArea3D(ring, out->plane);
    } else if (SplitAtSingleSelfIntersection(ring, out->plane, regions)) {
        // The parts are added as positive areas, so the two lobes of a figure of eight do not
        // cancel: 25 and 25 give 50, where one signed sum over the whole ring would give 0.
        for (const Ring &r : regions) {
            out->A2 += CalArea2D(r);
            out->A3 += CalRobustSurfaceArea3D(r, out->plane);
        }
        LogWrite(LOG_INFO, "Self-intersecting polygon: calculated as two regions\r\n");
    } else {
        LogWrite(LOG_INFO, "Invalid self-intersecting polygon: area calculation skipped\r\n");
    }
    DebugInfo("Area2D 2d :%lf ,3D:%lf\r\n", out->A2, out->A3);
}
