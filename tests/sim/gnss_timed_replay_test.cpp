// The simulated GNSS board replaying a recorded binary log stream by its
// time tags: the board's clock and position taken from it, each log only on
// request and at the requested rate, ephemerides on request and on change,
// the seam where the recording starts again, and the copy of what was sent.
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "simlib/devices.h"
#include "simlib/gnss_board_model.h"
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/process.h"
#include "simlib/util.h"
#include "support/test_root.h"

static const std::string kReal = std::string(TESTDATA_DIR) + "/oemv_200911218.gps";
// First frame with a time: week 1562, 515220000 ms (2009-12-18 23:07:00 GPS).
static const uint64_t kRealStart = 1562 * kNovWeekMs + 515220000ull;

static bool WholeBinaryLog(const std::string &f)
{
    int kind = -1;
    return GnssFrameAt(f, 0, &kind) == f.size() && kind == GNSS_CHUNK_NOVATEL;
}

static uint32_t U32At(const std::string &f, size_t off)
{
    uint32_t v;
    memcpy(&v, f.data() + off, 4);
    return v;
}

TEST(GnssTimedReplay, RealRecordingRunsOnAcrossItsEndWithoutGapOrRepeat)
{
    GnssTimedReplay r;
    ASSERT_EQ(GnssTimedReplayOpen(&r, kReal), 0);
    EXPECT_EQ(r.start, kRealStart); // the week-0 frames before it do not count
    EXPECT_EQ(r.epoch, 1000u);
    EXPECT_EQ(r.span, 46000u); // 46 epochs, 23:07:00 to 23:07:45

    std::string file;
    ASSERT_TRUE(SimReadFile(kReal, &file));
    std::map<uint64_t, std::string> range_of_file; // tag -> frame, first pass
    for (const GnssChunk &c : GnssSplitStream(file))
        if (c.kind == GNSS_CHUNK_NOVATEL && NovBinaryId(file.substr(c.off, c.len)) == NOV_ID_RANGECMP)
            range_of_file[NovBinaryTime(file.substr(c.off, c.len))] = file.substr(c.off, c.len);
    ASSERT_EQ(range_of_file.size(), 46u);

    std::vector<uint64_t> range_tags;
    size_t untimed = 0, total = 0;
    for (uint64_t t = kRealStart; t < kRealStart + 3 * 46000 + 500; t += 100) {
        std::vector<GnssTimedOut> out;
        GnssTimedReplayPump(&r, t, &out);
        for (const GnssTimedOut &o : out) {
            total++;
            ASSERT_TRUE(WholeBinaryLog(o.frame)) << "bad frame at " << t;
            EXPECT_EQ(o.id, NovBinaryId(o.frame));
            EXPECT_EQ(o.tag, NovBinaryTime(o.frame));
            if (o.tag == 0) {
                untimed++;
                EXPECT_EQ(t, kRealStart); // only at the start of the first pass
                continue;
            }
            if (o.id != NOV_ID_RANGECMP)
                continue;
            // Out within a step of its tag, and only the time and CRC differ
            // from the recorded epoch it repeats.
            EXPECT_LE(o.tag, t);
            EXPECT_GT(o.tag + 100, t);
            range_tags.push_back(o.tag);
            const std::string &rec = range_of_file[kRealStart + (o.tag - kRealStart) % 46000];
            ASSERT_EQ(rec.size(), o.frame.size());
            EXPECT_EQ(o.frame.compare(0, 14, rec, 0, 14), 0);
            EXPECT_EQ(o.frame.compare(20, o.frame.size() - 24, rec, 20, rec.size() - 24), 0);
        }
    }
    EXPECT_EQ(untimed, 10u);
    // Three passes (the 317 recorded frames and a raw GLONASS log beside each
    // of the 8 GLONASS ephemerides), the untimed frames only in the first, and
    // the first epoch of the fourth (range, BESTPOS, 83, 48 and two 287 tagged
    // a second older).
    EXPECT_EQ(total, 325u + 2 * 315u + 6u);
    ASSERT_EQ(range_tags.size(), 3u * 46u + 1u);
    for (size_t i = 0; i < range_tags.size(); i++)
        ASSERT_EQ(range_tags[i], kRealStart + 1000 * i) << i;

    // Without looping it ends with the recording.
    GnssTimedReplay once;
    ASSERT_EQ(GnssTimedReplayOpen(&once, kReal), 0);
    once.loop = false;
    std::vector<GnssTimedOut> out;
    GnssTimedReplayPump(&once, kRealStart + 10 * 46000, &out);
    ASSERT_EQ(out.size(), 325u);
    // Each GLONASS ephemeris with its raw strings right after it: same slot
    // and time.
    size_t twins = 0;
    for (size_t i = 0; i + 1 < out.size(); i++) {
        if (out[i].id != NOV_ID_GLOEPHEMERIS)
            continue;
        ASSERT_EQ(out[i + 1].id, NOV_ID_GLORAWEPHEM);
        EXPECT_TRUE(WholeBinaryLog(out[i + 1].frame));
        EXPECT_EQ(out[i + 1].tag, out[i].tag);
        EXPECT_EQ(out[i + 1].frame.substr(28, 2), out[i].frame.substr(28, 2));
        twins++;
    }
    EXPECT_EQ(twins, 8u);

    std::string none = NovBinaryLog(NOV_ID_RANGECMP, 2, 5000, "abcd"); // week 0 only
    EXPECT_EQ(GnssTimedReplayLoad(&once, "none", none + none), -1);
}

