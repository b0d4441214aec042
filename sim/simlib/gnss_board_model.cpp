/*
 * Simulates a GNSS receiver board with two wired serial ports. Bytes from the host enter through
 * GnssBoardInput, which sorts them into text commands, RTCM 3 frames and "$$VD" packages; commands
 * change the settings and the list of log requests, corrections make the solution RTK.
 * GnssBoardTick, called per port, builds the logs that are due and hands them to the send
 * callback. The calls that work on a live board lock its mutex, and the static helpers expect it
 * to be held. A timed replay replaces the clock and position, and a runner thread can drive it all
 * over two ptys.
 */
#include "simlib/gnss_board_model.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "module/insrtk/ins_raw_units.h"
#include "simlib/gnss_stream.h"
#include "simlib/layout.h"
#include "simlib/util.h"

// ---- the log names the board knows -----------------------------------------

enum {
    LK_SILENT = 0, // known to the board, nothing simulated behind it
    LK_VERSIONA,
    LK_TIMEA,
    LK_BESTPOSB,
    LK_BESTPOSA,
    LK_PSRVELB,
    LK_PSRDOPB,
    LK_REFSTATIONB,
    LK_SATMSGB,
    LK_GPGGA,
    LK_GPRMC,
    LK_GPZDA,
    LK_RTCM3,
};

// A kind other than LK_SILENT is simulated even while a timed replay runs; the replay feeds
// LK_SILENT rows with an id, since TimedStart and ReplayWants test both. Names are compared
// exactly, so they must be lower case like the tokens that CmdLog passes in.
typedef struct {
    const char *name;
    int kind;
    uint16_t id; // its binary message id, which a timed replay matches; 0: none
} LogName;

static const LogName kLogNames[] = {
    {"versiona", LK_VERSIONA, 0},
    {"timea", LK_TIMEA, 0},
    {"bestposb", LK_BESTPOSB, NOV_ID_BESTPOS},
    {"bestposa", LK_BESTPOSA, 0},
    {"psrvelb", LK_PSRVELB, NOV_ID_PSRVEL},
    {"psrdopb", LK_PSRDOPB, NOV_ID_PSRDOP},
    {"refstationb", LK_REFSTATIONB, NOV_ID_REFSTATION},
    {"satmsgb", LK_SATMSGB, NOV_ID_SATMSG},
    {"gpgga", LK_GPGGA, 0},
    {"gprmc", LK_GPRMC, 0},
    {"gpzda", LK_GPZDA, 0},
    // Known, not simulated; those with an id come from a timed replay.
    {"rawephemb", LK_SILENT, NOV_ID_RAWEPHEM},
    {"rangecmpb", LK_SILENT, NOV_ID_RANGECMP},
    {"bd2ephemb", LK_SILENT, NOV_ID_BD2EPHEM},
    {"bd2rawephemb", LK_SILENT, NOV_ID_BD2RAWEPHEM},
    {"gpsephemb", LK_SILENT, NOV_ID_GPSEPHEM},
    {"gloephemerisb", LK_SILENT, NOV_ID_GLOEPHEMERIS},
    {"glorawephemb", LK_SILENT, NOV_ID_GLORAWEPHEM},
    {"galephemerisb", LK_SILENT, NOV_ID_GALEPHEMERIS},
    {"irnephemb", LK_SILENT, NOV_ID_IRNEPHEM},
    {"bd3ephemb", LK_SILENT, NOV_ID_BD3EPHEM},
    {"ionutcb", LK_SILENT, 0},      {"cmrobsb", LK_SILENT, 0},
    {"cmrrefb", LK_SILENT, 0},      {"gptra", LK_SILENT, 0},        {"gpybm", LK_SILENT, 0},
    {"gpgll", LK_SILENT, 0},        {"gpgsa", LK_SILENT, 0},        {"gpgst", LK_SILENT, 0},
    {"gpgsv", LK_SILENT, 0},        {"gpvtg", LK_SILENT, 0},        {"gphdt", LK_SILENT, 0},
    {"ptnlavr", LK_SILENT, 0},      {"ptnlpjk", LK_SILENT, 0},      {"ksxt", LK_SILENT, 0},
    {"bestxyzb", LK_SILENT, 0},     {"bestxyz", LK_SILENT, 0},      {"bestxyza", LK_SILENT, 0},
    {"galephemb", LK_SILENT, 0},    {"b2brawnavsubframeb", LK_SILENT, 0},
    {"m925a", LK_SILENT, 0},        {"m925b", LK_SILENT, 0},        {"heading", LK_SILENT, 0},
    {"reglist", LK_SILENT, 0},      {"rtkpppmess", LK_SILENT, 0},   {"sysrts", LK_SILENT, 0},
    {"psrdopa", LK_SILENT, 0},      {"psrvela", LK_SILENT, 0},      {"refstationa", LK_SILENT, 0},
    {"rangeb", LK_SILENT, 0},
};

// "rtcm1005b" -> 1005; anything else starting with "rtcm" is known but gives
// no number (0).
static int RtcmNumber(const std::string &name)
{
    // Three results: -1 for a name that is not RTCM, 0 for a known name without a usable number,
    // otherwise the number.
    if (name.compare(0, 4, "rtcm") != 0)
        return -1;
    size_t i = 4;
    int n = 0;
    // The bound on n stops the loop at six digits, long before an int could overflow; leftover
    // digits then fail the test for the final b.
    while (i < name.size() && isdigit((unsigned char)name[i]) && n < 100000)
        n = n * 10 + (name[i++] - '0');
    // Exactly one character, the b, must follow the digits: "rtcm1005b" stops at i = 8 of 9
    // characters and gives 1005, while "rtcm1005" has nothing left and gives 0.
    return i == name.size() - 1 && name[i] == 'b' && n >= 1001 && n <= 4095 ? n : 0;
}

static int LogKindOf(const std::string &name, int *rtcm, uint16_t *id = nullptr)
{
    if (id != nullptr)
        *id = 0;
    *rtcm = RtcmNumber(name);
    // RTCM names are settled before the table is searched. A usable number makes the request
    // LK_RTCM3, an unusable one still counts as a known name. Callers take a negative kind to mean
    // an unknown name.
    if (*rtcm > 0)
        return LK_RTCM3;
    if (*rtcm == 0)
        return LK_SILENT;
    for (const LogName &l : kLogNames)
        if (name == l.name) {
            if (id != nullptr)
                *id = l.id;
            return l.kind;
        }
    return -1;
}

// Ephemeris logs: a request sends the latest of every satellite at once,
// then each new one. The satellite is the little-endian number of key_size
// bytes at the start of the body (the PRN, or GLONASS slot).
typedef struct {
    uint16_t id;
    uint8_t key_size;
} EphemerisLog;

// The GLONASS logs use two bytes because the frequency ordinal follows the slot directly; a
// four-byte key would mix it in, and one satellite could then be stored under several keys.
static const EphemerisLog kEphemerisLogs[] = {
    {NOV_ID_RAWEPHEM, 4},      {NOV_ID_BD2EPHEM, 4},    {NOV_ID_BD3EPHEM, 4},
    {NOV_ID_BD2RAWEPHEM, 4},   {NOV_ID_GPSEPHEM, 4},    {NOV_ID_GLOEPHEMERIS, 2},
    {NOV_ID_GLORAWEPHEM, 2},   {NOV_ID_GALEPHEMERIS, 4}, {1177, 4}, // Galileo, by id only
    {NOV_ID_IRNEPHEM, 4},
};

// Bytes of the satellite key of an ephemeris log; 0 for other logs.
static unsigned EphemerisKeySize(uint16_t id)
{
    for (const EphemerisLog &e : kEphemerisLogs)
        if (e.id == id)
            return e.key_size;
    // Callers also use the 0 as the test for "not an ephemeris log".
    return 0;
}

// ---- state ----------------------------------------------------------------------

enum { TRIG_ONCE, TRIG_ONTIME, TRIG_ONCHANGED };

// One request, made by CmdLog and kept in BoardSettings::logs. DropLog keeps it unique per port
// and name. A TRIG_ONCE request is erased by the first tick of its port; the others stay until
// unlog, unlogall or a reset removes them.
struct LogReq {
    int port = 2;
    std::string name;
    int kind = LK_SILENT;
    int rtcm = 0;
    uint16_t id = 0;        // binary message id (see kLogNames)
    bool replaying = false; // a timed replay feeds it (ephemerides: after the first burst)
    int trigger = TRIG_ONCE;
    uint64_t period_ms = 0, offset_ms = 0;
    uint64_t next_due = 0; // GPS ms; 0: at the next tick
    std::string last_key;  // on change: what was sent last
};

// What "saveconfig" keeps and "reset" brings back.
struct BoardSettings {
    // Indexed by port number, so entry 0 is unused. The "com" command can set port 3 as well,
    // though no input or output of it is simulated.
    int baud[4] = {0, 115200, 115200, 115200};
    std::vector<LogReq> logs;
    int fix_mode = 0; // 0 none, 1 auto, 2 position
    double fix_lat = 0, fix_lon = 0, fix_hgt = 0;
    double undulation = 0;
    // In Hz. pvtfreq limits how fast any requested log may come, see EffectivePeriod; rtkfreq
    // spaces the raw GNSS epochs of InsSeries.
    int pvtfreq = 20, rtkfreq = 10;
    unsigned lockout = 0; // systems, bits of kSys*
    std::string dynamics = "foot", quality = "normal";
    double antheight = 0; // m
    int deadreckon = 0;   // the last value set
    double cutoff = 5.0;
    int station_id = 0;
    bool pps_on = true; // "ppscontrol disable" stops the pulses
    int ins_port[2] = {0, 0}; // raw INS series (IMU, GNSS epochs): their port, 0 off
};

// The parser state of one port. A non-empty vd claims the next byte first, then a non-empty r3,
// and otherwise the byte belongs to line. The two RTCM buffers are separate so that frames written
// straight to the port do not get mixed with the stream carried in packages.
struct PortIn {
    std::string line;
    bool garbage = false, overlong = false;
    std::string vd;    // "$$VD" package being collected
    std::string r3;    // RTCM 3 frame written straight to the port
    std::string vd_r3; // RTCM 3 stream carried in "$$VD" packages
    // The host's speed as last reported; 0 means unknown, and then the port is not muted.
    int line_baud = 0;
    unsigned lost = 0; // bytes lost to a speed mismatch
};

enum { SYS_GPS = 1, SYS_GLO = 2, SYS_BD2 = 4, SYS_BD3 = 8, SYS_GAL = 16, SYS_QZSS = 32, SYS_SBAS = 64, SYS_IRNSS = 128 };

// az0 is the azimuth in degrees at the start of the GPS day, and phase shifts the satellite's
// elevation curve in radians, see Solve.
struct SimSat {
    uint8_t prn;
    unsigned sys;
    double az0, phase;
};

// Satellites in view: GPS, GLONASS and BeiDou in the board's PRN numbering.
static const SimSat kSats[] = {
    {5, SYS_GPS, 40, 0.3},     {7, SYS_GPS, 95, 1.1},     {13, SYS_GPS, 150, 2.0},   {15, SYS_GPS, 210, 2.9},
    {20, SYS_GPS, 265, 3.7},   {29, SYS_GPS, 320, 4.6},   {30, SYS_GPS, 12, 5.5},    {38, SYS_GLO, 60, 0.8},
    {39, SYS_GLO, 130, 1.9},   {54, SYS_GLO, 240, 3.1},   {55, SYS_GLO, 300, 4.2},   {141, SYS_BD2, 100, 0.5},
    {142, SYS_BD2, 190, 1.5},  {143, SYS_BD2, 250, 2.4},  {146, SYS_BD2, 340, 3.3},  {161, SYS_BD3, 20, 4.0},
    {173, SYS_BD3, 80, 4.9},   {174, SYS_BD3, 170, 5.8},  {180, SYS_BD3, 280, 0.1},
};

// Holds at most one frame per satellite system: message 1077 is stored under 107 and 1087 under
// 108, so a request for 1074 finds the GPS frame by the same division.
struct MsmEpoch {
    std::map<int, std::string> by_system; // message number / 10 -> MSM7 frame
};

