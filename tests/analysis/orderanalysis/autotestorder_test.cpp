// The factory self test on a bare product, watched on the USB serial port;
// the calibration files it reads.
#include "analysis/orderanalysis/autotestorder.h"

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/init.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/bt/bt.h"
#include "module/calib/calibfile.h"
#include "module/wifi/wifi.h"
#include "platform/host/host.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/fake_clock.h"
#include "support/product_id.h"
#include "support/test_root.h"
#include "support/unit_port.h"
#include "support/wait.h"

namespace {

const char kDone[] = "Auto test done.\r\n";

class AutoTestTest : public TestRoot {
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
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        FakeClock::Uninstall();
        SetBtInitState(false);
        TestRoot::TearDown();
    }
    // Runs the test from the service port; its whole report.
    std::string RunTest()
    {
        FakeClock::Install();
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
