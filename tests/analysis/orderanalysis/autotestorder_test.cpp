// The factory self test on a bare product, watched on the USB serial port;
// the calibration files it reads.
#include "analysis/orderanalysis/autotestorder.h"

#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/init.h"
#include "common/init/pending_ins.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/battery/battery.h"
#include "module/bt/bt.h"
#include "module/calib/calibfile.h"
#include "module/wifi/wifi.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/fake_clock.h"
#include "support/product_id.h"
#include "support/test_root.h"
#include "support/unit_port.h"
#include "support/wait.h"

namespace {

const char kDone[] = "Auto test done.\r\n";

// The fake clock with a look at each sleep: what the unit does while the
// test waits.
std::function<void(unsigned)> s_on_sleep;

uint64_t HookMono(void) { return FakeClock::mono_ms; }
void HookSleep(unsigned ms)
{
    FakeClock::mono_ms += ms;
    FakeClock::slept_ms += ms;
    if (s_on_sleep)
        s_on_sleep(ms);
}
void HookWall(struct timespec *ts)
{
    ts->tv_sec = (time_t)FakeClock::wall_s.load();
    ts->tv_nsec = 0;
}
int HookSetWall(const struct timespec *) { return 0; }
const PlatClockOps kHookClock = {HookMono, HookSleep, HookWall, HookSetWall};

class AutoTestTest : public TestRoot {
public:
    void Calib(const char *path, const char *text) const { WriteFile(path, text); }
    // A camera fitted with its calibration file (none when text is null).
    void Camera(uint8_t bit, const char *text) const
    {
        DevInfo.camera_feature = bit;
        if (text != nullptr)
            WriteFile(bit == CAMERA_BOTTOM ? ROD_TIP_PIXEL_FILE : CAMERA_LASER_PARA_FILE, text);
    }
    // The laser fitted with its angle file (none when text is null).
    void Laser(const char *text) const
    {
        DevInfo.laser_status = 1;
        if (text != nullptr)
            WriteFile(LASER_ANGLE_FILE, text);
    }
    static void Version(int item, const char *text)
    {
        char v[64] = "";
        snprintf(v, sizeof(v), "%s", text);
        SetReceiverConfigParaToSharedMemory(item, v);
    }
    static void Sim(uint8_t state)
    {
        DataCallInfo info;
        memset(&info, 0, sizeof(info));
        info.sim_state = state;
        SetMonitorParaToSharedMemory(ENTRY_CALL_INFO, &info);
    }
    static void Fix(uint8_t status)
    {
        GGAInfo gga;
        memset(&gga, 0, sizeof(gga));
        gga.fix_status = status;
        SetGNSSInfoToSharedMemory(ENTRY_GGA, &gga);
    }
    // The charger's state and temperature registers, as the chip shows them.
    static void Charger(int state_reg, int temp_reg)
    {
        InitChargeChip();
        HostI2cSetRegister(CHARGE_I2C_BUS, CHARGE_ADDR_RT9492, 0x1C, state_reg);
        HostI2cSetRegister(CHARGE_I2C_BUS, CHARGE_ADDR_RT9492, 0x1F, temp_reg);
    }
    // The access point up, so that only the steps under test can fail.
    static void WifiUp()
    {
        HostScriptCommand("pidof dnsmasq", 0, "1234\n");
        HostScriptCommand("ifconfig", 0, "wlan0     Link encap:Ethernet\n");
        ASSERT_EQ(WifiApSetUp(), 0);
    }

protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(SetUpProductUnit("TM5R08V1.0"), 0);
        // Stubbed product: none of the optional parts.
        DevInfo.Radio_status = DevInfo.Lcd_status = DevInfo.net_status = 0;
        DevInfo.laser_status = DevInfo.Ins_status = DevInfo.camera_feature = 0;
        char version[64] = "OEM7 7.08.10";
        SetReceiverConfigParaToSharedMemory(ENTRY_GNSS_VERSION, version);
        HostScriptCommand("df -h", 0,
                          "Filesystem Size Used Avail Use% Mounted on\n"
                          "/dev/root 1.0G 500M 500M 50% /\n"
                          "/dev/mmcblk0p9 6.8G 1.0G 5.8G 15% /mnt/mmc/mmcblk0\n"
                          "tmpfs 100M 0 100M 0% /tmp\n");
        WriteFile(POLE_XY_FILE, "PoleXY:0.012,-0.034\r\n");
        SetBtInitState(true);
        SetSystemInitFlag(1);
        autotest_is_running = 0;
        GpioCtrlReset();
        GpioCtrlCfgInit();
        HostClearCommandLog();
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
    }
    void TearDown() override
    {
        StopWorkThreads();
        s_on_sleep = nullptr;
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        FakeClock::Uninstall();
        SetBtInitState(false);
        TestRoot::TearDown();
    }
    // Runs the test from the service port; its whole report.
    std::string RunTest(std::function<void(unsigned)> on_sleep = nullptr)
    {
        FakeClock::Install();
        if (on_sleep) {
            s_on_sleep = on_sleep;
            PlatSetClockOps(&kHookClock);
        }
        std::string line = "log autotest\r\n";
        EXPECT_EQ(AutoTest(&line[0], (int)line.size(), SOURCE_PC), 0);
        std::string out = SimReadUntil(usb_.master, kDone, 5000);
        EXPECT_TRUE(WaitUntil([] { return autotest_is_running == 0; }, 2000));
        return out;
    }
    static std::vector<std::string> Headings(const std::string &report)
    {
        std::vector<std::string> h;
        size_t p = 0;
        while (p < report.size()) {
            size_t e = report.find("\r\n", p);
            if (e == std::string::npos)
                break;
            std::string l = report.substr(p, e - p);
            if (!l.empty() && isdigit((unsigned char)l[0]) && l.find('.') != std::string::npos &&
                l.back() == ':')
                h.push_back(l);
            p = e + 2;
        }
        return h;
    }
    // Step name -> what the step wrote after its heading.
    static std::map<std::string, std::string> Sections(const std::string &report)
    {
        std::map<std::string, std::string> m;
        std::string step;
        size_t p = 0;
        for (size_t e; (e = report.find("\r\n", p)) != std::string::npos; p = e + 2) {
            std::string l = report.substr(p, e - p);
            size_t dot = l.find('.');
            if (!l.empty() && isdigit((unsigned char)l[0]) && dot != std::string::npos && l.back() == ':')
                step = l.substr(dot + 1, l.size() - dot - 2);
            else if (l == "Auto test done.")
                step.clear();
            else if (!step.empty())
                m[step] += l + "\r\n";
        }
        return m;
    }
    static GpioCtrlCfg_S Beeper()
    {
        pthread_mutex_lock(&g_GpioCtrlMutex);
        GpioCtrlCfg_S c = GpioCtrlCfgArray[GPIO_CTRL_BEEP];
        pthread_mutex_unlock(&g_GpioCtrlMutex);
        return c;
    }
    SimPty usb_;
};

