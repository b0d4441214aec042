// The upgrade folder at the end of start-up, the web pages and the install
// stage: run in-process on a laid-out unit, restarts caught by a stop hook,
// the stage sampled at every pause of the installing thread.
#include "upgrade/upgrade.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "common/connect/connect.h"
#include "common/init/pending.h"
#include "common/operate/operate.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "support/test_root.h"
#include "support/upgrade_package.h"
#include "upgrade/bt_upgrade.h"
#include "upgrade/upgrade_sign.h"

namespace {

std::vector<int> s_folder_stages;
std::vector<std::string> s_stops;
int s_connect_seen;

// The stage and the link hold, as the other threads would see them while
// the installer pauses.
void SampleSleep(unsigned)
{
    int stage = GetWebUpdateState();
    if (s_folder_stages.empty() || s_folder_stages.back() != stage)
        s_folder_stages.push_back(stage);
    s_connect_seen = GetConnectType();
}

const PlatClockOps kSampleClock = {nullptr, SampleSleep, nullptr, nullptr};

// The web pages are unpacked after a look at the free space.
int SampleFolderSpace(const char *path, struct statvfs *st)
{
    SampleSleep(0);
    return statvfs(PlatPathStr(path).c_str(), st);
}

// The commands naming the upgrade folder.
std::vector<std::string> UpgradeCommands()
{
    std::vector<std::string> out;
    for (const std::string &c : HostCommandLog())
        if (c.find("upgrade") != std::string::npos)
            out.push_back(c);
    return out;
}

// A listing of the device root without "/userdata/upgrade", which an
// upgrade may always use.
std::string ListingOutsideUpgradeDir(const std::string &root)
{
    std::string all = UpgradeTreeListing(root), out;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        end = end == std::string::npos ? all.size() : end + 1;
        if (all.compare(at, 19, "./userdata/upgrade/") != 0 && all.compare(at, 20, "./userdata/upgrade d") != 0)
            out += all.substr(at, end - at);
        at = end;
    }
    return out;
}

void RecordFolderStop(const char *what)
{
    s_stops.push_back(what);
}

class UpgradeFolderTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        s_folder_stages.clear();
        s_stops.clear();
        s_connect_seen = -1;
        Unit("TM5R09"); // radio and screen MCU fitted
        ASSERT_EQ(UpgradeKeyPair(root_ + "/host"), 0);
        ASSERT_EQ(UpgradeTrustKey(root_, root_ + "/host"), 0);
        WriteFile("/WEBSERVER/www/old.html", "old");
        WriteFile("/src/www/index.html", "<html>new</html>");
        WriteFile("/src/www/js/app.js", "app();");
        ASSERT_EQ(UpgradeBuild({"zip", Real(UPGRADE_EMMC_FOLDER "/www.bin"), "www/:dir",
                                "www/index.html=" + Real("/src/www/index.html"), "www/js/:dir",
                                "www/js/app.js=" + Real("/src/www/js/app.js")}),
                  0);
        PlatSetStopHook(RecordFolderStop);
        PlatSetClockOps(&kSampleClock);
        PlatSetStatvfsHook(SampleFolderSpace);
    }
    void Unit(const char *hw)
    {
        ASSERT_EQ(SetUpProductUnit(hw), 0);
        setUpdateInfor(0xFF, 1); // nothing pending from an earlier case
    }
    void Folder(const std::map<std::string, std::string> &files)
    {
        for (const auto &f : files)
            WriteFile((std::string(UPGRADE_EMMC_FOLDER "/") + f.first).c_str(), f.second);
    }
    void Sign(const std::vector<std::string> &names)
    {
        ASSERT_EQ(UpgradeSignFolder(Real(UPGRADE_EMMC_FOLDER), root_ + "/host", names), 0);
    }
    bool Exists(const char *unit_path)
    {
        struct stat st;
        return lstat(Real(unit_path).c_str(), &st) == 0;
    }
    mode_t Mode(const char *unit_path)
    {
        struct stat st;
        return lstat(Real(unit_path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // Log lines appear in this order.
    void ExpectLogOrder(const std::vector<std::string> &lines)
    {
        std::string logs = Logs();
        size_t at = 0;
        for (const std::string &l : lines) {
            size_t found = logs.find(l, at);
            EXPECT_NE(found, std::string::npos) << l;
            if (found != std::string::npos)
                at = found;
        }
    }
    void ExpectRefused()
    {
        EXPECT_EQ(UpgradeEMMC(), -1);
        EXPECT_EQ(g_EmmcUpgradeState, US_EMMC_SKIP);
        EXPECT_TRUE(s_stops.empty());
        EXPECT_TRUE(HostCommandLog().empty());
        EXPECT_TRUE(FileNames(UPGRADE_DIR).empty());
        EXPECT_NE(GetConnectType(), CONNECT_TYPE_SKIP);
        EXPECT_EQ(GetWebUpdateState(), UPDATE_STATE_NULL);
        EXPECT_EQ(ReadFile("/WEBSERVER/www/old.html"), "old");
    }
};

// Script, GNSS board (failing: no flasher here), web pages; then the
// folder goes and the unit restarts. The next start finds nothing.
TEST_F(UpgradeFolderTest, SignedFolderInstallsInOrderAndRestarts)
{
    Folder({{"upgrade.sh", "#!/bin/sh\nreboot\n"}, {"GNSS.bin", std::string(300, 'g')}, {"extra.bin", "x"}});
    Sign({"upgrade.sh", "GNSS.bin", "www.bin", "extra.bin"});
    EXPECT_EQ(UpgradeEMMC(), -1); // the hook let the restart return
    EXPECT_EQ(s_stops, std::vector<std::string>{"reboot"});
    EXPECT_EQ(UpgradeCommands(), std::vector<std::string>{"/bin/sh /userdata/upgrade/upgrade.sh"});
    EXPECT_EQ(s_folder_stages, (std::vector<int>{UPDATE_STATE_NULL, UPDATE_STATE_OS, UPDATE_STATE_GNSS, UPDATE_STATE_WEB,
                                          UPDATE_STATE_OVER}));
    EXPECT_EQ(GetWebUpdateState(), UPDATE_STATE_OVER);
    EXPECT_EQ(s_connect_seen, CONNECT_TYPE_SKIP);
    ExpectLogOrder({"EMMC update start", "system update start", "system update end", "Upgrade radio-file does not exist!",
                    " UpgradeGNSS fail ", "web update start", "web update sucess", "UPGRADE_FILE_LCD does not exist!",
                    "EMMC update end"});
    EXPECT_EQ(FileNames(UPGRADE_WEB_DIR), (std::vector<std::string>{"index.html", "js"}));
    EXPECT_EQ(ReadFile(UPGRADE_WEB_DIR "/js/app.js"), "app();");
    EXPECT_EQ(Mode(UPGRADE_WEB_DIR), 0755u);
    EXPECT_EQ(Mode(UPGRADE_WEB_DIR "/js"), 0755u);
    EXPECT_EQ(Mode(UPGRADE_WEB_DIR "/index.html"), 0644u);
    EXPECT_FALSE(Exists("/WEBSERVER/www.new"));
    EXPECT_FALSE(Exists(UPGRADE_EMMC_FOLDER));
    EXPECT_FALSE(Exists(UPGRADE_DIR));
    EXPECT_EQ(getUpdateInfor() & 0xFF, GNSS_INFO); // the failed flash stays pending
    EXPECT_EQ(g_EmmcUpgradeState, US_EMMC_SKIP);

    s_stops.clear();
    HostClearCommandLog();
    g_EmmcUpgradeState = US_NONE;
    EXPECT_EQ(UpgradeEMMC(), -1);
    EXPECT_EQ(g_EmmcUpgradeState, US_EMMC_SKIP);
    EXPECT_TRUE(s_stops.empty());
    EXPECT_TRUE(HostCommandLog().empty());
}

// Only the pages: stages 6 and 7, no module pending. A loose script that
// the manifest does not list is not run.
TEST_F(UpgradeFolderTest, FolderWithOnlyWebPages)
{
    Folder({{"upgrade.sh", "#!/bin/sh\nrm -rf /\n"}});
    Sign({"www.bin"});
    EXPECT_EQ(UpgradeEMMC(), -1);
    EXPECT_EQ(s_stops, std::vector<std::string>{"reboot"});
    EXPECT_TRUE(UpgradeCommands().empty());
    EXPECT_EQ(s_folder_stages, (std::vector<int>{UPDATE_STATE_NULL, UPDATE_STATE_WEB, UPDATE_STATE_OVER}));
    EXPECT_EQ(getUpdateInfor() & 0xFF, 0);
    EXPECT_EQ(ReadFile(UPGRADE_WEB_DIR "/index.html"), "<html>new</html>");
    EXPECT_FALSE(Exists(UPGRADE_WEB_DIR "/old.html"));
    EXPECT_FALSE(Exists(UPGRADE_EMMC_FOLDER));
}

// The radio step runs only on a product with the radio MCU; without its
// flasher it fails and is marked done all the same.
TEST_F(UpgradeFolderTest, RadioOnlyWhereTheProductHasOne)
{
    for (const char *hw : {"TM5R13", "TM5R09"}) {
        SCOPED_TRACE(hw);
        Unit(hw);
        s_folder_stages.clear();
        s_stops.clear();
        HostClearCommandLog();
        Folder({{"RADIO.bin", "radio image"}});
        Sign({"RADIO.bin"});
        EXPECT_EQ(UpgradeEMMC(), -1);
        EXPECT_EQ(s_stops, std::vector<std::string>{"reboot"});
        bool radio = strcmp(hw, "TM5R09") == 0;
        EXPECT_EQ(std::count(s_folder_stages.begin(), s_folder_stages.end(), (int)UPDATE_STATE_RADIO), radio ? 1 : 0);
        EXPECT_EQ(getUpdateInfor() & RADIO_INFO, radio ? 0 : RADIO_INFO);
        if (radio)
            EXPECT_EQ(g_UpgradeRadioState, US_FAIL);
        else
            EXPECT_NE(Logs().find("Upgrade radio-file does not exist!"), std::string::npos);
        EXPECT_EQ(s_folder_stages.back(), UPDATE_STATE_OVER);
        EXPECT_FALSE(Exists(UPGRADE_EMMC_FOLDER));
        setUpdateInfor(0xFF, 1);
    }
}

TEST_F(UpgradeFolderTest, NoFolderEndsStartUp)
{
    UpgradeRemovePath(UPGRADE_EMMC_FOLDER);
    ExpectRefused();
}

// A folder that fails its signature or a digest is left in place and
// nothing of it is used.
TEST_F(UpgradeFolderTest, RefusedFolderIsLeftInPlace)
{
    std::string other = root_ + "/host/other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(UpgradeKeyPair(other), 0);
    for (const char *what : {"unsigned", "untrusted key", "script changed after signing", "image replaced by a link"}) {
        SCOPED_TRACE(what);
        UpgradeRemovePath(UPGRADE_EMMC_FOLDER);
        ASSERT_EQ(UpgradeBuild({"zip", Real(UPGRADE_EMMC_FOLDER "/www.bin"), "www/index.html:text=x"}), 0);
        Folder({{"upgrade.sh", "#!/bin/sh\n"}, {"GNSS.bin", "g"}});
        Sign({"upgrade.sh", "GNSS.bin", "www.bin"});
        unlink(Real(UPGRADE_KEYS_FILE).c_str());
        ASSERT_EQ(UpgradeTrustKey(root_, std::string(what) == "untrusted key" ? other : root_ + "/host"), 0);
        std::string img = Real(UPGRADE_EMMC_FOLDER "/GNSS.bin");
        if (std::string(what) == "unsigned")
            unlink(Real(UPGRADE_EMMC_FOLDER "/manifest.json.sig").c_str());
        if (std::string(what) == "script changed after signing")
            WriteFile(UPGRADE_EMMC_FOLDER "/upgrade.sh", "#!/bin/sh\nevil\n");
        if (std::string(what) == "image replaced by a link") {
            ASSERT_EQ(rename(img.c_str(), Real("/userdata/GNSS.bin").c_str()), 0);
            ASSERT_EQ(symlink(Real("/userdata/GNSS.bin").c_str(), img.c_str()), 0);
        }
        std::string before = ListingOutsideUpgradeDir(root_);
        ExpectRefused();
        EXPECT_EQ(ListingOutsideUpgradeDir(root_), before);
        unlink(Real("/userdata/GNSS.bin").c_str());
    }
}

// Pages that cannot be installed leave the old ones.
TEST_F(UpgradeFolderTest, FailedWebInstallKeepsTheOldPages)
{
    MakeDirs(UPGRADE_DIR);
    for (const std::string &bad : {std::string("www/../x:text=x"), std::string("index.html:text=x"),
                                   std::string("www/l:link=/app")}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(UpgradeBuild({"zip", Real(UPGRADE_FILE_WWW), "www/ok.html:text=ok", bad}), 0);
        EXPECT_EQ(UpgradeWeb(), US_FAIL);
        EXPECT_EQ(FileNames(UPGRADE_WEB_DIR), std::vector<std::string>{"old.html"});
        EXPECT_FALSE(Exists("/WEBSERVER/www.new"));
    }
}

// While a package installs, only the script runs.
TEST_F(UpgradeFolderTest, PackageInstallRunsOnlyTheScript)
{
    g_UpgradeBTflag = BT_UPDATE_MODULE;
    EXPECT_EQ(UpgradeEMMC(), -1);
    EXPECT_NE(Logs().find("Upgrade system-sh does not exist!"), std::string::npos);
    WriteFile(UPGRADE_FILE_SH, "#!/bin/sh\n");
    chmod(Real(UPGRADE_FILE_SH).c_str(), 0777);
    EXPECT_EQ(UpgradeEMMC(), 0);
    g_UpgradeBTflag = BT_UPDATE_NULL;
    EXPECT_EQ(HostCommandLog(), std::vector<std::string>{"/bin/sh /userdata/upgrade/upgrade.sh"});
    EXPECT_EQ(Mode(UPGRADE_FILE_SH), 0700u);
    EXPECT_EQ(GetWebUpdateState(), UPDATE_STATE_OS);
    EXPECT_EQ(getUpdateInfor() >> 8 & OS_INFO, OS_INFO);
    EXPECT_TRUE(s_stops.empty());
    EXPECT_TRUE(Exists(UPGRADE_EMMC_FOLDER)); // the folder is not this path's business
}

} // namespace
