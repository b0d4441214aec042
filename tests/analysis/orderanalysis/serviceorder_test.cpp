/*
 * Checks the service and factory commands: provisioning of serial and hardware numbers, bridge
 * selection, the upgrade handshake, binary frames, restarts, formatting, port speed and modem
 * settings. Lines go straight to a handler through Run or through OrderAnalysis, and the source
 * passed along decides much of the outcome, since a cable, Bluetooth and Wi-Fi are treated
 * differently. Results are read from the service port, shared memory, files under a private root
 * and the host's logs of commands and stops. Waiting runs on a fake clock that adds up the time
 * slept, so delays can be checked without being spent. Flags, channel and timers are globals that
 * SetUp resets before every test.
 */
#include "analysis/orderanalysis/serviceorder.h"

#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timer.h"
#include "gnss/gnss_setup.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/fake_clock.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

// Opens just the service port. Tests that need a board or radio port open it themselves and have
// to close it again.
class ServiceOrderTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        InitSharedMemory();
        MakeDirs("/app");
        MakeDirs("/userdata/log");
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
        FakeClock::Install();
        // Lets a reboot or power-off request return to the test, which can then read it from
        // HostStopLog.
        PlatSetStopHook(IgnoreStop);
        // These flags live as long as the process, so values left by an earlier test would open or
        // close commands here.
        SetDevCtrl.set_sn_flag = 0;
        SetDevCtrl.set_hw_flag = 0;
        SetDevCtrl.rewrite_flag = 0;
        SetUsbSerialConnectChannel(USB_SER_OS);
        // -1 stands for no handshake begun; UpgradeHandshakeSteps moves it to 0 and then 1.
        g_UpgradeBTflag = -1;
        g_bt_update_timer = 0;
        oem_update = 0;
    }
    void TearDown() override
    {
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        TestRoot::TearDown();
    }
    // Runs a handler on a line as the command thread hands it over.
    static void Run(RegisterCallback handler, const std::string &text, Source_E source)
    {
        // A writable, terminated copy, since handlers may cut the line in place. Building it from
        // a std::string also lets binary frames with zero bytes through at full length.
        std::vector<char> line(text.begin(), text.end());
        line.push_back('\0');
        handler(line.data(), (int)text.size(), source);
    }
    // Takes everything sent to the service port since the last call, so calling it without using
    // the result clears the port for the next check.
    std::string Out() { return SimReadFor(usb_.master, 100); }
    // Reads a fixed-width text item as a string. Such a field may be filled to its last byte with
    // no terminator, so ShmCopyText is given the width and a buffer one byte longer than the
    // field.
    static std::string TextItem(int item, size_t width)
    {
        char field[32] = {0};
        GetReceiverConfigParaFromSharedMemory(item, field);
        char text[33];
        ShmCopyText(text, sizeof(text), field, width);
        return text;
    }
    // Pads the text with zeros to the 32-byte buffer handed to shared memory. The text must not be
    // longer than that.
    static void StoreText(int item, const char *text)
    {
        char field[32] = {0};
        memcpy(field, text, strlen(text));
        SetReceiverConfigParaToSharedMemory(item, field);
    }
    // Looks for the exact command string; a longer command that merely contains it does not count.
    static bool Ran(const char *cmd)
    {
        std::vector<std::string> log = HostCommandLog();
        return std::find(log.begin(), log.end(), cmd) != log.end();
    }
    SimPty usb_;
};