// Wi-Fi never starts here: one failure, the beeper left on.
TEST_F(AutoTestTest, BareUnitReportsSixStepsAndLeavesTheBeeperOn)
{
    std::string out = RunTest();
    EXPECT_EQ(out.find("Auto test start.\r\n"), 0u) << out;
    EXPECT_EQ(Headings(out), (std::vector<std::string>{"1.GNSS:", "2.EMMC:", "3.BT:", "4.WiFi:",
                                                        "5.Charge:", "6.Pole_XY:"}));
    for (const char *t : {"GNSS version:OEM7 7.08.10\r\n",
                          "Filesystem Size Used Avail Use% Mounted on\n",
                          "/dev/mmcblk0p9 6.8G 1.0G 5.8G 15% /mnt/mmc/mmcblk0\n",
                          "BT name:", "WiFi initing...\r\nWiFi initing...\r\nWiFi initing...\r\n"
                          "WiFi initing...\r\nInit WiFi failed!\r\n",
                          "Charge state detecting...\r\n", "Pole_X:0.012000, Pole_Y:-0.034000\r\n"})
        EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
    EXPECT_EQ(out.find("/dev/root"), std::string::npos) << out; // only the lines that matter
    EXPECT_EQ(out.find("tmpfs"), std::string::npos) << out;      // reading stops at the partition
    EXPECT_EQ(out.find("BT initing"), std::string::npos) << out;
    EXPECT_EQ(Beeper().status, GPIO_CTRL_ON);

    // Mounted, erased, listed, unmounted, and mounted again for the recorder.
    std::vector<std::string> cmds;
    for (const std::string &c : HostCommandLog())
        if (c.rfind("mount", 0) == 0 || c.rfind("umount", 0) == 0 || c.rfind("df", 0) == 0)
            cmds.push_back(c);
    EXPECT_EQ(cmds, (std::vector<std::string>{"mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0/", "df -h",
                                              "umount -lf /dev/mmcblk0p9",
                                              "mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0/", "df"}));
}

