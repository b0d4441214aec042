/*
 * Drives LogWrite and cleanLogFile inside a scratch root with a fixed UTC clock, so file names,
 * time stamps and free space are known in advance. The write tests compare the day's file by
 * content or by length. The clean-up tests replace the statvfs result through a hook, so deletion
 * depends on figures chosen here and not on the real disk.
 */
#include "tools/log/log.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/test_root.h"

namespace {

class LogTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        MakeDirs("/userdata");
        // The time zone has to be set before the first write, or the local date in names and
        // stamps would follow the machine's own zone.
        setenv("TZ", "UTC0", 1);
        tzset();
        FakeClock::Install(1772368496); // 2026-03-01 12:34:56 UTC
    }
};

TEST_F(LogTest, LineFormatAndMissingFolder)
{
    ASSERT_EQ(LogWrite(LOG_ERROR, "reset imu!\r\n"), 0);
    ASSERT_EQ(LogWrite(LOG_INFO, "n=%d\r\n", 7), 0);
    EXPECT_EQ(ReadFile("/userdata/log/2026-03-01.log"),
              "[ERROR] [2026-03-01 12:34:56] reset imu!\r\n"
              "[INFO] [2026-03-01 12:34:56] n=7\r\n");
    // SetUp makes only /userdata, so the first write has created this folder, open to its owner
    // alone.
    struct stat st;
    ASSERT_EQ(stat(Real("/userdata/log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogTest, NewDayStartsANewFile)
{
    FakeClock::wall_s = 1772409599; // 23:59:59
    LogWrite(LOG_DEBUG, "a\r\n");
    FakeClock::wall_s = 1772409601; // next day 00:00:01
    LogWrite(LOG_WARN, "b\r\n");
    EXPECT_EQ(FileNames("/userdata/log"), (std::vector<std::string>{"2026-03-01.log", "2026-03-02.log"}));
    EXPECT_EQ(ReadFile("/userdata/log/2026-03-02.log"), "[WARN] [2026-03-02 00:00:01] b\r\n");
}

TEST_F(LogTest, LongTextIsCutNotOverrun)
{
    std::string big(5000, 'x');
    ASSERT_EQ(LogWrite(LOG_INFO, "%s", big.c_str()), 0);
    std::string line = ReadFile("/userdata/log/2026-03-01.log");
    // The cap of 2047 characters is on the message alone; the level and time prefix comes on top.
    EXPECT_EQ(line.size(), std::string("[INFO] [2026-03-01 12:34:56] ").size() + 2047);
}

// Free space grows as files go: 400 MiB plus 60 per deleted file.
int g_files_at_start;
int FreeGrowsWithDeletes(const char *path, struct statvfs *st)
{
    int left = 0;
    DIR *d = opendir(PlatPathStr("/userdata/log").c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        left += e->d_type == DT_REG;
    if (d)
        closedir(d);
    // Four files give 400 MiB, three 460, two 520; the clean-up is expected to stop at two, so its
    // limit lies above 460 and not above 520.
    double free_mib = 400 + 60.0 * (g_files_at_start - left);
    memset(st, 0, sizeof(*st));
    st->f_bsize = st->f_frsize = 1048576;
    st->f_bavail = st->f_bfree = (fsblkcnt_t)free_mib;
    st->f_blocks = 4096;
    return 0;
}

TEST_F(LogTest, CleanUpDeletesOldestFirstUntilEnoughIsFree)
{
    for (const char *d : {"2026-01-03", "2026-01-01", "2026-01-04", "2026-01-02"})
        WriteFile((std::string("/userdata/log/") + d + ".log").c_str(), "x");
    // This folder sorts ahead of the dated names, so a clean-up that took it for a file would pick
    // it first.
    MakeDirs("/userdata/log/0-not-a-file");
    g_files_at_start = 4;
    PlatSetStatvfsHook(FreeGrowsWithDeletes);
    cleanLogFile();
    EXPECT_EQ(FileNames("/userdata/log"), (std::vector<std::string>{"0-not-a-file", "2026-01-03.log", "2026-01-04.log"}));
}

int PlentyFree(const char *, struct statvfs *st)
{
    memset(st, 0, sizeof(*st));
    st->f_bsize = st->f_frsize = 1048576;
    st->f_bavail = 600;
    return 0;
}

TEST_F(LogTest, CleanUpKeepsEverythingWhenSpaceSuffices)
{
    WriteFile("/userdata/log/2026-01-01.log", "x");
    PlatSetStatvfsHook(PlentyFree);
    cleanLogFile();
    EXPECT_EQ(FileNames("/userdata/log"), (std::vector<std::string>{"2026-01-01.log"}));
}

} // namespace
