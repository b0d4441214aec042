// devsim's 4G modem on its AT ports, with the dial-up flow driven through
// the command runner as the receiver drives it.
#include <string.h>

#include "platform/platform.h"
#include "sim/devsim_fixture.h"

namespace {

class ModemTest : public DevsimFixture {
protected:
    // The port is opened only after devsim has started. The default suits the default hardware;
    // the screen board's test passes its own port.
    void StartModem(const std::vector<std::string> &args, const char *port = "/dev/ttyUSB6")
    {
        Start(args);
        tty_ = Open(port);
        ASSERT_GE(tty_, 0);
    }
    // A command and everything up to the end of its answer.
    std::string At(const std::string &cmd, const std::string &end = "OK\r\n", int ms = 3000)
    {
        std::string line = cmd + "\r\n";
        EXPECT_EQ(SimWriteAll(tty_, line.data(), line.size()), 0);
        return SimReadUntil(tty_, end, ms);
    }
    // A failed ASSERT here leaves only this helper, and the calling test goes on.
    void Ctl(const char *line) { ASSERT_EQ(SimFifoSend(root_ + "/host/modem.ctl", line), 0); }
    // Returns the exit status unchecked, since several tests expect a failure. The zeroed buffer
    // makes a silent command give an empty string.
    static int Run(std::vector<const char *> argv, std::string *out = nullptr)
    {
        char buf[256] = {0};
        argv.push_back(nullptr);
        int st = PlatRun(argv.data(), buf, sizeof(buf));
        if (out != nullptr)
            *out = buf;
        return st;
    }
    // Spawning does not wait for the call, so tests follow this with WaitState or a pause.
    static void StartManager()
    {
        const char *argv[] = {"/app/quectel-CM", nullptr};
        ASSERT_GE(PlatSpawn(argv), 0);
    }
    int tty_ = -1;
};

TEST_F(ModemTest, AnswersItsTableWithEchoAndKeepsTheApn)
{
    StartModem({"--modem-csq", "17"});
    // Order matters: the line that sets the APN comes before the query that reads it back. The
    // echo is the command with its "\r", and the answer opens with "\r\n", which gives the
    // "\r\r\n" in each row.
    struct {
        const char *cmd, *answer;
    } table[] = {
        {"AT+QSIMDET=1,0", "AT+QSIMDET=1,0\r\r\nOK\r\n"},
        {"AT+CPIN?", "AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n"},
        {"AT+CSQ", "AT+CSQ\r\r\n+CSQ: 17,99\r\n\r\nOK\r\n"},
        {"AT+QCCID", "AT+QCCID\r\r\n+QCCID: 89860321045610328712\r\n\r\nOK\r\n"},
        {"AT+QICSGP=1,1,\"inet.example\",\"Me\",\"Secret\",3", "AT+QICSGP=1,1,\"inet.example\",\"Me\",\"Secret\",3\r\r\nOK\r\n"},
        {"AT+QICSGP=1", "AT+QICSGP=1\r\r\n+QICSGP: 1,\"inet.example\",\"Me\",\"Secret\",3\r\n\r\nOK\r\n"},
        {"AT+CGMR", "AT+CGMR\r\r\nERROR\r\n"},
    };
    for (const auto &t : table)
        EXPECT_EQ(At(t.cmd, strstr(t.answer, "ERROR") ? "ERROR\r\n" : "OK\r\n"), t.answer) << t.cmd;
    // ATE0 is itself still echoed; only the next command comes back without echo.
    EXPECT_EQ(At("ATE0"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(At("AT+CSQ"), "\r\n+CSQ: 17,99\r\n\r\nOK\r\n");
    // The network time needs the data call.
    EXPECT_EQ(At("AT+QNTP=1,\"ntp.example\""), "\r\nOK\r\n");
    // The result arrives as a separate line after the OK, here an error code because no call is
    // up.
    EXPECT_EQ(SimReadUntil(tty_, "561\r\n", 3000), "\r\n+QNTP: 561\r\n");
    EXPECT_EQ(State("modem", "password_set"), "1");
}

TEST_F(ModemTest, ManagerBringsTheCallUpAndEachWayTakesItDown)
{
    StartModem({"--modem-up-delay", "500", "--modem-ntp-time", "2026/12/17,10:20:30", "--modem-ntp-zone", "-20"});
    std::string out;
    EXPECT_NE(Run({"ping", "-c", "1", "-W", "1", "192.0.2.1"}), 0) << "no call yet";
    StartManager();
    ASSERT_TRUE(WaitState("modem", "call", "up", 3000)) << StateText("modem");
    EXPECT_EQ(Run({"ping", "-c", "1", "-W", "1", "192.0.2.1"}), 0);
    EXPECT_EQ(Run({"pidof", "quectel-CM"}, &out), 0);
    EXPECT_EQ(out, "2345\n");
    EXPECT_EQ(At("AT+QNTP=1,\"ntp.example\""), "AT+QNTP=1,\"ntp.example\"\r\r\nOK\r\n");
    // Taken after the OK, so the check below measures the gap before the time arrives, which must
    // be at least 700 ms. The reply joins the time and zone options into one string.
    uint64_t t0 = SimNowMs();
    EXPECT_EQ(SimReadUntil(tty_, "\"\r\n", 3000), "\r\n+QNTP: 0,\"2026/12/17,10:20:30-20\"\r\n");
    EXPECT_GE(SimNowMs() - t0, 700u);

    // The receiver kills the manager.
    EXPECT_EQ(Run({"killall", "/app/quectel-CM"}), 0);
    EXPECT_EQ(SimReadUntil(tty_, ",1\r\n", 3000), "\r\n+QIURC: \"pdpdeact\",1\r\n");
    EXPECT_EQ(State("modem", "call"), "down");
    EXPECT_NE(Run({"ping", "-c", "1", "-W", "1", "192.0.2.1"}), 0);
    EXPECT_NE(Run({"pidof", "quectel-CM"}, &out), 0);
    EXPECT_EQ(out, "");

    // Up again, then dropped from outside.
    StartManager();
    ASSERT_TRUE(WaitState("modem", "call", "up", 3000));
    Ctl("drop");
    EXPECT_EQ(SimReadUntil(tty_, ",1\r\n", 3000), "\r\n+QIURC: \"pdpdeact\",1\r\n");
    EXPECT_NE(Run({"ping", "-c", "1", "-W", "1", "192.0.2.1"}), 0);
    // Counts calls brought up, not the current state, so the one before the kill is included.
    EXPECT_EQ(State("modem", "calls"), "2");
}

TEST_F(ModemTest, CallDropsByItselfAndAPulledSimEndsIt)
{
    StartModem({"--modem-up-delay", "200", "--modem-drop", "1"});
    StartManager();
    ASSERT_TRUE(WaitState("modem", "call", "up", 10000));
    EXPECT_EQ(SimReadUntil(tty_, ",1\r\n", 10000), "\r\n+QIURC: \"pdpdeact\",1\r\n");
    EXPECT_EQ(State("modem", "call"), "down");
    // Pulled once the drop was seen: a timed pull could come first on a loaded machine.
    Ctl("sim-out");
    EXPECT_EQ(SimReadUntil(tty_, "READY\r\n", 10000), "\r\n+CPIN: NOT READY\r\n");
    EXPECT_EQ(At("AT+CPIN?", "10\r\n"), "AT+CPIN?\r\r\n+CME ERROR: 10\r\n");
    StartManager();
    // Three times the 200 ms set-up delay, long enough for a call to have come up if the missing
    // SIM did not prevent it.
    SimSleepMs(600);
    EXPECT_EQ(State("modem", "call"), "down");
}

TEST_F(ModemTest, TimedPullTakesTheSim)
{
    StartModem({"--modem-sim-pull", "1"});
    EXPECT_EQ(SimReadUntil(tty_, "READY\r\n", 10000), "\r\n+CPIN: NOT READY\r\n");
    EXPECT_TRUE(WaitState("modem", "sim", "0", 10000)) << StateText("modem");
    EXPECT_EQ(At("AT+CPIN?", "10\r\n"), "AT+CPIN?\r\r\n+CME ERROR: 10\r\n");
}

// One row per fault option: how devsim is started, the command sent, the text that ends the read,
// and the whole answer, echo included.
struct FaultCase {
    std::vector<std::string> args;
    const char *cmd, *end;
    std::string answer; // "": nothing at all
};

// The end text follows the answer's case, hence "ok" in the lower-case row, where the echo keeps
// its capitals. The long-line row puts 3000 characters ahead of the real reply, which is itself
// over-long.
const FaultCase kFaults[] = {
    {{"--modem-no-sim"}, "AT+CPIN?", "10\r\n", "AT+CPIN?\r\r\n+CME ERROR: 10\r\n"},
    {{"--modem-lower"}, "AT+CSQ", "ok\r\n", "AT+CSQ\r\r\n+csq: 20,99\r\n\r\nok\r\n"},
    {{"--modem-csq", "99"}, "AT+CSQ", "OK\r\n", "AT+CSQ\r\r\n+CSQ: 99,99\r\n\r\nOK\r\n"},
    {{"--modem-silent"}, "AT+CSQ", "OK\r\n", ""},
    {{"--modem-long-line"}, "AT+QCCID", "OK\r\n",
     "AT+QCCID\r\r\n" + std::string(3000, 'Q') + "\r\n\r\n+QCCID: " + std::string(200, '9') + "\r\n\r\nOK\r\n"},
};

class ModemFaultTest : public ModemTest, public ::testing::WithParamInterface<int> {};

TEST_P(ModemFaultTest, AnswersInItsFaultsShape)
{
    const FaultCase &c = kFaults[GetParam()];
    StartModem(c.args);
    // With no answer expected the end text never comes, so the read always runs its full time; 500
    // ms keeps that short.
    EXPECT_EQ(At(c.cmd, c.end, c.answer.empty() ? 500 : 3000), c.answer) << c.args[0];
}

// The range is taken from the table's size, so five rows give indices 0 to 4 and a new row is
// tested without a change here.
INSTANTIATE_TEST_SUITE_P(Table, ModemFaultTest, ::testing::Range(0, (int)(sizeof(kFaults) / sizeof(kFaults[0]))));

TEST_F(ModemTest, GarbledRepliesCarryNoText)
{
    StartModem({"--modem-garbled"});
    // Garbled text may contain the end sequence early, so another 300 ms of input is added before
    // searching for readable words.
    std::string got = At("AT+CSQ", "\n\r\n", 1000) + SimReadFor(tty_, 300);
    EXPECT_EQ(got.compare(0, 7, "AT+CSQ\r"), 0) << got;
    EXPECT_EQ(got.find("OK"), std::string::npos);
    // The echo "AT+CSQ\r" fills positions 0 to 6 and holds CSQ itself; starting at 8 searches only
    // the reply.
    EXPECT_EQ(got.find("CSQ", 8), std::string::npos);
    // Without a minimum length, a modem that only echoed would pass the two searches above.
    EXPECT_GT(got.size(), 20u);
}

TEST_F(ModemTest, ScreenBoardUsesTheSecondPortAndItsBridgeDropsTheCall)
{
    StartModem({"--hw", "TM5R13V1.0", "--modem-up-delay", "100"}, "/dev/ttyUSB2");
    int bridge = SimConnectLoopback(TcpPort("modem2"), 50);
    ASSERT_GE(bridge, 0);
    StartManager();
    ASSERT_TRUE(WaitState("modem", "call", "up", 2000));
    // A line typed there reaches the receiver as the modem's; "drop" does not.
    ASSERT_EQ(SimWriteAll(bridge, "+CSQ: 5,99\r\ndrop\r\n", 18), 0);
    EXPECT_EQ(SimReadUntil(tty_, ",1\r\n", 3000), "+CSQ: 5,99\r\n\r\n+QIURC: \"pdpdeact\",1\r\n");
    EXPECT_EQ(State("modem", "call"), "down");
    close(bridge);
}

} // namespace
