/*
 * Feeds whole command lines to OrderAnalysis as if they came over Bluetooth, then looks at where
 * they ended up: rewritten on the command port, passed to the data port, answered in the reply
 * queue, or stored in shared memory and the configuration file. The fixture opens both ports
 * first, and the tests read the bytes back from the pty masters. Reading empties a port or the
 * queue, so what one step leaves unread turns up in a later check. ReplaceStr, the in-place
 * rewriting, is tested by itself without the fixture.
 */
#include "analysis/orderanalysis/boardorder.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "analysis/oemanalysis/nmealog.h"
#include "common/config/configfile.h"
#include "common/connect/connect.h"
#include "common/message/frame_check.h"
#include "common/message/message.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

const std::string kOk = ORDER_OK_TEXT;

// The board's ports as pseudo-terminals (command port ttyS1, data port
// ttyS4) and a Bluetooth controller whose replies stay in the reply queue.
class BoardOrderTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        InitSharedMemory();
        MakeDirs("/app");
        // A failed ASSERT here ends SetUp and gtest skips the test body, but TearDown still runs.
        ASSERT_EQ(OpenUnitPort(&cmd_, root_, "/dev/ttyS1", &GNSSCOM1Info, 460800), 0);
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 921600), 0);
        // The link type decides where a plain unlogall goes, so tests start from a known one and
        // change it through SetLink.
        SetConnectType(CONNECT_TYPE_BT);
        SetLink(DATALINK_NTRIP_CLIENT);
    }
    void TearDown() override
    {
        CloseUnitPort(&cmd_, &GNSSCOM1Info);
        CloseUnitPort(&data_, &GNSSCOM2Info);
        TestRoot::TearDown();
    }
    // A line as the Bluetooth command thread hands it over: exactly len + 1 bytes.
    static void FromBt(const std::string &text)
    {
        // The buffer ends right after the terminator, so a handler that lengthens the line in
        // place writes outside it, where a memory checker can notice. The length passed on leaves
        // the terminator out.
        std::vector<char> line(text.begin(), text.end());
        line.push_back('\0');
        OrderAnalysis(line.data(), (int)text.size(), SOURCE_BT);
    }
    // An empty string means nothing arrived during the wait; the tests use that to show a line was
    // kept from a port.
    std::string Cmd() { return SimReadFor(cmd_.master, 30); }
    std::string Data() { return SimReadFor(data_.master, 30); }
    static void SetLink(uint8_t link) { SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link); }
    // Tests unlink the file before sending a line, so finding it afterwards proves that the line
    // caused a write.
    bool ConfigFileThere() const
    {
        struct stat st;
        return stat(Real(CONFIG_FILE_PATH).c_str(), &st) == 0;
    }
    // Returns one string per table row, in table order, so an index in the result is a row number.
    // strnlen keeps the read inside MsgFreq even if the field has no terminator.
    static std::vector<std::string> Freqs(int item)
    {
        MsgManageConfig t[MSG_MANAGE_ROWS];
        GetReceiverConfigParaFromSharedMemory(item, t);
        std::vector<std::string> out;
        for (const MsgManageConfig &r : t)
            out.push_back(std::string(r.MsgFreq, strnlen(r.MsgFreq, sizeof(r.MsgFreq))));
        return out;
    }
    // Starts from the default rows so that the other fields stay valid. The field is cleared
    // before the copy, or "1" written over "off" would leave an "f" behind the terminator. freq
    // must fit MsgFreq with its terminator.
    static void FillFreqs(int item, const char *freq)
    {
        MsgManageConfig t[MSG_MANAGE_ROWS];
        memcpy(t, DefaultMsgManageConfig, sizeof(t));
        for (MsgManageConfig &r : t) {
            memset(r.MsgFreq, 0, sizeof(r.MsgFreq));
            strcpy(r.MsgFreq, freq);
        }
        SetReceiverConfigParaToSharedMemory(item, t);
    }
    static uint8_t Com1Enable()
    {
        SerialPortConfig c = {};
        GetReceiverConfigParaFromSharedMemory(ENTRY_COM1_CONFIG, &c);
        return c.Enable;
    }
    // Reads the record before writing it back, so the other port settings survive.
    static void SetCom1Enable(uint8_t on)
    {
        SerialPortConfig c = {};
        GetReceiverConfigParaFromSharedMemory(ENTRY_COM1_CONFIG, &c);
        c.Enable = on;
        SetReceiverConfigParaToSharedMemory(ENTRY_COM1_CONFIG, &c);
    }
    SimPty cmd_, data_;
};

