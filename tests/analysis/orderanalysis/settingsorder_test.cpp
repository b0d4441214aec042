#include "analysis/orderanalysis/settingsorder.h"

#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/config/configfile.h"
#include "common/connect/connect.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/message/frame_check.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timesync.h"
#include "protocol/software_protocol/taleso.h"
#include "gnss/gnss_data_file.h"
#include "module/insrtk/insrtk_init.h"
#include "module/wifi/wifi.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/gnss_board_model.h"
#include "simlib/pty.h"
#include "support/board_tap.h"
#include "support/product_id.h"
#include "support/shell.h"
#include "support/test_root.h"
#include "support/unit_port.h"
#include "support/wait.h"

namespace {

const char kKeep[] = "keep"; // the configuration file is not rewritten

// The simulated board on the command port (ttyS1) and the data port (ttyS4),
// a Bluetooth controller, lines handed to the command interpreter as the
// Bluetooth thread does.
class SettingsOrderTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
        MakeDirs("/app");
        ASSERT_EQ(OpenUnitPort(&cmd_, root_, "/dev/ttyS1", &GNSSCOM1Info, 460800), 0);
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 921600), 0);
        ASSERT_EQ(tap_.Start(GnssBoardConfig(), &cmd_, &data_), 0);
        SetConnectType(CONNECT_TYPE_BT);
        uint8_t link = DATALINK_NTRIP_CLIENT;
        SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
    }
    void TearDown() override
    {
        tap_.Stop();
        CloseUnitPort(&cmd_, &GNSSCOM1Info);
        CloseUnitPort(&data_, &GNSSCOM2Info);
        TestRoot::TearDown();
    }
    // The line through the interpreter; what reached the board's port
    // (command port 1, data port 2) once the board answered, or "" when it
    // did not within ms. A line the board gets is given long on a loaded
    // machine; one it must not get, half a second to show up.
    std::string Line(const std::string &text, int port = 1, Source_E source = SOURCE_BT, int ms = 20000)
    {
        size_t wrote = tap_.WrittenSize(port), sent = tap_.SentSize(port);
        std::vector<char> line(text.begin(), text.end());
        line.push_back('\0');
        OrderAnalysis(line.data(), (int)text.size(), source);
        if (!WaitUntil([&] { return tap_.Sent(port, sent).find("\r\n") != std::string::npos; }, ms))
            return "";
        return tap_.Written(port, wrote);
    }
    std::string NoLine(const std::string &text, int port = 1, Source_E source = SOURCE_BT)
    {
        return Line(text, port, source, 500);
    }
    // A receiver row that sends the board nothing: no wait for it.
    static void Run(const std::string &text, Source_E source = SOURCE_BT)
    {
        std::vector<char> line(text.begin(), text.end());
        line.push_back('\0');
        OrderAnalysis(line.data(), (int)text.size(), source);
    }
    std::string Reply(size_t from) { return tap_.Sent(1, from); }
    // Whether the controller's replies since the last drain, status event
    // frames aside, acknowledged the line.
    static int Acked()
    {
        int n = 0;
        for (const std::string &r : DrainReplies())
            n += r == ORDER_OK_TEXT;
        return n;
    }
    template <typename T>
    static T Item(int item)
    {
        T v;
        memset(&v, 0xee, sizeof(v));
        GetReceiverConfigParaFromSharedMemory(item, &v);
        return v;
    }
    static int U8(int item) { return Item<uint8_t>(item); }
    static void SetU8(int item, uint8_t v) { SetReceiverConfigParaToSharedMemory(item, &v); }
    static uint32_t Antheight() { return Item<uint32_t>(ENTRY_ANTHEIGHT); }
    // The packed record's fields, copied out.
    static double High() { return Item<AntennaConfig>(ENTRY_ANTENNA_INFO).High; }
    static int MeasurementType() { return Item<AntennaConfig>(ENTRY_ANTENNA_INFO).MeasurementType; }
    void DropConfigFile() { unlink(Real(CONFIG_FILE_PATH).c_str()); }
    // A value of the configuration file by jq, kKeep when there is no file.
    std::string Jq(const char *path)
    {
        struct stat st;
        if (stat(Real(CONFIG_FILE_PATH).c_str(), &st) != 0)
            return kKeep;
        std::string out = ShellOutput(std::string("jq -c '") + path + "' " + Real(CONFIG_FILE_PATH));
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    SimPty cmd_, data_;
    BoardTap tap_;
};

