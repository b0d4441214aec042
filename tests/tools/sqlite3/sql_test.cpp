#include "tools/sqlite3/sql.h"

#include <math.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include "support/shell.h"
#include "tools/sqlite3/task_db.h"

namespace {

// sql_exec takes string literals only: a writable buffer does not compile.
template <typename T, typename = void>
struct ExecAccepts : std::false_type {};
template <typename T>
struct ExecAccepts<T, std::void_t<decltype(sql_exec(std::declval<T &>(), nullptr, nullptr, nullptr))>>
    : std::true_type {};
static_assert(ExecAccepts<const char[9]>::value, "a literal is accepted");
static_assert(!ExecAccepts<char[9]>::value, "a writable buffer is refused");
static_assert(!ExecAccepts<const char *>::value, "a pointer is refused");

std::string Points(int n, int deleted_every = 0)
{
    return "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(n) +
           ") INSERT INTO FEATURE_POINT (ID, NAME, B, L, H, DELETE_MARK, MEASURE_METHOD, IS_BASE) "
           "SELECT i, 'P' || i, 30 + i * 1e-6, 120, 50, " +
           (deleted_every > 0 ? "i % " + std::to_string(deleted_every) + " = 0" : "0") + ", 1, 0 FROM c;\n";
}

class SqlTest : public TaskDbTest {};

TEST_F(SqlTest, OpenTakesOnlyAnExistingTaskFile)
{
    MakeTask(SCHEMA_INTEGER_KEY);
    MakeDirs("/userdata/ftp/project/T3/TASK.db");
    MakeDirs("/userdata/ftp/project/T4");
    ASSERT_EQ(symlink(Real("/userdata/ftp/project/T1").c_str(), Real("/userdata/ftp/project/T2").c_str()), 0);
    ASSERT_EQ(symlink(db_.c_str(), Real("/userdata/ftp/project/T4/TASK.db").c_str()), 0);
    const char *refused[] = {
        nullptr,
        "/userdata/ftp/project/T9/TASK.db",        // missing: never created
        "/userdata/ftp/project/T2/TASK.db",        // folder is a link
        "/userdata/ftp/project/T4/TASK.db",        // file is a link
        "/userdata/ftp/project/T3/TASK.db",        // not a regular file
        "/userdata/ftp/project/T1/OTHER.db",
        "/userdata/ftp/project/TASK.db",
        "/userdata/ftp/project//TASK.db",
        "/userdata/ftp/project/../project/T1/TASK.db",
        "/userdata/ftp/project/./TASK.db",
        "/userdata/ftp/project/T1/x/../TASK.db",
        "userdata/ftp/project/T1/TASK.db",
        "/tmp/T1/TASK.db",
    };
    for (const char *path : refused) {
        EXPECT_EQ(sql_open(path), nullptr) << (path ? path : "(null)");
        EXPECT_FALSE(IfSqlOpened.load());
    }
    EXPECT_EQ(FileNames("/userdata/ftp/project/T9"), std::vector<std::string>{});
    EXPECT_NE(Logs().find("sql_open /userdata/ftp/project/T9/TASK.db failed :"), std::string::npos);

    sqlite3 *h = Open();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(IfSqlOpened.load());
    EXPECT_NE(Logs().find("sql_open /userdata/ftp/project/T1/TASK.db sucess ret:0\r\n"), std::string::npos);
    // A second open would lose the first connection: refused, the first stays.
    EXPECT_EQ(Open(), nullptr);
    EXPECT_TRUE(IfSqlOpened.load());
    EXPECT_EQ(sql_get_int_last_one(sql_table[FEATURE_POINT], "ID"), -1);

    // A crafted file gets no writable schema, no untrusted functions, no extensions.
    int on = -1;
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, -1, &on);
    EXPECT_EQ(on, 1);
    sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &on);
    EXPECT_EQ(on, 0);
    sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, -1, &on);
    EXPECT_EQ(on, 0);
    EXPECT_NE(sql_exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'x';", nullptr, nullptr,
                       nullptr),
              SQLITE_OK);
    EXPECT_EQ(sql_exec("SELECT 1;", nullptr, nullptr, nullptr), SQLITE_OK);

    sql_close();
    EXPECT_FALSE(IfSqlOpened.load());
    sql_close();
    std::string logs = Logs();
    size_t first = logs.find("sql close sucess\r\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(logs.find("sql close sucess", first + 1), std::string::npos);
}

