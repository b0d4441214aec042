/*
 * Checks how one fusion state is turned into the message records the receiver sends. Aligned
 * builds a good epoch, a test changes the few fields it is about, and EncodeInsrtkMsg2Buf or a
 * quality function is called and the global records compared. Mode, alignment flag, clock and
 * laser calibration status are globals too, and the code remembers degraded quality, held epochs
 * and calibration progress between calls. The rows of several tables are therefore sequences whose
 * order matters. SetUp and TearDown return the globals they touch to a known state.
 */
#include "module/insrtk/insrtk_message/insrtk_message.h"

#include <math.h>
#include <string.h>

#include "common/config/product.h"
#include "common/init/pending.h"
#include "common/init/pending_gnssdata.h"
#include "common/init/pending_ins.h"
#include "common/time/timer.h"
#include "support/test_root.h"

namespace {

// Radians in one degree, used to turn the angle from asin into the degrees the fusion state
// carries.
const double kDeg = M_PI / 180.0;

// A TM5R09 (antenna 0.0581 m above the rod, laser fitted, board IMU) on the
// default 1800 mm rod, aligned.
class InsrtkMessageTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        // The product is identified before the rod is configured and the aligned state set, so
        // these values come last and stay in force for the test.
        ASSERT_EQ(SetUpProductUnit("TM5R09V1.0"), 0);
        CenteringRodConfigure(1800);
        insrtk_mode = ROD;
        insrtk_init_over = 1;
        IMUSenSt.ColibStat = 4;
        // A fixed start for the millisecond clock, from which the timer values in the quality
        // table are counted.
        g_timer = 10000;
    }
    // The globals outlive the fixture, so they go back to the state of a unit that has not
    // aligned.
    void TearDown() override
    {
        insrtk_mode = ROD;
        insrtk_init_over = 0;
        IMUSenSt.ColibStat = -1;
        SetLaserAngleEstStatus(LASER_ANGLE_EST_OFF);
        TestRoot::TearDown();
    }
    static void Set3(double v[3], double a, double b, double c)
    {
        v[0] = a;
        v[1] = b;
        v[2] = c;
    }
    // A fixed epoch of the antenna 0.5 m east of the tip of the pole.
    static NAVI_STATE_OUT Aligned(void)
    {
        NAVI_STATE_OUT s{};
        s.bvalid = 1;
        s.SINSState = 5;
        // The rod of 1.8 m plus the antenna offset of 0.0581 m gives 1.8581 m. A horizontal offset
        // of 0.5 m over that length is a tilt of about 15.61 degrees, with about 1.79 m left as
        // height, which the correction below uses.
        s.IncAngle = asin(0.5 / 1.8581) / kDeg;
        s.DynamicAlignmentState = 3;
        s.InsRtkProgress = 1000;
        Set3(s.Ant2MeasCorrect, -0.5, 0, -sqrt(1.8581 * 1.8581 - 0.25));
        s.Quality = 2;
        s.LaserQuality = 0.02;
        Set3(s.pos, 30.5, 114.25, 21.5);
        s.LaserMeas.LaserDistance = 12.5;
        s.LaserMeas.LaserDataErrState = 7;
        Set3(s.att, 1.5, -15.5, 90.25);
        return s;
    }
    static M5003Info Valid(void)
    {
        // The copy is taken under the record's mutex, so it cannot mix two epochs.
        pthread_mutex_lock(&g_ValidInsPara_mutex);
        M5003Info v = g_ValidInsPara;
        pthread_mutex_unlock(&g_ValidInsPara_mutex);
        return v;
    }
};

