/*
 * Calls the data-link command handlers with writable copies of command lines and checks what they
 * leave behind: the client and server records, link and work mode in shared memory, the last
 * reported events, the capture file and the bytes on the command port. Most tests call a handler
 * directly; the bridged-line test goes through OrderAnalysis to include the forwarding that
 * follows a handler. Records are prepared by reading a copy, changing it and storing it again.
 */
#include "analysis/orderanalysis/datalinkorder.h"

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "analysis/orderanalysis/debugorder.h"
#include "common/connect/connect.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "module/radio/extradio.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/fake_clock.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

class DataLinkOrderTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
        MakeDirs("/app");
        // The capture switched on by "set vd save on" creates its file in this directory.
        MakeDirs(CAPTURE_CARD_DIR);
        ASSERT_EQ(OpenUnitPort(&com1_, root_, "/dev/ttyS1", &GNSSCOM1Info, 0), 0);
        FakeClock::Install(); // the network wait of the caster command
    }
    void TearDown() override
    {
        CloseUnitPort(&com1_, &GNSSCOM1Info);
        // TearDown runs even after a failed assertion, so the fake clock does not carry over into
        // the next test.
        FakeClock::Uninstall();
        TestRoot::TearDown();
    }
    // The handler's type is deduced, so functions with different return types fit. The line is
    // copied because some handlers cut it into fields in place, which a string literal would not
    // allow.
    template <typename F>
    static void Run(F handler, const std::string &text, Source_E source = SOURCE_BT)
    {
        std::vector<char> line(text.begin(), text.end());
        line.push_back('\0');
        handler(line.data(), (int)text.size(), source);
    }
    static void StoreU8(int item, uint8_t v) { SetReceiverConfigParaToSharedMemory(item, &v); }
    // The preset 0xff would show up if the getter wrote nothing. Returning int makes gtest print a
    // number instead of a character.
    static int U8(int item)
    {
        uint8_t v = 0xff;
        GetReceiverConfigParaFromSharedMemory(item, &v);
        return v;
    }
    // Returns a copy: a changed field has no effect until the record is stored again.
    static NtripClientConfig Client()
    {
        NtripClientConfig c;
        GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &c);
        return c;
    }
    static NtripServerConfig Server()
    {
        NtripServerConfig s;
        GetReceiverConfigParaFromSharedMemory(ENTRY_NS_CONFIG, &s);
        return s;
    }
    SimPty com1_;
};

// Builds a frame of n + 9 bytes: "$$VD", 0x18, the length byte, n payload bytes, a checksum and
// the line end. For n = 0 the checksum is 0x56 ^ 0x44 ^ 0x18 ^ 0 = 0x0A, a line feed, so a reader
// that looks for the line end would stop too early.
std::string VdFrame(uint8_t n, char fill)
{
    std::string f = "$$VD";
    f += (char)0x18;
    f += (char)n;
    f += std::string(n, fill);
    uint8_t x = 0;
    // The checksum starts at index 2, leaving out the two dollar signs but including the length
    // byte.
    for (size_t i = 2; i < f.size(); i++)
        x ^= (uint8_t)f[i];
    f += (char)x;
    f += "\r\n";
    return f;
}

