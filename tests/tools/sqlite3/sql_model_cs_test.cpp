/*
 * Follows a coordinate system from its stored JSON to the coordinates it produces.
 * GetCurrentCoordinateJson takes the value from the task's TASK_PARAM table and puts the inner
 * system text into the global coord_system_file; SetCoordinateSystem passes that text to the
 * projection library and reports through a status slot and a vertical adjustment record. The tests
 * then convert a position, because the loaded system lives inside the library and shows only in
 * its results. That state and the buffer are shared, so the order of loads within a test matters.
 */
#include "tools/sqlite3/sql_model_cs.h"

#include <math.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "support/test_root.h"
#include "tools/sqlite3/sql.h"
#include "tools/sqlite3/task_db.h"

using namespace Taleso;

namespace {

// A transverse Mercator system on the meridian 117, deliberately without its closing brace: a test
// appends either "}" or a "fittingParameter" member and then the brace.
const char kTm117[] =
    "{\"ellipsoid\":{\"a\":6378137,\"invf\":298.257223563},"
    "\"projection\":{\"type\":\"TM\",\"lat0\":0,\"lon0\":117,\"k0\":1,\"x0\":500000,\"y0\":0}";

class CoordSystemTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        MakeDirs("/userdata/log");
    }
    static void Load(const std::string &cs, std::atomic<CoordSystemFileStatus_e> *slot, TLVerAdjustmentNew *adj)
    {
        // The strict comparison leaves room for the NUL that the copy below includes.
        ASSERT_LT(cs.size(), sizeof(coord_system_file));
        memcpy(coord_system_file, cs.c_str(), cs.size() + 1);
        SetCoordinateSystem(slot, adj);
    }
    // Takes longitude first, in degrees, whereas BLH wants latitude first, in radians. The
    // conversion's return code is not looked at, so the result means something only while a system
    // is loaded.
    static double PlaneH(double lon, double lat, double h)
    {
        XYH xyh;
        WGS84LBHToPlanexyh(BLH(AngleUtil::Angle2Radian(lat), AngleUtil::Angle2Radian(lon), h), xyh);
        return xyh.h;
    }
};

TEST_F(CoordSystemTest, LoadSetsTheSlotAndKeepsFittingMembersBetweenLoads)
{
    std::atomic<CoordSystemFileStatus_e> slot(COORD_SYSTEM_CLOSED);
    TLVerAdjustmentNew adj;
    Load(std::string(kTm117) + ",\"fittingParameter\":{\"a0\":10.5,\"a1\":0,\"a2\":0,\"a3\":0,\"a4\":0,\"a5\":0,"
                               "\"x0\":3300000,\"y0\":500000,\"method\":0,\"use\":false}}",
         &slot, &adj);
    EXPECT_EQ(slot.load(), COORD_SYSTEM_OPENED);
    EXPECT_FALSE(adj.bVerAdj);
    EXPECT_EQ(adj.a0, 10.5);
    // With "use" false the a0 of 10.5 is read into the record but not applied, so the height
    // passes through unchanged.
    EXPECT_NEAR(PlaneH(118, 30, 50), 50, 1e-9);
    std::string logs = Logs();
    EXPECT_NE(logs.find("UCC_SetCoordSystem sucess\r\n"), std::string::npos);
    EXPECT_NE(logs.find("a0:10.500000\r\n"), std::string::npos);
    EXPECT_NE(logs.find("x0:3300000.000000\r\n"), std::string::npos);
    EXPECT_NE(logs.find("UCC_SetVerticalAdjustmentParameterNew sucess\r\n"), std::string::npos);

    // Only "use" in the next system: the earlier members apply.
    Load(std::string(kTm117) + ",\"fittingParameter\":{\"use\":true}}", &slot, &adj);
    EXPECT_EQ(slot.load(), COORD_SYSTEM_OPENED);
    EXPECT_TRUE(adj.bVerAdj);
    EXPECT_EQ(adj.a0, 10.5);
    EXPECT_EQ(adj.x0, 3300000);
    // Now a0 is subtracted: 50 - 10.5 = 39.5, with a1 to a5 still 0 from the first load. This
    // works only because the same adj is passed to each load.
    EXPECT_NEAR(PlaneH(118, 30, 50), 39.5, 1e-9);

    // Without "fittingParameter" the record goes to the library as it is.
    Load(std::string(kTm117) + "}", &slot, &adj);
    EXPECT_NEAR(PlaneH(118, 30, 50), 39.5, 1e-9);

    // Refused: the slot says so and no plane coordinates come out.
    Load("{\"ellipsoid\":{\"a\":6378137,\"invf\":298.257223563},\"projection\":{\"type\":\"UTM\"}}", &slot, &adj);
    EXPECT_EQ(slot.load(), COORD_SYSTEM_NONE);
    EXPECT_NE(Logs().find("UCC_SetCoordSystem failed, error:1\r\n"), std::string::npos);
    XYH xyh;
    // The position is an ordinary one, about 28.6 degrees north and 114.6 east, so the error comes
    // from the refused system. The one loaded before must not answer in its place.
    EXPECT_NE(WGS84LBHToPlanexyh(BLH(0.5, 2, 0), xyh), TL_PROJ_ERROR_CODE_OK);
}

