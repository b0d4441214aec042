// The NTRIP state record, the server's ring and stream-type selection, the
// work thread's rules, and the server against a caster socket on 127.0.0.1.
#include "protocol/software_protocol/ntripserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/config/configfile.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "support/fake_clock.h"
#include "support/product_id.h"
#include "simlib/ntrip_caster.h"
#include "simlib/util.h"
#include "support/test_root.h"

namespace {

// Fixture for the tests below. The helpers each change one record in shared memory, which the code
// under test then reads on its own. A test may end with a job or a thread still running, as
// TearDown stops both.
class NtripTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        MakeDirs("/userdata/log");
        MakeDirs("/app");
        ASSERT_EQ(InitSharedMemory(), 0);
        ConfigFileCtrl(READ_CONFIG); // the defaults
        // The file is removed once the defaults are read, so a config file found later in a test
        // was written by the code under test.
        unlink(Real(CONFIG_FILE_PATH).c_str());
    }
    void TearDown() override
    {
        // Threads go first, then the running job: both may still use the clock, the shared memory
        // and files under the root, which the lines after them take away.
        StopWorkThreads();
        DestroyNtripClientThread();
        FakeClock::Uninstall();
        TestRoot::TearDown();
    }
    static NtripServerConfig Ns()
    {
        NtripServerConfig ns;
        GetReceiverConfigParaFromSharedMemory(ENTRY_NS_CONFIG, &ns);
        return ns;
    }
    static void SetNs(const NtripServerConfig &ns) { SetReceiverConfigParaToSharedMemory(ENTRY_NS_CONFIG, &ns); }
    static void SetNc(uint8_t enable, uint8_t taleso)
    {
        NtripClientConfig nc;
        GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &nc);
        nc.Enable = enable;
        nc.IsTaleso = taleso;
        snprintf(nc.ServerIP, sizeof(nc.ServerIP), "127.0.0.1");
        nc.ServerPort = 9; // nothing listens: a client gets nowhere
        SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &nc);
    }
    static void SetServer(uint8_t enable, uint8_t type, const char *host, int port, const char *pwd, const char *mount)
    {
        NtripServerConfig ns = Ns();
        ns.Enable = enable;
        ns.Type = type;
        snprintf(ns.CasterIP, sizeof(ns.CasterIP), "%s", host);
        ns.CasterPort = (uint32_t)port;
        snprintf(ns.UserPwd, sizeof(ns.UserPwd), "%s", pwd);
        snprintf(ns.MountPoint, sizeof(ns.MountPoint), "%s", mount);
        SetNs(ns);
    }
    static void SetSim(uint8_t state)
    {
        DataCallInfo info;
        GetMonitorParaFromSharedMemory(ENTRY_CALL_INFO, &info);
        info.sim_state = state;
        SetMonitorParaToSharedMemory(ENTRY_CALL_INFO, &info);
    }
    // The entry is read without a size argument, so the array has to hold the full MSG_MANAGE_ROWS
    // rows. strnlen stops at the field's end, which keeps the read inside it when the text fills
    // the field with no NUL.
    static std::string NsRowFreq(int row)
    {
        MsgManageConfig t[MSG_MANAGE_ROWS];
        GetReceiverConfigParaFromSharedMemory(ENTRY_NS_MSG_MANAGE, t);
        return std::string(t[row].MsgFreq, strnlen(t[row].MsgFreq, sizeof(t[row].MsgFreq)));
    }
    bool ConfigFileExists() const { return access(Real(CONFIG_FILE_PATH).c_str(), F_OK) == 0; }
};

// ---- state record ----------------------------------------------------------------------

