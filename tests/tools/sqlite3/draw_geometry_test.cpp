/*
 * Checks polygon perimeters and areas, in plan and in space, against figures worked by hand,
 * closed formulas and the stored results of an oracle corpus. A ring goes through
 * CalPolygonMeasure, which fills a PolygonMeasure_t and logs a line when it refuses or splits the
 * ring, so the table test compares numbers, projection plane and log together. Ring cleaning and
 * rings too short to enclose an area are tested by calling the smaller helpers directly. The
 * fixture has to create the log directory before a test reads Logs().
 */
#include "tools/sqlite3/draw_geometry.h"

#include <math.h>

#include <string>
#include <vector>

#include "support/test_root.h"
#include "tools/sqlite3/survey_corpus.h"

namespace {

DrawPoint V(double x, double y, double z = 0)
{
    DrawPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}

// One z for the four corners keeps the ring level, so plan and space measures must agree at
// whatever height it lies.
std::vector<DrawPoint> Square(double z = 5)
{
    return {V(0, 0, z), V(0, 10, z), V(10, 10, z), V(10, 0, z)};   // clockwise
}

class SurveyGeometry : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        MakeDirs("/userdata/log");
    }
};

const char *const kNoLog = "";
const char *const kInvalid = "Invalid polygon: area calculation skipped\r\n";
const char *const kTwoRegions = "Self-intersecting polygon: calculated as two regions\r\n";
const char *const kInvalidCrossing = "Invalid self-intersecting polygon: area calculation skipped\r\n";

// P2 and A2 are measured in plan, P3 and A3 in space. For the wall the upright edges of 3 vanish
// in plan: P2 is 10 + 10 = 20 and A2 is 0, while P3 is 20 + 3 + 3 = 26 and A3 is 10 * 3 = 30.
struct MeasureCase {
    const char *name;
    std::vector<DrawPoint> points;
    double P2, P3, A2, A3;
    ProjectionPlane plane;
    const char *log;
};

TEST_F(SurveyGeometry, PolygonMeasurementCases)
{
    // The diagonal of a 10 by 10 square, about 14.142. The bow-tie has two such edges and two of
    // 10, giving 2 * d + 20, and its lobes are triangles of base 10 and height 5, 25 each. The
    // tilted ring has the same lengths in space.
    const double d = 10 * sqrt(2.0);
    std::vector<DrawPoint> nan = Square();
    // One bad coordinate must zero the perimeters as well as the areas, even when the four
    // vertices before it form a good square.
    nan.push_back(V(NAN, 5, 5));
    std::vector<DrawPoint> sqNan = Square();
    sqNan[1].x = NAN;
    const MeasureCase cases[] = {
        {"square clockwise", Square(), 40, 40, 100, 100, ProjectionPlane::XY, kNoLog},
        {"square counter-clockwise", {V(0, 0, 5), V(10, 0, 5), V(10, 10, 5), V(0, 10, 5)}, 40, 40, 100, 100,
         ProjectionPlane::XY, kNoLog},
        {"corner twice in a row", {V(0, 0, 5), V(0, 10, 5), V(0, 10, 5), V(10, 10, 5), V(10, 0, 5)}, 40, 40, 100, 100,
         ProjectionPlane::XY, kNoLog},
        {"corner twice apart", {V(0, 10, 5), V(10, 10, 5), V(0, 10, 5), V(10, 0, 5), V(0, 0, 5)}, 40, 40, 100, 100,
         ProjectionPlane::XY, kNoLog},
        {"closed by the first vertex", {V(0, 0, 5), V(0, 10, 5), V(10, 10, 5), V(10, 0, 5), V(0, 0, 5)}, 40, 40, 100,
         100, ProjectionPlane::XY, kNoLog},
        {"wall", {V(0, 5, 0), V(10, 5, 0), V(10, 5, 3), V(0, 5, 3)}, 20, 26, 0, 30, ProjectionPlane::XZ, kNoLog},
        {"tilted z = x", {V(0, 0, 0), V(10, 0, 10), V(10, 10, 10), V(0, 10, 0)}, 40, 2 * d + 20, 100, 141.4213562373095,
         ProjectionPlane::YZ, kNoLog},
        {"bow-tie", {V(0, 0, 2), V(10, 10, 2), V(10, 0, 2), V(0, 10, 2)}, 2 * d + 20, 2 * d + 20, 50, 50,
         ProjectionPlane::XY, kTwoRegions},
        {"vertex on another edge",
         {V(0, 0), V(10, 0), V(10, 10), V(6, 10), V(5, 0), V(4, 10), V(0, 10)},
         38 + 2 * sqrt(101.0), 38 + 2 * sqrt(101.0), 0, 0, ProjectionPlane::XY, kInvalidCrossing},
        {"two crossings", {V(0, 0), V(10, 10), V(10, 0), V(0, 10), V(5, -5)}, 0, 0, 0, 0, ProjectionPlane::XY,
         kInvalidCrossing},
        {"collinear", {V(0, 0), V(5, 0), V(10, 0)}, 0, 0, 0, 0, ProjectionPlane::XZ, kInvalid},
        {"two of three coincide", {V(0, 0), V(0, 0), V(10, 5)}, 0, 0, 0, 0, ProjectionPlane::XY, kInvalid},
        {"NaN in x", sqNan, 0, 0, 0, 0, ProjectionPlane::XY, kInvalid},
        {"NaN after a good square", nan, 0, 0, 0, 0, ProjectionPlane::XY, kInvalid},
        {"infinite z", {V(0, 0), V(10, 0), V(0, INFINITY)}, 0, 0, 0, 0, ProjectionPlane::XY, kInvalid},
    };
    for (const MeasureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The log grows through the whole loop, so its length before the call is what separates
        // this case's line from earlier ones.
        std::string before = Logs();
        PolygonMeasure_t m;
        CalPolygonMeasure(c.points, &m);
        std::string added = Logs().substr(before.size());
        // This row is found by its name, and its zeros for P2 and P3 are placeholders that are
        // never compared. Renaming the row would send it to the exact comparison, which fails
        // because the perimeters are kept.
        if (std::string(c.name) == "two crossings") {
            EXPECT_GT(m.P2, 0);   // perimeters stay
        } else {
            EXPECT_NEAR(m.P2, c.P2, 1e-9);
            EXPECT_NEAR(m.P3, c.P3, 1e-9);
        }
        EXPECT_NEAR(m.A2, c.A2, 1e-9);
        EXPECT_NEAR(m.A3, c.A3, 1e-9);
        EXPECT_EQ(m.plane, c.plane);
        if (*c.log == '\0') {
            EXPECT_EQ(added, "");
        } else {
            // Without this guard a shorter log would make the size_t subtraction below wrap round,
            // and substr would throw instead of reporting the text.
            ASSERT_GE(added.size(), strlen(c.log)) << added;
            EXPECT_EQ(added.substr(added.size() - strlen(c.log)), c.log);
            // The first newline being the last character proves that exactly one line was added;
            // the tail comparison above leaves open what precedes the message.
            EXPECT_EQ(added.find('\n'), added.size() - 1) << "one line: " << added;
        }
    }
}