TEST_F(CoordSystemTest, FittingMembersOfTheRightTypeOnly)
{
    TLVerAdjustmentNew adj;
    // Values other than the defaults, so that a member left alone can be told from one set to
    // zero.
    adj.a1 = 7;
    adj.method = 3;
    adj.bVerAdj = true;
    EXPECT_EQ(DecodeJsonFittingPara("{\"fittingParameter\":{\"a0\":\"1\",\"A1\":2,\"a2\":3.25,\"method\":1.0,"
                                    "\"use\":0,\"y0\":-4}}",
                                    &adj),
              0);
    EXPECT_EQ(adj.a0, 0);     // a string
    EXPECT_EQ(adj.a1, 7);     // names are case-sensitive
    EXPECT_EQ(adj.a2, 3.25);
    EXPECT_EQ(adj.method, 1);
    EXPECT_TRUE(adj.bVerAdj); // 0 is not false
    EXPECT_EQ(adj.y0, -4);
    std::string logs = Logs();
    const char *order[] = {"a0:0.000000", "a1:7.000000", "a2:3.250000", "a3:", "a4:",     "a5:",
                           "x0:",         "y0:-4.000000", "method:1",    "bVerAdj:1"};
    // Each search starts at the previous hit, so the lines must appear in this order. Members
    // absent from the JSON are logged too, a1 with the 7 it already had.
    size_t at = 0;
    for (const char *line : order) {
        at = logs.find(line, at);
        ASSERT_NE(at, std::string::npos) << line;
    }

    // The 0 says that the text parsed, not that any member was found. Text that is null or cut
    // short gives -1, and a2 below shows that the record survives these calls.
    EXPECT_EQ(DecodeJsonFittingPara("{\"fittingParameter\":[]}", &adj), 0);
    EXPECT_EQ(DecodeJsonFittingPara(nullptr, &adj), -1);
    EXPECT_EQ(DecodeJsonFittingPara("{\"fittingParameter\":", &adj), -1);
    EXPECT_NE(Logs().find("{\"fittingParameter\": 解析失败\r\n"), std::string::npos);
    EXPECT_EQ(adj.a2, 3.25);
}

TEST_F(CoordSystemTest, StoredTextGivesItsJsonCsWhenItFits)
{
    // size is the capacity told to the function, NUL included: "12345" just fits in 6 and "123456"
    // does not. A result of 0 does not promise that out was written; only null or text that does
    // not parse gives -1.
    struct Case {
        const char *json;
        int size;
        int result;
        const char *out;
    } cases[] = {
        {"{\"jsonCS\":\"{\\\"a\\\":1}\"}", 64, 0, "{\"a\":1}"},
        {"{\"jsonCS\":\"12345\"}", 6, 0, "12345"},
        {"{\"jsonCS\":\"123456\"}", 6, 0, "before"},  // does not fit with its NUL
        {"{\"jsonCS\":{\"a\":1}}", 64, 0, "before"},  // not a string
        {"{\"JSONCS\":\"x\"}", 64, 0, "before"},
        {"not json", 64, -1, "before"},
        {nullptr, 64, -1, "before"},
    };
    for (const Case &c : cases) {
        char out[64] = "before";
        // Keeps a null pointer from being streamed into the failure message.
        const char *name = c.json ? c.json : "null";
        EXPECT_EQ(DeSerCoordinateJson(c.json, out, c.size), c.result) << name;
        EXPECT_STREQ(out, c.out) << name;
    }
}

// {"jsonCS": "<cs>"}, as the controller stores it.
std::string StoredValue(const std::string &cs)
{
    std::string s = "{\"jsonCS\":\"";
    for (char c : cs) {
        // Quotes and backslashes are escaped so that the system's JSON can sit inside a JSON
        // string: {"a":1} is stored as {"jsonCS":"{\"a\":1}"}. Single quotes pass unchanged, so cs
        // must hold none when the result goes into an SQL literal.
        if (c == '"' || c == '\\')
            s += '\\';
        s += c;
    }
    return s + "\"}";
}

