// measure MODE: a figure drawn with the vertices of standard input, through
// the draw calculation as the survey model thread runs it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"
#include "survey_tool/survey_tool.h"
#include "tools/sqlite3/draw_calc.h"
#include "tools/sqlite3/draw_geometry.h"

// MeasureMode returns the index in this table and SurveyMeasure casts it to MeasureDrawType, so
// the order here has to follow that enum.
static const char *const kModes[] = {"point", "polyline", "polygon", "distance", "twopoint"};
// Indexed by the value of ProjectionPlane, so the order has to follow that enum too.
static const char *const kPlanes[] = {"XY", "XZ", "YZ"};

static int MeasureMode(const char *arg)
{
    for (int i = 0; i < (int)(sizeof(kModes) / sizeof(kModes[0])); i++)
        if (strcmp(arg, kModes[i]) == 0)
            return i;
    return -1;
}

int SurveyMeasure(int argc, char **argv)
{
    int mode = argc >= 2 ? MeasureMode(argv[1]) : -1;
    if (mode < 0) {
        fprintf(stderr, "measure: MODE is point, polyline, polygon, distance or twopoint\n");
        return 2;
    }
    // No task is opened here, which would otherwise make the log folder; it is made before the
    // mark is taken.
    PlatMkdirs("/userdata/log", 0700);
    std::map<std::string, long> mark = SurveyToolLogMark();
    char line[512];
    int lineno = 0, status = 0;
    std::vector<DrawPoint> points;
    while (fgets(line, sizeof(line), stdin)) {
        double v[3];
        if (SurveyToolReadLine(line, ++lineno, v, 3) != 0) {
            status = 1;
            continue;
        }
        // The braces zero the fields that are not read from the line.
        DrawPoint p{};
        p.x = v[0];
        p.y = v[1];
        p.z = v[2];
        points.push_back(p);
    }
    SetMeasureDrawType((MeasureDrawType)mode);
    // The lock covers the write to the shared figure and is released again before the draw
    // calculation is called.
    pthread_mutex_lock(&draw_mutex);
    g_DrawPolygon.Points = points;
    pthread_mutex_unlock(&draw_mutex);
    const double here[3] = {0, 0, 0};
    DrawCalculateHandle(here);
    ProjectionPlane plane = ProjectionPlane::XY;
    // This works on the tool's own vector and after the calculation, so it yields the plane to
    // print without touching the figures in g_DrawPolygon.
    if (mode == DRAW_TYPE_POLYGON)
        NormalizePolygonPoints(points, plane);
    pthread_mutex_lock(&draw_mutex);
    printf("P2 %.6f\nP3 %.6f\nA2 %.6f\nA3 %.6f\nheight %.6f\nslope %.6f\n", g_DrawPolygon.Perimeter2D,
           g_DrawPolygon.Perimeter3D, g_DrawPolygon.Area2D, g_DrawPolygon.Area3D, g_DrawPolygon.height,
           g_DrawPolygon.Spole);
    pthread_mutex_unlock(&draw_mutex);
    printf("plane %s\n", mode == DRAW_TYPE_POLYGON ? kPlanes[(int)plane] : "-");
    SurveyToolPrintLogSince(mark, stdout);
    return status;
}
