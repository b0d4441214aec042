/*
 * Checks mounting the MMC, reading its mount status and measuring its space, against a test root
 * and a host layer that logs commands. Tests seed files or script the answers of df and the space
 * figures, call the module, then compare its return value, the command log and the files left
 * behind. Scripting has to come before the call that is meant to see it.
 */
#include "module/emmc/emmc.h"

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/platform.h"
#include "support/test_root.h"

namespace {

using EmmcTest = TestRoot;

// Compared as a whole vector, so an extra, missing or reordered command fails. The bind comes last
// because its source folder lies on the file system mounted first.
const std::vector<std::string> kMountCommands = {
    "mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0",
    "mount -o remount,rw /mnt/mmc/mmcblk0",
    "mount --bind /mnt/mmc/mmcblk0/1-record1 /userdata/ftp/1-record1",
};

bool IsDir(const std::string &real)
{
    struct stat st;
    return stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string &real)
{
    struct stat st;
    return stat(real.c_str(), &st) == 0;
}

TEST_F(EmmcTest, MountCreatesFoldersAndRunsMountsInOrder)
{
    ASSERT_EQ(MountMMC(), 0);
    EXPECT_EQ(HostCommandLog(), kMountCommands);
    EXPECT_TRUE(IsDir(Real("/mnt/mmc/mmcblk0/1-record1")));
    EXPECT_TRUE(IsDir(Real("/userdata/ftp/1-record1"))); // the bind mount needs its target
}

// The names pin down the match: fsck at the start, in all upper or all lower case, so Fsck.txt and
// myfsck.txt stay. The mount point and its 1-record1 folder are both swept.
TEST_F(EmmcTest, MountRemovesFsckLeftoversOnly)
{
    const char *gone[] = {"/mnt/mmc/mmcblk0/FSCK0000.REC", "/mnt/mmc/mmcblk0/fsck0001.rec",
                          "/mnt/mmc/mmcblk0/1-record1/FSCK0002.REC",
                          "/mnt/mmc/mmcblk0/1-record1/fsck.log"};
    const char *kept[] = {"/mnt/mmc/mmcblk0/SN0001A.dat", "/mnt/mmc/mmcblk0/myfsck.txt",
                          "/mnt/mmc/mmcblk0/1-record1/0101A.GNS",
                          "/mnt/mmc/mmcblk0/1-record1/Fsck.txt"};
    for (const char *p : gone)
        WriteFile(p, "x");
    for (const char *p : kept)
        WriteFile(p, "x");

    ASSERT_EQ(MountMMC(), 0);
    EXPECT_EQ(HostCommandLog(), kMountCommands); // an existing mount point is used as it is
    for (const char *p : gone)
        EXPECT_FALSE(Exists(Real(p))) << p;
    for (const char *p : kept)
        EXPECT_TRUE(Exists(Real(p))) << p;
}

// A plain file at /mnt/mmc makes creating a folder beneath it fail; the empty log proves that no
// mount was tried afterwards.
TEST_F(EmmcTest, MountPointThatCannotBeMadeFailsBeforeMounting)
{
    WriteFile("/mnt/mmc", "a file where the folder belongs");
    EXPECT_EQ(MountMMC(), -1);
    EXPECT_TRUE(HostCommandLog().empty());
}

TEST_F(EmmcTest, MountStatusComesFromDfAndStaysOnceFound)
{
    const char *unmounted =
        "Filesystem     1K-blocks   Used Available Use% Mounted on\n"
        "/dev/root         999320 612000    318508  66% /\n"
        "/dev/mmcblk0p8    999320  52000    878508   6% /userdata\n";
    std::string mounted = std::string(unmounted) +
                          "/dev/mmcblk0p9   7168000 100000   7068000   2% /mnt/mmc/mmcblk0\n";

    HostScriptCommand("df", 0, unmounted);
    EXPECT_EQ(GetEMMCMountStatus(), 0);
    HostScriptCommand("df", 0, mounted.c_str());
    EXPECT_EQ(GetEMMCMountStatus(), 1);
    EXPECT_EQ(HostCommandLog(), (std::vector<std::string>{"df", "df"}));

    // df reports no mount again, yet the answer stays 1. A 0 is not kept, which is why the second
    // call above ran df once more.
    HostScriptCommand("df", 0, unmounted);
    EXPECT_EQ(GetEMMCMountStatus(), 1);
    EXPECT_EQ(HostCommandLog().size(), 2u); // no third df
}

TEST_F(EmmcTest, SpaceInMiBFromFileSystemStatistics)
{
    HostScriptSpace("/mnt/mmc/mmcblk0", 1500.5, 7000.0);
    EXPECT_FLOAT_EQ(GetMMCFreeSpace("/mnt/mmc/mmcblk0"), 1500.5f);
    EXPECT_FLOAT_EQ(GetMMCCapacity("/mnt/mmc/mmcblk0"), 7000.0f);

    HostScriptSpace("/mnt/mmc/mmcblk0", 0.0, 7000.0); // full
    EXPECT_EQ(GetMMCFreeSpace("/mnt/mmc/mmcblk0"), 0.0f);
    EXPECT_FLOAT_EQ(GetMMCCapacity("/mnt/mmc/mmcblk0"), 7000.0f);

    // An unknown path and NULL give 0, the same free space as a full card.
    EXPECT_EQ(GetMMCFreeSpace("/mnt/nothing"), 0.0f);
    EXPECT_EQ(GetMMCCapacity("/mnt/nothing"), 0.0f);
    EXPECT_EQ(GetMMCFreeSpace(NULL), 0.0f);
    EXPECT_EQ(GetMMCCapacity(NULL), 0.0f);
}

// Block counts are in fragment units, which need not be the I/O block size.
int SmallFragments(const char *, struct statvfs *st)
{
    // Zeroing leaves f_bfree at 0, so free space taken from it instead of f_bavail would show up
    // as 0.
    memset(st, 0, sizeof(*st));
    st->f_bsize = 4096;
    st->f_frsize = 1024;
    st->f_blocks = 64u * 1024u * 1024u; // 64 GiB
    st->f_bavail = 3u * 1024u;          // 3 MiB
    return 0;
}

TEST_F(EmmcTest, SpaceCountsFragments)
{
    PlatSetStatvfsHook(SmallFragments);
    // 2^26 blocks of 1024 bytes are 65536 MiB; counted in f_bsize they would come to 262144.
    EXPECT_FLOAT_EQ(GetMMCCapacity("/mnt/mmc/mmcblk0"), 65536.0f);
    EXPECT_FLOAT_EQ(GetMMCFreeSpace("/mnt/mmc/mmcblk0"), 3.0f);
}

} // namespace