// The complete cable procedure in its required order: open with os rewrite, set both numbers, read
// them back, then finish with os rewrite done, which writes the shadow file and restarts the unit.
TEST_F(ServiceOrderTest, FactorySequenceFromUsbSerialPort)
{
    char open[] = "os rewrite\r\n";
    OrderAnalysis(open, (int)strlen(open), SOURCE_PC);
    EXPECT_EQ(SetDevCtrl.rewrite_flag.load(), 1);
    char hw[] = "set hwversion tm5r08\r\n";
    OrderAnalysis(hw, (int)strlen(hw), SOURCE_PC);
    char sn[] = "set sn sim000001\r\n";
    OrderAnalysis(sn, (int)strlen(sn), SOURCE_PC);
    // Both numbers were typed in lower case and are stored in upper case.
    EXPECT_EQ(TextItem(ENTRY_HARDWARE_VERSION, HW_FIELD_WIDTH), "TM5R08");
    EXPECT_EQ(TextItem(ENTRY_SERIAL_NUMBER, SN_FIELD_WIDTH), "SIM000001");
    EXPECT_EQ(SetDevCtrl.set_hw_flag.load(), 1);
    EXPECT_EQ(SetDevCtrl.set_sn_flag.load(), 1);
    // The number must also be in the config file already, before the procedure is finished.
    EXPECT_NE(ReadFile("/app/ConfigFile.json").find("SIM000001"), std::string::npos);
    // Drops the answers to the set commands so that the next comparison sees the reply to log os
    // sn alone.
    Out();

    Run(GetSN, "log os sn\r\n", SOURCE_PC);
    EXPECT_EQ(Out(), "\r\nSN:SIM000001*HWV:TM5R08\r\n");
    Run(GetOsversion, "log os version\r\n", SOURCE_PC);
    std::string ver = Out();
    EXPECT_EQ(ver.rfind("\r\nRV__", 0), 0u) << ver; // no product identified yet
    char rev[64] = "";
    GetDRRevision(rev, sizeof(rev) - 1); // the linked fusion library's own
    EXPECT_NE(ver.find(std::string("_V1.0.5.18.bin\r\nINSRTK_V:") + rev + "\r\n\r\n"), std::string::npos) << ver;
    // With both numbers set the unit still has to wait; the restart belongs to the done command.
    EXPECT_TRUE(HostStopLog().empty());

    char done[] = "OS REWRITE DONE\r\n";
    OrderAnalysis(done, (int)strlen(done), SOURCE_PC);
    EXPECT_EQ(Out().rfind("os rewrite finish, rebooting\r\n", 0), 0u);
    std::string shadow = ReadFile("/app/shadow.txt");
    EXPECT_NE(shadow.find("SIM000001"), std::string::npos) << shadow;
    EXPECT_NE(shadow.find("TM5R08"), std::string::npos) << shadow;
    EXPECT_TRUE(Ran("sync"));
    // Finishing closes the procedure again, so later set commands would need a new os rewrite.
    EXPECT_EQ(SetDevCtrl.rewrite_flag.load(), 0);
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"reboot"});
}

