/*
 * Feeds the fusion stub synthetic inertial samples and satellite epochs through SINSMain and
 * checks the alignment stage, attitude, pole tip offset, quality and error bits it returns.
 * Configure sets the rod and the sensor axes, Imu and Epoch each build one input, and Run
 * interleaves them on a 10 ms clock. The stub keeps its state between calls, so a test that loops
 * over independent alignment cases resets it before configuring each one. Later tests run commands
 * beside a feeding thread and read the printed configuration from a simulated USB port.
 */
#include "module/insrtk/fusion_stub/fusion_stub.h"

#include <math.h>
#include <string.h>

#include <string>
#include <thread>

#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

// Multiply by this to get radians, divide by it to get degrees.
const double kDeg = M_PI / 180.0;

// A unit's 100 Hz samples and 10 Hz epochs, fed in time order.
class FusionStubTest : public TestRoot {
protected:
    // The axes string must be three letters long: four bytes are copied so that its terminator
    // goes along.
    void Configure(const char *axes, PARTNUMBER part, int rod_mm)
    {
        INSRTKCONFIGINFO cfg = {};
        cfg.nConfig = 0x333;
        cfg.PartNumber = part;
        cfg.ImuModel = SMI230;
        memcpy(cfg.GyroAxialDirection, axes, 4);
        memcpy(cfg.AccAxialDirection, axes, 4);
        memcpy(cfg.GyroDataUint, "DEG", 4);
        memcpy(cfg.AccDataUint, "G", 2);
        CenteringRodConfigure(rod_mm);
        INSRTKConfigure(cfg);
    }
    // dt stays at 0.01 whatever t is, so callers have to step t by 10 ms to keep the two
    // consistent. gyro_z is in degrees per second, matching the DEG unit set in Configure.
    NAVI_STATE_OUT Imu(double t, const double acc[3], double gyro_z = 0)
    {
        IMU_MEASUREMENT imu = {};
        imu.imu_id = 1;
        imu.dt = 0.01;
        imu.time_tag = t;
        memcpy(imu.acc, acc, sizeof(imu.acc));
        imu.gyro[2] = gyro_z;
        return Call(&imu, &zero_gnss_, 'B');
    }
    // The north deviation goes into pos_std[0] and the east one into pos_std[2]; index 1 stays 0.
    // The default speed_ counts as moving, and a test sets it to 0 to stand still.
    NAVI_STATE_OUT Epoch(double t, uint8_t kind = FUSION_STUB_FIX_RTK, double std_n = 0.01, double std_e = 0.01)
    {
        GNSS_MEASUREMENT g = {};
        g.dopvtrtk = kind;
        g.time_tag = t;
        g.pos[0] = 30.5;
        g.pos[1] = 114.25;
        g.pos[2] = 20;
        g.vel[0] = speed_;
        g.pos_std[0] = std_n;
        g.pos_std[2] = std_e;
        return Call(&zero_imu_, &g, 'M');
    }
    NAVI_STATE_OUT Call(const IMU_MEASUREMENT *imu, const GNSS_MEASUREMENT *g, char kind)
    {
        NAVI_STATE_OUT out;
        // The fill pattern makes an output field that SINSMain leaves unwritten show up as garbage
        // instead of passing as a zero.
        memset(&out, 0xA5, sizeof(out));
        VISUAL_MEASUREMENT vis = {};
        MAGN_MEASUREMENT mag = {};
        SINSMain(&out, imu, g, &vis, &mag, kind, fake_);
        return out;
    }
    // Feeds ticks [from, to) of 10 ms, an epoch after every tenth sample;
    // the state after the last call.
    NAVI_STATE_OUT Run(int from, int to, uint8_t fix = FUSION_STUB_FIX_RTK)
    {
        static const double level[3] = {0, 0, -1};
        NAVI_STATE_OUT out = {};
        // Time comes from the integer tick, so rounding does not build up over long runs and
        // consecutive ranges join exactly. An epoch shares the time of the sample before it, and
        // tick 0 has one too.
        for (int i = from; i < to; i++) {
            out = Imu(i / 100.0, level);
            if (i % 10 == 0)
                out = Epoch(i / 100.0, fix);
        }
        return out;
    }
    double speed_ = 0.03; // m/s north: the antenna moves
    uint8_t fake_ = 0;
    IMU_MEASUREMENT zero_imu_ = {};
    GNSS_MEASUREMENT zero_gnss_ = {};
};