// ---- the board on two ptys, with what it sent kept per port with times --------

struct SentPiece {
    uint64_t ms;
    std::string bytes;
};

class TimedBoardTest : public TestRoot {
protected:
    void Start(GnssBoardConfig cfg)
    {
        ASSERT_EQ(SimPtyOpen(&pty_[1]), 0);
        ASSERT_EQ(SimPtyOpen(&pty_[2]), 0);
        started_ = SimNowMs();
        run_ = GnssBoardRunStart(cfg, &pty_[1], &pty_[2], OnTap, this);
        ASSERT_NE(run_, nullptr);
    }
    // The board alone on a simulated clock, ticked every 10 ms as the runner
    // ticks it: what it sent is timed on the board's clock, whatever the
    // machine's load.
    void StartSimulated(GnssBoardConfig cfg)
    {
        sim_ms_ = started_ = 1000;
        board_ = GnssBoardNew(cfg, OnSend, this);
        ASSERT_NE(board_, nullptr);
    }
    void TearDown() override
    {
        GnssBoardRunStop(run_);
        if (board_ != nullptr)
            GnssBoardFree(board_);
        SimPtyClose(&pty_[1]);
        SimPtyClose(&pty_[2]);
        TestRoot::TearDown();
    }
    uint64_t Now() const { return board_ != nullptr ? sim_ms_ : SimNowMs(); }
    static void OnTap(void *ctx, int port, bool sent, const char *data, size_t len)
    {
        TimedBoardTest *t = (TimedBoardTest *)ctx;
        if (!sent)
            return;
        std::lock_guard<std::mutex> lock(t->mu_);
        t->pieces_[port].push_back({t->Now(), std::string(data, len)});
    }
    static int OnSend(void *ctx, int port, const char *data, size_t len)
    {
        OnTap(ctx, port, true, data, len);
        ((TimedBoardTest *)ctx)->read_[port].append(data, len);
        return 0;
    }
    void Command(int port, const std::string &line)
    {
        std::string l = line + "\r\n";
        if (board_ != nullptr)
            GnssBoardInput(board_, port, l.data(), l.size(), 0);
        else
            ASSERT_EQ(SimWriteAll(pty_[port].slave, l.data(), l.size()), 0);
    }
    // What the receiver side read on both ports for ms.
    void Read(int ms)
    {
        for (uint64_t end = Now() + (uint64_t)ms; Now() < end;) {
            if (board_ == nullptr) {
                for (int p = 1; p <= 2; p++)
                    read_[p] += SimReadFor(pty_[p].slave, 20);
                continue;
            }
            for (int p = 1; p <= 2; p++) {
                GnssBoardInput(board_, p, "", 0, 0);
                GnssBoardTick(board_, p, 0, sim_ms_);
            }
            sim_ms_ += 10;
        }
    }
    // What the board sent on a port (a log a send) starting with head, with
    // when it sent it.
    std::vector<SentPiece> Pieces(int port, const std::string &head)
    {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<SentPiece> v;
        for (const SentPiece &p : pieces_[port])
            if (p.bytes.compare(0, head.size(), head) == 0)
                v.push_back(p);
        return v;
    }
    // The binary logs of an id (0: all).
    std::vector<SentPiece> Logs(int port, uint16_t id = 0)
    {
        std::vector<SentPiece> v;
        for (const SentPiece &p : Pieces(port, "\xAA\x44\x12"))
            if (id == 0 || NovBinaryId(p.bytes) == id)
                v.push_back(p);
        return v;
    }
    std::vector<std::string> Lines(int port, const char *head)
    {
        std::vector<std::string> v;
        for (const GnssChunk &c : GnssSplitStream(read_[port]))
            if (c.kind == GNSS_CHUNK_TEXT && read_[port].compare(c.off, strlen(head), head) == 0)
                v.push_back(read_[port].substr(c.off, c.len));
        return v;
    }
    SimPty pty_[3];
    GnssBoardRun *run_ = nullptr;
    GnssBoard *board_ = nullptr;
    uint64_t sim_ms_ = 0;
    uint64_t started_ = 0;
    std::string read_[3];
    std::mutex mu_;
    std::vector<SentPiece> pieces_[3];
};

