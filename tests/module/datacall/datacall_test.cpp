#include "module/datacall/datacall.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "common/time/timesync.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "sim/devsim_fixture.h"
#include "support/product_id.h"
#include "support/unit_port.h"
#include "support/wait.h"

namespace {

DataCallInfo CallInfo()
{
    DataCallInfo info;
    memset(&info, 0, sizeof(info));
    GetMonitorParaFromSharedMemory(ENTRY_CALL_INFO, &info);
    return info;
}

DataCallConfig CallConfig()
{
    DataCallConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    GetReceiverConfigParaFromSharedMemory(ENTRY_CALL_CONFIG, &cfg);
    return cfg;
}

void SetCallConfig(const char *apn, const char *user, const char *pwd, uint8_t enable)
{
    DataCallConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    snprintf(cfg.apn, sizeof(cfg.apn), "%s", apn);
    snprintf(cfg.uname, sizeof(cfg.uname), "%s", user);
    snprintf(cfg.upwd, sizeof(cfg.upwd), "%s", pwd);
    cfg.enable = enable;
    SetReceiverConfigParaToSharedMemory(ENTRY_CALL_CONFIG, &cfg);
}

void SetSim(uint8_t state)
{
    DataCallInfo info = CallInfo();
    info.sim_state = state;
    SetMonitorParaToSharedMemory(ENTRY_CALL_INFO, &info);
}

int Line(const std::string &text)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return DataCallOrderAnalysis(buf.data(), (int)text.size(), SOURCE_DATACALL);
}

// Whether a thread of this process sleeps in the kernel (waits on a lock,
// a condition or a descriptor).
bool ThreadBlocked(int tid)
{
    char path[64], text[512];
    snprintf(path, sizeof(path), "/proc/self/task/%d/stat", tid);
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return false;
    size_t n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    text[n] = '\0';
    const char *paren = strrchr(text, ')');
    return paren != NULL && paren[1] == ' ' && paren[2] == 'S';
}

int Count(const std::vector<std::string> &lines, const std::string &line)
{
    int n = 0;
    for (const std::string &l : lines)
        n += l == line;
    return n;
}

class DataCallTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
        ASSERT_EQ(InitSharedMemory(), 0);
        IdentifyProduct("TM5R08V1.0");
        HostClearCommandLog();
    }
};

// Modem lines as the command thread hands them on: what each one leaves in
// the modem record, the clock and the time zone.
struct ReplyCase {
    const char *name;
    std::string line;
    int rc;
    int csq;             // -1: not touched
    std::string iccid;   // "": not touched
    const char *clock;   // NULL: the clock is not set
    int zone;
};

const std::string kLongIccid(200, '9');

const ReplyCase kReplies[] = {
    {"csq", "+CSQ: 17,99\r\n", 0, 17, "", NULL, 8},
    {"csq unknown", "+CSQ: 99,99\r\n", 0, 0, "", NULL, 8},
    {"csq lower case", "+csq: 5,99\r\n", 0, 5, "", NULL, 8},
    {"iccid", "+QCCID: 89860321045610328712\r\n", 0, -1, "89860321045610328712", NULL, 8},
    {"iccid over-long", "+QCCID: " + kLongIccid + "\r\n", 0, -1, kLongIccid.substr(0, 127), NULL, 8},
    {"time west", "+QNTP: 0,\"2026/12/17,10:20:30-20\"\r\n", 0, -1, "", "set 2026-12-17 10:20:30.000 UTC", -5},
    {"time lower case east", "+qntp: 0,\"2028/02/29,23:59:59+34\"\r\n", 0, -1, "", "set 2028-02-29 23:59:59.000 UTC",
     8},
    {"time error code", "+QNTP: 561\r\n", 0, -1, "", NULL, 8},
    {"month 13", "+QNTP: 0,\"2026/13/17,10:20:30+00\"\r\n", 0, -1, "", NULL, 8},
    {"30 February", "+QNTP: 0,\"2026/02/30,10:20:30+00\"\r\n", 0, -1, "", NULL, 8},
    {"hour 24", "+QNTP: 0,\"2026/12/17,24:00:00+00\"\r\n", 0, -1, "", NULL, 8},
    {"zone without sign", "+QNTP: 0,\"2026/12/17,10:20:30 00\"\r\n", 0, -1, "", NULL, 8},
    {"time text too long", "+QNTP: 0,\"2026/12/17,10:20:30+00" + std::string(300, 'T') + "\"\r\n", 0, -1, "", NULL, 8},
    {"sim missing", "+CME ERROR: 10\r\n", 0, -1, "", NULL, 8},
    {"error", "ERROR\r\n", 0, -1, "", NULL, 8},
    {"echo of a command", "AT+CSQ\r\r\n", -1, -1, "", NULL, 8},
    {"ok", "OK\r\n", -1, -1, "", NULL, 8},
    {"key not at the start", "x+CSQ: 3,99\r\n", -1, -1, "", NULL, 8},
};

