/*
 * Checks text cutting and editing, sentence indexing, the XOR checksum, file replacement and
 * command running through their visible results. The text functions mostly work in place, so the
 * tests hand them writable arrays and inspect the bytes afterwards. The index tests share a
 * fixture whose Load must run before the indexer, and field lookup relies on the NULs and offsets
 * the indexer left. File and command tests run on TestRoot, which maps unit paths to real ones and
 * exposes the logs.
 */
#include "analysis/symbolanalysis/symbolanalysis.h"

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host/host.h"
#include "support/test_root.h"

// ---- text -------------------------------------------------------------------

struct SplitCase {
    const char *text;
    const char *sep;
    std::vector<std::string> want;
};

TEST(Split, CutsLikeStrsep)
{
    const SplitCase cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"abc", ",", {"abc"}},
        {"a,b;c", ",;", {"a", "b", "c"}},
        {",", ",", {"", ""}},
        {"a,b,c,d,e", ",", {"a", "b", "c,d,e"}}, // more than room: rest uncut
    };
    for (const SplitCase &c : cases) {
        char buf[64];
        snprintf(buf, sizeof(buf), "%s", c.text);
        // No capacity is passed in the call below, so the limit of three has to come from this
        // array's type.
        char *fields[3] = {nullptr, nullptr, nullptr};
        int count = 0;
        EXPECT_EQ(Split(buf, c.sep, fields, &count), 0);
        ASSERT_EQ(count, (int)c.want.size()) << c.text;
        for (int i = 0; i < count; i++)
            EXPECT_EQ(std::string(fields[i]), c.want[i]) << c.text << " field " << i;
    }
}

