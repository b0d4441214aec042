// The package transfer over the controller link, driven by the controller
// peer (tests/support/upgrade_peer.py, its CRC chain from zlib) over the
// receiver's Wi-Fi order channel, and in-process where no peer is needed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "common/init/pending.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "simlib/process.h"
#include "support/product_id.h"
#include "support/shell.h"
#include "support/test_root.h"
#include "support/upgrade_package.h"
#include "support/wait.h"
#include "support/wifi_order_unit.h"
#include "tools/crc/crc.h"
#include "upgrade/bt_upgrade.h"
#include "upgrade/upgrade.h"

namespace {

// Random bytes with CR LF pairs and a command line inside, which the
// command table must never see.
std::string PackageBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = (char)(rng() & 0xFF);
    const std::string cmd = "\r\nlog os sn\r\nset datarecord start\r\n";
    for (size_t at = 1000; at + cmd.size() < n; at += 40000)
        s.replace(at, cmd.size(), cmd);
    return s;
}

class BtTransferTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        g_timer = 1000;
        ASSERT_EQ(LayOutDevice(), 0);
        MakeDirs("/userdata/log");
        port_ = WifiOrderUnitInit(root_);
        ASSERT_TRUE(port_ > 0 && WifiOrderUnitStart() == 0);
    }
    void TearDown() override
    {
        peer_.Stop();
        StopWorkThreads();
        UpgradeBtStateMove(BT_UPDATE_ANY, BT_UPDATE_NULL);
        TestRoot::TearDown();
    }
    void WritePackage(const std::string &bytes)
    {
        package_ = bytes;
        FILE *f = fopen((root_ + "/pkg.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // Starts the peer; "--file" names the package written last.
    void StartPeer(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {"python3", TESTS_DIR "/support/upgrade_peer.py", "--port",
                                         std::to_string(port_), "--file", root_ + "/pkg.bin"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(peer_.StartArgv(argv, root_ + "/peer.out"), 0);
    }
    std::vector<std::string> PeerLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadWholeFile(root_ + "/peer.out"));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    // The peer's lines once it has ended (within ms).
    std::vector<std::string> PeerRun(int ms = 60000)
    {
        int st = peer_.Wait(ms);
        EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << SimStatusText(st);
        return PeerLines();
    }
    size_t PeerCount(const std::string &line) const
    {
        size_t n = 0;
        for (const std::string &l : PeerLines())
            n += l == line;
        return n;
    }
    // Its replies only: the "SX" results in order.
    static std::string Results(const std::vector<std::string> &lines)
    {
        std::string r;
        for (const std::string &l : lines) {
            if (l.rfind("SX ", 0) == 0)
                r += l.substr(3);
            else if (l == "NOREPLY")
                r += "-";
        }
        return r;
    }
    bool PackageFileExists() const
    {
        struct stat st;
        return lstat(Real(BT_UPGRADE_PKG_FILE).c_str(), &st) == 0;
    }
    std::string package_;
    SimReceiver peer_;
    int port_ = 0;
};

// Three and a half packets whose data holds CR LF and command lines, every
// XOR steered to LF after a data byte: each packet is cut into chunks and
// still accepted once; the handshake replies carry the identification text.
TEST_F(BtTransferTest, PackageArrivesWholeAcrossCutChunks)
{
    std::string pkg = PackageBytes(3 * BT_UPGRADE_PKG_DATA_MAX + 51200, 7);
    for (size_t end = BT_UPGRADE_PKG_DATA_MAX - 1; end < pkg.size(); end += BT_UPGRADE_PKG_DATA_MAX)
        pkg[end] = '\r'; // with the XOR byte LF, a CR LF across data and XOR
    WritePackage(pkg);
    StartPeer({"--xor-value", "10", "--after-ms", "500"});
    std::vector<std::string> lines = PeerRun();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SS 31 RV1126R 20260001 2026/12/01 017");
    EXPECT_EQ(lines[1], "AT 31 RV1126R 20260001 2026/12/01 017");
    // Random bytes are no signed package: refused once complete.
    EXPECT_EQ(Results(lines), "11110") << ReadWholeFile(root_ + "/peer.out");
    EXPECT_EQ(PeerCount("JUNK 0"), 1u) << ReadWholeFile(root_ + "/peer.out");
    EXPECT_EQ(Logs().find("cksum failed"), std::string::npos);
    EXPECT_NE(Logs().find("get bt upgrade package success."), std::string::npos);
}

// The transfer rules, each a peer fault: the replies the peer saw, and
// whether the package ends up complete.
TEST_F(BtTransferTest, PacketRulesAnswerAndStoreAsSpecified)
{
    struct Case {
        std::vector<std::string> args;
        std::string results; // "SX" results in order, '-' for no reply
        bool complete;       // then refused as no signed package
    } cases[] = {
        // The first packet must carry index 1.
        {{"--first-index", "2"}, "00000000000-", false},
        // A skipped index is refused and the right one still taken.
        {{"--skip-index", "2"}, "101110", true},
        // A repeat is acknowledged, stored once, even with a wrong XOR.
        {{"--twice", "1"}, "111110", true},
        {{"--twice", "2", "--twice-bad-xor"}, "111110", true},
        // Eleven bad packets get 0, the twelfth ends the transfer unanswered.
        {{"--bad-xor", "2:12"}, "100000000000-", false},
        // A wrong final CRC is refused and nothing kept.
        {{"--bad-crc"}, "11110", false},
    };
    WritePackage(PackageBytes(3 * BT_UPGRADE_PKG_DATA_MAX + 100, 11));
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--reply-ms", "1500", "--after-ms", "500"});
        StartPeer(args);
        std::vector<std::string> lines = PeerRun();
        EXPECT_EQ(Results(lines), c.results) << what << "\n" << ReadWholeFile(root_ + "/peer.out");
        EXPECT_EQ(Logs().find("get bt upgrade package success.") != std::string::npos, c.complete) << what;
        EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_NULL) << what;
        EXPECT_FALSE(PackageFileExists()) << what; // a refused transfer leaves no partial file
        RemoveTree(Real("/userdata/log"));
        MakeDirs("/userdata/log");
        unlink((root_ + "/peer.out").c_str());
    }
}

