// delete-point TASK NAME: the soft delete of every point of that name.
#include <stdio.h>

#include "survey_tool/survey_tool.h"
#include "tools/sqlite3/sql.h"

int SurveyDeletePoint(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "delete-point: TASK NAME wanted\n");
        return 2;
    }
    std::map<std::string, long> mark = SurveyToolLogMark();
    if (SurveyToolOpenTask(argv[1]) != 0)
        return 1;
    int rc = sql_update(sql_table[FEATURE_POINT], "DELETE_MARK", 1, "NAME", argv[2]);
    printf("result %d\n", rc);
    sql_close();
    SurveyToolPrintLogSince(mark, stdout);
    return rc == 0 ? 0 : 1;
}