// Covers who may open the procedure, which values are refused while it is open, and how wireless
// sources differ from a cable.
TEST_F(ServiceOrderTest, ProvisioningRefusals)
{
    // Known old values make an unwanted overwrite visible.
    StoreText(ENTRY_SERIAL_NUMBER, "OLD000001");
    StoreText(ENTRY_HARDWARE_VERSION, "P31");

    // Closed: error text only.
    Run(SetSN, "set sn SIM000001\r\n", SOURCE_PC);
    EXPECT_EQ(Out(), "\r\nSerial Number Error!\r\n");
    Run(SetHWVersion, "set hwversion TM5R08\r\n", SOURCE_PC);
    EXPECT_EQ(Out(), "\r\n Hardware Number Error!\r\n");
    // The factory commands need a cable on the unit.
    Run(OsRewrite, "os rewrite\r\n", SOURCE_BT);
    Run(OsRewrite, "os rewrite\r\n", SOURCE_WIFI);
    EXPECT_EQ(SetDevCtrl.rewrite_flag.load(), 0);

    // The external radio port counts as a cable here, so it can open the procedure where Bluetooth
    // and Wi-Fi could not.
    Run(OsRewrite, "os rewrite\r\n", SOURCE_EXT_RADIO);
    ASSERT_EQ(SetDevCtrl.rewrite_flag.load(), 1);
    // 7 characters plus CR LF are not a 9-character number; nor is a missing field.
    for (const char *line : {"set sn SIM0001\r\n", "set sn\r\n", "set sn  SIM000001\r\n"}) {
        Run(SetSN, line, SOURCE_PC);
        EXPECT_EQ(Out(), "\r\nSerial Number Error!\r\n") << line;
    }
    EXPECT_EQ(TextItem(ENTRY_SERIAL_NUMBER, SN_FIELD_WIDTH), "OLD000001");
    EXPECT_EQ(SetDevCtrl.set_sn_flag.load(), 0);
    Run(SetHWVersion, "set hwversion \r\n", SOURCE_PC);
    EXPECT_EQ(Out(), "\r\n Hardware Number Error!\r\n");
    EXPECT_EQ(SetDevCtrl.set_hw_flag.load(), 0);

    // From Bluetooth the value is stored but an unprovisioned unit keeps waiting.
    Run(SetHWVersion, "set hwversion tm5r08abcdef\r\n", SOURCE_BT);
    EXPECT_EQ(TextItem(ENTRY_HARDWARE_VERSION, HW_FIELD_WIDTH), "TM5R08AB");
    EXPECT_EQ(SetDevCtrl.set_hw_flag.load(), 0);
    Run(SetSN, "set sn abc123456789\r\n", SOURCE_WIFI);
    EXPECT_EQ(TextItem(ENTRY_SERIAL_NUMBER, SN_FIELD_WIDTH), "ABC123456");
    EXPECT_EQ(SetDevCtrl.set_sn_flag.load(), 0);
    // Wireless set commands leave the service port silent, unlike the refusals over the cable.
    EXPECT_EQ(Out(), "");

    // "done" from Bluetooth does nothing at all; closed, it writes the file only.
    Run(OsRewrite, "os rewrite done\r\n", SOURCE_BT);
    EXPECT_EQ(SetDevCtrl.rewrite_flag.load(), 1);
    EXPECT_NE(access(Real("/app/shadow.txt").c_str(), F_OK), 0);
    // Closes the procedure by hand to show that done then still writes the shadow file but neither
    // restarts nor powers off.
    SetDevCtrl.rewrite_flag = 0;
    Run(OsRewrite, "os rewrite done\r\n", SOURCE_PC);
    EXPECT_NE(ReadFile("/app/shadow.txt").find("ABC123456"), std::string::npos);
    EXPECT_TRUE(HostStopLog().empty());
}

// set tool provisions both numbers in one line, without os rewrite first, but it accepts nothing
// from a wireless source and nothing unless both values pass.
TEST_F(ServiceOrderTest, SetToolChecksThePairAndNeedsTheCable)
{
    // Wireless lines are dropped without an answer, while cable lines get one of two texts: too
    // few fields, or a bad pair. In the last case "sim0001 x" is nine characters long in total,
    // yet the field itself has seven and is refused.
    struct Case {
        const char *line;
        Source_E source;
        const char *answer;
    } refused[] = {
        {"set tool tm5r08 sim000001\r\n", SOURCE_BT, ""},
        {"set tool tm5r08 sim000001\r\n", SOURCE_WIFI, ""},
        {"set tool tm5r08\r\n", SOURCE_PC, "invalid paragram!!!\r\n"},
        {"set tool zz99 sim000001\r\n", SOURCE_PC, "invalid sn or hwversion!!!\r\n"},
        {"set tool tm5r08 sim0001\r\n", SOURCE_PC, "invalid sn or hwversion!!!\r\n"},
        {"set tool tm5r08 sim0001 x\r\n", SOURCE_PC, "invalid sn or hwversion!!!\r\n"},
    };
    for (const Case &c : refused) {
        Run(SetToolHandleFunc, c.line, c.source);
        EXPECT_EQ(Out(), c.answer) << c.line;
    }
    // None of the refused lines may have stored half of the pair.
    EXPECT_EQ(TextItem(ENTRY_SERIAL_NUMBER, SN_FIELD_WIDTH), "");
    EXPECT_TRUE(HostStopLog().empty());

    Run(SetToolHandleFunc, "set tool tm5r08 sim000001\r\n", SOURCE_PC);
    EXPECT_EQ(Out().rfind("RECEIVER TM5R08 SIM000001 END\r\n", 0), 0u);
    EXPECT_EQ(TextItem(ENTRY_SERIAL_NUMBER, SN_FIELD_WIDTH), "SIM000001");
    EXPECT_EQ(TextItem(ENTRY_HARDWARE_VERSION, HW_FIELD_WIDTH), "TM5R08");
    EXPECT_NE(ReadFile("/app/shadow.txt").find("SIM000001"), std::string::npos);
    // A successful set tool also formats the data partition before the test sees the single reboot
    // request.
    EXPECT_TRUE(Ran("mkfs.vfat -n TALESO_DISK /dev/mmcblk0p9"));
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"reboot"});
}