// "$$AT" arms reception only after "$$SS", and "$$SS" counts only from a
// controller, never from the USB service port.
TEST_F(BtTransferTest, HandshakeArmsOnlyInTurnAndFromTheController)
{
    OrderThreadState usb;
    ASSERT_EQ(OrderThreadStateInit(&usb, &UsbVirtualUartInfo), 0);
    for (char c : std::string("$$SS\r\n"))
        OrderHandleByte(&usb, (uint8_t)c);
    OrderThreadStateFree(&usb);
    EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_NULL);
    WritePackage("x");
    StartPeer({"--no-ss"});
    std::vector<std::string> lines = PeerRun();
    EXPECT_EQ(lines, (std::vector<std::string>{"NOREPLY", "DONE", "JUNK 0"}));
    EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_NULL);
}

// Silence: "$$SX" 0 every 5 s of the receiver's clock, then after 20 s the
// transfer is given up, its partial file removed and the link given back.
TEST_F(BtTransferTest, SilenceIsAskedAgainThenAbandoned)
{
    WritePackage(PackageBytes(2 * BT_UPGRADE_PKG_DATA_MAX, 3));
    StartPeer({"--silent-after", "1", "--listen-ms", "60000"});
    ASSERT_TRUE(WaitUntil([&] { return PeerCount("SX 1") == 1; }, 20000));
    uint32_t stamp = g_bt_update_timer.load();
    ASSERT_NE(stamp, 0u);
    EXPECT_TRUE(PackageFileExists());
    g_timer = stamp + 4999;
    for (uint32_t at : {5000u, 10000u, 15000u}) {
        size_t before = PeerCount("SX 0");
        g_timer = stamp + at;
        EXPECT_TRUE(WaitUntil([&] { return PeerCount("SX 0") == before + 1; }, 3000)) << at;
    }
    g_timer = stamp + 20000;
    EXPECT_TRUE(WaitUntil([] { return g_UpgradeBTflag.load() == BT_UPDATE_NULL; }, 3000));
    EXPECT_FALSE(PackageFileExists());
    g_timer = stamp + 30000;
    usleep(2500 * 1000); // two monitor passes would have repeated by now
    EXPECT_EQ(PeerCount("SX 0"), 3u);
    EXPECT_NE(Logs().find("bt upgrade timeout, failed!"), std::string::npos);
}

// ---- package install -------------------------------------------------------------

std::atomic<int> s_reboots{0};

void RecordStop(const char *what)
{
    if (strcmp(what, "reboot") == 0)
        s_reboots++;
}

