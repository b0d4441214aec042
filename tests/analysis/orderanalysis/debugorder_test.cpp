// Debug switches and diagnostic commands, watched on the USB serial port.
#include "analysis/orderanalysis/debugorder.h"

#include <fcntl.h>
#include <string.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timesync.h"
#include "platform/host/host.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/fake_clock.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

// Calls the debug and diagnostic handlers directly with command text and checks what they leave
// behind: switch states, global descriptors and flags, files under the test root, logged host
// commands, and the answer on a pseudo-terminal standing in for /dev/ttyGS0. The fixture opens
// that port before each test and closes it afterwards. Answers queue up in the port, so a step
// that answers has to be read out before the next exact comparison. Descriptors, flags and
// counters live in process globals, so the order of steps within a test matters.
class DebugOrderTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        // The root has to exist first, because the port is opened under root_. A failure here
        // keeps the test body from running.
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
    }
    void TearDown() override
    {
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        // Called for tests that never installed the fake clock too, so one that stops early at a
        // failed ASSERT still gives the clock back.
        FakeClock::Uninstall();
        TestRoot::TearDown();
    }
    // Runs a handler on a copy of text, as the interpreter hands it over.
    template <typename F>
    void Run(F handler, const char *text, Source_E source = SOURCE_PC)
    {
        // Handlers take a writable char pointer and the texts are literals, hence the copy. The
        // length passed leaves out the terminating NUL, which std::string still keeps behind the
        // last character.
        std::string line = text;
        handler(&line[0], (int)line.size(), source);
    }
    // Reading consumes the text, so each call returns only what came since the last one. An empty
    // result means nothing arrived within ms.
    std::string Out(int ms = 200) { return SimReadFor(usb_.master, ms); }
    int Mode(const char *unit_path)
    {
        struct stat st;
        // Keeps the nine permission bits: a regular file's 0100600 becomes 0600. A missing file
        // gives -1, so comparing with 0600 also proves that the file exists.
        return stat(Real(unit_path).c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
    }
    SimPty usb_;
};

const std::string kSucceed = "\r\nOrder Analysis Succeed!\r\n";

TEST_F(DebugOrderTest, SwitchTextsSetTheirSwitch)
{
    struct {
        const char *line;
        int id;
        DebugState_E state;
    } cases[] = {
        {"ntrip client debug on\r\n", D_NtripClient, DebugOn},
        {"ntrip server debug on\r\n", D_NtripServer, DebugOn},
        {"set statevent debug on\r\n", D_StateEvent, DebugOn},
        {"order debug on\r\n", D_Order, DebugOn},
        {"compversionb debug on\r\n", D_Compversion, DebugOn},
        {"please radio debug on now\r\n", D_Radio, DebugOn}, // inside a longer line
        {"bt debug on\r\n", D_Bt, DebugOn},
        {"os debug off\r\n", D_Bt, DebugOff}, // the same switch as "bt"
        {"storage debug on\r\n", D_STORAGE, DebugOn},
        {"tcp debug on\r\n", D_Tcp, DebugOn},
        {"tcp debug off\r\n", D_Tcp, DebugOff},
        {"lcd debug on\r\n", D_Lcd, DebugOn},
    };
    // The rows share state and run in order: "bt debug on" sets D_Bt before "os debug off" clears
    // it, and tcp goes on before off. An "off" row placed first could pass on a switch that was
    // never on.
    for (const auto &c : cases) {
        std::string line = c.line;
        EXPECT_EQ(DebugCmdHandle(&line[0], (int)line.size(), SOURCE_BT), 1) << c.line;
        EXPECT_EQ(DebugSwitchStateGet(c.id), c.state) << c.line;
        EXPECT_EQ(SimReadUntil(usb_.master, kSucceed, 1000), kSucceed) << c.line;
    }
    // No row names D_Time, so it shows that setting the other switches does not spill over.
    EXPECT_EQ(DebugSwitchStateGet(D_Time), DebugOff);

    // No switch text: nothing changes and nothing is answered.
    std::vector<DebugState_E> before;
    // Ids start at 0 and one state is pushed per id, so before[id] is the state of switch id.
    for (int id = 0; id <= D_Lcd; id++)
        before.push_back(DebugSwitchStateGet(id));
    std::string other = "imu debug on\r\n";
    EXPECT_EQ(DebugCmdHandle(&other[0], (int)other.size(), SOURCE_BT), -1);
    for (int id = 0; id <= D_Lcd; id++)
        EXPECT_EQ(DebugSwitchStateGet(id), before[id]) << id;
    EXPECT_EQ(Out(), "");
}

