// survey_tool from the shell, against tools written elsewhere.
#include <math.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/test_root.h"

namespace {

class SurveyToolTest : public TestRoot {
protected:
    // Runs a command line with the text as its standard input; the rows of
    // numbers it prints.
    std::vector<std::vector<double>> Rows(const std::string &cmd, const std::string &input, int *status = nullptr)
    {
        std::string in = root_ + "/input.txt";
        FILE *f = fopen(in.c_str(), "w");
        fputs(input.c_str(), f);
        fclose(f);
        std::istringstream out(ShellOutput(cmd + " <" + in, status));
        std::vector<std::vector<double>> rows;
        std::string line;
        while (std::getline(out, line)) {
            std::istringstream ls(line);
            std::vector<double> v;
            double x;
            while (ls >> x)
                v.push_back(x);
            if (!v.empty())
                rows.push_back(v);
        }
        return rows;
    }
};

TEST_F(SurveyToolTest, GeodeticAgreesWithCartConvert)
{
    if (!HaveTool("CartConvert"))
        GTEST_SKIP() << "CartConvert (geographiclib-tools) missing";
    // Points from the Earth's crust to a satellite's height, poles and
    // equator included.
    std::string in = "-2.1e6 4.8e6 3.6e6\n0 0 6356752.314245\n0 0 -6400000\n6378137 0 0\n-6378137 1 0\n";
    const double radius[] = {6340000, 6371000, 6390000, 26560000};
    int i = 0;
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
    ASSERT_GT(ref.size(), 100u);
    ASSERT_EQ(got.size(), ref.size());
    for (size_t k = 0; k < ref.size(); k++) {
        ASSERT_EQ(got[k].size(), 3u);
        EXPECT_NEAR(got[k][0], ref[k][0], 1e-9) << k;
        EXPECT_NEAR(got[k][1], ref[k][1], 1e-9) << k;
        EXPECT_NEAR(got[k][2], ref[k][2], 1e-3) << k;
    }
    EXPECT_NEAR(got[0][0], 34.67390956342, 1e-9);
    EXPECT_NEAR(got[0][1], 113.62937773066, 1e-9);
    EXPECT_NEAR(got[0][2], -14369.065820, 1e-3);
}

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
    EXPECT_NE(status, 0);
    ASSERT_EQ(got.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t k = 0; k < got.size(); k++) {
        ASSERT_EQ(got[k].size(), 3u);
        EXPECT_NEAR(got[k][0], cases[k].lon, cases[k].tol) << cases[k].in;
        EXPECT_NEAR(got[k][1], cases[k].lat, cases[k].tol) << cases[k].in;
        EXPECT_NEAR(got[k][2], cases[k].h, 1e-6) << cases[k].in;
    }
}

} // namespace
