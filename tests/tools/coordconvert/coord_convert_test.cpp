/*
 * Checks the conversion of WGS84 positions to plane coordinates against PROJ's command-line tools,
 * then the vertical fitting, refused definitions and loads racing with conversions. The loaded
 * coordinate system is shared by the whole process, so a test loads its own before it converts.
 * For the comparisons, Grid makes the points, RunProj gives one reference row per point and Plane
 * converts the same point, matched by index. In the results x is the northing and y the easting,
 * the reverse of PROJ's column order.
 */
#include "tools/coordconvert/TLCoordinateConvert.h"

#include <math.h>
#include <stdio.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/test_root.h"

using namespace Taleso;

namespace {

struct Geo {
    double lon, lat, h; // degrees, metres
};

// Longitudes within 3 degrees of lon0, latitudes from -80 to 80, heights
// from below the ellipsoid to an aircraft's.
std::vector<Geo> Grid(double lon0)
{
    std::vector<Geo> g;
    int i = 0;
    // 33 latitudes by 13 longitudes, 429 points; both steps are exact in binary, so the end values
    // are included. With 13 points to a row, the height follows the longitude, from -30 m at the
    // western edge to 8750.4 m at the eastern.
    for (double lat = -80; lat <= 80; lat += 5)
        for (double dl = -3; dl <= 3; dl += 0.5)
            g.push_back({lon0 + dl, lat + 0.123, -30.0 + 731.7 * (i++ % 13)});
    return g;
}

class CoordConvertTest : public TestRoot {
protected:
    // Runs a PROJ tool once over the whole grid: one line of three numbers
    // per point ("lon lat h" in, "easting northing h" out).
    std::vector<std::vector<double>> RunProj(const std::string &tool, const std::vector<Geo> &pts)
    {
        std::string in = root_ + "/points.txt";
        FILE *f = fopen(in.c_str(), "w");
        // cct takes a time as fourth coordinate, given as 0; cs2cs gets three numbers. Twelve
        // decimals of a degree are about a ten-thousandth of a millimetre, far below the
        // tolerances used.
        for (const Geo &p : pts)
            fprintf(f, "%.12f %.12f %.6f%s\n", p.lon, p.lat, p.h, tool.rfind("cct", 0) == 0 ? " 0" : "");
        fclose(f);
        int status;
        std::istringstream out(ShellOutput(tool + " <" + in, &status));
        EXPECT_EQ(status, 0) << tool;
        std::vector<std::vector<double>> rows;
        std::string line;
        while (std::getline(out, line)) {
            std::istringstream ls(line);
            std::vector<double> v(3);
            // A line without three numbers is dropped, which would shift the later rows; the count
            // check below reveals it. That check does not stop the test, so callers assert the
            // size again before indexing.
            if (ls >> v[0] >> v[1] >> v[2])
                rows.push_back(v);
        }
        EXPECT_EQ(rows.size(), pts.size()) << tool;
        return rows;
    }