// The explicit capacity of 2 is smaller than the real array, so a store past it would show up as a
// non-null fields[2] instead of corrupting memory.
TEST(Split, NeverStoresPastCapacity)
{
    char buf[] = "1,2,3,4";
    char *fields[4] = {nullptr, nullptr, nullptr, nullptr};
    int count = 0;
    EXPECT_EQ(Split(buf, ",", fields, 2, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(fields[1], "2,3,4");
    EXPECT_EQ(fields[2], nullptr);
}

TEST(Split, EmptyOrNullLeavesCount)
{
    char empty[] = "";
    char text[] = "a,b";
    char *fields[4];
    int count = 7;
    EXPECT_EQ(Split(empty, ",", fields, &count), -1);
    EXPECT_EQ(Split(text, "", fields, &count), -1);
    EXPECT_EQ(Split(nullptr, ",", fields, &count), -1);
    EXPECT_EQ(Split(text, nullptr, fields, &count), -1);
    EXPECT_EQ(count, 7);
    EXPECT_STREQ(text, "a,b");
}

// The copy holds at most len bytes of the line and fits its buffer; the line
// is never written.
TEST(SplitLineCopy, CutsABoundedCopyAndLeavesTheLine)
{
    const std::string line = "set sn AB12\r\n";
    struct {
        int len;
        // Counts the terminating NUL: with 5, the four characters "set " are copied, which split
        // into "set" and an empty field.
        size_t size;
        int rc;
        std::vector<std::string> want;
    } cases[] = {
        {(int)line.size(), 64, 0, {"set", "sn", "AB12"}},
        {6, 64, 0, {"set", "sn"}},
        {(int)line.size(), 5, 0, {"set", ""}},
        {0, 64, -1, {}},
        {-1, 64, -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        char copy[64];
        char *fields[4] = {nullptr, nullptr, nullptr, nullptr};
        int count = 0;
        EXPECT_EQ(SplitLineCopy(text.data(), c.len, copy, c.size, " ", fields, 4, &count), c.rc);
        EXPECT_EQ(std::string(text.data()), line);
        ASSERT_EQ(count, (int)c.want.size());
        for (int i = 0; i < count; i++)
            EXPECT_EQ(std::string(fields[i]), c.want[i]) << i;
    }
}

// The length, not a NUL, ends the conversion. Lowering 7 bytes reaches the Q behind the embedded
// NUL; raising 6 bytes then stops at index 5, so the x at index 6 stays small.
TEST(CaseChange, CoversLengthPastNulAndRejectsNull)
{
    char buf[] = "aB1z\0Qx";
    EXPECT_EQ(A2aFunction(buf, 7), 1);
    EXPECT_EQ(memcmp(buf, "ab1z\0qx", 7), 0);
    EXPECT_EQ(a2AFunction(buf, 6), 1);
    EXPECT_EQ(memcmp(buf, "AB1Z\0Qx", 7), 0);
    EXPECT_EQ(A2aFunction(nullptr, 3), -1);
    EXPECT_EQ(a2AFunction(nullptr, 3), -1);
}

TEST(ReplaceEnter, EveryCrLfBecomesNul)
{
    char buf[] = "ab\r\ncd\nef";
    ReplaceEnterCharacterWithNULL(buf);
    // Compared over the whole array, since a string comparison would stop at the first NUL and
    // miss "cd" and "ef".
    EXPECT_EQ(memcmp(buf, "ab\0\0cd\0ef", sizeof(buf)), 0);
    ReplaceEnterCharacterWithNULL(nullptr);
}

TEST(ReplaceSubstring, FirstOccurrenceOnly)
{
    struct {
        const char *text, *from, *to, *want;
    } cases[] = {
        {"a,b,c", ",", " ", "a b,c"},
        {"a,b,c", ";", " ", "a,b,c"},
        {"x=1;y", "=", ":=", "x:=1;y"},
        {"keep-long-here", "-long-", "", "keephere"},
        {"tail", "", ">", ">tail"},
    };
    for (const auto &c : cases) {
        // Leaves spare room because a replacement may lengthen the text: "=" to ":=" adds a byte.
        char buf[32];
        snprintf(buf, sizeof(buf), "%s", c.text);
        ReplaceSubstring(buf, c.from, c.to);
        EXPECT_STREQ(buf, c.want) << c.text;
    }
}

// ---- sentence index -------------------------------------------------------------

class CommaIndex : public ::testing::Test {
protected:
    // Zeroing first guarantees a NUL after the text as long as s is shorter than the buffer. The
    // 0xEE fill makes untouched index bytes differ from a stored 0.
    void Load(const std::string &s)
    {
        memset(sentence, 0, sizeof(sentence));
        memcpy(sentence, s.data(), s.size());
        memset(index, 0xEE, sizeof(index));
    }
    char sentence[512];
    uint8_t index[ASCII_MSG_INDEX_MAX + 8]; // 8 guard bytes after the table
};

// The table holds separator offsets, here 6, 9 and 11, followed by a 0. Separators become NULs, so
// field n starts one byte after entry n-1: field 3 at 12, the checksum digits. A field number
// outside the table, such as 40, falls back to the start of the sentence.
TEST_F(CommaIndex, CutsFieldsAndChecksum)
{
    Load("$GPGGA,12,N*5C");
    EXPECT_EQ(Create_ASCII_Msg_Comma_Index(sentence, index), 3);
    EXPECT_STREQ(ASCII_Msg_Parameter_Extract(sentence, index, 0), "$GPGGA");
    EXPECT_STREQ(ASCII_Msg_Parameter_Extract(sentence, index, 1), "12");
    EXPECT_STREQ(ASCII_Msg_Parameter_Extract(sentence, index, 2), "N");
    EXPECT_STREQ(ASCII_Msg_Parameter_Extract(sentence, index, 3), "5C");
    EXPECT_STREQ(ASCII_Msg_Parameter_Extract(sentence, index, 40), "$GPGGA");
    EXPECT_EQ(index[3], 0);
    EXPECT_EQ(index[ASCII_MSG_INDEX_MAX], 0xEE);
}

// 400 bytes with a comma at offset 5 are indexed as if empty: the comma survives and the first
// entry goes from 0xEE to 0.
TEST_F(CommaIndex, FullBufferIsTreatedAsEmpty)
{
    Load(std::string(400, 'a').replace(5, 1, ","));
    EXPECT_EQ(Create_ASCII_Msg_Comma_Index(sentence, index), 0);
    EXPECT_EQ(sentence[5], ',');
    EXPECT_EQ(index[0], 0);
}

TEST_F(CommaIndex, SeparatorsPastTheTableStayInText)
{
    std::string s = "$X";
    for (int i = 0; i < 50; i++)
        s += ",1";
    Load(s); // 50 commas, all within the first 255 bytes
    EXPECT_EQ(Create_ASCII_Msg_Comma_Index(sentence, index), ASCII_MSG_INDEX_MAX);
    // Comma i sits at 2 + 2 * i, so the last entry holds comma 39 at offset 80; comma 40 at 82 is
    // beyond the table and must stay uncut.
    EXPECT_EQ(index[ASCII_MSG_INDEX_MAX - 1], 2 + 2 * 39);
    EXPECT_EQ(sentence[2 + 2 * 40], ',');
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(index[ASCII_MSG_INDEX_MAX + i], 0xEE);
    EXPECT_STREQ(ASCII_Msg_Parameter_Extract(sentence, index, 39), "1");
    EXPECT_STREQ(sentence + 2 + 2 * 39 + 1, "1,1,1,1,1,1,1,1,1,1,1");
}

// Entries are single bytes, so 255 is the largest offset they can hold. The comma there is still
// cut, but the star at 258 would wrap to 2 and is left alone.
TEST_F(CommaIndex, SeparatorsPastByteOffsetStayInText)
{
    std::string s = "$X," + std::string(252, 'b') + ",c*00"; // second comma at 255
    s.insert(256, "d");                                       // star now at 258
    Load(s);
    EXPECT_EQ(Create_ASCII_Msg_Comma_Index(sentence, index), 2);
    EXPECT_EQ(index[1], 255);
    EXPECT_EQ(sentence[258], '*');
    EXPECT_EQ(index[2], 0);
}

TEST(Checksum, XorOfBytes)
{
    const char *nmea = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
    EXPECT_EQ(checksum(nmea, (int)strlen(nmea)), 0x47);
    EXPECT_EQ(checksum("\x12\x34", 2), 0x26);
    EXPECT_EQ(checksum(nmea, 0), 0);
    EXPECT_EQ(checksum(nmea, -3), 0);
}

// ---- files and commands ------------------------------------------------------------

class SymbolFiles : public TestRoot {};

TEST_F(SymbolFiles, ReplacesExistingFileLeavingNoTemporary)
{
    // Longer than the new text, so leftovers of an overwrite in place would be seen.
    WriteFile("/userdata/config/net.ini", "old contents that are longer than the new\n");
    EXPECT_EQ(SafeWriteFile("/userdata/config/net.ini", "new\n"), 0);
    EXPECT_EQ(ReadFile("/userdata/config/net.ini"), "new\n");
    EXPECT_EQ(FileNames("/userdata/config"), std::vector<std::string>{"net.ini"});
    struct stat st;
    ASSERT_EQ(stat(Real("/userdata/config/net.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);

    EXPECT_EQ(SafeWriteFile("/userdata/config/new.ini", ""), 0);
    EXPECT_EQ(ReadFile("/userdata/config/new.ini"), "");
}

TEST_F(SymbolFiles, MissingFolderFailsLeavingNothing)
{
    MakeDirs("/userdata");
    EXPECT_EQ(SafeWriteFile("/userdata/nodir/a.ini", "x"), -1);
    for (const std::string &n : FileNames("/userdata"))
        EXPECT_EQ(n, "log"); // nothing but the log folder
    // The XXXXXX name shows the temporary being made in the target's own folder, which keeps the
    // later rename within one file system.
    EXPECT_NE(Logs().find("/userdata/nodir/a.ini.XXXXXX failed: No such file or directory"),
              std::string::npos);
    EXPECT_EQ(SafeWriteFile(nullptr, "x"), -1);
    EXPECT_EQ(SafeWriteFile("/userdata/a.ini", nullptr), -1);
}

TEST_F(SymbolFiles, FailedRenameKeepsOldFileAndRemovesTemporary)
{
    MakeDirs("/userdata/cfg/busy"); // a non-empty folder cannot be renamed over
    WriteFile("/userdata/cfg/busy/keep", "k");
    EXPECT_EQ(SafeWriteFile("/userdata/cfg/busy", "x"), -1);
    EXPECT_EQ(FileNames("/userdata/cfg"), std::vector<std::string>{"busy"});
    EXPECT_EQ(ReadFile("/userdata/cfg/busy/keep"), "k");
    EXPECT_NE(Logs().find("rename failed: "), std::string::npos);
}

// The scripted ifconfig exits with status 1 and mount dies from signal 9; both give 0, while
// success gives 1. Argument lists end at nullptr, and a list holding nothing else fails without
// running anything, so three commands are logged, not four.
TEST_F(SymbolFiles, CommandStatusDecidesResult)
{
    MakeDirs("/userdata"); // the log folder lives there
    HostScriptCommand("ifconfig wlan0", 1, "");
    HostScriptCommandSignal("mount", 9);
    EXPECT_EQ(SystemCallArgs("ifconfig", "wlan0", "up", nullptr), 0);
    EXPECT_EQ(SystemCallArgs("mount", "/dev/mmcblk1p1", "/mnt/mmc", nullptr), 0);
    const char *const ok[] = {"sync", nullptr};
    EXPECT_EQ(SystemCallExe(ok), 1);
    const char *const none[] = {nullptr};
    EXPECT_EQ(SystemCallExe(none), 0);

    std::vector<std::string> ran = HostCommandLog();
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], "ifconfig wlan0 up");
    EXPECT_EQ(ran[2], "sync");

    std::string log = Logs();
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
    EXPECT_NE(log.find("System call:ifconfig wlan0 up error at last!\r\n"), std::string::npos);
    EXPECT_NE(log.find("System call:mount /dev/mmcblk1p1 /mnt/mmc command exe error;error code:9\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("System call: error!\r\n"), std::string::npos);
    EXPECT_EQ(log.find("System call:sync"), std::string::npos);
}