TEST_F(DebugOrderTest, CrcCheckSendsTheDataPortToTheFileWhileOpen)
{
    SimPty com2;
    // A second port that the fixture does not know about, so this test has to release it itself at
    // the end.
    ASSERT_EQ(OpenUnitPort(&com2, root_, "/dev/ttyS4", &GNSSCOM2Info, 115200), 0);
    MakeDirs("/app");

    Run(CrcCheckHandle, "crc check off\r\n"); // closed: nothing
    EXPECT_EQ(Out(100), "");
    Run(CrcCheckHandle, "crc check on\r\n");
    ASSERT_GE(fd_crc_check, 0);
    EXPECT_EQ(Out(), "crc check on!fd_crc_check = " + std::to_string(fd_crc_check) + "\r\n");
    EXPECT_EQ(Mode(CRC_CHECK_FILE), 0600);
    // Kept because the handler sets the global to -1 on closing, while its answer still prints the
    // old number.
    int fd = fd_crc_check;
    Run(CrcCheckHandle, "crc check on\r\n"); // already open: nothing
    EXPECT_EQ(fd_crc_check, fd);
    EXPECT_EQ(Out(100), "");

    ASSERT_EQ(SimWriteAll(com2.master, "\xAA\x44\x12\x1C", 4), 0);
    EXPECT_EQ(Read_UartPort(&GNSSCOM2Info), 4);
    // The read reports 4 bytes but the ring holds none: while the capture is open they go to the
    // file instead.
    EXPECT_EQ(UartRingUnread(&GNSSCOM2Info), 0u);

    Run(CrcCheckHandle, "crc check off\r\n");
    EXPECT_EQ(fd_crc_check, -1);
    EXPECT_EQ(Out(), "crc check off!fd_crc_check = " + std::to_string(fd) + "\r\n");
    EXPECT_EQ(ReadFile(CRC_CHECK_FILE), "\xAA\x44\x12\x1C");

    ASSERT_EQ(SimWriteAll(com2.master, "ab", 2), 0);
    EXPECT_EQ(Read_UartPort(&GNSSCOM2Info), 2);
    // With the capture closed the same read fills the ring again, and the file stays at its 4
    // bytes.
    EXPECT_EQ(UartRingUnread(&GNSSCOM2Info), 2u);
    EXPECT_EQ(ReadFile(CRC_CHECK_FILE), "\xAA\x44\x12\x1C");

    close(GNSSCOM2Info.fd);
    // The port record is global, so it must not keep the number of a closed descriptor.
    GNSSCOM2Info.fd = -1;
    SimPtyClose(&com2);
}

// The capture files are named after the PPS-corrected GPS time: week with
// four digits, then milliseconds of the week.
std::string CaptureStamp()
{
    GpsPPSTime_S t;
    GetPpsGpsTimeBySystem(&t);
    char text[32];
    // Week 2300 and 345600000 ms give "2300_345600000"; week 7 would give "0007_". Only the week
    // is padded.
    snprintf(text, sizeof(text), "%04d_%llu", t.gpsWeek, (unsigned long long)t.gpsWeekMs);
    return text;
}

