// A firmware package over Bluetooth to the running receiver on devsim: the
// controller peer sends an operating-system archive, a GNSS image and the web
// pages; the receiver checks the signed manifest, runs the script, flashes
// the board's loader, swaps the pages in, reports each step and restarts.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "simlib/process.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/shell.h"
#include "support/test_root.h"
#include "support/upgrade_package.h"
#include "support/wait.h"
#include "support/web_peer.h"

namespace {

const int kFwStateOffset = 64; // ReceiverMonitor.update_state

class PackageUpgradeTest : public TestRoot {
protected:
    void TearDown() override
    {
        if (sampler_.pid > 0) {
            kill(sampler_.pid, SIGTERM);
            std::string rest;
            WebPeerFinish(sampler_, &rest);
        }
        peer_.Stop();
        devsim_.Stop();
        TestRoot::TearDown();
    }
    std::string Src(const std::string &name) const { return root_ + "/src/" + name; }
    void Put(const std::string &name, const std::string &bytes) const
    {
        ShellOutput("mkdir -p $(dirname " + Src(name) + ")");
        FILE *f = fopen(Src(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    std::string Md5(const std::string &name) const { return ShellOutput("md5sum " + Src(name)).substr(0, 32); }
    SimReceiver devsim_, peer_;
    WebPeerProc sampler_ = {-1, -1};
};

TEST_F(PackageUpgradeTest, PackageOverBluetoothInstallsAndRestarts)
{
    int port = StartDevsimWithPhone(&devsim_, root_, {"--receiver", RECEIVER_BIN});
    ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");
    int probe = ConnectDevsimPhone(port, 30000);
    ASSERT_GE(probe, 0) << ReadWholeFile(root_ + "/devsim.out");
    close(probe);
    ASSERT_EQ(UpgradeKeyPair(root_ + "/host"), 0);
    ASSERT_EQ(UpgradeTrustKey(root_, root_ + "/host"), 0);
    // The system script runs a while, as on the unit: long enough for the
    // stand-in to see its stage (the host only records the command).
    WriteFile("/host/commands.rules",
              ReadWholeFile(root_ + "/host/commands.rules") + "0\t/bin/sh /userdata/upgrade/upgrade.sh\t\t1000\n");

    // The package: the operating-system archive, the GNSS image, the pages.
    Put("os/RV1126_V1.0.0.img", std::string(5000, 'o'));
    Put("os/upgrade.sh", "#!/bin/sh\necho upgraded\n");
    ASSERT_EQ(UpgradeBuild({"zip", Src("OS_RV1126.bin"), "RV1126_V1.0.0.img=" + Src("os/RV1126_V1.0.0.img"),
                            "upgrade.sh=" + Src("os/upgrade.sh")}),
              0);
    std::string image;
    for (int i = 0; i < 1000; i++)
        image += (char)(i * 7);
    Put("gnss.img", image);
    Put("www/index.html", "<html>new</html>");
    // Pages big enough that the web stage lasts a while: the stand-in samples
    // the stage, and a loaded machine may hold it off for a moment.
    Put("www/js/app.js", UpgradeBulkText(4 << 20));
    ASSERT_EQ(UpgradeBuild({"zip", Src("web.bin"), "www/:dir", "www/index.html=" + Src("www/index.html"), "www/js/:dir",
                            "www/js/app.js=" + Src("www/js/app.js")}),
              0);
    Put("cfg.ini", "{\"OS_RV1126.bin\":\"OS_RV1126.bin\",\"OS_RV1126.md5\":\"" + Md5("OS_RV1126.bin") +
                       "\",\"Gnss_P7Q2.bin\":\"gnss.img\",\"Gnss_P7Q2.md5\":\"" + Md5("gnss.img") +
                       "\",\"MD_Web_RV1126.bin\":\"web.bin\",\"MD_Web_RV1126.md5\":\"" + Md5("web.bin") + "\"}");
    std::vector<std::string> names = {"cfg.ini", "OS_RV1126.bin", "gnss.img", "web.bin"};
    ASSERT_EQ(UpgradeSignFolder(root_ + "/src", root_ + "/host", names), 0);
    std::vector<std::string> zip = {"zip", root_ + "/pkg.bin"};
    names.insert(names.end(), {"manifest.json", "manifest.json.sig"});
    for (const std::string &n : names)
        zip.push_back(n + "=" + Src(n));
    ASSERT_EQ(UpgradeBuild(zip), 0);

    // The web-configuration process's stand-in watches the install stage
    // until it is stopped once the install is over.
    ASSERT_TRUE(WaitUntil([] { return !WebPeerGet("mon", kFwStateOffset, "<I").empty(); }, 20000));
    sampler_ = WebPeerStart({"watch:mon:" + std::to_string(kFwStateOffset) + ":<I"});
    ASSERT_GE(sampler_.pid, 0);

    ASSERT_EQ(peer_.StartArgv({"python3", TESTS_DIR "/support/upgrade_peer.py", "--port", std::to_string(port),
                               "--file", root_ + "/pkg.bin", "--after-ms", "120000"},
                              root_ + "/peer.out"),
              0);
    int st = peer_.Wait(180000);
    std::string out = ReadWholeFile(root_ + "/peer.out");
    ASSERT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    std::vector<std::string> lines, se;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
        if (l.rfind("SE ", 0) == 0)
            se.push_back(l);
    }
    ASSERT_GE(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0].substr(0, 6), "SS 31 ");
    EXPECT_EQ(lines[1].substr(0, 6), "AT 31 ");
    EXPECT_EQ(out.find("SX 0"), std::string::npos) << out;
    ASSERT_EQ(se.size(), 6u) << out;
    const char *want[] = {"2 %d 0 2011", "2 %d 1 2011", "4 %d 0 1043", "4 %d 1 1043", "6 %d 0 5804", "6 %d 1 5804"};
    int first = -1;
    for (int i = 0; i < 6; i++) {
        int counter = -1;
        EXPECT_EQ(sscanf(se[(size_t)i].c_str() + 3, want[i], &counter), 1) << se[(size_t)i];
        if (first < 0)
            first = counter;
        EXPECT_EQ(counter, (first + i) & 0xFF) << se[(size_t)i];
    }
    EXPECT_NE(out.find("SC 142"), std::string::npos) << out;

    std::string commands = ReadWholeFile(root_ + "/host/commands.log");
    EXPECT_NE(commands.find("/bin/sh /userdata/upgrade/upgrade.sh"), std::string::npos) << commands;
    std::string flashed = ReadWholeFile(root_ + "/host/sim/gnss_flash.bin");
    EXPECT_EQ(flashed, image + std::string(1024 - image.size(), '\0'));
    EXPECT_EQ(ShellOutput("diff -r " + Src("www") + " " + root_ + "/WEBSERVER/www && echo same"), "same\n");
    EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(root_ + "/host/stop.log").find("reboot") != std::string::npos; },
                          60000));
    kill(sampler_.pid, SIGTERM);
    std::string sampled;
    WebPeerFinish(sampler_, &sampled);
    sampler_.pid = -1;
    std::vector<int> stages = WebPeerSeries(sampled, "mon", kFwStateOffset);
    stages.erase(std::remove(stages.begin(), stages.end(), 0), stages.end()); // before and after
    EXPECT_EQ(stages, (std::vector<int>{2, 5, 6, 7})) << sampled.substr(0, 400);
    std::string stops = ReadWholeFile(root_ + "/host/stop.log");
    EXPECT_EQ(stops.substr(stops.size() >= 7 ? stops.size() - 7 : 0), "reboot\n") << stops;
    struct stat sb;
    EXPECT_NE(lstat((root_ + "/userdata/RV1126.zip").c_str(), &sb), 0);
    EXPECT_NE(lstat((root_ + "/userdata/upgrade").c_str(), &sb), 0);
}

} // namespace