TEST_F(DataCallTest, RepliesFillTheRecordClockAndZone)
{
    for (const ReplyCase &c : kReplies) {
        SCOPED_TRACE(c.name);
        DataCallReset();
        StateEventReset();
        DataCallInfo blank;
        memset(&blank, 0, sizeof(blank));
        blank.csq = -1;
        ASSERT_EQ(SetMonitorParaToSharedMemory(ENTRY_CALL_INFO, &blank), 0);
        std::vector<std::string> clock_before = HostClockLog();

        EXPECT_EQ(Line(c.line), c.rc);
        DataCallInfo info = CallInfo();
        EXPECT_EQ(info.csq, c.csq);
        EXPECT_EQ(info.iccid, c.iccid);
        if (c.csq >= 0) {
            EXPECT_EQ(GetLastEventStatus(EVENT_ID_GPRSstr), c.csq);
        }
        std::vector<std::string> clock = HostClockLog();
        if (c.clock != NULL) {
            ASSERT_EQ(clock.size(), clock_before.size() + 1);
            EXPECT_EQ(clock.back(), c.clock);
        } else {
            EXPECT_EQ(clock.size(), clock_before.size());
        }
        EXPECT_EQ(GetNetSetTimeStatus(), c.clock != NULL ? 1 : 0);
        EXPECT_EQ(GetTimeZone(), c.zone);
    }
}

// With the clock set from the board's time the network time only gives the
// zone.
TEST_F(DataCallTest, NetworkTimeLeavesAClockSetFromTheBoard)
{
    onceDate = 1;
    EXPECT_EQ(Line("+QNTP: 0,\"2026/12/17,10:20:30-20\"\r\n"), 0);
    EXPECT_TRUE(HostClockLog().empty());
    EXPECT_EQ(GetNetSetTimeStatus(), 0);
    EXPECT_EQ(GetTimeZone(), -5);
}

// The APN reply keeps the case of its texts (a password "Secret" must not
// become "SECRET"), cuts them to the modem's widths and keeps "enable".
TEST_F(DataCallTest, ApnReplyKeepsCaseAndWidths)
{
    struct {
        std::string line;
        const char *apn, *user, *pwd; // the item afterwards
    } cases[] = {
        {"+QICSGP: 1,\"inet.Example\",\"Me\",\"Secret\",3\r\n", "inet.Example", "Me", "Secret"},
        {"+qicsgp: 1,\"cmnet\",\"\",\"\",1\r\n", "cmnet", "", ""},
        {"+QICSGP: 1,\"" + std::string(40, 'a') + "\",\"" + std::string(20, 'u') + "\",\"" + std::string(20, 'p') +
             "\",3\r\n",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "uuuuuuuuuuuuuuu", "ppppppppppppppp"},
        // Without all three texts the item stays as it was.
        {"+QICSGP: 1,\"half\",\"Me\r\n", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "uuuuuuuuuuuuuuu", "ppppppppppppppp"},
    };
    SetCallConfig("old", "old", "old", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Line(c.line), 0);
        DataCallConfig cfg = CallConfig();
        EXPECT_STREQ(cfg.apn, c.apn);
        EXPECT_STREQ(cfg.uname, c.user);
        EXPECT_STREQ(cfg.upwd, c.pwd);
        EXPECT_EQ(cfg.enable, 1);
    }
}