TEST_F(AutoTestTest, CleanRunBlinksOnceAndFailuresAreReported)
{
    HostScriptCommand("pidof dnsmasq", 0, "1234\n");
    HostScriptCommand("ifconfig", 0, "wlan0     Link encap:Ethernet\n");
    ASSERT_EQ(WifiApSetUp(), 0);
    std::string out = RunTest();
    EXPECT_NE(out.find("WiFi name:"), std::string::npos) << out;
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    GpioCtrlCfg_S b = Beeper();
    EXPECT_EQ(b.on_time, 1000);
    EXPECT_EQ(b.off_time, 1000);
    EXPECT_EQ(b.loop_count, 1);
    EXPECT_NE(b.status, GPIO_CTRL_ON);

    // Each step's failure: its text, the beeper on.
    HostScriptCommand("df -h", 0, "Filesystem Size Used Avail Use% Mounted on\n/dev/root 1G 1G 0 100% /\n");
    HostScriptCommand("ifconfig", 0, "eth0 Link\n");
    SetBtInitState(false);
    WriteFile(POLE_XY_FILE, "PoleXY:0,1\r\n");
    out = RunTest();
    for (const char *t : {"EMMC mount failed!\r\n",
                          "BT initing...\r\nBT initing...\r\nBT initing...\r\nBT initing...\r\n"
                          "Init BT failed!\r\n",
                          "Init WiFi failed!Can't find wlan0!\r\n", "Pole_XY Config error!\r\n"})
        EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
    EXPECT_GE(FakeClock::slept_ms.load(), 8000u); // the four Bluetooth waits
    EXPECT_EQ(Beeper().status, GPIO_CTRL_ON);
}

// The flag is claimed by the command itself: a second request during the
// start delay is refused, and the flag is free again once the test ended.
TEST_F(AutoTestTest, SecondRequestWhileRunningIsRefused)
{
    SetSystemInitFlag(0); // the test ends at once after its start delay
    std::string line = "log autotest\r\n";
    ASSERT_EQ(AutoTest(&line[0], (int)line.size(), SOURCE_PC), 0);
    EXPECT_EQ(autotest_is_running.load(), 1);
    line = "log autotest\r\n";
    EXPECT_EQ(AutoTest(&line[0], (int)line.size(), SOURCE_EXT_RADIO), 0);
    std::string out = SimReadUntil(usb_.master, "later!\r\n", 300);
    EXPECT_EQ(out, "Auto test is running! Please try again later!\r\n");
    out = SimReadUntil(usb_.master, "Initing...Please try again later!\r\n", 3000);
    EXPECT_EQ(out, "Initing...Please try again later!\r\n");
    EXPECT_TRUE(WaitUntil([] { return autotest_is_running == 0; }, 2000));
}

TEST_F(AutoTestTest, RefusedFromTheWirelessLinks)
{
    for (Source_E s : {SOURCE_BT, SOURCE_WIFI}) {
        std::string line = "log autotest\r\n";
        EXPECT_EQ(AutoTest(&line[0], (int)line.size(), s), -1) << s;
        EXPECT_EQ(autotest_is_running.load(), 0) << s;
    }
    EXPECT_EQ(SimReadFor(usb_.master, 800), "");
    EXPECT_TRUE(HostCommandLog().empty());
    EXPECT_NE(Logs().find("log autotest ignored"), std::string::npos);
}

// One optional part fitted (or a state set) per case, the access point up so
// that only the step under test decides the verdict.
struct StepCase {
    const char *name;
    void (*set_up)(AutoTestTest &t);
    std::vector<std::string> headings;
    std::vector<std::pair<std::string, std::string>> texts; // step, what it wrote
    bool clean;
    unsigned slept_ms; // the start delay and the step's own waits
};

const std::vector<std::string> kWith4G = {"1.GNSS:", "2.EMMC:", "3.BT:", "4.WiFi:", "5.Charge:", "6.4G:",
                                          "7.Pole_XY:"};