    // BLH takes latitude before longitude, in radians, while Geo holds longitude first, in
    // degrees. A failed conversion is recorded but xyh is still returned.
    static XYH Plane(const Geo &p)
    {
        XYH xyh;
        EXPECT_EQ(WGS84LBHToPlanexyh(BLH(AngleUtil::Angle2Radian(p.lat), AngleUtil::Angle2Radian(p.lon), p.h), xyh),
                  TL_PROJ_ERROR_CODE_OK);
        return xyh;
    }
};

// The seven towgs84 values are three shifts in metres, three rotations in arc-seconds and a scale
// in parts per million, as in the cct pipeline below.
const char kHelmertCs[] =
    "{\"ellipsoid\":{\"a\":6378245,\"invf\":298.3},"
    "\"towgs84\":[15.8,-154.4,-82.3,0.5,-0.2,0.3,1.2],"
    "\"projection\":{\"type\":\"TM\",\"lat0\":0,\"lon0\":117,\"k0\":1,\"x0\":500000,\"y0\":0}}";

TEST_F(CoordConvertTest, PlaneAgreesWithCs2csWithinThreeDegreesOfTheMeridian)
{
    if (!HaveTool("cs2cs"))
        GTEST_SKIP() << "cs2cs (proj-bin) missing";
    // Each case states one system twice, as our definition and as PROJ's; lon0 centres the grid on
    // its meridian.
    struct Case {
        const char *cs;
        const char *proj;
        double lon0;
    } cases[] = {
        {"{\"ellipsoid\":{\"a\":6378137,\"invf\":298.257223563},"
         "\"projection\":{\"type\":\"TM\",\"lat0\":0,\"lon0\":117,\"k0\":1,\"x0\":500000,\"y0\":0}}",
         "+proj=longlat +ellps=WGS84 +to +proj=tmerc +lat_0=0 +lon_0=117 +k=1 +x_0=500000 +y_0=0 +ellps=WGS84", 117},
        // Another ellipsoid, origin latitude, scale and false northing.
        {"{\"ellipsoid\":{\"a\":6378140,\"invf\":298.257},"
         "\"projection\":{\"type\":\"TM\",\"lat0\":25.5,\"lon0\":-75,\"k0\":0.9996,\"x0\":300000,\"y0\":-1000000}}",
         "+proj=longlat +a=6378140 +rf=298.257 +to +proj=tmerc +lat_0=25.5 +lon_0=-75 +k=0.9996 +x_0=300000 "
         "+y_0=-1000000 +a=6378140 +rf=298.257",
         -75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cs);
        ASSERT_EQ(UCC_SetCoordSystem(c.cs), TL_PROJ_ERROR_CODE_OK);
        std::vector<Geo> pts = Grid(c.lon0);
        std::vector<std::vector<double>> ref = RunProj(std::string("cs2cs -f %.6f ") + c.proj, pts);
        ASSERT_EQ(ref.size(), pts.size());
        for (size_t i = 0; i < pts.size(); i++) {
            XYH xyh = Plane(pts[i]);
            ASSERT_NEAR(xyh.x, ref[i][1], 0.001) << pts[i].lon << " " << pts[i].lat;
            ASSERT_NEAR(xyh.y, ref[i][0], 0.001) << pts[i].lon << " " << pts[i].lat;
            // Without towgs84 there is no datum shift, so the height passes through, whichever
            // ellipsoid is set.
            ASSERT_NEAR(xyh.h, pts[i].h, 1e-9);
        }
    }
}

TEST_F(CoordConvertTest, HelmertAndAnotherEllipsoidAgreeWithCctPipeline)
{
    if (!HaveTool("cct"))
        GTEST_SKIP() << "cct (proj-bin) missing";
    ASSERT_EQ(UCC_SetCoordSystem(kHelmertCs), TL_PROJ_ERROR_CODE_OK);
    std::vector<Geo> pts = Grid(117);
    // The point whose fixed figures are checked at the end, so PROJ's live output covers it too.
    pts.push_back({120, 30, 50});
    // towgs84 leads from the local system to WGS84, so the helmert step runs inverted. The order
    // is degrees to radians, geocentric on WGS84, shift, geodetic on the local ellipsoid (krass,
    // the same 6378245 and 298.3), then the projection.
    std::vector<std::vector<double>> ref = RunProj(
        "cct -d 6 +proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=cart +ellps=WGS84 "
        "+step +inv +proj=helmert +x=15.8 +y=-154.4 +z=-82.3 +rx=0.5 +ry=-0.2 +rz=0.3 +s=1.2 "
        "+convention=position_vector +step +inv +proj=cart +ellps=krass +step +proj=tmerc +lat_0=0 +lon_0=117 "
        "+k=1 +x_0=500000 +y_0=0 +ellps=krass",
        pts);
    ASSERT_EQ(ref.size(), pts.size());
    for (size_t i = 0; i < pts.size(); i++) {
        XYH xyh = Plane(pts[i]);
        ASSERT_NEAR(xyh.x, ref[i][1], 0.001) << pts[i].lon << " " << pts[i].lat;
        ASSERT_NEAR(xyh.y, ref[i][0], 0.001) << pts[i].lon << " " << pts[i].lat;
        // Unlike in the test above, the datum shift changes the height, so it is compared with
        // PROJ's third column.
        ASSERT_NEAR(xyh.h, ref[i][2], 0.001) << pts[i].lon << " " << pts[i].lat;
    }
    // PROJ's printed figures for one point.
    XYH xyh = Plane({120, 30, 50});
    EXPECT_NEAR(xyh.x, 3323950.345693, 0.001);
    EXPECT_NEAR(xyh.y, 789452.534151, 0.001);
    EXPECT_NEAR(xyh.h, 97.440150, 0.001);
}

TEST_F(CoordConvertTest, VerticalFittingOnlyForMethodZeroAndUntilTheNextLoad)
{
    ASSERT_EQ(UCC_SetCoordSystem(kHelmertCs), TL_PROJ_ERROR_CODE_OK);
    std::vector<Geo> pts = Grid(117);
    // Reference results, taken before any fitting is set after the load.
    std::vector<XYH> plain;
    for (const Geo &p : pts)
        plain.push_back(Plane(p));

    TLVerAdjustmentNew fit;
    fit.a0 = 12.5;
    fit.a1 = 2e-5;
    fit.a2 = -3e-5;
    fit.a3 = 1e-11;
    fit.a4 = -2e-11;
    fit.a5 = 3e-11;
    fit.x0 = 3300000;
    fit.y0 = 500000;
    // Fitting applies only when it is switched on and the method is 0; each of the other two cases
    // breaks one condition.
    struct Case {
        bool use;
        int method;
        bool fitted;
    } cases[] = {{true, 0, true}, {false, 0, false}, {true, 1, false}};
    for (const Case &c : cases) {
        fit.bVerAdj = c.use;
        fit.method = c.method;
        UCC_SetVerticalAdjustmentParameterNew(fit);
        for (size_t i = 0; i < pts.size(); i++) {
            XYH xyh = Plane(pts[i]);
            double dx = plain[i].x - fit.x0, dy = plain[i].y - fit.y0;
            // A quadratic surface around (x0, y0), subtracted from the height. At dx = 1000 and dy
            // = 0 it is 12.5 + 0.02 + 0.00001 = 12.52001 m.
            double model = fit.a0 + fit.a1 * dx + fit.a2 * dy + fit.a3 * dx * dx + fit.a4 * dx * dy + fit.a5 * dy * dy;
            // Compared exactly, since the fitting may touch the height alone.
            ASSERT_EQ(xyh.x, plain[i].x);
            ASSERT_EQ(xyh.y, plain[i].y);
            ASSERT_NEAR(xyh.h, c.fitted ? plain[i].h - model : plain[i].h, 1e-9) << c.use << " " << c.method;
        }
    }
    // A new system starts without the earlier fitting.
    fit.bVerAdj = true;
    fit.method = 0;
    // Switched on just before the load, so a fitting that outlived it would show in the height
    // below.
    UCC_SetVerticalAdjustmentParameterNew(fit);
    ASSERT_EQ(UCC_SetCoordSystem(kHelmertCs), TL_PROJ_ERROR_CODE_OK);
    EXPECT_NEAR(Plane(pts[0]).h, plain[0].h, 1e-9);
}

TEST_F(CoordConvertTest, RefusedDefinitionsLeaveNoSystem)
{
    // Text that cannot be parsed, a missing or mistyped field and a wrong towgs84 count give one
    // code, an unknown projection type another, and well-formed but impossible numbers (negative
    // axis, zero scale) a third.
    struct Case {
        const char *cs;
        int code;
    } cases[] = {
        {nullptr, TL_PROJ_ERROR_CODE_INVAILD_CS_PARA},
        {"", TL_PROJ_ERROR_CODE_INVAILD_CS_PARA},
        {"{\"ellipsoid\":", TL_PROJ_ERROR_CODE_INVAILD_CS_PARA},
        {"{\"projection\":{\"type\":\"TM\",\"lat0\":0,\"lon0\":117,\"k0\":1,\"x0\":500000,\"y0\":0}}",
         TL_PROJ_ERROR_CODE_INVAILD_CS_PARA},
        {"{\"ellipsoid\":{\"a\":6378137,\"invf\":\"298.257223563\"},"
         "\"projection\":{\"type\":\"TM\",\"lat0\":0,\"lon0\":117,\"k0\":1,\"x0\":500000,\"y0\":0}}",
         TL_PROJ_ERROR_CODE_INVAILD_CS_PARA},
        {"{\"ellipsoid\":{\"a\":6378137,\"invf\":298.257223563},"
         "\"projection\":{\"type\":\"TM\",\"lat0\":0,\"lon0\":117,\"x0\":500000,\"y0\":0}}",
         TL_PROJ_ERROR_CODE_INVAILD_CS_PARA},
        {"{\"ellipsoid\":{\"a\":6378137,\"invf\":298.257223563},\"towgs84\":[1,2,3,4,5],"
         "\"projection\":{\"type\":\"TM\",\"lat0\":0,\"lon0\":117,\"k0\":1,\"x0\":500000,\"y0\":0}}",
         TL_PROJ_ERROR_CODE_INVAILD_CS_PARA},
        {"{\"ellipsoid\":{\"a\":6378137,\"invf\":298.257223563},"
         "\"projection\":{\"type\":\"LCC\",\"lat0\":0,\"lon0\":117,\"k0\":1,\"x0\":500000,\"y0\":0}}",
         TL_PROJ_ERROR_CODE_UNSUPPORT_PROJECT},
        {"{\"ellipsoid\":{\"a\":-6378137,\"invf\":298.257223563},"
         "\"projection\":{\"type\":\"TM\",\"lat0\":0,\"lon0\":117,\"k0\":1,\"x0\":500000,\"y0\":0}}",
         TL_PROJ_ERROR_CODE_INVAILD_PROJ_PARAMETERS},
        {"{\"ellipsoid\":{\"a\":6378137,\"invf\":298.257223563},"
         "\"projection\":{\"type\":\"TM\",\"lat0\":0,\"lon0\":117,\"k0\":0,\"x0\":500000,\"y0\":0}}",
         TL_PROJ_ERROR_CODE_INVAILD_PROJ_PARAMETERS},
    };
    for (const Case &c : cases) {
        // A good system is loaded before every case, so the failing conversion below shows that a
        // refused load also drops the system in force.
        ASSERT_EQ(UCC_SetCoordSystem(kHelmertCs), TL_PROJ_ERROR_CODE_OK);
        EXPECT_EQ(UCC_SetCoordSystem(c.cs), c.code) << (c.cs ? c.cs : "null");
        // Non-zero start values, so that the zeros below prove the outputs were cleared on
        // failure.
        XYH xyh(1, 2, 3);
        int status = 0;
        EXPECT_NE(WGS84LBHToPlanexyh(BLH(0.5, 2, 10), xyh, status), TL_PROJ_ERROR_CODE_OK);
        EXPECT_NE(status, TL_PROJ_ERROR_CODE_OK);
        EXPECT_EQ(xyh.x, 0);
        EXPECT_EQ(xyh.y, 0);
        EXPECT_EQ(xyh.h, 0);
    }
    // A non-finite position gets no plane coordinates either.
    ASSERT_EQ(UCC_SetCoordSystem(kHelmertCs), TL_PROJ_ERROR_CODE_OK);
    XYH xyh(1, 2, 3);
    EXPECT_NE(WGS84LBHToPlanexyh(BLH(NAN, 2, 10), xyh), TL_PROJ_ERROR_CODE_OK);
    EXPECT_EQ(xyh.x, 0);
}

// A conversion never sees a half-loaded system: with two systems loaded in
// turn, every result is exactly that of one of them.
TEST_F(CoordConvertTest, ConversionsDuringLoadsSeeOneWholeSystem)
{
    const char *cs[2] = {
        kHelmertCs,
        "{\"ellipsoid\":{\"a\":6378137,\"invf\":298.257223563},"
        "\"projection\":{\"type\":\"TM\",\"lat0\":10,\"lon0\":120,\"k0\":0.9996,\"x0\":250000,\"y0\":100}}",
    };
    // Longitude 119 lies within 3 degrees of both central meridians, 117 and 120.
    BLH p(AngleUtil::Angle2Radian(30), AngleUtil::Angle2Radian(119), 50);
    XYH want[2];
    // Both expected results come from the same code before the loader starts, so the comparison
    // below can be exact.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(UCC_SetCoordSystem(cs[i]), TL_PROJ_ERROR_CODE_OK);
        ASSERT_EQ(WGS84LBHToPlanexyh(p, want[i]), TL_PROJ_ERROR_CODE_OK);
    }
    std::atomic<bool> stop(false);
    std::thread loader([&] {
        for (int i = 0; !stop.load(); i++)
            UCC_SetCoordSystem(cs[i & 1]);
    });
    // Mismatches are counted, not asserted in the loop: a fatal assertion would return with the
    // loader still joinable, and destroying such a std::thread ends the process.
    int mixed = 0;
    for (int n = 0; n < 3000; n++) {
        XYH got;
        WGS84LBHToPlanexyh(p, got);
        // All three values must come from the same system; x from one and y from the other counts
        // as mixed.
        bool one = (got.x == want[0].x && got.y == want[0].y && got.h == want[0].h) ||
                   (got.x == want[1].x && got.y == want[1].y && got.h == want[1].h);
        mixed += !one;
    }
    stop = true;
    loader.join();
    EXPECT_EQ(mixed, 0);
}

} // namespace