// Seconds of the UTC day in a ZDA or GGA line, and the date of a ZDA.
static double DaySeconds(const std::string &line)
{
    int h = 0, m = 0;
    double s = 0;
    sscanf(line.c_str() + 7, "%2d%2d%lf", &h, &m, &s);
    return h * 3600 + m * 60 + s;
}

TEST_F(TimedBoardTest, ClockAndPositionComeFromTheRecording)
{
    GnssBoardConfig cfg;
    cfg.replay_timed = kReal;
    Start(cfg);
    Command(1, "log com2 gpzda ontime 1");
    Command(1, "log com2 gpgga ontime 1");
    Command(1, "log com2 rangecmpb ontime 1");
    Read(2600);
    // GPS 23:07:00 is 23:06:42 UTC with the board's 18 leap seconds.
    const double start_utc = 23 * 3600 + 6 * 60 + 42;
    std::vector<std::string> zda = Lines(2, "$GPZDA,"), gga = Lines(2, "$GPGGA,");
    ASSERT_GE(zda.size(), 2u);
    ASSERT_GE(gga.size(), 2u);
    for (size_t i = 0; i < zda.size(); i++) {
        EXPECT_NE(zda[i].find(",18,12,2009,"), std::string::npos) << zda[i];
        EXPECT_GE(DaySeconds(zda[i]), start_utc) << zda[i];
        EXPECT_LE(DaySeconds(zda[i]), start_utc + 3) << zda[i];
        if (i > 0) {
            EXPECT_EQ(DaySeconds(zda[i]), DaySeconds(zda[i - 1]) + 1);
        }
    }
    // The range epochs and the board's own logs share the clock: the ZDA of
    // each second goes out with the range epoch tagged with it.
    std::map<uint64_t, uint64_t> range_at; // tag -> when sent
    for (const SentPiece &p : Logs(2, NOV_ID_RANGECMP))
        range_at[NovBinaryTime(p.bytes)] = p.ms;
    ASSERT_GE(range_at.size(), 2u);
    std::vector<SentPiece> zda_sent = Pieces(2, "$GPZDA,");
    ASSERT_EQ(zda_sent.size(), zda.size());
    for (const SentPiece &z : zda_sent) {
        uint64_t tag = kRealStart + (uint64_t)llround((DaySeconds(z.bytes) - start_utc) * 1000);
        if (tag < range_at.begin()->first)
            continue; // asked for before the range epochs
        ASSERT_EQ(range_at.count(tag), 1u) << z.bytes;
        EXPECT_LT(llabs((long long)range_at[tag] - (long long)z.ms), 50) << z.bytes;
    }

    // The position of the recording's BESTPOS (35.872994 N, 138.389661 E,
    // 964.6 m above the geoid, 39.25 m above the ellipsoid), with a fix of
    // enough satellites.
    for (const std::string &g : gga) {
        double lat = 0, lon = 0, alt = 0, und = 0;
        char ns = 0, ew = 0;
        int quality = -1, sats = -1;
        ASSERT_EQ(sscanf(g.c_str() + 17, "%lf,%c,%lf,%c,%d,%d,%*f,%lf,M,%lf", &lat, &ns, &lon, &ew, &quality, &sats,
                         &alt, &und),
                  8)
            << g;
        EXPECT_EQ(ns, 'N');
        EXPECT_EQ(ew, 'E');
        EXPECT_NEAR(floor(lat / 100) + fmod(lat, 100) / 60, 35.872994, 2e-6) << g;
        EXPECT_NEAR(floor(lon / 100) + fmod(lon, 100) / 60, 138.389661, 2e-6) << g;
        EXPECT_NEAR(alt, 964.6, 0.1) << g;
        EXPECT_NEAR(und, 39.25, 0.01) << g;
        EXPECT_GE(quality, 1) << g;
        EXPECT_GE(sats, 4) << g;
    }
}

