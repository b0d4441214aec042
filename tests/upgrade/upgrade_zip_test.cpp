// Upgrade archives: what is written, and every archive refused whole.
#include "upgrade/upgrade_zip.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/test_root.h"
#include "support/upgrade_package.h"

namespace {

// Bytes the fake filesystem reports as free. It sits at file scope because the hook is a plain
// function that cannot reach the fixture; SetUp puts it back to 1 GiB, so a test that needs
// another figure sets it before extracting.
uint64_t s_free_bytes;

int ScriptedSpace(const char *, struct statvfs *st)
{
    memset(st, 0, sizeof(*st));
    // With one-byte blocks the block counts below are byte counts, so a test can move the free
    // space by a single byte.
    st->f_frsize = st->f_bsize = 1;
    st->f_bavail = st->f_bfree = s_free_bytes;
    st->f_blocks = st->f_bavail * 2;
    return 0;
}

class UpgradeZip : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        s_free_bytes = 1ull << 30;
        PlatSetStatvfsHook(ScriptedSpace);
        MakeDirs("/userdata/upgrade");
        // 300,003 bytes: a long run that compresses well, then a distinct tail, so the content
        // comparisons also cover the last bytes written.
        WriteFile("/src/big.bin", std::string(300000, 'b') + "end");
        WriteFile("/src/small.txt", "set datarecord start\r\n");
    }
    // Builds the archive at one fixed path from member specs such as name=source,
    // name:text=content, name:dir or name:link=target. The builder gets host paths through Real(),
    // while UpgradeZipExtract is given paths as the device sees them.
    int Zip(const std::vector<std::string> &members)
    {
        std::vector<std::string> args = {"zip", Real("/userdata/p.zip")};
        args.insert(args.end(), members.begin(), members.end());
        return UpgradeBuild(args);
    }
    // Permission bits without the file type. lstat reports a link itself instead of its target,
    // and a missing entry gives 0, which matches none of the expected modes.
    mode_t Mode(const char *unit_path)
    {
        struct stat st;
        return lstat(Real(unit_path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(UpgradeZip, FlatArchiveWritesEachMemberPrivately)
{
    ASSERT_EQ(Zip({"cfg.ini:stored=" + Real("/src/small.txt"), "GNSS.bin=" + Real("/src/big.bin")}), 0);
    ASSERT_EQ(UpgradeZipExtract("/userdata/p.zip", "/userdata/upgrade", UPGRADE_ZIP_FLAT), 0);
    EXPECT_EQ(ReadFile("/userdata/upgrade/cfg.ini"), ReadFile("/src/small.txt"));
    EXPECT_EQ(ReadFile("/userdata/upgrade/GNSS.bin"), ReadFile("/src/big.bin"));
    EXPECT_EQ(Mode("/userdata/upgrade/GNSS.bin"), 0600u);
}

TEST_F(UpgradeZip, WebArchiveDropsThePrefixWithReadableModes)
{
    // www/js/ has an entry of its own but www/css/ exists only as part of a member's name, so
    // extraction has to create that parent itself, with the same 0755 mode.
    ASSERT_EQ(Zip({"www/:dir", "www/index.html=" + Real("/src/small.txt"), "www/js/:dir",
                   "www/js/app.js=" + Real("/src/big.bin"), "www/css/site.css:text=body{}"}),
              0);
    ASSERT_EQ(UpgradeZipExtract("/userdata/p.zip", "/userdata/upgrade", UPGRADE_ZIP_WWW), 0);
    EXPECT_EQ(FileNames("/userdata/upgrade"), (std::vector<std::string>{"css", "index.html", "js"}));
    EXPECT_EQ(ReadFile("/userdata/upgrade/js/app.js"), ReadFile("/src/big.bin"));
    EXPECT_EQ(Mode("/userdata/upgrade/index.html"), 0644u);
    EXPECT_EQ(Mode("/userdata/upgrade/js"), 0755u);
    EXPECT_EQ(Mode("/userdata/upgrade/css"), 0755u);
}

// Each archive is refused whole: the target stays empty and nothing else
// under the device root changes.
TEST_F(UpgradeZip, HostileArchivesAreRefusedWhole)
{
    s_free_bytes = 64ull << 20; // the bomb may inflate 48 MiB at most
    for (const char *kind : {"dotdot", "abs", "inner", "link", "dup", "bomb", "bigsize", "many"}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(UpgradeBuild({"hostile", Real("/userdata/p.zip"), kind}), 0);
        // Taken after the build so the archive is in both listings. Comparing the whole root also
        // catches a member written outside the target.
        std::string before = UpgradeTreeListing(root_);
        EXPECT_EQ(UpgradeZipExtract("/userdata/p.zip", "/userdata/upgrade", UPGRADE_ZIP_FLAT), -1);
        EXPECT_EQ(UpgradeTreeListing(root_), before);
        EXPECT_TRUE(FileNames("/userdata/upgrade").empty());
    }
}

TEST_F(UpgradeZip, NamesRefusedByMode)
{
    // The last member is the one to refuse and the first is acceptable alone, so an extractor that
    // wrote members as it checked them would leave the first behind. In www/a/../../x the two
    // steps up cancel a and www, which puts x outside the prefix.
    struct Case {
        int mode;
        std::vector<std::string> members;
    } cases[] = {
        {UPGRADE_ZIP_FLAT, {"ok:text=1", "sub/x:text=1"}},
        {UPGRADE_ZIP_FLAT, {"ok:text=1", "dir:dir"}},
        {UPGRADE_ZIP_FLAT, {"ok:text=1", ".:text=1"}},
        {UPGRADE_ZIP_FLAT, {"ok:text=1", "a\\b:text=1"}},
        {UPGRADE_ZIP_WWW, {"www/ok:text=1", "index.html:text=1"}},
        {UPGRADE_ZIP_WWW, {"www/ok:text=1", "www/../x:text=1"}},
        {UPGRADE_ZIP_WWW, {"www/ok:text=1", "www/a/../../x:text=1"}},
        {UPGRADE_ZIP_WWW, {"www/ok:text=1", "www//x:text=1"}},
        {UPGRADE_ZIP_WWW, {"www/ok:text=1", "www/l:link=/app"}},
        {UPGRADE_ZIP_WWW, {"www/ok:text=1", "www/ok:text=2"}},
        {UPGRADE_ZIP_WWW, {"www/a/ok:text=1", "www/a/:text=x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.members.back());
        ASSERT_EQ(Zip(c.members), 0);
        EXPECT_EQ(UpgradeZipExtract("/userdata/p.zip", "/userdata/upgrade", c.mode), -1);
        EXPECT_TRUE(FileNames("/userdata/upgrade").empty());
    }
}

TEST_F(UpgradeZip, ExistingEntriesAreNeverReplaced)
{
    WriteFile("/userdata/upgrade/cfg.ini", "mine");
    // The taken name is a link here, so the name itself must count as occupied, whatever the link
    // points to.
    symlink(Real("/app").c_str(), Real("/userdata/upgrade/GNSS.bin").c_str());
    for (const char *taken : {"cfg.ini", "GNSS.bin"}) {
        // a.bin is free and comes first; it must be missing from the listing afterwards, since the
        // clash on the second member refuses both.
        ASSERT_EQ(Zip({"a.bin:text=a", std::string(taken) + ":text=new"}), 0);
        EXPECT_EQ(UpgradeZipExtract("/userdata/p.zip", "/userdata/upgrade", UPGRADE_ZIP_FLAT), -1);
        EXPECT_EQ(FileNames("/userdata/upgrade"), (std::vector<std::string>{"GNSS.bin", "cfg.ini"}));
    }
    EXPECT_EQ(ReadFile("/userdata/upgrade/cfg.ini"), "mine");
    EXPECT_FALSE(access(Real("/app/new").c_str(), F_OK) == 0);
}

TEST_F(UpgradeZip, TargetThatIsALinkOrNoArchiveIsRefused)
{
    ASSERT_EQ(Zip({"a.bin:text=a"}), 0);
    MakeDirs("/elsewhere");
    // The link leads to a real, empty directory, so following it would succeed and leave a.bin in
    // /elsewhere.
    symlink(Real("/elsewhere").c_str(), Real("/userdata/linked").c_str());
    EXPECT_EQ(UpgradeZipExtract("/userdata/p.zip", "/userdata/linked", UPGRADE_ZIP_FLAT), -1);
    EXPECT_TRUE(FileNames("/elsewhere").empty());
    EXPECT_EQ(UpgradeZipExtract("/src/small.txt", "/userdata/upgrade", UPGRADE_ZIP_FLAT), -1);
    EXPECT_EQ(UpgradeZipExtract("/userdata/none.zip", "/userdata/upgrade", UPGRADE_ZIP_FLAT), -1);
}

// The members may take the free space less the 16 MiB margin, no more.
TEST_F(UpgradeZip, FreeSpaceLessTheMarginBoundsTheArchive)
{
    ASSERT_EQ(Zip({"big.bin=" + Real("/src/big.bin")}), 0);
    uint64_t size = ReadFile("/src/big.bin").size();
    // With size 300,003 and a margin of 16,777,216, this reports 17,077,218 bytes free, one short.
    // The limit applies to the inflated size, as the compressed archive is far smaller.
    s_free_bytes = UPGRADE_ZIP_MARGIN + size - 1;
    EXPECT_EQ(UpgradeZipExtract("/userdata/p.zip", "/userdata/upgrade", UPGRADE_ZIP_FLAT), -1);
    // One more byte makes an exact fit, which is accepted. This must follow the refused attempt:
    // once big.bin is in the target, another extraction would be refused for the existing name.
    s_free_bytes = UPGRADE_ZIP_MARGIN + size;
    EXPECT_EQ(UpgradeZipExtract("/userdata/p.zip", "/userdata/upgrade", UPGRADE_ZIP_FLAT), 0);
}

} // namespace