TEST_F(InsrtkMessageTest, RecordsOfOneAlignedEpoch)
{
    Pos5003Info.PosSD[0] = 0.011;
    Pos5003Info.PosSD[1] = 0.012;
    Pos5003Info.PosSD[2] = 0.02;
    Pos5003Info.pos_type = 50;
    Pos5003Info.diff_age = 1.5f;
    NAVI_STATE_OUT s = Aligned();
    // Above the limit of 1000 on purpose: it is cut to 1000 in the caller's own state, and the
    // records then show 100, a tenth of it.
    s.InsRtkProgress = 1234;
    // Bit 16 lies above what the records carry, so 0x10010 must come out as 0x10 in 177, 178 and
    // 5009.
    s.InsRtkErrorState = 0x10010;
    EncodeInsrtkMsg2Buf(&s);
    EXPECT_EQ(s.InsRtkProgress, 1000u); // limited in place

    // Uses the shortened pi with the same order of operations, so the exact comparisons below can
    // hold. The fixture's angle was made with M_PI, which is why the check against 0.5 needs a
    // tolerance.
    double td = (1800 + 58.1) * sin(s.IncAngle * 3.1415926 / 180) * 0.001;
    EXPECT_NEAR(td, 0.5, 1e-6);
    EXPECT_EQ(CmptMsgPara.DataValid, 1);
    // The correction holds east first and north second, so its -0.5 appears in Delta_East and
    // north is 0.
    EXPECT_EQ(CmptMsgPara.Delta_North, 0);
    EXPECT_EQ(CmptMsgPara.Delta_East, -0.5);
    EXPECT_EQ(CmptMsgPara.Delta_Height, s.Ant2MeasCorrect[2]);
    EXPECT_EQ(CmptMsgPara.td, td);
    EXPECT_EQ(CmptMsgPara.Tilt_Angle, s.IncAngle);
    EXPECT_EQ(CmptMsgPara.Azimuth_Angle, 90.25);
    EXPECT_EQ(CmptMsgPara.Pitch_Angle, 1.5);
    EXPECT_EQ(CmptMsgPara.Roll_Angle, -15.5);
    EXPECT_EQ(CmptMsgPara.high, 1.8);

    M5003Info m = m5003para;
    // The first 88 bytes of the two records must be identical, so their leading fields have to
    // keep the same layout.
    EXPECT_EQ(memcmp(&m, &CmptMsgPara, 88), 0);
    EXPECT_EQ(m.Lat, 30.5);
    EXPECT_EQ(m.Lon, 114.25);
    EXPECT_EQ(m.Hgt, 21.5);
    EXPECT_EQ(m.LatSD, 0.011);
    EXPECT_EQ(m.HgtSD, 0.02);
    EXPECT_EQ(m.Ins_Quality, 1);
    EXPECT_EQ(m.Pos_Type, 50);
    EXPECT_EQ(m.QualityProcess, 100);
    EXPECT_EQ(m.Age, 1.5f);
    EXPECT_EQ(m.InsLaserQuality, 0.02);
    M5003Info v = Valid();
    EXPECT_EQ(memcmp(&v, &m, sizeof(m)), 0);

    EXPECT_EQ(M177info.IMUEnable, 1);
    EXPECT_EQ(M177info.ColibState, 4);
    EXPECT_EQ(M177info.StepProcess, 100);
    EXPECT_EQ(M177info.ErrorCode, 0x10);
    EXPECT_EQ(M177info.AngleColibState, 3);
    EXPECT_EQ(M177info.MagValid, 1);
    EXPECT_EQ(M178info.Insmode, 1);
    EXPECT_EQ(M178info.LaserSW, 1);
    EXPECT_EQ(M178info.StepProcess, 100);
    EXPECT_EQ(M178info.ErrorCode, 0x10);
    EXPECT_EQ(M5005info.PosMode, 0);
    EXPECT_EQ(M5005info.pos[2], 21.5);
    EXPECT_EQ(M5005info.att[2], 90.25);
    EXPECT_EQ(M5009info.CalibProcess, 100);
    EXPECT_EQ(M5009info.CalibState, 0);
    EXPECT_EQ(M5009info.InsErrorCode, 0x10u);
    EXPECT_EQ(M5009info.PosMode, 1);
    EXPECT_EQ(M5009info.LaserLength, 12.5f);
    EXPECT_EQ(M5009info.LaserErrCode, 7);
    // A percentage derived from LaserQuality, here 0.02, and not the accuracy class, which is 1 in
    // the 5003 record for the same epoch.
    EXPECT_EQ(M5009info.InsQuality, 100.0f);
    EXPECT_EQ(M5009info.DataValid, 1);
    EXPECT_EQ(M5009info.td, td);
    EXPECT_EQ(M5009info.TiltAngle, s.IncAngle);
    EXPECT_EQ(M5009info.high, 1.8);

    // Laser mode: the laser distance as high, 178 and 5009 say so.
    insrtk_mode = LASER;
    // The same state is encoded again, so the differences checked here come from the mode alone.
    EncodeInsrtkMsg2Buf(&s);
    EXPECT_EQ(CmptMsgPara.high, 12.5);
    EXPECT_EQ(m5003para.high, 12.5);
    EXPECT_EQ(M178info.Insmode, 0);
    EXPECT_EQ(M5009info.PosMode, 2);
}