TEST_F(SqlTest, NoDatabase)
{
    char buf[16] = "keep";
    int out = 7;
    std::vector<Graphic_t> rows;
    CoordinateLib_t lib[2];
    FeaturePoint_t fp = {};
    BaseAttribute_t ba = {};
    Graphic_t g;
    struct {
        const char *what;
        int result;
        const char *log;
    } cases[] = {
        {"int", sql_get_int_last_one(sql_table[GRAPHIC], "ID"), "SQL error; no sql db\r\n"},
        {"int bad", sql_get_int_last_one(sql_table[GRAPHIC], nullptr), "in para error\r\n"},
        {"text", sql_get_string(sql_table[TASK_PARAM], "VALUE", "NAME", "CURRENT_COORDINATE", buf, 16),
         "SQL error; no sql db\r\n"},
        {"text bad", sql_get_string(sql_table[FEATURE_POINT], 1, "NAME", buf, 0), "in para error\r\n"},
        {"blh", sql_get_BLH(lib), "SQL error; no sql db\r\n"},
        {"base", sql_has_base_station_changed(1, 2, 3, 0.001),
         "sql_has_base_station_changed:"},
        {"guard", sql_get_base_has_points("1", &out), "SQL error; no sql db\r\n"},
        {"graphic", sql_get_all_graphic(rows), nullptr},
        {"insert point", sql_insert(sql_table[FEATURE_POINT], fp), " insert ret:-1\r\n"},
        {"insert base", sql_insert(sql_table[BASEATTRIBUTE], ba), "sql_insert:"},
        {"insert graphic", sql_insert(sql_table[GRAPHIC], g), "SQL error; no sql db\r\n"},
        {"update", sql_update(sql_table[DEVICE_INFO], "SN", "X", 1), " dele ret:-1\r\n"},
        {"delete", sql_delete(sql_table[GRAPHIC], 1), " delete ret:-1\r\n"},
        {"exec", sql_exec("SELECT 1;", nullptr, nullptr, nullptr), "SQL error; no sql db\r\n"},
    };
    std::string logs = Logs();
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, -1) << c.what;
        if (c.log != nullptr) {
            EXPECT_NE(logs.find(c.log), std::string::npos) << c.what;
        }
    }
    EXPECT_NE(logs.find(", Find Base ID fail\r\n"), std::string::npos);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(out, 7);
    EXPECT_TRUE(rows.empty());
    // The graphic read is the silent one: nothing beyond the lines above.
    EXPECT_EQ(logs.find("graphic"), std::string::npos);
}

// Names come from the fixed lists only: anything else never reaches a statement.
TEST_F(SqlTest, NamesOutsideTheListsAreRefused)
{
    MakeTask(SCHEMA_INTEGER_KEY, "INSERT INTO FEATURE_POINT (ID, NAME, DELETE_MARK) VALUES (1, 'a', 0);\n");
    ASSERT_NE(Open(), nullptr);
    const char *hostile = "NAME = NAME; DROP TABLE GRAPHIC; --";
    char buf[16] = "keep";
    int results[] = {
        sql_get_int_last_one("FEATURE_POINT; DROP TABLE GRAPHIC", "ID"),
        sql_get_int_last_one(sql_table[FEATURE_POINT], hostile),
        sql_get_int_last_one(sql_table[GRAPHIC], "iconIndex", hostile, 2),
        sql_get_string_last_one(sql_table[FEATURE_POINT], "name", buf, 16), // names are exact
        sql_get_string(sql_table[FEATURE_POINT], 1, "SN", buf, 16),          // column of another table
        sql_get_string(sql_table[TASK_PARAM], "VALUE", hostile, "x", buf, 16),
        sql_update(sql_table[FEATURE_POINT], "DELETE_MARK", 1, hostile, "a"),
        sql_update(sql_table[DEVICE_INFO], hostile, "x", 1),
        sql_update(sql_table[VERSIONDATA], "ID", "x", 1),
        sql_delete("GRAPHIC WHERE 1; --", 1),
        sql_insert(sql_table[GRAPHIC], FeaturePoint_t{}),
    };
    for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); i++)
        EXPECT_EQ(results[i], -1) << i;
    EXPECT_STREQ(buf, "keep");
    EXPECT_NE(Logs().find("sql refused"), std::string::npos);
    EXPECT_EQ(Shell("SELECT name FROM sqlite_master WHERE name = 'GRAPHIC';"), "GRAPHIC\n");
    EXPECT_EQ(Shell("SELECT DELETE_MARK FROM FEATURE_POINT;"), "0\n");
}