// The fourth corner 1 mm off the plane of the other three: over the
// flatness tolerance (about 1.4e-5 m here), so the area is the sum over the
// library's two triangles (2 3 0) and (0 1 2), not the Newell area.
TEST_F(SurveyGeometry, NonFlatQuadrilateralSumsTriangles)
{
    PolygonMeasure_t m;
    CalPolygonMeasure({V(0, 0), V(10, 0), V(10, 10), V(0, 10, 0.001)}, &m);
    // Triangle (0 1 2) is level with area 50. Triangle (2 3 0) has the cross product (0.01, -0.01,
    // 100), and half its length is the second term.
    double triangles = 50 + 0.5 * sqrt(100.0 * 100.0 + 2 * 0.01 * 0.01);
    double newell = 0.5 * sqrt(200.0 * 200.0 + 2 * 0.01 * 0.01);
    EXPECT_NEAR(m.A3, triangles, 1e-10);
    // The two formulas differ by only about 2.5e-7 (100.0000005 against 100.00000025), so the
    // tolerance of 1e-10 above is what tells them apart.
    EXPECT_GT(fabs(m.A3 - newell), 1e-7);
    EXPECT_DOUBLE_EQ(m.A2, 100);
}

TEST_F(SurveyGeometry, CleanedRingRunsCounterClockwiseFromItsLeastVertex)
{
    // Starts on a plane that is wrong for this ring, so that finding XY afterwards proves the call
    // wrote it.
    ProjectionPlane plane = ProjectionPlane::XZ;
    std::vector<DrawPoint> ring = NormalizePolygonPoints({V(10, 10), V(10, 0), V(0, 0), V(0, 10)}, plane);
    ASSERT_EQ(ring.size(), 4u);
    EXPECT_EQ(plane, ProjectionPlane::XY);
    const double want[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(ring[i].x, want[i][0]) << i;
        EXPECT_EQ(ring[i].y, want[i][1]) << i;
    }
    // A crossing ring keeps its drawing order and first vertex.
    ring = NormalizePolygonPoints({V(10, 10), V(0, 0), V(10, 0), V(0, 10)}, plane);
    ASSERT_EQ(ring.size(), 4u);
    EXPECT_EQ(ring[0].x, 10);
    EXPECT_EQ(ring[1].x, 0);
}

TEST_F(SurveyGeometry, ShortRings)
{
    // Two points are measured there and back: 5 + 5 = 10 in plan, and 13 + 13 = 26 in space for
    // the offsets 3, 4, 12. A single point has no length, and fewer than three vertices have no
    // area.
    EXPECT_EQ(CalPolygonPerimeter2D({V(0, 0), V(3, 4)}), 10);
    EXPECT_EQ(CalPolygonPerimeter3D({V(0, 0, 0), V(3, 4, 12)}), 26);
    EXPECT_EQ(CalPolygonPerimeter2D({V(3, 4)}), 0);
    EXPECT_EQ(CalArea2D({V(0, 0), V(3, 4)}), 0);
    EXPECT_EQ(CalRobustSurfaceArea3D({V(0, 0), V(3, 4, 1)}, ProjectionPlane::XY), 0);
}