const std::vector<std::string> kWithRadioLcd = {"1.Radio:", "2.LCD:",    "3.GNSS:",  "4.EMMC:",
                                                "5.BT:",    "6.WiFi:",   "7.Charge:", "8.Pole_XY:"};
const std::vector<std::string> kWithLaser = {"1.GNSS:",   "2.EMMC:",  "3.BT:",          "4.WiFi:",
                                             "5.Charge:", "6.Laser:", "7.Laser Angle:", "8.Pole_XY:"};
const std::vector<std::string> kWithIns = {"1.GNSS:",   "2.EMMC:",   "3.BT:",      "4.WiFi:",
                                           "5.Charge:", "6.INSRTK:", "7.Pole_XY:"};
const std::vector<std::string> kWithBottom = {"1.GNSS:",   "2.EMMC:",          "3.BT:",     "4.WiFi:",
                                              "5.Charge:", "6.Rod Tip Pixel:", "7.Pole_XY:"};
const std::vector<std::string> kWithSide = {"1.GNSS:",   "2.EMMC:",            "3.BT:",     "4.WiFi:",
                                            "5.Charge:", "6.Cam Laser Pixel:", "7.Pole_XY:"};
const std::vector<std::string> kBare = {"1.GNSS:", "2.EMMC:", "3.BT:", "4.WiFi:", "5.Charge:", "6.Pole_XY:"};

// Eight reads half a second apart, then a second for the bridge to settle.
const unsigned kLaserWaits = 500 + 8 * 500 + 1000;

