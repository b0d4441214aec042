/*
 * Checks how stored settings become board commands, message routing and a data file on the card. A
 * test puts configuration items into shared memory, calls the function that acts on them and
 * compares the bytes on a simulated port, in a link's queue or in a file under the test root.
 * Satellite and SBAS settings go out on the command port, log requests from the message tables on
 * the data port. The SBAS and PPP line cases run on one state without a reset, so their order is
 * part of what they expect.
 */
#include "gnss/gnss_settings.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/config/configfile.h"
#include "protocol/software_protocol/tcp.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "gnss/gnss_command.h"
#include "gnss/gnss_setup.h"
#include "simlib/pty.h"
#include "support/fake_clock.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

// The board's command port ttyS1 and data port ttyS4 as pseudo-terminals.
class GnssSettingsTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        InitSharedMemory();
        MakeDirs("/userdata/log");
        MakeDirs("/app");
        ASSERT_EQ(OpenUnitPort(&cmd_, root_, "/dev/ttyS1", &GNSSCOM1Info, 0), 0);
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 0), 0);
    }
    void TearDown() override
    {
        // A test that stopped halfway may leave the data file open, and OpenGnssDataFd refuses a
        // second open, so it is closed here. With no file open the call just returns -1.
        CloseGnssDataFd();
        CloseUnitPort(&cmd_, &GNSSCOM1Info);
        CloseUnitPort(&data_, &GNSSCOM2Info);
        TestRoot::TearDown();
    }
    std::string Cmd() { return SimReadFor(cmd_.master, 20); }
    std::string Data() { return SimReadFor(data_.master, 20); }
    // T must be the item's stored type, as the setter gets a bare pointer and no size. Plain
    // numbers need the explicit SetCfg<uint8_t>, since they would otherwise go in as int.
    template <typename T> static void SetCfg(int item, T v) { ASSERT_EQ(SetReceiverConfigParaToSharedMemory(item, &v), 0); }
    template <typename T> static T GetCfg(int item)
    {
        T v;
        memset(&v, 0, sizeof(v));
        EXPECT_EQ(GetReceiverConfigParaFromSharedMemory(item, &v), 0);
        return v;
    }
    // The configuration file read back into a cleared segment item.
    template <typename T> static T FromFile(int item)
    {
        // With the item zeroed first, the value that comes back has to be from the configuration
        // file and not a leftover in memory. The item then holds the saved value, and the next
        // step goes on from it.
        T zero;
        memset(&zero, 0, sizeof(zero));
        SetCfg(item, zero);
        ConfigFileCtrl(READ_CONFIG);
        return GetCfg<T>(item);
    }
    SimPty cmd_;
    SimPty data_;
};