TEST_F(NtripTest, DataLinkWritesItemAndFileOnlyOnARealChange)
{
    NtripDataLinkStateSet(NTRIP_DATALINK_SERVER);
    EXPECT_EQ(NtripDataLinkStateGet(), NTRIP_DATALINK_SERVER);
    EXPECT_EQ(GetReceiverConfigU8(ENTRY_DATA_LINK), DATALINK_NTRIP_SERVER);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_DataLink), DATALINK_NTRIP_SERVER);
    ASSERT_TRUE(ConfigFileExists());
    EXPECT_NE(ReadFile(CONFIG_FILE_PATH).find("3"), std::string::npos);

    // A flapping caster: 99 and back to 3 leave item 18 and the file alone.
    unlink(Real(CONFIG_FILE_PATH).c_str());
    NtripDataLinkStateSet(NTRIP_DATALINK_NULL);
    EXPECT_EQ(NtripDataLinkStateGet(), NTRIP_DATALINK_NULL);
    EXPECT_EQ(GetReceiverConfigU8(ENTRY_DATA_LINK), DATALINK_NTRIP_SERVER);
    // The new value equals the stored item, so nothing is written, although the live state did
    // change from 99 to 3. A write on each reconnect would bring the deleted file back.
    NtripDataLinkStateSet(NTRIP_DATALINK_SERVER);
    EXPECT_FALSE(ConfigFileExists());

    NtripDataLinkStateSet(NTRIP_DATALINK_CLIENT);
    EXPECT_EQ(GetReceiverConfigU8(ENTRY_DATA_LINK), DATALINK_NTRIP_CLIENT);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_DataLink), DATALINK_NTRIP_CLIENT);
    EXPECT_TRUE(ConfigFileExists());
}

TEST_F(NtripTest, ConnectAndNtripStateSendTheirEvents)
{
    NtripConnectStateSet(NTRIP_CONNECTING);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_NTRIP_CON_STATUS), 1);
    NtripConnectStateSet(NTRIP_CONNECT_SUCCESS);
    EXPECT_EQ(NtripConnectStateGet(), NTRIP_CONNECT_SUCCESS);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_NTRIP_CON_STATUS), 10);

    // A known work mode is planted first, so that NTRIP_START leaving this event alone can be
    // seen. Of the two states set here, the normal one reports rover mode.
    send_switch_event_msg(EVENT_ID_WorkMode, STATION_MODE, 0);
    NtripStateSet(NTRIP_START);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_WorkMode), STATION_MODE);
    NtripStateSet(NTRIP_NORMAL_STATE);
    EXPECT_EQ(NtripStateGet(), NTRIP_NORMAL_STATE);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_WorkMode), ROVER_MODE);
}

// ---- ring --------------------------------------------------------------------------------

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    // Byte i is seed + 7i modulo 256, so seed 3 gives 3, 10, 17 and so on. As 7 is odd, the values
    // repeat only after 256 bytes, and a lost, doubled or shifted byte shows in the comparison.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(seed + i * 7);
    return v;
}

// Reads until the ring reports nothing left, appends the bytes to all and returns the length of
// each read. One read stops at the end of the buffer, so wrapped content takes two. The reader is
// given no size, so out must hold a full ring; being static keeps it off the stack.
std::vector<int> Drain(NtripServerCtrlInfo *ring, std::vector<uint8_t> *all)
{
    static uint8_t out[NTRIP_SERVER_RING];
    std::vector<int> reads;
    int n;
    while ((n = GetNtripServerTransData(ring, out)) > 0) {
        reads.push_back(n);
        all->insert(all->end(), out, out + n);
    }
    return reads;
}