const StepCase kStepCases[] = {
    {"RadioAndLcdVersions",
     [](AutoTestTest &) {
         DevInfo.Radio_status = DevInfo.Lcd_status = 1;
         AutoTestTest::Version(ENTRY_RADIO_VERSION, "V2.16");
         AutoTestTest::Version(ENTRY_DISPLAY_VERSION, "LCD106");
     },
     kWithRadioLcd, {{"Radio", "Radio version:V2.16\r\n"}, {"LCD", "Lcd version:LCD106\r\n"}}, true, 500},
    {"RadioAndLcdEmpty", [](AutoTestTest &) { DevInfo.Radio_status = DevInfo.Lcd_status = 1; }, kWithRadioLcd,
     {{"Radio", "Read radio infor failed!\r\n"}, {"LCD", "Read lcd infor failed!\r\n"}}, false, 500},
    {"SimPresent",
     [](AutoTestTest &) {
         DevInfo.net_status = 1;
         AutoTestTest::Sim(1);
     },
     kWith4G, {{"4G", "SimState:OK\r\n"}}, true, 500},
    {"NoSim",
     [](AutoTestTest &) {
         DevInfo.net_status = 1;
         AutoTestTest::Sim(0);
     },
     kWith4G, {{"4G", "SimState:ERR\r\n"}}, false, 500},
    // Nothing ranges until the laser subsystem exists: the laser step always fails.
    {"LaserWithAngles", [](AutoTestTest &t) { t.Laser("LaserAngle:1,2\r\n"); }, kWithLaser,
     {{"Laser", "Laser:get data error!\r\n"}, {"Laser Angle", "LaserAngle:1.000000,2.000000\r\n"}}, false,
     kLaserWaits},
    {"LaserZeroAngle", [](AutoTestTest &t) { t.Laser("LaserAngle:0,1\r\n"); }, kWithLaser,
     {{"Laser Angle", "Laser Angle Config error!\r\n"}}, false, kLaserWaits},
    {"LaserNoAngleFile", [](AutoTestTest &t) { t.Laser(nullptr); }, kWithLaser,
     {{"Laser Angle", "Laser Angle Config error!\r\n"}}, false, kLaserWaits},
    // A fix present at once: no waiting.
    {"InsWithFix",
     [](AutoTestTest &) {
         DevInfo.Ins_status = 1;
         AutoTestTest::Fix(4);
     },
     kWithIns, {{"INSRTK", ""}}, true, 500},
    {"InsWithoutFix", [](AutoTestTest &) { DevInfo.Ins_status = 1; }, kWithIns,
     {{"INSRTK", "IMU Err!fix_status:0 get IMU data failed!\r\n"}}, false, 500 + 6 * 500},
    // The two cameras' calibration files: good, a zero value, missing.
    {"RodTipPixel", [](AutoTestTest &t) { t.Camera(CAMERA_BOTTOM, "RodTipPixel:640,480\r\n"); },
     kWithBottom, {{"Rod Tip Pixel", "RodTipPixel:640,480\r\n"}}, true, 500},
    {"CamLaserPixel", [](AutoTestTest &t) { t.Camera(CAMERA_SIDE, "CameraAndLaserPara:0.5,-0.25,12.5,1280,720\r\n"); },
     kWithSide, {{"Cam Laser Pixel", "CameraAndLaserPara:0.500000,-0.250000,12.500000,1280,720\r\n"}}, true, 500},
    {"RodTipPixelZero", [](AutoTestTest &t) { t.Camera(CAMERA_BOTTOM, "RodTipPixel:640,0\r\n"); },
     kWithBottom, {{"Rod Tip Pixel", "Rod Tip Pixel Config error!\r\n"}}, false, 500},
    {"CamLaserPixelZero", [](AutoTestTest &t) { t.Camera(CAMERA_SIDE, "CameraAndLaserPara:0.5,-0.25,12.5,0,720\r\n"); },
     kWithSide, {{"Cam Laser Pixel", "Cam Laser Pixel Config error!\r\n"}}, false, 500},
    {"RodTipPixelMissing", [](AutoTestTest &t) { t.Camera(CAMERA_BOTTOM, nullptr); }, kWithBottom,
     {{"Rod Tip Pixel", "Rod Tip Pixel Config error!\r\n"}}, false, 500},
    {"CamLaserPixelMissing", [](AutoTestTest &t) { t.Camera(CAMERA_SIDE, nullptr); }, kWithSide,
     {{"Cam Laser Pixel", "Cam Laser Pixel Config error!\r\n"}}, false, 500},
    // Read, but not a usable offset.
    {"PoleXYNotFinite", [](AutoTestTest &t) { t.Calib(POLE_XY_FILE, "PoleXY:inf,0.5\r\n"); }, kBare,
     {{"Pole_XY", "Pole_XY Config error!\r\n"}}, false, 500},
    // The charge step only reports: the charger's state bits 5..7 and its
    // hot bit.
    {"NoCharge", [](AutoTestTest &) { AutoTestTest::Charger(0x00, 0x00); }, kBare,
     {{"Charge", "Charge state detecting...\r\nNo charge!\r\nNo charge temperature protect!\r\n"}}, true, 500},
    {"Charging", [](AutoTestTest &) { AutoTestTest::Charger(0x60, 0x00); }, kBare,
     {{"Charge", "Charge state detecting...\r\nCharging...\r\nNo charge temperature protect!\r\n"}}, true, 500},
    {"ChargeDone", [](AutoTestTest &) { AutoTestTest::Charger(0xE0, 0x00); }, kBare,
     {{"Charge", "Charge state detecting...\r\nCharge done!\r\nNo charge temperature protect!\r\n"}}, true, 500},
    {"ChargeTooHot", [](AutoTestTest &) { AutoTestTest::Charger(0x00, 0x01); }, kBare,
     {{"Charge", "Charge state detecting...\r\nNo charge!\r\nCharge temperature protecting!\r\n"}}, true, 500},
};

void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

class AutoTestSteps : public AutoTestTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(AutoTestSteps, StepPassesOrFailsAndDecidesTheVerdict)
{
    const StepCase &c = GetParam();
    WifiUp();
    c.set_up(*this);
    std::string out = RunTest();
    EXPECT_EQ(Headings(out), c.headings) << out;
    std::map<std::string, std::string> sections = Sections(out);
    for (const auto &t : c.texts)
        EXPECT_EQ(sections[t.first], t.second + "\r\n") << t.first << "\n" << out;
    EXPECT_EQ(FakeClock::slept_ms.load(), c.slept_ms);
    GpioCtrlCfg_S b = Beeper();
    if (c.clean) {
        for (const char *f : {"ailed", "rror", "ERR"})
            EXPECT_EQ(out.find(f), std::string::npos) << f << "\n" << out;
        EXPECT_EQ(b.loop_count, 1);
        EXPECT_NE(b.status, GPIO_CTRL_ON);
    } else {
        EXPECT_EQ(b.status, GPIO_CTRL_ON);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoTestSteps, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase> &i) { return std::string(i.param.name); });