TEST_F(GnssSettingsTest, SmoothingCutoffAndSystems)
{
    SetCfg<uint8_t>(ENTRY_MOOTH_FLAG, 1);
    EXPECT_EQ(GNSS_OEMMoothFuncControl(), 0);
    EXPECT_EQ(Cmd(), "set cpsmoothpr on 20 15\r\n");
    SetCfg<uint8_t>(ENTRY_MOOTH_FLAG, 0);
    GNSS_OEMMoothFuncControl();
    EXPECT_EQ(Cmd(), "set cpsmoothpr off\r\n");

    // 90 is still accepted, while 91 is refused with -1 and no command.
    SetCfg<uint32_t>(ENTRY_MASK_ANGLE, 90);
    EXPECT_EQ(GNSS_OEMCutoffAngleControl(), 0);
    EXPECT_EQ(Cmd(), "ECUTOFF 90\r\n");
    SetCfg<uint32_t>(ENTRY_MASK_ANGLE, 91);
    EXPECT_EQ(GNSS_OEMCutoffAngleControl(), -1);
    EXPECT_EQ(Cmd(), "");

    // The code picks the system, and the stored item picks lockout or unlockout. Code 11 covers
    // two systems, bd2 and bd3. Code 17 matches no system and still sends saveconfig; code 14 is
    // SBAS and has its own test below.
    struct Case {
        uint8_t code;
        int item;
        uint8_t on;
        const char *bytes;
    } cases[] = {
        {10, ENTRY_GPS_ENABLE, 1, "unlockout gps\r\nsaveconfig\r\n"},
        {10, ENTRY_GPS_ENABLE, 0, "lockout gps\r\nsaveconfig\r\n"},
        {11, ENTRY_BD2_ENABLE, 0, "lockout bd2\r\nlockout bd3\r\nsaveconfig\r\n"},
        {12, ENTRY_GLO_ENABLE, 1, "unlockout glonass\r\nsaveconfig\r\n"},
        {13, ENTRY_GAL_ENABLE, 0, "lockout galileo\r\nsaveconfig\r\n"},
        {15, ENTRY_QZSS_ENABLE, 1, "unlockout qzss\r\nsaveconfig\r\n"},
        {16, ENTRY_IRNSS_ENABLE, 0, "lockout irnss\r\nsaveconfig\r\n"},
        {17, ENTRY_IRNSS_ENABLE, 0, "saveconfig\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        SetCfg<uint8_t>(c.item, c.on);
        EXPECT_EQ(GNSS_OEMSatelliteSystemControl(c.code), 0);
        EXPECT_EQ(Cmd(), c.bytes);
    }
    EXPECT_EQ(Data(), "");
}

// The mailbox path applies the flag byte; the command path sets flag and
// record; the restatement tells the board the record again.
TEST_F(GnssSettingsTest, SbasFlagCommandsAndRestatement)
{
    // The low hex digit of the flag switches SBAS on and the high one chooses the system: 0x31 is
    // on with egnos, stored as mode 3, while 0x30 is off and stores mode 0. 0x01, on with no
    // system chosen, falls to gagan, mode 4.
    struct FlagCase {
        uint8_t flag;
        const char *bytes;
        uint8_t enable, mode;
    } flags[] = {
        {0x00, "set pvtobsmode single\r\n", 0, 0},
        {0x11, "set pvtobsmode sbas\r\nset sbassys waas\r\n", 1, 8},
        {0x21, "set pvtobsmode sbas\r\nset sbassys sdcm\r\n", 1, 6},
        {0x31, "set pvtobsmode sbas\r\nset sbassys egnos\r\n", 1, 3},
        {0x41, "set pvtobsmode sbas\r\nset sbassys msas\r\n", 1, 5},
        {0x51, "set pvtobsmode sbas\r\nset sbassys gagan\r\n", 1, 4},
        {0x01, "set pvtobsmode sbas\r\nset sbassys gagan\r\n", 1, 4},
        {0x30, "set pvtobsmode single\r\n", 0, 0},
    };
    for (const FlagCase &c : flags) {
        SCOPED_TRACE((int)c.flag);
        SetCfg<uint8_t>(ENTRY_SBAS_ENABLE, c.flag);
        EXPECT_EQ(GNSS_OEMSatelliteSystemControl(14), 0);
        EXPECT_EQ(Cmd(), std::string(c.bytes) + "saveconfig\r\n");
        BoardSBASInfo s = FromFile<BoardSBASInfo>(ENTRY_BOARD_SBAS);
        EXPECT_EQ(s.Board_SBAS_Enable, c.enable);
        EXPECT_EQ(s.Board_SBAS_Mode, c.mode);
        EXPECT_EQ(GetLastEventStatus(EVENT_ID_BOARD_SBAS), c.mode);
    }

    // The rows build on each other. Single turns 0x51 into 0x50 and keeps the system digit, so the
    // sbas line after it gives 0x51 again, but the record goes to mode 1, all. The mars row must
    // leave both as they are. Span has mode 7 but no digit of its own, so the flag becomes 0x01.
    struct LineCase {
        const char *line, *lowered;
        uint8_t flag, enable, mode;
        const char *restated;
    } lines[] = {
        {"SET SBASSYS EGNOS\r\n", "set sbassys egnos\r\n", 0x31, 1, 3, "set sbassys EGNOS\r\n"},
        {"set sbassys all\r\n", "set sbassys all\r\n", 0x01, 1, 1, "set sbassys all\r\n"},
        {"set sbassys waas\r\n", "set sbassys waas\r\n", 0x11, 1, 8, "set sbassys WAAS\r\n"},
        {"set sbassys span\r\n", "set sbassys span\r\n", 0x01, 1, 7, "set sbassys SPAN\r\n"},
        {"set sbassys gagan\r\n", "set sbassys gagan\r\n", 0x51, 1, 4, "set sbassys GAGAN\r\n"},
        {"Set PvtObsMode Single\r\n", "set pvtobsmode single\r\n", 0x50, 0, 0, NULL},
        {"set pvtobsmode SBAS\r\n", "set pvtobsmode sbas\r\n", 0x51, 1, 1, "set sbassys all\r\n"},
        {"set sbassys mars\r\n", "set sbassys mars\r\n", 0x51, 1, 1, "set sbassys all\r\n"}, // no change
    };
    for (const LineCase &c : lines) {
        SCOPED_TRACE(c.line);
        std::string buf = c.line;
        // The handler lowers the text in place and so needs a writable copy of the line. It sends
        // nothing to the command port itself: the read below finds just the lines of the
        // restatement.
        BoardSBASOrderHandle(&buf[0], (int)buf.size(), SOURCE_BT);
        EXPECT_EQ(buf, c.lowered);
        EXPECT_EQ(GetCfg<uint8_t>(ENTRY_SBAS_ENABLE), c.flag);
        BoardSBASInfo s = FromFile<BoardSBASInfo>(ENTRY_BOARD_SBAS);
        EXPECT_EQ(s.Board_SBAS_Enable, c.enable);
        EXPECT_EQ(s.Board_SBAS_Mode, c.mode);
        EXPECT_EQ(SendSBASCmdToGNSS(), 0);
        EXPECT_EQ(Cmd(), c.restated != NULL ? std::string("set pvtobsmode sbas\r\n") + c.restated + "saveconfig\r\n"
                                            : std::string("set pvtobsmode single\r\nsaveconfig\r\n"));
    }
    // "all" leaves no system in the flag: the mailbox path names GAGAN.
    std::string all = "set sbassys all\r\n";
    BoardSBASOrderHandle(&all[0], (int)all.size(), SOURCE_BT);
    GNSS_OEMSatelliteSystemControl(14);
    EXPECT_EQ(Cmd(), "set pvtobsmode sbas\r\nset sbassys gagan\r\nsaveconfig\r\n");
    EXPECT_EQ(Data(), "");
}

TEST_F(GnssSettingsTest, PppCommandsAndRestatement)
{
    // The rows start from state 0, source 1 and time 0 and accumulate: a line changes one of the
    // three and the others must stay. The unknown source xyz leaves source 3 from the row before.
    SetCfg(ENTRY_BOARD_PPP, BoardPPPInfo{0, 1, 0});
    struct Case {
        const char *line;
        std::string both_ports; // the same bytes on both board ports
        uint8_t stat, source;
        uint32_t time;
        int event_id, event;
    } cases[] = {
        {"SET PPP ON\r\n", "log rtkpppmess ontime 1\r\n", 2, 1, 0, EVENT_ID_PPP_STATUS, 2},
        {"set pppsource b2b\r\n", "", 2, 2, 0, EVENT_ID_BOARD_PPP_SOURCE, 2},
        {"set pppsource HAS\r\n", "", 2, 3, 0, EVENT_ID_BOARD_PPP_SOURCE, 3},
        {"set pppsource xyz\r\n", "", 2, 3, 0, EVENT_ID_BOARD_PPP_SOURCE, 3},
        {"set ppptortktime 30\r\n", "", 2, 3, 30, EVENT_ID_PPP_RTK_COORD_FRAME, 1},
        {"set ppptortktime 0\r\n", "", 2, 3, 0, EVENT_ID_PPP_RTK_COORD_FRAME, 0},
        {"set ppptortktime 45\r\n", "", 2, 3, 45, EVENT_ID_PPP_RTK_COORD_FRAME, 1},
        {"set ppp off\r\n", "unlog rtkpppmess\r\n", 0, 3, 45, EVENT_ID_PPP_STATUS, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string buf = c.line;
        // Unlike the SBAS handler, this one writes to the board: on and off put the same line on
        // both ports. The source and time lines change the record and send nothing.
        BoardPPPOrderHandle(&buf[0], (int)buf.size(), SOURCE_BT);
        EXPECT_EQ(Cmd(), c.both_ports);
        EXPECT_EQ(Data(), c.both_ports);
        BoardPPPInfo p = FromFile<BoardPPPInfo>(ENTRY_BOARD_PPP);
        EXPECT_EQ(p.Board_PPP_stat, c.stat);
        EXPECT_EQ(p.Board_PPP_source, c.source);
        EXPECT_EQ(p.Board_PPP_to_rtk_time, c.time);
        EXPECT_EQ(GetLastEventStatus((uint8_t)c.event_id), c.event);
    }
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_PPP_RTK_FUSION), -1); // 255

    // The restatement is built from what the last row left: state 0, source 3, time 45. The second
    // call shows other numbers: state 2 is on and source 7 is bhs.
    EXPECT_EQ(SendPPPCmdToGNSS(), 0);
    EXPECT_EQ(Cmd(), "set ppp off\r\nset pppsource has\r\nset ppptortktime 45\r\nsaveconfig\r\n");
    SetCfg(ENTRY_BOARD_PPP, BoardPPPInfo{2, 7, 5});
    SendPPPCmdToGNSS();
    EXPECT_EQ(Cmd(), "set ppp on\r\nset pppsource bhs\r\nset ppptortktime 5\r\nsaveconfig\r\n");
}