// The whole board. mu guards the fields that input, ticks and queries touch from different
// threads. Arrays with a place per port are indexed by port number, which leaves place 0 unused.
// The sent_fd files belong to the board and are closed by GnssBoardFree, or earlier by KeepSent.
struct GnssBoard {
    std::mutex mu;
    GnssBoardConfig cfg;
    GnssBoardSend send = nullptr;
    void *ctx = nullptr;
    BoardSettings cur, saved;
    bool has_saved = false;
    PortIn in[4];
    uint64_t input_us = 0; // when the bytes being fed were read
    std::vector<GnssVdPiece> vd_pieces[3]; // payloads of good "$$VD" packages
    size_t vd_kept = 0;                    // their bytes, kept up to kVdKeepMax
    unsigned vd_bad[3] = {0, 0, 0};        // packages whose checksum failed
    uint64_t gps_now = 0;
    // Corrections received (rover): time and reference station.
    uint64_t last_corr = 0;
    bool have_ref = false;
    int ref_id = 0;
    double ref_xyz[3] = {0, 0, 0};
    // Base output sources.
    std::vector<MsmEpoch> msm;
    std::map<int, std::vector<std::string>> eph; // 1019, 1020 frames
    // Counts the frames sent per message number, so that repeated requests go round the stored
    // ephemerides.
    std::map<int, size_t> eph_next;
    size_t msm_cursor[4] = {0, 0, 0, 0};
    uint64_t msm_stamp[4] = {0, 0, 0, 0};
    GnssReplay replay;
    // Timed replay: the clock started at the monotonic timed_t0 (0: not
    // yet), the latest replayed frame of each log and satellite (0 for logs
    // without), the position of the last good replayed BESTPOS and the
    // undulation its height above sea level stands on.
    bool timed_on = false;
    GnssTimedReplay timed;
    uint64_t timed_t0 = 0;
    // Sorted by log id and then by satellite, which lets ReplayLatest walk the satellites of one
    // log as a single range.
    std::map<std::pair<uint16_t, uint32_t>, std::string> timed_latest;
    bool timed_pos = false;
    double timed_lat = 0, timed_lon = 0, timed_hgt = 0, timed_und = 0;
    // Copy of what each port sent.
    int sent_fd[3] = {-1, -1, -1};
    size_t sent_bytes[3] = {0, 0, 0};
    GnssFaults faults;
    // PPS: the whole second of the last pulse (0: not started), the
    // seconds counted for dropping, whether the line is high and since when.
    uint64_t pps_sec = 0;
    unsigned pps_seconds = 0, pps_pulses = 0;
    bool pps_high = false;
    uint64_t pps_rise = 0;
    GnssLoader loader;
    // Raw INS logs: the next stamps of the IMU series [0] and of the GNSS
    // epochs [1], and when the first one went out.
    uint64_t ins_next[2] = {0, 0};
    uint64_t ins_t0 = 0;
};

struct Out {
    int kind; // GNSS_CHUNK_*
    std::string bytes;
};

// ---- the IMU's axes -------------------------------------------------------------

// A vector in forward-right-down body axes as the IMU's axes see it; each
// letter of axes names the body axis (F/B, R/L, D/U) of one IMU axis. 0, or
// -1 when axes is not three letters naming each body axis once.
static int AxesMap(const std::string &axes, const double frd[3], double out[3])
{
    static const char kPlus[] = "FRD", kMinus[] = "BLU";
    // The result is built in a local array so that frd and out may be the same array, as in
    // GnssBoardParseOption, and so that out stays untouched on failure. "BLD" gives the negated
    // first, the negated second and the plain third component.
    double v[3];
    unsigned seen = 0;
    if (axes.size() != 3)
        return -1;
    for (int i = 0; i < 3; i++) {
        char c = (char)toupper((unsigned char)axes[(size_t)i]);
        const char *p = strchr(kPlus, c), *m = strchr(kMinus, c);
        // strchr also finds the terminator of a string, so a NUL character would pass as a match
        // without its own test.
        if (c == '\0' || (p == nullptr && m == nullptr))
            return -1;
        int k = (int)(p != nullptr ? p - kPlus : m - kMinus);
        seen |= 1u << k;
        v[i] = p != nullptr ? frd[k] : -frd[k];
    }
    // Three letters must have set three different bits. "FFD" sets bits 0 and 2, which makes 5,
    // and is refused.
    if (seen != 7)
        return -1;
    memcpy(out, v, sizeof(v));
    return 0;
}

// ---- options --------------------------------------------------------------------

const char *const g_GnssBoardOptionsHelp =
    "GNSS board: --gnss-position LAT,LON,H  --gnss-replay FILE (repeat to mix)  --gnss-replay-rate BYTES/S\n"
    "            --gnss-replay-loop 0|1  --gnss-replay-timed FILE (binary logs by their time tags, the board's\n"
    "            clock and position from them)  --gnss-slip SYS:PRN:EPOCH[:CYCLES] (timed replay: from the\n"
    "            EPOCH-th replayed epoch on, 0 the first, the range channels of satellite SYS PRN (G R S E C,\n"
    "            numbered as in RINEX) have their lock time counted from 0 and CYCLES (default 7) added to their\n"
    "            ADR; repeat for more)  --gnss-faults bitflip[:N],truncate[:N],falsesync[:N],longline[:N]\n"
    "            --gnss-rtcm3 FILE (MSM source for base output)  --gnss-check-baud 0|1  --gnss-seed N\n"
    "            --gnss-no-pps (no PPS edges on GPIO 52)  --gnss-pps-drop N (every Nth pulse missing)\n"
    "            --gnss-loader-faults ss-after:N,nak:K:M,silent-after:K,no-sc,bad-crc (the loader run by a pulse\n"
    "            on GPIO 55: answers from the Nth pulse on, refuses block K M times, silent after K blocks, no\n"
    "            \"$$SC\", refuses the end frame)\n"
    "            --gnss-pole L (IMU on a pole L m long whose tip stays at the circle's centre)  --gnss-imu-axes XYZ\n"
    "            --gnss-rtk (every solution RTK fixed)  --gnss-circle S (seconds per turn of the antenna's circle,\n"
    "            default 120)\n";

// Checks one option and stores it; a refused value prints a message, returns -1 and leaves cfg as
// it was. The two fault lists are parsed here just to reject bad text early, and GnssBoardNew
// parses the stored text again.
int GnssBoardParseOption(GnssBoardConfig *cfg, const std::string &name, const std::string &value)
{
    char *end = NULL;
    if (name == "--gnss-position") {
        double lat, lon, h;
        char extra;
        // The extra %c catches trailing text: "1,2,3x" converts four items instead of three and is
        // refused.
        if (sscanf(value.c_str(), "%lf,%lf,%lf%c", &lat, &lon, &h, &extra) != 3 || fabs(lat) > 90 ||
            fabs(lon) > 180) {
            fprintf(stderr, "devsim: --gnss-position wants LAT,LON,H in degrees and metres\n");
            return -1;
        }
        cfg->lat = lat;
        cfg->lon = lon;
        cfg->hgt = h;
    } else if (name == "--gnss-replay") {
        cfg->replay_files.push_back(value);
    } else if (name == "--gnss-replay-timed") {
        cfg->replay_timed = value;
    } else if (name == "--gnss-slip") {
        GnssSlip slip;
        if (GnssSlipParse(value, &slip) != 0) {
            fprintf(stderr, "devsim: --gnss-slip wants SYS:PRN:EPOCH[:CYCLES], SYS one of G R S E C\n");
            return -1;
        }
        cfg->slips.push_back(slip);
    } else if (name == "--gnss-replay-rate") {
        double r = strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || r < 0) {
            fprintf(stderr, "devsim: bad --gnss-replay-rate %s\n", value.c_str());
            return -1;
        }
        cfg->replay_rate = r;
    } else if (name == "--gnss-replay-loop" || name == "--gnss-check-baud") {
        if (value != "0" && value != "1") {
            fprintf(stderr, "devsim: %s wants 0 or 1\n", name.c_str());
            return -1;
        }
        (name == "--gnss-replay-loop" ? cfg->replay_loop : cfg->check_baud) = value == "1";
    } else if (name == "--gnss-faults") {
        GnssFaults f;
        if (GnssFaultsParse(value, &f) != 0) {
            fprintf(stderr, "devsim: bad --gnss-faults %s\n", value.c_str());
            return -1;
        }
        cfg->faults = value;
    } else if (name == "--gnss-loader-faults") {
        GnssLoaderFaults f;
        if (GnssLoaderFaultsParse(value, &f) != 0) {
            fprintf(stderr, "devsim: bad --gnss-loader-faults %s\n", value.c_str());
            return -1;
        }
        cfg->loader_faults = value;
    } else if (name == "--gnss-rtcm3") {
        cfg->rtcm3_file = value;
    } else if (name == "--gnss-no-pps") {
        cfg->pps = false;
    } else if (name == "--gnss-pps-drop") {
        errno = 0;
        unsigned long n = strtoul(value.c_str(), &end, 10);
        // strtoul would accept a minus sign and wrap the number round, hence the test of the first
        // character.
        if (end == value.c_str() || *end != '\0' || value[0] == '-' || errno != 0 || n > 1000000) {
            fprintf(stderr, "devsim: --gnss-pps-drop wants a count (0: none dropped)\n");
            return -1;
        }
        cfg->pps_drop_every = (unsigned)n;
    } else if (name == "--gnss-sats") {
        errno = 0;
        unsigned long n = strtoul(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || value[0] == '-' || errno != 0 || n > 1000) {
            fprintf(stderr, "devsim: --gnss-sats wants a count (0: no position)\n");
            return -1;
        }
        // 0 also takes away the position of a fixed base, see Solve. A negative max_sats, which
        // cannot be given here, means no limit there.
        cfg->max_sats = (int)n;
    } else if (name == "--gnss-pole") {
        double l = strtod(value.c_str(), &end);
        // Written as a negated range so that NaN is refused too. The lower bound equals
        // kTrackRadius: a pole no longer than the circle's radius would leave ImuMotion without a
        // positive height under its square root.
        if (end == value.c_str() || *end != '\0' || !(l > 0.5 && l <= 10)) {
            fprintf(stderr, "devsim: --gnss-pole wants a length in m above 0.5\n");
            return -1;
        }
        cfg->pole = l;
    } else if (name == "--gnss-imu-axes") {
        double v[3] = {0, 0, 0};
        // Called for its return value alone; the zeros in v serve as both input and output.
        if (AxesMap(value, v, v) != 0) {
            fprintf(stderr, "devsim: --gnss-imu-axes wants three of F/B, R/L, D/U such as BLD\n");
            return -1;
        }
        cfg->imu_axes = value;
    } else if (name == "--gnss-circle") {
        double t = strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !(t >= 10 && t <= 3600)) {
            fprintf(stderr, "devsim: --gnss-circle wants 10 to 3600 s per turn\n");
            return -1;
        }
        cfg->circle_s = t;
    } else if (name == "--gnss-rtk") {
        cfg->rtk = true;
    } else if (name == "--gnss-seed") {
        cfg->seed = (uint32_t)strtoul(value.c_str(), NULL, 10);
    } else {
        fprintf(stderr, "devsim: unknown option %s\n", name.c_str());
        return -1;
    }
    return 0;
}

// ---- base output sources ------------------------------------------------------------

// Splits the RTCM 3 file into MSM7 epochs (a new epoch at a system already
// seen or after a frame without the multiple-message bit) and ephemerides.
static void LoadRtcm3(GnssBoard *b, const std::string &path)
{
    // Without a path, or when the file cannot be read, the board simply has no source for MSM and
    // ephemeris messages.
    std::string data;
    if (path.empty() || !SimReadFile(path, &data))
        return;
    MsmEpoch cur;
    bool closed = false;
    for (const GnssChunk &c : GnssSplitStream(data)) {
        if (c.kind != GNSS_CHUNK_RTCM3)
            continue;
        std::string f = data.substr(c.off, c.len);
        int n = Rtcm3MessageNumber(f);
        if (n == 1019 || n == 1020) {
            b->eph[n].push_back(f);
            continue;
        }
        // Of the MSM frames just the MSM7 ones are kept, because ProduceMsm derives the smaller
        // kinds from them.
        if (n < 1071 || n > 1137 || n % 10 != 7)
            continue;
        // With the frames 1077 (more follows), 1087 (last) and 1077, the first two form one epoch
        // and the third opens the next. A repeated system closes the epoch even if the frame that
        // should have ended it is missing.
        if (closed || cur.by_system.count(n / 10)) {
            b->msm.push_back(cur);
            cur.by_system.clear();
        }
        cur.by_system[n / 10] = f;
        // The three bytes skipped are the frame header. The bit comes after 12 bits of message
        // number, 12 of station id and 30 of epoch time, which makes offset 54.
        closed = NovGetBits((const uint8_t *)f.data() + 3, 54, 1) == 0;
    }
    // The last epoch has no frame after it to trigger the push in the loop.
    if (!cur.by_system.empty())
        b->msm.push_back(cur);
}

// ---- the simulated solution ---------------------------------------------------------

struct Solution {
    bool valid = false;
    uint32_t pos_type = 0; // 1 FIXEDPOS, 16 SINGLE, 50 NARROW_INT
    // hgt is above sea level; und has to be added for a height above the ellipsoid, as
    // GnssEpochBody does.
    double lat = 0, lon = 0, hgt = 0, und = 0;
    double sd[3] = {0, 0, 0};
    double vn = 0, ve = 0, vu = 0;
    double diff_age = -1;
    int tracked = 0, used = 0;
    double pdop = 99, hdop = 99, vdop = 99;
    std::vector<NovSat> sats;
};

static const double kPi = 3.14159265358979323846;

static const double kTrackRadius = 0.5, kEarthRadius = 6378137.0;