TEST_F(FusionStubTest, AlignmentStagesOverTime)
{
    Configure("FRD", Laser_Camera2, 1800);
    struct {
        int tick; // fed up to and including
        int stage, dyn;
        unsigned progress;
    } steps[] = {
        {49, 0, 0, 98},    // half a second of samples
        {99, 0, 0, 198},   // just under 1 s
        {100, 2, 0, 300},  // 1 s of samples gives 1, the fixed epoch then 2
        {110, 3, 0, 300},  // moving
        {209, 3, 0, 426},  // 0.9 s of moving fixed epochs
        {210, 3, 1, 440},  // 1 s: shake
        {359, 3, 1, 636},
        {360, 3, 2, 650},  // 2.5 s: rotation
        {609, 3, 2, 986},
        {610, 5, 3, 1000}, // 5 s
    };
    // Each row continues the same run. From stage 3 on, progress is 300 plus 140 per second of
    // moving fixed epochs and changes only at an epoch: tick 209 still shows the 0.9 s reached at
    // tick 200, 300 + 126 = 426, and tick 210 gives 440.
    int fed = 0;
    for (const auto &s : steps) {
        NAVI_STATE_OUT out = Run(fed, s.tick + 1);
        fed = s.tick + 1;
        EXPECT_EQ(out.SINSState, s.stage) << s.tick;
        EXPECT_EQ(out.DynamicAlignmentState, s.dyn) << s.tick;
        EXPECT_NEAR(out.InsRtkProgress, s.progress, 1) << s.tick;
        EXPECT_EQ(out.bvalid, s.stage == 5) << s.tick;
        // Seeded with values that are wrong in every row, so the getter has to write the flag, and
        // the zeros when it is valid.
        uint8_t valid = 9;
        double x = 1, y = 1;
        GetPole_XYforSave(&valid, &x, &y);
        EXPECT_EQ(valid, s.stage == 5) << s.tick;
        if (valid) {
            EXPECT_EQ(x, 0);
            EXPECT_EQ(y, 0);
        }
    }
    // The last tick fed is 989, so the epochs are those at ticks 0 to 980. Tick 990 brings the
    // hundredth, which makes the bias valid.
    NAVI_STATE_OUT out = Run(fed, 990); // 99 epochs
    EXPECT_DOUBLE_EQ(out.pos[0], 30.5);
    EXPECT_DOUBLE_EQ(out.vel[0], 0.03);
    EXPECT_EQ(out.bIMUBiasValid, 0);
    EXPECT_EQ(Run(990, 991).bIMUBiasValid, 1);
    // A lost fix takes the validity, not the stage.
    out = Epoch(9.95, 1);
    EXPECT_EQ(out.SINSState, 5);
    EXPECT_EQ(out.bvalid, 0);
}

