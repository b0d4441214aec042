/*
 * Saves drawn figures into a task's GRAPHIC table and reads them back by two routes. On the way
 * in, a figure is placed in the global g_DrawPolygon under draw_mutex and DrawConfirmAndSave turns
 * it into a row; the sqlite3 shell and Python's json then read that row, independently of the code
 * under test. On the way out, GetAllGraphic and DeSerJsonMarkInfo turn stored measure lists back
 * into numbers. Most tests build a task with MakeTask and then call Open, because saving and
 * listing work on the open database.
 */
#include "tools/sqlite3/sql_graphic.h"

#include <math.h>
#include <pthread.h>

#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "support/shell.h"
#include "tools/sqlite3/sql.h"
#include "tools/sqlite3/task_db.h"

namespace {

// The controller's member order of one POINTS object.
const char kPointKeys[] =
    "GDOP,HDOP,PDOP,TDOP,VDOP,ant_height,ant_type_id,attributeId,b,l,h,base_dh,base_dx,base_dy,choose_flag,"
    "coord_type,currentB,currentL,currentH,currentX,currentY,currentZ,delete_mark,depth,device_id,diffDelayed,"
    "diffType,elevation_cutoff_angle,feature_id,fixed_position,horizontalAngle,id,is_base,itsbase,knownH,"
    "knownX,knownY,lastPointDistance,map_control_point_info_id,measure_method,observe_sat,pointType,position,"
    "rms,slopeDistance,stake_lid,stake_pid,stake_status,station_type,subType,surveyCount,surveyTime,"
    "totalAntHeight,underWaterH,underWaterZ,useBathymeter,useCamera,useLaser,useTilt,used_sat,verticalAngle,"
    "vrsBase,waterDepth,waterSurfaceH,waterSurfaceZ,wx,wy,wz,x,y,z,xprecise,yprecise,zprecise,zeroOfBLH,"
    "zeroOfXYZ";

// Each GRAPHIC row as the shell gives it, parsed with Python's json: the
// columns, the measure list, then per vertex whether its keys are the
// controller's, its six coordinates, the three fixed codes, and whether
// every other member is 0 or false.
const char kReadRows[] = R"PY(
import json, sys
for r in json.load(sys.stdin):
    print(r["ID"], r["TYPE"], r["iconIndex"], r["size"], r["NAME"], r["OVERLAYID"], r["ATTRIBUTEID"],
          r["RADIUS"], r["START_ANGLE"], r["END_ANGLE"], r["GRAPHICFROM"], json.loads(r["FROMEXTRA"]))
    print([(e["type"], e["text"], e["visible"]) for e in json.loads(r["MARKINFO"])])
    fixed = ("x", "y", "z", "b", "l", "h", "coord_type", "diffType", "pointType")
    for p in json.loads(r["POINTS"]):
        rest = [v for k, v in p.items() if k not in fixed]
        print(",".join(p.keys()) == sys.argv[1], *[p[k] for k in fixed],
              all(v is False or (v == 0 and v is not True) for v in rest))
)PY";

class GraphicTest : public TaskDbTest {
protected:
    // Plays the part of the drawing screen: it sets the type, then puts the figure in the global
    // and saves it under one lock, so no other holder of draw_mutex can change it in between.
    // g_DrawPolygon is left as the save left it, for the tests to inspect.
    int Confirm(MeasureDrawType type, const DrawPolygon &figure)
    {
        SetMeasureDrawType(type);
        pthread_mutex_lock(&draw_mutex);
        g_DrawPolygon = figure;
        int rc = DrawConfirmAndSave();
        pthread_mutex_unlock(&draw_mutex);
        return rc;
    }
    std::string Rows()
    {
        // The script goes into the test's own root, and Real() gives the path under which the
        // outside python3 finds it.
        WriteFile("/userdata/read_rows.py", kReadRows);
        // The expected key order travels as the script's first argument. Python's error output is
        // merged in, so a row that does not parse shows up as a traceback in the compared text.
        return ShellOutput("sqlite3 -json '" + db_ + "' 'select * from GRAPHIC' | python3 '" +
                           Real("/userdata/read_rows.py") + "' '" + kPointKeys + "' 2>&1");
    }
};