// Past the capture's bound the quadratic steps do not run.
TEST_F(SurveyGeometry, RefusesMoreThanTenThousandVertices)
{
    std::vector<DrawPoint> ring;
    for (int i = 0; i < DRAW_POINTS_MAX + 1; i++) {
        // Spreads the vertices evenly on a circle of radius 100, so no two coincide and no edges
        // cross; the count is then the one reason to refuse the ring.
        double a = 2 * M_PI * i / (DRAW_POINTS_MAX + 1);
        ring.push_back(V(100 * cos(a), 100 * sin(a)));
    }
    PolygonMeasure_t m;
    CalPolygonMeasure(ring, &m);
    EXPECT_EQ(m.P2, 0);
    EXPECT_EQ(m.A2, 0);
    EXPECT_NE(Logs().find("Polygon of 10001 vertices over 10000: area calculation skipped\r\n"), std::string::npos);
    // Dropping one vertex leaves exactly DRAW_POINTS_MAX, which must still be accepted. The
    // slightly wider gap barely changes the area, so it stays within 1 of the circle's 31415.9.
    ring.pop_back();
    CalPolygonMeasure(ring, &m);
    EXPECT_NEAR(m.A2, M_PI * 100 * 100, 1);
}

double Rel(double got, double want)
{
    // The error is relative for expected values above 1 and absolute below, which avoids dividing
    // by zero or by something tiny.
    return fabs(got - want) / std::max(1.0, fabs(want));
}

// Measures every ring of an oracle corpus; check gives a failure text or "".
template <typename Check>
void MeasureCorpus(const char *mode, size_t count, Check check)
{
    std::vector<CorpusRing> corpus = OracleCorpus(mode, (int)count);
    // A missing or short corpus has to fail here; otherwise the loop would run over fewer rings
    // and the test could pass without measuring anything.
    ASSERT_EQ(corpus.size(), count);
    for (size_t k = 0; k < corpus.size(); k++) {
        PolygonMeasure_t m;
        CalPolygonMeasure(corpus[k].points, &m);
        std::string fault = check(m, corpus[k].expect);
        // The first bad ring ends the run, and the message gives its index and vertex count so
        // that it can be measured alone.
        ASSERT_EQ(fault, "") << mode << " ring " << k << " of " << corpus[k].points.size();
    }
}

// Star-shaped rings of 3 to 100 vertices at projected-coordinate offsets,
// both windings: shapely's area and length; flat, so 3D equals 2D.
TEST_F(SurveyGeometry, SimpleRingsAgainstShapely)
{
    // For this mode want holds the area, then the length. The 3D values are compared with the
    // measured 2D ones, since a level ring has no separate expectation.
    MeasureCorpus("simple", 500, [](const PolygonMeasure_t &m, const std::vector<double> &want) {
        if (Rel(m.A2, want[0]) > 1e-9 || Rel(m.A3, m.A2) > 1e-9)
            return "area " + std::to_string(m.A2) + " " + std::to_string(m.A3);
        if (Rel(m.P2, want[1]) > 1e-9 || Rel(m.P3, m.P2) > 1e-12)
            return "length " + std::to_string(m.P2);
        // A lambda without a declared return type needs the same type from each return, so this is
        // a std::string and not a bare literal.
        return std::string();
    });
}

// One crossing between two swapped neighbours: the two lobes, as
// make_valid splits the ring.
TEST_F(SurveyGeometry, SingleCrossingAgainstMakeValid)
{
    MeasureCorpus("crossing", 50, [](const PolygonMeasure_t &m, const std::vector<double> &want) {
        if (Rel(m.A2, want[0]) > 1e-9 || Rel(m.A3, m.A2) > 1e-9)
            return "area " + std::to_string(m.A2) + " " + std::to_string(m.A3);
        return std::string();
    });
}

// Non-flat rings already clean (counter-clockwise from the least vertex,
// plane XY): the 3D area is the sum over the library's own triangles.
TEST_F(SurveyGeometry, NonFlatAreaOverLibraryTriangles)
{
    MeasureCorpus("nonflat", 200, [](const PolygonMeasure_t &m, const std::vector<double> &want) {
        if (m.plane != ProjectionPlane::XY)
            return std::string("plane");
        // A surface that is not level must be larger than its plan projection, so A3 equal to A2
        // would mean that the heights were ignored.
        if (fabs(m.A3 - want[0]) / want[0] > 1e-9 || m.A3 <= m.A2)
            return "area " + std::to_string(m.A3);
        return std::string();
    });
}

}  // namespace
