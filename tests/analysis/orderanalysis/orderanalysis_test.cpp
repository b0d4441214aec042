// What the dispatcher answers for the lines its handlers accept or refuse:
// the OK text to a Bluetooth controller, "OS command accepted!" on the
// service port.
#include "analysis/orderanalysis/orderanalysis.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/init/pending.h"
#include "common/message/frame_check.h"
#include "common/sharedmemory/sharedmemory.h"
#include "module/camera/camera.h"
#include "platform/platform.h"
#include "simlib/pty.h"
#include "support/fake_clock.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

const std::string kOk = ORDER_OK_TEXT;

class OrderAckTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        InitSharedMemory();
        MakeDirs("/app");
        MakeDirs("/userdata/log");
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
        FakeClock::Install();
        PlatSetStopHook(IgnoreStop);
        SetDisConnectType(CONNECT_TYPE_WIFI);
        SetDisConnectType(CONNECT_TYPE_BT);
        ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
        uint8_t link = DATALINK_NTRIP_CLIENT;
        SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
        ResetStates();
        DrainReplies();
    }
    void TearDown() override
    {
        SetDisConnectType(CONNECT_TYPE_BT);
        DrainReplies();
        ResetStates();
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        TestRoot::TearDown();
    }
    static void ResetStates()
    {
        SetDevCtrl.rewrite_flag = 0;
        SetDevCtrl.set_sn_flag = 0;
        SetDevCtrl.set_hw_flag = 0;
        SetUsbSerialConnectChannel(USB_SER_OS);
        SetPhoneConnectSwitch(PHONE_CONNECT_OS);
        g_UpgradeBTflag = -1;
        oem_update = 0;
    }
    // A line through the dispatcher as its command thread hands it on.
    static void Dispatch(const std::string &text, Source_E source)
    {
        std::vector<char> line(text.begin(), text.end());
        line.push_back('\0');
        OrderAnalysis(line.data(), (int)text.size(), source);
    }
    // Whether the controller was told the line was accepted.
    static bool Acknowledged()
    {
        std::vector<std::string> r = DrainReplies();
        return std::count(r.begin(), r.end(), kOk) == 1;
    }
    std::string Out() { return SimReadFor(usb_.master, 60); }

    struct Case {
        std::string line;
        bool ok;
        void (*before)(); // state the line needs, or nullptr
    };
    // Each line from Bluetooth; the OK text comes exactly for the accepted ones.
    void RunFromBt(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.line.substr(0, 40));
            ResetStates();
            if (c.before != nullptr)
                c.before();
            Dispatch(c.line, SOURCE_BT);
            EXPECT_EQ(Acknowledged(), c.ok);
        }
        Out();
    }
    SimPty usb_;
};

void OpenProvisioning()
{
    SetDevCtrl.rewrite_flag = 1;
}

void UpgradeHandshakeBegun()
{
    g_UpgradeBTflag = 0;
}

void BoardFlashPrepared()
{
    oem_update = 1;
}

TEST_F(OrderAckTest, ServiceCommandsFromBluetooth)
{
    RunFromBt({
        // Factory commands need the unit in hand.
        {"os rewrite\r\n", false, nullptr},
        {"os rewrite done\r\n", false, OpenProvisioning},
        {"set tool tm5r08 sim000001\r\n", false, nullptr},
        // Provisioning closed, or a value that is no serial number.
        {"set sn SIM000001\r\n", false, nullptr},
        {"set hwversion TM5R08\r\n", false, nullptr},
        {"set sn SIM01\r\n", false, OpenProvisioning},
        {"set sn SIM000001\r\n", true, OpenProvisioning},
        {"set hwversion tm5r08\r\n", true, OpenProvisioning},
        {"log os sn\r\n", true, nullptr},
        {"log os version\r\n", true, nullptr},
        // The phone bridge: a device it does not know.
        {"tst connect phone imu\r\n", true, nullptr},
        {"tst connect phone os\r\n", true, nullptr},
        {"tst connect phone xyz\r\n", false, nullptr},
        // The bridge answers "accepted" whatever it finds.
        {"tst connect lemo nothing\r\n", true, nullptr},
        // Handshake steps out of turn.
        {"$$AT\r\n", false, nullptr},
        {"$$AT\r\n", true, UpgradeHandshakeBegun},
        {"$$SS\r\n", true, nullptr},
        // Auto power-on: a code it does not know, a frame cut short.
        {std::string("$$RA\xB1\x01" "2\x91\r\n", 10), true, nullptr},
        {std::string("$$RA\xB1\x01" "1\x92\r\n", 10), true, nullptr},
        {std::string("$$RA\xB1\x01" "7\x97\r\n", 10), false, nullptr},
        {std::string("$$RA\xB1", 5), false, nullptr},
        // Switch-off frame that is not the switch-off frame.
        {std::string("$$SG\xB8\x01\xAC\r\n", 9), false, nullptr},
        // A restart held off by a prepared board flash.
        {"reset\r\n", false, BoardFlashPrepared},
        {"reset\r\n", true, nullptr},
        // LEMO port speed: a rate the port does not have, another port, no port.
        {"com com1 12345\r\n", false, nullptr},
        {"com com2 9600\r\n", false, nullptr},
        {"com com1 9600\r\n", false, nullptr},
        {"tst setgprs cmnet\r\n", false, nullptr},
        // The magnetometer has no settings to take: accepted, nothing done.
        {"set mag 1\r\n", true, nullptr},
        {"set antenna 1.8 1\r\n", true, nullptr},
        {"set antenna 1.8\r\n", false, nullptr}, // too few fields
        // The radio's data link names "on" or "off".
        {"set datalink radio\r\n", false, nullptr},
        {"set datalink radio off\r\n", true, nullptr},
    });
}

