// The shared radio/screen-MCU port of devsim, driven through its pty and the
// GPIO lines as the receiver drives them.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <string.h>

#include <thread>

#include "platform/platform.h"
#include "simlib/novatel.h"
#include "simlib/radio_model.h"
#include "sim/devsim_fixture.h"

namespace {

class RadioPortTest : public DevsimFixture {
protected:
    void StartPort(const std::vector<std::string> &args)
    {
        Start(args);
        tty_ = Open("/dev/ttyS5");
        ASSERT_GE(tty_, 0);
    }
    static void Line(int gpio, int level)
    {
        std::string path = "/sys/class/gpio/gpio" + std::to_string(gpio) + "/value";
        ASSERT_EQ(PlatWriteAttr(path.c_str(), level ? "1" : "0"), 0);
    }
    void Write(const std::string &bytes) { ASSERT_EQ(SimWriteAll(tty_, bytes.data(), bytes.size()), 0); }
    // Writes and waits until the port has taken the bytes, so that a switch
    // that follows cannot overtake them.
    void WriteTo(const char *state, const char *counter, const std::string &bytes)
    {
        long before = atol(State(state, counter).c_str());
        Write(bytes);
        ASSERT_TRUE(WaitState(state, counter, std::to_string(before + (long)bytes.size())));
    }
    std::string Until(const std::string &needle, int ms = 3000) { return SimReadUntil(tty_, needle, ms); }
    std::string Quiet(int ms = 300) { return SimReadFor(tty_, ms); }
    int tty_ = -1;
};

// A 904 record as the receiver frames it: AA 44 12, header 28, 136-byte
// payload, CRC-32 of the whole frame before it.
std::string Frame904(uint8_t data_link, const char *freq, uint8_t radio_sw, bool good_crc = true)
{
    std::string f(28 + 136, '\0');
    f[0] = (char)0xAA, f[1] = 0x44, f[2] = 0x12, f[3] = 28;
    f[4] = (char)(904 & 0xff), f[5] = (char)(904 >> 8);
    f[8] = (char)136;
    uint8_t *p = (uint8_t *)&f[28];
    p[91] = data_link;
    memcpy(p + 96, freq, strlen(freq) < 7 ? strlen(freq) : 7);
    p[104] = '0', p[105] = '3', p[106] = '2';
    p[123] = radio_sw;
    p[127] = 0xCC;
    uint32_t crc = NovCrc32(f.data(), f.size()) ^ (good_crc ? 0 : 1);
    for (int i = 0; i < 4; i++)
        f += (char)(crc >> (8 * i));
    return f;
}

TEST_F(RadioPortTest, RadioAnswersOnlyPoweredAndSwitchedInAndTheLogTellsTheDevice)
{
    StartPort({"--hw", "TM5R08V1.0"}); // VKP47: line 75 powers the radio
    Write("$$01log radioinfo\r\n");
    EXPECT_EQ(Quiet(), "") << "unpowered";
    Line(75, 1);
    EXPECT_EQ(Until("\n"), "boot_Version:V2.16\r\n");
    Write("$$01log radioinfo\r\n");
    EXPECT_EQ(Until("Board Type:W38G\r\n"), "Version:V2.16\r\nBoard Type:W38G\r\n");

    // On the screen MCU the radio hears nothing and what it says is lost.
    Line(74, 1);
    WriteTo("radio-mcu", "to_screen", "$$01log radioinfo\r\n");
    EXPECT_EQ(Quiet(), "");
    ASSERT_EQ(SimFifoSend(root_ + "/host/radio.ctl", "radio hello"), 0);
    EXPECT_TRUE(WaitState("radio-mcu", "lost_radio", "7"));
    EXPECT_EQ(State("radio-mcu", "info_requests"), "1");
    Line(74, 0);
    Write("$$01log radioinfo\r\n");
    EXPECT_EQ(Until("Board Type:W38G\r\n"), "Version:V2.16\r\nBoard Type:W38G\r\n");

    std::string log = Log("radio");
    size_t a = log.find("> radio $$01log radioinfo\\x0d\\x0a");
    size_t b = log.find("> screen $$01log radioinfo\\x0d\\x0a");
    size_t c = log.find("< lost radio hello");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c) << log;
}