// Each target word selects the channel behind the service port; the phone switch below has its own
// setting.
TEST_F(ServiceOrderTest, UsbSerialBridgeSelection)
{
    // Matches none of the channels selected in the table, so finding it afterwards means the
    // handler left the channel alone.
    const int kKeep = 0x7F;
    struct Case {
        const char *line;
        Source_E source;
        int channel;
        // True for the one case that must zero Uart5SwitchTimer: uhfcmd from the PC port.
        bool timer_disarmed;
    } cases[] = {
        {"tst connect lemo com1\r\n", SOURCE_PC, USB_SER_GNSS, false},
        {"TST CONNECT LEMO GNSS\r\n", SOURCE_EXT_RADIO, USB_SER_GNSS, false},
        {"tst connect lemo os\r\n", SOURCE_PC, USB_SER_OS, false},
        {"tst connect lemo uhfcmd\r\n", SOURCE_PC, USB_SER_RADIO, true},
        {"tst connect lemo uhfcmd\r\n", SOURCE_EXT_RADIO, kKeep, false}, // answers only
        {"tst connect lemo laser\r\n", SOURCE_PC, USB_SER_LASER, false},
        {"tst connect lemo lcd\r\n", SOURCE_PC, USB_SER_LCD, false},
        {"tst connect lemo imu\r\n", SOURCE_PC, USB_SER_IMU, false},
        {"tst connect lemo gprs\r\n", SOURCE_PC, USB_SER_GPRS, false},
        {"tst connect lemo\r\n", SOURCE_PC, kKeep, false},
    };
    for (const Case &c : cases) {
        SetUsbSerialConnectChannel(kKeep);
        // Any nonzero value would do; it lets a cleared timer be told from an untouched one.
        Uart5SwitchTimer = 1234;
        Run(UsbSerialSwtich, c.line, c.source);
        EXPECT_EQ(GetUsbSerialConnectChannel(), c.channel) << c.line;
        EXPECT_EQ(Uart5SwitchTimer.load(), c.timer_disarmed ? 0u : 1234u) << c.line;
        // The acceptance text is sent in every case, even with the target missing, so it says
        // nothing about whether the channel changed.
        EXPECT_EQ(Out(), "\r\nOS command accepted!\r\n") << c.line;
    }

    Run(PhoneConnectSwtich, "tst connect phone IMU\r\n", SOURCE_BT);
    EXPECT_EQ(GetPhoneConnectSwitch(), PHONE_CONNECT_IMU);
    // An unknown word keeps the last valid choice and does not fall back to a default.
    Run(PhoneConnectSwtich, "tst connect phone xyz\r\n", SOURCE_BT);
    EXPECT_EQ(GetPhoneConnectSwitch(), PHONE_CONNECT_IMU);
    Run(PhoneConnectSwtich, "tst connect phone os\r\n", SOURCE_BT);
    EXPECT_EQ(GetPhoneConnectSwitch(), PHONE_CONNECT_OS);
    EXPECT_EQ(Out(), "");
}

