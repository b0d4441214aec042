// The task's coordinate system (the "jsonCS" text the controller stores in
// TASK_PARAM), its loading into the coordinate-conversion library, and the
// tilt compensation that moves the fused position to the ground point.
#ifndef TOOLS_SQLITE3_SQL_MODEL_CS_H
#define TOOLS_SQLITE3_SQL_MODEL_CS_H

#include <atomic>

#include "tools/coordconvert/TLCoordinateConvert.h"

#define COORD_SYSTEM_FILE_SIZE 2048

typedef enum {
    COORD_SYSTEM_NONE = 0,
    COORD_SYSTEM_OPENED = 1,
    COORD_SYSTEM_CLOSED = 2,
    COORD_SYSTEM_READY_OPEN = 3,
} CoordSystemFileStatus_e;

// Load state of the survey model thread (0) and the measure-key thread (1).
extern std::atomic<CoordSystemFileStatus_e> g_CoordSysStatus[2];

// The current task's "jsonCS" text; written only by GetCurrentCoordinateJson.
extern char coord_system_file[COORD_SYSTEM_FILE_SIZE];

// Reads the task's stored system into coord_system_file, which is emptied
// first: a value that does not parse leaves no system rather than the last
// task's. 0, or -1 when the database read failed.
int GetCurrentCoordinateJson(void);
// Copies json's "jsonCS" string into out when it is shorter than size; 0, or
// -1 when json does not parse.
int DeSerCoordinateJson(const char *json, char *out, int size);
// Loads coord_system_file and sets *status; on success also decodes and
// hands over the vertical fitting kept in *adj.
void SetCoordinateSystem(std::atomic<CoordSystemFileStatus_e> *status, Taleso::TLVerAdjustmentNew *adj);
// Stores the members of "fittingParameter" that are present with the right
// type; the others keep their values. 0, or -1 for no text or no JSON.
int DecodeJsonFittingPara(const char *json, Taleso::TLVerAdjustmentNew *adj);
// LBH {lon, lat (degrees), h (m)} moved by delta {east, north, up} (m) into
// out {lon, lat, h}.
void GetRtkPositionCompensation(const double *LBH, const double *delta, double *out);
// Removes every backslash of text in place.
void DeleteChar(char *text);
// Back to the state at process start: no system loaded, both slots NONE.
void CoordSystemReset(void);

#endif