// In radians per second, shared by Track and ImuMotion so that position and inertial data describe
// the same motion. At 120 s per turn it is about 0.052, and times the 0.5 m radius 0.026 m/s.
// circle_s must not be 0.
static double TrackOmega(const GnssBoardConfig &c)
{
    return 2 * kPi / c.circle_s;
}

// Seconds since the start of the GPS day; keeping the number small preserves the precision of the
// sine arguments. A turn of 120 s fits the day 720 times, so the wrap causes no jump.
static double TrackSeconds(uint64_t gps_ms)
{
    return (double)(gps_ms % 86400000ull) / 1000.0;
}

// Where the antenna is at a GPS time: a 0.5 m circle around the start point
// once every circle_s (two minutes: about 2.6 cm/s), the height breathing by 1 cm
// unless it sits on a pole whose tip stays put.
static void Track(const GnssBoardConfig &c, uint64_t gps_ms, double *lat, double *lon, double *hgt, double *vn,
                  double *ve)
{
    const double r = kTrackRadius, w = TrackOmega(c), re = kEarthRadius;
    double t = TrackSeconds(gps_ms);
    // The circle starts east of the centre and runs towards north: at 120 s per turn the antenna
    // is 0.5 m east at t = 0 and 0.5 m north at t = 30, moving west. The velocities below are the
    // derivatives of these two terms and must change with them.
    double n = r * sin(w * t), e = r * cos(w * t);
    *lat = c.lat + n / re * 180 / kPi;
    *lon = c.lon + e / (re * cos(c.lat * kPi / 180)) * 180 / kPi;
    *hgt = c.pole > 0 ? c.hgt : c.hgt + 0.01 * sin(2 * kPi * t / 300.0);
    *vn = r * w * cos(w * t);
    *ve = -r * w * sin(w * t);
}

// The antenna's position: the replayed one with a timed replay (false until
// its first good BESTPOS went by), the simulated track otherwise.
static bool Where(GnssBoard *b, uint64_t gps_ms, double *lat, double *lon, double *hgt, double *vn, double *ve)
{
    // In a timed replay the velocity is reported as zero, because TakePosition keeps nothing but
    // the position.
    if (!b->timed_on) {
        Track(b->cfg, gps_ms, lat, lon, hgt, vn, ve);
        return true;
    }
    *lat = b->timed_lat, *lon = b->timed_lon, *hgt = b->timed_hgt;
    *vn = *ve = 0;
    return b->timed_pos;
}

static Solution Solve(GnssBoard *b, uint64_t gps_ms)
{
    // Builds the state at the given time in two stages: first the satellites with their use and
    // signal strength, which decide validity and DOP, then the position from the fixed
    // coordinates, the replay or the track. Logs of the same stamp agree because the result
    // depends on the time and the board's state alone.
    Solution s;
    const BoardSettings &st = b->cur;
    // Corrections count for 10 s. The comparison before the subtraction matters after the clock
    // has stepped back, where the unsigned difference would wrap to a huge number.
    bool corr = b->last_corr != 0 && gps_ms >= b->last_corr && gps_ms - b->last_corr < 10000;
    // A board with a fixed position is a base and does not become an RTK rover, even with the rtk
    // option.
    bool rtk = (corr || b->cfg.rtk) && st.fix_mode == 0;
    double t = (double)(gps_ms % 86400000ull) / 1000.0;
    for (const SimSat &k : kSats) {
        if (st.lockout & k.sys)
            continue;
        // Swings between 5 and 85 degrees with a period of six hours. For a phase of 0.3 at t = 0
        // the sine is 0.296, which gives about 57 degrees.
        double el = 5 + 80 * (0.5 + 0.5 * sin(k.phase + t * 2 * kPi / 21600.0));
        NovSat sat;
        sat.prn = k.prn;
        sat.azi = (int16_t)fmod(k.az0 + t * 0.004, 360.0);
        sat.ele = (uint8_t)el;
        // The limit takes satellites in table order. Those beyond it, or below the cutoff angle,
        // are still listed and counted as tracked, but not as used.
        bool used = el >= st.cutoff && (b->cfg.max_sats < 0 || s.used < b->cfg.max_sats);
        uint8_t snr = (uint8_t)(34 + el / 6);
        // Bit 0 marks a satellite used in the solution, which the PSRDOPB case of Produce reads
        // back to list PRNs; bit 7 is added when that solution is RTK.
        uint8_t status = (uint8_t)((used ? 0x01 : 0) | (used && rtk ? 0x80 : 0));
        sat.band[0] = {status, snr, 2, 0};
        sat.band[1] = {status, (uint8_t)(snr - 4), 3, 0};
        if (k.sys != SYS_GLO)
            sat.band[4] = {status, (uint8_t)(snr - 2), 2, 0};
        s.sats.push_back(sat);
        s.tracked++;
        s.used += used;
    }
    // Four unknowns, three coordinates and the receiver clock, need at least four satellites.
    s.valid = s.used >= 4;
    if (s.valid) {
        // Falls as satellites are added: ten give a pdop of 2.1, an hdop of about 1.16 and a vdop
        // of 1.68.
        s.pdop = 0.9 + 12.0 / s.used;
        s.hdop = s.pdop * 0.55;
        s.vdop = s.pdop * 0.8;
    }
    s.und = st.undulation;
    // A fixed position is valid however few satellites are used, unless the limit was set to 0. It
    // returns early, so velocity and standard deviations stay 0.
    if (st.fix_mode != 0 && b->cfg.max_sats != 0) {
        s.pos_type = 1;
        s.lat = st.fix_lat;
        s.lon = st.fix_lon;
        s.hgt = st.fix_hgt;
        s.valid = true;
        return s;
    }
    if (!Where(b, gps_ms, &s.lat, &s.lon, &s.hgt, &s.vn, &s.ve))
        s.valid = false;
    if (b->timed_on && b->timed_pos)
        s.und = b->timed_und; // the recorded height is above the recording's own geoid
    if (!s.valid)
        return s;
    if (rtk) {
        s.pos_type = 50;
        // With RTK forced by the option and no recent corrections there is no real age, so 1 s is
        // reported.
        s.diff_age = corr ? (double)(gps_ms - b->last_corr) / 1000.0 : 1.0;
        s.sd[0] = 0.008, s.sd[1] = 0.006, s.sd[2] = 0.015;
    } else {
        s.pos_type = 16;
        s.sd[0] = 1.2, s.sd[1] = 0.9, s.sd[2] = 2.1;
    }
    return s;
}

static const char *PosTypeName(uint32_t t)
{
    switch (t) {
    case 1: return "FIXEDPOS";
    case 16: return "SINGLE";
    case 50: return "NARROW_INT";
    default: return "NONE";
    }
}

static int GgaQuality(const Solution &s)
{
    // NMEA quality codes: 0 no fix, 7 manually entered position, 4 RTK fixed, 1 autonomous.
    // GnssEpochBody relies on these numbers as well.
    if (!s.valid)
        return 0;
    return s.pos_type == 1 ? 7 : s.pos_type == 50 ? 4 : 1;
}

static NovBestPos BestPosOf(GnssBoard *b, const Solution &s)
{
    NovBestPos p;
    p.sol_stat = s.valid ? 0 : 1; // SOL_COMPUTED, INSUFFICIENT_OBS
    p.pos_type = s.pos_type;
    p.lat = s.lat, p.lon = s.lon, p.hgt = s.hgt;
    p.undulation = (float)s.und;
    p.lat_sd = (float)s.sd[0], p.lon_sd = (float)s.sd[1], p.hgt_sd = (float)s.sd[2];
    if (s.pos_type == 50) {
        char id[16];
        // Twelve bits are at most 4095, so the number fits in four characters. It is copied
        // without its terminator, which is why BestPosAscii prints the field with a width of 4.
        snprintf(id, sizeof(id), "%u", (unsigned)b->ref_id & 0xFFFu);
        memcpy(p.stn_id, id, strlen(id) < 4 ? strlen(id) : 4);
    }
    p.diff_age = s.diff_age > 0 ? (float)s.diff_age : 0;
    p.svs = (uint8_t)s.tracked;
    p.soln_svs = p.soln_l1_svs = p.soln_multi_svs = (uint8_t)(s.valid ? s.used : 0);
    p.gal_bds_mask = 0x30;
    p.gps_glo_mask = 0x33;
    return p;
}

static std::string BestPosAscii(GnssBoard *b, int port, uint64_t stamp, const Solution &s)
{
    NovBestPos p = BestPosOf(b, s);
    char buf[400];
    snprintf(buf, sizeof(buf), "%s,%s,%.11f,%.11f,%.4f,%.4f,WGS84,%.4f,%.4f,%.4f,\"%.4s\",%.3f,%.3f,%d,%d,%d,%d,0,%02x,%02x,%02x",
             s.valid ? "SOL_COMPUTED" : "INSUFFICIENT_OBS", PosTypeName(p.pos_type), p.lat, p.lon, p.hgt,
             p.undulation, p.lat_sd, p.lon_sd, p.hgt_sd, p.stn_id, p.diff_age, p.sol_age, p.svs, p.soln_svs,
             p.soln_l1_svs, p.soln_multi_svs, p.ext_sol_stat, p.gal_bds_mask, p.gps_glo_mask);
    return NovAsciiLog("BESTPOSA", port, stamp, buf);
}

static NovFix FixOf(GnssBoard *b, const Solution &s)
{
    NovFix f;
    f.lat = s.lat, f.lon = s.lon, f.hgt = s.hgt, f.undulation = s.und;
    f.quality = GgaQuality(s);
    f.sats = s.valid ? s.used : 0;
    f.hdop = s.valid ? s.hdop : 99.9;
    if (s.pos_type == 50) {
        f.diff_age = s.diff_age;
        f.station = b->ref_id;
    }
    f.speed_ms = sqrt(s.vn * s.vn + s.ve * s.ve);
    // atan2 gives -180 to 180 degrees; adding a full turn before the modulo brings that to 0 up to
    // 360. Moving due west gives -90 and so 270.
    f.track_deg = fmod(atan2(s.ve, s.vn) * 180 / kPi + 360.0, 360.0);
    return f;
}

// ---- the board's raw INS logs ------------------------------------------------------

// The IMU's motion at a GPS time, in forward-right-down body axes: specific
// force (g) and rates (deg/s). The IMU sits at the antenna; on a pole its
// heading stays north and its roll and pitch keep the pole's tip at the
// circle's centre, so the pole leans asin(0.5 / L) towards the antenna.
// Without a pole it stays level. The Earth's rate (below one count of the
// rate sensor) is left out.
static void ImuMotion(const GnssBoardConfig &c, uint64_t gps_ms, double acc[3], double gyro[3])
{
    const double r = kTrackRadius, w = TrackOmega(c), g = 9.80665;
    double t = TrackSeconds(gps_ms);
    double n = r * sin(w * t), e = r * cos(w * t), dn = r * w * cos(w * t), de = -r * w * sin(w * t);
    double roll = 0, pitch = 0, droll = 0, dpitch = 0;
    if (c.pole > 0) {
        // h is the height of the antenna above the tip, the same all round the circle: for a 2 m
        // pole sqrt(4 - 0.25) = 1.94 m. Roll follows the east offset and pitch the north offset;
        // at e = 0.5 the roll is asin(0.25), about 14.5 degrees.
        double len = c.pole, h = sqrt(len * len - r * r);
        roll = asin(e / len);
        pitch = atan2(-n, h);
        droll = de / sqrt(len * len - e * e);
        dpitch = -h * dn / (h * h + n * n);
    }
    double sr = sin(roll), cr = cos(roll), sp = sin(pitch), cp = cos(pitch);
    // Specific force in north-east-down: the circle's acceleration less gravity.
    double f[3] = {-w * w * n, -w * w * e, -g};
    // Turns the north-east-down vector into body axes, pitch first and then roll, which matches
    // how the two angles were derived above. Level and without the circle's small acceleration the
    // result is 0, 0, -1 g.
    double x1 = cp * f[0] - sp * f[2], y1 = f[1], z1 = sp * f[0] + cp * f[2];
    acc[0] = x1 / g;
    acc[1] = (cr * y1 + sr * z1) / g;
    acc[2] = (-sr * y1 + cr * z1) / g;
    // With the heading constant, the roll rate lies wholly on the forward axis, and the pitch rate
    // is split over the right and down axes by the roll angle.
    gyro[0] = droll * 180 / kPi;
    gyro[1] = cr * dpitch * 180 / kPi;
    gyro[2] = -sr * dpitch * 180 / kPi;
}

template <typename T> static void PutAt(std::string *body, size_t off, T v)
{
    // Writes as many bytes as T has, in host order, so the caller's type or cast sets the field's
    // width. The body must already reach past off plus that size; nothing is checked here.
    memcpy(&(*body)[off], &v, sizeof(v));
}

static int16_t Counts(double v, double unit)
{
    // Limited before the cast, since converting a double outside the range of int16_t is
    // undefined.
    double k = std::round(v / unit);
    return (int16_t)(k > 32767 ? 32767 : k < -32768 ? -32768 : k);
}

