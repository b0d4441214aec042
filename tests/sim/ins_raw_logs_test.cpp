// The simulated board's raw INS logs: the IMU series and the GNSS epochs
// asked for with "insrtk", their rates, their framing (read here and by
// RTKLIB's NovAtel reader) and the motion of the IMU on a pole whose tip
// stays at the centre of the antenna's circle.
#include <math.h>
#include <string.h>
#include <zlib.h>

#include <map>

#include "module/insrtk/ins_raw_units.h"
#include "simlib/gnss_board_model.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kPole = 1.8581; // the default rod plus the antenna's height

struct RawFrame {
    uint16_t id = 0;
    uint64_t gps_ms = 0;
    std::string body;
};

template <typename T> T At(const std::string &s, size_t off)
{
    T v;
    memcpy(&v, s.data() + off, sizeof(v));
    return v;
}

// Whole frames AA 44 12 of a stream whose CRC-32 holds (the board's CRC is
// zlib's without the two inversions); *bad counts those whose CRC fails.
std::vector<RawFrame> ReadFrames(const std::string &s, unsigned *bad)
{
    std::vector<RawFrame> v;
    *bad = 0;
    for (size_t at = s.find("\xAA\x44\x12"); at != std::string::npos && at + 28 <= s.size();
         at = s.find("\xAA\x44\x12", at + 1)) {
        size_t hlen = (uint8_t)s[at + 3], blen = At<uint16_t>(s, at + 8);
        if (at + hlen + blen + 4 > s.size())
            break;
        uint32_t crc = ~(uint32_t)crc32(0xFFFFFFFFul, (const Bytef *)s.data() + at, (uInt)(hlen + blen));
        if (crc != At<uint32_t>(s, at + hlen + blen)) {
            (*bad)++;
            continue;
        }
        RawFrame f;
        f.id = At<uint16_t>(s, at + 4);
        f.gps_ms = At<uint16_t>(s, at + 14) * 604800000ull + At<uint32_t>(s, at + 16);
        f.body = s.substr(at + hlen, blen);
        v.push_back(f);
        at += hlen + blen + 3;
    }
    return v;
}

std::vector<RawFrame> OfId(const std::vector<RawFrame> &all, uint16_t id)
{
    std::vector<RawFrame> v;
    for (const RawFrame &f : all)
        if (f.id == id)
            v.push_back(f);
    return v;
}

// The board's IMU axes "BLD" back to forward-right-down.
void BldToFrd(const double bld[3], double frd[3])
{
    frd[0] = -bld[0], frd[1] = -bld[1], frd[2] = bld[2];
}

void ImuSample(const RawFrame &f, double acc[3], double gyro[3])
{
    double a[3], g[3];
    for (int i = 0; i < 3; i++) {
        a[i] = At<int16_t>(f.body, INS_IMU_ACC + 2 * (size_t)i) * kInsImuAccG;
        g[i] = At<int16_t>(f.body, INS_IMU_GYRO + 2 * (size_t)i) * kInsImuGyroDps;
    }
    BldToFrd(a, acc);
    BldToFrd(g, gyro);
}

class InsRawLogsTest : public TestRoot {
protected:
    void Start(const GnssBoardConfig &cfg)
    {
        cfg_ = cfg;
        ASSERT_EQ(SimPtyOpen(&pty_[1]), 0);
        ASSERT_EQ(SimPtyOpen(&pty_[2]), 0);
        run_ = GnssBoardRunStart(cfg, &pty_[1], &pty_[2]);
        ASSERT_NE(run_, nullptr);
    }
    void StartOnPole()
    {
        GnssBoardConfig cfg;
        cfg.pole = kPole;
        cfg.rtk = true;
        Start(cfg);
    }
    void TearDown() override
    {
        if (run_ != nullptr) {
            GnssBoardRunStop(run_);
            SimPtyClose(&pty_[1]);
            SimPtyClose(&pty_[2]);
        }
        TestRoot::TearDown();
    }
    // A command on the data port; what the port sent for ms after it.
    std::string Say(const std::string &line, int ms)
    {
        EXPECT_EQ(SimWriteAll(pty_[2].slave, (line + "\r\n").data(), line.size() + 2), 0);
        std::string got;
        for (uint64_t end = SimNowMs() + (uint64_t)ms; SimNowMs() < end;)
            got += SimReadFor(pty_[2].slave, 50);
        return got;
    }
    std::vector<RawFrame> Frames(const std::string &bytes)
    {
        unsigned bad = 0;
        std::vector<RawFrame> v = ReadFrames(bytes, &bad);
        EXPECT_EQ(bad, 0u);
        return v;
    }
    GnssBoardConfig cfg_;
    SimPty pty_[3];
    GnssBoardRun *run_ = nullptr;
};

