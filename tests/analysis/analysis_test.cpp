// Line assembly and dispatch, watched on the ports the lines are passed to.
#include "analysis/analysis.h"

#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "analysis/orderanalysis/orderanalysis.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/init/pending.h"
#include "common/time/timer.h"
#include "module/imu/imu.h"
#include "simlib/pty.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

class CommandPathTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        Open(&com1_, "/dev/ttyS1", &GNSSCOM1Info);
        Open(&com2_, "/dev/ttyS4", &GNSSCOM2Info);
        Open(&usb_, "/dev/ttyGS0", &UsbVirtualUartInfo);
        Open(&imu_, "/dev/ttysWK1", &ImuUart1Info);
        ASSERT_EQ(OrderThreadStateInit(&st_, &UsbVirtualUartInfo), 0);
    }
    void TearDown() override
    {
        OrderThreadStateFree(&st_);
        CloseUnitPort(&com1_, &GNSSCOM1Info);
        CloseUnitPort(&com2_, &GNSSCOM2Info);
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        CloseUnitPort(&imu_, &ImuUart1Info);
        SetUsbSerialConnectChannel(USB_SER_OS);
        SetPhoneConnectSwitch(PHONE_CONNECT_OS);
        g_UpgradeBTflag = -1;
        g_bt_update_timer = 0;
        oem_update = 0;
        TestRoot::TearDown();
    }
    void Open(SimPty *p, const char *dev, UartInfo *u)
    {
        ASSERT_EQ(OpenUnitPort(p, root_, dev, u, 115200), 0);
    }
    void Feed(const std::string &bytes)
    {
        for (unsigned char c : bytes)
            OrderHandleByte(&st_, c);
    }
    // A controller line through the dispatcher, as its command thread hands it on.
    void FromBt(const std::string &line)
    {
        std::string copy = line;
        OrderAnalysis(&copy[0], (int)copy.size(), SOURCE_BT);
    }
    SimPty com1_, com2_, usb_, imu_;
    OrderThreadState st_;
};

std::string VdFrame(uint8_t n, char fill)
{
    std::string f = "$$VD";
    f += (char)0x18;
    f += (char)n;
    std::string data(n, fill);
    if (n >= 10) {
        data[3] = '\r';
        data[4] = '\n';
        data[7] = '\0';
    }
    f += data;
    uint8_t x = 0;
    for (size_t i = 2; i < f.size(); i++)
        x ^= (uint8_t)f[i];
    f += (char)x;
    f += "\r\n";
    return f;
}

TEST_F(CommandPathTest, BridgedServiceLinesReachTheBoardByteExact)
{
    SetUsbSerialConnectChannel(USB_SER_GNSS);
    Feed("log bestposa ontime 1,2\r\n");
    std::string vd55 = VdFrame(55, 'a');
    ASSERT_EQ(vd55.size(), 64u);
    Feed(vd55);
    std::string vd250 = VdFrame(250, 'b');
    Feed(vd250);
    EXPECT_EQ(SimReadFor(com1_.master, 300), "log bestposa ontime 1,2\r\n" + vd55 + vd250);
    EXPECT_EQ(SimReadFor(com2_.master, 50), "");
}

TEST_F(CommandPathTest, OverlongLinesAreDroppedWholeAndTheNextIsRead)
{
    SetUsbSerialConnectChannel(USB_SER_GNSS);
    std::string exact = std::string(2046, 'x') + "\r\n"; // 2048 with CR LF: handed on
    Feed(exact);
    EXPECT_EQ(SimReadFor(com1_.master, 300), exact);
    // 2049 bytes: the CR is byte 2048, the LF still ends the dropped line.
    Feed(std::string(2047, 'y') + "\r\n");
    Feed("first\r\n");
    // A long line with a command at its tail: nothing of it is taken.
    Feed(std::string(5000, 'z') + "log version\r\n");
    Feed("next\r\n");
    EXPECT_EQ(SimReadFor(com1_.master, 300), "first\r\nnext\r\n");
}

TEST_F(CommandPathTest, ResetIsNotPassedToTheBoard)
{
    SetUsbSerialConnectChannel(USB_SER_GNSS);
    Feed("RESET\r\n");
    Feed("log version\r\n");
    EXPECT_EQ(SimReadFor(com1_.master, 300), "log version\r\n");
}

TEST_F(CommandPathTest, BoardFlashBypassesLineAssembly)
{
    oem_update = 1;
    Feed("\x01\x02no line end");
    EXPECT_EQ(SimReadFor(com1_.master, 300), "\x01\x02no line end");
    OrderThreadState lemo;
    ASSERT_EQ(OrderThreadStateInit(&lemo, &LemoRadioCOM1Info), 0);
    for (char c : std::string("x\r\n"))
        OrderHandleByte(&lemo, (uint8_t)c);
    OrderThreadStateFree(&lemo);
    EXPECT_EQ(SimReadFor(com1_.master, 100), "");
}