// The IMU interrupt counter at a stamp, counted from the first raw log.
static uint32_t InsFiq(const GnssBoard *b, uint64_t stamp)
{
    // A stamp before the start counts as 0 instead of wrapping. Milliseconds times 1000000 are
    // nanoseconds, which the period then divides into ticks; the result wraps at 32 bits.
    uint64_t since = stamp > b->ins_t0 ? stamp - b->ins_t0 : 0;
    return (uint32_t)(since * 1000000ull / kInsRawFiqPeriodNs);
}

static std::string ImuBody(GnssBoard *b, uint64_t stamp)
{
    std::string body(INS_IMU_BODY_LEN, '\0');
    double frd_acc[3], frd_gyro[3], acc[3], gyro[3];
    ImuMotion(b->cfg, stamp, frd_acc, frd_gyro);
    if (AxesMap(b->cfg.imu_axes, frd_acc, acc) != 0 || AxesMap(b->cfg.imu_axes, frd_gyro, gyro) != 0)
        return ""; // the option was checked when given
    body[INS_IMU_ID] = 1;
    PutAt(&body, INS_IMU_FIQ, InsFiq(b, stamp));
    PutAt(&body, INS_IMU_DT, 0.01);
    // Seconds of the GPS week. The stamp is the aligned time of the sample and not the time of the
    // tick, so a late tick leaves no trace in the data.
    PutAt(&body, INS_IMU_TIME, (double)(stamp % kNovWeekMs) / 1000.0);
    for (int i = 0; i < 3; i++) {
        PutAt(&body, INS_IMU_ACC + 2 * (size_t)i, Counts(acc[i], kInsImuAccG));
        PutAt(&body, INS_IMU_GYRO + 2 * (size_t)i, Counts(gyro[i], kInsImuGyroDps));
    }
    // The 11-bit temperature is split over two bytes: the low three bits sit at the top of one,
    // the upper eight fill the other. A count of 341 would give 0xA0 and 0x2A.
    unsigned temp = (unsigned)lround((25.0 - kInsImuTempZero) / kInsImuTempStep) & 0x7FFu; // 25 degrees
    body[INS_IMU_TEMP_LO] = (char)((temp & 7u) << 5);
    body[INS_IMU_TEMP_HI] = (char)(temp >> 3);
    PutAt(&body, INS_IMU_PERIOD, kInsRawFiqPeriodNs);
    return body;
}

static std::string GnssEpochBody(GnssBoard *b, uint64_t stamp)
{
    Solution s = Solve(b, stamp);
    std::string body(INS_GNSS_BODY_LEN, '\0');
    int q = GgaQuality(s);
    // A base on fixed coordinates (quality 7) is reported as a fixed solution too, with the
    // smaller velocity error.
    bool rtk = q == 4 || q == 7;
    PutAt(&body, INS_GNSS_FIQ, InsFiq(b, stamp));
    PutAt(&body, INS_GNSS_FLAGS, (uint32_t)(s.valid ? kInsGnssFlagValid : 0));
    body[INS_GNSS_SOLUTION] = (char)(rtk ? INS_GNSS_SOL_FIXED : q == 1 ? INS_GNSS_SOL_SINGLE : INS_GNSS_SOL_NONE);
    body[INS_GNSS_SATS] = (char)(s.valid ? s.used : 0);
    PutAt(&body, INS_GNSS_HDOP, s.hdop);
    PutAt(&body, INS_GNSS_TIME, (double)(stamp % kNovWeekMs) / 1000.0);
    // The height here is above the ellipsoid, hence the added undulation, unlike the BESTPOS logs,
    // which carry the two apart.
    double pos[3] = {s.lat, s.lon, s.hgt + s.und}, vel[3] = {s.vn, s.ve, s.vu};
    double vel_sd = rtk ? 0.01 : 0.1;
    for (int i = 0; i < 3; i++) {
        PutAt(&body, INS_GNSS_POS + 8 * (size_t)i, pos[i]);
        PutAt(&body, INS_GNSS_VEL + 8 * (size_t)i, vel[i]);
        // Variances, so the standard deviations are squared: 0.008 m becomes 0.000064.
        PutAt(&body, INS_GNSS_POS_VAR + 8 * (size_t)i, s.sd[i] * s.sd[i]);
        PutAt(&body, INS_GNSS_VEL_VAR + 8 * (size_t)i, vel_sd * vel_sd);
    }
    PutAt(&body, INS_GNSS_PERIOD, kInsRawFiqPeriodNs);
    return body;
}

static uint64_t Align(uint64_t t, uint64_t period, uint64_t offset);

// One raw series on its port: every stamp on the period up to gps_ms, so a
// late tick catches up; a clock step starts it again.
static void InsSeries(GnssBoard *b, int k, int port, uint64_t gps_ms, std::vector<Out> *out)
{
    // The 10 ms of the IMU series must agree with the 0.01 s that ImuBody writes as its interval.
    // The GNSS period is a whole number of milliseconds: 10 Hz gives 100.
    uint64_t period = k == 0 ? 10 : 1000u / (uint64_t)(b->cur.rtkfreq > 0 ? b->cur.rtkfreq : 1);
    uint64_t &next = b->ins_next[k];
    // Starts again when next is unset, lies too far ahead or is more than a second behind. The
    // last case also bounds the catching up to about a hundred IMU logs in one tick.
    if (next == 0 || next > gps_ms + period + 1000 || gps_ms > next + 1000)
        next = Align(gps_ms, period, 0);
    else if (next % period != 0) // the rate changed
        next = Align(next, period, 0);
    // With next at 1000 and a tick at 1025, the IMU stamps 1000, 1010 and 1020 go out and next is
    // left at 1030.
    for (; next <= gps_ms; next += period) {
        uint16_t id = k == 0 ? INS_RAW_IMU_MSG : INS_RAW_GNSS_MSG;
        std::string body = k == 0 ? ImuBody(b, next) : GnssEpochBody(b, next);
        if (!body.empty())
            out->push_back({GNSS_CHUNK_NOVATEL, NovBinaryLog(id, port, next, body)});
    }
}

static void InsPump(GnssBoard *b, int port, uint64_t gps_ms, std::vector<Out> *out)
{
    for (int k = 0; k < 2; k++) {
        if (b->cur.ins_port[k] != port)
            continue;
        // Both series count from this one start, so their interrupt counters can be compared with
        // each other.
        if (b->ins_t0 == 0)
            b->ins_t0 = gps_ms;
        InsSeries(b, k, port, gps_ms, out);
    }
}

// The base position as ECEF: the fixed position, its height above the
// ellipsoid being the height above sea level plus the undulation.
static void BaseEcef(GnssBoard *b, double xyz[3])
{
    const BoardSettings &st = b->cur;
    NovGeodToEcef(st.fix_lat, st.fix_lon, st.fix_hgt + st.undulation, xyz);
}

static bool IsMsm(int n)
{
    int kind = n % 10;
    // These kinds can be made from a stored MSM7 frame. Tick sends them through ProduceMsm; any
    // other RTCM number goes to Produce.
    return n >= 1071 && n <= 1137 && (kind == 4 || kind == 5 || kind == 7);
}

// The latest replayed frame of the request's log, of every satellite.
static void ReplayLatest(GnssBoard *b, const LogReq &r, std::vector<Out> *out)
{
    // Satellite key 0 is the smallest possible, so the search lands on the first entry of this log
    // id, if there is one.
    auto it = b->timed_latest.lower_bound({r.id, 0});
    for (; it != b->timed_latest.end() && it->first.first == r.id; ++it)
        out->push_back({GNSS_CHUNK_NOVATEL, it->second});
}

// One log's output at a stamp; key tells an on-change log whether it changed.
static void Produce(GnssBoard *b, LogReq &r, uint64_t stamp, std::vector<Out> *out, std::string *key)
{
    // The key starts out as the stamp, which differs at each look, so an on-change log goes out
    // each time unless its case sets something steadier. The version uses a constant and goes out
    // once; the reference station and RTCM cases use their content.
    int port = r.port;
    *key = std::to_string(stamp);
    Solution s;
    // Skipped for the kinds that carry no position, to save the work of solving.
    if (r.kind != LK_VERSIONA && r.kind != LK_TIMEA && r.kind != LK_GPZDA && r.kind != LK_RTCM3)
        s = Solve(b, stamp);
    switch (r.kind) {
    case LK_VERSIONA:
        *key = "version";
        out->push_back({GNSS_CHUNK_TEXT, NovAsciiLog("VERSIONA", port, stamp, NovVersionFields(b->cfg.version))});
        break;
    case LK_TIMEA:
        out->push_back({GNSS_CHUNK_TEXT, NovAsciiLog("TIMEA", port, stamp, NovTimeFields(stamp))});
        break;
    case LK_BESTPOSB:
        out->push_back({GNSS_CHUNK_NOVATEL, NovBinaryLog(NOV_ID_BESTPOS, port, stamp, NovBestPosBody(BestPosOf(b, s)))});
        break;
    case LK_BESTPOSA:
        out->push_back({GNSS_CHUNK_TEXT, BestPosAscii(b, port, stamp, s)});
        break;
    case LK_PSRVELB: {
        NovPsrVel v;
        v.sol_stat = s.valid ? 0 : 1;
        v.vel_type = s.valid ? 8 : 0; // DOPPLER_VELOCITY
        v.latency = 0.05f;
        v.hor_spd = sqrt(s.vn * s.vn + s.ve * s.ve);
        v.trk_gnd = fmod(atan2(s.ve, s.vn) * 180 / kPi + 360.0, 360.0);
        v.vert_spd = s.vu;
        out->push_back({GNSS_CHUNK_NOVATEL, NovBinaryLog(NOV_ID_PSRVEL, port, stamp, NovPsrVelBody(v))});
        break;
    }
    case LK_PSRDOPB: {
        NovPsrDop d;
        d.pdop = (float)s.pdop, d.hdop = (float)s.hdop, d.htdop = (float)(s.hdop * 1.1);
        d.tdop = (float)(s.pdop * 0.55), d.gdop = (float)(s.pdop * 1.15), d.cutoff = (float)b->cur.cutoff;
        for (const NovSat &sat : s.sats)
            if (sat.band[0].status & 1)
                d.prns.push_back(sat.prn);
        out->push_back({GNSS_CHUNK_NOVATEL, NovBinaryLog(NOV_ID_PSRDOP, port, stamp, NovPsrDopBody(d))});
        break;
    }
    case LK_REFSTATIONB: {
        NovRefStation ref;
        // The board's own fixed position comes before a station learned from corrections: a base
        // reports itself.
        if (b->cur.fix_mode != 0) {
            double xyz[3];
            BaseEcef(b, xyz);
            ref.x = xyz[0], ref.y = xyz[1], ref.z = xyz[2];
            snprintf(ref.stn_id, sizeof(ref.stn_id), "%d", b->cur.station_id);
        } else if (b->have_ref) {
            ref.x = b->ref_xyz[0], ref.y = b->ref_xyz[1], ref.z = b->ref_xyz[2];
            snprintf(ref.stn_id, sizeof(ref.stn_id), "%d", b->ref_id);
        } else {
            *key = "none";
            break; // no reference station known: nothing to say
        }
        ref.stn_type = 4; // RTCM V3
        std::string body = NovRefStationBody(ref);
        *key = body;
        out->push_back({GNSS_CHUNK_NOVATEL, NovBinaryLog(NOV_ID_REFSTATION, port, stamp, body)});
        break;
    }
    case LK_SATMSGB: {
        NovSatMsg m;
        m.f_flag = 0x12; // L2 and L5 besides L1
        m.sats = s.sats;
        out->push_back({GNSS_CHUNK_NOVATEL, NovBinaryLog(NOV_ID_SATMSG, port, stamp, NovSatMsgBody(m))});
        break;
    }
    case LK_GPGGA:
        out->push_back({GNSS_CHUNK_TEXT, NovGga("GP", stamp, FixOf(b, s))});
        break;
    case LK_GPRMC:
        out->push_back({GNSS_CHUNK_TEXT, NovRmc("GP", stamp, FixOf(b, s))});
        break;
    case LK_GPZDA:
        out->push_back({GNSS_CHUNK_TEXT, NovZda("GP", stamp)});
        break;
    // Replayed logs reach their requests through TimedStart and TimedPump; just the on-time
    // ephemerides are sent from here.
    case LK_SILENT:
        // An ephemeris on time: all of them each time.
        if (b->timed_on && r.trigger == TRIG_ONTIME && EphemerisKeySize(r.id) != 0)
            ReplayLatest(b, r, out);
        break;
    case LK_RTCM3: {
        if (b->cur.fix_mode == 0)
            break; // no base without a fixed position
        double xyz[3];
        BaseEcef(b, xyz);
        int id = b->cur.station_id;
        std::string f;
        if (r.rtcm == 1005 || r.rtcm == 1006)
            f = Rtcm3Station(id, xyz, r.rtcm == 1005 ? -1.0 : 0.0);
        else if (r.rtcm == 1033)
            f = Rtcm3Descriptors(id, "ADVNULLANTENNA", b->cfg.version.model, b->cfg.version.sw, b->cfg.version.psn);
        else if (r.rtcm == 1230)
            f = Rtcm3GloBiases(id);
        else if (b->eph.count(r.rtcm)) {
            // An entry exists in eph only once LoadRtcm3 has pushed a frame, so the modulo never
            // divides by zero. The counter moves with each call, and repeated requests go through
            // the file's ephemerides in turn.
            std::vector<std::string> &v = b->eph[r.rtcm];
            f = v[b->eph_next[r.rtcm]++ % v.size()];
        }
        *key = f;
        // An unsupported number, or one the source file lacks, leaves f empty and sends nothing.
        if (!f.empty())
            out->push_back({GNSS_CHUNK_RTCM3, f});
        break;
    }
    default:
        break;
    }
}