TEST_F(OrderAckTest, DiagnosticCommandsFromBluetooth)
{
    RunFromBt({
        // Opens a shell on the unit: never from a controller.
        {"set adb on\r\n", false, nullptr},
        // Switches that name neither "on" nor "off".
        {"crc check\r\n", false, nullptr},
        {"imu debug\r\n", false, nullptr},
        {"set vd save now\r\n", false, nullptr},
        {"forsense msg debug\r\n", false, nullptr},
        {"imu time log later\r\n", false, nullptr},
        {"tcpdump\r\n", false, nullptr},
        // The state asked for already holds.
        {"crc check off\r\n", true, nullptr},
        {"tcpdump stop\r\n", true, nullptr},
        {"imu debug off\r\n", true, nullptr},
        {"crc check on\r\n", true, nullptr},
        {"crc check on\r\n", true, nullptr},
        {"crc check off\r\n", true, nullptr},
        {"imu time log on\r\n", true, nullptr},
        {"forsense msg debug off\r\n", true, nullptr},
        // No card: the capture files cannot be made.
        {"imu debug on\r\n", false, nullptr},
        {"set vd save on\r\n", false, nullptr},
        // No configuration file to list yet.
        {"log configfile\r\n", false, nullptr},
        {"log connect state\r\n", true, nullptr},
        {"set forsense survey once\r\n", true, nullptr},
    });
    WriteFile("/app/ConfigFile.json", "{}");
    RunFromBt({{"log configfile\r\n", true, nullptr}});
}

// Board rows are never acknowledged to a controller; on the service port
// the answer shows whether the receiver kept the setting.
TEST_F(OrderAckTest, BoardSettingsOnTheServicePort)
{
    const std::string kAccepted = "\r\nOS command accepted!\r\n";
    struct {
        const char *line;
        bool accepted;
    } cases[] = {
        {"set sbassys waas\r\n", true},       {"set sbassys mars\r\n", false},
        {"set pvtobsmode single\r\n", true},  {"set pvtobsmode double\r\n", false},
        {"set ppp on\r\n", true},             {"set ppp maybe\r\n", false},
        {"set pppsource has\r\n", true},      {"set pppsource xyz\r\n", false},
        {"set ppptortktime 30\r\n", true},    {"set ppptortktime soon\r\n", false},
        {"log gpgsv ontime 5\r\n", true},     {"log gpxyz ontime 5\r\n", true}, // for the board alone
        {"saveconfig\r\n", true},
    };
    for (const auto &c : cases) {
        Dispatch(c.line, SOURCE_PC);
        EXPECT_EQ(Out().find(kAccepted) != std::string::npos, c.accepted) << c.line;
    }
}

TEST_F(OrderAckTest, CameraLinesAcknowledgedWhileTheQueueTakesThem)
{
    InitCamConfig();
    // The ring keeps one slot free.
    std::vector<Case> cases(CAM_ORDER_QUEUE_LEN - 1, Case{"set camera on\r\n", true, nullptr});
    cases.push_back(Case{"set camera on\r\n", false, nullptr}); // the queue is full
    RunFromBt(cases);
}

TEST_F(OrderAckTest, RowsWithoutHandlerAndBoardRowsAreNeverAcknowledged)
{
    RunFromBt({
        {"unlog com2 bestpos\r\n", false, nullptr},
        {"unlog gprs bestpos\r\n", false, nullptr},
        {"log gprs rtcm1005 ontime 1\r\n", false, nullptr},
        {"log bestposa ontime 1\r\n", false, nullptr}, // no row
    });
    // With the data link by phone nothing is acknowledged.
    uint8_t link = DATALINK_BY_PHONE;
    SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
    RunFromBt({{"log os sn\r\n", false, nullptr}});
}

TEST_F(OrderAckTest, ServicePortAnswersOnlyAcceptedLines)
{
    struct {
        const char *line;
        std::string out;
    } cases[] = {
        {"set sn SIM000001\r\n", "\r\nSerial Number Error!\r\n"},
        {"log os sn\r\n", "\r\nSN:*HWV:\r\n\r\nOS command accepted!\r\n"},
        {"unlog com2 bestpos\r\n", "\r\nOS command accepted!\r\n"},
        {"tst connect phone xyz\r\n", ""},
        {"tst setgprs cmnet\r\n", "Set apn failed!\r\n"},
        {"set adb on\r\n", "set adb on\r\n fail\r\n"}, // no init folder to write to
        {"log bestposa ontime 1\r\n", ""},
    };
    for (const auto &c : cases) {
        Dispatch(c.line, SOURCE_PC);
        EXPECT_EQ(Out(), c.out) << c.line;
    }
    // Nothing goes to a controller from the service port.
    EXPECT_TRUE(DrainReplies().empty());
}

} // namespace
