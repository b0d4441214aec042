// delete-point TASK NAME: the soft delete of every point of that name.
#include <stdio.h>

#include "survey_tool/survey_tool.h"
#include "tools/sqlite3/sql.h"

int SurveyDeletePoint(int argc, char **argv)
{
    std::map<std::string, long> mark = SurveyToolLogMark();
    int start = SurveyToolStartTask(argc, argv, 2, "delete-point: TASK NAME wanted");
    if (start != 0)
        return start;
    int rc = sql_update(sql_table[FEATURE_POINT], "DELETE_MARK", 1, "NAME", argv[2]);
    printf("result %d\n", rc);
    sql_close();
    SurveyToolPrintLogSince(mark, stdout);
    return rc == 0 ? 0 : 1;
}