// MSM logs due at one stamp on a port go out as one epoch: the next epoch of
// the source file, re-encoded, all but the last with the multiple-message bit.
static void ProduceMsm(GnssBoard *b, int port, uint64_t stamp, const std::vector<int> &numbers, std::vector<Out> *out)
{
    if (b->msm.empty() || numbers.empty())
        return;
    // The cursor moves once per stamp, so further calls for the same stamp on this port stay in
    // the same epoch. It moves before use and wraps at the end of the list.
    if (b->msm_stamp[port] != stamp) {
        b->msm_stamp[port] = stamp;
        b->msm_cursor[port]++;
    }
    const MsmEpoch &ep = b->msm[b->msm_cursor[port] % b->msm.size()];
    // The systems present are collected first, because a frame has to know whether another
    // follows. If 1077 and 1087 are asked for and the epoch has GPS alone, the one frame goes out
    // with its multiple-message bit clear.
    std::vector<std::pair<int, const std::string *>> todo;
    for (int n : numbers) {
        auto it = ep.by_system.find(n / 10);
        if (it != ep.by_system.end())
            todo.emplace_back(n % 10, &it->second);
    }
    for (size_t i = 0; i < todo.size(); i++) {
        std::string f;
        if (Rtcm3MsmFromMsm7(*todo[i].second, todo[i].first, b->cur.station_id, stamp, i + 1 < todo.size(), &f) == 0)
            out->push_back({GNSS_CHUNK_RTCM3, f});
    }
}

// ---- output ------------------------------------------------------------------------

static bool PortMuted(GnssBoard *b, int port)
{
    const PortIn &in = b->in[port];
    // A mismatch silences both directions, and it can start at once when the "com" command changes
    // the board's side before the host follows.
    return b->cfg.check_baud && in.line_baud != 0 && in.line_baud != b->cur.baud[port];
}

static const size_t kSentKeepMax = 256u << 20;

// The copy of what a port sent; a long devsim run keeps only the start.
static void KeepSent(GnssBoard *b, int port, const std::string &bytes)
{
    // Held by reference so that the first failure, or reaching the size limit, ends the copy for
    // good: the descriptor becomes -1 and later calls return early.
    int &fd = b->sent_fd[port];
    if (fd < 0)
        return;
    if (b->sent_bytes[port] + bytes.size() > kSentKeepMax || SimWriteAll(fd, bytes.data(), bytes.size()) != 0) {
        close(fd);
        fd = -1;
        return;
    }
    b->sent_bytes[port] += bytes.size();
}

static void Emit(GnssBoard *b, int port, const std::string &bytes)
{
    if (port < 1 || port > 2 || bytes.empty() || b->send == nullptr || PortMuted(b, port))
        return; // COM3, the radio port, is not wired
    // Just what the callback accepted is copied, so the file holds the bytes that were really
    // taken for sending.
    if (b->send(b->ctx, port, bytes.data(), bytes.size()) == 0)
        KeepSent(b, port, bytes);
}

static void EmitFrames(GnssBoard *b, int port, std::vector<Out> &out)
{
    for (Out &o : out) {
        std::string before;
        // The faults may alter the bytes and may put others in front of them. Logs pass through
        // here, while command replies and loader answers go to Emit directly and are left
        // undamaged.
        GnssFaultsApply(&b->faults, o.kind, &o.bytes, &before);
        Emit(b, port, before + o.bytes);
    }
}

// Logs that change with every position epoch.
static bool EpochLog(int kind)
{
    return kind == LK_BESTPOSB || kind == LK_BESTPOSA || kind == LK_PSRVELB || kind == LK_PSRDOPB ||
           kind == LK_GPGGA || kind == LK_GPRMC;
}

// No log comes faster than the position rate; an on-change log is looked
// at every epoch (position logs) or every second (the rest).
static uint64_t EffectivePeriod(const GnssBoard *b, const LogReq &r)
{
    // At 20 Hz the shortest period is 50 ms, so a log asked for every 0.01 s comes every 50 ms.
    // The fallback to 1 avoids a division by zero.
    uint64_t min = 1000u / (uint64_t)(b->cur.pvtfreq > 0 ? b->cur.pvtfreq : 1);
    uint64_t p = r.trigger == TRIG_ONTIME ? r.period_ms : EpochLog(r.kind) ? min : 1000;
    return p < min ? min : p;
}

// The first epoch at or after t of the series offset + k * period.
static uint64_t Align(uint64_t t, uint64_t period, uint64_t offset)
{
    if (t <= offset)
        return offset;
    // Rounds up to the next step: t = 1234 with period 200 and offset 50 gives k = 6 and so 1250.
    // The period must not be 0.
    uint64_t k = (t - offset + period - 1) / period;
    return offset + k * period;
}

// ---- timed replay ------------------------------------------------------------------

// The board's own clock: the replay's first time, running from the first tick.
static uint64_t TimedClock(GnssBoard *b, uint64_t now_ms)
{
    // The offset between the two clocks is fixed at the first tick and taken anew if the monotonic
    // time appears to run backwards. A first tick at 5000 gives the replay's start, one at 5010
    // the start plus 10 ms.
    if (b->timed_t0 == 0 || now_ms < b->timed_t0)
        b->timed_t0 = now_ms;
    uint64_t t = b->timed.start + (now_ms - b->timed_t0);
    return std::max(t, b->gps_now); // two ports' ticks may read the time out of order
}

static uint32_t SatelliteKey(const std::string &frame)
{
    // Byte 3 of the frame is its header length, where the body begins. The loop stops short of the
    // last four bytes, the checksum. Logs that are not ephemerides get key 0, so the store keeps
    // one frame of each.
    size_t body = (uint8_t)frame[3];
    unsigned n = EphemerisKeySize(NovBinaryId(frame));
    uint32_t key = 0;
    for (unsigned i = 0; i < n && body + i + 4 < frame.size(); i++)
        key |= (uint32_t)(uint8_t)frame[body + i] << (8 * i);
    return key;
}

// A replayed BESTPOS with a computed solution moves the board there.
static void TakePosition(GnssBoard *b, const std::string &frame)
{
    size_t body = (uint8_t)frame[3];
    // The body needs status, type and three doubles, 32 bytes, before the 4-byte checksum. The
    // undulation after them is optional and counts as 0 when the frame ends earlier.
    if (frame.size() < body + 32 + 4)
        return;
    uint32_t sol_stat;
    memcpy(&sol_stat, frame.data() + body, 4);
    if (sol_stat != 0)
        return;
    memcpy(&b->timed_lat, frame.data() + body + 8, 8);
    memcpy(&b->timed_lon, frame.data() + body + 16, 8);
    memcpy(&b->timed_hgt, frame.data() + body + 24, 8);
    float und = 0;
    if (frame.size() >= body + 36 + 4)
        memcpy(&und, frame.data() + body + 32, 4);
    b->timed_und = und;
    b->timed_pos = true;
}

// Whether a replayed frame goes out for a request: on change, each one; on
// time, the epochs whose tag is on the request's period (all of them when
// the recording is not faster).
static bool ReplayWants(const GnssBoard *b, const LogReq &r, const GnssTimedOut &f)
{
    if (!r.replaying || r.id != f.id || r.kind != LK_SILENT)
        return false;
    if (r.trigger == TRIG_ONCHANGED)
        return true;
    // Ephemerides on time are left out here because Produce sends the whole set at each period;
    // passing them on as well would send them twice.
    if (r.trigger != TRIG_ONTIME || EphemerisKeySize(f.id) != 0 || r.period_ms == 0)
        return false;
    if (r.period_ms <= b->timed.epoch)
        return true;
    // Compared in time of week: with a period of 1000 ms and offset 0, a tag ending in 500 is
    // skipped and one ending in 000 goes out. A frame without a tag cannot be placed and is left
    // out.
    return f.tag != 0 && f.tag % kNovWeekMs % r.period_ms == r.offset_ms % r.period_ms;
}

// Sends what the replay has due to the requests of every port; what is for
// this port joins out.
static void TimedPump(GnssBoard *b, int port, uint64_t gps_ms, std::vector<Out> *out)
{
    std::vector<GnssTimedOut> due;
    GnssTimedReplayPump(&b->timed, gps_ms, &due);
    if (due.empty())
        return;
    // The due frames are fetched for the whole board on whichever port ticks first, so those for
    // the other port are set aside and sent below. Entries for port 3 are dropped.
    std::vector<Out> elsewhere[4];
    for (GnssTimedOut &f : due) {
        if (f.id == NOV_ID_BESTPOS)
            TakePosition(b, f.frame);
        for (const LogReq &r : b->cur.logs)
            if (ReplayWants(b, r, f))
                (r.port == port ? *out : elsewhere[r.port]).push_back({GNSS_CHUNK_NOVATEL, f.frame});
        // Done after the requests have taken their copies, since the frame is moved into the
        // store.
        b->timed_latest[{f.id, SatelliteKey(f.frame)}] = std::move(f.frame);
    }
    for (int p = 1; p <= 2; p++)
        if (p != port)
            EmitFrames(b, p, elsewhere[p]);
}

// A request the replay feeds starts with the latest frames: of every
// satellite for an ephemeris on change, the latest of the log for once.
static void TimedStart(GnssBoard *b, LogReq &r, std::vector<Out> *out)
{
    if (!b->timed_on || r.id == 0 || r.kind != LK_SILENT || r.replaying)
        return;
    // Marks the burst as done. TimedPump runs earlier in the same tick and skips requests not yet
    // marked, so a frame due in this tick reaches a new request once, from the store.
    r.replaying = true;
    if (r.trigger == TRIG_ONCE || (r.trigger == TRIG_ONCHANGED && EphemerisKeySize(r.id) != 0))
        ReplayLatest(b, r, out);
}

#define PPS_LINE 52
#define PPS_WIDTH_MS 100

// The pulse of a whole second goes out before any log stamped with that
// second, as on the board: the receiver takes the last time it decoded
// before the edge as the second before the one the edge starts.
static void PpsTick(GnssBoard *b, uint64_t gps_ms)
{
    const std::string &root = b->cfg.pps_root;
    if (root.empty())
        return;
    // The line falls at the first tick 100 ms or more after it rose, or at once when the clock has
    // stepped back behind the rise.
    if (b->pps_high && (gps_ms < b->pps_rise || gps_ms - b->pps_rise >= PPS_WIDTH_MS)) {
        SimGpioWrite(root, PPS_LINE, 0); // no edge: the receiver waits for rising ones
        b->pps_high = false;
    }
    uint64_t sec = gps_ms / 1000;
    // The first call just notes the running second; a pulse now would come in the middle of it.
    if (b->pps_sec == 0 || sec < b->pps_sec) { // start, or the clock stepped back
        b->pps_sec = sec;
        return;
    }
    if (sec == b->pps_sec)
        return;
    // Either port's tick may get here first, and the one that does makes the pulse for both. If
    // several seconds passed between ticks, one pulse goes out and not one for each.
    b->pps_sec = sec;
    b->pps_seconds++;
    if (!b->cfg.pps || !b->cur.pps_on)
        return;
    // Counts seconds, including those during which the pulse is switched off: with 5, the pulses
    // of the seconds counted 5, 10, 15 are missing.
    if (b->cfg.pps_drop_every != 0 && b->pps_seconds % b->cfg.pps_drop_every == 0)
        return;
    if (SimGpioEdge(root, PPS_LINE, 1) == 0) {
        b->pps_high = true;
        b->pps_rise = gps_ms;
        b->pps_pulses++;
    }
}

static void Factory(GnssBoard *b);

// The loader has ended: a flashed board starts afresh, any other as reset.
static void LoaderEnded(GnssBoard *b, unsigned flashed_before)
{
    // A changed count of flashes means new firmware was written, which also discards the saved
    // configuration. Without a saved one the factory settings apply in either case.
    if (b->loader.flashed != flashed_before || !b->has_saved) {
        Factory(b);
        b->has_saved = false;
    } else {
        b->cur = b->saved;
    }
    // Drops half-received lines and frames as well as the known host speeds, which the next
    // GnssBoardInput sets again.
    for (PortIn &in : b->in)
        in = PortIn();
}

