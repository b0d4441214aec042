// The power watchers on prepared files and register maps: fuel-gauge and
// supply reads, the USB state polls, the quick-charge handshake against a
// small adapter model, the supply pulled and replugged, the battery
// monitor's LEDs, events and low-battery shutdown, and the three threads.
#include "module/battery/battery.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/connect/connect.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/message/frame_check.h"
#include "common/message/stateevent.h"
#include "common/thread/thread.h"
#include "module/battery/power_fixture.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/unit_port.h"

namespace {

#define RAW_5V 150 // 5010 mV
#define RAW_9V 283 // 9000 mV

int Count(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        n++;
    return n;
}

// ---- fuel gauge and supply -------------------------------------------------------------

TEST_F(PowerTest, CapacityReadsCountOnlyAWholePercent)
{
    Board("TM5R08");
    struct Case {
        const char *text;
        int pct;
    } cases[] = {
        {"80\n", 80},   {"100\n", 100}, {"0\n", 0},     {" 55 \n", 55}, {"5\n\n", 5}, // mid-rewrite
        {"", 101},      {"abc\n", 101}, {"12abc\n", 101}, {"-1\n", 101}, {"101\n", 101},
        {"250\n", 101}, {"7\n", 7},
    };
    for (const Case &c : cases) {
        SetCapacity(c.text);
        EXPECT_EQ(GetBatteryCapacity(), c.pct) << "\"" << c.text << "\"";
    }
    // Removed: unreadable, however long it was kept open; back: read again.
    ASSERT_EQ(unlink(Real(BAT_CAPACITY_FILE).c_str()), 0);
    EXPECT_EQ(GetBatteryCapacity(), 101);
    SetCapacity("64\n");
    EXPECT_EQ(GetBatteryCapacity(), 64);
    // Replaced by another file: the new one is read.
    WriteFile("/tmp/cap", "33\n");
    ASSERT_EQ(rename(Real("/tmp/cap").c_str(), Real(BAT_CAPACITY_FILE).c_str()), 0);
    EXPECT_EQ(GetBatteryCapacity(), 33);
    // Kept open: a file moved away is still the one read.
    ASSERT_EQ(rename(Real(BAT_CAPACITY_FILE).c_str(), Real("/tmp/old").c_str()), 0);
    SetCapacity("90\n");
    EXPECT_EQ(GetBatteryCapacity(), 33);

    struct Adc {
        const char *text;
        int mv;
    } adc[] = {{"150\n", 5010}, {"0\n", 510}, {"283\n", 9000}, {"x\n", 0}, {"", 0}, {"100\n", 3510}};
    for (const Adc &a : adc) {
        WriteFile(BAT_ADC_FILE, a.text);
        EXPECT_EQ(GetADC(), a.mv) << "\"" << a.text << "\"";
    }
}

// ---- USB state -----------------------------------------------------------------------

class UsbTest : public PowerTest {
protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        Board("TM5R08");
        ASSERT_EQ(SimPtyOpen(&usb_), 0);
        ASSERT_EQ(SimPtyLink(usb_, root_, USB_UART_DEV), 0);
        UartClosePort(&UsbVirtualUartInfo);
    }
    void TearDown() override
    {
        UartClosePort(&UsbVirtualUartInfo);
        SimPtyClose(&usb_);
        PowerTest::TearDown();
    }
    // Polls until check_usb is set; how many it took (0: never within max).
    int PollsToSettle(int max)
    {
        for (int i = 1; i <= max; i++) {
            int pause = UsbChargeDetPass();
            if (check_usb) {
                EXPECT_EQ(pause, 11);
                return i;
            }
            EXPECT_EQ(pause, 0);
        }
        return 0;
    }
    SimPty usb_;
};