// The install stage as the web process would see it while the installer
// pauses or looks at the free space; the pauses themselves take no time.
std::mutex s_stage_mutex;
std::vector<int> s_stages;

void SampleStage(unsigned)
{
    std::lock_guard<std::mutex> lock(s_stage_mutex);
    int stage = GetWebUpdateState();
    if (s_stages.empty() || s_stages.back() != stage)
        s_stages.push_back(stage);
}

int SampleSpace(const char *path, struct statvfs *st)
{
    SampleStage(0);
    return statvfs(PlatPathStr(path).c_str(), st);
}

const PlatClockOps kNoSleep = {nullptr, SampleStage, nullptr, nullptr};

// A package is built with the test tools (Python's zipfile, hashlib and the
// openssl tool), signed with a key the device root trusts, and sent by the
// peer; the restart is caught by a stop hook.
class BtInstallTest : public BtTransferTest {
protected:
    void SetUp() override
    {
        BtTransferTest::SetUp();
        IdentifyProduct("TM5R13V1.0"); // screen board, no radio MCU
        setUpdateInfor(0xFF, 1);
        s_reboots = 0;
        PlatSetStopHook(RecordStop);
        PlatSetClockOps(&kNoSleep);
        PlatSetStatvfsHook(SampleSpace);
        {
            std::lock_guard<std::mutex> lock(s_stage_mutex); // the order thread runs already
            s_stages.clear();
        }
        ASSERT_EQ(UpgradeKeyPair(root_ + "/host"), 0);
        ASSERT_EQ(UpgradeTrustKey(root_, root_ + "/host"), 0);
        WriteFile("/WEBSERVER/www/old.html", "old");
        WriteFile("/src/www/index.html", "<html>new</html>");
        ASSERT_EQ(UpgradeBuild({"zip", Real("/pkg/web.zip"), "www/:dir", "www/index.html=" + Real("/src/www/index.html")}),
                  0);
        WriteFile("/pkg/gnss.img", std::string(1000, 'g'));
        WriteFile("/pkg/radio.img", std::string(700, 'r'));
    }
    void TearDown() override
    {
        PlatSetClockOps(nullptr);
        PlatSetStatvfsHook(nullptr);
        PlatSetStopHook(nullptr);
        BtTransferTest::TearDown();
    }
    std::string Md5(const char *unit_path)
    {
        std::string out = ShellOutput("md5sum " + Real(unit_path));
        return out.substr(0, 32);
    }
    // The package of the files of "/pkg" named, the manifest signed over
    // signed (a key of another root when untrusted), written for the peer.
    void Package(const std::vector<std::string> &files, const std::vector<std::string> &signed_names,
                 bool untrusted = false)
    {
        std::string keys = root_ + "/host";
        if (untrusted) {
            keys = root_ + "/other";
            mkdir(keys.c_str(), 0700);
            ASSERT_EQ(UpgradeKeyPair(keys), 0);
        }
        if (!signed_names.empty()) {
            ASSERT_EQ(UpgradeSignFolder(Real("/pkg"), keys, signed_names), 0);
        }
        std::vector<std::string> args = {"zip", root_ + "/pkg.bin"};
        for (const std::string &f : files)
            args.push_back(f + "=" + Real("/pkg") + "/" + f);
        if (!signed_names.empty()) {
            args.push_back("manifest.json=" + Real("/pkg/manifest.json"));
            args.push_back("manifest.json.sig=" + Real("/pkg/manifest.json.sig"));
        }
        ASSERT_EQ(UpgradeBuild(args), 0);
        package_ = ReadWholeFile(root_ + "/pkg.bin");
    }
    std::vector<std::string> Frames(const std::vector<std::string> &lines, const char *prefix)
    {
        std::vector<std::string> out;
        for (const std::string &l : lines)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    bool Exists(const char *unit_path) const
    {
        struct stat st;
        return lstat(Real(unit_path).c_str(), &st) == 0;
    }
};

// The "$$SE" counter: after a frame with counter c the next carries c + 1.
void ExpectCountersRun(const std::vector<std::string> &se)
{
    int last = -1;
    for (const std::string &l : se) {
        int step, counter, status, pid;
        ASSERT_EQ(sscanf(l.c_str(), "SE %d %d %d %d", &step, &counter, &status, &pid), 4) << l;
        if (last >= 0) {
            EXPECT_EQ(counter, (last + 1) & 0xFF) << l;
        }
        last = counter;
    }
}

// A package naming only the web pages (members in another case) installs
// them with step 2 and ends with "$$SC" and a restart; a GNSS module with a
// wrong MD5 is skipped; a radio module on a product without radio MCU
// passes its check but is not flashed.
TEST_F(BtInstallTest, ModulesOfAPackageInstallByTheirChecks)
{
    WriteFile("/pkg/cfg.ini", "{\"md_web_rv1126.BIN\":\"web.zip\",\"MD_WEB_RV1126.md5\":\"" + Md5("/pkg/web.zip") +
                                  "\",\"Gnss_P7Q2.bin\":\"gnss.img\",\"Gnss_P7Q2.md5\":\"" +
                                  std::string(32, '0') + "\",\"Radio_W38_GD.bin\":\"radio.img\",\"Radio_W38_GD.md5\":\"" +
                                  Md5("/pkg/radio.img") + "\"}");
    Package({"cfg.ini", "web.zip", "gnss.img", "radio.img"}, {"cfg.ini", "web.zip", "gnss.img", "radio.img"});
    StartPeer({"--after-ms", "5000"});
    std::vector<std::string> lines = PeerRun();
    std::vector<std::string> se = Frames(lines, "SE ");
    ASSERT_EQ(se.size(), 2u) << ReadWholeFile(root_ + "/peer.out");
    int counter = 0;
    ASSERT_EQ(sscanf(se[0].c_str(), "SE 2 %d 0 5804", &counter), 1) << se[0];
    EXPECT_EQ(se[1], "SE 2 " + std::to_string((counter + 1) & 0xFF) + " 1 5804");
    EXPECT_EQ(Frames(lines, "SC "), std::vector<std::string>{"SC 142"});
    EXPECT_EQ(ReadFile("/WEBSERVER/www/index.html"), "<html>new</html>");
    EXPECT_TRUE(WaitUntil([] { return s_reboots.load() == 1; }));
    {
        std::lock_guard<std::mutex> lock(s_stage_mutex);
        std::vector<int> tail(s_stages.end() - std::min<size_t>(2, s_stages.size()), s_stages.end());
        EXPECT_EQ(tail, (std::vector<int>{UPDATE_STATE_WEB, UPDATE_STATE_OVER}));
    }
    EXPECT_FALSE(Exists(UPGRADE_DIR));
    EXPECT_FALSE(Exists(BT_UPGRADE_PKG_FILE));
    std::string logs = Logs();
    EXPECT_NE(logs.find("check Gnss_P7Q2.md5 failed"), std::string::npos);
    EXPECT_EQ(logs.find("start upgrade gnss"), std::string::npos);
    EXPECT_NE(logs.find("check Radio_W38_GD.md5 success"), std::string::npos);
    EXPECT_EQ(logs.find("start upgrade uhf"), std::string::npos);
    EXPECT_EQ(getUpdateInfor() & 0xFF, RADIO_INFO);
}

// On a product with a radio MCU the radio is flashed after the system and
// before the pages; a failed radio withholds "$$SC" but not the restart.
TEST_F(BtInstallTest, FailedRadioFlashWithholdsSuccess)
{
    IdentifyProduct("TM5R08V1.0");
    WriteFile("/pkg/cfg.ini", "{\"MD_Web_RV1126.bin\":\"web.zip\",\"MD_Web_RV1126.md5\":\"" + Md5("/pkg/web.zip") +
                                  "\",\"Radio_W38_GD.bin\":\"radio.img\",\"Radio_W38_GD.md5\":\"" +
                                  Md5("/pkg/radio.img") + "\"}");
    Package({"cfg.ini", "web.zip", "radio.img"}, {"cfg.ini", "web.zip", "radio.img"});
    StartPeer({"--after-ms", "5000"});
    std::vector<std::string> lines = PeerRun();
    std::vector<std::string> se = Frames(lines, "SE ");
    ASSERT_EQ(se.size(), 4u) << ReadWholeFile(root_ + "/peer.out");
    const char *want[] = {"SE 2 %*d 0 3005%n", "SE 2 %*d 2 3005%n", "SE 4 %*d 0 5804%n", "SE 4 %*d 1 5804%n"};
    for (int i = 0; i < 4; i++) {
        int end = 0;
        sscanf(se[(size_t)i].c_str(), want[i], &end);
        EXPECT_EQ((size_t)end, se[(size_t)i].size()) << se[(size_t)i];
    }
    ExpectCountersRun(se);
    EXPECT_TRUE(Frames(lines, "SC ").empty());
    EXPECT_TRUE(WaitUntil([] { return s_reboots.load() == 1; }));
    EXPECT_NE(Logs().find("bt upgrade failed!"), std::string::npos);
}

// The "$$SE" counter runs on across frames and wraps from 255 to 0.
TEST_F(BtInstallTest, ProgressCounterWraps)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(WaitUntil([&] { return connect(s, (struct sockaddr *)&a, sizeof(a)) == 0; }));
    ASSERT_TRUE(WaitUntil([] { return GetConnectType() == CONNECT_TYPE_WIFI; }));
    const int n = 260;
    std::string got;
    for (int i = 0; i < n; i++) {
        progress_bt_update(4, 1, PID_OS);
        struct pollfd p = {s, POLLIN, 0};
        char buf[256];
        ssize_t r = 1;
        while (got.size() < 19u * (i + 1) && poll(&p, 1, 2000) == 1 && (r = read(s, buf, sizeof(buf))) > 0)
            got.append(buf, (size_t)r);
    }
    close(s);
    ASSERT_EQ(got.size(), 19u * n);
    std::vector<std::string> se;
    for (int i = 0; i < n; i++) {
        const std::string f = got.substr(19 * i, 19);
        EXPECT_EQ(f.compare(0, 9, std::string("$$SE\x11\x07\0\0\0", 9)), 0);
        char line[64];
        snprintf(line, sizeof(line), "SE %d %d %d %d", f[9], (uint8_t)f[10], f[11], (uint8_t)f[12] | (uint8_t)f[13] << 8);
        se.push_back(line);
    }
    ExpectCountersRun(se);
}

