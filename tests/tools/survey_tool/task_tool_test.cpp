// survey_tool's task database subcommands on a fixture task.
#include <string>

#include "support/shell.h"
#include "tools/sqlite3/task_db.h"

namespace {

// Makes s one word for the shell. Inside single quotes only the quote itself is special, and it is
// written by closing, escaping and reopening: 7'; becomes '7'\'';'.
std::string Quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class TaskToolTest : public TaskDbTest {
protected:
    // args goes to the shell as it stands, so a caller quotes what needs it. The input file is
    // rewritten on each call, even when empty, so nothing from the last call is read again.
    std::string Tool(const std::string &args, const std::string &input = "", int *status = nullptr)
    {
        WriteFile("/userdata/input.txt", input);
        return ShellOutput(std::string(SURVEY_TOOL_BIN) + " --root " + Quoted(root_) + " " + args + " <" +
                               Quoted(Real("/userdata/input.txt")) + " 2>/dev/null",
                           status);
    }
};

TEST_F(TaskToolTest, ConfirmPointsAndDelete)
{
    // A name that would end an SQL literal and drop a table if it were pasted into a statement as
    // it is.
    const std::string hostile = "7'; DROP TABLE GRAPHIC;--";
    MakeTask(SCHEMA_INTEGER_KEY, "INSERT INTO FEATURE_POINT (ID, NAME, B, L, H, DELETE_MARK, MEASURE_METHOD, "
                                 "IS_BASE) VALUES (1, '" + std::string("7''; DROP TABLE GRAPHIC;--") +
                                     "', 30.5, 120.25, 48.5, 0, 0, 0), (2, 'base:2', 31, 121, 7, 0, 1, 1);\n");
    int status;
    std::string out = Tool("confirm T1 polygon", "0 0 1 30 120 1\n10 0 1 30 120.0001 1\n10 10 1 30.0001 120 1\n",
                           &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.substr(0, 16), "ID 1\nNAME S1\nlog");
    // The triangle has two legs of 10: area 10 * 10 / 2 = 50, perimeter 10 + 10 + 14.142136. All
    // heights are 1, so plane and spatial figures are equal and each appears twice.
    EXPECT_EQ(Shell("SELECT MARKINFO FROM GRAPHIC;"),
              "[{\"text\":\"50\",\"type\":3,\"visible\":true},{\"text\":\"34.14213562373095\",\"type\":1,"
              "\"visible\":true},{\"text\":\"50\",\"type\":4,\"visible\":true},{\"text\":\"34.14213562373095\","
              "\"type\":2,\"visible\":true},{\"text\":\"\",\"type\":6,\"visible\":true},{\"text\":\"\",\"type\":5,"
              "\"visible\":false}]\n");

    // The library keeps 15 characters of a name.
    EXPECT_EQ(Tool("points T1").substr(0, 141),
              "points 2\n1 7'; DROP TABLE  30.5000000000 120.2500000000 48.5000 base 0 method 0\n"
              "2 base:2 31.0000000000 121.0000000000 7.0000 base 1 method 1\n");
    EXPECT_NE(Tool("delete-point T1 " + Quoted(hostile), "", &status).find("result 0\n"), std::string::npos);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Tool("points T1").substr(0, 9), "points 1\n");
    // The confirmed polygon is still there, so the name was not run as SQL.
    EXPECT_EQ(Shell("SELECT count(*) FROM GRAPHIC;"), "1\n");

    Tool("points T9", "", &status);
    EXPECT_NE(status, 0);
    // Asking for a missing task must not leave a folder for it.
    EXPECT_EQ(FileNames("/userdata/ftp/project"), (std::vector<std::string>{"T1"}));
}

} // namespace
