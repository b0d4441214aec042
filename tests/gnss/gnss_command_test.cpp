/*
 * Checks, byte for byte, the text lines that the GNSS command functions write to the board, using
 * simulated serial ports. A test calls a command function and then reads the master end of a
 * pseudo-terminal, where the written bytes wait. Settings the functions depend on, such as the
 * radio, the recording rate and the hardware identity, are first put into shared memory. Reading a
 * port also empties it, so the bytes of a call must be read before the next one or they spoil its
 * comparison.
 */
#include "gnss/gnss_command.h"

#include <string.h>
#include <unistd.h>

#include <set>
#include <string>

#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/sharedmemory/sharedmemory_types.h"
#include "simlib/pty.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

// The board's two ports as pseudo-terminals: command port ttyS1, data port ttyS4.
class GnssCommandTest : public TestRoot {
protected:
    void SetUp() override
    {
        // The test root comes first because the port paths are opened under root_. A failed ASSERT
        // here skips the test body, but TearDown still runs.
        TestRoot::SetUp();
        InitSharedMemory();
        MakeDirs("/app");
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 921600), 0);
        ASSERT_EQ(OpenUnitPort(&cmd_, root_, "/dev/ttyS1", &GNSSCOM1Info, 460800), 0);
    }
    void TearDown() override
    {
        CloseUnitPort(&cmd_, &GNSSCOM1Info);
        CloseUnitPort(&data_, &GNSSCOM2Info);
        TestRoot::TearDown();
    }
    // Writes are synchronous, so the bytes are waiting when a call returns.
    std::string DataPort() { return SimReadFor(data_.master, 20); }
    std::string CommandPort() { return SimReadFor(cmd_.master, 20); }
    static std::string LastLine(const std::string &s)
    {
        if (s.size() < 2)
            return "";
        // The search starts just before the closing \r\n, so it finds the end of the previous
        // line. For "a\r\nbc\r\n", 7 bytes long, it starts at index 4, finds the break at 1 and
        // returns "bc\r\n". A single line has no earlier break and comes back whole.
        size_t p = s.rfind("\r\n", s.size() - 3);
        return p == std::string::npos ? s : s.substr(p + 2);
    }
    SimPty data_;
    SimPty cmd_;
};

// The marker lies outside the real returns in the table, the largest of which is 54.
const int kLastLine = 1000; // expected return: the length of the last line