// The index is the row number that Table and Entry use, and the functions under test walk the
// tables in this order, so moving a name changes the expected bytes. In the cases below a walk
// ends once it has logged row 0, 2 or 3, while the NMEA rows let it go on.
const char *const kRowNames[MSG_MANAGE_ROWS] = {"raw", "cmr", "rtcmv3.0", "rtcmv3.2", "rtcmv3.2_msm5", "rtd",
                                                "gga", "zda", "rmc", "gll", "vtg", "ybm", "hdt", "tra",
                                                "gst", "gsv", "gsa", "bestxyz", "ptnlpjk", "gnetc"};

// A table with every row off but the given {row, rate text} pairs.
std::vector<MsgManageConfig> Table(std::initializer_list<std::pair<int, const char *>> on)
{
    std::vector<MsgManageConfig> t(MSG_MANAGE_ROWS);
    for (int i = 0; i < MSG_MANAGE_ROWS; i++) {
        memset(&t[i], 0, sizeof(t[i]));
        // A text has to be shorter than its field: strncpy with the full size adds no terminator
        // to one that fills it.
        strncpy(t[i].MsgName, kRowNames[i], sizeof(t[i].MsgName));
        strncpy(t[i].MsgFreq, "off", sizeof(t[i].MsgFreq));
    }
    for (const auto &r : on)
        strncpy(t[r.first].MsgFreq, r.second, sizeof(t[r.first].MsgFreq));
    return t;
}