// Where alignment stops, and the fast path with its switch per survey mode.
TEST_F(FusionStubTest, AlignmentPaths)
{
    struct {
        const char *name;
        double speed;
        uint8_t fix;
        uint8_t fast, fast_laser, laser;
        int ticks;
        int stage;
    } cases[] = {
        {"standing still stays at 2", 0, FUSION_STUB_FIX_RTK, 0, 0, 0, 1000, 2},
        {"no fix stays at 1", 0.03, 1, 0, 0, 0, 1000, 1},
        {"fast: 0.9 s of fixed epochs", 0, FUSION_STUB_FIX_RTK, 1, 0, 0, 190, 1},
        {"fast: 1 s of fixed epochs", 0, FUSION_STUB_FIX_RTK, 1, 0, 0, 191, 5},
        {"fast without a fix", 0, 1, 1, 0, 0, 300, 1},
        {"laser mode ignores the rod switch", 0, FUSION_STUB_FIX_RTK, 1, 0, 1, 300, 2},
        {"laser mode takes its own switch", 0, FUSION_STUB_FIX_RTK, 0, 1, 1, 191, 5},
    };
    // In the fast rows the sample at tick 100 reaches stage 1 and its epoch is the first to count.
    // 190 ticks end at 189 with nine counted epochs; 191 ticks include the tenth, at tick 190, and
    // jump to stage 5.
    for (const auto &c : cases) {
        // Without this the stage reached by the previous case would carry over while time jumps
        // back to 0.
        FusionStubReset();
        Configure("FRD", Laser_Camera2, 1800);
        INSRTKInitFast(c.fast);
        INSRTKInitFast_Laser(c.fast_laser);
        SetINSRTK_LaserModel(c.laser);
        speed_ = c.speed;
        NAVI_STATE_OUT out = Run(0, c.ticks, c.fix);
        EXPECT_EQ(out.SINSState, c.stage) << c.name;
        EXPECT_EQ(out.PosMode, c.laser) << c.name;
    }
}

TEST_F(FusionStubTest, ResetRestartsAlignment)
{
    Configure("FRD", Laser_Camera2, 1800);
    INSRTKInitFast(1);
    const double yaw_rate_acc[3] = {0, 0, -1};
    EXPECT_EQ(Run(0, 300).SINSState, 5);
    Imu(3.0, yaw_rate_acc, 50); // turns the heading
    InsRtk_Reset();
    EXPECT_EQ(ResetSINSLogic.load(), 1);
    // InsRtk_Reset only raises a request; the next SINSMain call takes it, and the state returned
    // by that same call is already the restarted one.
    NAVI_STATE_OUT out = Imu(3.01, yaw_rate_acc);
    EXPECT_EQ(ResetSINSLogic.load(), 0); // seen by the feeder once
    EXPECT_EQ(out.SINSState, 0);
    EXPECT_EQ(out.InsRtkProgress, 0u);
    EXPECT_EQ(out.att[2], 0);
    // Samples from 3.01 to 4.00 span 0.99 s, so the stage is still 0 and the epoch at tick 400
    // does not count. Tick 401 has no epoch, which lets stage 1 be seen; the ten epochs at ticks
    // 410 to 500 then finish the fast path.
    EXPECT_EQ(Run(301, 401).SINSState, 0);
    EXPECT_EQ(Run(401, 402).SINSState, 1); // 1 s after the restart
    EXPECT_EQ(Run(402, 501).SINSState, 5); // then 1 s of fixed epochs
}

TEST_F(FusionStubTest, QualityFromHorizontalDeviation)
{
    Configure("FRD", Laser_Camera2, 1800);
    static const double level[3] = {0, 0, -1};
    EXPECT_EQ(Imu(0, level).Quality, 99u); // no epoch yet
    // Quality is the horizontal deviation in whole centimetres: 0.03 and 0.04 m give 5. It is at
    // least 1, so 0.1 cm reads 1, and at most 98, because 99 is kept for having no solution.
    // LaserQuality stays the plain value in metres.
    struct {
        uint8_t kind;
        double std_n, std_e;
        unsigned quality;
    } cases[] = {
        {FUSION_STUB_FIX_RTK, 0.03, 0.04, 5},
        {FUSION_STUB_FIX_RTK, 0.001, 0.0, 1},
        {FUSION_STUB_FIX_RTK, 0.0244, 0.0, 2},
        {1, 1.2, 0.5, 98}, // 130 cm
        {0, 0.01, 0.01, 99}, // no solution
    };
    for (const auto &c : cases) {
        NAVI_STATE_OUT out = Epoch(1, c.kind, c.std_n, c.std_e);
        EXPECT_EQ(out.Quality, c.quality) << c.std_n << " " << c.std_e;
        EXPECT_DOUBLE_EQ(out.LaserQuality, hypot(c.std_n, c.std_e));
        // samples carry the last epoch's quality
        EXPECT_EQ(Imu(1.01, level).Quality, c.quality);
    }
}

