// devsim's power model and magnetometer, driven as the receiver drives the
// hardware: GPIO and PWM writes and I2C transfers through the platform layer
// of this test process on devsim's device root, read back from the files the
// receiver reads and from host/sim/power.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <linux/i2c.h>

#include "common/config/product.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/gpio/gpio.h"
#include "protocol/hardware_protocol/i2c/i2c.h"
#include "simlib/mag_model.h"
#include "simlib/power_hw.h"
#include "simlib/power_model.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/test_root.h"

namespace {

class PowerModelTest : public TestRoot {
protected:
    void TearDown() override
    {
        if (devsim_.pid > 0) {
            kill(devsim_.pid, SIGTERM);
            devsim_.Wait(10000);
        }
        TestRoot::TearDown();
    }
    // devsim run on the root with args, until its ports are published.
    void Start(const std::vector<std::string> &args)
    {
        ASSERT_EQ(StartDevsimRun(&devsim_, root_, args), 0) << ReadWholeFile(root_ + "/devsim.out");
    }
    // A stand-in receiver that notes each start and waits to be ended.
    std::string FakeReceiver()
    {
        std::string fake = root_ + "/fake-receiver";
        EXPECT_EQ(SimWriteFile(fake, "#!/bin/sh\necho $$ >> \"$2/boots\"\nexec sleep 60\n"), 0);
        EXPECT_EQ(chmod(fake.c_str(), 0755), 0);
        return fake;
    }
    int Boots() const { return (int)SimReadLines(root_ + "/boots").size(); }
    std::map<std::string, std::string> State() const
    {
        std::map<std::string, std::string> m;
        for (const std::string &l : SimReadLines(SimPowerStatePath(root_))) {
            size_t eq = l.find('=');
            if (eq != std::string::npos)
                m[l.substr(0, eq)] = l.substr(eq + 1);
        }
        return m;
    }
    std::string State(const char *key) const { return State()[key]; }
    // Milliseconds until key reads value, -1 when it does not within ms.
    // Within ms, the model's promise on an idle machine; a loaded one (the
    // sanitizers, parallel tests) is given five times as long.
    long WaitState(const char *key, const std::string &value, int ms) const
    {
        ms *= 5;
        uint64_t t0 = SimNowMs();
        for (;;) {
            if (State(key) == value)
                return (long)(SimNowMs() - t0);
            if (SimNowMs() - t0 > (uint64_t)ms)
                return -1;
            SimSleepMs(5);
        }
    }
    // The model's own time of the first line of its history at or after
    // from that holds entry; *line gets that line. 0 when there is none.
    uint64_t Logged(const std::string &entry, uint64_t from, std::string *line = nullptr) const
    {
        for (const std::string &l : SimReadLines(SimPowerLogPath(root_))) {
            uint64_t at = strtoull(l.c_str(), nullptr, 10);
            bool ctl = l.find(" ctl ") == l.find(' ');
            if (at >= from && ctl == (entry.compare(0, 4, "ctl ") == 0) &&
                (l + " ").find(" " + entry + " ") != std::string::npos) {
                if (line != nullptr)
                    *line = l;
                return at;
            }
        }
        return 0;
    }
    // devsim power on the root; its exit status.
    int Control(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {DEVSIM_BIN, "power", "--root", root_};
        argv.insert(argv.end(), args.begin(), args.end());
        SimReceiver c;
        if (c.StartArgv(argv, root_ + "/control.out") != 0)
            return -1;
        int st = c.Wait(10000);
        return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // Waits for devsim to end by itself; its wait status or -1.
    int WaitEnd(int ms) { return devsim_.Wait(ms); }
    void Gpio(int line, int level) { ASSERT_EQ(set_gpio_level(line, level), 0); }
    int Reg(const char *bus, int addr, int reg) { return HostI2cGetRegister(bus, addr, reg); }
    void WriteReg(const char *bus, int addr, int reg, std::vector<uint8_t> bytes)
    {
        int fd = OpenI2cDevice(bus);
        ASSERT_GE(fd, 0);
        bytes.insert(bytes.begin(), (uint8_t)reg);
        struct i2c_msg m = {(uint16_t)addr, 0, (uint16_t)bytes.size(), bytes.data()};
        EXPECT_EQ(PlatI2cTransfer(fd, &m, 1), 0);
        close(fd);
    }
    std::string DevsimOut() const { return ReadWholeFile(root_ + "/host/devsim.out"); }
    SimReceiver devsim_;
};

TEST_F(PowerModelTest, StartStateFollowsTheOptions)
{
    const struct {
        std::vector<std::string> args;
        const char *capacity, *supply, *mv, *usb, *line80;
        int rt9492, sgm41574, mag; // maps present
    } cases[] = {
        {{}, "80", "host", "5010", "CONFIGURED", "0", 1, 0, 1},
        {{"--charger", "sgm41574", "--supply", "charger", "--capacity", "55", "--no-mag"}, "55", "charger", "5010",
         "DISCONNECTED", "0", 0, 1, 0},
        {{"--charger", "none", "--supply", "none", "--capacity", "100"}, "100", "none", "0", "DISCONNECTED", "0", 0, 0, 1},
        {{"--charging", "--supply", "qc"}, "80", "qc", "5010", "DISCONNECTED", "1", 1, 0, 1},
    };
    for (const auto &c : cases) {
        Start(c.args);
        std::string what = c.args.empty() ? "defaults" : c.args[0] + " ...";
        std::map<std::string, std::string> s = State();
        EXPECT_EQ(s["board"], "VKP47_BOARD") << what;
        EXPECT_EQ(s["unit"], c.line80[0] == '1' ? "charging" : "on") << what;
        EXPECT_EQ(s["capacity"], c.capacity) << what;
        EXPECT_EQ(s["supply"], c.supply) << what;
        EXPECT_EQ(s["mV"], c.mv) << what;
        EXPECT_EQ(s["usb"], c.usb) << what;
        EXPECT_EQ(s["line80"], c.line80) << what;
        EXPECT_EQ(ReadFile(SIM_CAPACITY_PATH), std::string(c.capacity) + "\n") << what;
        EXPECT_EQ(ReadFile(SIM_ADC_PATH), std::string(s["mV"] == "0" ? "0" : "150") + "\n") << what;
        EXPECT_EQ(ReadFile(SIM_USB_STATE_PATH), std::string(c.usb) + "\n") << what;
        EXPECT_EQ(SimGpioRead(root_, 80), c.line80[0] - '0') << what;
        EXPECT_EQ(Reg("i2c-2", 0x53, 0) >= 0, c.rt9492 == 1) << what;
        EXPECT_EQ(Reg("i2c-2", 0x6b, 0) >= 0, c.sgm41574 == 1) << what;
        EXPECT_EQ(Reg("i2c-4", 0x0c, 0), c.mag ? 0x08 : -1) << what;
        kill(devsim_.pid, SIGTERM);
        int st = WaitEnd(10000);
        EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << what << ": " << SimStatusText(st);
        EXPECT_NE(access(SimPowerCtlPath(root_).c_str(), F_OK), 0) << "control FIFO left behind";
    }
    // Bad values stop devsim before anything runs.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"--supply", "mains"}, {"--capacity", "101"}, {"--charger", "bq25890"}, {"--charging", "--supply", "none"},
             {"--mag-xyz", "1,2"}, {"--mag-rate", "0"}, {"--power-speed", "0"}, {"--drain"}}) {
        std::vector<std::string> argv = {DEVSIM_BIN, "run", "--root", root_, "--base-port", "0"};
        argv.insert(argv.end(), bad.begin(), bad.end());
        SimReceiver d;
        ASSERT_EQ(d.StartArgv(argv, root_ + "/bad.out"), 0);
        int st = d.Wait(10000);
        EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 2) << bad[0] << ": " << SimStatusText(st);
    }
}