// The two handshake messages must come in order, $$SS and then $$AT, from Bluetooth or Wi-Fi.
// Others leave the state as it was.
TEST_F(ServiceOrderTest, UpgradeHandshakeSteps)
{
    // A nonzero clock value, so that a time-out started now differs from the cleared 0.
    g_timer = 5000;
    Run(DecodeBtUpgradeMessage, "$$SS\r\n", SOURCE_PC);
    EXPECT_EQ(g_UpgradeBTflag, -1);
    Run(DecodeBtUpgradeMessage, "$$AT\r\n", SOURCE_BT); // before "$$SS"
    EXPECT_EQ(g_UpgradeBTflag, -1);
    EXPECT_EQ(g_bt_update_timer.load(), 0u);
    Run(DecodeBtUpgradeMessage, "$$SS\r\n", SOURCE_BT);
    EXPECT_EQ(g_UpgradeBTflag, 0);
    EXPECT_EQ(g_bt_update_timer.load(), 5000u); // the time-out runs from here
    // The same text from the PC port does not advance the handshake, though the Wi-Fi one right
    // after it does.
    Run(DecodeBtUpgradeMessage, "$$AT\r\n", SOURCE_PC);
    EXPECT_EQ(g_UpgradeBTflag, 0);
    Run(DecodeBtUpgradeMessage, "$$AT\r\n", SOURCE_WIFI);
    EXPECT_EQ(g_UpgradeBTflag, 1);
    std::string log = Logs();
    EXPECT_NE(log.find("receive from bt SS\r\n"), std::string::npos);
    EXPECT_NE(log.find("receive from bt AT\r\n"), std::string::npos);
}

TEST_F(ServiceOrderTest, AutoPowerOnFramesAndSwitchOff)
{
    // Returns the encoded frame as a string. A failed encoding gives -1, which is raised to 0 and
    // so yields an empty string that no comparison below accepts.
    auto frame = [](const uint8_t *data, uint8_t n) {
        uint8_t out[16];
        int len = EncodeOsFrame('R', 'A', OS_FRAME_AUTO_POWER, data, n, out, sizeof(out));
        return std::string(out, out + std::max(len, 0));
    };
    const uint8_t on = '1', off = '0';
    // The byte before CR LF is the XOR of the bytes between $$ and itself: 0x52 ^ 0x41 ^ 0xB1 ^
    // 0x00 = 0xA2. With length 1 and the character 1 it is 0xA2 ^ 0x01 ^ 0x31 = 0x92. The explicit
    // size is needed because the frame contains a zero byte.
    EXPECT_EQ(frame(nullptr, 0), std::string("$$RA\xB1\x00\xA2\r\n", 9));
    // The literal is split so that the digit is not read as part of the hex escape before it.
    EXPECT_EQ(frame(&on, 1), std::string("$$RA\xB1\x01" "1\x92\r\n", 10));
    EXPECT_EQ(frame(&off, 1), std::string("$$RA\xB1\x01" "0\x93\r\n", 10));
    uint8_t small[8];
    // A frame without data takes nine bytes, so a buffer of eight must be refused.
    EXPECT_EQ(EncodeOsFrame('R', 'A', OS_FRAME_AUTO_POWER, nullptr, 0, small, sizeof(small)), -1);

    // The answers go to the connected controller; its queue has no peer here,
    // so the stored item and the file show the effect.
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    auto stored = [] {
        // Starts at a value that is neither 0 nor 1, so a failed read cannot look like a stored
        // setting.
        uint8_t v = 0xEE;
        GetReceiverConfigParaFromSharedMemory(ENTRY_AUTO_POWER_ON, &v);
        return (int)v;
    };
    Run(DecodeOsOperateMsg, std::string("$$RA\xB1\x01" "1\x92\r\n", 10), SOURCE_BT);
    EXPECT_EQ(stored(), 1);
    EXPECT_NE(ReadFile("/app/ConfigFile.json").find("\"AutoPowerOn\":\t1"), std::string::npos)
        << ReadFile("/app/ConfigFile.json").substr(0, 400);
    // The character 2 asks for the setting and must not change it.
    Run(DecodeOsOperateMsg, std::string("$$RA\xB1\x01" "2\x91\r\n", 10), SOURCE_BT); // query
    EXPECT_EQ(stored(), 1);
    Run(DecodeOsOperateMsg, std::string("$$RA\xB1\x01" "7\x97\r\n", 10), SOURCE_BT);
    EXPECT_EQ(stored(), 1);
    Run(DecodeOsOperateMsg, std::string("$$RA\xB1\x01", 6), SOURCE_BT); // cut short
    EXPECT_EQ(stored(), 1);
    Run(DecodeOsOperateMsg, std::string("$$RA\xB1\x01" "0\x93\r\n", 10), SOURCE_WIFI);
    EXPECT_EQ(stored(), 0);

    // The first frame ends before its check byte, and the second announces one data byte but
    // carries none. Neither may switch the unit off; the complete frame after them does.
    Run(DecodeOsOperateMsg, std::string("$$SG\xB8\x00", 6), SOURCE_BT); // cut short
    Run(DecodeOsOperateMsg, std::string("$$SG\xB8\x01\xAC\r\n", 9), SOURCE_BT);
    EXPECT_TRUE(HostStopLog().empty());
    Run(DecodeOsOperateMsg, std::string("$$SG\xB8\x00\xAC\r\n", 9), SOURCE_BT);
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"poweroff"});
}