// A positive rate is in Hz and a negative one a period in seconds: 10 gives ontime 0.10, 3 gives
// 0.33, -5 gives 5.00. With -128 a log that has a trigger of its own uses it, such as onchanged or
// ontime 3 2, while gpgga takes the number literally and gets 128.00. Logging at 10 or more in
// this table also sets the pvt and rtk frequencies first; at 3 or 1 it does not.
TEST_F(GnssCommandTest, LogNumberAndRateToBoardLines)
{
    // Command 0 logs, 1 unlogs, and 2 is refused with -1 and no bytes. One number can stand for
    // several logs: 42 gives two lines and 59 three, and the return is the length of the last.
    // Unlogging 140, rangecmpb, first sets both frequencies to 10, and there the return counts all
    // lines: 16 + 16 + 22 = 54.
    struct Case {
        uint8_t cmd, com;
        uint16_t id;
        int8_t rate;
        const char *bytes;
        int ret;
    } cases[] = {
        {0, 2, 218, 10, "set pvtfreq 10\r\nset rtkfreq 10\r\nlog com2 gpgga ontime 0.10\r\n", kLastLine},
        {0, 2, 218, -5, "log com2 gpgga ontime 5.00\r\n", kLastLine},
        {0, 2, 218, 3, "log com2 gpgga ontime 0.33\r\n", kLastLine},
        {0, 2, 218, 127, "set pvtfreq 127\r\nset rtkfreq 127\r\nlog com2 gpgga ontime 0.01\r\n", kLastLine},
        // 0 is "every 0 s": no division, and never "set pvtfreq 0".
        {0, 2, 218, 0, "log com2 gpgga ontime 0.00\r\n", kLastLine},
        {0, 1, 712, -128, "log com1 gpsephemb onchanged\r\n", kLastLine},
        {0, 2, 218, -128, "log com2 gpgga ontime 128.00\r\n", kLastLine},
        {0, 2, 1005, -128, "log com2 rtcm1005b ontime 3 2\r\n", kLastLine},
        {0, 2, 1005, 1, "log com2 rtcm1005b ontime 1.00\r\n", kLastLine},
        {0, 2, 1124, -128, "log com2 rtcm1124b ontime 3 1\r\n", kLastLine},
        {0, 3, 1177, -128, "log com3 galephemerisb onchanged\r\n", kLastLine},
        {0, 255, 1697, -128, "log com255 b2bRawNavSubframeb onchanged\r\n", kLastLine},
        {0, 2, 1046, -2, "log com2 rtcm1046b ontime 2.00\r\n", kLastLine},
        {0, 2, 31, -1, "log com2 rtcm31b ontime 1.00\r\n", kLastLine},
        {1, 1, 140, 1, "set pvtfreq 10\r\nset rtkfreq 10\r\nunlog com1 rangecmpb\r\n", 54},
        {1, 3, 218, 10, "unlog com3 gpgga\r\n", kLastLine},
        {0, 2, 42, 1, "log com2 rtcm42bdsb ontime 1.00\r\nlog com2 rtcm42gpsb ontime 1.00\r\n", kLastLine},
        {1, 2, 59, 1, "unlog com2 rtcm59b\r\nunlog com2 rtcm59b3b\r\nunlog com2 rtcm59sm9b\r\n", kLastLine},
        {0, 2, 59, -128, "log com2 rtcm59b ontime 128.00\r\nlog com2 rtcm59b3b ontime 128.00\r\n"
                         "log com2 rtcm59sm9b ontime 128.00\r\n", kLastLine},
        {0, 2, 925, -1, "log com2 m925a ontime 5\r\n", kLastLine},
        {0, 2, 925, 20, "set pvtfreq 20\r\nset rtkfreq 20\r\nlog com2 m925a ontime 5\r\n", kLastLine},
        {0, 2, 9999, -128, "log com2 versiona\r\n", kLastLine},
        {1, 2, 9999, 1, "", 0},   // log only
        {1, 2, 174, 1, "", 0},
        {0, 2, 5000, 1, "", 0},   // no such log
        {1, 2, 5000, 1, "", 0},
        {0, 2, 234, 10, "set pvtfreq 10\r\nset rtkfreq 10\r\n", 32}, // a number without a name
        {2, 2, 218, 10, "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.cmd << " com" << (int)c.com << " " << c.id << " " << (int)c.rate);
        int rc = SendLogMsgCommandToOEMBoard(c.cmd, c.com, c.id, c.rate);
        std::string got = DataPort();
        EXPECT_EQ(got, c.bytes);
        EXPECT_EQ(rc, c.ret == kLastLine ? (int)LastLine(c.bytes).size() : c.ret);
    }
    EXPECT_EQ(CommandPort(), ""); // whatever com says, nothing on the command port
}

TEST(GnssLogTable, EachNumberOnceWithAName)
{
    // A set drops repeated ids, so a size equal to LOGMSG_ROWS shows that no number stands twice.
    std::set<uint16_t> ids;
    for (const LogMsgRow &r : LogMsgTable) {
        EXPECT_NE(r.names[0], nullptr) << r.id;
        ids.insert(r.id);
    }
    EXPECT_EQ(ids.size(), (size_t)LOGMSG_ROWS);
}

TEST_F(GnssCommandTest, PortSpeedGoesToTheCommandPort)
{
    // The speed line goes out twice, then saveconfig, and the return counts all of it: 17 + 17 +
    // 12 = 46. A speed one higher than this accepted one is refused below with nothing written.
    EXPECT_EQ(SendSetCOMCommandToOEMBoard(2, 921600), 46);
    EXPECT_EQ(CommandPort(), "com com2 921600\r\ncom com2 921600\r\nsaveconfig\r\n");
    EXPECT_EQ(SendSetCOMCommandToOEMBoard(2, 921601), -1);
    EXPECT_EQ(CommandPort(), "");
    EXPECT_EQ(DataPort(), "");
}

// The prefix goes right in front of "log", so "un" turns the lines into unlog lines.
std::string Lines(const char *prefix, int com, std::initializer_list<const char *> texts)
{
    std::string s;
    for (const char *t : texts)
        s += std::string(prefix) + "log com" + std::to_string(com) + " " + t + "\r\n";
    return s;
}

// A table name can stand for a whole set of board logs with periods of their own: raw with
// interval 5 still logs at ontime 1.00. The NMEA names follow the interval instead, so gga at 10
// gives ontime 0.10.
TEST_F(GnssCommandTest, MessageTableEntriesToBoardLines)
{
    const std::string v32 = Lines("", 3, {"rtcm1074b ontime 3.00", "rtcm1084b ontime 3.00 2", "rtcm1124b ontime 3.00 1",
                                          "rtcm1094b ontime 3.00 1", "rtcm1005b ontime 3.00 2", "rtcm1033b ontime 3.00 2",
                                          "rtcm1114b ontime 3.00", "rtcm1230b ontime 10.00", "rtcm4078sm257b ontime 1.00"});
    // This set is expected for rtcmv3.2 when com 3, modulation 1 and air rate 6000 come together.
    // With 9600, with modulation 0 or on com 2 the plain set above goes out.
    const std::string v32radio =
        Lines("", 3, {"rtcm1005b ontime 2.00", "rtcm4078GPS ontime 2.00", "rtcm4078GLO ontime 2.00",
                      "rtcm4078GAL ontime 2.00", "rtcm4078QZSS ontime 2.00", "rtcm4078BDS ontime 2.00 1",
                      "rtcm1230b ontime 10.00", "rtcm4078sm257b ontime 1.00"});
    struct Case {
        uint8_t cmd, com;
        const char *name;
        int interval;
        uint8_t modulation;
        uint32_t air;
        std::string bytes;
    } cases[] = {
        {0, 2, "raw", 5, 0, 0,
         Lines("", 2, {"rangecmpb ontime 1.00", "rawephemb ontime 1.00", "bd2rawephemb ontime 1.00",
                       "galephemerisb ontime 1.00", "glorawephemb ontime 1.00"})},
        {1, 2, "raw", 5, 0, 0,
         "set pvtfreq 10\r\nset rtkfreq 10\r\n" +
             Lines("un", 2, {"rangecmpb", "rawephemb", "bd2rawephemb", "galephemerisb", "glorawephemb"})},
        {0, 3, "cmr", 1, 0, 0,
         Lines("", 3, {"rtcm1230b ontime 10.00", "cmrrefb ontime 5.00", "cmrobsb ontime 1.00",
                       "rtcm4078sm257b ontime 1.00"})},
        {1, 3, "rtcmv3.2_msm5", 1, 1, 6000,
         Lines("un", 3, {"rtcm1075b ontime 3.00", "rtcm1085b ontime 3.00 2", "rtcm1125b ontime 3.00 1",
                         "rtcm1095b ontime 3.00 1", "rtcm1005b ontime 3.00 2", "rtcm1033b ontime 3.00 2",
                         "rtcm1115b ontime 3.00", "rtcm1230b ontime 10.00", "rtcm4078sm257b ontime 1.00"})},
        {0, 3, "rtcmv3.2", 1, 1, 6000, v32radio},
        {0, 3, "rtcmv3.2", 1, 1, 9600, v32},
        {0, 3, "rtcmv3.2", 1, 0, 6000, v32},
        {0, 2, "rtcmv3.2", 1, 1, 6000,
         Lines("", 2, {"rtcm1074b ontime 3.00", "rtcm1084b ontime 3.00 2", "rtcm1124b ontime 3.00 1",
                       "rtcm1094b ontime 3.00 1", "rtcm1005b ontime 3.00 2", "rtcm1033b ontime 3.00 2",
                       "rtcm1114b ontime 3.00", "rtcm1230b ontime 10.00", "rtcm4078sm257b ontime 1.00"})},
        {0, 1, "rtcmv3.0", 1, 0, 0,
         Lines("", 1, {"rtcm1004b ontime 3.00", "rtcm1104b ontime 3.00 1", "rtcm1012b ontime 3.00 2",
                       "rtcm1005b ontime 5.00", "rtcm1230b ontime 10.00", "rtcm4078sm257b ontime 1.00"})},
        {0, 2, "rtd", 1, 0, 0,
         Lines("", 2, {"rtcm41gps ontime 1.00", "rtcm41glo ontime 1.00", "rtcm41bds ontime 1.00", "rtcm3b ontime 5.00",
                       "rtcm1230b ontime 10.00", "rtcm4078sm257b ontime 1.00"})},
        // Only the low 8 bits of the interval count: 0x1fb is -5.
        {0, 2, "gga", 0x1fb, 0, 0, "log com2 gpgga ontime 5.00\r\n"},
        {0, 2, "gga", 10, 0, 0, "set pvtfreq 10\r\nset rtkfreq 10\r\nlog com2 gpgga ontime 0.10\r\n"},
        {1, 1, "gsa", 1, 0, 0, "unlog com1 gpgsa\r\n"},
        {0, 2, "gnetc", 10, 0, 0, "set pvtfreq 10\r\nset rtkfreq 10\r\n"},
        {0, 2, "gnetc", 1, 0, 0, ""},
        {0, 2, "nmea", 1, 0, 0, ""},
        {2, 3, "rtcmv3.2", 1, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.cmd << " com" << (int)c.com << " " << c.name << " " << c.air);
        RadioInfo_S radio;
        ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_RADIO_CONFIG, &radio), 0);
        radio.ModulationMode = c.modulation;
        radio.AirBaudrate = c.air;
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &radio), 0);
        // The return is 0 even for command 2 and for nmea, which has no logs, so the bytes on the
        // port are what tells the cases apart.
        EXPECT_EQ(LogOEMBoardMsg(c.cmd, c.com, c.name, c.interval), 0);
        EXPECT_EQ(DataPort(), c.bytes);
    }

    // Each three-letter NMEA name and the two seven-letter ones.
    const char *const nmea[][2] = {{"gga", "gpgga"}, {"zda", "gpzda"}, {"rmc", "gprmc"},     {"gll", "gpgll"},
                                   {"vtg", "gpvtg"}, {"ybm", "gpybm"}, {"hdt", "gphdt"},     {"tra", "gptra"},
                                   {"gst", "gpgst"}, {"gsv", "gpgsv"}, {"gsa", "gpgsa"},     {"bestxyz", "bestxyz"},
                                   {"ptnlpjk", "ptnlpjk"}};
    for (const auto &n : nmea) {
        EXPECT_EQ(LogOEMBoardMsg(0, 2, n[0], -2), 0);
        EXPECT_EQ(DataPort(), std::string("log com2 ") + n[1] + " ontime 2.00\r\n") << n[0];
    }
}