// A unit with every optional part (the product as identified): all
// fourteen steps, in their order.
TEST_F(AutoTestTest, FullyFittedUnitNumbersEveryStep)
{
    IdentifyProduct("TM5R08V1.0");
    ASSERT_TRUE(DevCheckRadio() && DevCheckLcd() && DevCheckNet() && DevCheckLaser() && DevCheckIns());
    ASSERT_EQ(GetCameraFeature(), CAMERA_BOTTOM | CAMERA_SIDE);
    std::string out = RunTest();
    EXPECT_EQ(Headings(out),
              (std::vector<std::string>{"1.Radio:", "2.LCD:", "3.GNSS:", "4.EMMC:", "5.BT:", "6.WiFi:", "7.Charge:",
                                        "8.4G:", "9.Laser:", "10.INSRTK:", "11.Rod Tip Pixel:",
                                        "12.Cam Laser Pixel:", "13.Laser Angle:", "14.Pole_XY:"}))
        << out;
}

// The laser answers on the USB serial bridge while it ranges; the bridge is
// back on the system before the next step.
TEST_F(AutoTestTest, LaserStepLendsTheUsbBridgeAndTakesItBack)
{
    DevInfo.laser_status = 1;
    std::mutex m;
    std::vector<std::pair<unsigned, int>> seen; // sleep, bridge during it
    std::string out = RunTest([&](unsigned ms) {
        std::lock_guard<std::mutex> l(m);
        seen.push_back({ms, GetUsbSerialConnectChannel()});
    });
    std::lock_guard<std::mutex> l(m);
    std::vector<std::pair<unsigned, int>> laser;
    for (const auto &s : seen)
        if (s.second == USB_SER_LASER)
            laser.push_back(s);
    EXPECT_EQ(laser, (std::vector<std::pair<unsigned, int>>(8, {500u, (int)USB_SER_LASER})));
    auto back = std::find(seen.begin(), seen.end(), std::make_pair(1000u, (int)USB_SER_OS));
    EXPECT_NE(back, seen.end());
    EXPECT_TRUE(back != seen.end() && back != seen.begin() && (back - 1)->second == USB_SER_LASER);
    EXPECT_EQ(GetUsbSerialConnectChannel(), USB_SER_OS);
    EXPECT_NE(Sections(out)["Laser"].find("Laser:get data error!\r\n"), std::string::npos) << out;
}