// The word reset has two meanings: from Bluetooth it restarts the unit, and from a bridged service
// port it restarts just the GNSS board.
TEST_F(ServiceOrderTest, ResetDependsOnSourceAndBridge)
{
    SimPty data;
    ASSERT_EQ(OpenUnitPort(&data, root_, "/dev/ttyS4", &GNSSCOM2Info, 0), 0);

    // Two reasons to ignore the line: the service port is not bridged to the board, and then, with
    // the bridge in place, a board update is under way.
    SetUsbSerialConnectChannel(USB_SER_OS);
    Run(DecodeOsOperateMsg, "reset\r\n", SOURCE_PC);
    SetUsbSerialConnectChannel(USB_SER_GNSS);
    oem_update = 1;
    Run(DecodeOsOperateMsg, "reset\r\n", SOURCE_PC);
    // One read covers both ignored lines, since neither may have sent anything.
    EXPECT_EQ(SimReadFor(data.master, 100), "");
    EXPECT_EQ(Out(), "");

    oem_update = 0;
    Run(DecodeOsOperateMsg, "RESET\r\n", SOURCE_PC);
    // The board's reset comes first; the INS raw-data switches follow it.
    EXPECT_EQ(SimReadFor(data.master, 200).rfind("saveconfig\r\nreset\r\n", 0), 0u);
    EXPECT_EQ(Out(), "Log Ins Raw Data!\r\n");
    // The waits in the handler add up to two seconds on the fake clock.
    EXPECT_EQ(FakeClock::slept_ms.load(), 2000u);
    EXPECT_TRUE(HostStopLog().empty());

    Run(DecodeOsOperateMsg, "reset\r\n", SOURCE_BT);
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"reboot"});

    // The port record is global, so its descriptor is set to -1 after closing; otherwise later
    // code could use a number that now belongs to another file.
    close(GNSSCOM2Info.fd);
    GNSSCOM2Info.fd = -1;
    SimPtyClose(&data);
}

// Restart, loader restart, format and power-off each leave their trace in the command log, the
// stop log or the service port.
TEST_F(ServiceOrderTest, RestartsFormatAndSwitchOff)
{
    Run(Reboot, "reboot\r\n", SOURCE_BT);
    EXPECT_TRUE(Ran("reboot"));
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"reboot"});
    // Clears the commands but not the stops, which is why the stop counts below go on to 2 and 3.
    HostClearCommandLog();
    Run(DecodeLoader, "reboot loader\r\n", SOURCE_PC);
    EXPECT_TRUE(Ran("reboot loader"));
    EXPECT_EQ(HostStopLog().size(), 2u);
    // The config file did not exist at the start of the test; it must have been written by the
    // time the unit restarts.
    EXPECT_EQ(access(Real("/app/ConfigFile.json").c_str(), F_OK), 0);

    HostClearCommandLog();
    Run(MkfsEmmcHandle, "format emmc\r\n", SOURCE_PC);
    EXPECT_TRUE(Ran("mkfs.vfat -n TALESO_DISK /dev/mmcblk0p9"));
    EXPECT_EQ(HostStopLog().size(), 3u);

    Run(SystemOffHandle, "system off\r\n", SOURCE_BT);
    EXPECT_EQ(Out(), "system off\r\n");
}