TEST_F(TimedBoardTest, RecordedEpochsGoOutAtTheirTagsOnlyWhereAsked)
{
    GnssBoardConfig cfg;
    cfg.replay_timed = kReal;
    Start(cfg);
    Read(1200);
    EXPECT_EQ(read_[1] + read_[2], ""); // nothing unasked, recorded or not
    Command(1, "log com2 rangecmpb ontime 1");
    Command(1, "log com2 bestposb ontime 1");
    Read(3100);

    std::vector<SentPiece> range = Logs(2, NOV_ID_RANGECMP);
    ASSERT_GE(range.size(), 3u);
    uint64_t tag0 = NovBinaryTime(range[0].bytes);
    // The request came about 1.2 s in: the first epoch after it.
    EXPECT_GE(tag0, kRealStart + 1000);
    EXPECT_LE(tag0, kRealStart + 2000);
    // On the board's clock, which starts at the runner's first tick: never
    // early, and apart from when that first tick came (the runner thread's
    // start on a loaded machine), late only by scheduling (a sanitized build
    // on a busy machine has shown 240 ms; a byte-rate replay would be
    // seconds off).
    std::vector<double> late;
    for (size_t i = 0; i < range.size(); i++) {
        uint64_t tag = NovBinaryTime(range[i].bytes);
        EXPECT_EQ(tag, tag0 + 1000 * i) << i;
        late.push_back((double)(range[i].ms - started_) - (double)(tag - kRealStart));
    }
    double first_tick = *std::min_element(late.begin(), late.end());
    EXPECT_GE(first_tick, -5.0);
    EXPECT_LE(first_tick, 5000.0);
    for (size_t i = 0; i < late.size(); i++)
        EXPECT_LE(late[i] - first_tick, 400.0) << i;
    // The first loop sends the recorded frames as they are.
    std::string file;
    ASSERT_TRUE(SimReadFile(kReal, &file));
    for (const SentPiece &p : range)
        EXPECT_NE(file.find(p.bytes), std::string::npos);
    // Besides the epochs only the board's own BESTPOS; none of the recorded
    // ones (nor their other logs) is passed on.
    std::vector<SentPiece> logs = Logs(2);
    size_t own = 0;
    for (const SentPiece &p : logs) {
        uint16_t id = NovBinaryId(p.bytes);
        EXPECT_TRUE(id == NOV_ID_RANGECMP || id == NOV_ID_BESTPOS) << id;
        if (id == NOV_ID_BESTPOS) {
            own++;
            EXPECT_EQ(file.find(p.bytes), std::string::npos);
            EXPECT_EQ(U32At(p.bytes, 28 + 4), 16u); // the board's own solution: SINGLE
        }
    }
    EXPECT_GE(own, 2u);
    EXPECT_TRUE(Logs(1).empty());

    // "unlog" stops the epochs at once.
    Command(1, "unlog com2 rangecmpb");
    Read(300);
    size_t n = Logs(2, NOV_ID_RANGECMP).size();
    Read(1200);
    EXPECT_EQ(Logs(2, NOV_ID_RANGECMP).size(), n);
}