TEST_F(FusionStubTest, FakeFlagReportsErrorBitFourAtEveryCall)
{
    Configure("FRD", Laser_Camera2, 1800);
    static const double level[3] = {0, 0, -1};
    fake_ = 1;
    EXPECT_EQ(Imu(0, level).InsRtkErrorState, 1u << 4);
    EXPECT_EQ(Epoch(0).InsRtkErrorState, 1u << 4);
    EXPECT_EQ(Imu(0.01, level).InsRtkErrorState, 1u << 4);
    // The error bit follows the flag of the current call and is not latched.
    fake_ = 0;
    EXPECT_EQ(Imu(0.02, level).InsRtkErrorState, 0u);
}

// A pole tilted by pitch and roll (heading north), the sensor's readings in
// the product's axes, and what the stand-in makes of them.
TEST_F(FusionStubTest, TiltAndGroundPointInEachAxesConvention)
{
    // The pitch of the first two rows puts the tip 0.5 m off the vertical. Heading rate is the
    // down-axis rate times cos(roll) / cos(pitch): row one gives 10 / 0.9669 = 10.34 degrees after
    // 1 s. In the BRU rows the z axis points up, so a positive rate turns the heading down from
    // 360, to about 349.4 in row four.
    struct {
        const char *axes;
        PARTNUMBER part;
        double antenna; // m
        double pitch, roll, gyro_z;
        double heading; // after 1 s: the sensor's z rate as Euler heading rate
    } cases[] = {
        {"FRD", VHQ31, 0.1586, asin(0.5 / 1.9586) / kDeg, 0, 10, 10 / cos(asin(0.5 / 1.9586))},
        {"BLD", Laser_Camera2, 0.0581, asin(0.5 / 1.8581) / kDeg, 0, 10, 10 / cos(asin(0.5 / 1.8581))},
        {"BLD", Laser_Camera, 0.0581, 0, 10, -5, 360 - 5 * cos(10 * kDeg)},
        {"BRU", VKP52, 0.0566, -20, 5, 10, 360 - 10 * cos(5 * kDeg) / cos(20 * kDeg)},
        {"BRU", VKP52, 0.0566, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        FusionStubReset();
        Configure(c.axes, c.part, 1800);
        double th = c.pitch * kDeg, ph = c.roll * kDeg;
        // specific force in forward, right, down, then in the sensor's axes
        double f[3] = {sin(th), -sin(ph) * cos(th), -cos(ph) * cos(th)};
        // BLD reverses x and y against forward, right, down; BRU reverses x and z, so an upright
        // pole reads +1 on z there and -1 in the other two.
        double sx = 1, sy = 1, sz = 1;
        if (strcmp(c.axes, "BLD") == 0)
            sx = sy = -1;
        if (strcmp(c.axes, "BRU") == 0)
            sx = sz = -1;
        double acc[3] = {sx * f[0], sy * f[1], sz * f[2]};
        NAVI_STATE_OUT out = {};
        // A hundred samples of 0.01 s make up the one second that the expected heading assumes.
        for (int i = 0; i < 100; i++)
            out = Imu(i / 100.0, acc, c.gyro_z);
        double len = 1.8 + c.antenna;
        // The angle between the pole and the vertical; heading does not affect it.
        double tilt = acos(cos(th) * cos(ph)) / kDeg;
        // the tip lies along the body's down axis, turned by the heading
        double e0 = -len * sin(ph), n0 = len * sin(th) * cos(ph), up = -len * cos(th) * cos(ph);
        double psi = c.heading * kDeg;
        // e0 and n0 hold for a pole facing north; this turns them clockwise by the heading, as
        // seen from above.
        double north = n0 * cos(psi) - e0 * sin(psi), east = n0 * sin(psi) + e0 * cos(psi);
        SCOPED_TRACE(std::string(c.axes) + " pitch " + std::to_string(c.pitch) + " roll " + std::to_string(c.roll));
        EXPECT_NEAR(out.att[0], c.pitch, 1e-9);
        EXPECT_NEAR(out.att[1], c.roll, 1e-9);
        EXPECT_NEAR(out.att[2], c.heading, 1e-6);
        EXPECT_NEAR(out.IncAngle, tilt, 1e-9);
        EXPECT_NEAR(out.Ant2MeasCorrect[0], east, 1e-6);
        EXPECT_NEAR(out.Ant2MeasCorrect[1], north, 1e-6);
        EXPECT_NEAR(out.Ant2MeasCorrect[2], up, 1e-9);
        EXPECT_NEAR(hypot(hypot(out.Ant2MeasCorrect[0], out.Ant2MeasCorrect[1]), up), len, 1e-9);
        if (tilt > 0) { // the antenna leans away from the tip
            // Both offsets are negated to point from the tip to the antenna. Adding 360 before
            // fmod folds the -180 to 180 range of atan2 into 0 to 360.
            EXPECT_NEAR(out.TiltDirection, fmod(atan2(-east, -north) / kDeg + 360, 360), 1e-6);
        }
    }
}

// A leaning pole that swings while it keeps facing north turns about its
// own y and z axes; its heading stays north.
TEST_F(FusionStubTest, SwingingPoleKeepsItsHeading)
{
    Configure("FRD", Laser_Camera2, 1800);
    double th = 15 * kDeg, ph = 10 * kDeg, dpitch = 20; // deg/s
    double acc[3] = {sin(th), -sin(ph) * cos(th), -cos(ph) * cos(th)};
    IMU_MEASUREMENT imu = {};
    imu.imu_id = 1;
    imu.dt = 0.01;
    memcpy(imu.acc, acc, sizeof(acc));
    // These are the body rates of a pure pitch rate at this roll. Their heading parts, sin(roll)
    // times y and cos(roll) times z, cancel; a heading taken from z alone would drift by about
    // -3.5 degrees in the second fed here.
    imu.gyro[1] = cos(ph) * dpitch;
    imu.gyro[2] = -sin(ph) * dpitch;
    NAVI_STATE_OUT out = {};
    for (int i = 0; i < 100; i++) {
        imu.time_tag = i / 100.0;
        out = Call(&imu, &zero_gnss_, 'B');
    }
    // Shifting by 180 makes a heading just below 360 count as slightly negative, so rounding to
    // either side of north passes.
    EXPECT_NEAR(fmod(out.att[2] + 180, 360) - 180, 0, 1e-9);
}

// The simulated pole of 1.8 m plus the VKP47 antenna: a 0.5 m lean north.
TEST_F(FusionStubTest, SimulatedPoleLeansHalfAMetre)
{
    Configure("BLD", Laser_Camera2, 1800);
    double th = asin(0.5 / 1.8581);
    // x is negative because BLD points it backwards, which is a positive forward force and puts
    // the tip 0.5 m north. The lean direction is therefore 180, away from the tip.
    double acc[3] = {-sin(th), 0, -cos(th)};
    NAVI_STATE_OUT out = {};
    for (int i = 0; i < 10; i++)
        out = Imu(i / 100.0, acc);
    EXPECT_NEAR(out.IncAngle, 15.61, 0.01);
    EXPECT_NEAR(out.Ant2MeasCorrect[0], 0, 1e-9);
    EXPECT_NEAR(out.Ant2MeasCorrect[1], 0.5, 1e-9);
    EXPECT_NEAR(out.Ant2MeasCorrect[2], -sqrt(1.8581 * 1.8581 - 0.25), 1e-9);
    EXPECT_NEAR(out.TiltDirection, 180, 1e-9);
}

TEST_F(FusionStubTest, AccelerometerIsLowPassed)
{
    Configure("FRD", Laser_Camera2, 1800);
    const double level[3] = {0, 0, -1}, bump[3] = {1, 0, -1};
    // The first sample has to be taken whole. The second then gives 0.9 * 0 + 0.1 * 1 = 0.1
    // forward with z still at -1; a filter starting from zero would have z at only -0.19.
    Imu(0, level);
    NAVI_STATE_OUT out = Imu(0.01, bump); // one sample moves it by a tenth
    EXPECT_NEAR(out.att[0], atan2(0.1, 1) / kDeg, 1e-9);
}

TEST_F(FusionStubTest, LaserMisAngleEstimateEndsAfterHundredSamples)
{
    Configure("FRD", Laser_Camera2, 1800);
    ConfigLaserMisAngle(0.5, -0.25);
    ConfigLaserMisAngleEst(1);
    const double level[3] = {0, 0, -1};
    uint8_t on = 0;
    // Ninety-nine samples leave the estimate running and the hundredth switches it off. The angles
    // read back for saving are then the configured ones, unchanged.
    for (int i = 0; i < 99; i++)
        Imu(i / 100.0, level);
    GetLaserMisAngleEstConfig(&on);
    EXPECT_EQ(on, 1);
    Imu(0.99, level);
    GetLaserMisAngleEstConfig(&on);
    EXPECT_EQ(on, 0);
    uint8_t status = 0;
    double a = 0, b = 0;
    GetLaserMisAngleforSave(&status, &a, &b);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(a, 0.5);
    EXPECT_EQ(b, -0.25);
}

// Commands configure and reset while the fusion thread feeds: the thread
// sanitizer sees any state shared without the lock.
TEST_F(FusionStubTest, CommandsAndFeedRunTogether)
{
    Configure("BLD", Laser_Camera2, 1800);
    INSRTK_DebugOut = 1;
    // Run reads speed_, fake_ and the zero inputs of the fixture, so this thread must not touch
    // them before the join. The debug level is set before the thread starts for the same reason.
    std::thread feed([this] { Run(0, 2000); });
    for (int i = 0; i < 200; i++) {
        uint8_t on = 0;
        double a = 0, b = 0;
        int rod = 0;
        // Only this thread sets the rod length, so it must read back exactly even while samples
        // are being fed.
        CenteringRodConfigure(1800 + i);
        LogCenteringRodLength(&rod);
        EXPECT_EQ(rod, 1800 + i);
        INSRTKInitFast(i & 1);
        GetInitFastConfig(&on, &a, &b);
        GetPole_XYforSave(&on, &a, &b);
        if (i % 50 == 0)
            InsRtk_Reset();
        (void)ResetSINSLogic.load();
    }
    // The join has to come before the end of the test: destroying a joinable std::thread ends the
    // program, and the feed still uses the fixture.
    feed.join();
}

// Adds a simulated USB serial port to the fixture. The base SetUp runs first because opening the
// port uses root_, and TearDown undoes the two in reverse order.
class FusionStubPrint : public FusionStubTest {
protected:
    void SetUp() override
    {
        FusionStubTest::SetUp();
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
    }
    void TearDown() override
    {
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        FusionStubTest::TearDown();
    }
    SimPty usb_;
};

TEST_F(FusionStubPrint, ConfigurationPrintedOnceFromLevelOne)
{
    const double level[3] = {0, 0, -1};
    Configure("BLD", Laser_Camera2, 1800);
    Imu(0, level); // level 0: silent
    EXPECT_EQ(SimReadFor(usb_.master, 100), "");
    INSRTK_DebugOut = 1;
    // Configured again at level 1, since the first configuration was fed at level 0 and printed
    // nothing. Three calls follow, so a print repeated per call would be caught by the second
    // search, which starts at offset 1.
    Configure("BLD", Laser_Camera2, 1800);
    Imu(0.01, level);
    Epoch(0.01);
    Imu(0.02, level);
    std::string text = SimReadFor(usb_.master, 200);
    EXPECT_EQ(text.find("INSRTK config:"), 0u) << text;
    EXPECT_EQ(text.find("INSRTK config:", 1), std::string::npos) << text;
    // The part and the sensor model are printed as enumerator numbers, so renumbering either enum
    // changes this text.
    EXPECT_NE(text.find("nConfig:0x333 PartNumber:11 ImuModel:1"), std::string::npos) << text;
    EXPECT_NE(text.find("Gyro:BLD DEG Acc:BLD G"), std::string::npos) << text;
    EXPECT_NE(text.find("Rod:1800"), std::string::npos) << text;
}

} // namespace
