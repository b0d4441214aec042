// Commands on the service ports of a running receiver, as a technician or
// the factory would type them.
#include <sys/wait.h>

#include <string>

#include "platform/host/host.h"
#include "support/sim_device.h"

namespace {

class CommandPathE2E : public SimDeviceTest {
protected:
    // Start-up is over once the board ports have moved to their speeds.
    void StartAndSettle()
    {
        ASSERT_EQ(StartReceiver(), 0);
        const std::string com2 = "com com2 921600\r\ncom com2 921600\r\nsaveconfig\r\n";
        ASSERT_NE(ReadUntil("gnss1", com2 + com2, 30000).find(com2 + com2), std::string::npos);
        ReadFor("usb", 300);
    }
};

TEST_F(CommandPathE2E, ConnectStateOnUsbAndLemo)
{
    StartAndSettle();
    for (const char *port : {"usb", "lemo"}) {
        Send(port, "log connect state\r\n");
        std::string got = ReadUntil(port, "No connect.\r\n", 20000);
        EXPECT_NE(got.find("Connect State:0\r\nNo connect.\r\n"), std::string::npos) << port << ": " << got;
    }
}

TEST_F(CommandPathE2E, BridgedLinesReachTheBoardCommandPortOnly)
{
    StartAndSettle();
    Send("usb", "tst connect lemo gnss\r\n");
    EXPECT_NE(ReadUntil("usb", "OS command accepted!\r\n", 20000).find("OS command accepted!"), std::string::npos);

    // An unclaimed line, a "$$VD" frame with CR LF inside, an over-long line
    // that must vanish whole, and the line after it.
    std::string vd = "$$VD";
    vd += (char)0x18;
    vd += (char)55;
    std::string data(55, 'd');
    data[10] = '\r';
    data[11] = '\n';
    vd += data;
    vd += (char)0x5a;
    vd += "\r\n";
    const std::string unclaimed = "log bestposb ontime 1,0\r\n";
    Send("usb", unclaimed + vd + std::string(3000, 'x') + "\r\nlog versiona\r\n");
    std::string board = ReadUntil("gnss1", "log versiona\r\n", 4000);
    // Each whole and in order; the receiver's own requests to the board may
    // fall between two lines.
    size_t at = board.find(unclaimed);
    EXPECT_NE(at, std::string::npos) << board;
    EXPECT_NE(board.find(vd, at), std::string::npos) << board;
    EXPECT_EQ(board.find("xxxx"), std::string::npos);
    EXPECT_NE(board.find("\r\nlog versiona\r\n"), std::string::npos);
    EXPECT_EQ(ReadFor("gnss2", 300).find(unclaimed), std::string::npos);
}

bool Exited(const SimDeviceTest *t)
{
    return const_cast<SimDeviceTest *>(t)->rx_.Wait(0) != -1;
}

TEST_F(CommandPathE2E, FactoryProvisionsAnUnprovisionedUnit)
{
    layout_.provisioned = false;
    Layout();
    ASSERT_EQ(StartReceiver(), 0);
    EXPECT_NE(ReadUntil("usb", "please input \"set HWVersion ***\"", 30000).find("set HWVersion"), std::string::npos);
    Send("usb", "os rewrite\r\n");
    Send("usb", "set hwversion tm5r08\r\n");
    EXPECT_NE(ReadUntil("usb", "please input \"set sn *********\"", 30000).find("set sn"), std::string::npos);
    Send("usb", "set sn sim000042\r\n");
    Send("usb", "os rewrite done\r\n");

    // The unit writes its serial-number file and restarts.
    ASSERT_TRUE(WaitFor(Exited, 60000));
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"reboot"});
    EXPECT_EQ(ReadFile("/app/shadow.txt").find("\"SIM000042\""), ReadFile("/app/shadow.txt").find("SIM000042") - 1);
    EXPECT_NE(ReadFile("/app/shadow.txt").find("\"TM5R08\""), std::string::npos);

    // After the restart the product is known: no more prompts.
    ASSERT_EQ(StartReceiver(), 0);
    std::string after = ReadFor("usb", 2500);
    EXPECT_EQ(after.find("please input"), std::string::npos) << after;
}

TEST_F(CommandPathE2E, SetToolProvisionsInOneLine)
{
    layout_.provisioned = false;
    Layout();
    ASSERT_EQ(StartReceiver(), 0);
    ReadUntil("usb", "please input", 30000);
    Send("usb", "set tool P53 sim000777\r\n");
    EXPECT_NE(ReadUntil("usb", "END\r\n", 30000).find("RECEIVER P53 SIM000777 END\r\n"), std::string::npos);
    ASSERT_TRUE(WaitFor(Exited, 60000));
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"reboot"});
    std::vector<std::string> cmds = HostCommandLog();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "mkfs.vfat -n TALESO_DISK /dev/mmcblk0p9"), cmds.end());
    EXPECT_NE(ReadFile("/app/shadow.txt").find("SIM000777"), std::string::npos);
}

} // namespace