// Prepares a board update: the board is told to use 115200, the local port follows, and the
// service port is bridged to the board.
TEST_F(ServiceOrderTest, OemUpdatePreparesTheBoardFlash)
{
    SimPty com1;
    ASSERT_EQ(OpenUnitPort(&com1, root_, "/dev/ttyS1", &GNSSCOM1Info, 0), 0);
    // Starts from another speed so that the change to 115200 can be seen below.
    ASSERT_EQ(Set_Uart_Port(GNSSCOM1Info.fd, 9600, 8, 'N', 1), 0);

    Run(OemUpdateHandle, "oem update\r\n", SOURCE_PC);
    std::string one = "com com1 115200\r\ncom com1 115200\r\nsaveconfig\r\n";
    // The same three commands are sent four times over, and nothing else may appear on com1.
    EXPECT_EQ(SimReadFor(com1.master, 200), one + one + one + one);
    struct termios tio;
    ASSERT_EQ(tcgetattr(GNSSCOM1Info.fd, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), (speed_t)B115200);
    EXPECT_EQ(oem_update.load(), 1);
    EXPECT_EQ(GetUsbSerialConnectChannel(), USB_SER_GNSS);
    // Total waiting time over the four rounds, counted by the fake clock.
    EXPECT_EQ(FakeClock::slept_ms.load(), 600u);

    // A prepared flash holds off every restart but a power cycle.
    Run(DecodeOsOperateMsg, "reset\r\n", SOURCE_BT);
    EXPECT_TRUE(HostStopLog().empty());

    CloseUnitPort(&com1, &GNSSCOM1Info);
}

// Changes the speed of the external port and confirms it on the service port; refused lines do
// neither.
TEST_F(ServiceOrderTest, LemoPortSpeed)
{
    SimPty lemo;
    ASSERT_EQ(OpenUnitPort(&lemo, root_, "/dev/ttyS2", &LemoRadioCOM1Info, 115200), 0);
    // Asks the open port itself, so the check covers the real terminal setting and not a stored
    // value.
    auto speed = [] {
        struct termios tio;
        tcgetattr(LemoRadioCOM1Info.fd, &tio);
        return cfgetospeed(&tio);
    };

    // want is the speed after the line, and the cases build on each other: the second sets 19200,
    // and every refused line after it must leave that speed in place. The fourth case has the
    // letter O where zeros belong.
    struct Case {
        const char *line;
        speed_t want;
        const char *answer;
    } cases[] = {
        {"com com1 9600\r\n", B9600, "set com1  radio 9600\r\n"},
        {"COM COM1 19200\r\n", B19200, "set com1  radio 19200\r\n"},
        {"com com1 12345\r\n", B19200, ""}, // the port would silently fall back to 9600
        {"com com1 96OO\r\n", B19200, ""},
        {"com com2 9600\r\n", B19200, ""},
        {"com com1\r\n", B19200, ""},
    };
    for (const Case &c : cases) {
        Run(DecoodeExtRadioCom, c.line, SOURCE_PC);
        EXPECT_EQ(speed(), c.want) << c.line;
        EXPECT_EQ(Out(), c.answer) << c.line;
        // Empties the radio side so that unread bytes do not pile up from case to case.
        SimReadFor(lemo.master, 10);
    }

    close(LemoRadioCOM1Info.fd);
    LemoRadioCOM1Info.fd = -1;
    SimPtyClose(&lemo);
}