TEST_F(RadioPortTest, SetUpLineNeedsItsChecksumAndCommandsAreAcknowledged)
{
    StartPort({"--hw", "TM5R13V1.0"}); // VHQ31: no power line, runs at once
    EXPECT_EQ(Until("\n"), "boot_Version:V2.16\r\n");
    std::string good = SimRadioSetupLine("4631250", '0', '3', '8'); // checksum "4D"
    std::string lower = good;
    for (size_t i = 18; i < 20; i++)
        lower[i] = (char)tolower((unsigned char)lower[i]);
    struct {
        std::string line, reply;
    } cases[] = {
        {lower, ""},                      // lower-case digits do not check
        {"$$0000A4631250038*\r\n", ""},   // short: no checksum at all
        {good, "$$SR\r\n"},
        {"$$01set airbt 11000\r\n", "Command OK\r\n"},
        {"$$01SET LORA\r\n", "Command OK\r\n"},
        {"$$01set repet mode\r\n", "Command OK\r\n"},
        {"$$01SET COM2 OUTPUT\r\n", "Command OK\r\n"},
        {"$$01set airbt fast\r\n", ""},
    };
    ASSERT_EQ(good.substr(18, 2), "4D");
    for (const auto &c : cases) {
        Write(c.line);
        EXPECT_EQ(c.reply.empty() ? Quiet() : Until(c.reply), c.reply) << c.line;
    }
    EXPECT_EQ(State("radio-mcu", "frequency"), "4631250");
    EXPECT_EQ(State("radio-mcu", "mode"), "0");
    EXPECT_EQ(State("radio-mcu", "power"), "8");
    EXPECT_EQ(State("radio-mcu", "air_rate"), "11000");
    EXPECT_EQ(State("radio-mcu", "modulation"), "lora");
    EXPECT_EQ(State("radio-mcu", "relay"), "1");
    EXPECT_EQ(State("radio-mcu", "bad_setups"), "2");
}

TEST_F(RadioPortTest, OptionsChangeTheRadiosAnswers)
{
    StartPort({"--hw", "TM5R13V1.0", "--radio-board", "RM418K", "--radio-version", "X1.07", "--radio-sr-from", "3",
               "--radio-no-cmd-ok"});
    EXPECT_EQ(Until("\n"), "boot_Version:X1.07\r\n");
    Write("$$01log radioinfo\r\n");
    EXPECT_EQ(Until("RM418K\r\n"), "Version:X1.07\r\nBoard Type:RM418K\r\n");
    std::string setup = SimRadioSetupLine("4635000", '1', '3', '2');
    Write(setup + setup);
    EXPECT_EQ(Quiet(), "");
    Write(setup);
    EXPECT_EQ(Until("\n"), "$$SR\r\n");
    Write("$$01SET FSK\r\n");
    EXPECT_EQ(Quiet(), "");
    EXPECT_TRUE(WaitState("radio-mcu", "commands", "1"));
}

TEST_F(RadioPortTest, SilentRadioNeverAnswers)
{
    StartPort({"--hw", "TM5R13V1.0", "--radio-board", "silent"});
    Write("$$01log radioinfo\r\n" + SimRadioSetupLine("4635000", '1', '3', '2') + "$$01SET LORA\r\n");
    EXPECT_EQ(Quiet(500), "");
}

TEST_F(RadioPortTest, ScreenMcuDecodesRecordsAnswersItsVersionAndSendsItsMenu)
{
    StartPort({"--mcu-version", "Ab12cD"});
    Line(74, 1);
    Write(Frame904(1, "4635000", 1));
    EXPECT_TRUE(WaitState("screen-mcu", "records", "1"));
    EXPECT_EQ(State("screen-mcu", "data_link"), "1");
    EXPECT_EQ(State("screen-mcu", "radio_frequency"), "4635000");
    EXPECT_EQ(State("screen-mcu", "radio_switch"), "1");
    EXPECT_EQ(State("screen-mcu", "marker"), "204");
    EXPECT_EQ(State("screen-mcu", "bad_crc"), "0");
    // A bad CRC is counted and does not replace the last good record; the
    // text line behind it is still read.
    Write(Frame904(9, "1111111", 0, false) + "log lcd version\r\n");
    EXPECT_EQ(Until("\n"), "VERSION:Ab12cD\r\n");
    EXPECT_EQ(State("screen-mcu", "bad_crc"), "1");
    EXPECT_EQ(State("screen-mcu", "records"), "2");
    EXPECT_EQ(State("screen-mcu", "data_link"), "1");

    struct {
        const char *request, *line;
    } menu[] = {
        {"screen static-on", "set static on 5 3600 1\r\n"},
        {"screen freset", "freset\r\n"},
        {"screen shutdown", "$$SG\r\n"},
        {"screen hotspot-off", "set hotspodrtcmmode off\r\n"},
        {"screen log compversion", "log compversion\r\n"},
    };
    for (const auto &m : menu) {
        ASSERT_EQ(SimFifoSend(root_ + "/host/radio.ctl", m.request), 0);
        EXPECT_EQ(Until("\n"), m.line) << m.request;
    }
    ASSERT_EQ(SimFifoSend(root_ + "/host/radio.ctl", "screen setup"), 0);
    std::string setup = Until("\n");
    EXPECT_EQ(setup, SimRadioSetupLine("4635000", '0', '3', '2'));
    // On the radio the screen MCU's menu line is lost.
    Line(74, 0);
    ASSERT_TRUE(WaitState("screen-mcu", "select", "radio"));
    ASSERT_EQ(SimFifoSend(root_ + "/host/radio.ctl", "screen freset"), 0);
    EXPECT_TRUE(WaitState("screen-mcu", "lost_screen", "8"));
    EXPECT_EQ(Quiet(), "");
}

