// Records shared by the survey geometry, the draw calculation, the graphic
// records and the survey model: one vertex, one figure, the drawing mode,
// and the figure being drawn with its lock.
#ifndef TOOLS_SQLITE3_SURVEY_TYPES_H
#define TOOLS_SQLITE3_SURVEY_TYPES_H

#include <pthread.h>
#include <stdint.h>

#include <vector>

// One vertex of a figure measured on the device.
typedef struct DrawPoint {
    double x = 0;   // plane coordinates and height in the task's system, m
    double y = 0;
    double z = 0;
    double B = 0;   // latitude, longitude (degrees) and height (m) of the ground point
    double L = 0;
    double H = 0;
    int32_t pixel_x = 0;   // position on the 320 x 240 drawing canvas
    int32_t pixel_y = 0;
} DrawPoint_t;

// One figure. Value-initialised ({}) it is the empty figure.
typedef struct DrawPolygon {
    std::vector<DrawPoint> Points;   // drawing order
    double Perimeter2D = 0;          // m: open path of a line, closed perimeter of a polygon
    double Perimeter3D = 0;
    double Area2D = 0;               // m², 0 for lines
    double Area3D = 0;
    uint32_t VertexCount = 0;
    char name[64] = {};
    int32_t type = 0;                // of a figure read back from the task database
    int32_t id = 0;
    double height = 0;               // two-point mode: second vertex minus first, m
    double Spole = 0;                // two-point mode: slope angle, degrees 0 to 90
} DrawPolygon_t;

typedef enum {
    DRAW_TYPE_POINT = 0,
    DRAW_TYPE_POLYLINE = 1,
    DRAW_TYPE_POLYGON = 2,
    DRAW_TYPE_DISTANCE = 3,
    DRAW_TYPE_TWOPOINT = 4,
} MeasureDrawType;

// The figure being drawn; every field guarded by draw_mutex (not recursive).
// A database call made under draw_mutex takes the database lock inside it,
// never the other way round.
extern DrawPolygon g_DrawPolygon;
extern pthread_mutex_t draw_mutex;
// Set under draw_mutex when a vertex is appended, cleared once every vertex
// has its pixel; the canvas does not redraw the figure while it is set.
extern bool g_DrawAddNewPntFlag;

// The measure screen's drawing mode: written by the screen thread, read by
// the survey threads without a lock (held as an atomic integer).
void SetMeasureDrawType(MeasureDrawType type);
MeasureDrawType GetMeasureDrawType(void);

#endif