// A short recording at 10 Hz: before any time three untimed epochs, then
// ten timed ones with range, BESTPOS and raw ephemerides now and then, and a
// GLONASS ephemeris.
static const uint64_t kSynStart = 2300 * kNovWeekMs + 100000000ull;

static std::string Ephemeris(uint16_t id, uint64_t tag, uint32_t sat, char version)
{
    std::string body(id == NOV_ID_GLOEPHEMERIS ? 144 : 102, version);
    if (id == NOV_ID_GLOEPHEMERIS) {
        body[0] = (char)sat;
        body[1] = 0;
    } else {
        memcpy(&body[0], &sat, 4);
    }
    return NovBinaryLog(id, 2, tag, body);
}

static std::string SyntheticRecording(void)
{
    NovBestPos none;
    none.sol_stat = 1;
    NovBestPos p;
    p.pos_type = 16;
    p.lat = -33.25, p.lon = 151.5, p.hgt = 42.0;
    std::string s;
    for (int i = 0; i < 3; i++)
        s += NovBinaryLog(NOV_ID_BESTPOS, 2, 4000 + 100 * i, NovBestPosBody(none));
    for (int i = 0; i < 10; i++) {
        uint64_t t = kSynStart + 100 * (uint64_t)i;
        s += NovBinaryLog(NOV_ID_RANGECMP, 2, t, std::string(24, (char)('a' + i)));
        s += NovBinaryLog(NOV_ID_BESTPOS, 2, t, NovBestPosBody(p));
        if (i == 1) { // tagged earlier than the epoch they come with
            s += Ephemeris(NOV_ID_RAWEPHEM, kSynStart, 5, 'A');
            s += Ephemeris(NOV_ID_RAWEPHEM, kSynStart, 7, 'A');
            s += Ephemeris(NOV_ID_GLOEPHEMERIS, kSynStart, 40, 'A');
        }
        if (i == 6) {
            s += Ephemeris(NOV_ID_RAWEPHEM, t, 5, 'B');
            s += Ephemeris(NOV_ID_RAWEPHEM, t, 9, 'B');
        }
    }
    return s + "\xAA\x44\x12\x1C"; // cut off, as a recording ends
}