TEST_F(GraphicTest, FreshTaskRowsAndTexts)
{
    MakeTask(SCHEMA_INTEGER_KEY);
    ASSERT_NE(Open(), nullptr);
    DrawPolygon line{};
    // The values probe number printing: y fits in 15 digits, b needs 17 to read back unchanged,
    // and h is NaN, which JSON cannot hold and which therefore becomes null.
    line.Points = {DrawPoint{0.25, 3323905.466571, 50, 30.123456789012345, 120.5, NAN},
                   DrawPoint{-1, 2.5, 3, 4, 5, 6}};
    // Measures are stored as text of up to 16 significant digits: 1/3 gives sixteen 3s, while 0.1
    // + 0.2, which is 0.30000000000000004 as a double, gives 0.3.
    line.Perimeter2D = 1.0 / 3;
    line.Perimeter3D = 0.1 + 0.2;
    line.Area2D = 99; // a line's areas are not listed
    ASSERT_EQ(Confirm(DRAW_TYPE_POLYLINE, line), 0);
    // A confirmed figure is taken out of the global, so the next drawing starts empty.
    EXPECT_TRUE(g_DrawPolygon.Points.empty());
    EXPECT_EQ(g_DrawPolygon.Perimeter2D, 0);

    DrawPolygon square{};
    square.Points = {DrawPoint{0, 0, 1, 0, 0, 0}, DrawPoint{10, 0, 1, 0, 0, 0}, DrawPoint{10, 10, 1, 0, 0, 0}};
    // These measures do not belong to the three corners, whose real perimeter is about 34.1. They
    // must come out as given, which shows that saving does not measure the figure again.
    square.Perimeter2D = 48.2842712474619;
    square.Perimeter3D = 3;
    square.Area2D = 50;
    square.Area3D = 141.4213562373095;
    ASSERT_EQ(Confirm(DRAW_TYPE_POLYGON, square), 0);
    ASSERT_EQ(Confirm(DRAW_TYPE_POLYLINE, DrawPolygon{}), 0); // no vertices: "[]"

    // The columns that are the same for a line and a polygon: overlay, attribute, radius, the two
    // angles, the origin and its extra JSON.
    const std::string extra = " 0 -1 0.0 0.0 0.0 0 {'marineAzimuthAngle': 0.0, 'marineDirection': 1, "
                              "'marinePoints': [], 'marineSpace': 0.0}\n";
    // IDs run on across both types, while the number in iconIndex and NAME is counted per type,
    // hence L1, S1, L2. In a vertex row, 2 200 15 are coord_type, diffType and pointType. In the
    // measure lists, types 1 and 2 are the 2D and 3D perimeter, 3 and 4 the 2D and 3D area.
    EXPECT_EQ(Rows(),
              "1 2 1 0 L1" + extra +
                  "[(1, '0.3333333333333333', True), (2, '0.3', True), (5, '', False)]\n"
                  "True 0.25 3323905.466571 50 30.123456789012344 120.5 None 2 200 15 True\n"
                  "True -1 2.5 3 4 5 6 2 200 15 True\n"
                  "2 5 1 0 S1" + extra +
                  "[(3, '50', True), (1, '48.2842712474619', True), (4, '141.4213562373095', True), "
                  "(2, '3', True), (6, '', True), (5, '', False)]\n"
                  "True 0 0 1 0 0 0 2 200 15 True\n"
                  "True 10 0 1 0 0 0 2 200 15 True\n"
                  "True 10 10 1 0 0 0 2 200 15 True\n"
                  "3 2 2 0 L2" + extra +
                  "[(1, '0', True), (2, '0', True), (5, '', False)]\n");
    // cJSON's numbers: integral without a fraction, 15 digits, 17 when needed, null for NaN.
    std::string points = Shell("SELECT POINTS FROM GRAPHIC WHERE ID = 1;");
    // Looks at the raw text, because Python's parsed view hides how a number was spelled. The last
    // piece spans the end of one vertex and the start of the next, fixing the outer members and
    // the lack of spaces.
    for (const char *part : {"[{\"GDOP\":0,", "\"x\":0.25,", "\"y\":3323905.466571,", "\"b\":30.123456789012344,",
                             "\"z\":50,", "\"h\":null,", "\"zeroOfXYZ\":false},{\"GDOP\":0,"})
        EXPECT_NE(points.find(part), std::string::npos) << part;
    EXPECT_EQ(Shell("SELECT POINTS FROM GRAPHIC WHERE ID = 3;"), "[]\n");
}

