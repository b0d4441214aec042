// survey_tool measure: a figure from the shell, values and log lines.
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/test_root.h"

namespace {

using SurveyToolMeasure = TestRoot;

// Compares the tool's printed figures with ones worked by hand, labels and decimals included. The
// crossed polygon is two triangles of 25 each, hence an area of 50, and its outline is 2 * 10 + 2
// * 14.142136 = 48.284271.
TEST_F(SurveyToolMeasure, FiguresByMode)
{
    struct {
        const char *mode, *input, *want;
    } const cases[] = {
        {"polygon", "0 0 2\n10 10 2\n10 0 2\n0 10 2\n",
         "P2 48.284271\nP3 48.284271\nA2 50.000000\nA3 50.000000\nheight 0.000000\nslope 0.000000\nplane XY\n"
         "log: [INFO] [*] Self-intersecting polygon: calculated as two regions\n"},
        {"polygon", "0 5 0\n10 5 0\n10 5 3\n0 5 3\n",
         "P2 20.000000\nP3 26.000000\nA2 0.000000\nA3 30.000000\nheight 0.000000\nslope 0.000000\nplane XZ\n"},
        {"twopoint", "0 0 0\n3 4 -5\n",
         "P2 5.000000\nP3 7.071068\nA2 0.000000\nA3 0.000000\nheight -5.000000\nslope 45.000000\nplane -\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        std::string in = root_ + "/input.txt";
        FILE *f = fopen(in.c_str(), "w");
        fputs(c.input, f);
        fclose(f);
        int status;
        std::string out = ShellOutput(std::string(SURVEY_TOOL_BIN " --root '") + root_ + "' measure " + c.mode +
                                          " <" + in,
                                      &status);
        EXPECT_EQ(status, 0);
        std::string want = c.want;
        // The first '*' in want stands for text of varying length, so only the parts before and
        // after it are compared; a case without one must match exactly.
        size_t star = want.find('*');
        if (star == std::string::npos) {
            EXPECT_EQ(out, want);
            continue;
        }
        // The log line's time stamp varies.
        ASSERT_GT(out.size(), want.size()) << out;
        EXPECT_EQ(out.substr(0, star), want.substr(0, star));
        // The tail is counted back from the end of out; the size check above keeps that
        // subtraction from wrapping.
        EXPECT_EQ(out.substr(out.size() - (want.size() - star - 1)), want.substr(star + 1));
    }
    int status;
    ShellOutput(SURVEY_TOOL_BIN " measure circle </dev/null 2>&1", &status);
    // status is a wait status, so the exit code is taken out of it before the comparison.
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
