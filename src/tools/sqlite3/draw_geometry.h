// Lengths, perimeters and 2D/3D areas of figures measured vertex by vertex:
// rings that are not flat, of either winding, with repeated points, or that
// cross themselves once. Pure functions of their arguments.
#ifndef TOOLS_SQLITE3_DRAW_GEOMETRY_H
#define TOOLS_SQLITE3_DRAW_GEOMETRY_H

#include <stdint.h>

#include <vector>

#include "tools/sqlite3/survey_types.h"

// The capture's bound on a figure; the quadratic steps refuse larger rings.
#define DRAW_POINTS_MAX 10000

// Coordinate pair a ring is looked at in 2D.
enum class ProjectionPlane : int32_t { XY = 0, XZ = 1, YZ = 2 };

typedef struct {
    double u;
    double v;
} Point2D;

typedef struct {
    double x;
    double y;
    double z;
} Vector3D;

// Results of the polygon measurement: closed perimeters and areas.
typedef struct {
    double P2;
    double P3;
    double A2;
    double A3;
    ProjectionPlane plane;   // the plane the ring was cleaned in (XY if it never got that far)
} PolygonMeasure_t;

double CalLength2d(double x1, double y1, double x2, double y2);
double CalLength3d(double x1, double y1, double z1, double x2, double y2, double z2);
// Horizontal area of the ring on x, y; independent of winding.
double CalArea2D(std::vector<DrawPoint> points);
// Closed perimeters (the last vertex back to the first included).
double CalPolygonPerimeter2D(const std::vector<DrawPoint> &points);
double CalPolygonPerimeter3D(const std::vector<DrawPoint> &points);

// The cleaned ring: repeats dropped, counter-clockwise in its plane from its
// least vertex unless it touches or crosses itself; empty when a coordinate
// is not finite, fewer than three distinct vertices remain, or they are
// collinear in the chosen plane (which plane receives).
std::vector<DrawPoint> NormalizePolygonPoints(const std::vector<DrawPoint> &inputPoints, ProjectionPlane &plane);
// Surface area: the Newell area of a flat ring, else the sum over the
// triangles that earcut cuts from the ring's projection onto plane.
double CalRobustSurfaceArea3D(const std::vector<DrawPoint> &points, ProjectionPlane plane);
// Clean the ring, measure it whole or as the two rings of a single crossing,
// or give zero areas with a log line.
void CalPolygonMeasure(const std::vector<DrawPoint> &points, PolygonMeasure_t *out);

#endif