TEST_F(DataCallTest, HostNamesBeforeUse)
{
    const std::string too_long(254, 'a');
    struct {
        const char *name;
        int ok;
    } cases[] = {
        {"pool.ntp.org", 1}, {"1.1.1.1", 1},   {"ntp-1.example", 1}, {"", 0},
        {"-c9", 0},          {"a b", 0},       {"a\"b", 0},          {"a;reboot", 0},
        {"x\r\nAT+CFUN=0", 0}, {too_long.c_str(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DataCallHostValid(c.name), c.ok) << c.name;

    char out[64];
    EXPECT_EQ(DataCallFactoryHost(DATACALL_NTP_KEY, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "pool.ntp.org");
    EXPECT_EQ(DataCallFactoryHost(DATACALL_PROBE_KEY, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "1.1.1.1");
    WriteFile("/app/FactoryDefaults.json", "{\"Network\":{\"NtpServer\":\"-oProxyCommand=x\",\"ProbeAddress\":\"\"}}");
    EXPECT_EQ(DataCallFactoryHost(DATACALL_NTP_KEY, out, sizeof(out)), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(DataCallFactoryHost(DATACALL_PROBE_KEY, out, sizeof(out)), -1);
}

TEST_F(DataCallTest, ManagerStartsOnceWithItsFileExecutable)
{
    ASSERT_EQ(unlink(Real(DATACALL_SCRIPT).c_str()), 0);
    EXPECT_EQ(RunDatacallScript(), -1);
    EXPECT_TRUE(HostCommandLog().empty());
    EXPECT_EQ(GetQuectelStatus(), QUECTEL_NEVER);

    WriteFile(DATACALL_SCRIPT, "#!/bin/sh\n");
    chmod(Real(DATACALL_SCRIPT).c_str(), 0600);
    EXPECT_EQ(RunDatacallScript(), 0);
    EXPECT_EQ(RunDatacallScript(), 0);
    EXPECT_EQ(HostCommandLog(), (std::vector<std::string>{"sync", "/app/quectel-CM &"}));
    struct stat st;
    ASSERT_EQ(stat(Real(DATACALL_SCRIPT).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(GetQuectelStatus(), QUECTEL_STARTED);
}

// Every fourth call pings; the manager is started again only after three
// failed pings in a row with pidof finding none, then no sooner than the
// back-off, which doubles up to five minutes and starts over once a probe
// gets through.
TEST_F(DataCallTest, SupervisionRestartsTheManagerWithBackOff)
{
    SetSim(1);
    ASSERT_EQ(RunDatacallScript(), 0);
    HostScriptCommand("ping", 1, "");
    HostClearCommandLog();
    uint64_t now = 1000000;
    auto probe = [&](int calls) {
        for (int i = 0; i < calls; i++) {
            CheckNetworkState("1.1.1.1");
            DataCallSupervise(now);
        }
    };
    auto starts = [] { return Count(HostCommandLog(), "/app/quectel-CM &"); };

    probe(8); // two failed pings
    EXPECT_EQ(Count(HostCommandLog(), "ping -c 1 -W 1 1.1.1.1"), 2);
    EXPECT_EQ(starts(), 0);
    probe(4);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(GetNetStatus(), 0);

    // The back-off: 10 s, then 20 s, 40 s ... 300 s.
    unsigned waits[] = {10, 20, 40, 80, 160, 300, 300};
    for (unsigned w : waits) {
        int before = starts();
        probe(12);
        now += (uint64_t)w * 1000 - 1;
        probe(12);
        EXPECT_EQ(starts(), before) << w;
        now += 1;
        probe(12);
        EXPECT_EQ(starts(), before + 1) << w;
    }

    // A running manager is left alone, and so is one without a SIM.
    int before = starts();
    now += 600000;
    HostScriptCommand("pidof quectel-CM", 0, "2345\n");
    probe(12);
    EXPECT_EQ(starts(), before);
    HostScriptCommand("pidof quectel-CM", 1, "");
    SetSim(0);
    probe(12);
    EXPECT_EQ(starts(), before);
    SetSim(1);
    probe(12);
    EXPECT_EQ(starts(), before + 1);

    // A probe that gets through starts the back-off over.
    HostScriptCommand("ping", 0, "");
    probe(4);
    EXPECT_EQ(CheckNetworkState("1.1.1.1"), 1);
    HostScriptCommand("ping", 1, "");
    probe(12);
    EXPECT_EQ(starts(), before + 2);
    now += 10000;
    probe(12);
    EXPECT_EQ(starts(), before + 3);

    // An address that is not a host name is never pinged.
    HostClearCommandLog();
    probe(8);
    DataCallReset();
    EXPECT_EQ(CheckNetworkState("-f"), 0);
    EXPECT_EQ(Count(HostCommandLog(), "ping -c 1 -W 1 -f"), 0);
}

// The AT port with the modem model of devsim behind it: the test process
// runs the modem channel's reader and command threads.
class DataCallModemTest : public DevsimFixture {
protected:
    void StartModem(const std::vector<std::string> &args)
    {
        Start(args);
        ASSERT_EQ(InitSharedMemory(), 0);
        IdentifyProduct("TM5R08V1.0");
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
        ASSERT_EQ(UartInit(&DataCallUartInfo, DATACALL_AT_PORT, DATACALL_AT_BAUD), 0);
        ASSERT_EQ(StartWorkThread(UartReadHandleThread, &DataCallUartInfo, 262144), 0);
        ASSERT_EQ(StartWorkThread(OrderHandleThread, &DataCallUartInfo, 262144), 0);
    }
    void TearDown() override
    {
        StopWorkThreads();
        UartClosePort(&DataCallUartInfo);
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        DevsimFixture::TearDown();
    }
    SimPty usb_;
};

// "tst setgprs": the manager is stopped, the APN goes to the modem, the SIM
// is asked and the manager started again; the port still works after its
// reopening, and the password is in no log, no debug text, no command.
TEST_F(DataCallModemTest, ApnWriteRestartsTheCallAndHidesThePassword)
{
    StartModem({"--modem-up-delay", "200"});
    SetCallConfig("inet.example", "Me", "Secret", 1);
    HostClearCommandLog();
    uint64_t t0 = PlatMonoMs();
    ApnReDataCall();
    uint64_t took = PlatMonoMs() - t0;
    EXPECT_GE(took, 1300u);
    EXPECT_LT(took, 1300u + DATACALL_CPIN_WAIT_MS);
    EXPECT_EQ(HostCommandLog(), (std::vector<std::string>{"killall /app/quectel-CM", "sync", "/app/quectel-CM &"}));
    EXPECT_EQ(GetQuectelStatus(), QUECTEL_STARTED);
    EXPECT_EQ(State("modem", "apn"), "inet.example");
    EXPECT_EQ(State("modem", "user"), "Me");
    EXPECT_EQ(State("modem", "password_set"), "1");
    EXPECT_NE(Logs().find("Net: cpin sucess, restart qc-CM"), std::string::npos);

    // Read back through the reopened port: the reply keeps the case.
    SetCallConfig("", "", "", 1);
    EXPECT_EQ(ReadApnByUart(), 0);
    ASSERT_TRUE(WaitUntil([] { return strcmp(CallConfig().upwd, "Secret") == 0; }, 3000));
    EXPECT_STREQ(CallConfig().apn, "inet.example");

    std::string debug = SimReadFor(usb_.master, 300);
    EXPECT_NE(debug.find("AT+QICSGP=1,1,\"inet.example\",\"Me\",\"***\",3"), std::string::npos) << debug;
    EXPECT_NE(debug.find("apn name: inet.example"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("Secret"), std::string::npos) << debug;
    EXPECT_EQ(Logs().find("Secret"), std::string::npos);

    // A quote in the settings would end the AT text early: nothing goes out.
    SetCallConfig("inet\",\"x", "Me", "Other", 1);
    ApnReDataCall();
    EXPECT_EQ(State("modem", "apn"), "inet.example");
}

// The second phase's SIM check notices a pulled SIM at the modem's error
// answer, not at the end of its wait, reports it once and reports its return.
TEST_F(DataCallModemTest, SimCheckNoticesAPulledSim)
{
    StartModem({});
    SetSim(1);
    EXPECT_EQ(SimCardCheck(), 1);
    EXPECT_EQ(CallInfo().sim_state, 1);
    ASSERT_EQ(SimFifoSend(root_ + "/host/modem.ctl", "sim-out"), 0);
    ASSERT_TRUE(WaitState("modem", "sim", "0", 10000)) << StateText("modem");
    uint64_t t0 = PlatMonoMs();
    EXPECT_EQ(SimCardCheck(), 0);
    EXPECT_LT(PlatMonoMs() - t0, DATACALL_CPIN_WAIT_MS);
    EXPECT_EQ(CallInfo().sim_state, 0);
    EXPECT_EQ(GetSimStatus(), 0);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_NET), 0);
    ASSERT_EQ(SimFifoSend(root_ + "/host/modem.ctl", "sim-in"), 0);
    ASSERT_TRUE(WaitState("modem", "sim", "1", 10000)) << StateText("modem");
    EXPECT_EQ(SimCardCheck(), 1);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_NET), 1);
}

// A modem may take seconds to answer "AT+CPIN?": a late "READY" is a SIM,
// not a pulled one, in the second phase's check and in the APN restart.
TEST_F(DataCallModemTest, ALateAnswerIsNoPulledSim)
{
    StartModem({"--modem-answer-delay", "1500"});
    SetSim(1);
    EXPECT_EQ(SimCardCheck(), 1);
    EXPECT_EQ(CallInfo().sim_state, 1);
    EXPECT_EQ(Logs().find("SIM card pulled out"), std::string::npos);
    ApnReDataCall();
    EXPECT_NE(Logs().find("Net: cpin sucess, restart qc-CM"), std::string::npos);
    EXPECT_EQ(Logs().find("cpin error"), std::string::npos);
}

// A reply wait ends with the reply or an error answer, not with its
// time-out, and a stop ends it at once.
TEST_F(DataCallModemTest, ReplyWaitsEndOnTheReplyOrAStop)
{
    const unsigned kWait = 60000;
    StartModem({});
    uint64_t t0 = PlatMonoMs();
    EXPECT_EQ(DataCallAsk("AT+CSQ\r\n", AT_RECV_CSQ, kWait), 1);
    EXPECT_LT(PlatMonoMs() - t0, kWait / 2);
    EXPECT_EQ(CallInfo().csq, 20);
    t0 = PlatMonoMs();
    EXPECT_EQ(DataCallAsk("AT+CGMR\r\n", AT_RECV_CSQ, kWait), 0);
    EXPECT_LT(PlatMonoMs() - t0, kWait / 2);

    // A sender waiting in a work thread is let go by the stop.
    static std::atomic<int> got{-1}, tid{0};
    got = -1;
    DataCallClearReply(AT_RECV_QCCID);
    ASSERT_EQ(StartWorkThread(
                  [](void *) -> void * {
                      tid = (int)syscall(SYS_gettid);
                      got = DataCallWaitReply(AT_RECV_QCCID, kWait);
                      return nullptr;
                  },
                  nullptr, 65536),
              0);
    ASSERT_TRUE(WaitUntil([] { return tid != 0 && ThreadBlocked(tid); }, 20000));
    t0 = PlatMonoMs();
    StopWorkThreads();
    EXPECT_LT(PlatMonoMs() - t0, kWait / 2);
    EXPECT_EQ(got, 0);
}

// The supervisor on its own with the model: the SIM found, the manager
// started, the call reflected in GetNetStatus; when the call is taken down
// from outside the probes fail, pidof finds no manager, and the manager is
// started again, which brings the call and the status back.
TEST_F(DataCallModemTest, SupervisorFollowsTheCallAndRestartsTheManager)
{
    Start({"--modem-up-delay", "300"});
    ASSERT_EQ(InitSharedMemory(), 0);
    IdentifyProduct("TM5R08V1.0");
    ASSERT_EQ(StartWorkThread(SimCardDetectThread, nullptr, 262144), 0);
    ASSERT_TRUE(WaitUntil([] { return GetNetStatus() == 1; }, 20000)) << StateText("modem");
    EXPECT_EQ(GetSimStatus(), 1);
    EXPECT_EQ(Count(HostCommandLog(), "/app/quectel-CM &"), 1);
    EXPECT_STREQ(CallInfo().iccid, "89860321045610328712");
    EXPECT_EQ(CallInfo().csq, 20);

    ASSERT_EQ(SimFifoSend(root_ + "/host/modem.ctl", "drop"), 0);
    ASSERT_TRUE(WaitUntil([] { return GetNetStatus() == 0; }, 10000));
    ASSERT_TRUE(WaitUntil([] { return Count(HostCommandLog(), "/app/quectel-CM &") == 2; }, 25000))
        << StateText("modem");
    EXPECT_TRUE(WaitUntil([] { return GetNetStatus() == 1; }, 10000)) << StateText("modem");
    EXPECT_EQ(State("modem", "calls"), "2");
    EXPECT_NE(Logs().find("started again"), std::string::npos);
}

} // namespace