// Board lines of a sequence of table entries, as the log generator makes them.
struct Entry {
    // These become arguments of LogOEMBoardMsg, with the rate in its signed form: positive in Hz,
    // negative in seconds, -128 for onchanged.
    uint8_t cmd;
    int row;
    int rate;
};

class GnssRoutingTest : public GnssSettingsTest {};

// The table's text rates turn into the signed form: "0.1" becomes 10, "5" becomes -5, "onchanged"
// becomes -128 and "off" becomes 0. On a usable port the walk unlogs the rows that are off and
// logs the others, until it has logged a correction format or raw. On a disabled port all 20 rows
// are unlogged, row 3 with its stored rate 1.
TEST_F(GnssRoutingTest, PortTablesLogTheRowsInUse)
{
    struct Case {
        const char *what;
        uint8_t num;
        std::vector<MsgManageConfig> table;
        uint8_t usable;
        std::vector<Entry> entries;
    } cases[] = {
        // One correction format per port: the walk ends at it, GGA stays as it is.
        {"rtcm 3.2 and gga on port 2", 2, Table({{3, "1"}, {6, "1"}}), 1,
         {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {0, 3, 1}}},
        {"gga every 5 s on port 1", 1, Table({{6, "5"}, {8, "0.1"}}), 1,
         {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 4, 0}, {1, 5, 0}, {0, 6, -5}, {1, 7, 0}, {0, 8, 10},
          {1, 9, 0}, {1, 10, 0}, {1, 11, 0}, {1, 12, 0}, {1, 13, 0}, {1, 14, 0}, {1, 15, 0}, {1, 16, 0},
          {1, 17, 0}, {1, 18, 0}, {1, 19, 0}}},
        {"port disabled", 2, Table({{3, "1"}}), 0,
         {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 1}, {1, 4, 0}, {1, 5, 0}, {1, 6, 0}, {1, 7, 0}, {1, 8, 0},
          {1, 9, 0}, {1, 10, 0}, {1, 11, 0}, {1, 12, 0}, {1, 13, 0}, {1, 14, 0}, {1, 15, 0}, {1, 16, 0},
          {1, 17, 0}, {1, 18, 0}, {1, 19, 0}}},
        {"raw on the radio port", 3, Table({{0, "onchanged"}}), 1, {{0, 0, -128}}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string want;
        // The expected bytes come from LogOEMBoardMsg itself, so this test covers the choice and
        // order of rows, not the text of the lines. They are read off the port before the handler
        // writes its own.
        for (const Entry &e : c.entries)
            LogOEMBoardMsg(e.cmd, c.num, kRowNames[e.row], e.rate);
        want = Data();
        if (c.num == 3) {
            RadioInfo_S radio = GetCfg<RadioInfo_S>(ENTRY_RADIO_CONFIG);
            radio.sw = c.usable;
            SetCfg(ENTRY_RADIO_CONFIG, radio);
            ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_MSG_MANAGE, c.table.data()), 0);
        } else {
            SetCfg(c.num == 1 ? ENTRY_COM1_CONFIG : ENTRY_COM2_CONFIG, SerialPortConfig{c.usable, 115200, 0});
            ASSERT_EQ(SetReceiverConfigParaToSharedMemory(c.num == 1 ? ENTRY_COM1_MSG_MANAGE : ENTRY_COM2_MSG_MANAGE,
                                                          c.table.data()),
                      0);
        }
        EXPECT_EQ(GNSS_SerialPortTransferHandle(c.num), 0);
        EXPECT_EQ(Data(), want);
        // Two empty texts would also compare equal, so this makes sure the case produced lines.
        EXPECT_NE(want, "");
    }
    EXPECT_EQ(GNSS_SerialPortTransferHandle(4), -1);
    EXPECT_EQ(Data(), "");
    EXPECT_EQ(Cmd(), "");
}

