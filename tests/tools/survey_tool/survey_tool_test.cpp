// survey_tool from the shell, against tools written elsewhere.
#include <math.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/test_root.h"
#include "tools/sqlite3/task_db.h"

namespace {

// Runs a command line with the text as its standard input (a file in
// folder); the rows of numbers it prints.
std::vector<std::vector<double>> Rows(const std::string &folder, const std::string &cmd, const std::string &input,
                                      int *status = nullptr, std::string *text = nullptr)
{
    // Each call overwrites the same file, so a folder serves one call at a time.
    std::string in = folder + "/input.txt";
    FILE *f = fopen(in.c_str(), "w");
    fputs(input.c_str(), f);
    fclose(f);
    std::string all = ShellOutput(cmd + " <" + in, status);
    if (text)
        *text = all;
    std::istringstream out(all);
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(out, line)) {
        std::istringstream ls(line);
        std::vector<double> v;
        double x;
        // Reading stops at the first word that is not a number, so a line such as "slot:
        // COORD_SYSTEM_OPENED" leaves v empty and gives no row. A caller that needs such lines
        // takes them from text.
        while (ls >> x)
            v.push_back(x);
        if (!v.empty())
            rows.push_back(v);
    }
    return rows;
}

class SurveyToolTest : public TestRoot {
protected:
    std::vector<std::vector<double>> Rows(const std::string &cmd, const std::string &input, int *status = nullptr)
    {
        return ::Rows(root_, cmd, input, status);
    }
};

// Converts earth-centred coordinates to latitude, longitude and height and holds them against
// CartConvert row by row, so both tools are given the same text in the same order.
TEST_F(SurveyToolTest, GeodeticAgreesWithCartConvert)
{
    if (!HaveTool("CartConvert"))
        GTEST_SKIP() << "CartConvert (geographiclib-tools) missing";
    // Points from the Earth's crust to a satellite's height, poles and
    // equator included.
    std::string in = "-2.1e6 4.8e6 3.6e6\n0 0 6356752.314245\n0 0 -6400000\n6378137 0 0\n-6378137 1 0\n";
    const double radius[] = {6340000, 6371000, 6390000, 26560000};
    int i = 0;
    // 25 latitudes by 9 longitudes give 225 points, 230 with the five above. Nine is one more than
    // a multiple of four, so each latitude starts one radius further on and the heights mix over
    // the grid.
    for (double lat = -89.9; lat < 90; lat += 7.3)
        for (double lon = -179.5; lon < 180; lon += 41.7) {
            double r = radius[i++ % 4], phi = lat * M_PI / 180, lam = lon * M_PI / 180;
            char line[128];
            snprintf(line, sizeof(line), "%.4f %.4f %.4f\n", r * cos(phi) * cos(lam), r * cos(phi) * sin(lam),
                     r * sin(phi));
            in += line;
        }
    std::vector<std::vector<double>> ref = Rows("CartConvert -r -p 9", in);
    int status;
    std::vector<std::vector<double>> got = Rows(SURVEY_TOOL_BIN " geodetic", in, &status);
    EXPECT_EQ(status, 0);
    // Without this an empty reference and an empty result would agree and the loop would check
    // nothing.
    ASSERT_GT(ref.size(), 100u);
    ASSERT_EQ(got.size(), ref.size());
    for (size_t k = 0; k < ref.size(); k++) {
        ASSERT_EQ(got[k].size(), 3u);
        // 1e-9 degrees is about 0.1 mm on the ground; heights are held to 1 mm.
        EXPECT_NEAR(got[k][0], ref[k][0], 1e-9) << k;
        EXPECT_NEAR(got[k][1], ref[k][1], 1e-9) << k;
        EXPECT_NEAR(got[k][2], ref[k][2], 1e-3) << k;
    }
    // Fixed figures for the first point, some 14 km below the ellipsoid, so that the result does
    // not rest on CartConvert alone.
    EXPECT_NEAR(got[0][0], 34.67390956342, 1e-9);
    EXPECT_NEAR(got[0][1], 113.62937773066, 1e-9);
    EXPECT_NEAR(got[0][2], -14369.065820, 1e-3);
}

// Each line is longitude, latitude and height, then a shift in metres east, north and up. One
// metre east on the equator is 180 / (pi * 6378137) = 8.983153e-06 degrees. For the shifted points
// tol is half a unit of the last digit written, 0.5e-12 in that case; the unshifted one must come
// back within 1e-12.
TEST_F(SurveyToolTest, CompensateGivesThePrintedDigits)
{
    struct Case {
        const char *in;
        double lon, lat, h, tol;
    } cases[] = {
        {"0 0 0 1 0 0", 8.983153e-06, 0, 0, 0.5e-12},
        {"0 0 0 0 1 0", 0, 9.043695e-06, 0, 0.5e-12},
        {"120 30 50 1 1 -2", 120.0000103641, 30.0000090209, 48, 0.5e-10},
        {"-73.987654321098 -45.123456789012 12.5 0 0 0", -73.987654321098, -45.123456789012, 12.5, 1e-12},
    };
    std::string in;
    for (const Case &c : cases)
        in += std::string(c.in) + "\n";
    in += "1 2 3\n"; // too short: reported, the rest still done
    int status;
    std::vector<std::vector<double>> got = Rows(SURVEY_TOOL_BIN " compensate 2>/dev/null", in, &status);
    // The short line makes the exit status non-zero, yet the four good ones must each give a row.
    EXPECT_NE(status, 0);
    ASSERT_EQ(got.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t k = 0; k < got.size(); k++) {
        ASSERT_EQ(got[k].size(), 3u);
        EXPECT_NEAR(got[k][0], cases[k].lon, cases[k].tol) << cases[k].in;
        EXPECT_NEAR(got[k][1], cases[k].lat, cases[k].tol) << cases[k].in;
        EXPECT_NEAR(got[k][2], cases[k].h, 1e-6) << cases[k].in;
    }
}

