/*
 * Runs the receiver setup code against two pseudo-terminals that stand in for the board's command
 * and data ports. Each test puts its settings into shared memory, calls one setup function and
 * then checks the results: the exact text the ports received, the values left in shared memory, or
 * both. Since settings and results both travel through shared memory, the fixture has to
 * initialise it and open the ports before a test body runs. Text read from a port is used up, so
 * the order of calls and reads within a test matters.
 */
#include "gnss/gnss_setup.h"

#include <string.h>
#include <unistd.h>

#include <string>

#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "simlib/pty.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

// The board's command port ttyS1 and data port ttyS4 as pseudo-terminals.
class GnssSetupTest : public TestRoot {
protected:
    // The base class goes first because the port helpers need root_. If a port fails to open, the
    // fatal assertion ends SetUp and the test body is skipped, though TearDown still runs.
    void SetUp() override
    {
        TestRoot::SetUp();
        InitSharedMemory();
        MakeDirs("/userdata/log");
        ASSERT_EQ(OpenUnitPort(&cmd_, root_, "/dev/ttyS1", &GNSSCOM1Info, 0), 0);
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 0), 0);
    }
    // Closes the ports before the base class tears down the root under which their device paths
    // were opened.
    void TearDown() override
    {
        CloseUnitPort(&cmd_, &GNSSCOM1Info);
        CloseUnitPort(&data_, &GNSSCOM2Info);
        TestRoot::TearDown();
    }
    // Reading drains the port, so a second call returns just what was written since the first. The
    // tests rely on this when they expect an empty string after an earlier call had output.
    std::string Cmd() { return SimReadFor(cmd_.master, 20); }
    std::string Data() { return SimReadFor(data_.master, 20); }
    // Copies at most 63 characters into a zeroed 64-byte buffer, so the stored text always ends in
    // a null byte. A failed assertion here returns from this helper, not from the calling test.
    static void SetVersion(const char *v)
    {
        char version[64] = {0};
        strncpy(version, v, sizeof(version) - 1);
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_GNSS_VERSION, version), 0);
    }
    SimPty cmd_;
    SimPty data_;
};

// Compared as one whole string on the data port, so the order of the ten requests, their rates and
// the line endings all count.
const std::string kLogs = "log versiona ontime 1\r\nlog gpgga ontime 0.2\r\nlog gprmc ontime 0.1\r\n"
                          "log satmsgb ontime 1\r\nlog bestposb ontime 0.1\r\nlog psrvelb ontime 0.1\r\n"
                          "log psrdopb ontime 1\r\nlog timea ontime 1\r\nlog refstationb ontime 1\r\n"
                          "log reglist\r\n";
// The board's own IMU: the product is not identified in these tests.
const std::string kIns = "insrtk imurawdata 2\r\ninsrtk gnssrawdata 2\r\ninscontrol disable\r\n";
// Expected on the command port whenever a case ends as rover or single, including when a base was
// asked for and refused. The leading line ending is part of the compared bytes.
const std::string kCancel = "\r\nunlogall com3\r\nfix none\r\n";

// With no version stored, the PPP and SBAS settings go to the command port and the data port
// starts with the ppscontrol line. With a version stored, just the log and IMU requests remain.
TEST_F(GnssSetupTest, DefaultRequestsBeforeAndAfterTheVersionIsKnown)
{
    BoardPPPInfo ppp = {2, 3, 30};
    BoardSBASInfo sbas = {1, 9}; // a mode out of range is corrected to "all"
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_BOARD_PPP, &ppp), 0);
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_BOARD_SBAS, &sbas), 0);

    GnssDefaultRequestMsg();
    EXPECT_EQ(Cmd(), "set ppp on\r\nset pppsource has\r\nset ppptortktime 30\r\nsaveconfig\r\n"
                     "set pvtobsmode sbas\r\nset sbassys all\r\nsaveconfig\r\n");
    EXPECT_EQ(Data(), "ppscontrol enable positive 1 1000 1\r\n" + kLogs + kIns);
    // The correction is written back as well as sent: the stored mode 9 must now read 1.
    ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_BOARD_SBAS, &sbas), 0);
    EXPECT_EQ(sbas.Board_SBAS_Mode, 1);

    SetVersion("R3.10Build1234");
    GnssDefaultRequestMsg();
    EXPECT_EQ(Cmd(), "");
    EXPECT_EQ(Data(), kLogs + kIns);
}

// Takes longitude before latitude, while the board's "fix position" line prints latitude first.
// The struct is zeroed so that fields not set here hold a known value.
Coordinates Pos(double lon, char londir, double lat, char latdir, double elev, uint8_t available)
{
    Coordinates c;
    memset(&c, 0, sizeof(c));
    c.Longitude = lon;
    c.LonDirection = (uint8_t)londir;
    c.Latitude = lat;
    c.LatDirection = (uint8_t)latdir;
    c.Elevation = elev;
    c.Available = available;
    return c;
}