// Matches are replaced from one end of the line to the other and the new length is returned.
// "radioradio radio\r\n" has 18 characters; three replacements, each one shorter, give 15. A
// replacement longer than the name leaves the line alone, because the buffer has no room for it.
TEST(ReplaceStr, WholeLineInPlaceNeverGrowing)
{
    std::string pad(300, 'x');
    struct Case {
        std::string in, find, rep, out;
    } cases[] = {
        {"log radio rtcm1033 ontime 1\r\n", "radio", "com3", "log com3 rtcm1033 ontime 1\r\n"},
        {"radioradio radio\r\n", "radio", "com3", "com3com3 com3\r\n"},
        {"log bluetooth " + pad + " bluetooth\r\n", "bluetooth", "com1", "log com1 " + pad + " com1\r\n"},
        {"log com1 rtcm com1\r\n", "com1", "com2", "log com2 rtcm com2\r\n"},
        {"LOG RADIO RTCM\r\n", "radio", "com3", "LOG RADIO RTCM\r\n"}, // compared with case
        {"rad", "radio", "com3", "rad"},
        {"log com1 x\r\n", "com1", "bluetooth", "log com1 x\r\n"}, // would grow: refused
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.substr(0, 40));
        std::vector<char> buf(c.in.begin(), c.in.end());
        buf.push_back('\0'); // no byte of room beyond the line
        int n = ReplaceStr(buf.data(), (int)c.in.size(), c.find.data(), (int)c.find.size(), c.rep.data(),
                           (int)c.rep.size());
        EXPECT_EQ(n, (int)c.out.size());
        EXPECT_EQ(std::string(buf.data(), (size_t)n), c.out);
        // Starts at n, so the terminator is checked even when nothing was replaced.
        for (size_t i = (size_t)n; i < buf.size(); i++)
            ASSERT_EQ(buf[i], '\0') << "freed byte " << i << " not cleared";
    }
}