TEST_F(SqlTest, EmptyTables)
{
    MakeTask(SCHEMA_INTEGER_KEY);
    ASSERT_NE(Open(), nullptr);
    char buf[16] = "keep";
    CoordinateLib_t lib[1];
    std::vector<Graphic_t> rows;
    int out = 5;
    EXPECT_EQ(sql_get_int_last_one(sql_table[FEATURE_POINT], "ID"), -1);
    EXPECT_EQ(sql_get_int_last_one(sql_table[GRAPHIC], "iconIndex", "TYPE", 2), -1);
    EXPECT_EQ(sql_get_string_last_one(sql_table[FEATURE_POINT], "NAME", buf, 16), 0);
    EXPECT_EQ(sql_get_string(sql_table[TASK_PARAM], "VALUE", "NAME", "CURRENT_COORDINATE", buf, 16), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(sql_get_BLH(lib), 0);
    EXPECT_EQ(sql_get_all_graphic(rows), 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(sql_has_base_station_changed(0, 0, 0, 0.001), -1);
    EXPECT_EQ(sql_get_base_has_points("1", &out), 0);
    EXPECT_EQ(out, 0);
    // No row 1 in DEVICE_INFO: the update succeeds and still makes none.
    EXPECT_EQ(sql_update(sql_table[DEVICE_INFO], "SN", "SN1", 1), 0);
    EXPECT_EQ(Shell("SELECT count(*) FROM DEVICE_INFO;"), "0\n");
}

// A record with a distinctive value in every column, read back by the shell.
TEST_F(SqlTest, FeaturePointAndBaseRowsAsStored)
{
    MakeTask(SCHEMA_INTEGER_KEY);
    ASSERT_NE(Open(), nullptr);
    // Distinct values in every column, so that a column bound from the wrong
    // field shows; reals as printed with their column's decimals.
    struct {
        int32_t FeaturePoint_t::*field;
        const char *column;
    } ints[] = {
        {&FeaturePoint_t::ID, "ID"}, {&FeaturePoint_t::Feature_ID, "FEATURE_ID"},
        {&FeaturePoint_t::COORD_TYPE, "COORD_TYPE"}, {&FeaturePoint_t::DIFFTYPE, "DIFFTYPE"},
        {&FeaturePoint_t::SUBTYPE, "SUBTYPE"}, {&FeaturePoint_t::POINTTYPE, "POINTTYPE"},
        {&FeaturePoint_t::CHOOSE_FLAG, "CHOOSE_FLAG"}, {&FeaturePoint_t::OBSERVE_SAT, "OBSERVE_SAT"},
        {&FeaturePoint_t::USED_SAT, "USED_SAT"}, {&FeaturePoint_t::MEASURE_METHOD, "MEASURE_METHOD"},
        {&FeaturePoint_t::ANT_TYPE_ID, "ANT_TYPE_ID"}, {&FeaturePoint_t::IS_BASE, "IS_BASE"},
        {&FeaturePoint_t::ITSBASE, "ITSBASE"}, {&FeaturePoint_t::FIXED_POSITION, "FIXED_POSITION"},
        {&FeaturePoint_t::VRSBASE, "VRSBASE"}, {&FeaturePoint_t::STATION_TYPE, "STATION_TYPE"},
        {&FeaturePoint_t::SurveyCount, "SurveyCount"}, {&FeaturePoint_t::STAKE_PID, "STAKE_PID"},
        {&FeaturePoint_t::STAKE_LID, "STAKE_LID"}, {&FeaturePoint_t::STAKE_STATUS, "STAKE_STATUS"},
        {&FeaturePoint_t::DEVICE_ID, "DEVICE_ID"},
        {&FeaturePoint_t::MAP_CONTROL_POINT_INFO_ID, "MAP_CONTROL_POINT_INFO_ID"},
        {&FeaturePoint_t::ATTRIBUTEID, "ATTRIBUTEID"},
    };
    struct {
        bool FeaturePoint_t::*field;
        const char *column;
        bool value;
    } bools[] = {
        {&FeaturePoint_t::DELETE_MARK, "DELETE_MARK", true}, {&FeaturePoint_t::USETILT, "USETILT", false},
        {&FeaturePoint_t::USELASER, "USELASER", true}, {&FeaturePoint_t::USECAMERA, "USECAMERA", false},
        {&FeaturePoint_t::USEBATHYMETER, "USEBATHYMETER", true},
    };
    struct {
        double FeaturePoint_t::*field;
        const char *column;
        double value, stored;
    } reals[] = {
        {&FeaturePoint_t::X, "X", 1.23456789016, 1.2345678902},
        {&FeaturePoint_t::Y, "Y", -0.00000000004, 0.0},
        {&FeaturePoint_t::Z, "Z", 50.25, 50.25},
        {&FeaturePoint_t::L, "L", 120.123456789012, 120.123456789},
        {&FeaturePoint_t::B, "B", 30.98765432109876, 30.9876543211},
        {&FeaturePoint_t::H, "H", 101.9586, 101.9586},
        {&FeaturePoint_t::XPRECISE, "XPRECISE", 0.012345, 0.0123},
        {&FeaturePoint_t::YPRECISE, "YPRECISE", 0.00006, 0.0001},
        {&FeaturePoint_t::ZPRECISE, "ZPRECISE", 2, 2},
        {&FeaturePoint_t::ELEVATION_CUTOFF_ANGLE, "ELEVATION_CUTOFF_ANGLE", 10.1234567, 10.123457},
        {&FeaturePoint_t::PDOP, "PDOP", 1.23456789, 1.234568},
        {&FeaturePoint_t::HDOP, "HDOP", 0.5, 0.5},
        {&FeaturePoint_t::VDOP, "VDOP", 0.75, 0.75},
        {&FeaturePoint_t::GDOP, "GDOP", 1.5, 1.5},
        {&FeaturePoint_t::TDOP, "TDOP", 1.75, 1.75},
        {&FeaturePoint_t::RMS, "RMS", NAN, NAN}, // stored as NULL
        {&FeaturePoint_t::ANT_HEIGHT, "ANT_HEIGHT", 1.86, 1.9},
        {&FeaturePoint_t::BASE_DX, "BASE_DX", 2.25, 2.25},
        {&FeaturePoint_t::BASE_DY, "BASE_DY", 2.5, 2.5},
        {&FeaturePoint_t::BASE_DH, "BASE_DH", 2.75, 2.75},
        {&FeaturePoint_t::WX, "WX", -2100000.1234564, -2100000.123456},
        {&FeaturePoint_t::WY, "WY", 4800000.5, 4800000.5},
        {&FeaturePoint_t::WZ, "WZ", 3600000.25, 3600000.25},
        {&FeaturePoint_t::DIFFDELAYED, "DIFFDELAYED", 3.5, 3.5},
        {&FeaturePoint_t::LASTPOINTDISTANCE, "LASTPOINTDISTANCE", 4.5, 4.5},
        {&FeaturePoint_t::VerticalAngle, "VerticalAngle", 5.5, 5.5},
        {&FeaturePoint_t::HorizontalAngle, "HorizontalAngle", 6.5, 6.5},
        {&FeaturePoint_t::SlopeDistance, "SlopeDistance", 7.5, 7.5},
        {&FeaturePoint_t::DEPTH, "DEPTH", 1e300, 1e300},
    };
    static_assert(sizeof(ints) / sizeof(ints[0]) + sizeof(bools) / sizeof(bools[0]) +
                          sizeof(reals) / sizeof(reals[0]) + 17 == 74,
                  "every column is checked");
    FeaturePoint_t p = {};
    for (size_t i = 0; i < sizeof(ints) / sizeof(ints[0]); i++)
        p.*ints[i].field = 100 + (int32_t)i - (ints[i].field == &FeaturePoint_t::ITSBASE ? 200 : 0);
    for (const auto &b : bools)
        p.*b.field = b.value;
    for (const auto &r : reals)
        p.*r.field = r.value;
    memset(p.Name, 'N', sizeof(p.Name)); // no NUL: cut at 49
    strcpy(p.TIME, "t");
    strcpy(p.STARTTIME, "s");
    strcpy(p.ENDTIME, "e");
    memcpy(p.DATA_TYPE, "RTCM3210", 8);
    strcpy(p.TILTINFO, "{'readOnly':true}");
    strcpy(p.SATELLITEINFO, "sat");
    strcpy(p.IMAGETAG, "['a.jpg']");
    strcpy(p.ANTENNA, "ant");
    strcpy(p.ANTENNAHEIGHT, "anth");
    p.Code = "C1";
    p.DESCRIPTION = "d";
    p.POINTLABEL1 = "l1";
    p.POINTLABEL4 = "l4";
    ASSERT_EQ(sql_insert(sql_table[FEATURE_POINT], p), 0);
    EXPECT_NE(Logs().find("sql_insert sucess, ret = 0 \r\n"), std::string::npos);

    std::string json = Shell("SELECT * FROM FEATURE_POINT;", true);
    cJSON *rows = cJSON_Parse(json.c_str());
    ASSERT_TRUE(cJSON_IsArray(rows)) << json;
    cJSON *row = cJSON_GetArrayItem(rows, 0);
    int n = 0;
    for (cJSON *m = row->child; m != nullptr; m = m->next, n++)
        ASSERT_STREQ(m->string, kFeaturePointColumns[n]);
    EXPECT_EQ(n, 74);
    auto value = [&](const char *c) { return cJSON_GetObjectItemCaseSensitive(row, c); };
    for (const auto &f : ints)
        EXPECT_EQ(value(f.column)->valuedouble, p.*f.field) << f.column;
    for (const auto &b : bools)
        EXPECT_EQ(value(b.column)->valueint, b.value ? 1 : 0) << b.column;
    for (const auto &r : reals) {
        if (isnan(r.stored))
            EXPECT_TRUE(cJSON_IsNull(value(r.column))) << r.column;
        else
            EXPECT_EQ(value(r.column)->valuedouble, r.stored) << r.column;
    }
    const char *texts[][2] = {
        {"CODE", "C1"}, {"TIME", "t"}, {"STARTTIME", "s"}, {"ENDTIME", "e"}, {"ANTENNASETTING", ""},
        {"DATA_TYPE", "RTCM321"}, {"DESCRIPTION", "d"}, {"TILTINFO", "{'readOnly':true}"},
        {"SATELLITEINFO", "sat"}, {"IMAGETAG", "['a.jpg']"}, {"ANTENNA", "ant"}, {"ANTENNAHEIGHT", "anth"},
        {"POINTLABEL1", "l1"}, {"POINTLABEL2", ""}, {"POINTLABEL3", ""}, {"POINTLABEL4", "l4"},
    };
    for (const auto &t : texts) {
        ASSERT_TRUE(cJSON_IsString(value(t[0]))) << t[0];
        EXPECT_STREQ(value(t[0])->valuestring, t[1]) << t[0];
    }
    EXPECT_EQ(std::string(value("NAME")->valuestring), std::string(49, 'N'));
    cJSON_Delete(rows);

    // The same ID again breaks the key: the code comes back and is logged.
    EXPECT_EQ(sql_insert(sql_table[FEATURE_POINT], p), SQLITE_CONSTRAINT);
    EXPECT_NE(Logs().find(" insert ret:19\r\n"), std::string::npos);
    EXPECT_NE(Logs().find(" insert errmsg:UNIQUE constraint failed"), std::string::npos);

    BaseAttribute_t b = {};
    b.ID = 2;
    b.Pid = 12;
    memcpy(b.StationID, "12345678", 8); // no NUL: cut at 7
    b.CommType = 1;
    b.Protocol = 3;
    b.VRSBase = 1;
    strcpy(b.Server, "caster.example:2101");
    strcpy(b.SOURCE, "MNT");
    b.ISCREATEBYBASE = true;
    ASSERT_EQ(sql_insert(sql_table[BASEATTRIBUTE], b), 0);
    EXPECT_EQ(Shell("SELECT * FROM BASEATTRIBUTE;"), "2|12|1234567|1|3|1|caster.example:2101|MNT|1\n");
}

TEST_F(SqlTest, TextReadsFitTheBufferOrLeaveIt)
{
    MakeTask(SCHEMA_INTEGER_KEY,
             "INSERT INTO FEATURE_POINT (ID, NAME) VALUES (1, '123456789012345'), (2, '1234567890123456'), "
             "(3, NULL), (4, 'last');\n"
             "INSERT INTO TASK_PARAM VALUES ('OTHER', 'o'), ('CURRENT_COORDINATE', '{\"jsonCS\":\"x\"}');\n");
    ASSERT_NE(Open(), nullptr);
    struct {
        int id;
        int result;
        const char *text;
    } cases[] = {
        {1, 0, "123456789012345"}, // 15 characters fit 16 bytes
        {2, -1, "before"},         // 16 do not: untouched
        {3, -1, "before"},         // NULL
        {9, 0, "before"},          // no row
    };
    for (const auto &c : cases) {
        char buf[16] = "before";
        EXPECT_EQ(sql_get_string(sql_table[FEATURE_POINT], c.id, "NAME", buf, 16), c.result) << c.id;
        EXPECT_STREQ(buf, c.text) << c.id;
    }
    char buf[64] = "";
    EXPECT_EQ(sql_get_string(sql_table[TASK_PARAM], "VALUE", "NAME", "CURRENT_COORDINATE", buf, 64), 0);
    EXPECT_STREQ(buf, "{\"jsonCS\":\"x\"}");
    EXPECT_EQ(sql_get_string_last_one(sql_table[FEATURE_POINT], "NAME", buf, 64), 0);
    EXPECT_STREQ(buf, "last");
    EXPECT_NE(Logs().find("sql sql_get_string_last_one out: last\r\n"), std::string::npos);
}

// A plain ID: the database's row order is not ID order, the reads still take
// the highest ID; the missing column makes exactly its statements fail.
TEST_F(SqlTest, PlainIdAndMissingColumn)
{
    MakeTask(SCHEMA_PLAIN_ID,
             "INSERT INTO FEATURE_POINT (ID, NAME, DELETE_MARK, IS_BASE) VALUES (3, 'three', 0, 0), "
             "(9, 'nine', 0, 0), (5, 'five', 0, 0);\n"
             "INSERT INTO GRAPHIC (ID, TYPE, iconIndex) VALUES (4, 2, 1), (2, 2, 6), (1, 5, 3);\n");
    sqlite3 *h = Open();
    ASSERT_NE(h, nullptr);
    char buf[16] = "";
    EXPECT_EQ(sql_get_int_last_one(sql_table[FEATURE_POINT], "ID"), 9);
    EXPECT_NE(Logs().find("sql sql_get_int_last_one out: 9\r\n"), std::string::npos);
    EXPECT_EQ(sql_get_string_last_one(sql_table[FEATURE_POINT], "NAME", buf, 16), 0);
    EXPECT_STREQ(buf, "nine");
    EXPECT_EQ(sql_get_int_last_one(sql_table[GRAPHIC], "iconIndex", "TYPE", 2), 1);
    EXPECT_EQ(sql_get_int_last_one(sql_table[GRAPHIC], "iconIndex", "TYPE", 5), 3);

    CoordinateLib_t lib[4];
    EXPECT_EQ(sql_get_BLH(lib), -1);
    EXPECT_NE(Logs().find(" ret:1, no such column: MEASURE_METHOD\r\n"), std::string::npos);
    FeaturePoint_t p = {};
    p.ID = 10;
    EXPECT_EQ(sql_insert(sql_table[FEATURE_POINT], p), SQLITE_ERROR);
    EXPECT_EQ(Shell("SELECT count(*) FROM FEATURE_POINT;"), "3\n");
    // Nothing is left behind on the failure paths: no statement survives, the lock is free.
    EXPECT_EQ(sqlite3_next_stmt(h, nullptr), nullptr);
    EXPECT_EQ(sql_get_int_last_one(sql_table[FEATURE_POINT], "ID"), 9);
}

TEST_F(SqlTest, PointLibrary)
{
    MakeTask(SCHEMA_INTEGER_KEY,
             "INSERT INTO FEATURE_POINT (ID, NAME, B, L, H, DELETE_MARK, MEASURE_METHOD, IS_BASE) VALUES "
             "(1, '12345678901234567890', 30.5, 120.25, 48.5, 0, 1, 0), (2, 'gone', 1, 1, 1, 1, 0, 0), "
             "(3, NULL, 31, 121, 7, 0, 0, 1);\n");
    sqlite3 *h = Open();
    ASSERT_NE(h, nullptr);
    std::vector<CoordinateLib_t> lib(3, CoordinateLib_t{});
    lib[0].x = 77; // the caller's own fields stay as they are
    ASSERT_EQ(sql_get_BLH(lib.data()), 2);
    auto entry = [](const CoordinateLib_t &e) {
        char text[128];
        snprintf(text, sizeof(text), "%s|%g|%g|%g|%d|%d|%d|%d|%d", e.name, e.lat, e.lon, e.ali, e.delete_mark,
                 e.IfSendCloud, e.is_base, e.id, e.x);
        return std::string(text);
    };
    EXPECT_EQ(entry(lib[0]), "123456789012345|30.5|120.25|48.5|0|1|0|1|77");
    EXPECT_EQ(entry(lib[1]), "|31|121|7|0|0|1|3|0");
    EXPECT_EQ(sqlite3_next_stmt(h, nullptr), nullptr);
    EXPECT_EQ(Logs().find("points size is exceeded"), std::string::npos);
}

TEST_F(SqlTest, PointLibraryStopsAtTenThousand)
{
    for (int n : {10000, 10001}) {
        sql_close();
        unlink(db_.c_str());
        MakeTask(SCHEMA_INTEGER_KEY, Points(n));
        ASSERT_NE(Open(), nullptr);
        std::vector<CoordinateLib_t> lib(SQL_POINT_LIB_MAX);
        EXPECT_EQ(sql_get_BLH(lib.data()), 10000) << n;
        EXPECT_STREQ(lib[9999].name, "P10000");
    }
    std::string logs = Logs();
    size_t first = logs.find("points size is exceeded:10000 \r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(logs.find("points size is exceeded:10000 \r\n", first + 1), std::string::npos);
}

TEST_F(SqlTest, BaseLookupAndDeleteGuard)
{
    // Base rows 1 to 4 with BASEATTRIBUTE rows; 4 is deleted; PID 8 has no point.
    MakeTask(SCHEMA_INTEGER_KEY,
             "INSERT INTO FEATURE_POINT (ID, NAME, WX, WY, WZ, DELETE_MARK, IS_BASE, ITSBASE) VALUES "
             "(1, 'base:1', -2100000.0, 4800000.0, 3600000.0, 0, 1, 0),"
             "(4, 'base:4', 100.0, 200.0, 300.0, 1, 1, 0),"
             "(5, 'p5', 0, 0, 0, 0, 0, 1), (6, 'p6', 0, 0, 0, 1, 0, 4);\n"
             "INSERT INTO BASEATTRIBUTE (ID, PID) VALUES (1, 1), (2, 4), (3, 8);\n"
             "INSERT INTO FEATURE_POINT (ID, WX, WY, WZ, DELETE_MARK) VALUES (8, 7.0, 7.0, 7.0, 0);\n"
             "DELETE FROM FEATURE_POINT WHERE ID = 8;\n");
    ASSERT_NE(Open(), nullptr);
    struct {
        double x, y, z;
        int id;
    } cases[] = {
        {-2100000.0009, 4800000.0009, 3599999.9991, 1},
        {-2100000.0, 4800000.0, 3600000.0011, -1},
        {-2099999.9989, 4800000.0, 3600000.0, -1},
        {100.0, 200.0, 300.0, -1}, // deleted base
        {7.0, 7.0, 7.0, -1},       // attribute row without its point
        {NAN, 4800000.0, 3600000.0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sql_has_base_station_changed(c.x, c.y, c.z, 0.001), c.id) << c.x << " " << c.z;
    EXPECT_NE(Logs().find("Find Base ID=1\r\n"), std::string::npos);

    struct {
        const char *name;
        int answer;
    } guard[] = {{"1", 1}, {"4", 0}, {"9", 0}};
    for (const auto &g : guard) {
        int out = -5;
        EXPECT_EQ(sql_get_base_has_points(g.name, &out), 0);
        EXPECT_EQ(out, g.answer) << g.name;
    }
    int out = -5;
    EXPECT_EQ(sql_get_base_has_points(nullptr, &out), -1);
    EXPECT_EQ(sql_get_base_has_points("1", nullptr), -1);
    EXPECT_EQ(out, -5);
}

TEST_F(SqlTest, HostileNameStoredSoftDeletedAndReadBack)
{
    MakeTask(SCHEMA_INTEGER_KEY, "INSERT INTO FEATURE_POINT (ID, NAME, DELETE_MARK) VALUES (1, '7', 0);\n");
    ASSERT_NE(Open(), nullptr);
    const char *names[] = {"7'; DROP TABLE GRAPHIC;--", "say \"x\"; 'y'"};
    for (int i = 0; i < 2; i++) {
        FeaturePoint_t p = {};
        p.ID = 2 + i;
        snprintf(p.Name, sizeof(p.Name), "%s", names[i]);
        ASSERT_EQ(sql_insert(sql_table[FEATURE_POINT], p), 0);
    }
    EXPECT_EQ(sql_update(sql_table[FEATURE_POINT], "DELETE_MARK", 1, "NAME", names[0]), 0);
    EXPECT_EQ(Shell("SELECT ID, DELETE_MARK FROM FEATURE_POINT ORDER BY ID;"), "1|0\n2|1\n3|0\n");
    for (int i = 0; i < 2; i++) {
        char buf[50] = "";
        EXPECT_EQ(sql_get_string(sql_table[FEATURE_POINT], 2 + i, "NAME", buf, 50), 0);
        EXPECT_STREQ(buf, names[i]);
    }
    EXPECT_EQ(Shell("SELECT count(*) FROM GRAPHIC;"), "0\n");
}

TEST_F(SqlTest, DeviceRowUpdateAndGraphicDelete)
{
    MakeTask(SCHEMA_INTEGER_KEY,
             "INSERT INTO DEVICE_INFO (ID, SN) VALUES (1, 'old'), (2, 'two');\n"
             "INSERT INTO GRAPHIC (ID, TYPE, NAME, MARKINFO) VALUES (1, 2, 'L1', '[]'), (2, 5, 'S1', NULL);\n");
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(sql_update(sql_table[DEVICE_INFO], "SN", "SN'0001", 1), 0);
    EXPECT_EQ(sql_update(sql_table[DEVICE_INFO], "ATTRS", "{'oemVersion':{}}", 1), 0);
    EXPECT_EQ(Shell("SELECT ID, SN, ATTRS FROM DEVICE_INFO;"), "1|SN'0001|{'oemVersion':{}}\n2|two|\n");

    std::vector<Graphic_t> rows;
    ASSERT_EQ(sql_get_all_graphic(rows), 0);
    ASSERT_EQ(sql_get_all_graphic(rows), 0); // not cleared in between: every row twice
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].ID, 2);
    EXPECT_EQ(rows[3].TYPE, 5);
    EXPECT_STREQ(rows[3].NAME, "S1");
    EXPECT_STREQ(rows[3].MARKINFO, "");
    EXPECT_STREQ(rows[2].MARKINFO, "[]");

    EXPECT_EQ(sql_delete(sql_table[GRAPHIC], 1), 0);
    EXPECT_EQ(Shell("SELECT ID FROM GRAPHIC;"), "2\n");
    EXPECT_NE(Logs().find("sql_delete sucess, ret = 0 \r\n"), std::string::npos);
}

// The library read of the survey thread against opens and closes of the
// task page: each read sees a database or answers -1, never a dangling one.
TEST_F(SqlTest, ReadsRaceOpenAndClose)
{
    MakeTask(SCHEMA_INTEGER_KEY, Points(200));
    ASSERT_NE(Open(), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        std::vector<CoordinateLib_t> lib(SQL_POINT_LIB_MAX);
        while (!stop.load()) {
            int n = sql_get_BLH(lib.data());
            if (n != 200 && n != -1)
                bad++;
        }
    });
    for (int i = 0; i < 50; i++) {
        sql_close();
        ASSERT_NE(Open(), nullptr);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