TEST_F(DebugOrderTest, ImuCaptureOpensOnceAndRemountsOnlyWhenClosing)
{
    // The file name holds milliseconds and CaptureStamp() reads the time again after the handler
    // has run. Both readings must agree or the expected name is wrong.
    FakeClock::Install();
    MakeDirs(CAPTURE_CARD_DIR);
    HostClearCommandLog();

    Run(ImuDebugHandle, "imu debug off\r\n");
    EXPECT_EQ(Out(100), "");
    EXPECT_TRUE(HostCommandLog().empty());

    Run(ImuDebugHandle, "IMU DEBUG ON\r\n");
    ASSERT_GE(fd_imu_debug, 0);
    EXPECT_GE(fd_imu_debug1, 0);
    EXPECT_GE(fd_imu_debug2, 0);
    EXPECT_EQ(Out(), "imu debug on!fd_imu_debug = " + std::to_string(fd_imu_debug) + "\r\n");
    const std::string name = CAPTURE_CARD_DIR "/ImuDebug" + CaptureStamp() + ".txt";
    // The suffix follows the extension, so the three files end in ".txt", ".txt1" and ".txt2".
    for (const char *suffix : {"", "1", "2"})
        EXPECT_EQ(Mode((name + suffix).c_str()), 0600) << suffix;

    // A second "on" that opened the files again would change these numbers and lose the first
    // descriptors.
    int fds[3] = {fd_imu_debug, fd_imu_debug1, fd_imu_debug2};
    Run(ImuDebugHandle, "imu debug on\r\n");
    EXPECT_EQ(fd_imu_debug, fds[0]);
    EXPECT_EQ(fd_imu_debug1, fds[1]);
    EXPECT_EQ(fd_imu_debug2, fds[2]);
    EXPECT_EQ(Out(100), "");

    // Written through the second descriptor and read back from the file ending in "1", which
    // proves that the two belong together.
    ASSERT_EQ(write(fd_imu_debug1, "abc", 3), 3);
    Run(ImuDebugHandle, "imu debug off\r\n");
    EXPECT_EQ(Out(), "imu debug off!fd_imu_debug = " + std::to_string(fds[0]) + "\r\n");
    EXPECT_EQ(fd_imu_debug, -1);
    EXPECT_EQ(fd_imu_debug1, -1);
    EXPECT_EQ(fd_imu_debug2, -1);
    EXPECT_EQ(ReadFile((name + "1").c_str()), "abc");
    // The whole log is compared: opening ran no host command, and closing unmounts before it
    // mounts.
    EXPECT_EQ(HostCommandLog(), (std::vector<std::string>{"umount -lf /dev/mmcblk0p9",
                                                          "mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0/"}));
}

TEST_F(DebugOrderTest, VdCaptureOnAndOff)
{
    FakeClock::Install();
    MakeDirs(CAPTURE_CARD_DIR);
    Run(VdDebugHandle, "set vd save off\r\n");
    EXPECT_EQ(Out(100), "");
    Run(VdDebugHandle, "SET VD SAVE ON\r\n");
    ASSERT_GE(fd_vdfile, 0);
    int fd = fd_vdfile;
    EXPECT_EQ(Out(), "fd_vdfile = " + std::to_string(fd) + "\r\n");
    EXPECT_EQ(Mode((CAPTURE_CARD_DIR "/Vd" + CaptureStamp() + ".txt").c_str()), 0600);
    Run(VdDebugHandle, "set vd save off\r\n");
    EXPECT_EQ(fd_vdfile, -1);
    EXPECT_EQ(Out(), "fd_vdfile = " + std::to_string(fd) + "\r\n");
    // The global being -1 would not prove the close by itself. This holds only while no other open
    // has taken the number again.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // really closed
}

TEST_F(DebugOrderTest, ImuModuleFlags)
{
    Run(ForsenseMsgDebugHandle, "FORSENSE MSG DEBUG ON\r\n");
    EXPECT_EQ(ForsenseMsgFlag, 1);
    Run(ForsenseMsgDebugHandle, "forsense msg debug off\r\n");
    EXPECT_EQ(ForsenseMsgFlag, 0);
    Run(ImuTimeLogHandle, "imu time log on\r\n");
    EXPECT_EQ(ImuTimeLogFlag, 1);
    Run(ImuTimeLogHandle, "imu time log off\r\n");
    EXPECT_EQ(ImuTimeLogFlag, 0);
    Run(ForsenseMsgDebugHandle1, "set forsense survey once\r\n");
    EXPECT_EQ(ForsenseSurveyOnce, 1);
}