TEST_F(NtripTest, RingKeepsEveryUnsentByteAndDropsWholeFrames)
{
    struct Case {
        const char *name;
        uint32_t before;           // bytes written and read first (where the indexes stand)
        std::vector<uint32_t> frames;
        std::vector<int> reads;    // stretches the reader returns
        uint32_t dropped;
    };
    // The ring holds 51200 bytes. Wrap: the write index stands at 51000, so a 300-byte frame puts
    // 200 bytes up to the end and 100 at the start, and comes out as reads of 200 and 100. Full:
    // after 51100 bytes the 200-byte frame finds 100 free and is refused, the 100-byte one fits
    // exactly, and the 50-byte one finds no room, which makes 2 dropped frames.
    const Case cases[] = {
        {"wraps at the end", 51000, {300}, {200, 100}, 0},
        {"ends exactly at the end", 0, std::vector<uint32_t>(512, 100), {51200}, 0},
        {"full: a frame that does not fit is dropped whole", 0, {51100, 200, 100, 50}, {51200}, 2},
        {"empty", 0, {}, {}, 0},
    };
    static NtripServerCtrlInfo ring;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ring.WriteIndex = ring.ReadIndex = ring.Used = ring.Dropped = 0;
        ring.Dropping = 0;
        ring.ready_fd = -1;
        pthread_mutex_init(&ring.mutex_NtripServerInfo, nullptr);
        std::vector<uint8_t> skip = Pattern(c.before, 1), sink;
        // Writing this filler and then draining it leaves the ring empty with both indexes moved
        // on by that many bytes. The filler itself has to fit, hence the assert.
        if (c.before > 0) {
            ASSERT_EQ(NtripServerRingPut(&ring, skip.data(), c.before), 0);
        }
        Drain(&ring, &sink);
        std::vector<uint8_t> want, got;
        uint8_t seed = 3;
        // The seed moves on for a refused frame too, so a partly stored or misplaced frame cannot
        // pass for its neighbour. want grows by the accepted frames alone.
        for (uint32_t len : c.frames) {
            std::vector<uint8_t> f = Pattern(len, seed++);
            if (NtripServerRingPut(&ring, f.data(), len) == 0)
                want.insert(want.end(), f.begin(), f.end());
        }
        EXPECT_EQ(Drain(&ring, &got), c.reads);
        EXPECT_TRUE(got == want);
        EXPECT_EQ(ring.Dropped, c.dropped);
    }
}