class SurveyToolPlaneTest : public TaskDbTest {};

// The task's stored system with a Helmert set, another ellipsoid and a
// vertical fitting, against PROJ's pipeline and the fitting worked out here.
TEST_F(SurveyToolPlaneTest, PlaneAgreesWithCctAndTheFitting)
{
    if (!HaveTool("cct"))
        GTEST_SKIP() << "cct (proj-bin) missing";
    const double a[6] = {12.5, 2e-5, -3e-5, 1e-11, -2e-11, 3e-11}, x0 = 3300000, y0 = 500000;
    char fit[256];
    snprintf(fit, sizeof(fit),
             "\"fittingParameter\":{\"a0\":%.17g,\"a1\":%.17g,\"a2\":%.17g,\"a3\":%.17g,\"a4\":%.17g,"
             "\"a5\":%.17g,\"x0\":%.17g,\"y0\":%.17g,\"method\":0,\"use\":true}",
             a[0], a[1], a[2], a[3], a[4], a[5], x0, y0);
    std::string cs = std::string("{\"ellipsoid\":{\"a\":6378245,\"invf\":298.3},"
                                 "\"towgs84\":[15.8,-154.4,-82.3,0.5,-0.2,0.3,1.2],"
                                 "\"projection\":{\"type\":\"TM\",\"lat0\":0,\"lon0\":117,\"k0\":1,"
                                 "\"x0\":500000,\"y0\":0},") +
                     fit + "}";
    std::string stored = "{\"jsonCS\":\"";
    // The system is stored as a JSON string inside JSON, so its quotes are escaped. It holds no
    // backslash that would need the same, and no single quote that would end the SQL literal.
    for (char c : cs)
        stored += c == '"' ? std::string("\\\"") : std::string(1, c);
    stored += "\"}";
    MakeTask(SCHEMA_INTEGER_KEY, "INSERT INTO TASK_PARAM VALUES('CURRENT_COORDINATE','" + stored + "');\n");

    std::string in;
    // Both steps are exact in binary, so the end values are reached: 11 latitudes by 5 longitudes,
    // the 55 rows expected below.
    for (double lat = 20; lat <= 45; lat += 2.5)
        for (double lon = 114; lon <= 120; lon += 1.5) {
            char line[96];
            snprintf(line, sizeof(line), "%.9f %.9f %.3f\n", lon, lat, 10 + lat * 20);
            in += line;
        }
    // towgs84 leads from the task's ellipsoid to WGS84, so points coming from WGS84 take the
    // Helmert step inverted.
    std::vector<std::vector<double>> ref = Rows(
        root_,
        "sed 's/$/ 0/' | cct -d 6 +proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=cart "
        "+ellps=WGS84 +step +inv +proj=helmert +x=15.8 +y=-154.4 +z=-82.3 +rx=0.5 +ry=-0.2 +rz=0.3 +s=1.2 "
        "+convention=position_vector +step +inv +proj=cart +ellps=krass +step +proj=tmerc +lat_0=0 +lon_0=117 "
        "+k=1 +x_0=500000 +y_0=0 +ellps=krass",
        in);
    int status;
    std::string text;
    std::vector<std::vector<double>> got =
        Rows(root_, SURVEY_TOOL_BIN " --root " + root_ + " plane T1", in, &status, &text);
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("GetCurrentCoordinateJson: 0\nslot: COORD_SYSTEM_OPENED\n"), std::string::npos) << text;
    EXPECT_NE(text.find("UCC_SetVerticalAdjustmentParameterNew sucess"), std::string::npos) << text;
    ASSERT_EQ(ref.size(), 55u);
    ASSERT_EQ(got.size(), ref.size()) << text;
    for (size_t k = 0; k < ref.size(); k++) {
        // cct prints easting first, the tool northing first, hence the swap.
        double x = ref[k][1], y = ref[k][0], dx = x - x0, dy = y - y0;
        // The fitted surface is subtracted from the height. 1000 km north of x0, on y0, it is 12.5
        // + 2e-5 * 1e6 + 1e-11 * 1e12 = 42.5 m, far above the 1 mm allowed.
        double h = ref[k][2] - (a[0] + a[1] * dx + a[2] * dy + a[3] * dx * dx + a[4] * dx * dy + a[5] * dy * dy);
        EXPECT_NEAR(got[k][0], x, 0.001) << k;
        EXPECT_NEAR(got[k][1], y, 0.001) << k;
        EXPECT_NEAR(got[k][2], h, 0.001) << k;
    }

    // A stored value that does not parse: no system, plane coordinates 0.
    ASSERT_EQ(Shell("UPDATE TASK_PARAM SET VALUE='{' WHERE NAME='CURRENT_COORDINATE';"), "");
    got = Rows(root_, SURVEY_TOOL_BIN " --root " + root_ + " plane T1", "120 30 50\n", &status, &text);
    EXPECT_NE(text.find("slot: COORD_SYSTEM_NONE\n"), std::string::npos) << text;
    EXPECT_NE(text.find("UCC_SetCoordSystem failed, error:2"), std::string::npos) << text;
    ASSERT_EQ(got.size(), 1u);
    // The height is zeroed too; the 50 given is not passed through.
    EXPECT_EQ(got[0], (std::vector<double>{0, 0, 0}));

    // A task that is not there.
    Rows(root_, SURVEY_TOOL_BIN " --root " + root_ + " plane T2 2>/dev/null", "120 30 50\n", &status);
    EXPECT_NE(status, 0);
}

} // namespace