class StoredCoordSystemTest : public TaskDbTest {};

// A value that gives no system leaves none loaded, not the one before.
TEST_F(StoredCoordSystemTest, EachReadLoadsThisTasksSystemOrNone)
{
    // Has to outlive the table below, whose file pointers point into this string.
    const std::string cs = std::string(kTm117) + "}";
    MakeTask(SCHEMA_INTEGER_KEY,
             "INSERT INTO TASK_PARAM VALUES('OTHER','x');\n"
             "INSERT INTO TASK_PARAM VALUES('CURRENT_COORDINATE','" + StoredValue(cs) + "');\n");
    ASSERT_NE(Open(), nullptr);
    // Rows that load a system alternate with rows that give none, so a system left over from the
    // row before would be noticed.
    struct Case {
        std::string sql; // applied before the read
        const char *file;
        CoordSystemFileStatus_e slot;
    } cases[] = {
        {"", cs.c_str(), COORD_SYSTEM_OPENED},
        {"UPDATE TASK_PARAM SET VALUE='not json' WHERE NAME='CURRENT_COORDINATE';", "", COORD_SYSTEM_NONE},
        {"UPDATE TASK_PARAM SET VALUE='" + StoredValue(cs) + "' WHERE NAME='CURRENT_COORDINATE';", cs.c_str(),
         COORD_SYSTEM_OPENED},
        {"UPDATE TASK_PARAM SET VALUE='{\"jsonCS\":7}' WHERE NAME='CURRENT_COORDINATE';", "", COORD_SYSTEM_NONE},
        {"UPDATE TASK_PARAM SET VALUE='" + StoredValue(cs) + "' WHERE NAME='CURRENT_COORDINATE';", cs.c_str(),
         COORD_SYSTEM_OPENED},
        {"DELETE FROM TASK_PARAM WHERE NAME='CURRENT_COORDINATE';", "", COORD_SYSTEM_NONE},
    };
    std::atomic<CoordSystemFileStatus_e> slot(COORD_SYSTEM_CLOSED);
    TLVerAdjustmentNew adj;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(Shell(c.sql), "");
        // The read reports success even when the value is missing or does not parse; the contents
        // of coord_system_file tell the difference.
        ASSERT_EQ(GetCurrentCoordinateJson(), 0);
        EXPECT_STREQ(coord_system_file, c.file);
        SetCoordinateSystem(&slot, &adj);
        EXPECT_EQ(slot.load(), c.slot);
        XYH xyh;
        int r = WGS84LBHToPlanexyh(BLH(AngleUtil::Angle2Radian(30), AngleUtil::Angle2Radian(118), 50), xyh);
        EXPECT_EQ(r == TL_PROJ_ERROR_CODE_OK, c.slot == COORD_SYSTEM_OPENED);
        // At 30 north, 118 east this projection gives roughly 596 km east and 3320 km north, so x
        // is far from 0 on either axis convention once a system is loaded.
        EXPECT_EQ(xyh.x != 0, c.slot == COORD_SYSTEM_OPENED);
    }
    std::string logs = Logs();
    EXPECT_NE(logs.find("coord_system_file: " + cs + "\r\n"), std::string::npos);
    EXPECT_NE(logs.find("not json 解析失败\r\n"), std::string::npos);
    EXPECT_NE(logs.find("UCC_SetCoordSystem failed, error:2\r\n"), std::string::npos);

    // No database: nothing read, nothing loaded, the slot as it was.
    slot = COORD_SYSTEM_OPENED;
    sql_close();
    EXPECT_EQ(GetCurrentCoordinateJson(), -1);
    EXPECT_NE(Logs().find("GetCurrentCoordinateJson failed\r\n"), std::string::npos);
    EXPECT_EQ(slot.load(), COORD_SYSTEM_OPENED);
}

TEST(DeleteChar, RemovesEveryBackslash)
{
    char text[] = "a\\\"b\\\\c";
    // Confirms what the escaped literal really holds: a, backslash, quote, b, two backslashes and
    // c make 7 characters, of which 4 remain.
    ASSERT_EQ(strlen(text), 7u);
    DeleteChar(text);
    EXPECT_STREQ(text, "a\"bc");
    // A text of nothing but backslashes shrinks to an empty string, and runs of them leave none
    // behind.
    char only[] = "\\\\\\";
    DeleteChar(only);
    EXPECT_STREQ(only, "");
    // Passing null must simply return; the test has nothing to check beyond getting past this
    // call.
    DeleteChar(nullptr);
}

} // namespace