// Frames go to the board's command port unchanged and into the capture;
// the first one turns the link to "by phone" and a base into a rover; a
// frame shorter than its length byte says is dropped.
TEST_F(DataLinkOrderTest, PhoneFramesReachTheBoardAndSwitchTheLink)
{
    // Link, mode and client start out opposite to the expected result, so the checks below prove a
    // change.
    StoreU8(ENTRY_DATA_LINK, DATALINK_RADIO);
    StoreU8(ENTRY_WORK_MODE, STATION_MODE);
    NtripClientConfig c = Client();
    c.Enable = 1;
    c.IsTaleso = 1;
    SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &c);
    // The capture has to be on before the first frame, because the file is compared with all
    // three.
    Run(VdDebugHandle, "set vd save on\r\n");
    ASSERT_GE(fd_vdfile, 0);
    // The payload of 250 carriage returns and the empty frame can be delimited only by their
    // length byte.
    std::string frames = VdFrame(55, 'a') + VdFrame(0, 'x') + VdFrame(250, '\r');
    Run(Encode$$VD, VdFrame(55, 'a'));
    EXPECT_EQ(U8(ENTRY_DATA_LINK), DATALINK_BY_PHONE);
    EXPECT_EQ(U8(ENTRY_WORK_MODE), ROVER_MODE);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_DataLink), DATALINK_BY_PHONE);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_WorkMode), ROVER_MODE);
    EXPECT_EQ(Client().Enable, 0); // the own client gave way
    EXPECT_EQ(Client().IsTaleso, 0);
    Run(Encode$$VD, VdFrame(0, 'x'));
    Run(Encode$$VD, VdFrame(250, '\r'));
    // The full frame has 49 bytes; the cut leaves 24 of the 40 payload bytes announced.
    std::string torn = VdFrame(40, 'b').substr(0, 30);
    Run(Encode$$VD, torn);
    // An exact comparison, so any byte of the torn frame would make it fail.
    EXPECT_EQ(SimReadFor(com1_.master, 200), frames);
    Run(VdDebugHandle, "set vd save off\r\n");
    // The handler picks the file name, so the test takes the single file in the directory.
    std::vector<std::string> names = FileNames(CAPTURE_CARD_DIR);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(ReadFile((std::string(CAPTURE_CARD_DIR "/") + names[0]).c_str()), frames);
    // a bridged USB serial line already reached the board
    SetUsbSerialConnectChannel(USB_SER_GNSS);
    // This frame is complete, so the silence on the port comes from the bridging and not from a
    // bad length.
    Run(Encode$$VD, VdFrame(3, 'c'), SOURCE_PC);
    EXPECT_EQ(SimReadFor(com1_.master, 100), "");
    SetUsbSerialConnectChannel(USB_SER_OS);
}

// One command clears the client's Enable and IsTaleso as well as the server's Enable.
TEST_F(DataLinkOrderTest, DisconnectTurnsBothJobsOff)
{
    NtripClientConfig c = Client();
    c.Enable = 1;
    c.IsTaleso = 1;
    SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &c);
    NtripServerConfig s = Server();
    s.Enable = 1;
    SetReceiverConfigParaToSharedMemory(ENTRY_NS_CONFIG, &s);
    Run(TstSetcorsDisconn, "tst setcors disconn\r\n");
    EXPECT_EQ(Client().Enable, 0);
    EXPECT_EQ(Client().IsTaleso, 0);
    EXPECT_EQ(Server().Enable, 0);
}

// The caster address: stored as given once it is well formed and resolves;
// anything else leaves both records as they were.
TEST_F(DataLinkOrderTest, CasterAddressIsCheckedAndKeptAsGiven)
{
    struct Case {
        const char *line;
        const char *client_host;
        uint32_t client_port;
        const char *server_host;
        uint32_t server_port;
    } cases[] = {
        {"set datalink gprs cors param CORS 127.0.0.1 2101 x Client\r\n", "127.0.0.1", 2101, "", 0},
        {"set datalink gprs cors param CORS localhost 2102 x server\r\n", "127.0.0.1", 2101, "localhost", 2102},
        {"set datalink gprs cors param CORS localhost 2103 x CLIENT\r\n", "localhost", 2103, "localhost", 2102},
        {"set datalink gprs cors param CORS bad\x01host 2101 x Client\r\n", "localhost", 2103, "localhost", 2102},
        {"set datalink gprs cors param CORS no.such.host.invalid 2101 x Client\r\n", "localhost", 2103, "localhost",
         2102},
        {"set datalink gprs cors param CORS 127.0.0.1 0 x Client\r\n", "localhost", 2103, "localhost", 2102},
        {"set datalink gprs cors param CORS 127.0.0.1 70000 x Client\r\n", "localhost", 2103, "localhost", 2102},
        {"set datalink gprs cors param CORS 127.0.0.1 21a x Client\r\n", "localhost", 2103, "localhost", 2102},
        {"set datalink gprs cors param CORS 127.0.0.1 2101 x Other\r\n", "localhost", 2103, "localhost", 2102},
        {"set datalink gprs cors param CORS 127.0.0.1 2101 x\r\n", "localhost", 2103, "localhost", 2102},
    };
    for (const Case &k : cases) {
        Run(SetDatalinkGprsCorsParam, k.line);
        EXPECT_STREQ(Client().ServerIP, k.client_host) << k.line;
        EXPECT_EQ((uint32_t)Client().ServerPort, k.client_port) << k.line;
        EXPECT_STREQ(Server().CasterIP, k.server_host) << k.line;
        EXPECT_EQ((uint32_t)Server().CasterPort, k.server_port) << k.line;
    }
    // The rejected lines at the end of the table must not have switched either job off.
    EXPECT_EQ(Client().Enable, 1);
    EXPECT_EQ(Server().Enable, 1);
    EXPECT_NE(ReadFile("/app/ConfigFile.json").find("localhost"), std::string::npos);
}