// Whatever fails the signed manifest refuses the whole package: "$$SX" 0
// after the CRC packet, no "$$SC", no script, no restart, nothing left. One
// test per way of failing: each a whole transfer, too long together for one
// test's time on a loaded machine.
class BtRefusedTest : public BtInstallTest, public ::testing::WithParamInterface<const char *> {
protected:
    // Writes the package of the case named what for the peer.
    void MakePackage(const std::string &what)
    {
        if (what == "unsigned") {
            Package({"cfg.ini", "web.zip"}, {});
        } else if (what == "untrusted_key") {
            Package({"cfg.ini", "web.zip"}, {"cfg.ini", "web.zip"}, true);
        } else if (what == "cfg_changed_after_signing") {
            ASSERT_EQ(UpgradeSignFolder(Real("/pkg"), root_ + "/host", {"cfg.ini", "web.zip"}), 0);
            WriteFile("/pkg/cfg.ini", "{}");
            ASSERT_EQ(UpgradeBuild({"zip", root_ + "/pkg.bin", "cfg.ini=" + Real("/pkg/cfg.ini"),
                                    "web.zip=" + Real("/pkg/web.zip"), "manifest.json=" + Real("/pkg/manifest.json"),
                                    "manifest.json.sig=" + Real("/pkg/manifest.json.sig")}),
                      0);
        } else if (what == "loose_upgrade_sh") {
            WriteFile("/pkg/upgrade.sh", "reboot\n");
            Package({"cfg.ini", "web.zip", "upgrade.sh"}, {"cfg.ini", "web.zip"});
        } else if (what == "cfg_path_value") {
            WriteFile("/pkg/cfg.ini", "{\"MD_Web_RV1126.bin\":\"../../app/ConfigFile.json\"}");
            Package({"cfg.ini"}, {"cfg.ini"});
        } else {
            // "bomb": a small member that inflates to 2 GiB, stopped while inflating.
            ASSERT_EQ(UpgradeBuild({"hostile", root_ + "/pkg.bin", what}), 0);
        }
    }
};

