// The factory self test run from the USB service port of a running unit:
// the bare receiver, and the whole simulated unit under devsim with every
// step made to pass and to fail by the simulators.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/host.h"
#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/peer_io.h"
#include "support/shell.h"
#include "support/sim_device.h"
#include "support/web_peer.h"

namespace {

class AutoTestE2E : public SimDeviceTest {};

// The data partition mounted, listed, unmounted, and mounted again for the
// recorder, whatever the listing showed.
void ExpectEmmcCommands()
{
    std::vector<std::string> emmc;
    for (const std::string &c : HostCommandLog())
        if (c == "mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0/" || c == "df -h" || c == "umount -lf /dev/mmcblk0p9")
            emmc.push_back(c);
    EXPECT_EQ(emmc, (std::vector<std::string>{"mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0/", "df -h",
                                              "umount -lf /dev/mmcblk0p9",
                                              "mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0/"}));
}

TEST_F(AutoTestE2E, ServicePortRunsTheReport)
{
    ASSERT_EQ(StartReceiver(), 0);
    const std::string com2 = "com com2 921600\r\ncom com2 921600\r\nsaveconfig\r\n";
    ASSERT_NE(ReadUntil("gnss1", com2 + com2, 5000).find(com2 + com2), std::string::npos);
    ReadFor("usb", 300);

    // Refused with its text until the unit has finished starting.
    std::string out;
    for (int i = 0; i < 20 && out.find("Auto test start.\r\n") == std::string::npos; i++) {
        Send("usb", "log autotest\r\n");
        out = ReadUntil("usb", "Auto test start.\r\n", 1500);
    }
    size_t start = out.find("Auto test start.\r\n");
    ASSERT_NE(start, std::string::npos) << out;
    out = out.substr(start);
    Send("usb", "log autotest\r\n");
    out += ReadUntil("usb", "Auto test done.\r\n", 40000);
    EXPECT_NE(out.find("Auto test is running! Please try again later!\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Auto test start.\r\n", 1), std::string::npos) << out; // one run only
    for (const char *t : {"3.GNSS:\r\n", "4.EMMC:\r\n", "/dev/mmcblk0p9  7.3G  100M  7.2G   2% /mnt/mmc/mmcblk0\n",
                          "Charge state detecting...\r\n", "Auto test done.\r\n"})
        EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;

    ExpectEmmcCommands();
}

// A TM5R08 (every optional part) under devsim, watched from the USB port.
class AutoTestUnit : public TestRoot {
protected:
    void TearDown() override
    {
        if (usb_ >= 0)
            close(usb_);
        devsim_.Stop();
        TestRoot::TearDown();
    }
    void Start(const std::vector<std::string> &args, bool bluetooth)
    {
        std::vector<std::string> all = {"--receiver", RECEIVER_BIN, "--hw", "TM5R08V1.0"};
        all.insert(all.end(), args.begin(), args.end());
        if (bluetooth)
            all.insert(all.begin(), "--bluetooth");
        std::vector<SimPortEntry> ports;
        ASSERT_EQ(StartDevsimRun(&devsim_, root_, all, &ports), 0) << ReadWholeFile(root_ + "/devsim.out");
        const SimPortEntry *usb = SimFindPort(ports, "usb");
        ASSERT_NE(usb, nullptr);
        for (uint64_t end = SimNowMs() + 5000; usb_ < 0 && SimNowMs() < end; SimSleepMs(50))
            usb_ = SimConnectLoopback(usb->tcp_port, 1);
        ASSERT_GE(usb_, 0);
    }
    void Send(const std::string &line)
    {
        ASSERT_EQ(write(usb_, line.data(), line.size()), (ssize_t)line.size());
    }
    // What the USB port got up to and with needle (all of it, ms on).
    std::string ReadTo(const std::string &needle, int ms)
    {
        std::string got;
        PeerReadUntil(usb_, &got, needle, ms);
        return got;
    }
    // Asks until the unit has finished starting and the test begins; what
    // came from "Auto test start." on into *report.
    bool Begin(std::string *report)
    {
        for (int i = 0; i < 30; i++) {
            Send("log autotest\r\n");
            std::string got = ReadTo("Auto test start.\r\n", 1500);
            size_t at = got.find("Auto test start.\r\n");
            if (at != std::string::npos) {
                *report = got.substr(at);
                return true;
            }
        }
        return false;
    }
    // The beeper's PWM enable, as the line reads.
    std::string BeeperEnable() const
    {
        return ReadWholeFile(root_ + "/sys/class/pwm/pwmchip1/pwm0/enable");
    }
    // The lines in this order; other debug text of the unit may come
    // between them.
    static void ExpectInOrder(const std::string &report, const std::vector<std::string> &lines)
    {
        size_t at = 0;
        for (const std::string &l : lines) {
            size_t found = report.find(l, at);
            ASSERT_NE(found, std::string::npos) << l << "\n" << report.substr(at);
            at = found + l.size();
        }
    }
    SimReceiver devsim_;
    int usb_ = -1;
};

// Good calibration files, the phone's bus, a full battery on the charger;
// only the laser, which nothing ranges yet, fails. While it ranges the USB
// bridge belongs to the laser: a line from the port is handled but not
// answered as the system's; after it, it is again.
TEST_F(AutoTestUnit, EveryStepThatCanPassPasses)
{
    WriteFile("/app/RodTipPixelConfig.ini", "RodTipPixel:640,480\r\n");
    WriteFile("/app/CameraAndLaserParaConfig.ini", "CameraAndLaserPara:0.5,-0.25,12.5,1280,720\r\n");
    WriteFile("/app/LaserConfig.ini", "LaserAngle:1,2\r\n");
    WriteFile("/app/Pole_XY.ini", "PoleXY:0.012,-0.034\r\n");
    ASSERT_NO_FATAL_FAILURE(Start({"--capacity", "100"}, true));
    // The SIM as the web process sees it, once the modem reported it.
    for (uint64_t end = SimNowMs() + 20000; WebPeerGet("mon", 1096, "B") != "1" && SimNowMs() < end;)
        SimSleepMs(200);
    ASSERT_EQ(WebPeerGet("mon", 1096, "B"), "1");
    std::string before;
    ASSERT_TRUE(Begin(&before)) << ReadWholeFile(root_ + "/devsim.out");
    before += ReadTo("9.Laser:\r\n", 20000);
    Send("log os sn\r\n");
    std::string laser = ReadTo("Laser:get data error!\r\n", 10000);
    Send("log os sn\r\n");
    std::string after = ReadTo("Auto test done.\r\n", 10000);
    if (after.find("OS command accepted!") == std::string::npos)
        after += ReadTo("OS command accepted!\r\n", 2000);
    std::string report = before + laser + after;

    ExpectInOrder(report, {"Auto test start.\r\n", "1.Radio:\r\n", "Radio version:V2.16(W38G)\r\n", "2.LCD:\r\n",
                           "Lcd version:LCD106\r\n", "3.GNSS:\r\n", "GNSS version:OM7MR0810RN0000\r\n",
                           "4.EMMC:\r\n", "Filesystem      Size  Used Avail Use% Mounted on\n",
                           "/dev/mmcblk0p9  7.3G  100M  7.2G   2% /mnt/mmc/mmcblk0\n", "5.BT:\r\n",
                           "BT name:SIM000001\r\n", "6.WiFi:\r\n", "WiFi name:Ardent-SIM000001\r\n", "7.Charge:\r\n",
                           "Charge state detecting...\r\n", "Charge done!\r\n", "No charge temperature protect!\r\n",
                           "8.4G:\r\n", "SimState:OK\r\n", "9.Laser:\r\n", "Laser:get data error!\r\n",
                           "10.INSRTK:\r\n", "11.Rod Tip Pixel:\r\n", "RodTipPixel:640,480\r\n",
                           "12.Cam Laser Pixel:\r\n",
                           "CameraAndLaserPara:0.500000,-0.250000,12.500000,1280,720\r\n", "13.Laser Angle:\r\n",
                           "LaserAngle:1.000000,2.000000\r\n", "14.Pole_XY:\r\n",
                           "Pole_X:0.012000, Pole_Y:-0.034000\r\n", "Auto test done.\r\n"});
    // The laser's is the only failure.
    for (const char *f : {"ailed", "ERR", "IMU Err", "Config error"})
        EXPECT_EQ(report.find(f), std::string::npos) << f << "\n" << report;

    EXPECT_NE(laser.find("SN:SIM000001*HWV:"), std::string::npos) << laser;
    EXPECT_EQ(laser.find("OS command accepted!"), std::string::npos) << laser;
    EXPECT_NE(after.find("SN:SIM000001*HWV:"), std::string::npos) << after;
    EXPECT_NE(after.find("OS command accepted!\r\n"), std::string::npos) << after;

    // A failure leaves the beeper on.
    for (uint64_t end = SimNowMs() + 20000; BeeperEnable() != "1" && SimNowMs() < end;)
        SimSleepMs(50);
    SimSleepMs(1500);
    EXPECT_EQ(BeeperEnable(), "1");
}

// Silent radio and screen MCU, no Bluetooth, a data partition missing from
// "df -h", no wlan0, an overheated charger, no SIM, no satellites and bad or
// missing calibration files: every step fails but the charge report.
TEST_F(AutoTestUnit, EveryStepFails)
{
    WriteFile("/app/RodTipPixelConfig.ini", "RodTipPixel:640,0\r\n");
    WriteFile("/app/CameraAndLaserParaConfig.ini", "CameraAndLaserPara:0.5,-0.25,12.5,0,720\r\n");
    WriteFile("/app/LaserConfig.ini", "LaserAngle:0,1\r\n");
    ASSERT_NO_FATAL_FAILURE(Start({"--radio-board", "silent", "--mcu-no-version", "--modem-no-sim", "--gnss-sats",
                                   "0"},
                                  false));
    int status = -1;
    ShellOutput(std::string(DEVSIM_BIN) + " power --root " + root_ + " --temp hot", &status);
    ASSERT_EQ(status, 0);
    for (uint64_t end = SimNowMs() + 3000;
         SimStateValue(ReadWholeFile(root_ + "/host/sim/power"), "charge_state") != "0" && SimNowMs() < end;)
        SimSleepMs(50);
    // Later rules win over devsim's defaults.
    WriteFile("/host/commands.rules",
              ReadWholeFile(root_ + "/host/commands.rules") +
                  "0\tdf -h\tFilesystem      Size  Used Avail Use% Mounted on\\n/dev/root       1.9G  891M  991M  "
                  "48% /\\n\n"
                  "0\tifconfig\tlo        Link encap:Local Loopback\\n\n");

    std::string report;
    ASSERT_TRUE(Begin(&report)) << ReadWholeFile(root_ + "/devsim.out");
    // What the web process sees of the parts that did not answer.
    std::string peer = WebPeer("get:cfg:152:64s get:cfg:216:64s get:mon:1096:B");
    EXPECT_NE(peer.find("cfg:152=\n"), std::string::npos) << peer;
    EXPECT_NE(peer.find("cfg:216=\n"), std::string::npos) << peer;
    EXPECT_NE(peer.find("mon:1096=0\n"), std::string::npos) << peer;

    report += ReadTo("5.BT:\r\n", 20000);
    uint64_t bt = SimNowMs();
    report += ReadTo("Init BT failed!\r\n", 15000);
    uint64_t bt_ms = SimNowMs() - bt;
    report += ReadTo("Auto test done.\r\n", 30000);

    ExpectInOrder(report, {"1.Radio:\r\n", "Read radio infor failed!\r\n", "2.LCD:\r\n", "Read lcd infor failed!\r\n",
                           "3.GNSS:\r\n", "4.EMMC:\r\n", "Filesystem      Size  Used Avail Use% Mounted on\n",
                           "EMMC mount failed!\r\n", "5.BT:\r\n", "BT initing...\r\nBT initing...\r\nBT initing...\r\n"
                           "BT initing...\r\nInit BT failed!\r\n", "6.WiFi:\r\n",
                           "Init WiFi failed!Can't find wlan0!\r\n", "7.Charge:\r\n", "Charge state detecting...\r\n",
                           "No charge!\r\n", "Charge temperature protecting!\r\n", "8.4G:\r\n", "SimState:ERR\r\n",
                           "9.Laser:\r\n", "Laser:get data error!\r\n", "10.INSRTK:\r\n",
                           "IMU Err!fix_status:0 get IMU data failed!\r\n", "11.Rod Tip Pixel:\r\n",
                           "Rod Tip Pixel Config error!\r\n", "12.Cam Laser Pixel:\r\n",
                           "Cam Laser Pixel Config error!\r\n", "13.Laser Angle:\r\n", "Laser Angle Config error!\r\n",
                           "14.Pole_XY:\r\n", "Pole_XY Config error!\r\n", "Auto test done.\r\n"});
    EXPECT_GE(bt_ms, 7000u); // four waits of two seconds
    EXPECT_EQ(report.find("/dev/root"), std::string::npos) << report;

    ExpectEmmcCommands();

    for (uint64_t end = SimNowMs() + 20000; BeeperEnable() != "1" && SimNowMs() < end;)
        SimSleepMs(50);
    SimSleepMs(1500);
    EXPECT_EQ(BeeperEnable(), "1");
}

} // namespace