// Does the work of one port for one moment: the pulse comes first, then the raw INS logs, the
// timed replay, the requests in the order they were made, the collected MSM epochs and, on port 2,
// the untimed replay. Everything gathers in one list that is sent at the end. Other ports need
// their own call, though a timed replay also sends to them from here.
void GnssBoardTick(GnssBoard *b, int port, uint64_t gps_ms, uint64_t now_ms)
{
    std::lock_guard<std::mutex> lock(b->mu);
    if (b->loader.active) {
        // A loader that ends by itself in a tick is treated as a plain reset, since the count
        // passed is the current one.
        if (!GnssLoaderTick(&b->loader, now_ms))
            LoaderEnded(b, b->loader.flashed);
        return; // the board's own program does not run
    }
    if (b->timed_on)
        gps_ms = TimedClock(b, now_ms);
    b->gps_now = gps_ms;
    PpsTick(b, gps_ms);
    std::vector<Out> out;
    InsPump(b, port, gps_ms, &out);
    if (b->timed_on)
        TimedPump(b, port, gps_ms, &out);
    std::map<uint64_t, std::vector<int>> msm; // stamp -> numbers in request order
    std::vector<LogReq> &logs = b->cur.logs;
    // No increment in the loop head: a request sent once is erased in place, and the next one
    // moves to the same index. The reference r must not be used after the erase.
    for (size_t i = 0; i < logs.size();) {
        LogReq &r = logs[i];
        if (r.port != port) {
            i++;
            continue;
        }
        std::string key;
        TimedStart(b, r, &out);
        if (r.trigger == TRIG_ONCE) {
            if (r.kind == LK_RTCM3 && IsMsm(r.rtcm) && b->cur.fix_mode != 0)
                msm[gps_ms].push_back(r.rtcm);
            else
                Produce(b, r, gps_ms, &out, &key);
            logs.erase(logs.begin() + (long)i);
            continue;
        }
        uint64_t period = EffectivePeriod(b, r);
        uint64_t offset = r.trigger == TRIG_ONTIME ? r.offset_ms % period : 0;
        // The slack of a period plus one second keeps normal requests alone; a due time further
        // ahead can only come from a clock that went back, and would leave the log silent until
        // then.
        if (r.next_due == 0 || r.next_due > gps_ms + period + 1000) // new, or the clock stepped back
            r.next_due = Align(gps_ms, period, offset);
        if (gps_ms >= r.next_due) {
            // Logs carry the time they were due and not the time of the tick: one due at 5000 and
            // sent at 5003 is stamped 5000.
            uint64_t stamp = r.next_due;
            if (r.kind == LK_RTCM3 && IsMsm(r.rtcm)) {
                if (b->cur.fix_mode != 0)
                    msm[stamp].push_back(r.rtcm);
            } else if (r.trigger == TRIG_ONCHANGED) {
                // Built apart and joined to the output only if the key differs from the last one.
                // The key is stored even when nothing was produced, so a reference station that
                // appears later is noticed as a change.
                std::vector<Out> one;
                Produce(b, r, stamp, &one, &key);
                if (key != r.last_key)
                    out.insert(out.end(), one.begin(), one.end());
                r.last_key = key;
            } else {
                Produce(b, r, stamp, &out, &key);
            }
            // Counted from now, so epochs missed by a late tick are skipped, unlike the raw INS
            // series, which sends them afterwards.
            r.next_due = Align(gps_ms + 1, period, offset);
        }
        i++;
    }
    // Sent after the loop because the requests of one stamp must be known together to set the
    // multiple-message bits. The map yields the stamps in rising order.
    for (auto &m : msm)
        ProduceMsm(b, port, m.first, m.second, &out);
    if (port == 2) {
        std::vector<std::pair<int, std::string>> chunks;
        GnssReplayPump(&b->replay, now_ms, &chunks);
        for (auto &c : chunks)
            out.push_back({c.first, c.second});
    }
    EmitFrames(b, port, out);
}

// ---- commands ---------------------------------------------------------------------

static std::string Lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