// The board kinds the simulator gives hardware versions are those of the
// receiver's product table.
TEST_F(PowerModelTest, BoardKindsAgreeWithTheProductTable)
{
    for (int i = 0; i < PRODUCT_ROWS; i++) {
        const DevCharacterStatus_t &row = Product_Chara[i];
        EXPECT_EQ(SimBoardOfHw(std::string(row.hw_num) + "V1.0"), (int)row.hw_type) << row.hw_num;
    }
    EXPECT_EQ(SimBoardOfHw("XX01"), SIM_BOARD_NONE);
}

static int ChargeState(int reg1c)
{
    return reg1c < 0 ? -1 : reg1c >> 5;
}

// Current from map byte 0x04, enable from line 109, state into 0x1C bits
// 7..5 and the temperature range into 0x1F, the 5 V output from 0x12.
TEST_F(PowerModelTest, ChargerRegistersFollowTheUnitAndTheModel)
{
    // Far from full: the shown capacity is rounded up, so a battery at 99 %
    // reads full (charge done) after the first bit of charge.
    Start({"--capacity", "50"});
    ASSERT_EQ(HostI2cSetRegister("i2c-2", 0x53, 0x1c, 0x05), 0); // bits the model leaves alone
    WriteReg("/dev/i2c-2", 0x53, 0x03, {0x00, 0x96});
    EXPECT_GE(WaitState("current_mA", "1500", 200), 0);
    struct Step {
        std::vector<std::string> control; // devsim power
        int ce;                           // line 109, -1: unchanged
        int state, reg1f;
    } steps[] = {
        {{}, -1, 3, 0x00},
        {{}, 1, 0, 0x00}, // charging disabled
        {{}, 0, 3, 0x00},
        {{"--temp", "hot"}, -1, 0, 0x01},
        {{"--temp", "cold"}, -1, 0, 0x08},
        {{"--temp", "normal"}, -1, 3, 0x00},
        {{"--supply", "none"}, -1, 0, 0x00},
        {{"--supply", "host", "--capacity", "100"}, -1, 7, 0x00},
    };
    for (const Step &s : steps) {
        if (!s.control.empty()) {
            ASSERT_EQ(Control(s.control), 0);
        }
        if (s.ce >= 0) {
            Gpio(SIM_LINE_SGM_CE, s.ce);
        }
        std::string what = s.control.empty() ? "line 109 " + std::to_string(s.ce) : s.control[0] + " " + s.control[1];
        EXPECT_GE(WaitState("charge_state", std::to_string(s.state), 200), 0) << what;
        EXPECT_EQ(ChargeState(Reg("i2c-2", 0x53, 0x1c)), s.state) << what;
        EXPECT_EQ(Reg("i2c-2", 0x53, 0x1c) & 0x1f, 0x05) << what;
        EXPECT_EQ(Reg("i2c-2", 0x53, 0x1f) & 0x09, s.reg1f) << what;
    }
    WriteReg("/dev/i2c-2", 0x53, 0x12, {0x40});
    EXPECT_GE(WaitState("out_5v", "1", 200), 0);
    WriteReg("/dev/i2c-2", 0x53, 0x12, {0x00});
    EXPECT_GE(WaitState("out_5v", "0", 200), 0);
}