TEST_F(DebugOrderTest, TcpdumpStartStopAndTheNameCounter)
{
    MakeDirs("/userdata");
    MakeDirs(CAPTURE_CARD_DIR);
    HostClearCommandLog();
    // The file number comes from a counter that outlives a single capture, so this test expects to
    // make the first capture in the process.
    const std::string spawn0 = "tcpdump -i wlan0 port 25001 -w /userdata/tcp_capture_0.pcap &";

    Run(TcpdumpCapture, "tcpdump stop\r\n"); // nothing runs: nothing happens
    EXPECT_EQ(Out(100), "");
    EXPECT_TRUE(HostCommandLog().empty());

    Run(TcpdumpCapture, "TCPDUMP START\r\n");
    EXPECT_EQ(Out(), "tcpdump start\r\ncmd:" + spawn0 + "\r\n");
    Run(TcpdumpCapture, "tcpdump start\r\n"); // already running
    EXPECT_EQ(Out(100), "");
    EXPECT_EQ(HostCommandLog(), std::vector<std::string>{spawn0});

    // Gives "stop" a capture file to copy; the copy is compared byte for byte below.
    WriteFile("/userdata/tcp_capture_0.pcap", std::string("\xD4\xC3\xB2\xA1pkt", 7));
    Run(TcpdumpCapture, "tcpdump stop\r\n");
    EXPECT_EQ(Out(), "tcpdump stop\r\ncmd:cp /userdata/tcp_capture_0.pcap /mnt/mmc/mmcblk0\r\n");
    // The answer shows a cp command, yet only pkill is in the log, so the copy does not go through
    // a logged host command.
    EXPECT_EQ(HostCommandLog(), (std::vector<std::string>{spawn0, "pkill tcpdump"}));
    EXPECT_EQ(ReadFile(CAPTURE_CARD_DIR "/tcp_capture_0.pcap"), std::string("\xD4\xC3\xB2\xA1pkt", 7));

    Run(TcpdumpCapture, "tcpdump start\r\n");
    EXPECT_EQ(HostCommandLog().back(),
              "tcpdump -i wlan0 port 25001 -w /userdata/tcp_capture_1.pcap &");
    Run(TcpdumpCapture, "tcpdump stop\r\n");
    // Captures 0 and 1 are done, so these rounds use the numbers 2 to 255, each ended by a "stop"
    // so that the next "start" is not ignored.
    for (int i = 2; i < 256; i++) {
        Run(TcpdumpCapture, "tcpdump start\r\n");
        Run(TcpdumpCapture, "tcpdump stop\r\n");
        if (i % 32 == 0)
            Out(0); // keep the port from filling
    }
    std::vector<std::string> log = HostCommandLog();
    ASSERT_GE(log.size(), 2u);
    // The last entry is the pkill of the final "stop"; the one before it is the start of capture
    // 255.
    EXPECT_EQ(log[log.size() - 2], "tcpdump -i wlan0 port 25001 -w /userdata/tcp_capture_255.pcap &");
    HostClearCommandLog();
    Out(50);
    Run(TcpdumpCapture, "tcpdump start\r\n"); // the 257th capture
    // Numbers 0 to 255 are 256 names, so the next capture wraps round to 0.
    EXPECT_EQ(HostCommandLog(), std::vector<std::string>{spawn0});
    EXPECT_EQ(Out(), "tcpdump start\r\ncmd:" + spawn0 + "\r\n");
}

TEST_F(DebugOrderTest, AdbSwitchOnlyFromThePortsInHand)
{
    MakeDirs("/etc/init.d");
    const std::string on = "usb_adb_en\nusb_acm_en\nusb_ums_en\nums_block=/dev/mmcblk0p9\n";
    const std::string off = "usb_acm_en\nusb_ums_en\nums_block=/dev/mmcblk0p9\n";

    Run(DecodeHandleADB, "set adb on\r\n", SOURCE_PC);
    EXPECT_EQ(ReadFile(USB_CONFIG_FILE), on);
    EXPECT_EQ(Out(), "set adb on\r\n sucess\r\n");

    Run(DecodeHandleADB, "SET ADB OFF\r\n", SOURCE_EXT_RADIO);
    EXPECT_EQ(ReadFile(USB_CONFIG_FILE), off);
    EXPECT_EQ(Out(), "set adb off\r\n sucess\r\n");

    // The file holds the "off" text at this point, so an "on" taken from one of these sources
    // would show as a change. They get no answer either.
    for (Source_E s : {SOURCE_BT, SOURCE_WIFI, SOURCE_RADIO, SOURCE_DATACALL}) {
        Run(DecodeHandleADB, "set adb on\r\n", s);
        EXPECT_EQ(ReadFile(USB_CONFIG_FILE), off) << s;
    }
    EXPECT_EQ(Out(100), "");

    // A permitted source with neither "on" nor "off" is told of the failure, and the file stays as
    // it was.
    Run(DecodeHandleADB, "set adb\r\n", SOURCE_PC);
    EXPECT_EQ(Out(), "set adb\r\n fail\r\n");
    EXPECT_EQ(ReadFile(USB_CONFIG_FILE), off);
}

