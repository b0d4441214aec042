#include "protocol/software_protocol/ntripclient.h"
#include "protocol/software_protocol/ntripserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "platform/platform.h"
#include "protocol/software_protocol/tcp.h"
#include "simlib/gnss_stream.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/shell.h"
#include "support/str2str_caster.h"
#include "support/test_root.h"
#include "support/unit_port.h"
#include "support/wait.h"

namespace {

struct VDSplit {
    std::string payload; // data bytes of every package, joined
    std::vector<int> sizes;
    bool ok = true; // framing and checksums right, nothing left over
};

// Takes a byte stream of "$$VD" packages apart and checks each.
VDSplit SplitVD(const std::string &s)
{
    VDSplit r;
    size_t i = 0;
    while (i < s.size()) {
        if (s.size() - i < VD_OVERHEAD || s.compare(i, 4, "$$VD") != 0 || (uint8_t)s[i + 4] != VD_TYPE) {
            r.ok = false;
            break;
        }
        size_t n = (uint8_t)s[i + 5];
        if (n > VD_DATA_MAX || i + n + VD_OVERHEAD > s.size()) {
            r.ok = false;
            break;
        }
        uint8_t x = 0;
        for (size_t k = i + 2; k < i + 6 + n; k++)
            x ^= (uint8_t)s[k];
        if ((uint8_t)s[i + 6 + n] != x || s.compare(i + 7 + n, 2, "\r\n") != 0)
            r.ok = false;
        r.payload += s.substr(i + 6, n);
        r.sizes.push_back((int)(n + VD_OVERHEAD));
        i += n + VD_OVERHEAD;
    }
    return r;
}

TEST(NtripVDTest, PackagesCarryTheBlockUnchanged)
{
    struct Case {
        int len;
        std::vector<int> sizes;
    } cases[] = {
        {0, {9}},
        {1, {10}},
        {54, {63}},
        {55, {64, 9}},
        {110, {64, 64, 9}},
        {512, {64, 64, 64, 64, 64, 64, 64, 64, 64, 26}},
        {1024, std::vector<int>(18, 64)},
    };
    cases[6].sizes.push_back(34 + 9);
    for (const Case &c : cases) {
        std::string data;
        for (int i = 0; i < c.len; i++)
            data += (char)(i * 37 + 11);
        std::string out((size_t)(c.len / VD_DATA_MAX + 1) * VD_PACKAGE_MAX, '\0');
        out.resize((size_t)NtripVDPackages(data.data(), c.len, &out[0]));
        VDSplit v = SplitVD(out);
        EXPECT_TRUE(v.ok) << c.len;
        EXPECT_EQ(v.sizes, c.sizes) << c.len;
        EXPECT_EQ(v.payload, data) << c.len;
    }
    // the empty package, byte for byte; a zero XOR keeps its byte
    char out[VD_PACKAGE_MAX];
    ASSERT_EQ(NtripVDPackages("", 0, out), 9);
    EXPECT_EQ(std::string(out, 9), std::string("$$VD\x18\x00\x0a\r\n", 9));
    const char zero[] = {'V' ^ 'D' ^ 0x18 ^ 1};
    ASSERT_EQ(NtripVDPackages(zero, 1, out), 10);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(std::string(out + 8, 2), "\r\n");
    EXPECT_EQ(XORChecksum("ab", 0), 0);
    EXPECT_EQ(NtripEncodeVDDataPackage(nullptr, 3), -1);
}

TEST(NtripRequestTest, Base64OfTheAccount)
{
    struct Case {
        const char *user, *pwd, *b64;
    } cases[] = {
        {"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"", "", "Og=="},
        {"abc", "", "YWJjOg=="},
        {"fo", "", "Zm86"},
        {"f", "", "Zjo="},
        {"test", "123\xc2\xa3", "dGVzdDoxMjPCow=="},
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_EQ(Base64Encode(out, sizeof(out), c.user, c.pwd), (int)strlen(c.b64)) << c.user;
        EXPECT_STREQ(out, c.b64) << c.user;
    }
    char small[5];
    memset(small, 'x', sizeof(small));
    EXPECT_EQ(Base64Encode(small, sizeof(small), "Aladdin", "open sesame"), 28);
    EXPECT_STREQ(small, "QWxh");
}

NtripClientConfig Config(const char *host, const char *mount, const char *user = "u", const char *pwd = "p")
{
    NtripClientConfig c;
    memset(&c, 0, sizeof(c));
    c.Enable = 1;
    // a 64-byte text fills its field without a NUL, as the web page may leave it
    strncpy(c.ServerIP, host, sizeof(c.ServerIP));
    strncpy(c.MountPoint, mount, sizeof(c.MountPoint));
    snprintf(c.UserName, sizeof(c.UserName), "%s", user);
    snprintf(c.UserPwd, sizeof(c.UserPwd), "%s", pwd);
    c.ServerPort = 2101;
    return c;
}

TEST(NtripRequestTest, LoginOnlyFromCheckedSettings)
{
    char buf[NTRIP_REQUEST_MAX];
    NtripClientConfig good = Config("caster.example.net", "MOUNT", "Aladdin", "open sesame");
    int n = NtripClientRequestBuild(buf, &good);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0),
              "GET /MOUNT HTTP/1.1\r\nHost: caster.example.net\r\nUser-Agent: NTRIP NtripClientPOSIX/1.50\r\n"
              "Connection: close\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
    std::string long_name(64, 'a'), longest(63, 'h');
    struct Case {
        const char *host, *mount;
        int ok;
    } cases[] = {
        {"127.0.0.1", "M", 1},
        {longest.c_str(), "M", 1},
        {"", "M", 0},
        {"host\r\nX-Evil: 1", "M", 0},
        {"host name", "M", 0},
        {"a..b", "M", 0},
        {long_name.c_str(), "M", 0},
        {"h", "", 0},
        {"h", "MO UNT", 0},
        {"h", "M\r\nHost: x", 0},
        {"h", "M?x=1", 0},
        {"h", "M\x01", 0},
        {"h", long_name.c_str(), 0},
    };
    for (const Case &c : cases) {
        NtripClientConfig cfg = Config(c.host, c.mount);
        EXPECT_EQ(NtripClientRequestBuild(buf, &cfg) > 0, c.ok == 1) << c.host << " " << c.mount;
    }
    EXPECT_EQ(NtripClientInfoEncode(nullptr), -1);
}

TEST(NtripSourceTableTest, OnlyWellFormedRecordsAreListed)
{
    struct Case {
        std::string raw, list;
    } cases[] = {
        {"SOURCETABLE 200 OK\r\nSTR;MOUNT;MOUNT;RTCM 3.2;1005(10)\r\nENDSOURCETABLE\r\n", "STR;MOUNT\r\n"},
        {"STR;A;x\r\nSTR;B;y\r\n", "STR;A\r\nSTR;B\r\n"},
        {"CAS;host;2101;STR;EVIL;x\r\nNET;STR;X;\r\n", ""},
        {"STR;;x\r\nSTR;NOSEMI\r\nSTR;BL ANK;x\r\nSTR;\x01\x02;x\r\nSTR;OK;x\r\n", "STR;OK\r\n"},
        {"STR;" + std::string(64, 'L') + ";x\r\nSTR;" + std::string(63, 'K') + ";x\r\n",
         "STR;" + std::string(63, 'K') + "\r\n"},
        {"STR;A\nB;x\r\n", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        char list[256];
        int n = NtripSourceListParse(c.raw.data(), (int)c.raw.size(), list, sizeof(list));
        EXPECT_EQ(std::string(list, n), c.list) << c.raw;
        EXPECT_EQ((int)strlen(list), n);
    }
    // an entry that does not fit ends the list
    std::string raw = "STR;ONE;x\r\nSTR;TWO;x\r\n";
    char list[16];
    EXPECT_EQ(std::string(list, NtripSourceListParse(raw.data(), (int)raw.size(), list, sizeof(list))),
              "STR;ONE\r\n");
}

// A listening socket on 127.0.0.1 whose connections a test serves itself.
class Listener {
public:
    int Start()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t alen = sizeof(a);
        if (fd_ < 0 || bind(fd_, (struct sockaddr *)&a, sizeof(a)) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, (struct sockaddr *)&a, &alen) != 0)
            return -1;
        return ntohs(a.sin_port);
    }
    // The next connection within ms, or -1.
    int Accept(int ms)
    {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return -1;
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~Listener()
    {
        if (fd_ >= 0)
            close(fd_);
    }

private:
    int fd_ = -1;
};

// Reads from fd until text holds end, or ms pass.
std::string ReadUntil(int fd, const std::string &end, int ms)
{
    std::string text;
    uint64_t until = SimNowMs() + (uint64_t)ms;
    while (text.find(end) == std::string::npos && SimNowMs() < until) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)(until - SimNowMs())) != 1)
            break;
        char b[4096];
        ssize_t n = read(fd, b, sizeof(b));
        if (n <= 0)
            break;
        text.append(b, (size_t)n);
    }
    return text;
}

class NtripClientTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
        MakeDirs("/userdata/log");
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 0), 0);
    }
    void TearDown() override
    {
        StopWorkThreads();
        CloseUnitPort(&data_, &GNSSCOM2Info);
        TestRoot::TearDown();
    }
    static void Store(const NtripClientConfig &c) { SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &c); }
    // What the client wrote to the board's data port until pred holds (at
    // most ms).
    template <typename P>
    std::string BoardBytes(P pred, int ms)
    {
        uint64_t until = SimNowMs() + (uint64_t)ms;
        while (!pred(board_) && SimNowMs() < until)
            board_ += SimReadFor(data_.master, 100);
        return board_;
    }
    SimPty data_;
    std::string board_;
};

// Split answer, corrections in the same read as the answer, GGA on its own
// timer while the caster sends nothing more.
TEST_F(NtripClientTest, SplitAnswerBytesAfterItAndTimedGGA)
{
    Listener caster;
    int port = caster.Start();
    ASSERT_GT(port, 0);
    NtripClientConfig cfg = Config("127.0.0.1", "MNT", "user", "secret");
    cfg.ServerPort = (uint32_t)port;
    Store(cfg);
    const char gga[] = "$GPGGA,000000.00,3000.0,N,11400.0,E,1,10,1.0,10.0,M,0.0,M,,*55\r\n";
    SetGNSSInfoToSharedMemory(ENTRY_NMEA, gga);
    ASSERT_EQ(StartWorkThread(NtripClientThread, nullptr, 128 * 1024), 0);
    int c = caster.Accept(5000);
    ASSERT_GE(c, 0);
    std::string req = ReadUntil(c, "\r\n\r\n", 5000);
    EXPECT_EQ(req.rfind("GET /MNT HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos) << req;
    ASSERT_EQ(write(c, "IC", 2), 2);
    usleep(50 * 1000);
    const std::string rtcm("\xd3\x00\x02\x01\x02\xaa\xbb\xcc", 8);
    std::string second = "Y 200 OK\r\n" + rtcm;
    ASSERT_EQ(write(c, second.data(), second.size()), (ssize_t)second.size());
    std::string got = BoardBytes([&](const std::string &b) { return SplitVD(b).payload.size() >= rtcm.size(); }, 3000);
    VDSplit v = SplitVD(got);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.payload, rtcm);
    // one GGA on acceptance, the next about 3 s later although no data came
    uint64_t t0 = SimNowMs();
    std::string up = ReadUntil(c, gga, 2000);
    EXPECT_NE(up.find(gga), std::string::npos);
    up = ReadUntil(c, gga, 4500);
    EXPECT_NE(up.find(gga), std::string::npos);
    EXPECT_GE(SimNowMs() - t0, 2000u);
    close(c);
    StopWorkThreads();
    EXPECT_EQ(Logs().find("secret"), std::string::npos);
}

TEST_F(NtripClientTest, SourceTableRequestNamesTheHostShort)
{
    std::string host = std::string(36, 'h') + ".net";
    Store(Config(host.c_str(), "M"));
    char buf[NTRIP_REQUEST_MAX];
    int n = EncodeNtripSourceListRequest(buf);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "GET / HTTP/1.1\r\nHost: " + host.substr(0, 31) +
                                                   "\r\nUser-Agent: NTRIP NtripClientPOSIX/$Revision: 1.50 $\r\n"
                                                   "Connection: close\r\n\r\n");
    n = NtripClientInfoEncode(buf);
    EXPECT_NE(std::string(buf, n > 0 ? n : 0).find("Host: " + host + "\r\n"), std::string::npos);
}