// Every gap between stamps of one series (ms), and the count of each.
std::map<uint64_t, unsigned> Gaps(const std::vector<RawFrame> &v)
{
    std::map<uint64_t, unsigned> g;
    for (size_t i = 1; i < v.size(); i++)
        g[v[i].gps_ms - v[i - 1].gps_ms]++;
    return g;
}

TEST_F(InsRawLogsTest, SeriesFlowAtTheirRatesUntilStopped)
{
    StartOnPole();
    EXPECT_TRUE(Frames(Say("log bestposb ontime 1", 300)).size() <= 1u); // no raw log unasked
    Say("insrtk imurawdata 2", 0);
    std::vector<RawFrame> all = Frames(Say("insrtk gnssrawdata 2", 1500));
    std::vector<RawFrame> imu = OfId(all, INS_RAW_IMU_MSG), gnss = OfId(all, INS_RAW_GNSS_MSG);
    ASSERT_GE(imu.size(), 120u);
    ASSERT_GE(gnss.size(), 12u);
    EXPECT_EQ(Gaps(imu), (std::map<uint64_t, unsigned>{{10, (unsigned)imu.size() - 1}})); // 100 Hz, none lost
    EXPECT_EQ(Gaps(gnss), (std::map<uint64_t, unsigned>{{100, (unsigned)gnss.size() - 1}})); // 10 Hz by default
    for (const RawFrame &f : imu)
        ASSERT_EQ(f.body.size(), (size_t)INS_IMU_BODY_LEN);
    for (const RawFrame &f : gnss)
        ASSERT_EQ(f.body.size(), (size_t)INS_GNSS_BODY_LEN);

    // The RTK rate sets the epochs' rate.
    const struct {
        const char *line;
        uint64_t gap;
    } kRates[] = {{"set rtkfreq 5", 200}, {"set rtkfreq 20", 50}};
    for (const auto &c : kRates) {
        SCOPED_TRACE(c.line);
        Say(c.line, 400); // the step between the two rates
        std::vector<RawFrame> g = OfId(Frames(Say("log bestposb ontime 1", 1500)), INS_RAW_GNSS_MSG);
        ASSERT_GE(g.size(), 6u);
        EXPECT_EQ(Gaps(g), (std::map<uint64_t, unsigned>{{c.gap, (unsigned)g.size() - 1}}));
    }

    // Stopping the IMU series leaves the epochs flowing.
    Say("insrtk imurawdata 0", 300);
    all = Frames(Say("log bestposb ontime 1", 1000));
    EXPECT_TRUE(OfId(all, INS_RAW_IMU_MSG).empty());
    EXPECT_GE(OfId(all, INS_RAW_GNSS_MSG).size(), 15u);
    Say("insrtk gnssrawdata 0", 300);
    all = Frames(Say("log bestposb ontime 1", 600));
    EXPECT_TRUE(OfId(all, INS_RAW_GNSS_MSG).empty());

    // A factory reset ends them as it ends every log.
    ASSERT_FALSE(OfId(Frames(Say("insrtk imurawdata 2", 300)), INS_RAW_IMU_MSG).empty());
    Say("freset", 300);
    EXPECT_TRUE(Frames(Say("insrtk gnssrawdata 0", 600)).empty());
}