// The LEMO port as a pipe in packet mode, kept full: the unit writes each
// debug line to the USB port and then blocks here until the test takes one
// packet, so the test sees the unit stand still right after every line.
class HeldLemo {
public:
    HeldLemo()
    {
        if (pipe2(fd_, O_DIRECT | O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        fcntl(fd_[1], F_SETPIPE_SZ, 4096);
        while (write(fd_[1], "", 1) == 1) {
        }
        fcntl(fd_[1], F_SETFL, O_DIRECT); // blocking, still a packet a write
        LemoRadioCOM1Info.fd = fd_[1];
    }
    // Lets the unit run to its end, whatever the test saw.
    ~HeldLemo()
    {
        for (uint64_t end = SimNowMs() + 20000; autotest_is_running != 0 && SimNowMs() < end;)
            Release(50);
        LemoRadioCOM1Info.fd = -1;
        for (int fd : fd_)
            if (fd >= 0)
                close(fd);
    }
    bool Ok() const { return fd_[1] >= 0 && LemoRadioCOM1Info.fd == fd_[1]; }
    // One line further: the unit goes on to the end of its next line.
    void Release(int ms)
    {
        struct pollfd p = {fd_[0], POLLIN, 0};
        char packet[4096];
        if (poll(&p, 1, ms) == 1)
            (void)!read(fd_[0], packet, sizeof(packet));
    }

private:
    int fd_[2] = {-1, -1};
};

// The tester answers a heading at once: the bridge must belong to the step's
// device by the time its heading goes out, and be back with the system by
// the next line.
TEST_F(AutoTestTest, LaserHeadingGoesOutWithTheBridgeTaken)
{
    DevInfo.laser_status = 1;
    WifiUp();
    HeldLemo lemo;
    ASSERT_TRUE(lemo.Ok());
    FakeClock::Install();
    std::string line = "log autotest\r\n";
    ASSERT_EQ(AutoTest(&line[0], (int)line.size(), SOURCE_PC), 0);
    std::vector<std::pair<std::string, int>> seen; // each line, the bridge while the unit stood after it
    std::string report;
    while (report.find(kDone) == std::string::npos) {
        std::string next;
        for (uint64_t end = SimNowMs() + 10000; (next.empty() || next.back() != '\n') && SimNowMs() < end;)
            next += SimReadFor(usb_.master, 50);
        ASSERT_FALSE(next.empty()) << report;
        seen.push_back({next, GetUsbSerialConnectChannel()});
        report += next;
        lemo.Release(10000);
    }
    std::vector<std::string> laser;
    for (const auto &s : seen)
        if (s.second == USB_SER_LASER)
            laser.push_back(s.first);
    EXPECT_EQ(laser, std::vector<std::string>{"6.Laser:\r\n"}) << ::testing::PrintToString(seen);
    EXPECT_NE(report.find("6.Laser:\r\nLaser:get data error!\r\n"), std::string::npos) << report;
}

// No fix, but the IMU feeder takes its sample during the wait: the INS
// answers and the step passes.
TEST_F(AutoTestTest, InsStepPassesOnAnImuSample)
{
    DevInfo.Ins_status = 1;
    WifiUp();
    std::string out = RunTest([](unsigned ms) {
        if (ms == 500 && ins_debug == 2)
            ins_debug = 0;
    });
    EXPECT_EQ(Sections(out)["INSRTK"], "\r\n") << out;
    EXPECT_NE(Beeper().status, GPIO_CTRL_ON);
}

class CalibFileTest : public TestRoot {};

TEST_F(CalibFileTest, ReadersTakeTheirFormats)
{
    MakeDirs("/app");
    int x = -1, y = -1;
    EXPECT_FALSE(GetRodTipPixelFromConfig(&x, &y)); // missing
    WriteFile(ROD_TIP_PIXEL_FILE, "RodTipPixel:640,0\r\n");
    EXPECT_TRUE(GetRodTipPixelFromConfig(&x, &y));
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 0);

    double v[2] = {9, 9};
    EXPECT_EQ(GetLaserAngleConfig(v), 255);
    WriteFile(LASER_ANGLE_FILE, "LaserAngle:0,1\r\n");
    EXPECT_EQ(GetLaserAngleConfig(v), 0);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], 1.0);

    EXPECT_EQ(GetPoleXYFromFile(v), -1);
    WriteFile(POLE_XY_FILE, "PoleXY:1.5,-2.25\r\n");
    EXPECT_EQ(GetPoleXYFromFile(v), 0);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(v[1], -2.25);
}

// The pixels go into 16-bit fields: what does not fit is refused, not
// written past the field.
TEST_F(CalibFileTest, CameraLaserPixelsAreRangeChecked)
{
    MakeDirs("/app");
    LaserCalibrationAngle a;
    memset(&a, 0, sizeof(a));
    EXPECT_EQ(GetCameraAndLaserParaConfig2(&a), -1);
    const struct {
        const char *text;
        int rc;
        uint16_t x, y;
    } cases[] = {
        {"CameraAndLaserPara:0.5,-0.25,12.5,1280,720\r\n", 0, 1280, 720},
        {"CameraAndLaserPara:0.5,-0.25,12.5,65535,0\r\n", 0, 65535, 0},
        {"CameraAndLaserPara:0.5,-0.25,12.5,65536,720\r\n", -1, 0, 0},
        {"CameraAndLaserPara:0.5,-0.25,12.5,1280,-1\r\n", -1, 0, 0},
    };
    for (const auto &c : cases) {
        WriteFile(CAMERA_LASER_PARA_FILE, c.text);
        memset(&a, 0, sizeof(a));
        EXPECT_EQ(GetCameraAndLaserParaConfig2(&a), c.rc) << c.text;
        EXPECT_EQ(a.LaserPos.X, c.x) << c.text;
        EXPECT_EQ(a.LaserPos.Y, c.y) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(a.AngleX, 0.5);
            EXPECT_EQ(a.AngleY, -0.25);
            EXPECT_EQ(a.LaserPos.D, 12.5);
        }
    }
}

} // namespace
