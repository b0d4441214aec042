// compensate: the fused position moved by its east, north and up offsets.
#include <stdio.h>

#include "survey_tool/survey_tool.h"
#include "tools/sqlite3/sql_model_cs.h"

int SurveyCompensate(int argc, char **argv)
{
    char line[512];
    int lineno = 0, status = 0;
    while (fgets(line, sizeof(line), stdin)) {
        double v[6], out[3];
        if (SurveyToolReadLine(line, ++lineno, v, 6) != 0) {
            status = 1;
            continue;
        }
        GetRtkPositionCompensation(v, v + 3, out);
        printf("%.12f %.12f %.6f\n", out[0], out[1], out[2]);
    }
    return status;
}