// A refused login closes the connection and waits 1 s, then 2 s, before the
// next attempt, each on a new connection.
TEST_F(NtripClientTest, RefusedLoginBacksOff)
{
    Listener caster;
    int port = caster.Start();
    ASSERT_GT(port, 0);
    NtripClientConfig cfg = Config("127.0.0.1", "MNT");
    cfg.ServerPort = (uint32_t)port;
    Store(cfg);
    ASSERT_EQ(StartWorkThread(NtripClientThread, nullptr, 128 * 1024), 0);
    std::vector<uint64_t> at;
    for (int i = 0; i < 3; i++) {
        int c = caster.Accept(6000);
        ASSERT_GE(c, 0) << i;
        at.push_back(SimNowMs());
        ReadUntil(c, "\r\n\r\n", 2000);
        const char no[] = "HTTP/1.0 401 Unauthorized\r\n\r\n";
        ASSERT_EQ(write(c, no, strlen(no)), (ssize_t)strlen(no));
        EXPECT_EQ(ReadUntil(c, "never", 3000), ""); // the client hangs up
        close(c);
    }
    EXPECT_GE(at[1] - at[0], 900u);
    EXPECT_GE(at[2] - at[1], 1900u);
    EXPECT_LT(at[2] - at[1], 4000u);
    // the reason once, not once per attempt
    std::string logs = Logs();
    size_t first = logs.find("login refused");
    EXPECT_NE(first, std::string::npos) << logs;
    EXPECT_EQ(logs.find("login refused", first + 1), std::string::npos) << logs;
    // the stop ends the back-off wait at once
    uint64_t t = SimNowMs();
    StopWorkThreads();
    EXPECT_LT(SimNowMs() - t, 1000u);
}