// What the board's command port receives for a controller line.
TEST_F(BoardOrderTest, PortNamesRewrittenForTheBoard)
{
    // Long fillers put the second port name far down the line, which shows that rewriting reaches
    // the end and that nothing is cut off.
    std::string pad(150, 'z');
    std::string huge(1900, 'y');
    // An empty board text means the line must not reach the command port. Replacements must not
    // chain: bluetooth becomes com1 and a typed com1 becomes com2, yet "log bluetooth gpgga" has
    // to stop at com1. With caster1, the name in the port position changes and the one at the end
    // stays.
    struct Case {
        std::string line, board;
    } cases[] = {
        {"log radio rtcm1033 ontime 10\r\n", "log com3 rtcm1033 ontime 10\r\n"},
        {"interfacemode radio none rtcmv3 off\r\n", "interfacemode com3 none rtcmv3 off\r\n"},
        {"unlog radio rtcm1005\r\n", "unlog com3 rtcm1005\r\n"},
        {"log gprs rtcm1005 ontime 1\r\n", "log com2 rtcm1005 ontime 1\r\n"},
        {"unlog gprs cmr\r\n", "unlog com2 cmr\r\n"},
        {"interfacemode gprs auto auto\r\n", ""}, // the receiver's row: rewritten, not passed on
        {"log bluetooth gpgga ontime 1\r\n", "log com1 gpgga ontime 1\r\n"},
        {"log com1 rtcm1033 ontime 10 com1\r\n", "log com2 rtcm1033 ontime 10 com2\r\n"},
        {"log caster1 rtcm1005 ontime 1 caster1\r\n", "log com2 rtcm1005 ontime 1 caster1\r\n"},
        {"LOG RADIO RTCM1033 ontime 1\r\n", "LOG RADIO RTCM1033 ontime 1\r\n"},
        {"log radio rtcm1074 " + pad + " radio radio\r\n", "log com3 rtcm1074 " + pad + " com3 com3\r\n"},
        {"log bluetooth " + huge + " bluetooth\r\n", "log com1 " + huge + " com1\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        FromBt(c.line);
        EXPECT_EQ(Cmd(), c.board);
    }
    // Drained once after the loop, so an unexpected reply to any of the lines makes the vector
    // longer than one.
    std::vector<std::string> r = DrainReplies();
    EXPECT_EQ(r, std::vector<std::string>{kOk}); // only the receiver's row is acknowledged
}

// The named port selects the message table to switch off, with bluetooth and thisport both meaning
// com1. Without a port the tables stay as they are and the link decides the route: by phone, the
// data port gets separate lines for com1 and com3, and com2 is left out.
TEST_F(BoardOrderTest, UnlogallByPort)
{
    struct Case {
        std::string line;
        uint8_t link;
        std::string cmd, data;
        int table; // the message table switched off, -1 none
    } cases[] = {
        {"unlogall bluetooth\r\n", DATALINK_NTRIP_CLIENT, "unlogall com1\r\n", "", ENTRY_COM1_MSG_MANAGE},
        {"UNLOGALL THISPORT\r\n", DATALINK_NTRIP_CLIENT, "unlogall com1\r\n", "", ENTRY_COM1_MSG_MANAGE},
        {"unlogall gprs\r\n", DATALINK_NTRIP_CLIENT, "unlogall com2\r\n", "", ENTRY_COM2_MSG_MANAGE},
        {"unlogall com2\r\n", DATALINK_BY_PHONE, "unlogall com2\r\n", "", ENTRY_COM2_MSG_MANAGE},
        {"unlogall radio\r\n", DATALINK_NTRIP_CLIENT, "unlogall com3\r\n", "", ENTRY_RADIO_MSG_MANAGE},
        {"unlogall\r\n", DATALINK_NTRIP_CLIENT, "unlogall\r\n", "", -1},
        {"unlogall\r\n", DATALINK_BY_PHONE, "", "unlogall com1\r\nunlogall com3\r\n", -1},
    };
    // The TCP1 table is a control: no case may change it.
    const int tables[] = {ENTRY_COM1_MSG_MANAGE, ENTRY_COM2_MSG_MANAGE, ENTRY_RADIO_MSG_MANAGE, ENTRY_TCP1_MSG_MANAGE};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line + std::to_string(c.link));
        // Tables and com1 start switched on, so an "off" or a 0 found later can only come from the
        // line under test.
        for (int t : tables)
            FillFreqs(t, "1");
        SetCom1Enable(1);
        SetLink(c.link);
        unlink(Real(CONFIG_FILE_PATH).c_str());

        FromBt(c.line);
        // The default board requests that some variants send again may follow.
        std::string cmd = Cmd(), data = Data();
        EXPECT_EQ(cmd.substr(0, c.cmd.size()), c.cmd);
        EXPECT_EQ(data.substr(0, c.data.size()), c.data);
        // The search starts behind the expected text, so a second unlogall is caught while other
        // requests may follow. Where nothing is expected it starts at 0 and covers the whole
        // output.
        EXPECT_EQ(cmd.find("unlogall", c.cmd.size()), std::string::npos) << cmd;
        EXPECT_EQ(data.find("unlogall", c.data.size()), std::string::npos) << data;
        // A table of -1 matches no entry, so all four tables must still read "1".
        for (int t : tables)
            EXPECT_EQ(Freqs(t), std::vector<std::string>(MSG_MANAGE_ROWS, t == c.table ? "off" : "1")) << t;
        // Switching off the com1 table also clears the port's Enable flag; the other tables leave
        // it set.
        EXPECT_EQ(Com1Enable(), c.table == ENTRY_COM1_MSG_MANAGE ? 0 : 1);
        EXPECT_TRUE(ConfigFileThere());
    }
    // While recording, the raw-recording logs are asked for again.
    uint8_t rec = 1;
    SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &rec);
    SetLink(DATALINK_NTRIP_CLIENT);
    FromBt("unlogall\r\n");
    EXPECT_EQ(Cmd().substr(0, 10), "unlogall\r\n");
    EXPECT_NE(Data().find("saveconfig"), std::string::npos);
}