TEST_F(InsrtkMessageTest, PositionWithoutAFusedSolution)
{
    EXPECT_EQ(m5003para.Ins_Quality, 99); // before the first fusion result
    EXPECT_EQ(Valid().Ins_Quality, 99);
    // The board's position differs from the fused 30.5, 114.25, 21.5, so the values show which
    // source was used.
    Pos5003Info.Pos2Tilt[0] = 31;
    Pos5003Info.Pos2Tilt[1] = 115;
    Pos5003Info.Pos2Tilt[2] = 40;
    NAVI_STATE_OUT s = Aligned();
    insrtk_init_over = 0;
    EncodeInsrtkMsg2Buf(&s);
    EXPECT_EQ(m5003para.Ins_Quality, 99); // not aligned yet
    EXPECT_EQ(m5003para.DataValid, 1);
    s.bvalid = 0;
    EncodeInsrtkMsg2Buf(&s);
    EXPECT_EQ(m5003para.DataValid, 0);
    EXPECT_EQ(m5003para.Lat, 31); // the board's own position
    EXPECT_EQ(m5003para.Hgt, 40);
    s.bvalid = 1;
    // A valid epoch with quality 99 keeps the fused position, but 5003 marks it invalid while
    // CmptMsgPara still calls it valid.
    s.Quality = 99;
    EncodeInsrtkMsg2Buf(&s);
    EXPECT_EQ(m5003para.DataValid, 0);
    EXPECT_EQ(CmptMsgPara.DataValid, 1);
    EXPECT_EQ(m5003para.Lat, 30.5);
}

// Laser mode keeps the last 5003 through 100 invalid epochs in a row and
// writes the 101st; a valid epoch starts the count again. Rod mode writes all.
TEST_F(InsrtkMessageTest, LaserModeHoldsThroughInvalidEpochs)
{
    Pos5003Info.Pos2Tilt[0] = 31;
    insrtk_mode = LASER;
    NAVI_STATE_OUT good = Aligned();
    NAVI_STATE_OUT bad = Aligned();
    // The invalid epoch carries its own tilt of 3, and the board's latitude is 31, so a held
    // record and a fresh one can be told apart.
    bad.bvalid = 0;
    bad.IncAngle = 3;
    // The second round starts with a valid epoch and must hold for 100 more, which fails if the
    // count is not cleared.
    for (int round = 0; round < 2; round++) {
        EncodeInsrtkMsg2Buf(&good);
        for (int i = 1; i <= 100; i++) {
            EncodeInsrtkMsg2Buf(&bad);
            ASSERT_EQ(m5003para.Lat, 30.5) << round << " " << i;
            ASSERT_EQ(Valid().Lat, 30.5);
            ASSERT_EQ(CmptMsgPara.Tilt_Angle, 3); // message 12 is not held
        }
        EncodeInsrtkMsg2Buf(&bad);
        EXPECT_EQ(m5003para.Lat, 31);
        EXPECT_EQ(m5003para.Tilt_Angle, 3);
        EXPECT_EQ(Valid().Lat, 31);
        // Once the limit is passed the record keeps following the board, so the hold does not
        // begin again on the next invalid epoch.
        EncodeInsrtkMsg2Buf(&bad);
        EXPECT_EQ(m5003para.Lat, 31);
    }
    // In rod mode a single invalid epoch after a good one is enough to replace the record.
    insrtk_mode = ROD;
    EncodeInsrtkMsg2Buf(&good);
    EncodeInsrtkMsg2Buf(&bad);
    EXPECT_EQ(m5003para.Lat, 31);
}