// Numbers continue from the latest row of the type, not from the highest.
TEST_F(GraphicTest, NumberingFollowsTheLatestRowOfTheType)
{
    // The type 2 row with the highest ID has number 7 although an older one has 9, so the next
    // line is L8. For polygons 4 is followed by 5.
    MakeTask(SCHEMA_INTEGER_KEY, "INSERT INTO GRAPHIC (ID, TYPE, iconIndex, NAME) VALUES "
                                 "(1, 2, 9, 'L9'), (2, 2, 7, 'L7'), (3, 5, 4, 'S4');\n");
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(Confirm(DRAW_TYPE_POLYLINE, DrawPolygon{}), 0);
    ASSERT_EQ(Confirm(DRAW_TYPE_POLYGON, DrawPolygon{}), 0);
    EXPECT_EQ(Shell("SELECT ID, TYPE, iconIndex, NAME FROM GRAPHIC WHERE ID > 3;"), "4|2|8|L8\n5|5|5|S5\n");
    std::string logs = Logs();
    // rowID is the ID the new row will take, here one past the 3 existing rows, whereas the two
    // numbers below are those of the previous figure of the type.
    EXPECT_NE(logs.find("sql get graphic rowID = 4 \r\n"), std::string::npos);
    EXPECT_NE(logs.find("sql get POLYLINE ID = 7 \r\n"), std::string::npos);
    EXPECT_NE(logs.find("sql get POLYGON ID = 4 \r\n"), std::string::npos);
}

TEST_F(GraphicTest, OnlyLinesAndPolygonsAreConfirmed)
{
    MakeTask(SCHEMA_INTEGER_KEY);
    ASSERT_NE(Open(), nullptr);
    DrawPolygon two{};
    two.Points = {DrawPoint{0, 0, 0, 30, 120, 0}, DrawPoint{3, 4, 5, 30, 120, 5}};
    two.height = 5;
    for (MeasureDrawType t : {DRAW_TYPE_TWOPOINT, DRAW_TYPE_DISTANCE, DRAW_TYPE_POINT}) {
        EXPECT_EQ(Confirm(t, two), -1) << t;
        // A refused figure stays in the global untouched, points and height alike, unlike a
        // confirmed one, which is cleared.
        EXPECT_EQ(g_DrawPolygon.Points.size(), 2u);
        EXPECT_EQ(g_DrawPolygon.height, 5);
    }
    EXPECT_EQ(Shell("SELECT count(*) FROM GRAPHIC;"), "0\n");
}

// With no database the figure goes all the same; the failed insert is logged.
TEST_F(GraphicTest, ConfirmWithoutDatabase)
{
    DrawPolygon line{};
    line.Points = {DrawPoint{1, 2, 3, 30, 120, 3}, DrawPoint{2, 2, 3, 30, 120, 3}};
    // The 0 means that the figure was accepted, not that a row exists; the log is what tells of
    // the lost insert.
    EXPECT_EQ(Confirm(DRAW_TYPE_POLYLINE, line), 0);
    EXPECT_TRUE(g_DrawPolygon.Points.empty());
    EXPECT_NE(Logs().find("SQL error; no sql db\r\n"), std::string::npos);
}

TEST_F(GraphicTest, MeasureListsReadBack)
{
    // p2, p3, a2 and a3 are filled from entries of type 1, 2, 3 and 4. Text is read as a leading
    // number, so "3e2" gives 300 and "4.25m2" gives 4.25, while "abc" gives 0.
    struct {
        const char *json;
        int result;
        double p2, p3, a2, a3;
        const char *log;
    } cases[] = {
        {"[{\"text\":\"12.5\",\"type\":1},{\"text\":\"7\",\"type\":2},{\"text\":\"3e2\",\"type\":3},"
         "{\"text\":\"4.25m2\",\"type\":4},{\"text\":\"9\",\"type\":6}]",
         0, 12.5, 7, 300, 4.25, nullptr},
        {"[{\"text\":\"12.5\",\"type\":\"1\"}]", 0, 0, 0, 0, 0, nullptr}, // a string type is ignored
        {"[]", 0, 0, 0, 0, 0, nullptr},
        {"[{\"text\":\"1\",\"type\":1},{\"text\":\"2\",\"type\":1},{\"text\":5,\"type\":3}]", 0, 2, 0, 0, 0,
         nullptr}, // the later entry wins; a number as text reads as none
        {"[{\"text\":\"abc\",\"type\":4}]", 0, 0, 0, 0, 0, nullptr},
        {"{\"type\":1}", -1, 0, 0, 0, 0, "Json根元素不是数组\r\n"},
        {"[{", -1, 0, 0, 0, 0, "[{ 解析失败\r\n"},
    };
    for (const auto &c : cases) {
        // A fresh figure for each case keeps measures from the previous list from passing as
        // results of this one.
        DrawPolygon poly{};
        EXPECT_EQ(DeSerJsonMarkInfo(c.json, &poly), c.result) << c.json;
        EXPECT_EQ(poly.Perimeter2D, c.p2) << c.json;
        EXPECT_EQ(poly.Perimeter3D, c.p3) << c.json;
        EXPECT_EQ(poly.Area2D, c.a2) << c.json;
        EXPECT_EQ(poly.Area3D, c.a3) << c.json;
        // The two expected messages say that the JSON root is not an array and that parsing
        // failed; a null here means the log is not looked at.
        if (c.log != nullptr) {
            EXPECT_NE(Logs().find(c.log), std::string::npos) << c.json;
        }
    }
}

