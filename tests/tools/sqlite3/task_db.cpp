#include "tools/sqlite3/task_db.h"

#include <set>

#include "support/shell.h"
#include "tools/sqlite3/sql.h"
#include "tools/sqlite3/sql_graphic.h"

const char TaskDbTest::kTask[] = "/userdata/ftp/project/T1/TASK.db";

const char *const kFeaturePointColumns[74] = {
    "ID", "CODE", "FEATURE_ID", "NAME", "X", "Y", "Z", "L", "B", "H", "XPRECISE", "YPRECISE", "ZPRECISE",
    "COORD_TYPE", "TIME", "DIFFTYPE", "STARTTIME", "ENDTIME", "SUBTYPE", "POINTTYPE", "DELETE_MARK",
    "CHOOSE_FLAG", "OBSERVE_SAT", "USED_SAT", "ELEVATION_CUTOFF_ANGLE", "PDOP", "HDOP", "VDOP", "GDOP", "TDOP",
    "RMS", "ANTENNASETTING", "ANT_HEIGHT", "MEASURE_METHOD", "ANT_TYPE_ID", "IS_BASE", "ITSBASE",
    "FIXED_POSITION", "VRSBASE", "STATION_TYPE", "BASE_DX", "BASE_DY", "BASE_DH", "WX", "WY", "WZ",
    "DATA_TYPE", "SurveyCount", "DESCRIPTION", "STAKE_PID", "STAKE_LID", "DIFFDELAYED", "USETILT", "TILTINFO",
    "STAKE_STATUS", "DEVICE_ID", "SATELLITEINFO", "MAP_CONTROL_POINT_INFO_ID", "LASTPOINTDISTANCE",
    "IMAGETAG", "ANTENNA", "ANTENNAHEIGHT", "VerticalAngle", "HorizontalAngle", "SlopeDistance",
    "ATTRIBUTEID", "POINTLABEL1", "POINTLABEL2", "POINTLABEL3", "POINTLABEL4", "USELASER", "USECAMERA",
    "USEBATHYMETER", "DEPTH",
};

static const std::set<std::string> kTextColumns = {
    "CODE", "NAME", "TIME", "STARTTIME", "ENDTIME", "ANTENNASETTING", "DATA_TYPE", "DESCRIPTION",
    "TILTINFO", "SATELLITEINFO", "IMAGETAG", "ANTENNA", "ANTENNAHEIGHT", "POINTLABEL1", "POINTLABEL2",
    "POINTLABEL3", "POINTLABEL4",
};
static const std::set<std::string> kRealColumns = {
    "X", "Y", "Z", "L", "B", "H", "XPRECISE", "YPRECISE", "ZPRECISE", "ELEVATION_CUTOFF_ANGLE", "PDOP",
    "HDOP", "VDOP", "GDOP", "TDOP", "RMS", "ANT_HEIGHT", "BASE_DX", "BASE_DY", "BASE_DH", "WX", "WY", "WZ",
    "DIFFDELAYED", "LASTPOINTDISTANCE", "VerticalAngle", "HorizontalAngle", "SlopeDistance", "DEPTH",
};

std::string TaskSchemaSql(TaskSchema schema)
{
    const bool key = schema == SCHEMA_INTEGER_KEY;
    const std::string id = key ? "ID INTEGER PRIMARY KEY" : "ID INTEGER";
    std::string sql = "CREATE TABLE FEATURE_POINT (";
    for (int i = 0; i < 74; i++) {
        std::string c = kFeaturePointColumns[i];
        if (!key && c == "MEASURE_METHOD")
            continue;
        if (i > 0)
            sql += ", ";
        if (c == "ID")
            sql += id;
        else
            sql += c + (kTextColumns.count(c) ? " TEXT" : kRealColumns.count(c) ? " REAL" : " INTEGER");
    }
    sql += ");\n";
    sql += "CREATE TABLE BASEATTRIBUTE (" + id +
           ", PID INTEGER, STATIONID TEXT, COMMTYPE INTEGER, PROTOCOL INTEGER, VRSBase INTEGER, SERVER TEXT, "
           "SOURCE TEXT, ISCREATEBYBASE INTEGER);\n";
    sql += "CREATE TABLE DEVICE_INFO (" + id + ", SN TEXT, MAC TEXT, NAME TEXT, PID TEXT, ATTRS TEXT);\n";
    sql += "CREATE TABLE TASK_PARAM (NAME TEXT, VALUE TEXT);\n";
    sql += "CREATE TABLE GRAPHIC (" + id +
           ", TYPE INTEGER, iconIndex INTEGER, size INTEGER, POINTS TEXT, NAME TEXT, MARKINFO TEXT, "
           "OVERLAYID INTEGER, ATTRIBUTEID INTEGER, RADIUS REAL, START_ANGLE REAL, END_ANGLE REAL, "
           "GRAPHICFROM INTEGER, FROMEXTRA TEXT);\n";
    sql += "CREATE TABLE VERSIONDATA (ID INTEGER, VERSION TEXT);\n";
    return sql;
}

void TaskDbTest::SetUp()
{
    TestRoot::SetUp();
    MakeDirs("/userdata/log");
    MakeDirs("/userdata/ftp/project/T1");
    db_ = Real(kTask);
    ClearGraphicId();
    g_DrawPolygon = DrawPolygon{};
    SetMeasureDrawType(DRAW_TYPE_POINT);
}

void TaskDbTest::TearDown()
{
    sql_close();
    g_DrawPolygon = DrawPolygon{};
    g_PolylineVector.clear();
    g_PolygonVector.clear();
    SetMeasureDrawType(DRAW_TYPE_POINT);
    TestRoot::TearDown();
}

void TaskDbTest::MakeTask(TaskSchema schema, const std::string &extra_sql)
{
    WriteFile("/userdata/ftp/project/T1/schema.sql", TaskSchemaSql(schema) + extra_sql);
    int status;
    std::string out = ShellOutput("sqlite3 -bail '" + db_ + "' < '" + Real("/userdata/ftp/project/T1/schema.sql") +
                                      "' 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << out;
}

std::string TaskDbTest::Shell(const std::string &sql, bool json)
{
    WriteFile("/userdata/ftp/project/T1/query.sql", sql);
    return ShellOutput(std::string("sqlite3 ") + (json ? "-json " : "") + "'" + db_ + "' < '" +
                       Real("/userdata/ftp/project/T1/query.sql") + "' 2>&1");
}

sqlite3 *TaskDbTest::Open()
{
    return sql_open(kTask);
}