TEST_F(SettingsOrderTest, AntheightStoresRoundedMillimetres)
{
    ASSERT_TRUE(HaveTool("jq"));
    struct Case {
        const char *line;
        uint32_t mm;      // ENTRY_ANTHEIGHT after the line
        double high;      // AntennaInfo.High after the line
        const char *file; // AntennaInfo.High in the rewritten file, or kKeep
        const char *board; // the board's reply
    } cases[] = {
        {"set antheight 1.8\r\n", 1800, 1.8, "1.8", "<OK"},
        {"set antheight 2.01\r\n", 2010, 2.01, "2.01", "<OK"},
        {"set antheight 0.29\r\n", 290, 0.29, "0.29", "<OK"},
        {"set antheight 100\r\n", 100000, 100, "100", "<OK"},
        {"set antheight 150\r\n", 150000, 100, kKeep, "<ERROR"}, // out of the rod's range: only the item
        {"set antheight 0\r\n", 0, 100, kKeep, "<OK"},
        {"set antheight 1.5\r\n", 1500, 1.5, "1.5", "<OK"},
        {"set antheight abc\r\n", 1500, 1.5, kKeep, "<ERROR"}, // a typo changes nothing
        {"set antheight -1\r\n", 1500, 1.5, kKeep, "<ERROR"},
        {"set antheight nan\r\n", 1500, 1.5, kKeep, "<ERROR"},
        {"set antheight inf\r\n", 1500, 1.5, kKeep, "<ERROR"},
        {"set antheight 4294967.296\r\n", 1500, 1.5, kKeep, "<ERROR"}, // does not fit 32 bits
        {"set antheight 4294967.295\r\n", 4294967295u, 1.5, kKeep, "<ERROR"},
        {"set antheight 1.2x\r\n", 4294967295u, 1.5, kKeep, "<ERROR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        DropConfigFile();
        size_t from = tap_.SentSize(1);
        EXPECT_EQ(Line(c.line), c.line); // the board's row: passed on as typed
        EXPECT_EQ(Reply(from).substr(0, strlen(c.board)), c.board);
        EXPECT_EQ(Antheight(), c.mm);
        EXPECT_EQ(High(), c.high); // mm / 1000 exactly, not through single precision
        EXPECT_EQ(Jq(".AntennaInfo.High"), c.file);
    }
    EXPECT_EQ(GnssBoardRtkSettings(tap_.board()).antheight, 1.5);
    // The line ends after the command: nothing at all.
    EXPECT_EQ(Line("set antheight \r\n").substr(0, 13), "set antheight");
    EXPECT_EQ(Antheight(), 4294967295u);
    // From the service port the handler runs; the board hears it only
    // while the port is bridged to it.
    EXPECT_EQ(NoLine("set antheight 1.8\r\n", 1, SOURCE_PC), "");
    EXPECT_EQ(Antheight(), 1800u);
    SetUsbSerialConnectChannel(USB_SER_GNSS);
    EXPECT_EQ(Line("set antheight 1.9\r\n", 1, SOURCE_PC), "set antheight 1.9\r\n");
    EXPECT_EQ(Antheight(), 1900u);
    SetUsbSerialConnectChannel(USB_SER_OS);
}

TEST_F(SettingsOrderTest, AntennaRecordOnly)
{
    DropConfigFile();
    struct Case {
        const char *line;
        double high;
        int type;
        int answered;
    } cases[] = {
        {"set antenna 1.8 1\r\n", 1.8, 1, 1},
        {"set antenna 2.345 0\r\n", 2.345, 0, 1},
        {"set antenna 3\r\n", 2.345, 0, 0},     // too few fields
        {"set antenna abc 1\r\n", 2.345, 0, 0}, // not a number: kept
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        DrainReplies();
        EXPECT_EQ(NoLine(c.line), ""); // the receiver's row
        EXPECT_EQ(High(), c.high);
        EXPECT_EQ(MeasurementType(), c.type);
        std::vector<std::string> want;
        if (c.answered)
            want = {ANTENNA_OK_TEXT, ORDER_OK_TEXT};
        EXPECT_EQ(DrainReplies(), want);
    }
    EXPECT_EQ(Jq("."), kKeep); // the segment only
}

TEST_F(SettingsOrderTest, RtkfreqOnTheDataPort)
{
    struct Case {
        const char *line;
        const char *data; // to the data port
        int code;         // rtk_freq
    } cases[] = {
        {"set rtkfreq 25\r\n", "set rtkfreq 20\r\n", RTK_20_HZ},
        {"set rtkfreq 5\r\n", "set rtkfreq 10\r\n", RTK_10_HZ},
        {"set rtkfreq 20\r\n", "set rtkfreq 20\r\n", RTK_20_HZ},
        {"set rtkfreq 19\r\n", "set rtkfreq 10\r\n", RTK_10_HZ},
        {"set rtkfreq 99999999999999999999\r\n", "set rtkfreq 20\r\n", RTK_20_HZ},
        {"set rtkfreq -5\r\n", "set rtkfreq 10\r\n", RTK_10_HZ}, // negative: unreadable
        {"set rtkfreq 50\r\n", "set rtkfreq 20\r\n", RTK_20_HZ},
        {"set rtkfreq x\r\n", "set rtkfreq 10\r\n", RTK_10_HZ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        size_t cmd = tap_.WrittenSize(1);
        EXPECT_EQ(Line(c.line, 2), c.data);
        EXPECT_EQ(rtk_freq.load(), c.code);
        EXPECT_EQ(tap_.Written(1, cmd), ""); // the receiver's row
    }
    EXPECT_EQ(GnssBoardRtkSettings(tap_.board()).rtkfreq, 10);
    rtk_freq = RTK_20_HZ;
    EXPECT_EQ(NoLine("set rtkfreq\r\n", 2), ""); // nothing after the command
    EXPECT_EQ(rtk_freq.load(), RTK_20_HZ);
    rtk_freq = RTK_10_HZ;
}

// Board rows with a stored item, an event and a file that is rewritten or not.
TEST_F(SettingsOrderTest, BoardRowsStoreNotifyAndPassOn)
{
    ASSERT_TRUE(HaveTool("jq"));
    struct Case {
        const char *line;
        const char *board; // what reached the command port
        int item, value;   // the item stored
        int event, status; // -1: no event
        const char *jq, *file;
    } cases[] = {
        {"set rtkdeadreckon 44\r\n", "set rtkdeadreckon 44\r\n", ENTRY_RTKDEADRECKON, 1, EVENT_ID_RTKDEADRECKON, 1, ".", kKeep},
        {"set rtkdeadreckon 45\r\n", "set rtkdeadreckon 45\r\n", ENTRY_RTKDEADRECKON, 0, EVENT_ID_RTKDEADRECKON, 0, ".", kKeep},
        {"set rtkdeadreckon -3\r\n", "set rtkdeadreckon -3\r\n", ENTRY_RTKDEADRECKON, 1, EVENT_ID_RTKDEADRECKON, 1, ".", kKeep},
        {"set rtkdeadreckon 100\r\n", "set rtkdeadreckon 100\r\n", ENTRY_RTKDEADRECKON, 0, EVENT_ID_RTKDEADRECKON, 0, ".", kKeep},
        {"FIX POSITION 31.5 120.2 10\r\n", "fix position 31.5 120.2 10\r\n", ENTRY_WORK_MODE, STATION_MODE, EVENT_ID_WorkMode, 1, ".DeviceStatus.WorkMode", "1"},
        {"fix none\r\n", "fix none\r\n", ENTRY_WORK_MODE, ROVER_MODE, EVENT_ID_WorkMode, 0, ".DeviceStatus.WorkMode", "0"},
        {"Fix Auto\r\n", "fix auto\r\n", ENTRY_WORK_MODE, STATION_MODE, EVENT_ID_WorkMode, 1, ".DeviceStatus.WorkMode", "1"},
        {"lockout gal\r\n", "lockout gal\r\n", ENTRY_GAL_ENABLE, 0, -1, 0, ".GnssConfig.GAL_Enable", "0"},
        {"UNLOCKOUT GPS\r\n", "unlockout gps\r\n", ENTRY_GPS_ENABLE, 1, -1, 0, ".GnssConfig.GPS_Enable", "1"},
        {"lockout bd3\r\n", "lockout bd3\r\n", ENTRY_BD3_ENABLE, 0, -1, 0, ".GnssConfig.BD3_Enable", "0"},
        {"lockout irnss\r\n", "lockout irnss\r\n", ENTRY_IRNSS_ENABLE, 0, -1, 0, ".GnssConfig.IRNSS_Enable", "0"},
        {"lockout\r\n", "lockout\r\n", ENTRY_GAL_ENABLE, 0, -1, 0, ".GnssConfig.GAL_Enable", "0"}, // rewritten all the same
        {"rtkqualitylevel safe\r\n", "rtkqualitylevel safe\r\n", ENTRY_RTK_FIX_MODE, 1, EVENT_ID_RTK_QUALITY_LEVEL, 1, ".GnssConfig.RtkFixMode", "1"},
        {"RTKQualityLevel Quick\r\n", "rtkqualitylevel quick\r\n", ENTRY_RTK_FIX_MODE, 4, EVENT_ID_RTK_QUALITY_LEVEL, 4, ".GnssConfig.RtkFixMode", "4"},
        {"rtkqualitylevel normal\r\n", "rtkqualitylevel normal\r\n", ENTRY_RTK_FIX_MODE, 2, EVENT_ID_RTK_QUALITY_LEVEL, 2, ".GnssConfig.RtkFixMode", "2"},
        {"rtkqualitylevel fast\r\n", "rtkqualitylevel fast\r\n", ENTRY_RTK_FIX_MODE, 0, EVENT_ID_RTK_QUALITY_LEVEL, 0, ".GnssConfig.RtkFixMode", "0"},
    };
    SetU8(ENTRY_GPS_ENABLE, 0);
    SetU8(ENTRY_GAL_ENABLE, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        DropConfigFile();
        StateEventReset();
        if (c.event >= 0)
            send_switch_event_msg((uint8_t)c.event, 0x55, 0); // so any status shows as sent
        EXPECT_EQ(Line(c.line), c.board);
        EXPECT_EQ(U8(c.item), c.value);
        if (c.event >= 0) {
            EXPECT_EQ(GetLastEventStatus((uint8_t)c.event), c.status);
        }
        EXPECT_EQ(Jq(c.jq), c.file);
    }
    GnssBoardRtk rtk = GnssBoardRtkSettings(tap_.board());
    EXPECT_EQ(rtk.deadreckon, 100);
    EXPECT_EQ(rtk.quality, "normal"); // "fast" was refused
    EXPECT_EQ(rtk.lockout, 16u | 8u | 128u);
    EXPECT_EQ(GnssBoardFixMode(tap_.board()), 1);
}

TEST_F(SettingsOrderTest, RtkdynamicsKeepsTheCodeUnlessNamed)
{
    struct Case {
        const char *line;
        int dyn;
        const char *sim; // the board's setting afterwards
    } cases[] = {
        {"rtkdynamics air\r\n", DYNAMICS_AIR, "air"},
        {"rtkdynamics FOOT\r\n", DYNAMICS_FOOT, "foot"},
        {"RtkDynamics Air\r\n", DYNAMICS_AIR, "air"},
        {"rtkdynamics car\r\n", DYNAMICS_AIR, "air"}, // refused by both
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Line(c.line), c.line); // passed on as typed
        EXPECT_EQ(rtk_dyn.load(), c.dyn);
        EXPECT_EQ(GnssBoardRtkSettings(tap_.board()).dynamics, c.sim);
    }
    rtk_dyn = DYNAMICS_FOOT;
}

// Receiver rows: stored, acknowledged, never on the board's port.
TEST_F(SettingsOrderTest, GnssPowerOnAndReceiverMode)
{
    ASSERT_TRUE(HaveTool("jq"));
    ASSERT_EQ(LayOutDevice(), 0); // the LED lines
    struct Case {
        const char *line;
        const char *file; // GnssConfig.AutoPowerOn
    } cases[] = {
        {"gnss on\r\n", "1"},
        {"GNSS OFF\r\n", "0"},
        {"gnss maybe\r\n", kKeep}, // only the blink
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        DropConfigFile();
        GpioCtrlReset();
        GpioCtrlCfgInit();
        DrainReplies();
        EXPECT_EQ(NoLine(c.line), "");
        EXPECT_EQ(Jq(".GnssConfig.AutoPowerOn"), c.file);
        const GpioCtrlCfg_S &led = GpioCtrlCfgArray[5];
        EXPECT_EQ(led.on_time, 200);
        EXPECT_EQ(led.off_time, 100);
        EXPECT_EQ(led.loop_count, 1);
        EXPECT_EQ(DrainReplies(), std::vector<std::string>{ORDER_OK_TEXT});
    }

    // Only the screen board changes its mode; the event says the one in force.
    struct Mode {
        const char *hw, *line;
        int mode;
    } modes[] = {
        {"TM5R08", "set receivermode normal\r\n", RECEIVER_TOOL_MODE},
        {"TM5R08", "SET RECEIVERMODE TOOL\r\n", RECEIVER_TOOL_MODE},
        {"P77", "Set ReceiverMode Normal\r\n", RECEIVER_NORMAL_MODE},
        {"P77", "set receivermode tool\r\n", RECEIVER_TOOL_MODE},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(std::string(m.hw) + " " + m.line);
        IdentifyProduct(m.hw);
        StateEventReset();
        send_switch_event_msg(EVENT_ID_RECEIVER_MODE, 0x55, 0);
        EXPECT_EQ(NoLine(m.line), "");
        EXPECT_EQ(GetReceiverModeType(), m.mode);
        EXPECT_EQ(GetLastEventStatus(EVENT_ID_RECEIVER_MODE), m.mode == RECEIVER_TOOL_MODE ? 1 : 0);
    }
    StateEventReset();
    send_switch_event_msg(EVENT_ID_RECEIVER_MODE, 0x55, 0);
    DrainReplies();
    EXPECT_EQ(NoLine("set receivermode other\r\n"), "");
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_RECEIVER_MODE), 0x55);
    EXPECT_EQ(DrainReplies(), std::vector<std::string>{}); // refused: not acknowledged
}