TEST_F(UsbTest, StateSettlesAfterItsPollsAndAHostGetsThePort)
{
    struct Case {
        const char *state;
        int usb_state, polls;
    } cases[] = {
        {"CONFIGURED", USB_STATE_CONFIGURED, 100},
        {"DISCONNECTED", USB_STATE_DISCONNECTED, 1000},
        {"CONNECTED", USB_STATE_CONNECTED, 0}, // never settles by itself
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        UartClosePort(&UsbVirtualUartInfo);
        check_usb = 0;
        SetUsb(c.state);
        EXPECT_EQ(PollsToSettle(1500), c.polls);
        EXPECT_EQ(GetUsbState(), c.usb_state);
        EXPECT_EQ(UsbVirtualUartInfo.fd >= 0, c.usb_state == USB_STATE_CONFIGURED);
        if (c.usb_state == USB_STATE_CONFIGURED) { // the port carries the service link
            EXPECT_EQ(Write_Msg_To_Uart(&UsbVirtualUartInfo, "hello\r\n", 7), 7);
            EXPECT_EQ(SimReadFor(usb_.master, 100), "hello\r\n");
        }
    }
    std::string logs = Logs();
    EXPECT_EQ(Count(logs, "-------------------check usb connect\r\n"), 1);
    EXPECT_EQ(Count(logs, "-------------------check usb disconnect\r\n"), 1);
    EXPECT_EQ(Count(logs, "-------------------usb state: CONNECTED\r\n"), 1);
}

TEST_F(UsbTest, AChangeOfStateStartsTheCountAgain)
{
    SetUsb("CONFIGURED");
    for (int i = 0; i < 60; i++)
        UsbChargeDetPass();
    SetUsb("CONNECTED");
    UsbChargeDetPass();
    SetUsb("CONFIGURED");
    EXPECT_EQ(PollsToSettle(1000), 100);
    // Garbage or no file leaves the state alone.
    SetUsb("SUSPENDED");
    UsbChargeDetPass();
    ASSERT_EQ(unlink(Real(USB_STATE_FILE).c_str()), 0);
    UsbChargeDetPass();
    EXPECT_EQ(GetUsbState(), USB_STATE_CONFIGURED);
}

// ---- quick charge --------------------------------------------------------------------

// The adapters on the far side of the USB lines, sampled every 100 ms.
enum Supply { QC_ADAPTER, PLAIN_CHARGER, PC_HOST };

class QuickChargeTest : public PowerTest {
protected:
    // A quick-charge adapter goes to 9 V after USB_SEL high and a detect
    // pulse of at least 400 ms; back to 5 V when USB_SEL goes low.
    void Plug(Supply kind)
    {
        kind_ = kind;
        for (int addr : {CHARGE_ADDR_RT9492, CHARGE_ADDR_SGM41574}) { // charger at rest
            HostI2cSetRegister(CHARGE_I2C_BUS, addr, 0x1C, 0);
            HostI2cSetRegister(CHARGE_I2C_BUS, addr, 0x1F, 0);
        }
        SetSupplyRaw(RAW_5V);
        SetUsb(kind == PC_HOST ? "CONFIGURED" : "DISCONNECTED");
        usb_state = kind == PC_HOST ? USB_STATE_CONFIGURED : USB_STATE_DISCONNECTED;
        check_usb = 1;
        det_high_ms_ = 0;
        sel_.clear();
        det_.clear();
        on_step = [this] {
            int sel = Line(GPIO_USB_SEL), det = Line(GPIO_ON_QCDET);
            sel_ += (char)('0' + sel);
            det_ += (char)('0' + det);
            if (kind_ != QC_ADAPTER)
                return;
            if (sel == 0) {
                SetSupplyRaw(RAW_5V);
                det_high_ms_ = 0;
            } else if (det == 1) {
                det_high_ms_ += 100;
            } else if (det_high_ms_ >= 400) {
                SetSupplyRaw(RAW_9V);
            }
        };
    }
    Supply kind_ = PC_HOST;
    int det_high_ms_ = 0;
    std::string sel_, det_; // the lines at each 100 ms
};