// RTKLIB's NovAtel reader takes every frame with its type and finds no CRC
// error.
TEST_F(InsRawLogsTest, PeerReaderTakesEveryFrame)
{
    if (!HaveTool("convbin"))
        GTEST_SKIP() << "convbin missing";
    StartOnPole();
    Say("insrtk imurawdata 2", 0);
    std::string bytes = Say("insrtk gnssrawdata 2", 800);
    std::vector<RawFrame> all = Frames(bytes);
    size_t imu = OfId(all, INS_RAW_IMU_MSG).size(), gnss = OfId(all, INS_RAW_GNSS_MSG).size();
    ASSERT_GT(imu, 50u);
    ASSERT_GT(gnss, 5u);
    MakeDirs("/nov");
    WriteFile("/nov/raw.nov", bytes);
    std::string dir = Real("/nov");
    int status = -1;
    ShellOutput("cd '" + dir + "' && convbin -r nov -trace 3 -o '" + dir + "/raw.obs' '" + dir + "/raw.nov' 2>&1",
                &status);
    std::string trace = ReadWholeFile(dir + "/convbin.trace");
    auto count = [&](const std::string &needle) {
        size_t n = 0;
        for (size_t at = trace.find(needle); at != std::string::npos; at = trace.find(needle, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count("type=2364"), imu) << trace.substr(0, 2000);
    EXPECT_EQ(count("type=2365"), gnss);
    EXPECT_EQ(count("crc error"), 0u);
}

// From the frames alone: the pole leans asin(0.5 / L), its tip (the
// antenna's position less the pole vector the accelerations give, the
// heading being north) stays at the circle's centre within 1 mm, gravity
// is 1 g, the rates are the attitude's change, the epochs are RTK fixed
// with cm-level deviations and the counters and temperature read right.
TEST_F(InsRawLogsTest, PoleGeometryFromTheFrames)
{
    StartOnPole();
    Say("insrtk imurawdata 2", 0);
    std::vector<RawFrame> all = Frames(Say("insrtk gnssrawdata 2", 2500));
    std::vector<RawFrame> imu = OfId(all, INS_RAW_IMU_MSG), gnss = OfId(all, INS_RAW_GNSS_MSG);
    ASSERT_GE(imu.size(), 200u);
    ASSERT_GE(gnss.size(), 20u);
    std::map<uint64_t, const RawFrame *> by_time;
    for (const RawFrame &f : imu)
        by_time[f.gps_ms] = &f;

    const double re = 6378137.0, tilt_want = asin(0.5 / kPole) * 180 / kPi;
    // Heights above the ellipsoid: the start height is above sea level.
    const double tip_hgt = cfg_.hgt + cfg_.undulation - sqrt(kPole * kPole - 0.25);
    unsigned paired = 0;
    for (const RawFrame &e : gnss) {
        SCOPED_TRACE(e.gps_ms);
        EXPECT_EQ(e.body[INS_GNSS_SOLUTION], INS_GNSS_SOL_FIXED);
        EXPECT_EQ(At<uint32_t>(e.body, INS_GNSS_FLAGS) & kInsGnssFlagValid, kInsGnssFlagValid);
        EXPECT_EQ(At<uint32_t>(e.body, INS_GNSS_PERIOD), 560000u);
        EXPECT_DOUBLE_EQ(At<double>(e.body, INS_GNSS_TIME), (double)(e.gps_ms % 604800000ull) / 1000.0);
        for (int i = 0; i < 3; i++)
            EXPECT_LT(sqrt(At<double>(e.body, INS_GNSS_POS_VAR + 8 * (size_t)i)), 0.03);
        auto it = by_time.find(e.gps_ms);
        if (it == by_time.end())
            continue;
        paired++;
        double acc[3], gyro[3];
        ImuSample(*it->second, acc, gyro);
        double g = sqrt(acc[0] * acc[0] + acc[1] * acc[1] + acc[2] * acc[2]);
        EXPECT_NEAR(g, 1.0, 0.001);
        // At rest an FRD accelerometer reads minus gravity: pitch and roll.
        double pitch = atan2(acc[0], sqrt(acc[1] * acc[1] + acc[2] * acc[2])), roll = atan2(-acc[1], -acc[2]);
        double tilt = acos(cos(pitch) * cos(roll)) * 180 / kPi;
        EXPECT_NEAR(tilt, tilt_want, 0.02);
        EXPECT_NEAR(At<int16_t>(it->second->body, INS_IMU_ACC + 4) * kInsImuAccG, -cos(tilt_want * kPi / 180), 0.001);
        // The pole's upward axis in north, east, up.
        double pn = -sin(pitch) * cos(roll) * kPole, pe = sin(roll) * kPole, pu = cos(pitch) * cos(roll) * kPole;
        double an = (At<double>(e.body, INS_GNSS_POS) - cfg_.lat) * kPi / 180 * re;
        double ae = (At<double>(e.body, INS_GNSS_POS + 8) - cfg_.lon) * kPi / 180 * re * cos(cfg_.lat * kPi / 180);
        double au = At<double>(e.body, INS_GNSS_POS + 16);
        EXPECT_NEAR(hypot(an, ae), 0.5, 0.001); // the antenna goes round
        EXPECT_NEAR(an - pn, 0, 0.001);
        EXPECT_NEAR(ae - pe, 0, 0.001);
        EXPECT_NEAR(au - pu, tip_hgt, 0.001);
    }
    EXPECT_GE(paired, 15u);

    // Rates against the change of the attitude over 0.5 s either side.
    for (size_t i = 50; i + 50 < imu.size(); i += 25) {
        SCOPED_TRACE(imu[i].gps_ms);
        double a0[3], a1[3], acc[3], gyro[3], g0[3];
        ImuSample(imu[i - 50], a0, g0);
        ImuSample(imu[i + 50], a1, g0);
        ImuSample(imu[i], acc, gyro);
        auto roll_of = [](const double a[3]) { return atan2(-a[1], -a[2]) * 180 / kPi; };
        auto pitch_of = [](const double a[3]) { return atan2(a[0], sqrt(a[1] * a[1] + a[2] * a[2])) * 180 / kPi; };
        double droll = roll_of(a1) - roll_of(a0), dpitch = pitch_of(a1) - pitch_of(a0);
        double roll = roll_of(acc) * kPi / 180;
        EXPECT_NEAR(gyro[0], droll, 0.04);
        EXPECT_NEAR(gyro[1], cos(roll) * dpitch, 0.04);
        EXPECT_NEAR(gyro[2], -sin(roll) * dpitch, 0.04);
        EXPECT_GT(fabs(gyro[0]) + fabs(gyro[1]), 0.3); // it does turn
    }

    // Counters of 560 us ticks on one base, the period and 25 degrees.
    const RawFrame &first = imu.front(), &last = imu.back();
    double span = (double)(last.gps_ms - first.gps_ms) / 1000.0;
    double counted = (At<uint32_t>(last.body, INS_IMU_FIQ) - At<uint32_t>(first.body, INS_IMU_FIQ)) * 560e-6;
    EXPECT_NEAR(counted, span, 0.001);
    const RawFrame *same = by_time.count(gnss.back().gps_ms) ? by_time[gnss.back().gps_ms] : nullptr;
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(At<uint32_t>(same->body, INS_IMU_FIQ), At<uint32_t>(gnss.back().body, INS_GNSS_FIQ));
    EXPECT_EQ(At<uint32_t>(first.body, INS_IMU_PERIOD), 560000u);
    EXPECT_EQ(first.body[INS_IMU_ID], 1);
    EXPECT_DOUBLE_EQ(At<double>(first.body, INS_IMU_DT), 0.01);
    int t = (uint8_t)first.body[INS_IMU_TEMP_HI] * 8 + (uint8_t)first.body[INS_IMU_TEMP_LO] / 32;
    EXPECT_DOUBLE_EQ((t > 1023 ? t - 2048 : t) * kInsImuTempStep + kInsImuTempZero, 25.0);
}

} // namespace

namespace {

TEST(InsRawOptions, PoleAxesAndRtkOptions)
{
    const struct {
        const char *name, *value;
        int rc;
    } kCases[] = {
        {"--gnss-pole", "1.8581", 0}, {"--gnss-pole", "0.5", -1},      {"--gnss-pole", "2m", -1},
        {"--gnss-imu-axes", "FRD", 0}, {"--gnss-imu-axes", "bru", 0},  {"--gnss-imu-axes", "BBD", -1},
        {"--gnss-imu-axes", "BLX", -1}, {"--gnss-imu-axes", "BLDU", -1}, {"--gnss-rtk", "", 0},
        {"--gnss-circle", "30", 0},    {"--gnss-circle", "5", -1},      {"--gnss-circle", "30s", -1},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        GnssBoardConfig cfg;
        EXPECT_EQ(GnssBoardParseOption(&cfg, c.name, c.value), c.rc);
    }
    GnssBoardConfig cfg;
    ASSERT_EQ(GnssBoardParseOption(&cfg, "--gnss-pole", "1.8581"), 0);
    ASSERT_EQ(GnssBoardParseOption(&cfg, "--gnss-rtk", ""), 0);
    ASSERT_EQ(GnssBoardParseOption(&cfg, "--gnss-circle", "30"), 0);
    EXPECT_DOUBLE_EQ(cfg.pole, 1.8581);
    EXPECT_TRUE(cfg.rtk);
    EXPECT_DOUBLE_EQ(cfg.circle_s, 30);
}

} // namespace
