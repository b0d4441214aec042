// points TASK: the task's point library as the survey model reads it.
#include <stdio.h>

#include <vector>

#include "survey_tool/survey_tool.h"
#include "tools/sqlite3/sql.h"

int SurveyPoints(int argc, char **argv)
{
    std::map<std::string, long> mark = SurveyToolLogMark();
    int start = SurveyToolStartTask(argc, argv, 1, "points: TASK wanted");
    if (start != 0)
        return start;
    // sql_get_BLH gets a bare pointer and no capacity, so the buffer is made for the full
    // SQL_POINT_LIB_MAX entries beforehand.
    std::vector<CoordinateLib_t> lib(SQL_POINT_LIB_MAX, CoordinateLib_t{});
    // A negative count skips the loop and gives exit status 1; an empty library prints "points 0"
    // and succeeds.
    int n = sql_get_BLH(lib.data());
    printf("points %d\n", n);
    for (int i = 0; i < n; i++)
        printf("%d %s %.10f %.10f %.4f base %d method %d\n", lib[i].id, lib[i].name, lib[i].lat, lib[i].lon,
               lib[i].ali, lib[i].is_base, lib[i].IfSendCloud);
    sql_close();
    SurveyToolPrintLogSince(mark, stdout);
    return n < 0 ? 1 : 0;
}