int Rises(const std::string &levels)
{
    int n = 0;
    for (size_t i = 1; i < levels.size(); i++)
        n += levels[i - 1] == '0' && levels[i] == '1';
    return n;
}

TEST_F(QuickChargeTest, HandshakeOutcomeSetsTheChargeCurrent)
{
    struct Case {
        Supply kind;
        int sats;
        ChipSet chip;
        int current, flag;
        const char *verdict;
        int sel_after, det_pulses;
    } cases[] = {
        {QC_ADAPTER, 0, RT9492_ONLY, 0x96, 2, "qc sucess\r\n", 1, 2},
        {QC_ADAPTER, 5, RT9492_ONLY, 0x28, 2, "qc sucess\r\n", 1, 2},
        {QC_ADAPTER, 3, SGM41574_ONLY, 0x96, 2, "qc sucess\r\n", 1, 2}, // 3 is not more than 3
        {PLAIN_CHARGER, 0, RT9492_ONLY, 0x50, 1, "qc fail\r\n", 0, 2},
        {PLAIN_CHARGER, 5, SGM41574_ONLY, 0x28, 1, "qc fail\r\n", 0, 2},
        {PC_HOST, 0, RT9492_ONLY, 0x50, 1, "qc fail\r\n", 0, 0}, // no pulses towards a PC
        {PC_HOST, 4, RT9492_ONLY, 0x28, 1, "qc fail\r\n", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " sats " + std::to_string(c.sats));
        unlink(Real("/host/i2c/i2c-2/0x53").c_str());
        unlink(Real("/host/i2c/i2c-2/0x6b").c_str());
        Board("TM5R08", c.chip);
        SetLine(GPIO_USB_SEL, 0);
        SetLine(GPIO_ON_QCDET, 0);
        size_t logged = Logs().size();
        SetSatellites(c.sats);
        flag_qc = 0;
        Plug(c.kind);
        QuickChargePass(0);
        int addr = c.chip == RT9492_ONLY ? CHARGE_ADDR_RT9492 : CHARGE_ADDR_SGM41574;
        EXPECT_EQ(Map(addr, 0x03), 0x00);
        EXPECT_EQ(Map(addr, 0x04), c.current);
        EXPECT_EQ(flag_qc.load(), c.flag);
        EXPECT_EQ(Line(GPIO_USB_SEL), c.sel_after);
        EXPECT_EQ(Rises("0" + det_), c.det_pulses) << det_; // VKP47_BOARD pulses twice
        std::string logs = Logs().substr(logged);
        EXPECT_NE(logs.find(c.verdict), std::string::npos) << logs;
        EXPECT_EQ(logs.find("qc handshake start \r\n") != std::string::npos, c.det_pulses > 0);

        // The current stays until the supply is pulled.
        SetSatellites(c.sats > 3 ? 0 : 8);
        QuickChargePass(0);
        EXPECT_EQ(Map(addr, 0x04), c.current);
    }
}