TEST_F(TimedBoardTest, RequestedRatesAndEphemeridesOnChange)
{
    std::string path = root_ + "/syn.gps";
    ASSERT_EQ(SimWriteFile(path, SyntheticRecording()), 0);
    GnssBoardConfig cfg;
    cfg.replay_timed = path;
    StartSimulated(cfg);
    Read(450); // epochs 0..4 went by, with the first ephemerides
    Command(1, "log com2 rawephemb onchanged");
    Command(1, "log com2 rangecmpb ontime 0.5");  // every fifth epoch
    Command(1, "log com1 rangecmpb ontime 0.05"); // faster than recorded: every epoch
    Command(2, "log com2 gloephemerisb once");
    Read(2500); // past two seams

    // Thinned to the tags on the period, across the seam as well.
    std::vector<SentPiece> five = Logs(2, NOV_ID_RANGECMP), all = Logs(1, NOV_ID_RANGECMP);
    ASSERT_GE(five.size(), 4u);
    for (size_t i = 0; i < five.size(); i++) {
        EXPECT_EQ(NovBinaryTime(five[i].bytes) % 500, 0u) << i;
        if (i > 0) {
            EXPECT_EQ(NovBinaryTime(five[i].bytes), NovBinaryTime(five[i - 1].bytes) + 500) << i;
        }
    }
    ASSERT_GE(all.size(), 20u);
    for (size_t i = 1; i < all.size(); i++)
        EXPECT_EQ(NovBinaryTime(all[i].bytes), NovBinaryTime(all[i - 1].bytes) + 100) << i;

    // The ephemerides: at once the latest of every satellite so far, then
    // each new one as the recording brings it, in the second pass with its
    // tag moved on by the span (1 s).
    std::vector<SentPiece> eph = Logs(2, NOV_ID_RAWEPHEM);
    ASSERT_GE(eph.size(), 8u);
    struct Want {
        uint32_t prn;
        char version;
        uint64_t tag;
    } want[] = {{5, 'A', kSynStart},        {7, 'A', kSynStart},        {5, 'B', kSynStart + 600},
                {9, 'B', kSynStart + 600},  {5, 'A', kSynStart + 1000}, {7, 'A', kSynStart + 1000},
                {5, 'B', kSynStart + 1600}, {9, 'B', kSynStart + 1600}};
    for (size_t i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(WholeBinaryLog(eph[i].bytes));
        EXPECT_EQ(U32At(eph[i].bytes, 28), want[i].prn);
        EXPECT_EQ(eph[i].bytes[28 + 50], want[i].version);
        EXPECT_EQ(NovBinaryTime(eph[i].bytes), want[i].tag);
    }
    // The burst at the board's first tick after the request, not with the
    // next ephemeris the recording brings.
    uint64_t asked = started_ + 450;
    EXPECT_LE(eph[1].ms - asked, 10u);
    EXPECT_GE(eph[2].ms - started_, 600u);
    // "once": the one GLONASS slot, then nothing more.
    std::vector<SentPiece> glo = Logs(2, NOV_ID_GLOEPHEMERIS);
    ASSERT_EQ(glo.size(), 1u);
    EXPECT_EQ(glo[0].bytes[28], 40);
    // No recorded BESTPOS went anywhere, and the board stands where they say.
    EXPECT_TRUE(Logs(1, NOV_ID_BESTPOS).empty() && Logs(2, NOV_ID_BESTPOS).empty());
    Command(2, "log com2 gpgga once");
    Read(300);
    std::vector<std::string> gga = Lines(2, "$GPGGA,");
    ASSERT_EQ(gga.size(), 1u);
    EXPECT_NE(gga[0].find(",3315.0000000,S,15130.0000000,E,1,"), std::string::npos) << gga[0];

    // "unlogall" ends them all.
    Command(1, "unlogall");
    Read(300);
    size_t n = Logs(1).size() + Logs(2).size();
    Read(600);
    EXPECT_EQ(Logs(1).size() + Logs(2).size(), n);
}

// Everything in the file read as the receiver reads it, faults included.
TEST_F(TimedBoardTest, SentCopyHoldsWhatTheReceiverRead)
{
    GnssBoardConfig cfg;
    cfg.replay_timed = kReal;
    cfg.faults = "bitflip:4";
    cfg.sent_dir = root_ + "/host/sim";
    Start(cfg);
    Command(1, "log com2 rangecmpb ontime 1");
    Command(1, "log com2 gpgga ontime 0.5");
    Command(1, "log com1 timea ontime 1");
    Read(2500);
    Command(1, "unlogall");
    Read(500);
    for (std::string more; !(more = SimReadFor(pty_[1].slave, 300) + SimReadFor(pty_[2].slave, 100)).empty();)
        ADD_FAILURE() << "still sending: " << more.size();
    std::string sent[3];
    for (int p = 1; p <= 2; p++)
        ASSERT_TRUE(SimReadFile(root_ + "/host/sim/gnss" + std::to_string(p) + ".sent", &sent[p]));
    EXPECT_GT(read_[2].size(), 1500u);
    EXPECT_NE(read_[1].find("<OK\r\n"), std::string::npos);
    for (int p = 1; p <= 2; p++)
        EXPECT_TRUE(sent[p] == read_[p]) << p << ": " << sent[p].size() << " sent, " << read_[p].size() << " read";
    EXPECT_GT(GnssBoardFaultsInjected(GnssBoardRunBoard(run_), GNSS_FAULT_BITFLIP), 0u);
}

