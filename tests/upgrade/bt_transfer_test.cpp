// The package transfer over the controller link, driven by the controller
// peer (tests/support/upgrade_peer.py, its CRC chain from zlib) over the
// receiver's Wi-Fi order channel, and in-process where no peer is needed.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "common/init/pending.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "platform/platform.h"
#include "simlib/process.h"
#include "support/test_root.h"
#include "support/wait.h"
#include "support/wifi_order_unit.h"
#include "tools/crc/crc.h"
#include "upgrade/bt_upgrade.h"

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
    EXPECT_EQ(Results(lines), "1111") << ReadWholeFile(root_ + "/peer.out");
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
        bool complete;
    } cases[] = {
        // The first packet must carry index 1.
        {{"--first-index", "2"}, "00000000000-", false},
        // A skipped index is refused and the right one still taken.
        {{"--skip-index", "2"}, "10111", true},
        // A repeat is acknowledged, stored once, even with a wrong XOR.
        {{"--twice", "1"}, "11111", true},
        {{"--twice", "2", "--twice-bad-xor"}, "11111", true},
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
