// plane TASK: positions into the plane coordinates of the task's system, as
// the survey model thread loads and converts them.
#include <stdio.h>

#include "survey_tool/survey_tool.h"
#include "tools/sqlite3/sql.h"
#include "tools/sqlite3/sql_model_cs.h"

using namespace Taleso;

int SurveyPlane(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: survey_tool [--root DIR] plane TASK <\"lon lat h\" lines\n");
        return 2;
    }
    std::map<std::string, long> mark = SurveyToolLogMark();
    if (SurveyToolOpenTask(argv[1]) != 0) {
        SurveyToolPrintLogSince(mark, stdout);
        return 1;
    }
    TLVerAdjustmentNew adj;
    // A reference, not a copy: SetCoordinateSystem gets the slot's address, and the tests below
    // read what it left there.
    std::atomic<CoordSystemFileStatus_e> &slot = g_CoordSysStatus[0];
    int read = GetCurrentCoordinateJson();
    if (read == 0)
        SetCoordinateSystem(&slot, &adj);
    printf("GetCurrentCoordinateJson: %d\n", read);
    printf("slot: %s\n", slot == COORD_SYSTEM_OPENED ? "COORD_SYSTEM_OPENED" : "COORD_SYSTEM_NONE");
    // The log is printed ahead of the results, so lines written during the conversions are not
    // among those shown.
    SurveyToolPrintLogSince(mark, stdout);

    char line[512];
    int lineno = 0, status = 0;
    while (fgets(line, sizeof(line), stdin)) {
        double v[3];
        if (SurveyToolReadLine(line, ++lineno, v, 3) != 0) {
            status = 1;
            continue;
        }
        XYH xyh;
        // Input is longitude first but BLH is given latitude first, hence the swap: for "114 30
        // 50", 30 is passed before 114. Without an opened system xyh is printed as constructed,
        // which keeps one output line per readable input line.
        if (slot == COORD_SYSTEM_OPENED)
            WGS84LBHToPlanexyh(BLH(AngleUtil::Angle2Radian(v[1]), AngleUtil::Angle2Radian(v[0]), v[2]), xyh);
        printf("%.6f %.6f %.6f\n", xyh.x, xyh.y, xyh.h);
    }
    sql_close();
    return status;
}
