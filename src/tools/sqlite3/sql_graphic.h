// Figures of the task: the confirm that turns the figure being drawn into a
// GRAPHIC row (with the POINTS and MARKINFO texts the field controller
// reads), the numbering of those rows, and the read-back for the library
// screen.
#ifndef TOOLS_SQLITE3_SQL_GRAPHIC_H
#define TOOLS_SQLITE3_SQL_GRAPHIC_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/sqlite3/survey_types.h"

struct cJSON;

typedef enum {
    DISPLAY_LIB_TYPE_POINT = 0,
    DISPLAY_LIB_TYPE_POLYLINE = 1,
    DISPLAY_LIB_TYPE_POLYGON = 2,
    DISPLAY_LIB_TYPE_MAX = 3,
} MeasureDisplayLibType;

// GRAPHIC column TYPE.
typedef enum {
    POLYLINE = 2,
    POLYGON = 5,
} Graphic_Type;

// Sizes of the texts written into GRAPHIC, with their NUL.
#define GRAPHIC_POINT_JSON_SIZE 2048
#define GRAPHIC_MARKINFO_SIZE 1024

// One vertex as the controller's POINTS text holds it; one JSON member per
// field, in this order.
typedef struct DrawPointInfo {
    double GDOP, HDOP, PDOP, TDOP, VDOP;
    double ant_height;
    int32_t ant_type_id;
    int32_t attributeId;
    double b, l, h;
    double base_dh, base_dx, base_dy;
    int32_t choose_flag;
    int32_t coord_type;
    double currentB, currentL, currentH;
    double currentX, currentY, currentZ;
    bool delete_mark;
    double depth;
    int32_t device_id;
    double diffDelayed;
    int32_t diffType;
    double elevation_cutoff_angle;
    int32_t feature_id;
    int32_t fixed_position;
    double horizontalAngle;
    int32_t id;
    int32_t is_base;
    int32_t itsbase;
    double knownH, knownX, knownY;
    double lastPointDistance;
    int32_t map_control_point_info_id;
    int32_t measure_method;
    int32_t observe_sat;
    int32_t pointType;
    int32_t position;
    double rms;
    double slopeDistance;
    int32_t stake_lid;
    int32_t stake_pid;
    int32_t stake_status;
    int32_t station_type;
    int32_t subType;
    int32_t surveyCount;
    int32_t surveyTime;
    double totalAntHeight;
    double underWaterH, underWaterZ;
    bool useBathymeter, useCamera, useLaser, useTilt;
    int32_t used_sat;
    double verticalAngle;
    bool vrsBase;
    double waterDepth;
    double waterSurfaceH, waterSurfaceZ;
    double wx, wy, wz;
    double x, y, z;
    double xprecise, yprecise, zprecise;
    bool zeroOfBLH, zeroOfXYZ;
} DrawPointInfo_t;

// The task's figures as last read back (no vertices); screen thread only.
extern std::vector<DrawPolygon> g_PolylineVector;
extern std::vector<DrawPolygon> g_PolygonVector;

void SetMeasureDisplayLibType(MeasureDisplayLibType type);
MeasureDisplayLibType GetMeasureDisplayLibType(void);

// Empties the figure being drawn; takes draw_mutex.
void DrawClearPoints(void);
// Stores the figure being drawn as a GRAPHIC row and empties it; the caller
// holds draw_mutex. Only polylines and polygons are stored: 0 when the row
// was handed to the database, -1 when nothing was written.
int DrawConfirmAndSave(void);
// Numbers and inserts one GRAPHIC row; the insert's result.
int GraphicInsert(MeasureDrawType drawtype, const std::string &points, const char *markinfo);

// The whole unformatted print of item into out (size bytes with the NUL):
// 0, or -1 with out empty when it does not fit or cannot be printed; a cut
// text would not parse.
int JsonPrintWhole(const cJSON *item, char *out, size_t size);
// One vertex object into strout (GRAPHIC_POINT_JSON_SIZE bytes): 0 or -1.
int GenerateJsonString_Points(char *strout, const DrawPointInfo_t &draw_point_info);
// The measure list of data (a DrawPolygon) for drawtype into strout
// (GRAPHIC_MARKINFO_SIZE bytes): 0 or -1.
int GenerateJsonString_MARKINFO(char *strout, MeasureDrawType drawtype, void *data);
// A MARKINFO text back into the four measures of pPolygon: 0 or -1.
int DeSerJsonMarkInfo(const char *json, DrawPolygon_t *pPolygon);

// Reloads g_PolylineVector and g_PolygonVector from GRAPHIC.
void GetAllGraphic(void);
// The row, polyline and polygon counters back to 0 (a task was opened).
void ClearGraphicId(void);

#endif