// The pulse train on its timeline: USB_SEL, 200 ms, detect 500 ms high,
// 2 s, on VKP47_BOARD a second rise, then 1 s.
TEST_F(QuickChargeTest, PulseTimingPerBoardKind)
{
    struct Case {
        const char *hw;
        std::string det; // the detect line at each step of the handshake
    } cases[] = {
        {"TM5R08", "00" + std::string(5, '1') + std::string(20, '0') + std::string(15, '1')},
        {"TM5R01", "00" + std::string(5, '1') + std::string(30, '0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hw);
        Board(c.hw);
        SetLine(GPIO_USB_SEL, 0);
        SetLine(GPIO_ON_QCDET, 0);
        flag_qc = 0;
        Plug(PLAIN_CHARGER);
        ASSERT_EQ(HandleChargingStatus(0), 0);
        EXPECT_EQ(det_, c.det);
        EXPECT_EQ(sel_, std::string(c.det.size(), '1'));
    }
}

// The supply goes: the next plug starts a new handshake, and the USB port
// and gadget are reset; a PC plugged again gets the port back once it has
// configured the gadget.
TEST_F(QuickChargeTest, SupplyPulledAndReplugged)
{
    Board("TM5R08");
    SimPty usb;
    ASSERT_EQ(OpenUnitPort(&usb, root_, USB_UART_DEV, &UsbVirtualUartInfo, 115200), 0);
    Plug(QC_ADAPTER);
    QuickChargePass(0);
    ASSERT_EQ(flag_qc.load(), 2);
    ASSERT_EQ(Line(GPIO_USB_SEL), 1);
    size_t logged = Logs().size();

    on_step = nullptr;
    SetSupplyRaw(0);
    SetUsb("DISCONNECTED");
    QuickChargePass(0);
    EXPECT_EQ(flag_qc.load(), 0);
    EXPECT_EQ(GetUsbState(), USB_STATE_DISCONNECTED);
    EXPECT_EQ(Line(GPIO_USB_SEL), 0);
    EXPECT_EQ(UsbVirtualUartInfo.fd.load(), -1);
    EXPECT_EQ(ReadFile(USB_UDC_FILE), "none");
    std::string logs = Logs().substr(logged);
    EXPECT_NE(logs.find("adc < 3000, flag qc = 0, USB swtich otg\r\n"), std::string::npos) << logs;
    EXPECT_NE(logs.find("reset UDC\r\n-------------------close usb vritual uart\r\n"), std::string::npos);
    // Still pulled: nothing more to reset.
    WriteFile(USB_UDC_FILE, "ffd00000.dwc3\n");
    QuickChargePass(0);
    EXPECT_EQ(ReadFile(USB_UDC_FILE), "ffd00000.dwc3\n");

    // A PC: no pulses, 5 V current, and the port back 100 polls after CONFIGURED.
    Plug(PC_HOST);
    usb_state = USB_STATE_DISCONNECTED;
    check_usb = 0;
    std::thread usb_polls([] { // the USB state thread, until the handshake is done
        for (int i = 0; i < 5000 && flag_qc == 0; i++) {
            UsbChargeDetPass();
            usleep(1000);
        }
    });
    QuickChargePass(5000); // waits for the polls to settle the state
    usb_polls.join();
    EXPECT_EQ(flag_qc.load(), 1);
    EXPECT_EQ(Map(CHARGE_ADDR_RT9492, 0x04), CHARGE_CURRENT_0A8);
    EXPECT_EQ(det_.find('1'), std::string::npos);
    ASSERT_GE(UsbVirtualUartInfo.fd.load(), 0);
    EXPECT_EQ(Write_Msg_To_Uart(&UsbVirtualUartInfo, "ok\r\n", 4), 4);
    EXPECT_EQ(SimReadFor(usb.master, 100), "ok\r\n");
    CloseUnitPort(&usb, &UsbVirtualUartInfo);
}

TEST_F(QuickChargeTest, NoHandshakeOutsideTheFiveVoltWindow)
{
    Board("TM5R08");
    struct Case {
        int raw, flag;
    } cases[] = {
        {RAW_9V, 0}, // already 9 V: nothing to ask
        {130, 0},    // 4410 mV
        {116, 0},    // 3990 mV: neither supply nor pulled
        {RAW_5V, 1}, // done already: nothing until the supply is pulled
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        Plug(PLAIN_CHARGER);
        SetSupplyRaw(c.raw);
        flag_qc = c.flag;
        HostI2cSetRegister(CHARGE_I2C_BUS, CHARGE_ADDR_RT9492, 0x04, MAP_FILL);
        QuickChargePass(0);
        bool ran = c.raw == 130;
        EXPECT_EQ(Map(CHARGE_ADDR_RT9492, 0x04), ran ? CHARGE_CURRENT_0A8 : MAP_FILL);
        EXPECT_EQ(flag_qc.load(), ran ? 1 : c.flag);
    }
}

// A PC that stays CONNECTED never settles the state: the handshake decides
// after its bound from what it has, and a stop ends the wait at once.
TEST_F(QuickChargeTest, HandshakeWaitIsBoundedAndEndsOnStop)
{
    Board("TM5R08");
    Plug(PC_HOST);
    usb_state = USB_STATE_CONNECTED;
    check_usb = 0;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(HandleChargingStatus(300), 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 0.25);
    EXPECT_LT(waited, 3.0);
    EXPECT_EQ(flag_qc.load(), 1);
    EXPECT_EQ(det_.find('1'), std::string::npos);

    // The thread itself: its handshake waits up to 15 s; the stop does not.
    PlatSetClockOps(nullptr);
    on_step = nullptr;
    flag_qc = 0;
    check_usb = 0;
    ASSERT_EQ(StartWorkThread(QuickChargeThread, nullptr, 262144), 0);
    for (int i = 0; i < 200 && Logs().find("adc 4000 - 7000 flag qc = 0\r\n") == std::string::npos; i++)
        usleep(10000);
    ASSERT_NE(Logs().find("adc 4000 - 7000 flag qc = 0\r\n"), std::string::npos);
    EXPECT_EQ(Line(GPIO_OS_CE_CHG), 0); // charger enabled
    t0 = std::chrono::steady_clock::now();
    StopWorkThreads();
    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(waited, 1.0);
    EXPECT_EQ(flag_qc.load(), 0);
}

// ---- battery monitor -----------------------------------------------------------------

class MonitorTest : public PowerTest {
protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        PlatSetStopHook(NoStop);
    }
    static void NoStop(const char *) {}
    // The unit's state for the next passes.
    void Power(const std::string &capacity, bool supply, bool charging_only = false)
    {
        SetCapacity(capacity);
        SetSupplyRaw(supply ? RAW_5V : 0);
        SetLine(GPIO_GNSS_ON_DET, charging_only ? 1 : 0);
    }
    // n one-second passes with the engine behind them; each line's level
    // at every 100 ms.
    std::vector<std::string> Run(int n, const std::vector<int> &lines)
    {
        std::vector<std::string> out(lines.size());
        on_step = [&] {
            for (size_t k = 0; k < lines.size(); k++)
                out[k] += (char)('0' + Line(lines[k]));
        };
        for (int i = 0; i < n; i++) {
            BatteryHandlePass(&m_);
            Sleep(1000);
        }
        on_step = nullptr;
        return out;
    }
    void Fresh(const char *hw)
    {
        Board(hw);
        for (int line : {GPIO_LED_PWN, GPIO_LED_BAT, GPIO_LED_DL, GPIO_LED_SAT, GPIO_LED_RTK})
            SetLine(line, 0);
        m_ = BATTERY_MONITOR_INIT;
        bat_temp_protect = 0;
    }
    BatteryMonitor m_ = BATTERY_MONITOR_INIT;
};

TEST_F(MonitorTest, CapacityAndSupplyToLedsPerBoardKind)
{
    // Line 77 is PWN on every board; 69 is BAT on VKP47_BOARD and the right
    // green on VKP52_BOARD, 87 the left green there.
    struct Case {
        const char *hw;
        const char *capacity;
        bool supply, charging_only, hot;
        int line_a, line_b;
        const char *a, *b;
    } cases[] = {
        {"TM5R08", "80", false, false, false, GPIO_LED_PWN, GPIO_LED_BAT, "on", "on"},
        {"TM5R08", "20", false, false, false, GPIO_LED_PWN, GPIO_LED_BAT, "on", "on"},
        {"TM5R08", "19", false, false, false, GPIO_LED_PWN, GPIO_LED_BAT, "on", "1000/1000"},
        {"TM5R08", "4", false, false, false, GPIO_LED_PWN, GPIO_LED_BAT, "on", "1000/1000"},
        {"TM5R08", "80", true, false, false, GPIO_LED_PWN, GPIO_LED_BAT, "1000/1000", "on"},
        {"TM5R08", "99", true, false, false, GPIO_LED_PWN, GPIO_LED_BAT, "1000/1000", "on"},
        {"TM5R08", "100", true, false, false, GPIO_LED_PWN, GPIO_LED_BAT, "on", "on"},
        {"TM5R08", "garbage", true, false, false, GPIO_LED_PWN, GPIO_LED_BAT, "on", "on"}, // 101: full
        // Only charging: the screen MCU of TM5R08 shows it; P31 has none.
        {"TM5R08", "80", true, true, false, GPIO_LED_PWN, GPIO_LED_BAT, "off", "off"},
        {"P31", "80", true, true, false, GPIO_LED_PWN, GPIO_LED_BAT, "on", "1000/1000"},
        {"P31", "100", true, true, false, GPIO_LED_PWN, GPIO_LED_BAT, "on", "on"},
        {"TM5R01", "100", true, true, false, GPIO_LED_RTK, GPIO_LED_BAT, "on", "on"},
        {"TM5R01", "30", true, true, false, GPIO_LED_RTK, GPIO_LED_BAT, "1000/1000", "off"},
        {"TM5R01", "50", true, true, false, GPIO_LED_RTK, GPIO_LED_BAT, "1000/1000", "off"},
        {"TM5R01", "51", true, true, false, GPIO_LED_RTK, GPIO_LED_BAT, "on", "1000/1000"},
        {"TM5R01", "garbage", true, true, false, GPIO_LED_RTK, GPIO_LED_BAT, "on", "on"},
        {"TM5R01", "80", true, true, true, GPIO_LED_RTK, GPIO_LED_BAT, "off", "off"}, // charger too hot
        {"TM5R01", "10", false, false, false, GPIO_LED_PWN, GPIO_LED_BAT, "on", "off"},
        {"TM5R13", "10", false, false, false, GPIO_LED_PWN, GPIO_LED_BAT, "on", "off"}, // VHQ31_BOARD
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hw) + " " + c.capacity + (c.supply ? " supply" : " battery") +
                     (c.charging_only ? " charging" : "") + (c.hot ? " hot" : ""));
        Fresh(c.hw);
        Power(c.capacity, c.supply, c.charging_only);
        bat_temp_protect = c.hot;
        Run(2, {}); // past the charging flash
        std::vector<std::string> got = Run(6, {c.line_a, c.line_b});
        EXPECT_EQ(Pattern(got[0]), c.a) << got[0];
        EXPECT_EQ(Pattern(got[1]), c.b) << got[1];
        EXPECT_EQ(GetGpioCtrlAllFlag(), 0);
    }
}