EthTCPConfig Link(uint8_t enable, uint32_t mode)
{
    EthTCPConfig c;
    memset(&c, 0, sizeof(c));
    c.Enable = enable;
    c.WorkMode = mode;
    return c;
}

// The tables of the enabled links are merged into one request on com2: with gga at "1" on link 1
// and "0.1" on link 2, the faster rate, 10, goes out. Unlike on a serial port, a row that is off
// gets no unlog line. If the changed link, num, is in mode 1, nothing is sent, even though the
// other link is in mode 2 and has gga on.
TEST_F(GnssRoutingTest, TcpTablesLogOnPortTwo)
{
    struct Case {
        const char *what;
        EthTCPConfig l1, l2;
        std::vector<MsgManageConfig> t1, t2;
        uint8_t num;
        std::vector<Entry> entries;
    } cases[] = {
        {"both links, the faster rate", Link(1, 2), Link(1, 2), Table({{6, "1"}, {8, "5"}}),
         Table({{6, "0.1"}, {9, "2"}}), 1, {{0, 6, 10}, {0, 8, -5}, {0, 9, -2}}},
        {"a disabled link is not asked for", Link(1, 2), Link(0, 2), Table({{7, "1"}}), Table({{6, "1"}}), 2,
         {{0, 7, 1}}},
        {"the walk ends at a correction format", Link(1, 2), Link(1, 2), Table({{2, "1"}, {6, "1"}}),
         Table({{4, "1"}}), 1, {{0, 2, 1}}},
        {"the changed link is a client", Link(1, 1), Link(1, 2), Table({{6, "1"}}), Table({{6, "1"}}), 1, {}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const Entry &e : c.entries)
            LogOEMBoardMsg(e.cmd, 2, kRowNames[e.row], e.rate);
        std::string want = Data();
        SetCfg(ENTRY_TCP1_CONFIG, c.l1);
        SetCfg(ENTRY_TCP2_CONFIG, c.l2);
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_TCP1_MSG_MANAGE, c.t1.data()), 0);
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_TCP2_MSG_MANAGE, c.t2.data()), 0);
        EXPECT_EQ(GNSS_TcpTransferHandle(c.num), 0);
        EXPECT_EQ(Data(), want);
    }
    EXPECT_EQ(GNSS_TcpTransferHandle(3), -1);
}