TEST_P(BtRefusedTest, PackageIsRefusedWhole)
{
    const std::string what = GetParam();
    const std::string app_before = UpgradeTreeListing(Real("/app"));
    WriteFile("/pkg/cfg.ini", "{\"MD_Web_RV1126.bin\":\"web.zip\",\"MD_Web_RV1126.md5\":\"" + Md5("/pkg/web.zip") + "\"}");
    ASSERT_NO_FATAL_FAILURE(MakePackage(what));
    StartPeer({"--after-ms", "3000", "--reply-ms", "3000"});
    std::vector<std::string> lines = PeerRun();
    std::string r = Results(lines);
    EXPECT_TRUE(!r.empty() && r.back() == '0') << ReadWholeFile(root_ + "/peer.out");
    EXPECT_TRUE(Frames(lines, "SC ").empty());
    EXPECT_EQ(s_reboots.load(), 0);
    EXPECT_EQ(ReadFile("/WEBSERVER/www/old.html"), "old");
    EXPECT_FALSE(Exists(UPGRADE_DIR));
    EXPECT_FALSE(Exists(BT_UPGRADE_PKG_FILE));
    EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_NULL);
    EXPECT_EQ(UpgradeTreeListing(Real("/app")), app_before);
    for (const std::string &cmd : HostCommandLog())
        EXPECT_EQ(cmd.find("upgrade.sh"), std::string::npos);
    if (what == "bomb") {
        EXPECT_NE(Logs().find("member inflates past its size"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Packages, BtRefusedTest,
                         ::testing::Values("unsigned", "untrusted_key", "cfg_changed_after_signing", "loose_upgrade_sh",
                                           "cfg_path_value", "dotdot", "abs", "inner", "link", "dup", "bomb"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

// ---- in-process, no peer ---------------------------------------------------------

std::string DataPacket(uint8_t index, const std::string &data)
{
    std::string payload;
    payload += (char)index;
    payload += std::string(4, '\0');
    payload += data;
    std::vector<uint8_t> f(payload.size() + 12);
    EXPECT_GT(UpgradeLongFrame('S', 'X', 0x15, payload.data(), (uint32_t)payload.size(), f.data(), (int)f.size()),
              0);
    return std::string(f.begin(), f.end());
}

// Feeds bytes as a controller's command thread does, CR LF chunk by chunk.
void FromController(OrderThreadState *st, const std::string &bytes)
{
    for (unsigned char c : bytes)
        OrderHandleByte(st, c);
}

class BtReceiverTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        MakeDirs("/userdata/log");
        ASSERT_EQ(OrderThreadStateInit(&st_, &BtUartInfo), 0);
        g_timer = 1000;
    }
    void TearDown() override
    {
        StopMonitorBtUpdateThread();
        UpgradeBtStateMove(BT_UPDATE_ANY, BT_UPDATE_NULL);
        OrderThreadStateFree(&st_);
        TestRoot::TearDown();
    }
    void Arm()
    {
        FromController(&st_, "$$SS\r\n$$AT\r\n");
        ASSERT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_AT);
    }
    OrderThreadState st_;
};

// While a transfer runs, a short line is package data, not a command; a
// "$$SS" line restarts the handshake and drops the partial file.
TEST_F(BtReceiverTest, ChunksDuringATransferReachNoCommandButTheHandshake)
{
    Arm();
    FromController(&st_, DataPacket(1, std::string(300, 'a') + "\r\n$$AT\r\nlog os sn\r\n"));
    EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_START);
    EXPECT_EQ(ReadFile(BT_UPGRADE_PKG_FILE).size(), 300u + 2 + 6 + 11);
    struct stat st;
    ASSERT_EQ(lstat(Real(BT_UPGRADE_PKG_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FromController(&st_, "$$SS\r\n");
    EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_SS);
    EXPECT_NE(lstat(Real(BT_UPGRADE_PKG_FILE).c_str(), &st), 0);
}

// Bytes are acknowledged only once stored: a package file that cannot be
// made, or a write that fails (a full partition), ends the transfer with
// nothing left behind.
TEST_F(BtReceiverTest, StorageFailureEndsTheTransfer)
{
    MakeDirs(BT_UPGRADE_PKG_FILE); // in the way of the package file
    Arm();
    FromController(&st_, DataPacket(1, "abc"));
    EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_NULL);
    EXPECT_NE(Logs().find("open RV1126.zip failed -1"), std::string::npos);
    RemoveTree(Real(BT_UPGRADE_PKG_FILE));

    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old, lim;
    getrlimit(RLIMIT_FSIZE, &old);
    lim = old;
    lim.rlim_cur = 150000; // room for one packet
    setrlimit(RLIMIT_FSIZE, &lim);
    Arm();
    std::string data(BT_UPGRADE_PKG_DATA_MAX, 'd');
    FromController(&st_, DataPacket(1, data));
    EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_START);
    FromController(&st_, DataPacket(2, data));
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_NULL);
    EXPECT_NE(Logs().find("write RV1126.zip failed"), std::string::npos);
    struct stat st;
    EXPECT_NE(lstat(Real(BT_UPGRADE_PKG_FILE).c_str(), &st), 0);
}

} // namespace