// The interval comes from the stored record configuration, not from an argument, and affects the
// rangecmpb line and the frequencies: 5 gives ontime 0.20, 20 gives 0.05 with both frequencies at
// 20, -15 gives 15.00. The ephemeris lines stay the same. Unlogging sets the frequencies to 10
// right before rangecmpb, as unlogging 140 does.
TEST_F(GnssCommandTest, RecordingSetUsesTheRecordRate)
{
    const std::string ephem = "log com2 bd2rawephemb onchanged\r\nlog com2 rawephemb onchanged\r\n"
                              "log com2 glorawephemb onchanged\r\nlog com2 galephemerisb onchanged\r\n"
                              "log com2 irnephemb ontime 10.00\r\n";
    struct Case {
        uint8_t cmd;
        int8_t interval;
        std::string bytes;
    } cases[] = {
        {0, 5, ephem + "log com2 rangecmpb ontime 0.20\r\nsaveconfig\r\n"},
        {0, 20, ephem + "set pvtfreq 20\r\nset rtkfreq 20\r\nlog com2 rangecmpb ontime 0.05\r\nsaveconfig\r\n"},
        {0, -15, ephem + "log com2 rangecmpb ontime 15.00\r\nsaveconfig\r\n"},
        {1, 5,
         "unlog com2 bd2rawephemb\r\nunlog com2 rawephemb\r\nunlog com2 glorawephemb\r\nunlog com2 galephemerisb\r\n"
         "unlog com2 irnephemb\r\nset pvtfreq 10\r\nset rtkfreq 10\r\nunlog com2 rangecmpb\r\nsaveconfig\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.cmd << " " << (int)c.interval);
        RecordFileConfig rec;
        ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &rec), 0);
        rec.RecDSPara.EPH[0].Interval = c.interval;
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &rec), 0);
        EXPECT_EQ(SendLogRecordCommandToOEMBoard(c.cmd), 0);
        EXPECT_EQ(DataPort(), c.bytes);
    }
}

TEST_F(GnssCommandTest, InsRawDataByImuKind)
{
    // Unidentified reads as the board's own IMU.
    ASSERT_EQ(DevInsType(), INS_SMI230);
    // The two IMU kinds differ in one line: imurawdata is 2 for the board's own and 0 for the
    // external module.
    LogInsRawData();
    EXPECT_EQ(DataPort(), "insrtk imurawdata 2\r\ninsrtk gnssrawdata 2\r\ninscontrol disable\r\n");

    char hw[9] = "TM5R15"; // an external 610P module
    char sn[15] = "AB1234567";
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_HARDWARE_VERSION, hw), 0);
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_SERIAL_NUMBER, sn), 0);
    // Detection comes after both stores, so that DevInsType reflects the new identity by the time
    // LogInsRawData picks its lines.
    DevDetect();
    ASSERT_EQ(DevInsType(), INS_FORSENSE_610P);
    LogInsRawData();
    EXPECT_EQ(DataPort(), "insrtk imurawdata 0\r\ninsrtk gnssrawdata 2\r\ninscontrol disable\r\n");
}

} // namespace
