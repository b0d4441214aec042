// A signed upgrade folder on the data partition of a simulated unit: taken
// at the end of start-up while the web-configuration process's stand-in
// watches the install stage, then the restart, after which it is gone.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "simlib/process.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/peer_io.h"
#include "support/test_root.h"
#include "support/upgrade_package.h"
#include "support/wait.h"
#include "support/web_peer.h"

namespace {

const int kFwStateOffset = 64; // ReceiverMonitor.update_state

class UpgradeFolderE2e : public TestRoot {
protected:
    void TearDown() override
    {
        devsim_.Stop();
        TestRoot::TearDown();
    }
    std::string Host(const char *name) const { return ReadWholeFile(root_ + "/host/" + name); }
    SimReceiver devsim_;
};

TEST_F(UpgradeFolderE2e, SignedFolderIsInstalledAtStartThenGone)
{
    const std::string folder = root_ + "/mnt/mmc/mmcblk0/rv1126_update";
    ASSERT_EQ(UpgradeKeyPair(root_ + "/host"), 0);
    ASSERT_EQ(UpgradeTrustKey(root_, root_ + "/host"), 0);
    WriteFile("/mnt/mmc/mmcblk0/rv1126_update/upgrade.sh", "#!/bin/sh\necho system\n");
    WriteFile("/mnt/mmc/mmcblk0/rv1126_update/GNSS.bin", std::string(1000, '\x5a'));
    // Pages big enough that the web stage lasts a while.
    std::string big = UpgradeBulkText(6 << 20);
    WriteFile("/src/www/big.js", big);
    WriteFile("/src/www/index.html", "<html>folder</html>");
    ASSERT_EQ(UpgradeBuild({"zip", folder + "/www.bin", "www/index.html=" + Real("/src/www/index.html"),
                            "www/js/big.js:stored=" + Real("/src/www/big.js")}),
              0);
    ASSERT_EQ(UpgradeSignFolder(folder, root_ + "/host", {"upgrade.sh", "GNSS.bin", "www.bin"}), 0);

    ASSERT_EQ(StartDevsimRun(&devsim_, root_, {"--receiver", RECEIVER_BIN}), 0) << ReadWholeFile(root_ + "/devsim.out");
    ASSERT_TRUE(WaitUntil([] { return !WebPeerGet("mon", kFwStateOffset, "<I").empty(); }, 20000));
    // The stand-in watches the stage until the restart is seen, however long
    // a loaded machine takes for the install.
    WebPeerProc peer = WebPeerStart({"watch:mon:" + std::to_string(kFwStateOffset) + ":<I"});
    ASSERT_GE(peer.pid, 0);
    bool rebooted = WaitUntil([&] { return Host("stop.log").find("reboot") != std::string::npos; }, 90000);
    kill(peer.pid, SIGTERM);
    std::string seen;
    WebPeerFinish(peer, &seen);
    ASSERT_TRUE(rebooted) << Logs() << ReadWholeFile(root_ + "/devsim.out");
    std::vector<int> stages = WebPeerSeries(seen, "mon", kFwStateOffset);
    // The start after the restart shows no stage (checked below): the
    // sampler may still have caught its 0.
    if (stages.size() > 1 && stages.back() == 0)
        stages.pop_back();
    for (int want : {2, 5, 6, 7})
        EXPECT_NE(std::find(stages.begin(), stages.end(), want), stages.end()) << want << " in " << seen.substr(0, 400);
    EXPECT_TRUE(std::is_sorted(stages.begin() + (stages.front() == 0 ? 1 : 0), stages.end()))
        << ::testing::PrintToString(stages);

    std::string commands = Host("commands.log");
    EXPECT_NE(commands.find("/bin/sh /userdata/upgrade/upgrade.sh\n"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("echo system"), std::string::npos);
    std::string flashed = Host("sim/gnss_flash.bin");
    EXPECT_EQ(flashed.substr(0, 1000), std::string(1000, '\x5a')) << Logs();
    EXPECT_EQ(flashed.size(), 1024u) << "zero-filled to a whole block";
    EXPECT_NE(Logs().find(" UpgradeGNSS success 168"), std::string::npos);
    EXPECT_EQ(ReadFile("/WEBSERVER/www/index.html"), "<html>folder</html>");
    EXPECT_EQ(ReadFile("/WEBSERVER/www/js/big.js"), big);
    struct stat st;
    EXPECT_NE(lstat(folder.c_str(), &st), 0);
    EXPECT_NE(lstat(Real("/userdata/upgrade").c_str(), &st), 0);

    // Started again: nothing to install, no second restart.
    auto starts = [&] {
        std::string out = ReadWholeFile(root_ + "/devsim.out");
        size_t n = 0;
        for (size_t at = 0; (at = out.find("receiver started", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return starts() >= 2; }, 60000));
    // The new start clears the stage once its start-up has come to the
    // folder; a loaded machine takes a while to get there.
    EXPECT_TRUE(WaitUntil([] { return WebPeerGet("mon", kFwStateOffset, "<I") == "0"; }, 60000))
        << "a new start shows no install stage";
    SimSleepMs(5000);
    std::string logs = Logs();
    EXPECT_EQ(logs.find("EMMC update start", logs.find("EMMC update start") + 1), std::string::npos);
    EXPECT_EQ(Host("stop.log"), "reboot\n");
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(WebPeerGet("mon", kFwStateOffset, "<I"), "0");
}

// Without a trusted signature the folder stays as it is, nothing of it runs
// and start-up simply ends.
TEST_F(UpgradeFolderE2e, UnsignedFolderIsLeftAlone)
{
    const std::string folder = root_ + "/mnt/mmc/mmcblk0/rv1126_update";
    ASSERT_EQ(UpgradeKeyPair(root_ + "/host"), 0);
    ASSERT_EQ(UpgradeTrustKey(root_, root_ + "/host"), 0);
    WriteFile("/mnt/mmc/mmcblk0/rv1126_update/upgrade.sh", "#!/bin/sh\necho system\n");
    ASSERT_EQ(UpgradeSignFolder(folder, root_ + "/host", {"upgrade.sh"}), 0);
    ASSERT_EQ(unlink((folder + "/manifest.json.sig").c_str()), 0);
    std::string before = UpgradeTreeListing(folder);

    ASSERT_EQ(StartDevsimRun(&devsim_, root_, {"--receiver", RECEIVER_BIN}), 0) << ReadWholeFile(root_ + "/devsim.out");
    ASSERT_TRUE(WaitUntil([&] { return Logs().find("not signed by a trusted key") != std::string::npos; }, 30000))
        << Logs();
    SimSleepMs(3000);
    EXPECT_EQ(Host("stop.log"), "");
    EXPECT_EQ(Host("commands.log").find("upgrade.sh"), std::string::npos);
    EXPECT_EQ(Logs().find("EMMC update start"), std::string::npos);
    EXPECT_EQ(UpgradeTreeListing(folder), before);
    EXPECT_EQ(WebPeerGet("mon", kFwStateOffset, "<I"), "0");
}

// While the folder installs the controller link is held: a phone that
// connects gets no answer; after the restart it does.
TEST_F(UpgradeFolderE2e, PhoneGetsNothingDuringTheInstall)
{
    const std::string folder = root_ + "/mnt/mmc/mmcblk0/rv1126_update";
    ASSERT_EQ(UpgradeKeyPair(root_ + "/host"), 0);
    ASSERT_EQ(UpgradeTrustKey(root_, root_ + "/host"), 0);
    ASSERT_EQ(UpgradeBuild({"zip", folder + "/www.bin", "www/index.html:text=held"}), 0);
    ASSERT_EQ(UpgradeSignFolder(folder, root_ + "/host", {"www.bin"}), 0);

    int port = StartDevsimWithPhone(&devsim_, root_, {"--receiver", RECEIVER_BIN});
    ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");
    ASSERT_TRUE(WaitUntil([&] { return Logs().find("EMMC update start") != std::string::npos; }, 30000));
    int fd = SimConnectLoopback(port, 20);
    ASSERT_GE(fd, 0);
    const std::string probe = "log os sn\r\n";
    ASSERT_EQ(send(fd, probe.data(), probe.size(), MSG_NOSIGNAL), (ssize_t)probe.size());
    std::string got;
    EXPECT_FALSE(PeerReadUntil(fd, &got, "OK!", 1500)) << got;
    EXPECT_EQ(Host("stop.log"), "") << "still installing while the phone waited";
    close(fd);
    ASSERT_TRUE(WaitUntil([&] { return Host("stop.log").find("reboot") != std::string::npos; }, 30000));
    EXPECT_EQ(ReadFile("/WEBSERVER/www/index.html"), "held");
    fd = ConnectDevsimPhone(port, 30000);
    EXPECT_GE(fd, 0) << "the link is free again after the restart";
    if (fd >= 0)
        close(fd);
}

} // namespace