// Accuracy class over a sequence of states: each row advances the clock
// first, then asks.
TEST_F(InsrtkMessageTest, QualityClassAndItsRecoveryTimer)
{
    // Rows build on each other. In the first laser block quality 2 at 14900 restarts the timer,
    // quality 1 at 15899 is 999 ms later and still gives 99, and at 15900 the full 1000 ms are
    // reached. Inserting or moving a row shifts the later times.
    struct {
        uint8_t mode;
        int init_over;
        uint32_t q;
        uint32_t err;
        uint32_t advance_ms;
        uint8_t want;
    } steps[] = {
        {ROD, 1, 2, 0, 0, 1},
        {ROD, 1, 4, 0, 0, 2},
        {ROD, 1, 8, 0, 0, 3},
        {ROD, 1, 10, 0, 0, 99},          // degraded, timer at 10000
        {ROD, 1, 2, 0, 500, 99},
        {ROD, 1, 2, 0, 499, 99},         // 999 ms
        {ROD, 1, 2, 0, 1, 1},            // 1000 ms
        {ROD, 1, 4, 0, 0, 2},
        {ROD, 1, 9, 0, 0, 99},           // degraded, timer at 11000
        {ROD, 1, 4, 0, 900, 99},         // not good enough: restarts the timer
        {ROD, 1, 2, 0, 900, 99},         // 900 ms since the restart
        {ROD, 1, 2, 0, 100, 1},
        {ROD, 1, 2, 1u << 1, 0, 1},      // held errors keep the class
        {ROD, 1, 50, 1u << 13, 0, 1},
        {ROD, 1, 50, 1u << 2, 0, 1},
        {ROD, 0, 2, 0, 0, 99},           // not aligned
        {ROD, 1, 50, 1u << 1, 0, 1},     // the kept result untouched by it
        {ROD, 1, 50, 1u << 3, 0, 99},    // other bits do not hold: degraded
        {ROD, 0, 2, 0, 0, 99},           // not aligned: degraded flags cleared
        {ROD, 1, 2, 0, 0, 1},
        {LASER, 1, 0, 0, 0, 0},          // laser mode: the quality itself
        {LASER, 1, 2, 0, 0, 2},
        {LASER, 1, 5, 0, 0, 3},
        {LASER, 1, 6, 0, 0, 99},         // degraded
        {LASER, 1, 2, 0, 2000, 99},      // 2 is not good enough to recover
        {LASER, 1, 1, 0, 999, 99},
        {LASER, 1, 1, 0, 1, 1},
        {LASER, 1, 30, 0, 0, 99},        // laser degraded, timer at 15900
        {ROD, 1, 10, 0, 600, 99},        // rod degraded: restarts the shared timer
        {LASER, 1, 1, 0, 600, 99},       // 600 ms since the rod restart
        {LASER, 1, 1, 0, 400, 1},
    };
    int i = 0;
    for (const auto &c : steps) {
        insrtk_mode = c.mode;
        insrtk_init_over = c.init_over;
        g_timer += c.advance_ms;
        // A new state for each step, so what carries over from row to row is kept by the code
        // under test and by the clock.
        NAVI_STATE_OUT s = Aligned();
        s.Quality = c.q;
        s.InsRtkErrorState = c.err;
        EXPECT_EQ(GetInsrtkQuality(&s), c.want) << "step " << i;
        i++;
    }
}

TEST_F(InsrtkMessageTest, QualityPercentage)
{
    // Between 2.0 and 6.0 the rod rows fall from 75 to 25, which is 12.5 per unit: 3.0 gives 62.5
    // and 5.0 gives 37.5, expected as 62 and 37, so fractions are cut and not rounded. NAN and
    // INFINITY must end at 0.
    struct {
        uint8_t mode;
        double x;
        uint8_t want;
    } cases[] = {
        {LASER, 0.0, 100}, {LASER, 0.2, 100},  {LASER, 0.21, 100}, {LASER, 0.30, 77}, {LASER, 0.36, 62},
        {LASER, 0.46, 37}, {LASER, 0.6, 24},  {LASER, 5.0, 13},   {LASER, 10.0, 0},  {LASER, 11.0, 0},
        {ROD, 0.49, 100},  {ROD, 1.25, 87},    {ROD, 2.0, 75},     {ROD, 3.0, 62},    {ROD, 5.0, 37},
        {ROD, 6.0, 25},    {ROD, 50.0, 13},    {ROD, 102.0, 0},    {ROD, 500.0, 0},   {ROD, NAN, 0},
        {LASER, INFINITY, 0},
    };
    for (const auto &c : cases) {
        insrtk_mode = c.mode;
        NAVI_STATE_OUT s = Aligned();
        // Both modes take their input from LaserQuality; the mode changes the scale, so 0.46 is 37
        // with the laser and 0.49 still 100 with the rod.
        s.LaserQuality = c.x;
        EXPECT_EQ(GetInsrtkQuality_New(&s), c.want) << (int)c.mode << " " << c.x;
    }
}