// Everything queued on a link, as "<bytes>" pieces.
std::vector<std::string> Drain(msg_buffer *q)
{
    std::vector<std::string> out;
    // The element taken from the queue is freed here once its bytes are copied, and a null ends
    // the loop. The copy goes by dt_len because a frame can hold zero bytes.
    while (tmsg_element *e = q->get_timeout(q, 0)) {
        out.emplace_back(e->dt, (size_t)e->dt_len);
        free_tmsg_element(e);
    }
    return out;
}

TEST_F(GnssSettingsTest, TcpQueueingByTable)
{
    std::unique_ptr<BinaryMsg> frame(new BinaryMsg());
    std::unique_ptr<NMEAMsg> line(new NMEAMsg());
    EXPECT_EQ(TcpTransDataHandle(frame.get(), nullptr), -1); // no link runs

    tcp1_manage.tcp_msg_queue = msg_buffer_init();
    tcp2_manage.tcp_msg_queue = msg_buffer_init();
    msg_buffer *q1 = tcp1_manage.tcp_msg_queue, *q2 = tcp2_manage.tcp_msg_queue;
    SetCfg(ENTRY_TCP1_CONFIG, Link(1, 2));
    SetCfg(ENTRY_TCP2_CONFIG, Link(0, 2));
    // Rows 2, rtcmv3.0, and 6, gga, are on. Both links get the same table, so the second queue
    // stays empty because of Enable alone.
    auto t = Table({{2, "1"}, {6, "1"}});
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_TCP1_MSG_MANAGE, t.data()), 0);
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_TCP2_MSG_MANAGE, t.data()), 0);

    // The second byte is zero, so the length is taken from sizeof less the literal's terminator,
    // 11 bytes; strlen would give 1.
    const char bytes[] = "\xd3\x00\x04RTCM1004";
    memcpy(frame->msg, bytes, sizeof(bytes) - 1);
    frame->header.t_len = sizeof(bytes) - 1;
    // One frame is to be queued: 1004 belongs to the rtcmv3.0 set, while 1074 is a log of
    // rtcmv3.2, which is off here. A frame that is left out still returns 0, so the queue has to
    // be checked.
    for (uint16_t id : {1004, 1074, 1230}) {
        frame->header.msg_id = id;
        EXPECT_EQ(TcpTransDataHandle(frame.get(), nullptr), 0);
    }
    EXPECT_EQ(Drain(q1), std::vector<std::string>{std::string(bytes, sizeof(bytes) - 1)});

    const char gga[] = "$GPGGA,1*00\r\n";
    strcpy(line->msg, gga);
    line->w_index = sizeof(gga) - 1;
    line->msg_id = 218;
    EXPECT_EQ(TcpTransDataHandle(nullptr, line.get()), 0);
    line->msg_id = 225;
    EXPECT_EQ(TcpTransDataHandle(nullptr, line.get()), 0);
    EXPECT_EQ(Drain(q1), std::vector<std::string>{gga});

    // Lines do not need a correction format; frames do.
    t = Table({{6, "1"}});
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_TCP1_MSG_MANAGE, t.data()), 0);
    line->msg_id = 218;
    TcpTransDataHandle(nullptr, line.get());
    frame->header.msg_id = 1004;
    TcpTransDataHandle(frame.get(), nullptr);
    EXPECT_EQ(Drain(q1), std::vector<std::string>{gga});
    EXPECT_EQ(q2->getnum(q2), 0); // the disabled link gets nothing
    EXPECT_EQ(TcpTransDataHandle(nullptr, nullptr), -1);

    // The globals are cleared before the queues are freed, so that no later call reaches a freed
    // queue through them.
    tcp1_manage.tcp_msg_queue = nullptr;
    tcp2_manage.tcp_msg_queue = nullptr;
    dispose_msg_buffer(q1);
    dispose_msg_buffer(q2);
}