TEST_F(SettingsOrderTest, WifiParaOnlyPairsTheAccessPointRuns)
{
    ASSERT_TRUE(HaveTool("jq"));
    const std::string file = Real(WIFI_MODE_FILE);
    auto mode = [&] {
        struct stat st;
        if (stat(file.c_str(), &st) != 0)
            return std::string("none");
        std::string out = ShellOutput("jq -c '[.channel, .mode]' " + file);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    };
    struct Case {
        const char *line;
        const char *file; // [channel, mode] afterwards
        int changed;      // the Wi-Fi flag, event 93 and the acknowledgement
    } cases[] = {
        {"set wifi para g 6\r\n", "[6,103]", 1},
        {"set wifi para a 36\r\n", "[36,97]", 1},
        {"set wifi para a 48\r\n", "[48,97]", 1},
        {"set wifi para g 13\n", "[13,103]", 1},
        {"set wifi para g 1\r\n", "[1,103]", 1},
        {"set wifi para a 42\r\n", "[1,103]", 0}, // no 80 MHz channel around it
        {"set wifi para a 6\r\n", "[1,103]", 0},
        {"set wifi para g 14\r\n", "[1,103]", 0},
        {"set wifi para g 0\r\n", "[1,103]", 0},
        {"set wifi para b 6\r\n", "[1,103]", 0},
        {"set wifi para g 6x\r\n", "[1,103]", 0},
        {"set wifi para g -6\r\n", "[1,103]", 0},
        {"set wifi para g 4294967302\r\n", "[1,103]", 0}, // 6 once cut to 32 bits
        {"set wifi para gg 6\r\n", "[1,103]", 0},
        {"set wifi para g\r\n", "[1,103]", 0},
        {"set wifi para  g 6\r\n", "[1,103]", 0},
    };
    unlink(file.c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SetWifiConfigStatus(0);
        StateEventReset();
        send_switch_event_msg(EVENT_ID_WIFI_CONFIG, 0x55, 0);
        DrainReplies();
        size_t board = tap_.WrittenSize(1);
        Run(c.line);
        EXPECT_EQ(tap_.Written(1, board), ""); // the receiver's row
        EXPECT_EQ(mode(), c.file);
        EXPECT_EQ(GetWifiConfigStatus(), c.changed);
        EXPECT_EQ(GetLastEventStatus(EVENT_ID_WIFI_CONFIG), c.changed ? 1 : 0x55);
        EXPECT_EQ(Acked(), c.changed);
    }
    // Written whole: no temporary left beside it.
    EXPECT_EQ(ShellOutput("ls " + Real("/app") + " | grep -c WifiMode"), "1\n");
    SetWifiConfigStatus(0);
}