TEST_F(PowerModelTest, Sgm41574HasNoFiveVoltOutput)
{
    Start({"--charger", "sgm41574"});
    WriteReg("/dev/i2c-2", 0x6b, 0x03, {0x00, 0x28});
    WriteReg("/dev/i2c-2", 0x6b, 0x12, {0x40});
    EXPECT_GE(WaitState("current_mA", "400", 200), 0);
    EXPECT_EQ(State("out_5v"), "0");
    EXPECT_EQ(ChargeState(Reg("i2c-2", 0x6b, 0x1c)), 3);
}

TEST_F(PowerModelTest, SupplyChangesPassThroughNoneAndAPcConfiguresTheGadget)
{
    Start({});
    // Another kind: unplugged at once, the new one half a second later. The
    // model's history times it: the control process may take a while to
    // start and end on a loaded machine, and the half second can be over
    // before this test looks.
    ASSERT_EQ(Control({"--supply", "charger"}), 0);
    EXPECT_GE(WaitState("supply", "charger", 1500), 0);
    std::string none_line;
    uint64_t ctl = Logged("ctl supply=charger", 0);
    ASSERT_NE(ctl, 0u) << ReadWholeFile(SimPowerLogPath(root_));
    uint64_t none = Logged("supply=none", ctl, &none_line), charger = Logged("supply=charger", ctl);
    ASSERT_NE(none, 0u) << ReadWholeFile(SimPowerLogPath(root_));
    EXPECT_LE(none - ctl, 200u);
    EXPECT_NE((none_line + " ").find(" adc_raw=0 "), std::string::npos) << none_line;
    EXPECT_NE((none_line + " ").find(" usb=DISCONNECTED "), std::string::npos) << none_line;
    EXPECT_GE(charger - ctl, 500u);
    EXPECT_LT(charger - ctl, 1500u);
    EXPECT_EQ(ReadFile(SIM_ADC_PATH), "150\n");
    EXPECT_EQ(ReadFile(SIM_USB_STATE_PATH), "DISCONNECTED\n");

    // A PC: connected, configured 0.3 s later.
    ASSERT_EQ(Control({"--supply", "host"}), 0);
    EXPECT_GE(WaitState("usb", "CONFIGURED", 2500), 0);
    EXPECT_EQ(State("supply"), "host");
    ctl = Logged("ctl supply=host", ctl);
    uint64_t connected = Logged("usb=CONNECTED", ctl), configured = Logged("usb=CONFIGURED", ctl);
    ASSERT_NE(connected, 0u) << ReadWholeFile(SimPowerLogPath(root_));
    EXPECT_GE(configured - connected, 200u);
    EXPECT_LT(configured - connected, 800u);
    EXPECT_EQ(ReadFile(SIM_USB_STATE_PATH), "CONFIGURED\n");

    // The receiver resets the gadget; the next PC binds it again.
    ASSERT_EQ(PlatWriteAttr(SIM_UDC_PATH, "none"), 0);
    EXPECT_GE(WaitState("usb", "DISCONNECTED", 200), 0);
    EXPECT_EQ(State("udc"), "none");
    ASSERT_EQ(Control({"--supply", "none"}), 0);
    EXPECT_GE(WaitState("supply", "none", 200), 0);
    // From none a plug is at once.
    ASSERT_EQ(Control({"--supply", "host"}), 0);
    EXPECT_GE(WaitState("supply", "host", 200), 0);
    EXPECT_EQ(ReadFile(SIM_UDC_PATH), SIM_UDC_NAME "\n");
    EXPECT_GE(WaitState("usb", "CONFIGURED", 1000), 0);
    EXPECT_EQ(State("udc"), "bound");
}