TEST_F(DebugOrderTest, ConnectStateTexts)
{
    const char *texts[] = {"No connect.\r\n", "Wifi connecting.\r\n", "Bt connecting.\r\n",
                           "SKIP connect.\r\n"};
    for (int t = 0; t <= 3; t++) {
        // The previous round left Wi-Fi connected; it is released before Bluetooth is set.
        if (t == CONNECT_TYPE_BT) {
            ASSERT_EQ(SetDisConnectType(CONNECT_TYPE_WIFI), 0);
        }
        // Type 0 is not set but expected as the starting state, so no connection may be left from
        // before.
        if (t != 0) {
            ASSERT_EQ(SetConnectType(t), 0);
        }
        ASSERT_EQ(GetConnectType(), t);
        Run(LogConnectState, "log connect state\r\n");
        EXPECT_EQ(Out(), "Connect State:" + std::to_string(t) + "\r\n" + texts[t]);
    }
}

TEST_F(DebugOrderTest, ConfigFileWithPasswordsMasked)
{
    Run(LogConfigFile, "log configfile\r\n"); // no file: nothing
    EXPECT_EQ(Out(100), "");
    WriteFile(CONFIG_FILE_PATH,
              "{\n\t\"WiFiInfo\":\t{\n\t\t\"Name\":\t\"Password\",\n\t\t\"Password\":\t\"se,cr}et\"\n\t},\n"
              "\t\"NC\":\t{\n\t\t\"UserName\":\t\"bob\",\n\t\t\"UserPwd\": \"p\\\"w\"\n\t},\n"
              "\t\"Call\":\t{\"upwd\":\"abc\", \"apn\":\"\"},\n"
              "\t\"Wlan\":\t{\"StaPwd\":\"\", \"ApPwd\": 1234, \"ch\": 6}\n}\n");
    // Only values under password keys are masked, one star per character in the file: "se,cr}et"
    // gives 8, and p\"w gives 4 because the backslash counts. The comma and brace inside the
    // string do not end it. "Password" as the value of "Name" stays, an empty value stays empty,
    // and the bare number 1234 becomes four stars.
    const std::string want =
        "{\n\t\"WiFiInfo\":\t{\n\t\t\"Name\":\t\"Password\",\n\t\t\"Password\":\t\"********\"\n\t},\n"
        "\t\"NC\":\t{\n\t\t\"UserName\":\t\"bob\",\n\t\t\"UserPwd\": \"****\"\n\t},\n"
        "\t\"Call\":\t{\"upwd\":\"***\", \"apn\":\"\"},\n"
        "\t\"Wlan\":\t{\"StaPwd\":\"\", \"ApPwd\": ****, \"ch\": 6}\n}\n";
    Run(LogConfigFile, "log configfile\r\n");
    EXPECT_EQ(SimReadUntil(usb_.master, "}\n}\n", 1000), want);
}

TEST_F(DebugOrderTest, TcpStateFromTheConfiguration)
{
    ASSERT_EQ(InitSharedMemory(), 0);
    EthTCPConfig tcp;
    memset(&tcp, 0, sizeof(tcp));
    tcp.Enable = 1;
    tcp.WorkMode = 2;
    tcp.LocalPort = 8080;
    // The listing has to stop at the field's 64 bytes, since no NUL ends the text; otherwise the
    // bytes after it would be printed too.
    memset(tcp.ServerIP, 'a', sizeof(tcp.ServerIP)); // full field, no NUL
    tcp.ServerPort = 59510;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_TCP1_CONFIG, &tcp), 0);
    // Clears the TCP1 values, so that Enable, WorkMode and LocalPort are listed as 0 for TCP2.
    memset(&tcp, 0, sizeof(tcp));
    strcpy(tcp.ServerIP, "10.0.0.7");
    tcp.ServerPort = 1121;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_TCP2_CONFIG, &tcp), 0);

    Run(LogTcpState, "log tcp state\r\n");
    const std::string want = "TCP1:\r\n\tEnable:1\r\n\tWorkMode:2\r\n\tLocalPort:8080\r\n\tServerIP:" +
                             std::string(64, 'a') + "\r\n\tServerPort:59510\r\n" +
                             "TCP2:\r\n\tEnable:0\r\n\tWorkMode:0\r\n\tLocalPort:0\r\n"
                             "\tServerIP:10.0.0.7\r\n\tServerPort:1121\r\n";
    EXPECT_EQ(Out(), want);
    // Detaches the segments from this process; shmdt does not remove them.
    shmdt(KorvoConfig.shm);
    shmdt(KorvoGNSS.shm);
    shmdt(KorvoMonitor.shm);
}

} // namespace