TEST_F(CommandPathTest, ControllerLinesToTheBoard)
{
    const struct {
        const char *line;
        const char *board; // what the command port receives
    } cases[] = {
        {"log bestposa ontime 1,0\r\n", "log bestposa ontime 1 0\r\n"},  // unclaimed
        {"fix position 1,2,3\r\n", "fix position 1 2,3\r\n"},            // board row: first comma only
        {"LOG GPGGA ONTIME 1\r\n", "LOG GPGGA ONTIME 1\r\n"},            // "log gp", case ignored
        {"unlog com2 bestpos\r\n", ""},                                   // claimed, no handler
        {"log os sn\r\n", ""},                                            // the receiver's own
        {"order debug on\r\n", ""},                                       // a debug switch
    };
    for (const auto &c : cases) {
        FromBt(c.line);
        EXPECT_EQ(SimReadFor(com1_.master, 150), c.board) << c.line;
    }
}

TEST_F(CommandPathTest, UpgradeAndImuBridgeKeepLinesFromTheBoard)
{
    g_UpgradeBTflag = 2;
    FromBt("fix none\r\n");
    EXPECT_EQ(SimReadFor(com1_.master, 150), "");
    g_UpgradeBTflag = -1;
    SetPhoneConnectSwitch(PHONE_CONNECT_IMU);
    FromBt("a,b\r\n");
    EXPECT_EQ(SimReadFor(imu_.master, 150), "a,b\r\n");
    EXPECT_EQ(SimReadFor(com1_.master, 50), "");
}

// No upgrade receiver takes packets yet: a handshake that goes no further
// gives the controller's link to the board back after the upgrade's time-out.
TEST_F(CommandPathTest, StalledUpgradeHandshakeReleasesTheLink)
{
    MakeDirs("/userdata/log");
    const std::string board_line = "log bestposa ontime 1\r\n";
    g_timer = 1000;
    FromBt("$$SS\r\n");
    FromBt(board_line);
    EXPECT_EQ(SimReadFor(com1_.master, 150), "");
    g_timer = 16000;
    FromBt("$$AT\r\n"); // each step starts the time-out again
    EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_AT);
    for (uint32_t t : {20999u, 35900u}) {
        g_timer = t;
        TimerControlPass();
        EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_AT) << t;
    }
    FromBt(board_line);
    EXPECT_EQ(SimReadFor(com1_.master, 150), "");
    g_timer = 36000;
    TimerControlPass();
    EXPECT_EQ(g_UpgradeBTflag.load(), BT_UPDATE_NULL);
    EXPECT_EQ(g_bt_update_timer.load(), 0u);
    FromBt(board_line);
    EXPECT_EQ(SimReadFor(com1_.master, 150), board_line);
    EXPECT_NE(Logs().find("bt upgrade timeout, failed!\r\n"), std::string::npos);

    // A transfer that falls silent ends the same way; an install never does.
    for (int state : {BT_UPDATE_START, BT_UPDATE_MODULE}) {
        g_UpgradeBTflag = state;
        g_bt_update_timer = 40000;
        g_timer = 60000;
        TimerControlPass();
        EXPECT_EQ(g_UpgradeBTflag.load(), state == BT_UPDATE_MODULE ? state : BT_UPDATE_NULL) << state;
        EXPECT_EQ(g_bt_update_timer.load(), 0u) << state;
    }
}

// A longer command must stand before any command that is its prefix, or it
// can never match.
TEST(OrderTable, NoRowIsShadowedByAnEarlierPrefix)
{
    for (int j = 0; j < ORDER_ROWS; j++) {
        for (int i = 0; i < j; i++) {
            size_t n = strlen(G_Order[i].cmd);
            EXPECT_FALSE(strncasecmp(G_Order[j].cmd, G_Order[i].cmd, n) == 0)
                << G_Order[j].cmd << " is hidden by " << G_Order[i].cmd;
        }
    }
    EXPECT_EQ(OrderFind(G_Order, ORDER_ROWS, "SET DATARECORD START\r\n")->Callback, G_Order[19].Callback);
    EXPECT_EQ(OrderFind(G_Order, ORDER_ROWS, "tst connect phone\r\n"), nullptr); // needs its blank
}

} // namespace

namespace {

TEST(OrderEcho, PasswordsAreMasked)
{
    const struct {
        const char *line;
        const char *shown;
    } cases[] = {
        {"set datalink gprs cors srctable MP user s3cret\r\n", "set datalink gprs cors srctable MP user ******\r\n"},
        {"TST SETGPRS cmnet bob pw12\r\n", "TST SETGPRS cmnet bob ****\r\n"},
        {"tst setgprs cmnet\r\n", "tst setgprs cmnet\r\n"},
        {"log version\r\n", "log version\r\n"},
        // The modem's APN lines as the bridge to the modem shows them.
        {"AT+QICSGP=1,1,\"cmnet\",\"bob\",\"pw12\",3\r\r\n", "AT+QICSGP=1,1,\"cmnet\",\"bob\",\"****\",3\r\r\n"},
        {"+qicsgp: 1,\"cmnet\",\"bob\",\"Pw\",3\r\n", "+qicsgp: 1,\"cmnet\",\"bob\",\"**\",3\r\n"},
        {"+QICSGP: 1,\"cmnet\",\"bob\r\n", "+QICSGP: 1,\"cmnet\",\"bob\r\n"},
    };
    for (const auto &c : cases) {
        char out[256];
        OrderMaskSecrets(c.line, out, sizeof(out));
        EXPECT_STREQ(out, c.shown);
    }
}

} // namespace