TEST_F(GraphicTest, LibraryListsFromTheTask)
{
    const std::string long_name(70, 'n');
    MakeTask(SCHEMA_INTEGER_KEY,
             "INSERT INTO GRAPHIC (ID, TYPE, NAME, MARKINFO) VALUES "
             "(1, 2, 'L1', '[{\"text\":\"12.5\",\"type\":1,\"visible\":true}]'),"
             "(2, 5, '" + long_name + "', '[]'),"
             "(3, 5, 'S2', '{\"a\":1}'),"                 // not a list: left out
             "(4, 3, 'X1', '[]'),"                        // another type: left out
             "(5, 2, 'L2', NULL);\n");                    // NULL reads as "": does not parse
    ASSERT_NE(Open(), nullptr);
    // Three stale entries are put in first, so a size of 1 afterwards proves that the list is
    // replaced and not appended to.
    g_PolylineVector.resize(3);
    GetAllGraphic();
    ASSERT_EQ(g_PolylineVector.size(), 1u);
    EXPECT_EQ(g_PolylineVector[0].id, 1);
    EXPECT_EQ(g_PolylineVector[0].type, 2);
    EXPECT_STREQ(g_PolylineVector[0].name, "L1");
    EXPECT_EQ(g_PolylineVector[0].Perimeter2D, 12.5);
    ASSERT_EQ(g_PolygonVector.size(), 1u);
    EXPECT_EQ(g_PolygonVector[0].id, 2);
    // The name field keeps 63 characters, so the 70 of this one are cut and not refused.
    EXPECT_EQ(std::string(g_PolygonVector[0].name), long_name.substr(0, 63));
    EXPECT_EQ(g_PolygonVector[0].Area2D, 0);

    // Without a database the lists must end up empty; keeping them would show figures of a task
    // that is no longer open.
    sql_close();
    GetAllGraphic();
    EXPECT_TRUE(g_PolylineVector.empty());
    EXPECT_TRUE(g_PolygonVector.empty());
}

// JSON goes into the task whole or not at all: a cut text would not parse.
TEST_F(GraphicTest, JsonIsPrintedWholeOrNotAtAll)
{
    cJSON *list = cJSON_CreateArray();
    cJSON_AddItemToArray(list, cJSON_CreateString("0123456789"));
    // The initial "x" shows that a failed print also rewrites the buffer, so a caller never finds
    // old text there.
    char out[15] = "x";
    EXPECT_EQ(JsonPrintWhole(list, out, 14), -1); // ["0123456789"] is 14 characters
    EXPECT_STREQ(out, "");
    // The 14 characters need a 15th place for the terminating NUL, so this is the smallest size
    // that works.
    EXPECT_EQ(JsonPrintWhole(list, out, 15), 0);
    EXPECT_STREQ(out, "[\"0123456789\"]");
    // The array owns the string added to it, so this one call frees both.
    cJSON_Delete(list);

    DrawPolygon poly{};
    poly.Perimeter2D = 1;
    char mark[GRAPHIC_MARKINFO_SIZE];
    // Perimeter2D is set to 1, yet these types list no measures: the drawing type decides, not the
    // figure's contents.
    for (MeasureDrawType t : {DRAW_TYPE_POINT, DRAW_TYPE_DISTANCE, DRAW_TYPE_TWOPOINT}) {
        EXPECT_EQ(GenerateJsonString_MARKINFO(mark, t, &poly), 0);
        EXPECT_STREQ(mark, "[]");
    }
    EXPECT_EQ(GenerateJsonString_MARKINFO(mark, DRAW_TYPE_POLYLINE, nullptr), -1);
}

} // namespace