TEST_F(SettingsOrderTest, GnssDataSaveOpensAndClosesTheDataFile)
{
    ASSERT_TRUE(HaveTool("jq"));
    ASSERT_EQ(LayOutDevice(), 0); // the LED lines
    MakeDirs(GNSS_DATA_FOLDER);
    const std::string folder = Real(GNSS_DATA_FOLDER);
    const std::string name_file = Real(GNSS_DATA_NAME_FILE);
    auto stored_name = [&] {
        char buf[GNSS_DATA_NAME_MAX + 2];
        return getGnssDataFileName(buf, sizeof(buf)) == 0 ? std::string(buf) : std::string("-");
    };
    struct Case {
        const char *line;
        int mode;          // ENTRY_GNSS_DATA_SAVE, the event and the file's value
        const char *name;  // the stored name afterwards, "-" for none
        int open;          // the data file open afterwards
        const char *made;  // a file made in the folder by this name, or ""
    } cases[] = {
        {"set gnssdata save on\r\n", 1, "-", 1, ""},
        {"set gnssdata save off\r\n", 0, "-", 0, ""},
        {"SET GNSSDATA SAVE ON AUTO\r\n", 2, "-", 1, ""},
        {"set gnssdata save off\r\n", 0, "-", 0, ""},
        {"set gnssdata save on normal Site7.log\r\n", 1, "site7.log", 1, "site7.log"},
        {"set gnssdata save off\r\n", 0, "-", 0, ""},
        // The name is not the last field: taken whole, not less two characters.
        {"set gnssdata save on auto ab extra\r\n", 2, "ab", 1, "ab"},
        {"set gnssdata save off\r\n", 0, "-", 0, ""},
        {"set gnssdata save on auto x\r\n", 2, "x", 1, "x"}, // one character
        {"set gnssdata save off\r\n", 0, "-", 0, ""},
        {"set gnssdata save on auto ../evil\r\n", 2, "-", 1, ""},
        {"set gnssdata save off\r\n", 0, "-", 0, ""},
        {"set gnssdata save on auto ..\r\n", 2, "-", 1, ""},
        {"set gnssdata save on other\r\n", 2, "-", 1, ""}, // keeps the stored mode
        {"set gnssdata save off\n", 0, "-", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        DropConfigFile();
        GpioCtrlReset();
        GpioCtrlCfgInit();
        StateEventReset();
        send_switch_event_msg(EVENT_ID_GNSS_DATA_SAVE_STATUS, 0x55, 0);
        size_t data = tap_.WrittenSize(2);
        DrainReplies();
        Run(c.line);
        EXPECT_EQ(U8(ENTRY_GNSS_DATA_SAVE), c.mode);
        EXPECT_EQ(GetLastEventStatus(EVENT_ID_GNSS_DATA_SAVE_STATUS), c.mode);
        EXPECT_EQ(Jq(".GnssConfig.GnssDataSaveMode"), std::to_string(c.mode));
        EXPECT_EQ(stored_name(), c.name);
        EXPECT_EQ(fd_gnss_data >= 0, c.open != 0);
        if (c.made[0] != '\0') {
            struct stat st;
            EXPECT_EQ(lstat((folder + c.made).c_str(), &st), 0);
        }
        if (c.mode != 0) {
            // The data file's logs, once each.
            EXPECT_TRUE(WaitUntil([&] { return tap_.Written(2, data).find("Saveconfig\r\n") != std::string::npos; }, 1000));
            std::string logs = tap_.Written(2, data);
            EXPECT_EQ(logs.substr(0, 18), "unlog com2 m925b\r\n");
            EXPECT_EQ(logs.find("unlog", 1), std::string::npos);
        }
        const GpioCtrlCfg_S &led = GpioCtrlCfgArray[5];
        EXPECT_EQ(led.on_time, 300);
        EXPECT_EQ(led.off_time, 300);
        EXPECT_EQ(led.loop_count, 1);
        EXPECT_EQ(Acked(), 1);
    }
    // Nothing escaped the folder.
    EXPECT_EQ(ShellOutput("ls " + Real("/mnt/mmc/mmcblk0")), "1-record1\n");
    // Too few fields or no switch: nothing, not acknowledged.
    for (const char *line : {"set gnssdata save\r\n", "set gnssdata save maybe\r\n"}) {
        SCOPED_TRACE(line);
        DropConfigFile();
        DrainReplies();
        Run(line);
        EXPECT_EQ(Jq("."), kKeep);
        EXPECT_EQ(DrainReplies(), std::vector<std::string>{});
    }
    CloseGnssDataFd();
    GnssDataFileReset();
}

TEST_F(SettingsOrderTest, ReceiverNoticesClockAndCloudService)
{
    const std::string clock_log = Real("/host/clock.log");
    auto clock_sets = [&] { return ShellOutput("cat " + clock_log + " 2>/dev/null"); };
    std::string long_name(256, 'n');
    std::string ok_name(255, 'n');
    struct Case {
        const char *hw;
        std::string line;
        int acked;
    } cases[] = {
        {"P77", "set receiver add task Road1\r\n", 1},
        {"P77", "Set Receiver Edit Task Road1\r\n", 1},
        {"P77", "set receiver delete task Road1\r\n", 1},
        {"TM5R08", "set receiver add task Road1\r\n", 1}, // text only off the screen board
        {"P77", "set receiver add task ../up\r\n", 0},
        {"P77", "set receiver add task ..\r\n", 0},
        {"P77", "set receiver delete task .\r\n", 0},
        {"P77", "set receiver edit task " + long_name + "\r\n", 0},
        {"P77", "set receiver edit task " + ok_name + "\r\n", 1},
        {"P77", "set receiver add task\r\n", 0},
        {"P77", "set receiver qr code scanned successfully\r\n", 1},
        {"P77", "set receiver x\r\n", 0},                      // "invalid cmd length"
        {"TM5R08", "set receiver zyr mode on\r\n", 0},         // "Invalid input"
        {"TM5R08", "set receiver zyr mode off\r\n", 0},
        {"P77", "set receiver something else\r\n", 0},
        // Past the 128-byte copy: the task words are not seen.
        {"P77", "set receiver " + std::string(120, 'x') + " add task Road1\r\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hw) + " " + c.line.substr(0, 60));
        IdentifyProduct(c.hw);
        DrainReplies();
        Run(c.line);
        EXPECT_EQ(Acked(), c.acked);
    }

    // zyr on the screen board: without network the start is refused with -101.
    IdentifyProduct("P77");
    SetZyrIRestartStatus(0);
    Run("set receiver zyr mode on\r\n");
    ZyrStatus_t zyr;
    GetZyrStatus(&zyr);
    EXPECT_EQ(zyr.errcode, -101);
    EXPECT_EQ(GetZyrIRestartStatus(), 0);
    NtripClientConfig nc;
    memset(&nc, 0, sizeof(nc));
    nc.Enable = 1;
    nc.IsTaleso = 1;
    SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &nc);
    DrainReplies();
    Run("set receiver zyr mode off\r\n");
    EXPECT_EQ(Acked(), 1);
    NtripClientConfig after = Item<NtripClientConfig>(ENTRY_NC_CONFIG);
    EXPECT_EQ(after.Enable, 0);
    EXPECT_EQ(after.IsTaleso, 0);

    // The clock: refused texts set nothing, the first good one sets it, and
    // once set by the controller nothing sets it again.
    TimeSyncReset();
    unlink(clock_log.c_str());
    for (const char *bad : {
             "set receiver utctime 2024-13-01 10:00:00 8\r\n",
             "set receiver utctime 2024-02-30 10:00:00 8\r\n",
             "set receiver utctime 2024-02-01 24:00:00 8\r\n",
             "set receiver utctime 2024-02-01 10:00:00;reboot 8\r\n",
             "set receiver utctime 2024-02-01 10:00:00 x\r\n",
             "set receiver utctime 2024-02-01 10:00:00.1234567890 8\r\n", // over the limit, not cut
             "set receiver utctime 2024-02-01 10:00:00\r\n",              // no zone
         }) {
        SCOPED_TRACE(bad);
        Run(bad);
        EXPECT_EQ(GetPhoneSetTimeStatus(), 0);
        EXPECT_EQ(clock_sets(), "");
    }
    Run("set receiver utctime 2024/02/29 23:59:58.5 8\r\n");
    EXPECT_EQ(GetPhoneSetTimeStatus(), 1);
    EXPECT_NE(clock_sets().find("set 2024-02-29 23:59:58"), std::string::npos) << clock_sets();
    std::string once = clock_sets();
    Run("set receiver utctime 2025-01-01 00:00:00 8\r\n");
    EXPECT_EQ(clock_sets(), once);
    TimeSyncReset();
}

// With the service port bridged to the board every line goes on after its
// handler: the rows that cut their line into fields leave it whole, so the
// board gets no bare first word glued to the next line.
TEST_F(SettingsOrderTest, BridgedServiceLinesReachTheBoardWhole)
{
    SetUsbSerialConnectChannel(USB_SER_GNSS);
    for (const char *text : {"set antenna 1.8 1\r\n", "set wifi para g 6\r\n", "set gnssdata save off\r\n",
                             "set receiver qr code scanned successfully\r\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Line(text, 1, SOURCE_PC), text);
    }
    SetUsbSerialConnectChannel(USB_SER_OS);
}

} // namespace
