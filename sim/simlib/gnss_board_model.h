// The simulated GNSS OEM board: the commands it takes on its two ports, the
// logs it then sends (only what was asked, at the asked rate, on the asked
// port), base output after "fix position", PPS, replayed streams and faults.
// devsim runs it on the unit's board ports; tests run it in-process on a
// pair of pseudo-terminals with GnssBoardRunStart.
#ifndef SIM_SIMLIB_GNSS_BOARD_MODEL_H
#define SIM_SIMLIB_GNSS_BOARD_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "simlib/gnss_loader.h"
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/pty.h"

struct GnssBoardConfig {
    double lat = 22.5, lon = 113.9, hgt = 50.0; // start point; hgt above mean sea level
    double undulation = -3.1;                   // until "undulation user"
    NovVersion version;
    std::string rtcm3_file;                     // MSM and ephemeris frames for base output
    std::vector<std::string> replay_files;      // replayed on the data port, mixed
    double replay_rate = 20000;                 // bytes per second; 0: no limit
    bool replay_loop = true;                    // both replays
    // Binary logs replayed by their time tags (see GnssTimedReplay): the
    // board's clock starts at the first tag with a time (week not 0) and
    // its position is that of the last replayed BESTPOS with a solution.
    // A recorded log goes out only where a request names its id, "ontime P"
    // giving the epochs whose tag is a multiple of P (plus the offset),
    // every epoch when P is not above the recording's step. Ephemerides
    // (rawephemb, gloephemerisb, bd2rawephemb, glorawephemb, galephemerisb,
    // gpsephemb, bd2ephemb, ...) "onchanged" send the latest one replayed
    // of every satellite at once, then each as the replay brings it; the
    // satellite is the u32 at the start of the body (the PRN), for the
    // GLONASS logs the u16 slot there. The board's own logs (BESTPOS, GGA,
    // ...) are never taken from the recording.
    std::string replay_timed;
    std::vector<GnssSlip> slips; // into the timed replay's range epochs
    std::string faults;                         // see GnssFaultsParse
    uint32_t seed = 12345;
    bool check_baud = false; // input at another speed than the port's is lost
    // PPS: a rising edge on GPIO line 52 of this device root at each whole
    // second of the board's time, low again 100 ms later; empty: no PPS.
    std::string pps_root;
    bool pps = true;             // false: no pulses at all
    unsigned pps_drop_every = 0; // every Nth pulse is missing; 0: none
    int max_sats = -1;           // at most this many satellites used (0: no position); -1: all in view
    // The board's IMU on a pole of this length (m, tip to antenna phase
    // centre) whose tip stays at the circle's centre; 0: no pole.
    double pole = 0;
    std::string imu_axes = "BLD"; // the IMU's x y z as Front/Back, Right/Left, Down/Up
    bool rtk = false;             // every solution RTK fixed, as if corrections flowed
    double circle_s = 120;        // seconds per turn of the antenna's circle
    // A copy of every byte each port sent, in order, faults included:
    // "<sent_dir>/gnss1.sent" and "<sent_dir>/gnss2.sent"; empty: none.
    // The loader writes a flashed image to "<sent_dir>/gnss_flash.bin".
    std::string sent_dir;
    std::string loader_faults; // see GnssLoaderFaultsParse
    // The in-process runner watches the reset line (GPIO 55) of this device
    // root and runs the loader on its pulses; empty: no loader.
    std::string reset_root;
};

// Parses one "--gnss-..." option of devsim into a configuration ("--gnss-
// position LAT,LON,H", "--gnss-replay FILE", "--gnss-replay-rate N",
// "--gnss-replay-loop 0|1", "--gnss-replay-timed FILE", "--gnss-slip SYS:PRN:
// EPOCH[:CYCLES]" (repeatable, see GnssSlipParse), "--gnss-faults LIST",
// "--gnss-rtcm3 FILE", "--gnss-check-baud 0|1", "--gnss-seed N",
// "--gnss-no-pps" (value ignored), "--gnss-pps-drop N", "--gnss-sats N",
// "--gnss-loader-faults LIST", "--gnss-pole L", "--gnss-imu-axes XYZ",
// "--gnss-rtk" (value ignored), "--gnss-circle S").
// 0, or -1 with a message.
int GnssBoardParseOption(GnssBoardConfig *cfg, const std::string &name, const std::string &value);
extern const char *const g_GnssBoardOptionsHelp;