TEST_F(NtripTest, RingLogsOncePerBurstAndDropsTheBacklog)
{
    std::vector<uint8_t> big = Pattern(NTRIP_SERVER_RING, 0);
    ASSERT_EQ(NtripServerRingPut(&g_NtripServerInfo, big.data(), NTRIP_SERVER_RING), 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(NtripServerRingPut(&g_NtripServerInfo, big.data(), 10), 1);
    NtripServerRingDrop(&g_NtripServerInfo);
    uint8_t out[16];
    EXPECT_EQ(GetNtripServerTransData(&g_NtripServerInfo, out), 0);
    ASSERT_EQ(NtripServerRingPut(&g_NtripServerInfo, big.data(), NTRIP_SERVER_RING), 0);
    EXPECT_EQ(NtripServerRingPut(&g_NtripServerInfo, big.data(), 10), 1);
    // Three refusals before the drop and one after it: the total is kept across the drop, and the
    // discarded backlog is not counted.
    EXPECT_EQ(g_NtripServerInfo.Dropped, 4u);
    std::string logs = Logs();
    size_t first = logs.find("buffer full"), second = logs.find("buffer full", first + 1);
    EXPECT_NE(first, std::string::npos) << logs;
    EXPECT_NE(second, std::string::npos);
    EXPECT_EQ(logs.find("buffer full", second + 1), std::string::npos);
}

TEST_F(NtripTest, OnlyStreamedTypesReachTheRing)
{
    static BinaryMsg frame;
    frame.header.t_len = 20;
    memset(frame.msg, 0xd3, 20);
    // A null frame is refused with -1, while a frame of a type that is not streamed returns 0 just
    // like a stored one. The return value does not tell those two apart, so the loop looks into
    // the ring.
    EXPECT_EQ(NtripServerNetworkTrans_DataHandle(nullptr, nullptr), -1);
    for (int type = 0; type <= 12; type++) {
        NtripServerConfig ns = Ns();
        ns.Type = (uint8_t)type;
        SetNs(ns);
        EXPECT_EQ(NtripServerNetworkTrans_DataHandle(&frame, nullptr), 0);
        uint8_t out[64];
        bool streamed = type == 3 || type == 4 || type == 5 || type == 7 || type == 12;
        EXPECT_EQ(GetNtripServerTransData(&g_NtripServerInfo, out), streamed ? 20 : 0) << "type " << type;
    }
}

// ---- stream type -------------------------------------------------------------------

TEST_F(NtripTest, LogCommandSelectsTheStreamTypeAndItsRate)
{
    struct Case {
        const char *line;
        int cmdtype;
        int type;   // -1: nothing changes
        int row;
        // Text as stored, with six decimals, or off. ontime 0.2 gives 0.200000, so the figure is
        // kept as given and not inverted.
        const char *freq;
    };
    const Case cases[] = {
        {"log com2 rtcm1074b ontime 1\r\n", 0, RTCM32_DS_TYPE, 3, "1.000000"},
        {"log com2 rtcm1075b ontime 5\r\n", 0, RTCM32_MSM5_DS_TYPE, 4, "5.000000"},
        {"log com2 rtcm1004b ontime 0.2\r\n", 0, RTCM30_DS_TYPE, 2, "0.200000"},
        {"log com2 cmrrefb ontime 2\r\n", 0, CMR_DS_TYPE, 1, "2.000000"},
        {"log com2 rtcm41bds ontime 1\r\n", 0, RTD_DS_TYPE, 5, "1.000000"},
        {"unlog com2 rtcm1074b\r\n", 1, RTCM32_DS_TYPE, 3, "off"},
        // Missing, zero and unreadable rates are off, never a division by zero.
        {"log com2 cmrrefb\r\n", 0, CMR_DS_TYPE, 1, "off"},
        {"log com2 rtcm1074b ontime 0\r\n", 0, RTCM32_DS_TYPE, 3, "off"},
        {"log com2 rtcm1074b ontime abc\r\n", 0, RTCM32_DS_TYPE, 3, "off"},
        {"log com2 bestposa ontime 1\r\n", 0, -1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        NtripServerConfig ns = Ns();
        // 99 is planted as a type that no expected result uses, so an ignored command shows as an
        // unchanged 99 and an accepted one as a replaced value.
        ns.Type = 99;
        SetNs(ns);
        char line[128];
        snprintf(line, sizeof(line), "%s", c.line);
        config_rtcm_flag(line, (int)strlen(line), c.cmdtype);
        if (c.type < 0) {
            EXPECT_EQ(Ns().Type, 99);
            continue;
        }
        EXPECT_EQ(Ns().Type, c.type);
        EXPECT_EQ(NsRowFreq(c.row), c.freq);
    }
}

// ---- work thread -------------------------------------------------------------------

TEST_F(NtripTest, WorkThreadRules)
{
    FakeClock::Install();
    IdentifyProduct("P53"); // with the 4G modem
    struct Case {
        const char *name;
        int running;      // job started before (NTRIP_JOB_SERVER or none)
        uint8_t client, taleso, server, sim;
        int state;
        int job;          // job running after the pass
        int state_after;
    };
    // A row is one pass over the given settings. A start that succeeds moves the state from start
    // to normal; one that has to wait leaves it at start, so a later pass tries again. With a job
    // running, the null state and a source table request take it down, while the normal state does
    // not touch it.
    const Case cases[] = {
        {"client wins over server", NTRIP_JOB_NONE, 1, 0, 1, 1, NTRIP_START, NTRIP_JOB_CLIENT, NTRIP_NORMAL_STATE},
        {"server alone", NTRIP_JOB_NONE, 0, 0, 1, 1, NTRIP_START, NTRIP_JOB_SERVER, NTRIP_NORMAL_STATE},
        {"cloud client waits for its capability", NTRIP_JOB_NONE, 1, 1, 0, 1, NTRIP_START, NTRIP_JOB_NONE,
         NTRIP_START},
        {"source table stops the running job", NTRIP_JOB_SERVER, 0, 0, 1, 1, NTRIP_SOURCELIST_REQUEST,
         NTRIP_JOB_SOURCELIST, NTRIP_SOURCELIST_GETTING},
        {"null state stops every job", NTRIP_JOB_SERVER, 0, 0, 1, 1, NTRIP_NULL_STATE, NTRIP_JOB_NONE,
         NTRIP_NULL_STATE},
        {"no SIM and no network: waits", NTRIP_JOB_NONE, 1, 0, 1, 0, NTRIP_START, NTRIP_JOB_NONE, NTRIP_START},
        {"normal state leaves the job alone", NTRIP_JOB_SERVER, 0, 0, 1, 1, NTRIP_NORMAL_STATE, NTRIP_JOB_SERVER,
         NTRIP_NORMAL_STATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DestroyNtripClientThread();
        SetSim(1);
        SetNc(0, 0);
        SetServer(1, RTCM32_DS_TYPE, "127.0.0.1", 9, "pass", "MOUNT");
        // A running server is made by a real pass, with the client off, the SIM in and the server
        // enabled. The case's own settings come after it and take effect at the next pass.
        if (c.running == NTRIP_JOB_SERVER) {
            NtripStateSet(NTRIP_START);
            NtripWorkPass();
            ASSERT_EQ(NtripRunningJob(), NTRIP_JOB_SERVER);
        }
        SetNc(c.client, c.taleso);
        SetServer(c.server, RTCM32_DS_TYPE, "127.0.0.1", 9, "pass", "MOUNT");
        SetSim(c.sim);
        NtripStateSet(c.state);
        int rc = NtripWorkPass();
        EXPECT_EQ(NtripRunningJob(), c.job);
        EXPECT_EQ(NtripStateGet(), c.state_after);
        // A pass asks to be run again when it has started a job. Going from the server to the
        // source table job gives NTRIP_PASS_AGAIN; an unchanged server, or a stop with nothing new
        // started, gives NTRIP_PASS_WAIT.
        bool started = c.job != NTRIP_JOB_NONE && c.job != c.running;
        EXPECT_EQ(rc, started ? NTRIP_PASS_AGAIN : NTRIP_PASS_WAIT);
    }
}

TEST_F(NtripTest, WorkThreadStartAndEnd)
{
    FakeClock::Install();
    IdentifyProduct("TM5R01"); // no 4G modem: the thread ends at once
    EXPECT_EQ(NtripWorkBegin(), -1);
    // Called as a plain function, so it has to return by itself here: a loop that went on would
    // hang the test.
    EXPECT_EQ(NtripWorkThread(nullptr), nullptr);

    IdentifyProduct("P53");
    SetServer(1, RTCM32_DS_TYPE, "127.0.0.1", 9, "pass", "MOUNT");
    EXPECT_EQ(NtripWorkBegin(), 0);
    EXPECT_EQ(NtripStateGet(), NTRIP_START);

    // Stopping when nothing runs changes nothing and sends nothing.
    send_switch_event_msg(EVENT_ID_NTRIP_CON_STATUS, 7, 0);
    send_switch_event_msg(EVENT_ID_DataLink, 7, 0);
    DestroyNtripClientThread();
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_NTRIP_CON_STATUS), 7);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_DataLink), 7);
    EXPECT_EQ(NtripStateGet(), NTRIP_START);
}