// ---- GNSS data file ----

class GnssDataFileTest : public GnssSettingsTest {
protected:
    const char *kFolderUnit = "/mnt/mmc/mmcblk0/1-record1";
    std::string Folder() { return Real(kFolderUnit); }
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        struct dirent **list = nullptr;
        // For a missing folder scandir returns -1, the loop is skipped and the result is empty,
        // the same as for an empty folder. The entries and the list are allocated by scandir and
        // freed here.
        int n = scandir(Folder().c_str(), &list, nullptr, alphasort);
        for (int i = 0; i < n; i++) {
            if (list[i]->d_name[0] != '.')
                names.push_back(list[i]->d_name);
            free(list[i]);
        }
        free(list);
        return names;
    }
    static int Save(const std::string &s) { return SaveToGnssDataFd((const uint8_t *)s.data(), (int)s.size()); }
    static void SetName(const std::string &s) { ASSERT_EQ(setGnssDataFileName(s.data(), (int)s.size()), 0); }
};

const std::string kSaveCmds = "unlog com2 m925b\r\nlog com2 gpgga ontime 0.2\r\nlog com2 bestposb ontime 0.1\r\n"
                              "set m919real on 200 1\r\nlog com2 gpsephemb onchanged\r\n"
                              "log com2 bd2ephemb onchanged\r\nlog com2 bd3ephemb onchanged\r\n"
                              "log com2 gloephemerisb onchanged\r\nlog com2 galephemb ontime 60\r\n"
                              "RTKCOMMAND LIST\r\nLOG com2 SYSRTS ONTIME 1\r\nSaveconfig\r\n";

TEST_F(GnssDataFileTest, UserNamedFileUnderTheDeviceRoot)
{
    MakeDirs(kFolderUnit);
    SetName("survey1");
    char name[32];
    ASSERT_EQ(getGnssDataFileName(name, sizeof(name)), 0);
    EXPECT_STREQ(name, "survey1");

    // With 0 the file opens all the same, but Save returns -1 and writes nothing, as the content
    // check below confirms. With 1 the chunks are appended in order.
    SetCfg<uint8_t>(ENTRY_GNSS_DATA_SAVE, 0);
    EXPECT_GE(OpenGnssDataFd(), 0);
    EXPECT_EQ(OpenGnssDataFd(), -1); // already open
    EXPECT_EQ(Save("ignored "), -1);  // setting off
    SetCfg<uint8_t>(ENTRY_GNSS_DATA_SAVE, 1);
    EXPECT_EQ(Save("#BESTPOSA,1\r\n"), 0);
    EXPECT_EQ(Save("#BESTPOSA,2\r\n"), 0);
    EXPECT_EQ(CloseGnssDataFd(), 0);
    EXPECT_EQ(CloseGnssDataFd(), -1);
    EXPECT_EQ(Save("after close"), -1);
    EXPECT_EQ(ReadWholeFile(Folder() + "/survey1"), "#BESTPOSA,1\r\n#BESTPOSA,2\r\n");

    // A second file of the same name does not overwrite the first.
    EXPECT_GE(OpenGnssDataFd(), 0);
    Save("second");
    CloseGnssDataFd();
    EXPECT_EQ(Files(), (std::vector<std::string>{"survey1", "survey1(0)"}));
    EXPECT_EQ(ReadWholeFile(Folder() + "/survey1(0)"), "second");

    EXPECT_EQ(ClearGnssDataFileName(), 0);
    EXPECT_EQ(getGnssDataFileName(name, sizeof(name)), -1);
    EXPECT_EQ(Data(), ""); // the explicit path sends its commands itself
}