// With the service port bridged to the board every line goes on after its
// handler: the rows that cut their line into fields leave it whole, and
// still take their fields.
TEST_F(ServiceOrderTest, BridgedServiceLinesReachTheBoardWhole)
{
    SimPty com1;
    ASSERT_EQ(OpenUnitPort(&com1, root_, "/dev/ttyS1", &GNSSCOM1Info, 0), 0);
    // Needed for the set commands to take effect, since they are refused from the cable while the
    // procedure is closed.
    SetDevCtrl.rewrite_flag = 1;
    SetUsbSerialConnectChannel(USB_SER_GNSS);
    // The pair in the set tool line is one that gets refused, so no format or restart follows, yet
    // the line is still passed on.
    for (const char *text : {"set hwversion tm5r08\r\n", "set sn sim000001\r\n", "set tool zz99 sim000001\r\n",
                             "tst setgprs cmnet fielduser Pa55word!\r\n"}) {
        SCOPED_TRACE(text);
        Run(OrderAnalysis, text, SOURCE_PC);
        EXPECT_EQ(SimReadFor(com1.master, 100), text);
    }
    SetUsbSerialConnectChannel(USB_SER_OS);
    // The handlers must have stored their values even though the forwarded text stayed whole and
    // in lower case.
    EXPECT_EQ(TextItem(ENTRY_HARDWARE_VERSION, HW_FIELD_WIDTH), "TM5R08");
    EXPECT_EQ(TextItem(ENTRY_SERIAL_NUMBER, SN_FIELD_WIDTH), "SIM000001");
    DataCallConfig call;
    ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_CALL_CONFIG, &call), 0);
    // Unlike the numbers above, the password keeps its upper and lower case.
    EXPECT_STREQ(call.upwd, "Pa55word!");
    CloseUnitPort(&com1, &GNSSCOM1Info);
}

// Sets the modem access data and checks where it may appear: the output shows the user name but
// masks the password, and the log holds neither.
TEST_F(ServiceOrderTest, ApnSettingsStayOutOfTheOutput)
{
    DataCallConfig call;
    memset(&call, 0, sizeof(call));
    strcpy(call.apn, "old");
    // Set beforehand because the command does not carry this member; it must still be 1
    // afterwards.
    call.enable = 1;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_CALL_CONFIG, &call), 0);

    // One field of three is not enough, and the old settings stay.
    Run(SetApn, "tst setgprs cmnet\r\n", SOURCE_BT);
    EXPECT_EQ(Out(), "Set apn failed!\r\n");

    char line[] = "tst setgprs cmnet fielduser Pa55word!\r\n";
    OrderAnalysis(line, (int)strlen(line), SOURCE_PC);
    std::string out = Out();
    const std::string done = "Set apn success!\r\n\r\nOS command accepted!\r\n";
    // Checked first because the subtraction below would wrap around on a shorter text.
    ASSERT_GE(out.size(), done.size()) << out;
    // Compares the end of the output alone, since the modem traffic comes before it.
    EXPECT_EQ(out.substr(out.size() - done.size()), done);
    // The modem gets the APN line; the output shows it without the password.
    EXPECT_NE(out.find("AT+QICSGP=1,1,\"cmnet\",\"fielduser\",\"***\",3\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Pa55word!"), std::string::npos) << out;
    EXPECT_EQ(FakeClock::slept_ms.load(), 4000u);
    GetReceiverConfigParaFromSharedMemory(ENTRY_CALL_CONFIG, &call);
    EXPECT_STREQ(call.apn, "cmnet");
    EXPECT_STREQ(call.uname, "fielduser");
    EXPECT_STREQ(call.upwd, "Pa55word!");
    EXPECT_EQ(call.enable, 1);

    // Over-long fields are cut to their width and stay terminated.
    std::string apn(40, 'a'), user(20, 'u'), pwd(20, 'p');
    Run(SetApn, "tst setgprs " + apn + " " + user + " " + pwd + "\r\n", SOURCE_WIFI);
    out = Out();
    EXPECT_NE(out.find("Set apn success!\r\n"), std::string::npos) << out;
    // Eight letters are enough to find either the full password or its shortened form.
    EXPECT_EQ(out.find("pppppppp"), std::string::npos) << out;
    GetReceiverConfigParaFromSharedMemory(ENTRY_CALL_CONFIG, &call);
    EXPECT_EQ(std::string(call.apn), apn.substr(0, 32));
    EXPECT_EQ(std::string(call.uname), user.substr(0, 16));
    EXPECT_EQ(std::string(call.upwd), pwd.substr(0, 16));

    // Covers both commands above, so the log is searched for the short password and the over-long
    // one.
    std::string log = Logs();
    for (const char *secret : {"Pa55word!", "fielduser", "pppppppp"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

} // namespace