// devsim with the option, the copy under its root, and RTKLIB reading it.
TEST_F(TimedBoardTest, DevsimReplaysByTagsAndKeepsTheSentCopy)
{
    SimReceiver devsim;
    ASSERT_EQ(devsim.StartArgv({DEVSIM_BIN, "run", "--root", root_, "--base-port", "0", "--gnss-replay-timed", kReal},
                               root_ + "/devsim.out"),
              0);
    std::vector<SimPortEntry> ports;
    for (uint64_t end = SimNowMs() + 15000; SimNowMs() < end && SimReadPorts(root_, &ports) != 0;)
        SimSleepMs(50);
    ASSERT_FALSE(ports.empty()) << ReadWholeFile(root_ + "/devsim.out");
    int c1 = open(Real("/dev/ttyS1").c_str(), O_RDWR | O_NOCTTY), c2 = open(Real("/dev/ttyS4").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(c1, 0);
    ASSERT_GE(c2, 0);
    std::string cmd = "log com2 rangecmpb ontime 1\r\nlog com2 gpzda ontime 1\r\n";
    ASSERT_EQ(SimWriteAll(c1, cmd.data(), cmd.size()), 0);
    std::string got[3];
    for (uint64_t end = SimNowMs() + 3500; SimNowMs() < end;) {
        got[1] += SimReadFor(c1, 20);
        got[2] += SimReadFor(c2, 20);
    }
    ASSERT_EQ(SimWriteAll(c1, "unlogall\r\n", 10), 0);
    for (bool more = true; more;) {
        std::string a = SimReadFor(c1, 300), b = SimReadFor(c2, 100);
        got[1] += a;
        got[2] += b;
        more = !a.empty() || !b.empty();
    }
    close(c1);
    close(c2);
    kill(devsim.pid, SIGTERM);
    int st = devsim.Wait(10000);
    EXPECT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << SimStatusText(st);

    std::string sent2;
    ASSERT_TRUE(SimReadFile(root_ + "/host/sim/gnss2.sent", &sent2));
    EXPECT_TRUE(sent2 == got[2]) << sent2.size() << " sent, " << got[2].size() << " read";
    EXPECT_NE(got[2].find("$GPZDA,230"), std::string::npos);

    // RTKLIB decodes the copy's range epochs as 2009-12-18 observations.
    std::string obs = root_ + "/sent.obs";
    SimReceiver conv;
    ASSERT_EQ(conv.StartArgv({"convbin", "-r", "nov", "-o", obs, root_ + "/host/sim/gnss2.sent"}, root_ + "/conv.out"), 0);
    st = conv.Wait(20000);
    ASSERT_TRUE(st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0) << ReadWholeFile(root_ + "/conv.out");
    std::string rinex = ReadWholeFile(obs);
    size_t epochs = 0;
    for (size_t at = rinex.find("\n> 2009 12 18 23 07"); at != std::string::npos;
         at = rinex.find("\n> 2009 12 18 23 07", at + 1))
        epochs++;
    EXPECT_GE(epochs, 2u) << ReadWholeFile(root_ + "/conv.out");
}

// ---- an injected cycle slip ----------------------------------------------------

// The replayed frames due by gps_ms.
static std::vector<GnssTimedOut> PumpTo(GnssTimedReplay *r, uint64_t gps_ms)
{
    std::vector<GnssTimedOut> out;
    for (uint64_t t = kRealStart; t <= gps_ms; t += 500)
        GnssTimedReplayPump(r, t, &out);
    return out;
}

// G22 (L1 and L2 channels, locked 1678 s at the start, a second more each
// epoch) slips at the second epoch: from there its lock times count from 0
// and its ADR is 7 cycles on, in the second pass too, where the recording's
// own lock times go back and the ones sent do not grow. Nothing else changes.
TEST_F(TimedBoardTest, SlipMovesOnlyLockTimeAndAdrOfItsSatellite)
{
    GnssBoardConfig cfg;
    cfg.replay_timed = kReal;
    ASSERT_EQ(GnssBoardParseOption(&cfg, "--gnss-slip", "G:22:1"), 0);
    for (const char *bad : {"G:22", "X:22:5", "G:0:5", "G:22:-1", "G:22:5:", "G:22:5:7:1", "g:22:5", "G:22:5x"})
        EXPECT_EQ(GnssBoardParseOption(&cfg, "--gnss-slip", bad), -1) << bad;
    ASSERT_EQ(cfg.slips.size(), 1u);
    EXPECT_EQ(cfg.slips[0].cycles, 7);

    GnssTimedReplay plain, slipped;
    ASSERT_EQ(GnssTimedReplayOpen(&plain, kReal), 0);
    ASSERT_EQ(GnssTimedReplayOpen(&slipped, kReal), 0);
    slipped.slips = cfg.slips;
    const uint64_t end = kRealStart + 46000 + 10000, slip_at = kRealStart + 1000;
    std::vector<GnssTimedOut> a = PumpTo(&plain, end), b = PumpTo(&slipped, end);
    ASSERT_EQ(a.size(), b.size());
    std::map<int, uint32_t> last_lock; // signal -> lock time sent the epoch before (1/32 s)
    int channels = 0;
    for (size_t i = 0; i < a.size(); i++) {
        ASSERT_EQ(a[i].tag, b[i].tag);
        if (a[i].id != NOV_ID_RANGECMP) {
            EXPECT_TRUE(a[i].frame == b[i].frame) << i;
            continue;
        }
        ASSERT_TRUE(WholeBinaryLog(b[i].frame)) << a[i].tag;
        // With G22's ADR and lock time put back, and the CRC, the frames are one.
        std::string back = b[i].frame;
        uint64_t tag = a[i].tag;
        for (uint32_t k = 0; k < U32At(back, 28); k++) {
            size_t p = 32 + 24 * k;
            uint32_t status = U32At(back, p);
            if ((status >> 16 & 7) != 0 || (uint8_t)back[p + 17] != 22)
                continue;
            channels++;
            int signal = (int)(status >> 21 & 0x1F);
            uint32_t adr_a = U32At(a[i].frame, p + 12), adr_b = U32At(back, p + 12);
            uint32_t lock_a = U32At(a[i].frame, p + 18) & 0x1FFFFF, lock_b = U32At(back, p + 18) & 0x1FFFFF;
            SCOPED_TRACE(std::to_string(tag - kRealStart) + " ms, signal " + std::to_string(signal));
            if (tag < slip_at) {
                EXPECT_EQ(adr_b, adr_a);
                EXPECT_EQ(lock_b, lock_a);
            } else {
                EXPECT_EQ(adr_b - adr_a, 7u * 256u);
                if (tag == slip_at)
                    EXPECT_EQ(lock_b, 0u);
                else if (tag == kRealStart + 46000)
                    EXPECT_LE(lock_b, last_lock[signal]); // the recording's seam
                else
                    EXPECT_EQ(lock_b, last_lock[signal] + 32u);
            }
            last_lock[signal] = lock_b;
            memcpy(&back[p + 12], a[i].frame.data() + p + 12, 4);
            memcpy(&back[p + 18], a[i].frame.data() + p + 18, 4);
        }
        NovBinarySeal(&back);
        EXPECT_TRUE(back == a[i].frame) << tag;
    }
    EXPECT_EQ(channels, 2 * 57);

    // The board takes the option into its replay: what it sends is the
    // slipped epochs.
    Start(cfg);
    Command(1, "log com2 rangecmpb ontime 1");
    Read(2500);
    std::map<uint64_t, std::string> want;
    for (const GnssTimedOut &o : b)
        if (o.id == NOV_ID_RANGECMP)
            want[o.tag] = o.frame;
    std::vector<SentPiece> range = Logs(2, NOV_ID_RANGECMP);
    ASSERT_GE(range.size(), 2u);
    EXPECT_GE(NovBinaryTime(range.back().bytes), slip_at);
    for (const SentPiece &p : range)
        EXPECT_TRUE(p.bytes == want[NovBinaryTime(p.bytes)]) << NovBinaryTime(p.bytes) - kRealStart;
}