// Table test of the whole transition: mode, station state and position go in; return code, port
// text and the three stored values come out. Every case writes all three inputs itself, so no case
// depends on what the one before left behind.
TEST_F(GnssSetupTest, WorkModes)
{
    SetVersion("R3.10"); // default requests without the settings restatement
    // Common start of the base setup; the "fix position" and "saveconfig" lines follow it when the
    // base really starts.
    const std::string base = "set appscene refstation\r\nundulation user 0\r\n";
    // Starting a base clears the position's Available flag from 1 to 0, while a base already
    // started sends nothing and keeps it at 1. Direction letters may be lower case: 34.6 with 's'
    // is sent as -34.60000000. Latitude 122.5 is refused although the position is marked
    // available.
    struct Case {
        const char *what;
        uint8_t mode, state;
        Coordinates pos;
        int rc;
        std::string cmd, data;
        uint8_t mode_after, state_after, available_after;
    } cases[] = {
        {"base from a stored position", STATION_MODE, STATION_NULL, Pos(113.9, 'E', 22.5, 'N', 50.25, 1), 0,
         base + "fix position 22.50000000 113.90000000 50.25000000\r\nsaveconfig\r\n", "", STATION_MODE,
         STATION_STARTUP, 0},
        // The board takes southern and western degrees as negative numbers.
        {"southern, western", STATION_MODE, STATION_NULL, Pos(58.4, 'W', 34.6, 's', -3.0, 1), 0,
         base + "fix position -34.60000000 -58.40000000 -3.00000000\r\nsaveconfig\r\n", "", STATION_MODE,
         STATION_STARTUP, 0},
        {"base already started", STATION_MODE, STATION_STARTUP, Pos(113.9, 'E', 22.5, 'N', 50.0, 1), 0, "", "",
         STATION_MODE, STATION_STARTUP, 1},
        {"station after a stop", STATION_MODE, STATION_STOP, Pos(113.9, 'E', 22.5, 'N', 50.0, 1), 0, kCancel,
         kLogs + kIns, ROVER_MODE, STATION_STOP, 1},
        // Without a position there is no base: refused, and the unit says rover.
        {"no stored position", STATION_MODE, STATION_NULL, Pos(113.9, 'E', 22.5, 'N', 50.0, 0), -1, kCancel,
         kLogs + kIns, ROVER_MODE, STATION_STOP, 0},
        {"position off the globe", STATION_MODE, STATION_NULL, Pos(113.9, 'E', 122.5, 'N', 50.0, 1), -1, kCancel,
         kLogs + kIns, ROVER_MODE, STATION_STOP, 1},
        {"rover", ROVER_MODE, STATION_STARTUP, Pos(0, 0, 0, 0, 0, 0), 0, kCancel, kLogs + kIns, ROVER_MODE,
         STATION_STOP, 0},
        {"single", SINGLE_MODE, STATION_NULL, Pos(0, 0, 0, 0, 0, 0), 0, kCancel, kLogs + kIns, SINGLE_MODE,
         STATION_STOP, 0},
        {"no mode", NULL_MODE, STATION_NULL, Pos(0, 0, 0, 0, 0, 0), 0, "", "", NULL_MODE, STATION_NULL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Copied out of the const case because the same two variables receive the values read back
        // below.
        uint8_t mode = c.mode, state = c.state;
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_WORK_MODE, &mode), 0);
        ASSERT_EQ(SetMonitorParaToSharedMemory(ENTRY_STATION_STATE, &state), 0);
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_STATION_POS, &c.pos), 0);

        EXPECT_EQ(GnssWorkModeHandle(), c.rc);
        EXPECT_EQ(Cmd(), c.cmd);
        EXPECT_EQ(Data(), c.data);
        Coordinates pos;
        ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_WORK_MODE, &mode), 0);
        ASSERT_EQ(GetMonitorParaFromSharedMemory(ENTRY_STATION_STATE, &state), 0);
        ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_STATION_POS, &pos), 0);
        EXPECT_EQ(mode, c.mode_after);
        EXPECT_EQ(state, c.state_after);
        EXPECT_EQ(pos.Available, c.available_after);
        // The last work-mode event must carry the resulting mode, not the requested one: a refused
        // base reports rover.
        EXPECT_EQ((uint8_t)GetLastEventStatus(EVENT_ID_WorkMode), c.mode_after);
    }
}

// Latitude and longitude must arrive exactly as the GGA record held them, with no unit conversion
// and with the direction letter kept apart, hence the exact comparisons.
TEST_F(GnssSetupTest, CurrentPositionFromTheLastGga)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    gga.latitude = 2230.1234;
    gga.latdir = 'S';
    gga.longitude = 11354.5678;
    gga.londir = 'E';
    gga.altitude = 40.5;
    // Elevation is altitude plus undulation: 40.5 + (-3.25) = 37.25. Both inputs are exact in
    // binary, so the float field adds no rounding error.
    gga.undulation = -3.25f;
    ASSERT_EQ(SetGNSSInfoToSharedMemory(ENTRY_GGA, &gga), 0);

    EXPECT_EQ(GNSS_SetCurPosition(), 0);
    Coordinates cur;
    ASSERT_EQ(GetMonitorParaFromSharedMemory(ENTRY_CUR_POS, &cur), 0);
    EXPECT_EQ(cur.Latitude, 2230.1234);
    EXPECT_EQ(cur.LatDirection, 'S');
    EXPECT_EQ(cur.Longitude, 11354.5678);
    EXPECT_EQ(cur.LonDirection, 'E');
    EXPECT_DOUBLE_EQ(cur.Elevation, 37.25);
    EXPECT_EQ(cur.Available, 3);
}

} // namespace