// Every way an attempt can fail ends that connection and waits before a
// new one: no tight loop on an open connection, no reconnection at once.
TEST_F(NtripClientTest, EachFailureWaitsBeforeANewConnection)
{
    struct Case {
        const char *name;
        std::string answer; // then the caster keeps the connection open
        bool close_after;
    } cases[] = {
        {"refused", "HTTP/1.0 401 Unauthorized\r\n\r\n", false},
        {"table instead", "SOURCETABLE 200 OK\r\nSTR;X;x\r\n", false},
        {"closed at once", "", true},
        {"stream lost", "ICY 200 OK\r\n\xd3\x00\x00\x47\xea\x4b", true},
    };
    for (const Case &c : cases) {
        Listener caster;
        int port = caster.Start();
        ASSERT_GT(port, 0);
        NtripClientConfig cfg = Config("127.0.0.1", "MNT");
        cfg.ServerPort = (uint32_t)port;
        Store(cfg);
        ASSERT_EQ(StartWorkThread(NtripClientThread, nullptr, 128 * 1024), 0);
        int first = caster.Accept(5000);
        ASSERT_GE(first, 0) << c.name;
        uint64_t t0 = SimNowMs();
        ReadUntil(first, "\r\n\r\n", 2000);
        ASSERT_EQ(write(first, c.answer.data(), c.answer.size()), (ssize_t)c.answer.size());
        if (c.close_after)
            close(first);
        else // the client hangs up and sends nothing more
            EXPECT_EQ(ReadUntil(first, "GET", 3000).find("GET"), std::string::npos) << c.name;
        int second = caster.Accept(5000);
        EXPECT_GE(second, 0) << c.name;
        EXPECT_GE(SimNowMs() - t0, 900u) << c.name;
        StopWorkThreads();
        NtripReset(); // the stop above left the jobs' stop readable
        if (second >= 0)
            close(second);
        if (!c.close_after)
            close(first);
    }
}