// A request for a known message with an interval sets that message's row, enables com1 and saves
// the file. The interval is stored with six decimals: "ontime 0.2" for gpgga puts "0.200000" in
// row 6. Other requests change none of the three. Here com1 is not rewritten to com2, unlike in
// the rtcm1033 line above.
TEST_F(BoardOrderTest, NmeaRequestsKeepTheCom1Table)
{
    struct Case {
        std::string line;
        int row;
        const char *freq;
    } cases[] = {
        {"log gpgsv ontime 5\r\n", 15, "5.000000"},
        {"log com1 gpgga ontime 0.2\r\n", 6, "0.200000"},
        {"log com1 gpzda ontime 10\r\n", 7, "10.000000"},
        {"log gphdt ontime 1\r\n", -1, nullptr}, // not one of the eight
        {"log gpgga\r\n", -1, nullptr},          // no interval
        {"log gpgga ontime\r\n", -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        MsgManageConfig t[MSG_MANAGE_ROWS];
        // The expected table below relies on the default rows all being "off".
        memcpy(t, DefaultMsgManageConfig, sizeof(t));
        SetReceiverConfigParaToSharedMemory(ENTRY_COM1_MSG_MANAGE, t);
        SetCom1Enable(0);
        unlink(Real(CONFIG_FILE_PATH).c_str());

        FromBt(c.line);
        EXPECT_EQ(Cmd(), c.line); // the board gets the line as it came
        std::vector<std::string> want(MSG_MANAGE_ROWS, "off");
        if (c.row >= 0)
            want[c.row] = c.freq;
        EXPECT_EQ(Freqs(ENTRY_COM1_MSG_MANAGE), want);
        EXPECT_EQ(Com1Enable(), c.row >= 0 ? 1 : 0);
        EXPECT_EQ(ConfigFileThere(), c.row >= 0);
    }
}

TEST_F(BoardOrderTest, SaveconfigRewritesTheConfigurationFile)
{
    RadioInfo_S radio = {};
    GetReceiverConfigParaFromSharedMemory(ENTRY_RADIO_CONFIG, &radio);
    // Eight bytes: seven digits and the terminator.
    memcpy(radio.frequency_buf, "4631250", 8);
    SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &radio);
    FromBt("saveconfig\r\n");
    // The quotes are part of the search, so the stored value has to be exactly these seven digits.
    EXPECT_NE(ReadFile(CONFIG_FILE_PATH).find("\"4631250\""), std::string::npos);
    EXPECT_EQ(Cmd(), "saveconfig\r\n");
}

TEST_F(BoardOrderTest, ReceiverMessagesAnswered)
{
    // "log version" before the board reported one: the error text, the canned log,
    // the line to the data port.
    SetLogVersionA("");
    FromBt("log version\r\n");
    std::vector<std::string> r = DrainReplies();
    // ASSERT rather than EXPECT, because the lines below index into the vector.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], LOG_VERSION_ERROR_TEXT);
    EXPECT_EQ(r[0].size(), 47u);
    EXPECT_EQ(r[1], RawBytes(GetVERSIONBMessage(), VERSIONB_FRAME_LEN));
    EXPECT_EQ(r[2], kOk);
    EXPECT_EQ(Data(), "log version\r\n");
    EXPECT_EQ(Cmd(), "");

    const char *board = "#VERSIONA,COM1,0,55.0,UNKNOWN,0,0.000,00000000,0000,0;1,GPSCARD*12345678\r\n";
    SetLogVersionA(board);
    FromBt("log version\r\n");
    r = DrainReplies();
    // With a version stored, its text comes twice at the front, which makes four replies instead
    // of three.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], board);
    EXPECT_EQ(r[1], board);

    FromBt("log modelfeaturesb\r\n");
    r = DrainReplies();
    // Five frames of equal length, the last a repeat of the first, and then the acknowledgement.
    ASSERT_EQ(r.size(), 6u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(r[i].size(), (size_t)FEATURES_FRAME_LEN);
    EXPECT_EQ(r[0], r[4]);
    EXPECT_EQ(r[5], kOk);

    FromBt("$$SI\r\n");
    r = DrainReplies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].substr(0, 6), "$$SI\x81\x37");
    EXPECT_EQ(r[0].size(), (size_t)SI_FRAME_LEN);

    FromBt("log eventb onchanged\r\n");
    FromBt("log compversion\r\n");
    r = DrainReplies();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].size(), (size_t)STATE_EVENT_FRAME_LEN(38));
    // The two frames are joined so that the walker has to find where the first ends before it can
    // check the second.
    EXPECT_EQ(PythonFrameWalk(root_, r[0] + r[2]), "1320 147 ok\n1501 " + std::to_string(r[2].size()) + " ok\n");
    // Nothing has read this port since the first "log version", so the check covers all the
    // requests after it.
    EXPECT_EQ(Cmd(), "");
}

// Here com2 turns into com1, the reverse of the log lines, and the line leaves by the data port.
TEST_F(BoardOrderTest, M919RequestAsksForCom1)
{
    FromBt("set m919real on com2\r\n");
    EXPECT_EQ(Data(), "set m919real on com1\r\n");
    EXPECT_EQ(Cmd(), "");
}

} // namespace
