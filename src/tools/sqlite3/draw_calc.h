// The figure being drawn on the measure screen: pixel positions on the
// 320 x 240 drawing area around the current ground point, and its lengths,
// areas, height and slope whenever its vertex count changes.
#ifndef TOOLS_SQLITE3_DRAW_CALC_H
#define TOOLS_SQLITE3_DRAW_CALC_H

#include "tools/sqlite3/survey_types.h"

// LBH: longitude, latitude (degrees) and height (m) of the current ground
// point. Takes draw_mutex for the whole call. A vertex with a coordinate that
// is not finite is parked at (DRAW_PIXEL_PARKED, DRAW_PIXEL_PARKED), off the
// canvas; every other pixel is clamped into the canvas's 16-bit range.
void DrawCalculateHandle(const double *LBH);

#define DRAW_PIXEL_PARKED (-32768)

// Zoom of the last mapping (1 to 50).
double DrawCalcScale(void);
// Back to the start of the process: empty figure, zoom 1, no count seen,
// point mode.
void DrawCalcReset(void);

#endif