TEST_F(GnssDataFileTest, BadNamesAndLinksAreRefused)
{
    MakeDirs(kFolderUnit);
    MakeDirs("/elsewhere");
    SetCfg<uint8_t>(ENTRY_GNSS_DATA_SAVE, 1);
    // The names hold a slash, consist of dots, have two dots in a row or contain a control
    // character. SetName accepts them all; the refusal comes from OpenGnssDataFd.
    for (const char *bad : {"../escape", "a/b", "/abs", ".", "..", "x..y", "tab\tname", "line\nname"}) {
        SCOPED_TRACE(bad);
        SetName(bad);
        EXPECT_EQ(OpenGnssDataFd(), -1);
    }
    EXPECT_EQ(Files(), std::vector<std::string>{});
    struct stat st;
    EXPECT_NE(lstat(Real("/mnt/mmc/mmcblk0/escape").c_str(), &st), 0);

    // A link in the file's place is never written through.
    WriteFile("/victim", "keep");
    // The link counts as a taken name, like an existing file, so the data goes to survey1(0) and
    // the target keeps its text.
    ASSERT_EQ(symlink(Real("/victim").c_str(), (Folder() + "/survey1").c_str()), 0);
    SetName("survey1");
    EXPECT_GE(OpenGnssDataFd(), 0);
    EXPECT_EQ(Save("data"), 0);
    CloseGnssDataFd();
    EXPECT_EQ(ReadFile("/victim"), "keep");
    EXPECT_EQ(ReadWholeFile(Folder() + "/survey1(0)"), "data");

    // Nor is a link in the folder's place.
    RemoveTree(Folder());
    ASSERT_EQ(symlink(Real("/elsewhere").c_str(), Folder().c_str()), 0);
    EXPECT_EQ(OpenGnssDataFd(), -1);
    struct dirent **list = nullptr;
    int n = scandir(Real("/elsewhere").c_str(), &list, nullptr, alphasort);
    for (int i = 0; i < n; i++)
        free(list[i]);
    free(list);
    EXPECT_EQ(n, 2); // "." and ".." only
}

// In setting 2 a chunk given to Save opens the file by itself, sends the log commands once and is
// then written. After a failed try the next one is held off for GNSS_DATA_RETRY_MS on the
// monotonic clock, even if the folder has appeared meanwhile.
TEST_F(GnssDataFileTest, AutomaticModeOpensOnceWithoutFlooding)
{
    FakeClock::Install(1767225600 + 3 * 3600 + 4 * 60 + 5); // 2026-01-01 03:04:05 UTC
    // This record says 9 February 2026 while the clock says 1 January, so the file name shows its
    // two sources: the date comes from ZDA and the time of day from the clock.
    ZDAInfo zda = {0, 9, 2, 2026, 0, 1};
    ASSERT_EQ(SetGNSSInfoToSharedMemory(ENTRY_ZDA, &zda), 0);
    SetCfg<uint8_t>(ENTRY_GNSS_DATA_SAVE, 2);

    // No card: chunks are dropped and the board is not asked again and again.
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(Save("chunk"), -1);
    EXPECT_EQ(Data(), "");

    MakeDirs(kFolderUnit);
    EXPECT_EQ(Save("early"), -1); // within the retry pause
    FakeClock::mono_ms += GNSS_DATA_RETRY_MS;
    EXPECT_EQ(Save("first"), 0);
    EXPECT_EQ(Save(" second"), 0);
    EXPECT_EQ(Data(), kSaveCmds);

    // The name uses local time, so the expected text goes through localtime_r too and holds in any
    // time zone. In UTC it is 2026-02-09-03-04-05-gnss.log.
    time_t t = (time_t)FakeClock::wall_s.load();
    struct tm tm;
    localtime_r(&t, &tm);
    char want[64];
    snprintf(want, sizeof(want), "2026-02-09-%02d-%02d-%02d-gnss.log", tm.tm_hour, tm.tm_min, tm.tm_sec);
    EXPECT_EQ(Files(), std::vector<std::string>{want});
    EXPECT_EQ(ReadWholeFile(Folder() + "/" + want), "first second");

    // Once per run: closed by "off" and back to auto, nothing reopens it.
    CloseGnssDataFd();
    // With the retry pause over, the -1 that follows comes from the rule of one opening per run
    // and not from the pause.
    FakeClock::mono_ms += GNSS_DATA_RETRY_MS;
    EXPECT_EQ(Save("later"), -1);
    EXPECT_EQ(Data(), "");
}

} // namespace