// A charging-only unit greets with one all-LED blink; the charging pattern
// follows at once.
TEST_F(MonitorTest, ChargingOnlyStartsWithOneShortAllLedBlink)
{
    Fresh("P31");
    Power("80", true, true);
    std::vector<std::string> got = Run(3, {GPIO_LED_SAT, GPIO_LED_PWN});
    EXPECT_EQ(got[0].substr(0, 3), "100") << got[0];
    EXPECT_EQ(Rises("0" + got[0]), 1) << got[0];
    EXPECT_EQ(got[1].substr(0, 2), "10") << got[1];
    EXPECT_EQ(got[1].substr(3), std::string(got[1].size() - 3, '1')) << got[1];
}

// Every change from a supply to the battery gives PWN its steady light back,
// also the second time.
TEST_F(MonitorTest, PwnSteadyOnEveryChangeToBattery)
{
    Fresh("TM5R08");
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        Power("80", true);
        EXPECT_EQ(Pattern(Run(5, {GPIO_LED_PWN})[0]), "1000/1000");
        Power("80", false);
        EXPECT_EQ(Pattern(Run(5, {GPIO_LED_PWN})[0]), "on");
    }
}

// Below 5 % the beeper warns twice every twelfth pass and the monitor
// pauses 1.7 s after it.
TEST_F(MonitorTest, VeryLowBatteryWarnsEveryTwelfthPass)
{
    Fresh("TM5R08");
    Power("3", false);
    std::vector<int> pauses;
    std::string beep;
    on_step = [&] { beep += ReadFile("/sys/class/pwm/pwmchip1/pwm0/enable")[0]; };
    for (int i = 0; i < 24; i++) {
        pauses.push_back(BatteryHandlePass(&m_));
        Sleep(1000 + pauses.back());
    }
    on_step = nullptr;
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(pauses[i], i % 12 == 11 ? 1700 : 0) << i;
    EXPECT_EQ(Rises("0" + beep), 4) << beep;
    EXPECT_NE(beep.find("0001110000011100"), std::string::npos) << beep; // 300 on, 500 off
}