TEST_F(InsrtkMessageTest, CalibrationStateOf5009)
{
    // Alignment states 1 and 2 are passed on and 3 becomes 0, unless shaking turns the result into
    // 3. Rod mode without fast init ignores shaking, so bit 12 in the first row still gives 1,
    // while laser mode reports it even with fast init off.
    struct {
        uint8_t fast;
        uint8_t mode;
        uint8_t imu_kind;
        int dyn;
        uint32_t err;
        int8_t want;
    } cases[] = {
        {0, ROD, 1, 1, 1u << 12, 1}, // rod without fast init: the alignment state only
        {0, ROD, 0, 2, 0, 2},
        {0, ROD, 0, 3, 0, 0},
        {1, ROD, 0, 1, 0, 1},
        {1, ROD, 1, 1, 0, 3}, // an external module shaking
        {1, ROD, 1, 2, 0, 2},
        {1, ROD, 0, 0, 1u << 12, 3},
        {1, ROD, 0, 3, 0, 0},
        {0, LASER, 1, 1, 0, 3},
        {0, LASER, 0, 3, 1u << 11, 0},
    };
    for (const auto &c : cases) {
        // Set for every row, because fast init stays in the library and would otherwise carry over
        // from the row before.
        INSRTKInitFast(c.fast);
        insrtk_mode = c.mode;
        DevInfo.insType = c.imu_kind;
        NAVI_STATE_OUT s = Aligned();
        s.DynamicAlignmentState = c.dyn;
        s.InsRtkErrorState = c.err;
        EncodeInsrtkMsg2Buf(&s);
        EXPECT_EQ(M5009info.CalibState, c.want) << (int)c.fast << (int)c.mode << (int)c.imu_kind << c.dyn;
    }
}

TEST_F(InsrtkMessageTest, LaserCalibrationStatusOf5002)
{
    // The rows are a sequence: the turn-on status leaves the last values standing, -1 and 0 at
    // first and 5 and 50 later. While estimating, no points give 10 and three give 70, which is 20
    // a point; seven would make 150 by that count, and 50 is expected.
    struct {
        int est;
        uint8_t points;
        int8_t state;
        uint8_t step;
    } steps[] = {
        {LASER_ANGLE_EST_OFF, 0, -1, 0},   {LASER_ANGLE_EST_TURN_ON, 0, -1, 0}, // as it was
        {LASER_ANGLE_EST_ON, 0, 5, 10},    {LASER_ANGLE_EST_ON, 3, 5, 70},
        {LASER_ANGLE_EST_ON, 7, 5, 50},    {LASER_ANGLE_EST_TURN_ON, 8, 5, 50},
        {LASER_ANGLE_EST_SUCCESS, 9, 4, 100}, {LASER_ANGLE_EST_TURN_OFF, 9, -1, 0},
    };
    for (const auto &c : steps) {
        SetLaserAngleEstStatus(c.est);
        NAVI_STATE_OUT s = Aligned();
        s.MisAnglePointCount = c.points;
        // Here bit 17 must drop out, leaving 4. The error code and the point count are expected to
        // follow the epoch in each row, whatever the calibration status is.
        s.InsRtkErrorState = 0x20004;
        EncodeInsrtkMsg2Buf(&s);
        EXPECT_EQ(M5002info.LaserParaCalibrationState, c.state) << c.est << " " << (int)c.points;
        EXPECT_EQ(M5002info.StepProcess, c.step) << c.est << " " << (int)c.points;
        EXPECT_EQ(M5002info.PointCount, c.points);
        EXPECT_EQ(M5002info.ErrorCode, 4);
    }
}

} // namespace