// Three threads meet on one job: the work thread that starts it, and two that ask for starts and
// stops. Their pauses differ, 300 and 200 microseconds, so the stops fall at shifting points of a
// start.
TEST_F(NtripTest, StopsFromCommandThreadsAndStartsNeverLeaveTwoJobs)
{
    IdentifyProduct("P53");
    SetSim(1);
    SetServer(1, RTCM32_DS_TYPE, "127.0.0.1", 9, "pass", "MOUNT");
    ASSERT_EQ(StartWorkThread(NtripWorkThread, nullptr, 256 * 1024), 0);
    std::thread starter([] {
        for (int i = 0; i < 200; i++) {
            NtripStateSet(NTRIP_START);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::thread stopper([] {
        for (int i = 0; i < 200; i++) {
            DestroyNtripClientThread();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    starter.join();
    stopper.join();
    // The last start request may come after the last stop, so a job can be alive at this point.
    // The work thread's end has to take it down, which the two checks after it see.
    StopWorkThreads();
    EXPECT_EQ(NtripRunningJob(), NTRIP_JOB_NONE);
    EXPECT_EQ(NtripConnectStateGet(), NTRIP_DISCONNECTED);
}

// ---- server against a caster socket ------------------------------------------------

// A listening socket on 127.0.0.1 standing for the caster.
struct Caster {
    int lfd = -1;
    int port = 0;
    Caster()
    {
        lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0 in the zeroed address, so the system picks a free one at bind, and
        // getsockname reads back which. The tests then need no fixed port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd, (sockaddr *)&a, sizeof(a));
        listen(lfd, 4);
        socklen_t n = sizeof(a);
        getsockname(lfd, (sockaddr *)&a, &n);
        port = ntohs(a.sin_port);
    }
    ~Caster() { close(lfd); }
    // Gives -1 when no connection came within ms or the call failed. A descriptor it returns
    // belongs to the caller, as the destructor closes the listener alone.
    int Accept(int ms)
    {
        pollfd p = {lfd, POLLIN, 0};
        return poll(&p, 1, ms) == 1 ? accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
};

// Reads from fd until want bytes came or ms passed.
std::string ReadUpTo(int fd, size_t want, int ms)
{
    // Returns less than want when the peer closes, the read fails or the time is up, and can
    // return more, as one read takes up to 4096 bytes. With want 0 it returns at once. An empty
    // result may mean closed or timed out.
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    return got;
}

template <typename F> bool WaitFor(F cond, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The RTCM 3 frames of the real recording.
std::vector<std::string> RealFrames(size_t max)
{
    std::string s = ReadWholeFile(std::string(TESTDATA_DIR) + "/GMSD7_20121014.rtcm3");
    std::vector<std::string> frames;
    for (size_t i = 0; i + 6 <= s.size() && frames.size() < max;) {
        // The payload length is 10 bits: the low 2 bits of the second byte, then the third. Bytes
        // d3 00 13 give 19, and with 3 header and 3 checksum bytes the frame is 25 long. The
        // loop's i + 6 test has already made sure that these bytes exist.
        size_t len = (((uint8_t)s[i + 1] & 3) << 8 | (uint8_t)s[i + 2]) + 6;
        if ((uint8_t)s[i] != 0xd3 || i + len > s.size()) {
            i++;
            continue;
        }
        frames.push_back(s.substr(i, len));
        i += len;
    }
    return frames;
}

// f has to fit in msg; frames from RealFrames are at most 1023 + 6 = 1029 bytes. The return value
// is not used, since a frame refused by a full ring shows in Dropped. The static frame allows one
// caller at a time.
void Feed(const std::string &f)
{
    static BinaryMsg frame;
    frame.header.t_len = (uint16_t)f.size();
    memcpy(frame.msg, f.data(), f.size());
    NtripServerNetworkTrans_DataHandle(&frame, nullptr);
}

// The whole login as the caster must receive it, blank line included. Its password and mount point
// are those the tests pass to SetServer, so they must change together.
const char kLogin[] = "SOURCE s3cret /MOUNT\r\nSource-Agent: NTRIP NtripServerPOSIX/1.51\r\n\r\n";

TEST_F(NtripTest, ServerLogsInAndStreamsFramesWhole)
{
    IdentifyProduct("P53");
    SetSim(1);
    Caster caster;
    SetServer(1, RTCM32_DS_TYPE, "127.0.0.1", caster.port, "s3cret", "MOUNT");
    std::vector<std::string> frames = RealFrames(400);
    ASSERT_GT(frames.size(), 300u);
    // The enabled server is started by the work thread's start.
    ASSERT_EQ(StartWorkThread(NtripWorkThread, nullptr, 256 * 1024), 0);

    int fd = caster.Accept(5000);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadUpTo(fd, strlen(kLogin), 5000), kLogin);
    EXPECT_EQ(NtripConnectStateGet(), NTRIP_CONNECTING);
    // Frames from before the acceptance are a backlog the caster never gets.
    for (size_t i = 0; i < 50; i++)
        Feed(frames[i]);
    // The answer split across two writes.
    ASSERT_EQ(write(fd, "IC", 2), 2);
    // The pause makes it likely that IC is read alone. The server must keep that part and wait for
    // the rest, instead of taking two bytes for a refusal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(write(fd, "Y 200 OK\r\n", 10), 10);
    ASSERT_TRUE(WaitFor([] { return NtripConnectStateGet() == NTRIP_CONNECT_SUCCESS; }, 5000));
    EXPECT_EQ(NtripDataLinkStateGet(), NTRIP_DATALINK_SERVER);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_NTRIP_CON_STATUS), 10);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_DataLink), NTRIP_DATALINK_SERVER);

    // As the board gives them: an epoch, then a pause that lets the ring drain.
    std::string want, got;
    for (size_t i = 50; i < frames.size(); i++) {
        Feed(frames[i]);
        want += frames[i];
        // A read after every 20 frames. At no more than 1029 bytes each that is 20580 bytes, well
        // below the ring's 51200, so a server that keeps sending has no reason to drop a frame.
        if (i % 20 == 0)
            got += ReadUpTo(fd, want.size() - got.size(), 5000);
    }
    got += ReadUpTo(fd, want.size() - got.size(), 5000);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    // The 50 backlog frames thrown away at the acceptance are not part of this count, which covers
    // frames refused by a full ring.
    EXPECT_EQ(g_NtripServerInfo.Dropped, 0u);
    // The password is never printed or logged.
    EXPECT_EQ(Logs().find("s3cret"), std::string::npos);

    // The caster goes: a loss, states 0 and 99, and a new login after a pause.
    close(fd);
    ASSERT_TRUE(WaitFor([] { return NtripConnectStateGet() == NTRIP_DISCONNECTED; }, 5000));
    EXPECT_EQ(NtripDataLinkStateGet(), NTRIP_DATALINK_NULL);
    auto lost = std::chrono::steady_clock::now();
    fd = caster.Accept(5000);
    ASSERT_GE(fd, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - lost, std::chrono::milliseconds(900));
    EXPECT_EQ(ReadUpTo(fd, strlen(kLogin), 5000), kLogin);

    // The null state stops the job: its socket closes.
    NtripStateSet(NTRIP_NULL_STATE);
    EXPECT_EQ(ReadUpTo(fd, 1, 5000), "");
    EXPECT_TRUE(WaitFor([] { return NtripRunningJob() == NTRIP_JOB_NONE; }, 5000));
    close(fd);
}

TEST_F(NtripTest, ServerRefusedOrSilentCasterBacksOffAndStops)
{
    IdentifyProduct("P53");
    SetSim(1);
    Caster caster;
    SetServer(1, RTCM32_DS_TYPE, "127.0.0.1", caster.port, "s3cret", "MOUNT");
    NtripStateSet(NTRIP_START);
    ASSERT_EQ(NtripWorkPass(), NTRIP_PASS_AGAIN);

    // Refused: a new connection after 1 s, the next after 2 s.
    std::vector<std::chrono::steady_clock::time_point> at;
    for (int i = 0; i < 3; i++) {
        int fd = caster.Accept(5000);
        ASSERT_GE(fd, 0);
        at.push_back(std::chrono::steady_clock::now());
        ASSERT_EQ(ReadUpTo(fd, strlen(kLogin), 5000), kLogin);
        if (i < 2) {
            const char no[] = "ERROR - Bad Password\r\n";
            ASSERT_EQ(write(fd, no, strlen(no)), (ssize_t)strlen(no));
            // Waiting for the disconnect before close shows that the refusal itself ended the
            // session, not the lost socket.
            ASSERT_TRUE(WaitFor([] { return NtripConnectStateGet() == NTRIP_DISCONNECTED; }, 5000));
        }
        close(fd);
    }
    EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(900));
    EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(1900));

    // A stop during any wait ends the job at once.
    auto t0 = std::chrono::steady_clock::now();
    DestroyNtripClientThread();
    // Half a second is less than the shortest back-off of 1 s, so a stop that sat out such a wait
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(NtripRunningJob(), NTRIP_JOB_NONE);
}

// A caster that takes the login and then stops reading: the send makes no
// progress, and after the send limit that counts as a loss; the next login
// comes on a new connection after the back-off.
TEST_F(NtripTest, ServerSendWithoutProgressIsALoss)
{
    IdentifyProduct("P53");
    SetSim(1);
    SimCasterConfig cfg;
    SimCasterMount m;
    m.name = "MOUNT";
    m.source_pass = "s3cret";
    m.fault = SIM_CASTER_FAULT_NO_READ;
    cfg.mounts.push_back(m);
    cfg.keep_bytes = false;
    SimCaster *caster = SimCasterStart(cfg);
    ASSERT_NE(caster, nullptr);
    SetServer(1, RTCM32_DS_TYPE, "127.0.0.1", SimCasterPort(caster), "s3cret", "MOUNT");
    ASSERT_EQ(StartWorkThread(NtripWorkThread, nullptr, 256 * 1024), 0);
    // The login has to be accepted before frames are fed, or they would be thrown away as backlog.
    ASSERT_TRUE(WaitFor([] { return NtripConnectStateGet() == NTRIP_CONNECT_SUCCESS; }, 5000));

    // Frames faster than they can go, until the caster sees a new login:
    // the socket fills, the send stops making progress and the ring drops.
    std::vector<std::string> frames = RealFrames(400);
    uint64_t accepted = SimCasterAttempts(caster)[0];
    // Ends at the second login, or 20 s past the send limit if none comes, so a server that hangs
    // fails the checks below instead of blocking the test. i runs on over the frame list, which is
    // used again from its start.
    for (size_t i = 0; SimCasterAttempts(caster).size() < 2 && SimNowMs() < accepted + NTRIP_SERVER_SEND_MS + 20000;) {
        for (int k = 0; k < 50; k++, i++)
            Feed(frames[i % frames.size()]);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(g_NtripServerInfo.Dropped, 0u);
    ASSERT_GE(SimCasterAttempts(caster).size(), 2u);
    // Not before the limit, and soon after it (the socket takes a few
    // seconds of frames first).
    uint64_t next = SimCasterAttempts(caster)[1];
    EXPECT_GE(next, accepted + NTRIP_SERVER_SEND_MS);
    EXPECT_LE(next, accepted + NTRIP_SERVER_SEND_MS + NTRIP_BACKOFF_FIRST_MS + 12000);
    DestroyNtripClientThread();
    SimCasterStop(caster);
}

TEST_F(NtripTest, ServerSettingsThatMayNotGoIntoARequestAreRefused)
{
    struct Case {
        const char *host, *pwd, *mount;
    };
    // One value in each row is bad. A space would split the request line, a line break would add a
    // header line of its own, and an empty mount point names no stream. The question mark is
    // refused as well.
    const Case cases[] = {
        {"127.0.0.1", "s3cret", "MO UNT"},
        {"127.0.0.1", "s3cret", "MOUNT\r\nX-Evil: 1"},
        {"127.0.0.1", "s3cret", "MOUNT?x"},
        {"127.0.0.1", "pa ss", "MOUNT"},
        {"host name", "s3cret", "MOUNT"},
        {"127.0.0.1", "s3cret", ""},
    };
    Caster caster;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mount);
        SetServer(1, RTCM32_DS_TYPE, c.host, caster.port, c.pwd, c.mount);
        char buf[NTRIP_SERVER_LOGIN_MAX];
        EXPECT_EQ(NtripServerInfoEncode(buf), -1);
        ASSERT_EQ(StartWorkThread(NtripServerThread, nullptr, 256 * 1024), 0);
        EXPECT_LT(caster.Accept(300), 0);
        StopWorkThreads();
        EXPECT_EQ(NtripConnectStateGet(), NTRIP_DISCONNECTED);
    }
    EXPECT_NE(Logs().find("ERROR"), std::string::npos);
    // The same call succeeds with good values, so the refusals above come from the values and not
    // from the setup. The result is the length without the closing NUL.
    SetServer(1, RTCM32_DS_TYPE, "127.0.0.1", caster.port, "s3cret", "MOUNT");
    char buf[NTRIP_SERVER_LOGIN_MAX];
    EXPECT_EQ(NtripServerInfoEncode(buf), (int)strlen(kLogin));
    EXPECT_STREQ(buf, kLogin);
}

} // namespace