TEST_F(MonitorTest, LowBatteryShutdownNeedsTwoReadingsOnBattery)
{
    struct Reading {
        const char *capacity;
        bool supply;
    };
    struct Case {
        const char *name;
        std::vector<Reading> readings;
        int at; // pass (from 1) that switches off; 0: none
    } cases[] = {
        {"two at 1 %", {{"1", false}, {"1", false}}, 2},
        {"asked once", {{"1", false}, {"1", false}, {"1", false}, {"0", false}, {"1", false}}, 2},
        {"not in a row", {{"1", false}, {"3", false}, {"1", false}}, 0},
        {"in a row later", {{"1", false}, {"3", false}, {"1", false}, {"1", false}}, 4},
        {"on a supply", {{"1", true}, {"1", true}, {"1", true}}, 0},
        {"supply between", {{"1", false}, {"1", true}, {"1", false}}, 0},
        {"2 % is enough", {{"2", false}, {"2", false}, {"2", false}}, 0},
        {"unreadable", {{"x", false}, {"x", false}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh("TM5R08");
        SystemOffFlag = 0;
        SetGpioCtrlAllFlag(0);
        SetLine(GPIO_SYS_OFF, 0);
        size_t stops = HostStopLog().size();
        size_t logged = Logs().size();
        int at = 0;
        for (size_t i = 0; i < c.readings.size(); i++) {
            Power(c.readings[i].capacity, c.readings[i].supply);
            BatteryHandlePass(&m_);
            Sleep(1000);
            if (at == 0 && HostStopLog().size() > stops)
                at = (int)i + 1;
        }
        EXPECT_EQ(at, c.at);
        EXPECT_EQ(HostStopLog().size() - stops, c.at ? 1u : 0u);
        EXPECT_EQ(Count(Logs().substr(logged), "battery low, system close !!!\r\n"), c.at ? 1 : 0);
        EXPECT_EQ(Line(GPIO_SYS_OFF), c.at ? 1 : 0);
    }
}

// A connected controller hears of each change of the supply and capacity.
TEST_F(MonitorTest, EventsOnChangeToTheController)
{
    Fresh("TM5R08");
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    for (int id : {EVENT_ID_EXT_POWER, EVENT_ID_BatteryAStatus, EVENT_ID_BatteryBStatus})
        send_switch_event_msg((uint8_t)id, 200, 0);
    DrainReplies();
    struct Step {
        const char *capacity;
        bool supply;
        std::vector<std::pair<int, int>> events;
        int flag;
    } steps[] = {
        {"80", false, {{64, 0}, {47, 80}, {48, 80}}, 0},
        {"80", false, {}, 0},
        {"79", false, {{47, 79}, {48, 79}}, 0},
        {"79", true, {{64, 1}}, 1},
        {"bad", true, {{47, 101}, {48, 101}}, 1},
    };
    std::string stream;
    for (const Step &st : steps) {
        SCOPED_TRACE(std::string(st.capacity) + (st.supply ? " supply" : " battery"));
        Power(st.capacity, st.supply);
        BatteryHandlePass(&m_);
        std::vector<std::pair<int, int>> got;
        for (const std::string &f : DrainReplies()) {
            stream += f;
            ASSERT_EQ(f.size(), 36u);
            ASSERT_EQ((uint8_t)f[4] | (uint8_t)f[5] << 8, 1320);
            got.push_back({(uint8_t)f[29], (uint8_t)f[30]});
        }
        EXPECT_EQ(got, st.events);
        int pct = std::string(st.capacity) == "bad" ? 101 : atoi(st.capacity);
        EXPECT_EQ(BatStateMsg.bat1_percent.load(), pct);
        EXPECT_EQ(BatStateMsg.bat2_percent.load(), pct);
        EXPECT_EQ(BatStateMsg.bat_voltage_flag.load(), st.flag);
    }
    std::string walk = PythonFrameWalk(root_, stream);
    EXPECT_EQ(Count(walk, "1320 36 ok\n"), 8) << walk;
    std::string trace = ConvbinTrace(root_, stream);
    EXPECT_NE(trace.find("decode_oem4: type=1320 "), std::string::npos);
    EXPECT_EQ(trace.find("crc error"), std::string::npos) << trace;
    SetDisConnectType(CONNECT_TYPE_BT);
    DrainReplies();
}

// Only charging, or before the start pattern has played: the capacity is
// published, nothing is sent.
TEST_F(MonitorTest, NoEventsWhileOnlyChargingOrBeforeTheStartPattern)
{
    Fresh("TM5R08");
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    send_switch_event_msg(EVENT_ID_BatteryAStatus, 200, 0);
    DrainReplies();
    Power("42", true, true);
    BatteryHandlePass(&m_);
    Power("43", true, false);
    StartUpLedFlag = 0;
    BatteryHandlePass(&m_);
    EXPECT_EQ(DrainReplies().size(), 0u);
    EXPECT_EQ(BatStateMsg.bat1_percent.load(), 43);
    SetDisConnectType(CONNECT_TYPE_BT);
    DrainReplies();
}

// ---- the three threads ---------------------------------------------------------------

// On the laid-out unit (a PC on USB, 80 %): the port opens, the handshake
// settles on the 5 V current, the monitor publishes; a stop ends all three.
TEST_F(PowerTest, ThreadsRunTogetherAndEndOnStop)
{
    PlatSetClockOps(nullptr);
    Board("TM5R08");
    SimPty usb;
    ASSERT_EQ(SimPtyOpen(&usb), 0);
    ASSERT_EQ(SimPtyLink(usb, root_, USB_UART_DEV), 0);
    UartClosePort(&UsbVirtualUartInfo);
    HostI2cSetRegister(CHARGE_I2C_BUS, CHARGE_ADDR_RT9492, 0x1F, 0);
    for (void *(*fn)(void *) : {UsbChargeDetThread, QuickChargeThread, BatteryHandleThread})
        ASSERT_EQ(StartWorkThread(fn, nullptr, 262144), 0);
    bool done = false;
    for (int i = 0; i < 800 && !done; i++) {
        done = BatStateMsg.bat1_percent == 80 && BatStateMsg.bat_voltage_flag == 1 && flag_qc == 1 &&
               UsbVirtualUartInfo.fd >= 0;
        usleep(10000);
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(Map(CHARGE_ADDR_RT9492, 0x04), CHARGE_CURRENT_0A8);
    auto t0 = std::chrono::steady_clock::now();
    StopWorkThreads();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
    UartClosePort(&UsbVirtualUartInfo);
    SimPtyClose(&usb);
}

} // namespace
