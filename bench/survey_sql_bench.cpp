// The point-library read of the task database, timed on one core: the
// survey model thread runs it every 250 ms and holds the database lock for
// the whole walk, so captures and screen actions wait for it (aim: 20 ms
// here for 10,000 live points; the unit's cores are several times slower).
// The task holds 10,000 live points and 1,000 deleted ones, with every
// column filled as a capture fills it.
// Usage: bench_survey_sql [seconds, default 2]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench_util.h"
#include "platform/platform.h"
#include "tools/sqlite3/sql.h"

namespace {

double NowS(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Row k of a task surveyed point after point: every 11th point deleted.
FeaturePoint_t CapturedPoint(int k)
{
    FeaturePoint_t p = {};
    p.ID = k;
    p.Code = "";
    snprintf(p.Name, sizeof(p.Name), "%d", k);
    p.X = 3323905.1234567891 + k; p.Y = 789525.9876543219 - k; p.Z = 48.1234;
    p.B = 30.0000123456 + k * 1e-7; p.L = 120.0000654321 + k * 1e-7; p.H = 50.1234567891;
    p.XPRECISE = p.YPRECISE = 0.0081; p.ZPRECISE = 0.0153;
    snprintf(p.TIME, sizeof(p.TIME), "2026-12-17 10:%02d:%02d", k / 60 % 60, k % 60);
    memcpy(p.STARTTIME, p.TIME, sizeof(p.TIME));
    memcpy(p.ENDTIME, p.TIME, sizeof(p.TIME));
    p.COORD_TYPE = 2; p.DIFFTYPE = 4; p.POINTTYPE = 1; p.ITSBASE = 1;
    p.DELETE_MARK = k % 11 == 0;
    p.OBSERVE_SAT = 38; p.USED_SAT = 31; p.ELEVATION_CUTOFF_ANGLE = 10;
    p.PDOP = 1.234; p.HDOP = 0.678; p.VDOP = 1.012; p.GDOP = 1.456; p.TDOP = 0.789;
    p.ANT_HEIGHT = 1.8;
    p.WX = -2100000.123456; p.WY = 4800000.654321; p.WZ = 3600000.111111;
    strcpy(p.DATA_TYPE, "RTCM32");
    p.USETILT = true;
    strcpy(p.TILTINFO, "{'tiltAngle':12.345678,'tiltAzimuth':123.456789,'readOnly':true,'status':4}");
    strcpy(p.SATELLITEINFO, "{'gps':10,'glonass':6,'galileo':7,'beidou':15,'qzss':0}");
    strcpy(p.IMAGETAG, "[]");
    strcpy(p.ANTENNA, "{'name':'VHQ31','h1':0.0914,'r':0.0797,'type':0}");
    strcpy(p.ANTENNAHEIGHT, "{'height':1.8,'type':0,'readOnly':true}");
    return p;
}

// The task folder under a new root with 11,000 captured points.
int MakeTask(const std::string &root)
{
    const char *dir = SQL_PROJECT_FOLDER "/bench";
    std::string file = PlatPathStr(dir) + "/" SQL_TASK_FILE;
    std::string schema = "CREATE TABLE FEATURE_POINT (ID INTEGER PRIMARY KEY";
    static const char *const kColumns =
        "CODE TEXT, FEATURE_ID INTEGER, NAME TEXT, X REAL, Y REAL, Z REAL, L REAL, B REAL, H REAL, "
        "XPRECISE REAL, YPRECISE REAL, ZPRECISE REAL, COORD_TYPE INTEGER, TIME TEXT, DIFFTYPE INTEGER, "
        "STARTTIME TEXT, ENDTIME TEXT, SUBTYPE INTEGER, POINTTYPE INTEGER, DELETE_MARK INTEGER, "
        "CHOOSE_FLAG INTEGER, OBSERVE_SAT INTEGER, USED_SAT INTEGER, ELEVATION_CUTOFF_ANGLE REAL, PDOP REAL, "
        "HDOP REAL, VDOP REAL, GDOP REAL, TDOP REAL, RMS REAL, ANTENNASETTING TEXT, ANT_HEIGHT REAL, "
        "MEASURE_METHOD INTEGER, ANT_TYPE_ID INTEGER, IS_BASE INTEGER, ITSBASE INTEGER, FIXED_POSITION INTEGER, "
        "VRSBASE INTEGER, STATION_TYPE INTEGER, BASE_DX REAL, BASE_DY REAL, BASE_DH REAL, WX REAL, WY REAL, "
        "WZ REAL, DATA_TYPE TEXT, SurveyCount INTEGER, DESCRIPTION TEXT, STAKE_PID INTEGER, STAKE_LID INTEGER, "
        "DIFFDELAYED REAL, USETILT INTEGER, TILTINFO TEXT, STAKE_STATUS INTEGER, DEVICE_ID INTEGER, "
        "SATELLITEINFO TEXT, MAP_CONTROL_POINT_INFO_ID INTEGER, LASTPOINTDISTANCE REAL, IMAGETAG TEXT, "
        "ANTENNA TEXT, ANTENNAHEIGHT TEXT, VerticalAngle REAL, HorizontalAngle REAL, SlopeDistance REAL, "
        "ATTRIBUTEID INTEGER, POINTLABEL1 TEXT, POINTLABEL2 TEXT, POINTLABEL3 TEXT, POINTLABEL4 TEXT, "
        "USELASER INTEGER, USECAMERA INTEGER, USEBATHYMETER INTEGER, DEPTH REAL";
    schema += std::string(", ") + kColumns + ");";
    sqlite3 *db = nullptr;
    if (PlatMkdirs(dir, 0755) != 0 || sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_close(db);
    // The rows go in through the layer itself, as captures write them, in one
    // transaction so that making the task does not take minutes.
    std::string unit = std::string(dir) + "/" SQL_TASK_FILE;
    if (sql_open(unit.c_str()) == nullptr)
        return -1;
    sql_exec("BEGIN;", nullptr, nullptr, nullptr);
    int rc = 0;
    for (int k = 1; k <= 11000 && rc == 0; k++)
        rc = sql_insert(sql_table[FEATURE_POINT], CapturedPoint(k));
    sql_exec("COMMIT;", nullptr, nullptr, nullptr);
    sql_close();
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 2;
    char root[] = "/tmp/bench_survey_sql.XXXXXX";
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    if (mkdtemp(root) == nullptr)
        return 1;
    opt.root = root;
    // The layer prints each write on standard output: not part of the figures.
    if (PlatInit(&opt) != 0 || !freopen("/dev/null", "w", stdout) || MakeTask(root) != 0) {
        fprintf(stderr, "bench_survey_sql: cannot make the task\n");
        BenchRemoveTree(root);
        return 1;
    }
    if (sql_open(SQL_PROJECT_FOLDER "/bench/" SQL_TASK_FILE) == nullptr) {
        BenchRemoveTree(root);
        return 1;
    }
    std::vector<CoordinateLib_t> lib(SQL_POINT_LIB_MAX, CoordinateLib_t{});
    std::vector<double> ms;
    double start = NowS();
    int n = 0;
    while (ms.size() < 3 || NowS() - start < seconds) {
        double t0 = NowS();
        n = sql_get_BLH(lib.data());
        ms.push_back((NowS() - t0) * 1e3);
    }
    sql_close();
    std::sort(ms.begin(), ms.end());
    fprintf(stderr, "%-28s calls %6zu  median %10.4f ms  max %10.4f ms  (%d entries)\n", "sql_get_BLH 10000 live",
            ms.size(), BenchPct(ms, 0.5), ms.back(), n);
    fprintf(stderr, "%s\n", BenchLoadLine().c_str());
    BenchRemoveTree(root);
    return n == SQL_POINT_LIB_MAX ? 0 : 1;
}
