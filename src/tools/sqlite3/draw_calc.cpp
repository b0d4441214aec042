/*
 * Maps the vertices of the drawn figure to pixels around the current ground point and measures the
 * figure. A call to DrawCalculateHandle places the pixels first, then measures if the vertex count
 * differs from the last call, all under draw_mutex. The zoom and the last count are kept between
 * calls until DrawCalcReset.
 */
#include "tools/sqlite3/draw_calc.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>

#include "common/devdebug/devdebug.h"
#include "tools/sqlite3/draw_geometry.h"

static const double row_px = 2e-7;   // degrees per pixel at zoom 1, both axes
static double scale = 1.0;           // kept while the figure is empty
static int32_t old_size = 0;

double DrawCalcScale(void)
{
    return scale;
}

void DrawCalcReset(void)
{
    pthread_mutex_lock(&draw_mutex);
    g_DrawPolygon = DrawPolygon{};
    g_DrawAddNewPntFlag = false;
    scale = 1.0;
    old_size = 0;
    pthread_mutex_unlock(&draw_mutex);
    SetMeasureDrawType(DRAW_TYPE_POINT);
}

// Canvas points are 16-bit; a far vertex must not wrap onto the area.
static int32_t CanvasPixel(double base, double offset)
{
    // Clamped as a double, because converting a value outside the int32_t range would be
    // undefined.
    double p = base + trunc(offset);
    return (int32_t)std::min(32767.0, std::max(-32768.0, p));
}

static void MapVertices(std::vector<DrawPoint> &points, const double *LBH)
{
    double dL_max = 0, dB_max = 0;
    for (const DrawPoint &p : points) {
        double dL = fabs(p.L - LBH[0]), dB = fabs(p.B - LBH[1]);
        if (std::isfinite(dL))
            dL_max = std::max(dL_max, dL);
        if (std::isfinite(dB))
            dB_max = std::max(dB_max, dB);
    }
    // Picks the zoom at which the farthest vertex still fits half the area, 160 by 120 pixels. A
    // vertex 0.0001 degrees east is 500 pixels away at zoom 1, so the zoom becomes 3.125 and it
    // lands 160 pixels right of the centre. Beyond zoom 50 vertices fall outside the area.
    scale = std::min(50.0, std::max(1.0, std::max(dL_max / row_px / 160, dB_max / row_px / 120)));
    // Every 250 ms for every vertex: only when asked for.
    bool trace = DebugSwitchStateGet(D_Lcd) == DebugOn;
    for (DrawPoint &p : points) {
        double px = (p.L - LBH[0]) / (row_px * scale);
        double py = (p.B - LBH[1]) / (row_px * scale);
        if (trace)
            DebugInfo("scale = %lf, x = %lf, y = %lf \r\n", scale, px, py);
        if (!std::isfinite(px) || !std::isfinite(py)) {
            p.pixel_x = p.pixel_y = DRAW_PIXEL_PARKED;
            continue;
        }
        p.pixel_x = CanvasPixel(160, px);
        // Negated because pixel rows grow downwards while latitude grows northwards.
        p.pixel_y = CanvasPixel(120, -py);
    }
}

static void MeasureFigure(DrawPolygon &fig, MeasureDrawType type)
{
    std::vector<DrawPoint> &pts = fig.Points;
    size_t n = pts.size();
    fig.Perimeter2D = fig.Perimeter3D = fig.Area2D = fig.Area3D = 0;
    // Open path without a closing edge; for a polygon of three or more vertices the closed lengths
    // replace it below.
    for (size_t i = 0; i + 1 < n; i++) {
        fig.Perimeter2D += CalLength2d(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y);
        fig.Perimeter3D += CalLength3d(pts[i].x, pts[i].y, pts[i].z, pts[i + 1].x, pts[i + 1].y, pts[i + 1].z);
    }
    if (type == DRAW_TYPE_TWOPOINT && n == 2) {
        double dx = pts[1].x - pts[0].x, dy = pts[1].y - pts[0].y, dz = pts[1].z - pts[0].z;
        double horizontal = sqrt(dx * dx + dy * dy);
        fig.height = dz;
        // Slope in degrees from 0 to 90; atan2 also handles a vertical line, where horizontal is
        // 0.
        fig.Spole = atan2(fabs(dz), horizontal) * 180 / 3.141592653589793;
    } else if (type == DRAW_TYPE_POLYGON && n >= 3) {
        PolygonMeasure_t m;
        CalPolygonMeasure(pts, &m);
        fig.Perimeter2D = m.P2;
        fig.Perimeter3D = m.P3;
        fig.Area2D = m.A2;
        fig.Area3D = m.A3;
    }
}

void DrawCalculateHandle(const double *LBH)
{
    pthread_mutex_lock(&draw_mutex);
    int32_t n = (int32_t)g_DrawPolygon.Points.size();
    if (n > 0)
        MapVertices(g_DrawPolygon.Points, LBH);
    if (n >= 2 && n != old_size)
        MeasureFigure(g_DrawPolygon, GetMeasureDrawType());
    old_size = n;
    g_DrawAddNewPntFlag = false;
    pthread_mutex_unlock(&draw_mutex);
}
