// confirm TASK MODE: a figure of the vertices on standard input ("x y z B L
// H" lines), placed by one draw calculation at its first vertex and
// confirmed into the task's GRAPHIC table.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "survey_tool/survey_tool.h"
#include "tools/sqlite3/draw_calc.h"
#include "tools/sqlite3/sql.h"
#include "tools/sqlite3/sql_graphic.h"

// The confirm and the reads print their texts on standard output; while
// they run it goes to standard error so that the results stand alone.
static int SwapStdout(int saved)
{
    fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
        return -1;
    }
    saved = dup(1);
    dup2(2, 1);
    return saved;
}

int SurveyConfirm(int argc, char **argv)
{
    static const char kUsage[] = "confirm: TASK polyline|polygon wanted";
    MeasureDrawType mode = DRAW_TYPE_POINT;
    if (argc >= 3 && strcmp(argv[2], "polyline") == 0)
        mode = DRAW_TYPE_POLYLINE;
    else if (argc >= 3 && strcmp(argv[2], "polygon") == 0)
        mode = DRAW_TYPE_POLYGON;
    std::map<std::string, long> mark = SurveyToolLogMark();
    int status = SurveyToolStartTask(mode == DRAW_TYPE_POINT ? 0 : argc, argv, 2, kUsage);
    if (status != 0)
        return status;
    std::vector<DrawPoint> points;
    char line[512];
    for (int lineno = 1; fgets(line, sizeof(line), stdin); lineno++) {
        double v[6];
        if (SurveyToolReadLine(line, lineno, v, 6) == 0)
            points.push_back(DrawPoint{v[0], v[1], v[2], v[3], v[4], v[5]});
        else
            status = 1;
    }
    ClearGraphicId(); // as the task page does when it opens a task
    SetMeasureDrawType(mode);
    pthread_mutex_lock(&draw_mutex);
    g_DrawPolygon.Points = points;
    pthread_mutex_unlock(&draw_mutex);
    if (!points.empty()) {
        const double here[3] = {points[0].L, points[0].B, points[0].H};
        DrawCalculateHandle(here);
    }
    int saved = SwapStdout(-1);
    pthread_mutex_lock(&draw_mutex);
    if (DrawConfirmAndSave() != 0)
        status = 1;
    pthread_mutex_unlock(&draw_mutex);
    char name[64] = "";
    int id = sql_get_int_last_one(sql_table[GRAPHIC], "ID");
    sql_get_string_last_one(sql_table[GRAPHIC], "NAME", name, sizeof(name));
    SwapStdout(saved);
    printf("ID %d\nNAME %s\n", id, name);
    sql_close();
    SurveyToolPrintLogSince(mark, stdout);
    return status;
}