// Where the board's output goes: port 1 (COM1, command port) or 2 (COM2,
// data port). COM3 is the radio port and is not wired. 0 when the bytes
// were taken for the line, -1 when they were dropped.
typedef int (*GnssBoardSend)(void *ctx, int port, const char *data, size_t len);

struct GnssBoard;

GnssBoard *GnssBoardNew(const GnssBoardConfig &cfg, GnssBoardSend send, void *ctx);
void GnssBoardFree(GnssBoard *b);
// Bytes the receiver wrote to a port; line_baud is the speed its side of the
// line is set to (0: unknown, not checked).
void GnssBoardInput(GnssBoard *b, int port, const char *data, size_t len, int line_baud);
// Sends what is due on a port by the GPS time gps_ms and the monotonic now_ms.
// With a timed replay the board keeps its own clock and gps_ms is not used.
void GnssBoardTick(GnssBoard *b, int port, uint64_t gps_ms, uint64_t now_ms);

// A pulse on the board's reset line: logs stop, the loader takes the data
// port at 115200 baud until it has flashed an image (the board then comes
// back with factory settings, 115200 on both ports) or its window passes
// without a handshake (back with its saved settings).
void GnssBoardResetPulse(GnssBoard *b);
// Images the loader wrote, the last one in *image.
unsigned GnssBoardFlashed(GnssBoard *b, std::vector<uint8_t> *image = nullptr);
bool GnssBoardInLoader(GnssBoard *b);

// State for tests and the devsim log.
int GnssBoardPortBaud(GnssBoard *b, int port);
int GnssBoardFixMode(GnssBoard *b); // 0 none, 1 auto, 2 position
// The RTK settings the receiver's commands changed.
struct GnssBoardRtk {
    int rtkfreq;
    unsigned lockout; // systems locked out: 1 GPS, 2 GLONASS, 4 BD2, 8 BD3, 16 Galileo, 32 QZSS, 64 SBAS, 128 IRNSS
    std::string dynamics, quality; // "air"/"foot", "safe"/"normal"/"quick"
    double antheight; // m
    int deadreckon;
};
GnssBoardRtk GnssBoardRtkSettings(GnssBoard *b);
unsigned GnssBoardFaultsInjected(GnssBoard *b, int fault);
std::vector<std::string> GnssBoardLogList(GnssBoard *b); // "com2 bestposb ontime 100 0"
unsigned GnssBoardPpsPulses(GnssBoard *b); // edges raised so far
// The payload of each good "$$VD" package a port took, in order, with when
// the package's last byte was read (SimNowUs); from: the first one wanted.
// The first 16 MiB of payload are kept.
struct GnssVdPiece {
    uint64_t us;
    std::string data;
};
std::vector<GnssVdPiece> GnssBoardVdPieces(GnssBoard *b, int port, size_t from = 0);
unsigned GnssBoardVdBad(GnssBoard *b, int port); // packages whose checksum failed

// The speed the receiver set on its end of a pty whose master is fd (what
// GnssBoardInput takes as line_baud); 0 when unknown.
int GnssBoardLineBaud(int master_fd);

// What crosses a port's line: sent true for the board's output (as it is
// queued), false for the bytes the receiver wrote (before the board sees them).
typedef void (*GnssBoardTap)(void *ctx, int port, bool sent, const char *data, size_t len);

// The board on two pseudo-terminals in its own thread: it reads the masters
// and writes its output to them; the receiver side is each pty's slave. tap,
// when given, is called on that thread with both directions.
struct GnssBoardRun;
GnssBoardRun *GnssBoardRunStart(const GnssBoardConfig &cfg, SimPty *com1, SimPty *com2, GnssBoardTap tap = nullptr,
                                void *tap_ctx = nullptr);
GnssBoard *GnssBoardRunBoard(GnssBoardRun *r);
void GnssBoardRunStop(GnssBoardRun *r);

#endif