static std::vector<std::string> Tokens(const std::string &line)
{
    std::vector<std::string> t;
    std::string cur;
    for (char c : line) {
        // Separators in a row count as one, so "log com1, gpgga" gives three tokens and an empty
        // field disappears.
        if (c == ' ' || c == '\t' || c == ',') {
            if (!cur.empty())
                t.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        t.push_back(cur);
    return t;
}

// "com1".."com3" -> 1..3, "thisport" -> the port; 0 when it is no port.
static int PortToken(const std::string &tok, int this_port)
{
    std::string t = Lower(tok);
    if (t == "thisport")
        return this_port;
    if (t.size() == 4 && t.compare(0, 3, "com") == 0 && t[3] >= '1' && t[3] <= '3')
        return t[3] - '0';
    return 0;
}

static bool Number(const std::string &tok, double *v)
{
    char *end = NULL;
    errno = 0;
    *v = strtod(tok.c_str(), &end);
    // The whole token must be a number: "5x" fails at the end test, "1e999" on errno, and "inf" or
    // "nan" on the last one. v is written even on failure, so callers must test the result first.
    return end != tok.c_str() && *end == '\0' && errno == 0 && std::isfinite(*v);
}

static const char *kOk = "<OK\r\n";

static std::string Error(const char *why)
{
    return std::string("<ERROR:") + why + "\r\n";
}

// One parsed command for the duration of its handler. tok and low have the same length and order,
// with the command word at 0; keywords are compared in low.
typedef struct {
    GnssBoard *b;
    int port;
    std::vector<std::string> tok; // as typed
    std::vector<std::string> low; // lower case
} Cmd;

// "[port] name ..." of log and unlog: the port (the one typed on when none
// is given) and the place of the name; 0 when the name is missing.
static size_t LogTarget(Cmd *c, int *port)
{
    // Index 0 is the command word itself, so 0 is free to mean a missing name. "log com2 gpgga"
    // sets port 2 and returns 2; "log gpgga" keeps the port of the command and returns 1.
    size_t i = 1;
    *port = c->port;
    if (i < c->tok.size() && PortToken(c->tok[i], c->port) > 0)
        *port = PortToken(c->tok[i++], c->port);
    return i < c->tok.size() ? i : 0;
}

// Ends the request for a log on a port, if there is one.
static void DropLog(GnssBoard *b, int port, const std::string &name)
{
    std::vector<LogReq> &logs = b->cur.logs;
    logs.erase(std::remove_if(logs.begin(), logs.end(),
                              [&](const LogReq &o) { return o.port == port && o.name == name; }),
               logs.end());
}

static std::string CmdLog(Cmd *c)
{
    // The defaults make a request without a trigger a single output. Nothing on the board changes
    // until all tokens have passed, so a refused command leaves an older request for the same log
    // running.
    LogReq r;
    size_t i = LogTarget(c, &r.port);
    if (i == 0)
        return Error("Invalid Message Name");
    r.name = c->low[i++];
    r.kind = LogKindOf(r.name, &r.rtcm, &r.id);
    if (r.kind < 0)
        return Error("Invalid Message Name");
    if (i < c->low.size()) {
        const std::string &trig = c->low[i++];
        if (trig == "ontime") {
            double period, offset = 0;
            if (i >= c->tok.size() || !Number(c->tok[i++], &period) || period < 0.01 || period > 3600 * 24)
                return Error("Invalid Period");
            if (i < c->tok.size() && (!Number(c->tok[i++], &offset) || offset < 0 || offset >= period))
                return Error("Invalid Offset");
            r.trigger = TRIG_ONTIME;
            // Rounded and not cut, so that a period such as 0.05 s, inexact in binary, gives 50
            // ms.
            r.period_ms = (uint64_t)llround(period * 1000);
            r.offset_ms = (uint64_t)llround(offset * 1000);
        } else if (trig == "onchanged" || trig == "onnew") {
            r.trigger = TRIG_ONCHANGED;
        } else if (trig == "once" || trig == "onnext") {
            r.trigger = TRIG_ONCE;
        } else {
            return Error("Invalid Trigger");
        }
    }
    // A new request for the same log on the same port replaces the old one.
    DropLog(c->b, r.port, r.name);
    c->b->cur.logs.push_back(r);
    return kOk;
}

static std::string CmdUnlog(Cmd *c)
{
    int port;
    size_t i = LogTarget(c, &port);
    if (i == 0)
        return Error("Invalid Message Name");
    int rtcm;
    // Just an unknown name is an error; a known log that is not running is answered with OK.
    if (LogKindOf(c->low[i], &rtcm) < 0)
        return Error("Invalid Message Name");
    DropLog(c->b, port, c->low[i]);
    return kOk;
}

static std::string CmdUnlogAll(Cmd *c)
{
    int port = 0; // every port
    if (c->tok.size() > 1) {
        port = PortToken(c->tok[1], c->port);
        // "true" and "false" are accepted as arguments and leave the port at 0, which removes the
        // requests of all ports.
        if (port == 0 && c->low[1] != "true" && c->low[1] != "false")
            return Error("Invalid Port");
    }
    std::vector<LogReq> &logs = c->b->cur.logs;
    logs.erase(std::remove_if(logs.begin(), logs.end(), [&](const LogReq &o) { return port == 0 || o.port == port; }),
               logs.end());
    return kOk;
}

static std::string CmdCom(Cmd *c)
{
    static const int kBauds[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    size_t i = 1;
    int port = c->port;
    if (i < c->tok.size() && PortToken(c->tok[i], c->port) > 0)
        port = PortToken(c->tok[i++], c->port);
    double baud;
    if (i >= c->tok.size() || !Number(c->tok[i], &baud))
        return Error("Invalid Baud Rate");
    for (int ok : kBauds)
        if ((double)ok == baud) {
            // Takes effect before Command sends the reply, so with speed checking on, a host still
            // at the old speed does not get it.
            c->b->cur.baud[port] = ok;
            return kOk;
        }
    return Error("Invalid Baud Rate");
}

static std::string CmdSaveConfig(Cmd *c)
{
    GnssBoard *b = c->b;
    b->saved = b->cur;
    std::vector<LogReq> &logs = b->saved.logs;
    // Single requests are meant for now and must not come back after a reset.
    logs.erase(std::remove_if(logs.begin(), logs.end(), [](const LogReq &o) { return o.trigger == TRIG_ONCE; }),
               logs.end());
    for (LogReq &r : logs) {
        // A due time from before the reset would be stale; 0 lets the next tick align it anew.
        r.next_due = 0;
        r.replaying = false; // after a reset the board starts them again
    }
    b->has_saved = true;
    return kOk;
}

static std::string CmdFix(Cmd *c)
{
    GnssBoard *b = c->b;
    std::string what = c->low.size() > 1 ? c->low[1] : "";
    if (what == "none") {
        b->cur.fix_mode = 0;
        return kOk;
    }
    if (what == "auto") {
        // Freezes the position at the time of the last tick. It fails just in a timed replay that
        // has not yet delivered a good BESTPOS.
        double lat, lon, hgt, vn, ve;
        if (!Where(b, b->gps_now, &lat, &lon, &hgt, &vn, &ve))
            return Error("No Position");
        b->cur.fix_lat = lat, b->cur.fix_lon = lon, b->cur.fix_hgt = hgt;
        b->cur.fix_mode = 1;
        return kOk;
    }
    if (what == "height")
        return kOk;
    if (what == "position") {
        double lat, lon, h;
        // All values are checked before any is stored, so a refused command keeps the old fix.
        // Exactly five tokens are needed, and the height is limited to -1000 to 20000 m.
        if (c->tok.size() == 5 && Number(c->tok[2], &lat) && Number(c->tok[3], &lon) && Number(c->tok[4], &h) &&
            fabs(lat) <= 90 && fabs(lon) <= 180 && h >= -1000 && h <= 20000) {
            b->cur.fix_lat = lat, b->cur.fix_lon = lon, b->cur.fix_hgt = h;
            b->cur.fix_mode = 2;
            return kOk;
        }
        // This board says so on its data port as well.
        Emit(b, 2, "Fixed position is not correct!\r\n");
        return Error("Invalid Position");
    }
    return Error("Invalid Fix Type");
}

static std::string CmdSet(Cmd *c)
{
    if (c->low.size() < 2)
        return Error("Invalid Parameter");
    // A setting that is not listed below is answered with OK and changes nothing.
    const std::string &what = c->low[1];
    if (what == "pvtfreq" || what == "rtkfreq") {
        double f;
        // Whole numbers from 1 to 50 keep the periods derived from them between 20 and 1000 ms.
        if (c->tok.size() < 3 || !Number(c->tok[2], &f) || f < 1 || f > 50 || f != floor(f))
            return Error("Invalid Frequency");
        (what == "pvtfreq" ? c->b->cur.pvtfreq : c->b->cur.rtkfreq) = (int)f;
    } else if (what == "antheight") {
        double h;
        if (c->tok.size() != 3 || !Number(c->tok[2], &h) || h < 0 || h > 100)
            return Error("Invalid Height");
        c->b->cur.antheight = h;
    } else if (what == "rtkdeadreckon") {
        double v;
        if (c->tok.size() != 3 || !Number(c->tok[2], &v) || v < 0 || v > 255 || v != floor(v))
            return Error("Invalid Parameter");
        c->b->cur.deadreckon = (int)v;
    }
    return kOk;
}

static unsigned SystemBits(const std::string &name)
{
    if (name == "gps") return SYS_GPS;
    if (name == "glonass" || name == "glo") return SYS_GLO;
    if (name == "bd2") return SYS_BD2;
    if (name == "bd3") return SYS_BD3;
    if (name == "bds" || name == "beidou") return SYS_BD2 | SYS_BD3;
    if (name == "galileo" || name == "gal") return SYS_GAL;
    if (name == "qzss") return SYS_QZSS;
    if (name == "sbas") return SYS_SBAS;
    if (name == "irnss" || name == "navic") return SYS_IRNSS;
    return 0;
}

static std::string CmdLockout(Cmd *c)
{
    // Serves both words, told apart by the first token. "bds" yields two bits, so BeiDou 2 and 3
    // go out or come back together.
    unsigned bits = c->low.size() == 2 ? SystemBits(c->low[1]) : 0;
    if (bits == 0)
        return Error("Invalid System");
    if (c->low[0] == "lockout")
        c->b->cur.lockout |= bits;
    else
        c->b->cur.lockout &= ~bits;
    return kOk;
}

static std::string CmdRtkDynamics(Cmd *c)
{
    if (c->low.size() != 2 || (c->low[1] != "air" && c->low[1] != "foot"))
        return Error("Invalid Dynamics");
    c->b->cur.dynamics = c->low[1];
    return kOk;
}

static std::string CmdRtkQualityLevel(Cmd *c)
{
    if (c->low.size() != 2 || (c->low[1] != "safe" && c->low[1] != "normal" && c->low[1] != "quick"))
        return Error("Invalid Level");
    c->b->cur.quality = c->low[1];
    return kOk;
}

static std::string CmdEcutoff(Cmd *c)
{
    double deg;
    if (c->tok.size() != 2 || !Number(c->tok[1], &deg) || deg < -90 || deg > 90)
        return Error("Invalid Angle");
    c->b->cur.cutoff = deg;
    return kOk;
}

static std::string CmdUndulation(Cmd *c)
{
    double und;
    // "user" needs a value below 200 m either way; any other word restores the configured
    // undulation, as Factory does.
    if (c->low.size() >= 3 && c->low[1] == "user" && Number(c->tok[2], &und) && fabs(und) < 200) {
        c->b->cur.undulation = und;
        return kOk;
    }
    if (c->low.size() >= 2 && c->low[1] != "user") {
        c->b->cur.undulation = c->b->cfg.undulation;
        return kOk;
    }
    return Error("Invalid Undulation");
}

static std::string CmdDgpsTxId(Cmd *c)
{
    double id;
    // The id is limited to 4095 because RTCM carries the station number in 12 bits. The token
    // before it is not looked at.
    if (c->tok.size() != 3 || !Number(c->tok[2], &id) || id < 0 || id > 4095)
        return Error("Invalid Station Id");
    c->b->cur.station_id = (int)id;
    return kOk;
}

static void Factory(GnssBoard *b)
{
    // Resets the settings alone; the clock, received corrections, replay positions and output
    // files go on as they were.
    b->cur = BoardSettings();
    b->cur.undulation = b->cfg.undulation;
}

static std::string CmdReset(Cmd *c)
{
    GnssBoard *b = c->b;
    // "freset" also forgets the saved configuration, so a later plain reset goes back to the
    // factory settings as well. The speeds belong to the settings and change with them, before the
    // reply is sent.
    if (c->low[0] == "freset" || !b->has_saved) {
        Factory(b);
        if (c->low[0] == "freset")
            b->has_saved = false;
    } else {
        b->cur = b->saved;
    }
    return kOk;
}

// "ppscontrol disable" or "ppscontrol enable ..."; period and width stay
// the simulator's own.
static std::string CmdPpsControl(Cmd *c)
{
    const std::string what = c->low.size() > 1 ? c->low[1] : "";
    // Only the flag changes; PpsTick goes on counting seconds, so dropped pulses keep their rhythm
    // when the output is enabled again.
    if (what == "disable")
        c->b->cur.pps_on = false;
    else if (what.compare(0, 6, "enable") == 0)
        c->b->cur.pps_on = true;
    else
        return Error("Invalid Parameter");
    return kOk;
}

// "insrtk imurawdata N" and "insrtk gnssrawdata N": N not 0 starts the raw
// series on the port the command came in on, 0 stops it; the rest of the
// fusion's settings are taken and have no effect here.
static std::string CmdInsrtk(Cmd *c)
{
    if (c->low.size() < 3 || (c->low[1] != "imurawdata" && c->low[1] != "gnssrawdata"))
        return kOk;
    double v;
    if (!Number(c->tok[2], &v) || v < 0 || v > 255 || v != floor(v))
        return Error("Invalid Parameter");
    int k = c->low[1] == "imurawdata" ? 0 : 1;
    // The series goes to the port the command came from, and asking again from the other port
    // moves it there. Clearing ins_next makes InsSeries align afresh.
    c->b->cur.ins_port[k] = v == 0 ? 0 : c->port;
    c->b->ins_next[k] = 0;
    return kOk;
}

static std::string CmdOk(Cmd *c)
{
    return kOk;
}

typedef struct {
    const char *word;
    std::string (*handle)(Cmd *c);
} CmdRow;

// Searched for an exact match with the lower-case first token. A word given to CmdOk is
// acknowledged but changes nothing in the simulated board.
static const CmdRow kCommands[] = {
    {"log", CmdLog},           {"unlog", CmdUnlog},         {"unlogall", CmdUnlogAll},
    {"com", CmdCom},           {"saveconfig", CmdSaveConfig}, {"fix", CmdFix},
    {"set", CmdSet},           {"lockout", CmdLockout},     {"unlockout", CmdLockout},
    {"ecutoff", CmdEcutoff},   {"undulation", CmdUndulation}, {"dgpstxid", CmdDgpsTxId},
    {"reset", CmdReset},       {"freset", CmdReset},        {"interfacemode", CmdOk},
    {"ppscontrol", CmdPpsControl},     {"insrtk", CmdInsrtk},           {"inscontrol", CmdOk},
    {"rtkcommand", CmdOk},     {"mode", CmdOk},             {"serialconfig", CmdOk},
    {"rtkdynamics", CmdRtkDynamics}, {"rtkqualitylevel", CmdRtkQualityLevel},
    {"rtksource", CmdOk},      {"psrdiffsource", CmdOk},    {"antennapower", CmdOk},
};

static void Command(GnssBoard *b, int port, const std::string &line)
{
    Cmd c;
    c.b = b;
    c.port = port;
    c.tok = Tokens(line);
    if (c.tok.empty())
        return;
    for (const std::string &t : c.tok)
        c.low.push_back(Lower(t));
    // Stands unless a row matches. A line of separators alone has already returned above without
    // any reply.
    std::string reply = Error("Invalid Command Name");
    for (const CmdRow &row : kCommands)
        if (c.low[0] == row.word) {
            reply = row.handle(&c);
            break;
        }
    Emit(b, port, reply);
}

// ---- input --------------------------------------------------------------------------

static void OnCorrection(GnssBoard *b, const std::string &frame)
{
    // Stamped in the board's own time, since Solve compares it with tick times, which in a timed
    // replay are not today's. Before the first tick the real GPS time stands in.
    b->last_corr = b->gps_now != 0 ? b->gps_now : NovGpsNowMs();
    int id;
    double xyz[3];
    if (Rtcm3ReadStation(frame, &id, xyz) == 0) {
        b->have_ref = true;
        b->ref_id = id;
        memcpy(b->ref_xyz, xyz, sizeof(xyz));
    }
}

// One byte of an RTCM 3 stream; a frame with a good CRC counts as received
// corrections.
static void FeedRtcm3(GnssBoard *b, std::string *buf, uint8_t c)
{
    // Waits for the preamble byte. As used here, a frame length of 0 means more bytes are needed,
    // above 0 a complete good frame and below 0 no frame; a bad one is dropped whole.
    if (buf->empty() && c != 0xD3)
        return;
    *buf += (char)c;
    int n = Rtcm3FrameLength((const uint8_t *)buf->data(), buf->size());
    if (n > 0)
        OnCorrection(b, *buf);
    if (n != 0)
        buf->clear();
}

static void EndLine(GnssBoard *b, int port)
{
    PortIn &in = b->in[port];
    if (in.garbage) {
        // Not text: a real board would answer with an error too, but the
        // firmware upgrade and stray binary would flood the port with them.
    } else if (in.overlong) {
        Emit(b, port, Error("Command Too Long"));
    } else if (!in.line.empty()) {
        Command(b, port, in.line);
    }
    // The LF after a CR arrives here with an empty line and no flags, and so causes no second
    // reply.
    in.line.clear();
    in.garbage = in.overlong = false;
}

static const size_t kVdKeepMax = 16u << 20;

// A "$$VD" package: "$$VD", 0x18, length, data, XOR of everything after
// "$$", CR LF. Its data continue the RTCM 3 stream of the port.
static void FeedPackage(GnssBoard *b, int port, uint8_t c)
{
    PortIn &in = b->in[port];
    in.vd += (char)c;
    if (in.vd.size() == 5 && c != 0x18) { // no package after all
        in.vd.clear();
        in.garbage = true;
        return;
    }
    if (in.vd.size() < 6)
        return;
    size_t len = (uint8_t)in.vd[5];
    // Four letters, the 0x18 and the length make 6 bytes; after the data come the XOR, CR and LF.
    // A package of 100 data bytes is complete at 109.
    if (in.vd.size() < 6 + len + 3)
        return;
    // Starts behind the "$$", so it covers V, D, the 0x18 and the length, four bytes, and then the
    // data.
    uint8_t x = NovNmeaXor(in.vd.data() + 2, 4 + len);
    if ((uint8_t)in.vd[6 + len] == x) {
        // The limit covers both ports together and concerns the kept copies; the corrections below
        // are still used.
        if (b->vd_kept + len <= kVdKeepMax) { // a long devsim run keeps only the start
            b->vd_pieces[port].push_back({b->input_us, in.vd.substr(6, len)});
            b->vd_kept += len;
        }
        // Fed byte by byte into a buffer that outlives the package, because an RTCM frame may
        // begin in one package and end in another.
        for (size_t i = 0; i < len; i++)
            FeedRtcm3(b, &in.vd_r3, (uint8_t)in.vd[6 + i]);
    } else {
        b->vd_bad[port]++;
    }
    in.vd.clear();
}

static void FeedByte(GnssBoard *b, int port, uint8_t c)
{
    PortIn &in = b->in[port];
    if (!in.vd.empty()) {
        FeedPackage(b, port, c);
        return;
    }
    // A D3 opens a frame only at the start of a line; within text or garbage it is just another
    // unprintable byte.
    if (!in.r3.empty() || (c == 0xD3 && in.line.empty() && !in.garbage)) {
        in.r3 += (char)c;
        int n = Rtcm3FrameLength((const uint8_t *)in.r3.data(), in.r3.size());
        if (n > 0)
            OnCorrection(b, in.r3);
        if (n == 0)
            return;
        // No frame after all: what followed the D3 may be a command.
        std::string rest = n < 0 ? in.r3.substr(1) : std::string();
        // Cleared before the rest is fed again, since FeedByte looks at r3 first. The rest is a
        // copy one byte shorter than the failed frame, so the recursion comes to an end.
        in.r3.clear();
        for (char r : rest)
            FeedByte(b, port, (uint8_t)r);
        return;
    }
    if (c == '\r' || c == '\n') {
        EndLine(b, port);
        return;
    }
    if (c < 0x20 || c > 0x7E) {
        if (c != '\t')
            in.garbage = true;
        return;
    }
    // The text beyond 1024 characters is dropped, and EndLine answers once with an error instead
    // of running the shortened command.
    if (in.line.size() >= 1024) {
        in.overlong = true;
        return;
    }
    in.line += (char)c;
    // The whole line is compared, so the letters start a package only at the beginning of a line.
    if (in.line == "$$VD") {
        in.line.clear();
        in.vd = "$$VD";
    }
}

void GnssBoardInput(GnssBoard *b, int port, const char *data, size_t len, int line_baud)
{
    if (port < 1 || port > 2)
        return;
    std::lock_guard<std::mutex> lock(b->mu);
    b->input_us = SimNowUs();
    PortIn &in = b->in[port];
    // 0 means the caller could not tell the speed; the last known one stays. A call with no data
    // still updates it, as RunLoop does at each tick.
    if (line_baud != 0)
        in.line_baud = line_baud;
    if (PortMuted(b, port)) {
        in.lost += (unsigned)len; // at the wrong speed nothing is understood
        return;
    }
    if (b->loader.active) {
        // The loader listens on port 2 alone; input to port 1 is discarded while it runs.
        if (port != 2)
            return;
        // Taken before the input so that LoaderEnded can tell whether these bytes completed an
        // upgrade.
        unsigned flashed = b->loader.flashed;
        std::string out;
        bool on = GnssLoaderInput(&b->loader, data, len, SimNowMs(), &out);
        Emit(b, port, out);
        if (!on)
            LoaderEnded(b, flashed);
        return;
    }
    for (size_t i = 0; i < len; i++)
        FeedByte(b, port, (uint8_t)data[i]);
}

void GnssBoardResetPulse(GnssBoard *b)
{
    std::lock_guard<std::mutex> lock(b->mu);
    GnssLoaderReset(&b->loader, SimNowMs());
    // The loader has its own speed, and PortMuted compares the host with this value. The settings
    // restored by LoaderEnded bring the old speed back.
    b->cur.baud[2] = GNSS_LOADER_BAUD;
    b->in[2] = PortIn();
}

unsigned GnssBoardFlashed(GnssBoard *b, std::vector<uint8_t> *image)
{
    std::lock_guard<std::mutex> lock(b->mu);
    if (image != nullptr)
        *image = b->loader.flash;
    return b->loader.flashed;
}

bool GnssBoardInLoader(GnssBoard *b)
{
    std::lock_guard<std::mutex> lock(b->mu);
    return b->loader.active;
}

// ---- life and queries ------------------------------------------------------------------

// "gnss1.sent" and "gnss2.sent", empty, in the configured folder. 0 or -1.
static int OpenSent(GnssBoard *b)
{
    const std::string &dir = b->cfg.sent_dir;
    if (dir.empty())
        return 0;
    if (SimMakeDirs(dir) != 0) {
        fprintf(stderr, "gnss board: cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }
    for (int p = 1; p <= 2; p++) {
        std::string path = dir + "/gnss" + std::to_string(p) + ".sent";
        // Files of an earlier run are emptied. If the second one fails, the first stays open, and
        // GnssBoardNew cleans up through GnssBoardFree.
        b->sent_fd[p] = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (b->sent_fd[p] < 0) {
            fprintf(stderr, "gnss board: cannot write %s: %s\n", path.c_str(), strerror(errno));
            return -1;
        }
    }
    return 0;
}

// Builds a board from the options and returns null if a fault list, a replay file or the output
// folder is unusable. send is called with the board's lock held, so it must not call functions
// that take it. The caller ends the board with GnssBoardFree and keeps ctx valid until then.
GnssBoard *GnssBoardNew(const GnssBoardConfig &cfg, GnssBoardSend send, void *ctx)
{
    GnssBoard *b = new GnssBoard;
    b->cfg = cfg;
    b->send = send;
    b->ctx = ctx;
    // Needs cfg in place, because the undulation comes from there.
    Factory(b);
    if (GnssFaultsParse(cfg.faults, &b->faults) != 0) {
        delete b;
        return nullptr;
    }
    b->faults.rng = cfg.seed;
    if (GnssLoaderFaultsParse(cfg.loader_faults, &b->loader.faults) != 0) {
        delete b;
        return nullptr;
    }
    if (!cfg.sent_dir.empty())
        b->loader.flash_path = cfg.sent_dir + "/gnss_flash.bin";
    for (const std::string &f : cfg.replay_files)
        if (GnssReplayAddFile(&b->replay, f) != 0) {
            fprintf(stderr, "gnss board: cannot replay %s\n", f.c_str());
            delete b;
            return nullptr;
        }
    b->replay.rate = cfg.replay_rate;
    b->replay.loop = cfg.replay_loop;
    if (!cfg.replay_timed.empty()) {
        if (GnssTimedReplayOpen(&b->timed, cfg.replay_timed) != 0) {
            fprintf(stderr, "gnss board: cannot replay %s by its time tags (no binary log with a time)\n",
                    cfg.replay_timed.c_str());
            delete b;
            return nullptr;
        }
        b->timed.loop = cfg.replay_loop;
        b->timed.slips = cfg.slips;
        b->timed_on = true;
    }
    LoadRtcm3(b, cfg.rtcm3_file);
    if (OpenSent(b) != 0) {
        // Output files may be open by now, so a bare delete, enough for the failures above, would
        // leak them.
        GnssBoardFree(b);
        return nullptr;
    }
    return b;
}

void GnssBoardFree(GnssBoard *b)
{
    if (b == nullptr)
        return;
    // No lock is taken: all threads that use the board must have finished. The pulse line is
    // lowered so that it does not stay high after the simulation.
    if (b->pps_high)
        SimGpioWrite(b->cfg.pps_root, PPS_LINE, 0);
    for (int fd : b->sent_fd)
        if (fd >= 0)
            close(fd);
    delete b;
}

int GnssBoardPortBaud(GnssBoard *b, int port)
{
    std::lock_guard<std::mutex> lock(b->mu);
    return port >= 1 && port <= 3 ? b->cur.baud[port] : 0;
}

int GnssBoardFixMode(GnssBoard *b)
{
    std::lock_guard<std::mutex> lock(b->mu);
    return b->cur.fix_mode;
}

GnssBoardRtk GnssBoardRtkSettings(GnssBoard *b)
{
    std::lock_guard<std::mutex> lock(b->mu);
    GnssBoardRtk r;
    r.rtkfreq = b->cur.rtkfreq;
    r.lockout = b->cur.lockout;
    r.dynamics = b->cur.dynamics;
    r.quality = b->cur.quality;
    r.antheight = b->cur.antheight;
    r.deadreckon = b->cur.deadreckon;
    return r;
}

unsigned GnssBoardFaultsInjected(GnssBoard *b, int fault)
{
    std::lock_guard<std::mutex> lock(b->mu);
    return fault >= 0 && fault < GNSS_FAULT_KINDS ? b->faults.injected[fault] : 0;
}

unsigned GnssBoardPpsPulses(GnssBoard *b)
{
    std::lock_guard<std::mutex> lock(b->mu);
    return b->pps_pulses;
}

std::vector<GnssVdPiece> GnssBoardVdPieces(GnssBoard *b, int port, size_t from)
{
    std::lock_guard<std::mutex> lock(b->mu);
    // from is an index into all pieces since the start, so a caller can pass the number it has
    // already seen and get the new ones, as copies.
    if (port < 1 || port > 2 || from >= b->vd_pieces[port].size())
        return {};
    return std::vector<GnssVdPiece>(b->vd_pieces[port].begin() + (long)from, b->vd_pieces[port].end());
}

unsigned GnssBoardVdBad(GnssBoard *b, int port)
{
    std::lock_guard<std::mutex> lock(b->mu);
    return port >= 1 && port <= 2 ? b->vd_bad[port] : 0;
}

std::vector<std::string> GnssBoardLogList(GnssBoard *b)
{
    std::lock_guard<std::mutex> lock(b->mu);
    std::vector<std::string> v;
    for (const LogReq &r : b->cur.logs) {
        const char *trig = r.trigger == TRIG_ONTIME ? "ontime" : r.trigger == TRIG_ONCE ? "once" : "onchanged";
        // One line per request with period and offset in milliseconds, such as "com2 gpgga ontime
        // 1000 0".
        v.push_back("com" + std::to_string(r.port) + " " + r.name + " " + trig + " " + std::to_string(r.period_ms) +
                    " " + std::to_string(r.offset_ms));
    }
    return v;
}

// ---- in-process runner on two ptys -------------------------------------------------------

struct GnssBoardRun {
    GnssBoard *board = nullptr;
    SimPty *pty[3] = {nullptr, nullptr, nullptr};
    // Bytes waiting for each pty. RunSend fills them from within board calls and RunLoop empties
    // them without a lock, so calls that can send must come from the runner's thread.
    std::string pending[3];
    GnssBoardTap tap = nullptr;
    void *tap_ctx = nullptr;
    std::atomic<bool> stop{false};
    std::thread thread;
    GnssResetWatch reset;
};

static int RunSend(void *ctx, int port, const char *data, size_t len)
{
    GnssBoardRun *r = (GnssBoardRun *)ctx;
    int rc = -1;
    // A reader that has stopped may hold back up to 1 MiB per port; beyond that a chunk is refused
    // whole, so no frame is cut in two. The tap below sees refused chunks as well, and it runs
    // with the board's lock held.
    if (r->pending[port].size() + len <= (1u << 20)) {
        r->pending[port].append(data, len);
        rc = 0;
    }
    if (r->tap != nullptr)
        r->tap(r->tap_ctx, port, true, data, len);
    return rc;
}

static int BaudOf(speed_t s)
{
    switch (s) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
    }
}

int GnssBoardLineBaud(int master_fd)
{
    struct termios tio;
    // On Linux the settings read through the master are those of the slave side, so this is the
    // speed the program at the other end has set. Unknown speeds give 0.
    return tcgetattr(master_fd, &tio) == 0 ? BaudOf(cfgetospeed(&tio)) : 0;
}

static void RunLoop(GnssBoardRun *r)
{
    char buf[4096];
    uint64_t next_tick = SimNowMs();
    while (!r->stop) {
        struct pollfd fds[3];
        // POLLOUT is asked for only while bytes wait; otherwise a writable pty would wake poll at
        // once in each round.
        for (int p = 1; p <= 2; p++)
            fds[p - 1] = {r->pty[p]->master, (short)(POLLIN | (r->pending[p].empty() ? 0 : POLLOUT)), 0};
        fds[2] = {r->reset.ifd, POLLIN, 0};
        uint64_t now = SimNowMs();
        int timeout = next_tick > now ? (int)(next_tick - now) : 0;
        int n = poll(fds, r->reset.ifd >= 0 ? 3 : 2, timeout);
        if (n < 0 && errno != EINTR)
            break;
        // Pulses are handled before the input of the same round, so bytes sent right after a reset
        // already go to the loader.
        if (n > 0 && r->reset.ifd >= 0 && (fds[2].revents & POLLIN))
            for (unsigned k = GnssResetWatchPulses(&r->reset); k > 0; k--)
                GnssBoardResetPulse(r->board);
        for (int p = 1; p <= 2; p++) {
            if (n > 0 && (fds[p - 1].revents & POLLIN)) {
                ssize_t got = read(r->pty[p]->master, buf, sizeof(buf));
                if (got <= 0)
                    continue;
                if (r->tap != nullptr)
                    r->tap(r->tap_ctx, p, false, buf, (size_t)got);
                GnssBoardInput(r->board, p, buf, (size_t)got, GnssBoardLineBaud(r->pty[p]->master));
            }
        }
        if (SimNowMs() >= next_tick) {
            // The empty input passes on a changed line speed even when no data came, so that the
            // tick after it knows whether the port is muted.
            for (int p = 1; p <= 2; p++) {
                GnssBoardInput(r->board, p, "", 0, GnssBoardLineBaud(r->pty[p]->master));
                GnssBoardTick(r->board, p, NovGpsNowMs(), SimNowMs());
            }
            // Counted from the end of the work, so slow rounds do not pile up ticks; the raw INS
            // series makes up the stamps that fell between.
            next_tick = SimNowMs() + 10;
        }
        for (int p = 1; p <= 2; p++) {
            while (!r->pending[p].empty()) {
                // The ptys do not block: a full one returns an error, and the rest stays in
                // pending for a later round.
                ssize_t w = write(r->pty[p]->master, r->pending[p].data(), r->pending[p].size());
                if (w > 0)
                    r->pending[p].erase(0, (size_t)w);
                else
                    break;
            }
        }
    }
}

GnssBoardRun *GnssBoardRunStart(const GnssBoardConfig &cfg, SimPty *com1, SimPty *com2, GnssBoardTap tap,
                                void *tap_ctx)
{
    GnssBoardRun *r = new GnssBoardRun;
    r->tap = tap;
    r->tap_ctx = tap_ctx;
    r->board = GnssBoardNew(cfg, RunSend, r);
    if (r->board == nullptr) {
        delete r;
        return nullptr;
    }
    r->pty[1] = com1;
    r->pty[2] = com2;
    if (!cfg.reset_root.empty() && GnssResetWatchOpen(&r->reset, cfg.reset_root) != 0) {
        fprintf(stderr, "gnss board: cannot watch the reset line under %s\n", cfg.reset_root.c_str());
        GnssBoardFree(r->board);
        delete r;
        return nullptr;
    }
    // Without this a host that stops reading would block RunLoop in write, and with it both ports.
    for (int p = 1; p <= 2; p++)
        fcntl(r->pty[p]->master, F_SETFL, fcntl(r->pty[p]->master, F_GETFL) | O_NONBLOCK);
    // Started last, when the board, both ptys and the reset watch that it uses are in place. The
    // ptys stay the caller's and must outlive the run.
    r->thread = std::thread(RunLoop, r);
    return r;
}

GnssBoard *GnssBoardRunBoard(GnssBoardRun *r)
{
    return r->board;
}

void GnssBoardRunStop(GnssBoardRun *r)
{
    if (r == nullptr)
        return;
    // The loop looks at the flag in each round, and poll waits 10 ms at most. The join must come
    // before the board and the watch are freed, since the thread uses both.
    r->stop = true;
    if (r->thread.joinable())
        r->thread.join();
    GnssResetWatchClose(&r->reset);
    GnssBoardFree(r->board);
    delete r;
}
