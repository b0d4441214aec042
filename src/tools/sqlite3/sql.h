// The task database "TASK.db": the one connection of the process, its lock,
// and the few reads and writes the survey needs. The controller owns the
// schema; nothing here creates, alters or drops anything.
//
// Table and column names are never taken from a caller: the name passed is
// looked up in the fixed lists below and the statement is built from the
// list's own constant, so a name not in the list is refused (-1, logged).
// Every value goes in as a bound parameter.
#ifndef TOOLS_SQLITE3_SQL_H
#define TOOLS_SQLITE3_SQL_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "tools/sqlite3/coordinate_lib.h"

struct sqlite3;

// The only place a task database may be: one task folder below this.
#define SQL_PROJECT_FOLDER "/userdata/ftp/project"
#define SQL_TASK_FILE "TASK.db"

// Most rows the point library takes.
#define SQL_POINT_LIB_MAX 10000

typedef enum {
    BASEATTRIBUTE = 0,
    DEVICE_INFO = 1,
    FEATURE_POINT = 2,
    TASK_PARAM = 3,
    VERSIONDATA = 4,
    GRAPHIC = 5,
    SQL_TABLE_COUNT = 6,
} SqlTable;

extern const char *const sql_table[SQL_TABLE_COUNT];

// True while a task database is open; read without the lock.
extern std::atomic<bool> IfSqlOpened;

// One FEATURE_POINT row; fields in column order.
typedef struct Table_FeaturePoint {
    int32_t ID;
    const char *Code;
    int32_t Feature_ID;
    char Name[50];
    double X, Y, Z;
    double L, B, H;
    double XPRECISE, YPRECISE, ZPRECISE;
    int32_t COORD_TYPE;
    char TIME[64];
    int32_t DIFFTYPE;
    char STARTTIME[64];
    char ENDTIME[64];
    int32_t SUBTYPE;
    int32_t POINTTYPE;
    bool DELETE_MARK;
    int32_t CHOOSE_FLAG;
    int32_t OBSERVE_SAT;
    int32_t USED_SAT;
    double ELEVATION_CUTOFF_ANGLE;
    double PDOP, HDOP, VDOP, GDOP, TDOP, RMS;
    const char *ANTENNASETTING;
    double ANT_HEIGHT;
    int32_t MEASURE_METHOD;
    int32_t ANT_TYPE_ID;
    int32_t IS_BASE;
    int32_t ITSBASE;
    int32_t FIXED_POSITION;
    int32_t VRSBASE;
    int32_t STATION_TYPE;
    double BASE_DX, BASE_DY, BASE_DH;
    double WX, WY, WZ;
    char DATA_TYPE[8];
    int32_t SurveyCount;
    const char *DESCRIPTION;
    int32_t STAKE_PID;
    int32_t STAKE_LID;
    double DIFFDELAYED;
    bool USETILT;
    char TILTINFO[256];
    int32_t STAKE_STATUS;
    int32_t DEVICE_ID;
    char SATELLITEINFO[256];
    int32_t MAP_CONTROL_POINT_INFO_ID;
    double LASTPOINTDISTANCE;
    char IMAGETAG[256];
    char ANTENNA[256];
    char ANTENNAHEIGHT[256];
    double VerticalAngle, HorizontalAngle, SlopeDistance;
    int32_t ATTRIBUTEID;
    const char *POINTLABEL1;
    const char *POINTLABEL2;
    const char *POINTLABEL3;
    const char *POINTLABEL4;
    bool USELASER;
    bool USECAMERA;
    bool USEBATHYMETER;
    double DEPTH;
} FeaturePoint_t;

// One BASEATTRIBUTE row.
typedef struct Table_BaseAttribute {
    int32_t ID;
    int32_t Pid;
    char StationID[8];
    int32_t CommType;
    int32_t Protocol;
    int32_t VRSBase;
    char Server[64];
    char SOURCE[8];
    bool ISCREATEBYBASE;
} BaseAttribute_t;

// One GRAPHIC row in memory.
typedef struct Table_Graphic {
    int32_t ID = 0;
    int32_t TYPE = 0;
    int32_t iconIndex = 0;
    std::string points;
    char NAME[64] = {};
    char MARKINFO[1024] = {};
    char FROMEXTRA[256] = {};
} Graphic_t;

// ---- connection ---------------------------------------------------------

void sql_init(void);
// Opens "/userdata/ftp/project/<task>/TASK.db" (a unit path) read-write; the
// file must exist as a regular file with no symbolic link on the way. The
// handle, or NULL.
sqlite3 *sql_open(const char *file_name);
void sql_close(void);

// A statement fixed in the program: only a constant character array (a
// string literal) converts to it, so outside text never reaches sql_exec.
class SqlLiteral {
public:
    template <size_t N>
    constexpr SqlLiteral(const char (&text)[N]) : text_(text)
    {
    }
    // A writable buffer could hold anything.
    template <size_t N>
    SqlLiteral(char (&text)[N]) = delete;
    const char *text() const { return text_; }

private:
    const char *text_;
};

// Runs the statement; SQLite's code, -1 with no database.
typedef int (*SqlExecCallback)(void *para, int ncol, char **values, char **names);
int sql_exec(SqlLiteral sql, SqlExecCallback callback, void *para, char **errmsg);

// ---- writes -------------------------------------------------------------

int sql_insert(const char *table, const FeaturePoint_t &feat_point);
int sql_insert(const char *table, const BaseAttribute_t &base_attr);
// SQLite's result of the step (101 done), -1 with no database or when it
// cannot be prepared.
int sql_insert(const char *table, const Graphic_t &graph_attr);
// Column field of the row whose row id is str_ID set to the text str_info.
int sql_update(const char *table, const char *field, const char *str_info, int str_ID);
// Column column set to value in every row whose condtion_name is conditon_info.
int sql_update(const char *table, const char *column, int value, const char *condtion_name,
               const char *conditon_info);
int sql_delete(const char *table, int str_ID);

// ---- reads --------------------------------------------------------------

// Column name of the row with the highest ID (with the key form: among the
// rows whose selete_name is select_int); -1 when there is none or on failure.
int sql_get_int_last_one(const char *table, const char *name);
int sql_get_int_last_one(const char *table, const char *name, const char *selete_name, int select_int);
// Text reads: 0 when copied or when there is no row (out_str untouched), -1
// when the value is NULL, does not fit out_size with its NUL, or on failure.
int sql_get_string_last_one(const char *table, const char *name, char *out_str, int out_size);
int sql_get_string(const char *table, int ID, const char *name, char *out_str, int out_size);
// Column key of the first row whose column name equals value.
int sql_get_string(const char *table, const char *key, const char *name, const char *value, char *out_str,
                   int out_size);
// The live points into coordinate[0 .. SQL_POINT_LIB_MAX - 1]: the number
// filled, -1 with no database or when the statement cannot be prepared.
int sql_get_BLH(CoordinateLib_t *coordinate);
// ID of the first live base row within precision of x, y, z on every axis,
// else -1.
int sql_has_base_station_changed(double x, double y, double z, double precision);
// Whether a live non-base point refers to the base whose ID name holds: 0
// with the answer in *out_int, -1 on failure.
int sql_get_base_has_points(const char *name, int *out_int);
// Appends every GRAPHIC row (ID, TYPE, NAME, MARKINFO) to graphic_list.
int sql_get_all_graphic(std::vector<Graphic_t> &graphic_list);

#endif