// The adapter's rules on the receiver's lines, with the receiver's timing.
TEST_F(PowerModelTest, QuickChargeAdapterGoesTo9VOnlyOnTheHandshake)
{
    Start({"--supply", "qc"});
    struct Case {
        const char *what;
        const char *supply;
        bool sel_first; // USB_SEL high before the pulse
        unsigned pulse_ms;
        const char *mv;
    } cases[] = {
        {"handshake", "qc", true, 500, "9000"},
        {"short pulse", "qc", true, 200, "5010"},
        {"no USB_SEL", "qc", false, 500, "5010"},
        {"plain charger", "charger", true, 500, "5010"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Control({"--supply", "none"}), 0);
        ASSERT_GE(WaitState("supply", "none", 200), 0);
        ASSERT_EQ(Control({"--supply", c.supply}), 0);
        ASSERT_GE(WaitState("supply", c.supply, 200), 0) << c.what;
        if (c.sel_first) {
            Gpio(SIM_LINE_USB_SEL, 1);
            PlatSleepMs(200);
        }
        Gpio(SIM_LINE_QCDET, 1);
        PlatSleepMs(c.pulse_ms);
        Gpio(SIM_LINE_QCDET, 0);
        if (!c.sel_first) {
            Gpio(SIM_LINE_USB_SEL, 1);
        }
        long at = WaitState("mV", c.mv, 200);
        EXPECT_GE(at, 0) << c.what;
        if (strcmp(c.mv, "9000") != 0) {
            PlatSleepMs(200);
            EXPECT_EQ(State("mV"), c.mv) << c.what;
        }
        EXPECT_EQ(ReadFile(SIM_ADC_PATH), strcmp(c.mv, "9000") == 0 ? "283\n" : "150\n") << c.what;
        Gpio(SIM_LINE_USB_SEL, 0);
        EXPECT_GE(WaitState("mV", "5010", 200), 0) << c.what << ": USB_SEL low";
    }
    // 9 V ends with the supply; a new plug starts at 5 V.
    ASSERT_EQ(Control({"--supply", "none"}), 0);
    ASSERT_GE(WaitState("supply", "none", 200), 0);
    ASSERT_EQ(Control({"--supply", "qc"}), 0);
    ASSERT_GE(WaitState("supply", "qc", 200), 0);
    Gpio(SIM_LINE_USB_SEL, 1);
    Gpio(SIM_LINE_QCDET, 1);
    PlatSleepMs(450);
    Gpio(SIM_LINE_QCDET, 0);
    ASSERT_GE(WaitState("mV", "9000", 200), 0);
    ASSERT_EQ(Control({"--supply", "none"}), 0);
    EXPECT_GE(WaitState("mV", "0", 200), 0);
    ASSERT_EQ(Control({"--supply", "qc"}), 0);
    EXPECT_GE(WaitState("mV", "5010", 200), 0);
    PlatSleepMs(200);
    EXPECT_EQ(State("mV"), "5010");
}