TEST_F(DataLinkOrderTest, MountAndAccountGoToBothRecords)
{
    Run(SetDatalinkGprsCorsSrctable, "set datalink gprs cors srctable MNT user p\r\n");
    EXPECT_STREQ(Client().MountPoint, "MNT");
    EXPECT_STREQ(Client().UserName, "user");
    EXPECT_STREQ(Client().UserPwd, "p"); // nothing of the line end, nothing more cut
    EXPECT_STREQ(Server().MountPoint, "MNT");
    EXPECT_STREQ(Server().UserName, "user");
    EXPECT_STREQ(Server().UserPwd, "p");
    std::string long_mount(80, 'm');
    // The mount point is cut to 63 characters. This line has no line end, so the password has to
    // stop at the terminator.
    Run(SetDatalinkGprsCorsSrctable, "set datalink gprs cors srctable " + long_mount + " u pw");
    EXPECT_EQ(std::string(Client().MountPoint), long_mount.substr(0, 63));
    EXPECT_STREQ(Client().UserPwd, "pw");
    // Without user and password the line is dropped as a whole, and the earlier mount point stays.
    Run(SetDatalinkGprsCorsSrctable, "set datalink gprs cors srctable ONLY\r\n");
    EXPECT_STREQ(Server().MountPoint, long_mount.substr(0, 63).c_str());
}

// With the service port bridged to the board every line goes on after its
// handler: the rows that cut their line into fields leave it whole, and
// still take their fields.
TEST_F(DataLinkOrderTest, BridgedServiceLinesReachTheBoardWhole)
{
    SetUsbSerialConnectChannel(USB_SER_GNSS);
    for (const char *text : {"set datalink gprs cors param CORS 127.0.0.1 2101 x Client\r\n",
                             "set datalink gprs cors srctable MNT user p\r\n"}) {
        SCOPED_TRACE(text);
        // Goes through OrderAnalysis, since the forwarding happens after the handler returns.
        // Terminators left by cutting the line into fields would show up in the comparison below.
        Run(OrderAnalysis, text, SOURCE_PC);
        EXPECT_EQ(SimReadFor(com1_.master, 100), text);
    }
    SetUsbSerialConnectChannel(USB_SER_OS);
    EXPECT_STREQ(Client().ServerIP, "127.0.0.1");
    EXPECT_STREQ(Client().UserPwd, "p");
}

// Start changes just the radio state; the link moves to the external radio, with its event, when
// end arrives. The two lines differ in case to show that it does not matter.
TEST_F(DataLinkOrderTest, ExternalRadioStartAndEnd)
{
    StoreU8(ENTRY_DATA_LINK, DATALINK_RADIO);
    Run(DecodeExtRadioMsg, "SET EXTERNAL RADIO START\r\n");
    EXPECT_EQ(g_ExtRadioState.load(), EXT_RADIO_START);
    EXPECT_EQ(U8(ENTRY_DATA_LINK), DATALINK_RADIO);
    Run(DecodeExtRadioMsg, "set external radio end\r\n");
    EXPECT_EQ(g_ExtRadioState.load(), EXT_RADIO_ON);
    EXPECT_EQ(U8(ENTRY_DATA_LINK), DATALINK_EXTERNAL_RADIO);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_DataLink), DATALINK_EXTERNAL_RADIO);
}

} // namespace