// Against RTKLIB's caster: the packages' payloads are a stretch of the fed
// stream, byte for byte, and gpsdecode finds whole frames in them.
TEST_F(NtripClientTest, StreamsFromStr2strCaster)
{
    if (!HaveTool("str2str"))
        GTEST_SKIP() << "str2str missing";
    std::string rtcm;
    ASSERT_TRUE(SimReadFile(std::string(TESTDATA_DIR) + "/GMSD7_20121014.rtcm3", &rtcm));
    Str2strCaster caster;
    ASSERT_EQ(caster.Start(root_, rtcm, "USER:PASS@"), 0);
    NtripClientConfig cfg = Config("127.0.0.1", "MOUNT", "USER", "PASS");
    cfg.ServerPort = (uint32_t)caster.port();
    Store(cfg);
    ASSERT_EQ(StartWorkThread(NtripClientThread, nullptr, 128 * 1024), 0);
    std::string got =
        BoardBytes([](const std::string &b) { return SplitVD(b).payload.size() >= 12000; }, 15000);
    StopWorkThreads();
    VDSplit v = SplitVD(got);
    EXPECT_TRUE(v.ok);
    ASSERT_GE(v.payload.size(), 12000u);
    EXPECT_NE(rtcm.find(v.payload), std::string::npos);
    int frames = 0;
    for (const GnssChunk &ch : GnssSplitStream(v.payload))
        frames += ch.kind == GNSS_CHUNK_RTCM3;
    EXPECT_GT(frames, 20);
    if (HaveTool("gpsdecode")) {
        std::string file = root_ + "/payload.rtcm3";
        ASSERT_EQ(SimWriteFile(file, v.payload), 0);
        std::string listed = ShellOutput("gpsdecode < " + file + " | grep -c '\"class\":\"RTCM3\"'");
        EXPECT_GE(atoi(listed.c_str()), frames - 2);
    }
}

// The table of RTKLIB's caster, fetched once and published.
TEST_F(NtripClientTest, SourceTableFromStr2strCaster)
{
    if (!HaveTool("str2str"))
        GTEST_SKIP() << "str2str missing";
    std::string rtcm;
    ASSERT_TRUE(SimReadFile(std::string(TESTDATA_DIR) + "/GMSD7_20121014.rtcm3", &rtcm));
    Str2strCaster caster;
    ASSERT_EQ(caster.Start(root_, rtcm.substr(0, 20000), ""), 0);
    NtripClientConfig cfg = Config("127.0.0.1", "MOUNT");
    cfg.ServerPort = (uint32_t)caster.port();
    Store(cfg);
    static char item[NTRIP_TABLE_MAX];
    memset(item, 'x', sizeof(item));
    SetMonitorParaToSharedMemory(ENTRY_NTRIP_SOURCELIST, item);
    ASSERT_TRUE(WaitUntil([&] {
        int fd = TcpSocket();
        int ok = TcpConnect(fd, "127.0.0.1", (uint16_t)caster.port());
        TcpClose(fd);
        return ok == 0;
    }));
    GetSourceListThread(nullptr);
    GetMonitorParaFromSharedMemory(ENTRY_NTRIP_SOURCELIST, item);
    EXPECT_STREQ(item, "STR;MOUNT\r\n");
}

// Hostile tables: the end marker split across two writes, or more than the
// bound with no end and no close; the read ends either way.
TEST_F(NtripClientTest, SourceTableReadIsBounded)
{
    struct Case {
        std::vector<std::string> writes;
        std::string list;
    } cases[] = {
        {{"SOURCETABLE 200 OK\r\nSTR;A;x\r\nENDSOURCE", "TABLE\r\n"}, "STR;A\r\n"},
        {{"STR;FIRST;x\r\n" + std::string(20000, 'z') + "\r\nSTR;LATE;x\r\n"}, "STR;FIRST\r\n"},
    };
    for (const Case &c : cases) {
        Listener caster;
        int port = caster.Start();
        ASSERT_GT(port, 0);
        NtripClientConfig cfg = Config("127.0.0.1", "M");
        cfg.ServerPort = (uint32_t)port;
        Store(cfg);
        std::thread serve([&] {
            int s = caster.Accept(5000);
            if (s < 0)
                return;
            ReadUntil(s, "\r\n\r\n", 2000);
            for (const std::string &w : c.writes) {
                (void)!write(s, w.data(), w.size());
                usleep(50 * 1000);
            }
            ReadUntil(s, "never", 4000); // kept open until the client hangs up
            close(s);
        });
        uint64_t t = SimNowMs();
        GetSourceListThread(nullptr);
        EXPECT_LT(SimNowMs() - t, 3000u);
        char item[NTRIP_TABLE_MAX];
        GetMonitorParaFromSharedMemory(ENTRY_NTRIP_SOURCELIST, item);
        EXPECT_STREQ(item, c.list.c_str());
        serve.join();
    }
}

} // namespace