TEST_F(PowerModelTest, BatteryChargesByTheProgrammedCurrentOnTheSameInode)
{
    // 1.5 A over 3000 mAh is 50 % an hour: 10 % a second at 720 times.
    Start({"--capacity", "50", "--power-speed", "720"});
    int fd = open(Real(SIM_CAPACITY_PATH).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat before;
    ASSERT_EQ(fstat(fd, &before), 0);
    PlatSleepMs(500);
    EXPECT_EQ(State("capacity"), "50") << "no current programmed yet";
    WriteReg("/dev/i2c-2", 0x53, 0x03, {0x00, 0x96});
    uint64_t t0 = SimNowMs();
    EXPECT_GE(WaitState("capacity", "60", 2500), 0);
    uint64_t took = SimNowMs() - t0;
    EXPECT_GE(took, 700u);
    // The receiver's descriptor reads the new value: same inode, rewritten.
    char buf[16] = {0};
    ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
    ASSERT_GT(n, 0);
    EXPECT_GE(atoi(buf), 60);
    struct stat now;
    ASSERT_EQ(stat(Real(SIM_CAPACITY_PATH).c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);
    close(fd);
    // Charging disabled holds the charge.
    Gpio(SIM_LINE_SGM_CE, 1);
    PlatSleepMs(150);
    std::string held = State("capacity");
    PlatSleepMs(500);
    EXPECT_EQ(State("capacity"), held);
    EXPECT_EQ(ReadFile(SIM_GAUGE_STATUS_PATH), "Charging\n");
    Gpio(SIM_LINE_SGM_CE, 0);
    EXPECT_GE(WaitState("capacity", "100", 8000), 0);
    EXPECT_EQ(State("charge_state"), "7");
    EXPECT_EQ(ReadFile(SIM_GAUGE_STATUS_PATH), "Full\n");
}

TEST_F(PowerModelTest, FuelGaugeUnreadableOrGarbage)
{
    Start({"--drain", "0"});
    ASSERT_EQ(Control({"--capacity", "unreadable"}), 0);
    EXPECT_GE(WaitState("fuel_gauge", "unreadable", 200), 0);
    EXPECT_NE(access(Real(SIM_CAPACITY_PATH).c_str(), F_OK), 0);
    ASSERT_EQ(Control({"--capacity", "garbage"}), 0);
    EXPECT_GE(WaitState("fuel_gauge", "garbage", 200), 0);
    std::string text = ReadFile(SIM_CAPACITY_PATH);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text[0] < '0' || text[0] > '9') << text;
    ASSERT_EQ(Control({"--capacity", "42"}), 0);
    EXPECT_GE(WaitState("capacity", "42", 200), 0);
    EXPECT_EQ(State("fuel_gauge"), "ok");
    EXPECT_EQ(ReadFile(SIM_CAPACITY_PATH), "42\n");
    // Bad requests are refused by devsim power itself.
    EXPECT_EQ(Control({"--capacity", "-3"}), 2);
    EXPECT_EQ(Control({"--temp", "warm"}), 2);
    EXPECT_EQ(Control({}), 2);
}

TEST_F(PowerModelTest, ControlNeedsARunningDevsim)
{
    ASSERT_EQ(LayOutDevice(), 0);
    EXPECT_EQ(Control({"--supply", "qc"}), 1);
    EXPECT_NE(ReadWholeFile(root_ + "/control.out").find("no devsim runs on"), std::string::npos);
}

// SYS_OFF: a second for the receiver to record its own power-off, then the
// unit is off and devsim ends, "poweroff" recorded once either way.
TEST_F(PowerModelTest, SysOffEndsTheUnit)
{
    for (bool records : {false, true}) {
        ASSERT_EQ(SimWriteFile(root_ + "/host/stop.log", ""), 0);
        ASSERT_EQ(SimWriteFile(root_ + "/boots", ""), 0);
        Start({"--receiver", FakeReceiver()});
        for (uint64_t end = SimNowMs() + 5000; SimNowMs() < end && Boots() == 0;)
            SimSleepMs(20);
        ASSERT_EQ(Boots(), 1);
        pid_t rx = (pid_t)atoi(SimReadLines(root_ + "/boots")[0].c_str());
        uint64_t t0 = SimNowMs();
        Gpio(SIM_LINE_SYS_OFF, 1);
        if (records) {
            PlatSetStopHook([](const char *) {});
            PlatStop("poweroff");
        }
        int st = WaitEnd(5000);
        uint64_t took = SimNowMs() - t0;
        EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << SimStatusText(st);
        EXPECT_GE(took, 900u);
        EXPECT_LT(took, 2500u);
        EXPECT_NE(kill(rx, 0), 0) << "the receiver still runs";
        EXPECT_EQ(SimReadLines(root_ + "/host/stop.log"), std::vector<std::string>{"poweroff"}) << records;
        EXPECT_NE(DevsimOut().find("lost its power"), std::string::npos);
        Gpio(SIM_LINE_SYS_OFF, 0);
    }
}

TEST_F(PowerModelTest, TheUnitDiesAtZeroPercentOrUnpluggedWhileOnlyCharging)
{
    const struct {
        std::vector<std::string> args, control;
        const char *why;
    } cases[] = {
        {{"--supply", "none", "--capacity", "3", "--drain", "60", "--power-speed", "2"}, {}, "battery empty"},
        {{"--charging"}, {"--supply", "none"}, "only charging"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(SimWriteFile(root_ + "/boots", ""), 0);
        ASSERT_EQ(SimWriteFile(root_ + "/host/devsim.out", ""), 0);
        std::vector<std::string> args = c.args;
        args.push_back("--receiver");
        args.push_back(FakeReceiver());
        Start(args);
        for (uint64_t end = SimNowMs() + 5000; SimNowMs() < end && Boots() == 0;)
            SimSleepMs(20);
        ASSERT_EQ(Boots(), 1);
        pid_t rx = (pid_t)atoi(SimReadLines(root_ + "/boots")[0].c_str());
        if (!c.control.empty()) {
            ASSERT_EQ(Control(c.control), 0);
        }
        int st = WaitEnd(8000);
        EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.why << ": " << SimStatusText(st);
        EXPECT_NE(kill(rx, 0), 0) << c.why;
        EXPECT_NE(DevsimOut().find("the unit died"), std::string::npos) << c.why;
        EXPECT_NE(DevsimOut().find(c.why), std::string::npos) << DevsimOut();
        EXPECT_EQ(State("unit"), "dead") << c.why;
        EXPECT_EQ(Boots(), 1) << c.why;
        if (c.control.empty()) {
            EXPECT_EQ(ReadFile(SIM_CAPACITY_PATH), "0\n");
        }
    }
}

// Switched on (GNSS_ON or a person), the unit runs on and pulling the
// supply leaves it on battery.
TEST_F(PowerModelTest, ChargingOnlyUntilSwitchedOn)
{
    for (bool by_person : {false, true}) {
        Start({"--charging"});
        EXPECT_EQ(SimGpioRead(root_, SIM_LINE_GNSS_DET), 1);
        if (by_person) {
            ASSERT_EQ(Control({"--switch-on"}), 0);
        } else {
            Gpio(SIM_LINE_GNSS_ON, 1);
        }
        EXPECT_GE(WaitState("line80", "0", 200), 0) << by_person;
        EXPECT_EQ(SimGpioRead(root_, SIM_LINE_GNSS_DET), 0);
        EXPECT_EQ(State("unit"), "on");
        ASSERT_EQ(Control({"--supply", "none"}), 0);
        EXPECT_GE(WaitState("supply", "none", 200), 0);
        PlatSleepMs(200);
        EXPECT_EQ(State("unit"), "on");
        EXPECT_TRUE(devsim_.Running());
        kill(devsim_.pid, SIGTERM);
        WaitEnd(10000);
        Gpio(SIM_LINE_GNSS_ON, 0);
    }
}

static std::vector<std::string> Feeds(const std::string &root)
{
    std::vector<std::string> f;
    for (const std::string &l : SimReadLines(root + "/host/sim/watchdog.log"))
        if (l.find(" feed") != std::string::npos)
            f.push_back(l);
    return f;
}

TEST_F(PowerModelTest, WatchdogFeedsAreRisingEdgesAndALongGapResets)
{
    Start({"--receiver", FakeReceiver(), "--watchdog-timeout", "1"});
    for (uint64_t end = SimNowMs() + 5000; SimNowMs() < end && Boots() == 0;)
        SimSleepMs(20);
    ASSERT_EQ(Boots(), 1);
    // Fed for twice the time-out: low for a millisecond, then high.
    for (int i = 0; i < 5; i++) {
        Gpio(SIM_LINE_WATCHDOG, 0);
        PlatSleepMs(1);
        Gpio(SIM_LINE_WATCHDOG, 1);
        PlatSleepMs(400);
    }
    // Writing 1 again is no edge.
    Gpio(SIM_LINE_WATCHDOG, 1);
    SimSleepMs(100);
    std::vector<std::string> feeds = Feeds(root_);
    ASSERT_EQ(feeds.size(), 5u);
    // Each at the time of its write of 1.
    std::vector<std::string> rises;
    for (const std::string &l : HostOutputLog())
        if (l.find("/gpio79/value 1") != std::string::npos)
            rises.push_back(l.substr(0, l.find(' ')));
    ASSERT_GE(rises.size(), 5u);
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(feeds[i], rises[i] + " feed");
    EXPECT_EQ(Boots(), 1);
    // No more feeds: reset about a second after the last one.
    for (uint64_t end = SimNowMs() + 4000; SimNowMs() < end && Boots() < 2;)
        SimSleepMs(20);
    EXPECT_EQ(Boots(), 2) << root_;
    EXPECT_NE(ReadWholeFile(root_ + "/host/sim/watchdog.log").find(" reset"), std::string::npos);
    EXPECT_NE(DevsimOut().find("watchdog reset"), std::string::npos);
}

// VHQ31_BOARD: line 79 is the GNSS board's power, not a watchdog.
TEST_F(PowerModelTest, Vhq31Line79SwitchesTheGnssBoardOff)
{
    Start({"--hw", "TM5R13V1.0", "--watchdog-timeout", "1"});
    EXPECT_EQ(State("board"), "VHQ31_BOARD");
    int com1 = open(Real("/dev/ttyS1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(com1, 0);
    ASSERT_EQ(SimWriteAll(com1, "log com1 gpgga ontime 0.2\r\n", 27), 0);
    EXPECT_NE(SimReadUntil(com1, "$GPGGA", 3000).find("$GPGGA"), std::string::npos);
    Gpio(SIM_LINE_WATCHDOG, 1);
    SimReadFor(com1, 300); // what was under way
    EXPECT_EQ(SimReadFor(com1, 800), "");
    ASSERT_EQ(SimWriteAll(com1, "log com1 gprmc once\r\n", 21), 0);
    EXPECT_EQ(SimReadFor(com1, 500), "") << "an unpowered board answers nothing";
    Gpio(SIM_LINE_WATCHDOG, 0);
    EXPECT_NE(SimReadUntil(com1, "$GPGGA", 3000).find("$GPGGA"), std::string::npos);
    close(com1);
    EXPECT_TRUE(Feeds(root_).empty());
    PlatSleepMs(500); // past the time-out: no watchdog on this board
    EXPECT_EQ(ReadWholeFile(root_ + "/host/sim/watchdog.log"), "");
}

// ---- magnetometer ----

static void ReadSample(int fd, uint8_t *status, int16_t xyz[3])
{
    uint8_t b[7] = {0};
    ASSERT_EQ(i2c_read_reg8_multi_data(fd, SIM_MAG_ADDR, 0x10, b, 7), 0);
    *status = b[0];
    for (int i = 0; i < 3; i++)
        xyz[i] = (int16_t)(b[1 + 2 * i] | (b[2 + 2 * i] << 8));
}

// Edges that reach the FIFO over ms.
static int CountEdges(int edge_fd, int ms)
{
    int n = 0;
    for (uint64_t end = SimNowMs() + (uint64_t)ms; SimNowMs() < end;) {
        struct pollfd p = {edge_fd, PlatGpioEdgeEvents(), 0};
        if (poll(&p, 1, (int)(end - SimNowMs())) <= 0)
            continue;
        char buf[256];
        ssize_t r = read(edge_fd, buf, sizeof(buf));
        n += r > 0 ? (int)r : 0;
    }
    return n;
}

TEST_F(PowerModelTest, MagnetometerResetsAndMeasuresContinuously)
{
    Start({});
    int fd = OpenI2cDevice("/dev/i2c-4");
    ASSERT_GE(fd, 0);
    int edge = PlatGpioEdgeOpen(SIM_MAG_LINE);
    ASSERT_GE(edge, 0);
    uint8_t v = 0;
    ASSERT_EQ(i2c_read_reg8_data8(fd, SIM_MAG_ADDR, 0x00, &v), 0);
    EXPECT_EQ(v, 0x08);
    // Soft reset: power-on values, the reset register cleared.
    ASSERT_EQ(i2c_write_reg8_data8(fd, SIM_MAG_ADDR, 0x35, 0x02), 0);
    ASSERT_EQ(i2c_write_reg8_data8(fd, SIM_MAG_ADDR, 0x41, 27), 0);
    ASSERT_EQ(i2c_write_reg8_data8(fd, SIM_MAG_ADDR, 0x32, 0x01), 0);
    // The model takes the reset on its own thread.
    auto cleared = [&] {
        uint8_t r = 0xff;
        return i2c_read_reg8_data8(fd, SIM_MAG_ADDR, 0x32, &r) == 0 && r == 0;
    };
    for (uint64_t end = SimNowMs() + 10000; !cleared() && SimNowMs() < end;)
        PlatSleepMs(20);
    for (int reg : {0x32, 0x35, 0x41}) {
        ASSERT_EQ(i2c_read_reg8_data8(fd, SIM_MAG_ADDR, (uint8_t)reg, &v), 0);
        EXPECT_EQ(v, 0) << reg;
    }
    EXPECT_EQ(CountEdges(edge, 300), 0) << "standby";
    // Continuous measurement, 100 samples a second by default.
    ASSERT_EQ(i2c_write_reg8_data8(fd, SIM_MAG_ADDR, 0x31, 0xe8), 0);
    int n = CountEdges(edge, 1000);
    EXPECT_GE(n, 85);
    EXPECT_LE(n, 102);
    char level[8] = "";
    EXPECT_GT(PlatGpioEdgeRead(edge, SIM_MAG_LINE, level, sizeof(level)), 0);
    EXPECT_EQ(level[0], '1');
    uint8_t status;
    int16_t xyz[3];
    ReadSample(fd, &status, xyz);
    EXPECT_EQ(status & 1, 1);
    // 30 uT horizontal and -40 uT vertical at 6.6 LSB/uT.
    EXPECT_NEAR(hypot(xyz[0], xyz[1]), 198.0, 2.0);
    EXPECT_EQ(xyz[2], -264);
    // Top bits of the mode register are kept by the receiver; 0 is standby.
    ASSERT_EQ(i2c_write_reg8_data8(fd, SIM_MAG_ADDR, 0x31, 0xe0), 0);
    CountEdges(edge, 100);
    EXPECT_EQ(CountEdges(edge, 300), 0);
    // A reset followed at once by set-up: the set-up stands.
    uint8_t both[4] = {0x32, 0x01};
    struct i2c_msg m = {SIM_MAG_ADDR, 0, 2, both};
    ASSERT_EQ(PlatI2cTransfer(fd, &m, 1), 0);
    ASSERT_EQ(i2c_write_reg8_data8(fd, SIM_MAG_ADDR, 0x31, 0x08), 0);
    EXPECT_GT(CountEdges(edge, 300), 10);
    close(edge);
    close(fd);
}

TEST_F(PowerModelTest, MagnetometerFixedSampleAndRate)
{
    Start({"--mag-xyz", "1,-660,32767", "--mag-rate", "20"});
    int fd = OpenI2cDevice("/dev/i2c-4");
    ASSERT_GE(fd, 0);
    int edge = PlatGpioEdgeOpen(SIM_MAG_LINE);
    ASSERT_GE(edge, 0);
    ASSERT_EQ(i2c_write_reg8_data8(fd, SIM_MAG_ADDR, 0x31, 0x08), 0);
    int n = CountEdges(edge, 1000);
    EXPECT_GE(n, 17);
    EXPECT_LE(n, 21);
    uint8_t status;
    int16_t xyz[3];
    ReadSample(fd, &status, xyz);
    EXPECT_EQ(xyz[0], 1);
    EXPECT_EQ(xyz[1], -660);
    EXPECT_EQ(xyz[2], 32767);
    close(edge);
    close(fd);
}

TEST(MagField, TurnsOnceAMinuteAtFiftyMicroTesla)
{
    int16_t a[3], b[3], c[3];
    SimMagField(0, a);
    SimMagField(15000, b);
    SimMagField(60000, c);
    EXPECT_EQ(a[0], 198);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 198);
    EXPECT_EQ(c[0], a[0]);
    EXPECT_NEAR(sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) / SIM_MAG_LSB_PER_UT, 50.0, 0.1);
}

} // namespace