TEST_F(RadioPortTest, LowerCaseVersionAndRecordRate)
{
    StartPort({"--mcu-lower"});
    Line(74, 1);
    Write("log lcd version\r\n");
    EXPECT_EQ(Until("\n"), "VERSION:lcd106\r\n");
    for (int i = 0; i < 3; i++) {
        Write(Frame904(0, "", 0));
        SimSleepMs(1000);
    }
    EXPECT_EQ(State("screen-mcu", "records"), "3");
    long min_gap = atol(State("screen-mcu", "min_gap_ms").c_str());
    long max_gap = atol(State("screen-mcu", "max_gap_ms").c_str());
    EXPECT_GT(min_gap, 800);
    EXPECT_LT(max_gap, 1500);
    double rate = atof(State("screen-mcu", "per_second").c_str());
    EXPECT_TRUE(rate > 0.7 && rate < 1.2) << rate;
}

// The receiver writes, switches and writes again at once, as it asks the
// radio and then the screen MCU. However late devsim looks at the port and
// the line, the bytes before the switch reach the radio and the ones after
// it the screen MCU.
TEST_F(RadioPortTest, SwitchFallsExactlyBetweenTheBytesAroundIt)
{
    StartPort({"--hw", "TM5R13V1.0"});
    EXPECT_EQ(Until("\n"), "boot_Version:V2.16\r\n");
    // devsim held back, so that all of it is pending when it looks again.
    ASSERT_EQ(kill(devsim_.pid, SIGSTOP), 0);
    int st = 0;
    ASSERT_EQ(waitpid(devsim_.pid, &st, WUNTRACED), devsim_.pid);
    ASSERT_TRUE(WIFSTOPPED(st));
    Write("$$01log radioinfo\r\n");
    std::thread receiver([this] {
        Line(74, 1);
        Write("log lcd version\r\n");
    });
    bool logged = false;
    for (uint64_t end = SimNowMs() + 10000; !logged && SimNowMs() < end; SimSleepMs(20))
        logged = ReadWholeFile(root_ + "/host/outputs.log").find("gpio74/value 1") != std::string::npos;
    kill(devsim_.pid, SIGCONT);
    receiver.join();
    ASSERT_TRUE(logged);
    EXPECT_TRUE(WaitState("screen-mcu", "to_screen", "17")) << Log("radio");
    EXPECT_EQ(State("screen-mcu", "to_radio"), "19") << Log("radio");
    EXPECT_EQ(State("radio-mcu", "info_requests"), "1");
    // Each device answered while it was switched in.
    std::string got = Until("VERSION:LCD106\r\n");
    EXPECT_NE(got.find("Board Type:W38G\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("VERSION:LCD106\r\n"), std::string::npos) << got;
    std::string log = Log("radio");
    EXPECT_NE(log.find("> radio $$01log radioinfo\\x0d\\x0a"), std::string::npos) << log;
    EXPECT_NE(log.find("> screen log lcd version\\x0d\\x0a"), std::string::npos) << log;
}

TEST_F(RadioPortTest, BridgeClientSpeaksForItsDeviceSubjectToTheSwitch)
{
    StartPort({"--hw", "TM5R13V1.0"});
    EXPECT_EQ(Until("\n"), "boot_Version:V2.16\r\n");
    int screen = SimConnectLoopback(TcpPort("screen-mcu"), 50);
    ASSERT_GE(screen, 0);
    int radio = SimConnectLoopback(TcpPort("radio-mcu"), 50);
    ASSERT_GE(radio, 0);
    SimSleepMs(200); // both accepted
    Line(74, 1);
    Write("log lcd version\r\n");
    // The client sees it, and the model leaves the answer to the client.
    EXPECT_EQ(SimReadUntil(screen, "\n", 3000), "log lcd version\r\n");
    EXPECT_EQ(Quiet(), "");
    ASSERT_EQ(SimWriteAll(screen, "$$SG\r\n", 6), 0);
    EXPECT_EQ(Until("\n"), "$$SG\r\n");
    // The radio is switched out: its client's line is lost.
    ASSERT_EQ(SimWriteAll(radio, "$$SR\r\n", 6), 0);
    EXPECT_TRUE(WaitState("radio-mcu", "lost_radio", "6"));
    EXPECT_EQ(Quiet(), "");
    Line(74, 0);
    Write("$$01log radioinfo\r\n");
    EXPECT_EQ(SimReadUntil(radio, "\n", 3000), "$$01log radioinfo\r\n");
    EXPECT_EQ(Quiet(), "");
    // Once the client left the model answers again.
    close(radio);
    SimSleepMs(200);
    Write("$$01log radioinfo\r\n");
    EXPECT_EQ(Until("W38G\r\n"), "Version:V2.16\r\nBoard Type:W38G\r\n");
    close(screen);
}

} // namespace
