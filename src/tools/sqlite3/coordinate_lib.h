// One entry of the point library: a live point of the task as the survey
// model shows it. The task database fills name, lon, lat, ali, delete_mark,
// is_base, IfSendCloud and id; the survey model the rest.
#ifndef TOOLS_SQLITE3_COORDINATE_LIB_H
#define TOOLS_SQLITE3_COORDINATE_LIB_H

#include <stdint.h>

#include "tools/coordconvert/TLCoordinateConvert.h"

typedef struct CoordinateLib {
    char name[16];      // NAME, at most 15 characters
    double lon;         // degrees
    double lat;
    double ali;         // m
    Taleso::XYH xyh;    // plane coordinates in the task's system
    Taleso::BLH blh;    // radians and metres: input of the plane conversion
    int16_t x;          // canvas pixel
    int16_t y;
    int valid;          // 1 when the pixel lies on the drawing area
    int delete_mark;
    int display_del;
    int is_base;
    int IfSendCloud;    // MEASURE_METHOD
    int id;
} CoordinateLib_t;

#endif
