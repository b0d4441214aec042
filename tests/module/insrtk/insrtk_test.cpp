/*
 * Builds raw IMU and GNSS frames, passes them through the decoder or straight into the queues,
 * runs the fusion feed and checks what it publishes. Most tests call the feed step by hand, so the
 * moment of fusion is under their control; the thread tests start the real worker instead. The
 * board feed reads one message list, while the module feed pairs samples and epochs from two
 * rings. The queues must exist and insrtk_init_ok must be set before frames are sent, which
 * SetUp() or the worker takes care of. Much of the state is global, so some tests put flags back
 * at their end.
 */
#include "module/insrtk/insrtk.h"

#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "analysis/oemanalysis/binarylog.h"
#include "analysis/oemanalysis/stream_builders.h"
#include "common/config/product.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "module/insrtk/fusion_stub/fusion_stub.h"
#include "module/insrtk/ins_raw_units.h"
#include "module/insrtk/insrtk_init.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "platform/platform.h"
#include "support/shell.h"
#include "support/test_root.h"
#include "support/unit_port.h"
#include "support/wait.h"
#include "upgrade/bt_upgrade.h"

namespace {

// Takes the path as the unit knows it, unlike unlink() and stat() below, which get theirs through
// Real().
bool Exists(const char *unit_path)
{
    return PlatAccess(unit_path, F_OK) == 0;
}

// Fields past the end of a short body are left out.
template <typename T> void Put(Bytes *b, size_t off, T v)
{
    // A field is written whole or not at all, so a shortened body never ends in half a value.
    // Copying bytes also allows odd offsets, such as the time at 13 in a module body.
    if (off + sizeof(v) <= b->size())
        memcpy(b->data() + off, &v, sizeof(v));
}

// A board IMU body as the board lays it out (units of ins_raw_units.h).
struct Imu {
    uint8_t id = 1;
    uint32_t fiq = 1000;
    double t = 100.0;
    // 4096 counts are 1 g, so the default sample is a level unit at rest with -1 g on the third
    // axis.
    int16_t acc[3] = {0, 0, -4096};
    int16_t gyro[3] = {0, 0, 0};
    uint8_t temp_lo = 0, temp_hi = 0;
    uint32_t period = kInsRawFiqPeriodNs;
    size_t len = INS_IMU_BODY_LEN;
};

Bytes ImuBody(const Imu &m)
{
    Bytes b(m.len, 0);
    // Set by index without the length check of Put(), so len has to reach past this byte. The same
    // holds for the solution and satellite bytes of an epoch.
    b[INS_IMU_ID] = m.id;
    Put(&b, INS_IMU_FIQ, m.fiq);
    // Matches the 10 ms between the samples that Tick() sends.
    Put(&b, INS_IMU_DT, 0.01);
    Put(&b, INS_IMU_TIME, m.t);
    for (int i = 0; i < 3; i++) {
        Put(&b, INS_IMU_ACC + 2 * i, m.acc[i]);
        Put(&b, INS_IMU_GYRO + 2 * i, m.gyro[i]);
    }
    Put(&b, INS_IMU_TEMP_LO, m.temp_lo);
    Put(&b, INS_IMU_TEMP_HI, m.temp_hi);
    Put(&b, INS_IMU_PERIOD, m.period);
    return b;
}

struct Epoch {
    uint32_t fiq = 1000;
    uint8_t sol = INS_GNSS_SOL_FIXED;
    double t = 100.0;
    double vel_n = 0.03; // the antenna moves
    // Variances, not deviations: the roots are 0.01, 0.02 and 0.03.
    double var[3] = {1e-4, 4e-4, 9e-4};
    double vel_var[3] = {1e-4, 1e-4, 4e-4};
    uint32_t period = kInsRawFiqPeriodNs;
    size_t len = INS_GNSS_BODY_LEN;
};

Bytes EpochBody(const Epoch &e)
{
    Bytes b(e.len, 0);
    Put(&b, INS_GNSS_FIQ, e.fiq);
    // Put() writes as many bytes as its argument's type has, so the cast fixes the width of the
    // field at four bytes.
    Put(&b, INS_GNSS_FLAGS, (uint32_t)kInsGnssFlagValid);
    b[INS_GNSS_SOLUTION] = e.sol;
    b[INS_GNSS_SATS] = 20;
    Put(&b, INS_GNSS_HDOP, 0.8);
    Put(&b, INS_GNSS_TIME, e.t);
    const double pos[3] = {30.5, 114.25, 20.0}, vel[3] = {e.vel_n, 0, 0};
    for (int i = 0; i < 3; i++) {
        Put(&b, INS_GNSS_POS + 8 * i, pos[i]);
        Put(&b, INS_GNSS_VEL + 8 * i, vel[i]);
        Put(&b, INS_GNSS_POS_VAR + 8 * i, e.var[i]);
        Put(&b, INS_GNSS_VEL_VAR + 8 * i, e.vel_var[i]);
    }
    Put(&b, INS_GNSS_PERIOD, e.period);
    return b;
}

// One whole frame through the board-stream decoder, which hands 2364/2365
// frames to the fusion's message list.
void Decode(const Bytes &bytes)
{
    // Static, so two threads must not decode at the same time. It is cleared on each call, which
    // keeps a broken frame from running into the next one.
    static BinaryMsg f;
    memset(&f, 0, sizeof(f));
    MessageType type = {};
    uint8_t window[4] = {0, 0, 0, 0};
    for (uint8_t c : bytes) {
        DecodeNovatelFormatMsg((char)c, &f, &type, window);
        // Shifted after the decoder has seen the byte, so on each call the window holds the three
        // bytes before the current one. After AA 44 12 it reads AA, 44, 12, and the fourth place
        // stays 0.
        window[0] = window[1];
        window[1] = window[2];
        window[2] = c;
    }
}

class InsFeedTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
        MakeDirs("/app");
        INSRTKCONFIGINFO cfg = {};
        cfg.nConfig = 0x333;
        cfg.PartNumber = Laser_Camera2;
        cfg.ImuModel = SMI230;
        // The biases set here come back in BiasFilesRefresh as the contents of the two bias files.
        cfg.InitINSRTKBias[0][2] = 0.125;
        cfg.InitINSRTKBias[1][0] = 0.01;
        cfg.InitINSRTKBias[1][1] = 0.02;
        // Four bytes: three letters and the terminating zero.
        memcpy(cfg.GyroAxialDirection, "BLD", 4);
        memcpy(cfg.AccAxialDirection, "BLD", 4);
        CenteringRodConfigure(1800);
        INSRTKConfigure(cfg);
        // The worker thread is not running in most tests, so the list it would create and the
        // ready flag it would set are provided here.
        insrtk_msg_queue = msg_buffer_init();
        ASSERT_NE(insrtk_msg_queue, nullptr);
        insrtk_init_ok = 1;
    }
    // Leaves the frame in the message list; nothing is fused until a feed step takes it.
    void SendImu(const Imu &m) { Decode(NovFrame(INS_RAW_IMU_MSG, ImuBody(m), 2300, (uint32_t)(m.t * 1000))); }
    void SendEpoch(const Epoch &e) { Decode(NovFrame(INS_RAW_GNSS_MSG, EpochBody(e), 2300, (uint32_t)(e.t * 1000))); }
    // Runs the queued messages through the feed; how many it took.
    int Drain()
    {
        int n = 0;
        // A step also returns more than 0 for a message it drops, so the count is of messages
        // taken, not of samples fused.
        while (InsBoardFeedStep() > 0)
            n++;
        return n;
    }
    NAVI_STATE_OUT State()
    {
        NAVI_STATE_OUT s;
        InsrtkStateOutGet(&s);
        return s;
    }
    IMU_MEASUREMENT LastImu()
    {
        IMU_MEASUREMENT imu;
        InsLastInputGet(&imu, nullptr);
        return imu;
    }
    // One 100 Hz tick: a level sample and, every tenth, an epoch.
    void Tick(int i, uint8_t sol = INS_GNSS_SOL_FIXED)
    {
        Imu m;
        // 18 interrupts of 560 us are 10.08 ms, close to one tick. Tick 29 therefore carries 1000
        // + 29 * 18 = 1522.
        m.fiq = 1000 + (uint32_t)i * 18;
        m.t = 100 + i / 100.0;
        SendImu(m);
        // The epoch follows a sample with the same time tag, so ticks 0, 10 and 20 each send two
        // frames.
        if (i % 10 == 0) {
            Epoch e;
            e.t = m.t;
            e.sol = sol;
            SendEpoch(e);
        }
    }
};

TEST_F(InsFeedTest, BoardSampleConversion)
{
    // Acceleration is counts / 4096 and the rate is counts / 32.77. The temperature is an 11-bit
    // signed number, hi * 8 + lo / 32, in steps of 0.125 from 23: 2 and 64 give 18, so 25.25.
    // Values above 1023 wrap to negative, so 255 and 224 give 2047 - 2048 = -1 and 22.875.
    struct Case {
        int16_t acc, gyro;
        uint8_t lo, hi;
        double acc_g, gyro_dps, temp_c;
    } cases[] = {
        {4096, 0, 0, 0, 1.0, 0.0, 23.0},
        {-4096, 1000, 64, 2, -1.0, 30.515715593530668, 25.25},  // t = 18
        {-32768, -32768, 0, 128, -8.0, -999.938968568813, -105.0},          // t = 1024: -1024
        {32767, 32767, 224, 255, 7.999755859375, 999.908452853219, 22.875}, // t = 2047: -1
    };
    for (const Case &c : cases) {
        Imu m;
        m.acc[0] = c.acc;
        m.gyro[2] = c.gyro;
        m.temp_lo = c.lo;
        m.temp_hi = c.hi;
        SendImu(m);
        ASSERT_EQ(Drain(), 1);
        IMU_MEASUREMENT imu = LastImu();
        EXPECT_DOUBLE_EQ(imu.acc[0], c.acc_g) << c.acc;
        EXPECT_NEAR(imu.gyro[2], c.gyro_dps, 1e-3) << c.gyro;
        EXPECT_DOUBLE_EQ(imu.temp[0], c.temp_c) << (int)c.hi << "/" << (int)c.lo;
        EXPECT_EQ(imu.rawIMUData[0], (uint8_t)c.acc);
        // The third gyro word's high byte is at index 13 = 8 + 4 + 1, so the gyro block starts 8
        // bytes after the accelerometer block.
        EXPECT_EQ(imu.rawIMUData[13], (uint8_t)(c.gyro >> 8)) << "15 raw bytes from body offset 21";
        EXPECT_DOUBLE_EQ(imu.time_tag, 100.0);
    }
}

// The interrupt time: with a 40-byte body the period it carries (taken from
// the first sample), with a longer one the fixed 560 us.
TEST_F(InsFeedTest, SampleInterruptTime)
{
    struct Case {
        size_t len;
        uint32_t period;
        double fiq_time;
    } cases[] = {
        {40, 500000, 1000 * 500e-6},
        {44, 500000, 1000 * 0.00056},
        {40, 700000, 1000 * 500e-6}, // the period is read once
    };
    // The rows share one feed, which the last one needs: its 700000 ns are ignored because the
    // first sample already set 500 us. 1000 interrupts give 0.5 s there and 0.56 s with the longer
    // body.
    for (const Case &c : cases) {
        Imu m;
        m.len = c.len;
        m.period = c.period;
        SendImu(m);
        ASSERT_EQ(Drain(), 1);
        EXPECT_DOUBLE_EQ(LastImu().fiq_time, c.fiq_time) << c.len;
        EXPECT_EQ(fiq_counter, 1000u);
    }
}

TEST_F(InsFeedTest, EpochConversion)
{
    Epoch e;
    e.fiq = 2000;
    // In nanoseconds: 400 us times 2000 interrupts gives the 0.8 s expected at the end.
    e.period = 400000;
    SendEpoch(e);
    ASSERT_EQ(Drain(), 1);
    GNSS_MEASUREMENT g;
    InsLastInputGet(nullptr, &g);
    EXPECT_EQ(g.gnss_fiq, 2000u);
    EXPECT_EQ(g.dopvtrtk, INS_GNSS_SOL_FIXED);
    EXPECT_EQ(g.nSm, 20);
    EXPECT_DOUBLE_EQ(g.pos[1], 114.25);
    EXPECT_DOUBLE_EQ(g.vel[0], 0.03);
    // The matrices are stored as a packed triangle, row by row: (0), (1, 2), (3, 4, 5). The
    // diagonal is therefore at 0, 2 and 5.
    const int diag[3] = {0, 2, 5};
    for (int i = 0; i < 3; i++) {
        EXPECT_DOUBLE_EQ(g.pos_var[diag[i]], e.var[i]);
        EXPECT_DOUBLE_EQ(g.pos_std[diag[i]], sqrt(e.var[i])) << "standard deviation, not the variance";
        EXPECT_DOUBLE_EQ(g.vel_std[diag[i]], sqrt(e.vel_var[i]));
    }
    // Index 1 is off the diagonal. The body carries three variances and no covariances, so it must
    // stay 0.
    EXPECT_DOUBLE_EQ(g.pos_std[1], 0.0);
    EXPECT_DOUBLE_EQ(g.fiq_time, 2000 * 400e-6);
    // The stand-in sees 1 cm / 2 cm: quality from the horizontal deviation.
    EXPECT_NE(State().Quality, 99u);
}

// Only samples whose id has low nibble 1 or 2 reach the library; for the
// others the state stays all zero. The marks in the high bits do not count.
TEST_F(InsFeedTest, SampleKindByIdLowNibble)
{
    struct Case {
        uint8_t id;
        bool fused;
    } cases[] = {{1, true}, {2, true}, {0x41, true}, {0, false}, {3, false}, {0x0F, false}, {0x40, false}};
    NAVI_STATE_OUT zero;
    // Cleared as raw memory because the comparison below covers padding bytes as well.
    memset(&zero, 0, sizeof(zero));
    // The fused rows come first on purpose of the check: by the time id 0 arrives the state is
    // filled, so reading zeros means that such a sample clears the published state instead of
    // leaving the old one. 0x41 passes since its low nibble is 1, while 0x40 has 0.
    for (const Case &c : cases) {
        Imu m;
        m.id = c.id;
        SendImu(m);
        ASSERT_EQ(Drain(), 1);
        NAVI_STATE_OUT s = State();
        EXPECT_EQ(memcmp(&s, &zero, sizeof(s)) != 0, c.fused) << (int)c.id;
    }
}

// Lengths are checked before fields are read: short bodies and elements
// longer than their buffer are taken off the list and dropped.
TEST_F(InsFeedTest, ShortFramesDropped)
{
    Imu short_imu;
    // One byte less than the 40-byte body that SampleInterruptTime sends successfully.
    short_imu.len = 39;
    SendImu(short_imu);
    Epoch short_epoch;
    short_epoch.len = 125;
    SendEpoch(short_epoch);
    // A type word plus one byte more than the message buffer holds. The type is a valid one, so
    // the length is the sole reason to drop it.
    char big[4 + INSRTK_BUF_LEN + 1] = {};
    int32_t type = INS_RAW_IMU_MSG;
    memcpy(big, &type, 4);
    insrtk_msg_queue->sendmsg(insrtk_msg_queue, 0, 0, big, sizeof(big));
    insrtk_msg_queue->sendmsg(insrtk_msg_queue, 0, 0, nullptr, 0);
    // Two short bodies, one oversized element and one empty one. Taking them off the list matters
    // as much as refusing them, since a bad element left at the head would hold up those behind
    // it.
    EXPECT_EQ(Drain(), 4);
    IMU_MEASUREMENT imu;
    GNSS_MEASUREMENT g;
    InsLastInputGet(&imu, &g);
    // The built frames carry interrupt count 1000, so a 0 shows that none of them was stored as
    // input.
    EXPECT_EQ(imu.imu_fiq, 0u);
    EXPECT_EQ(g.gnss_fiq, 0u);
    EXPECT_EQ(insrtk_msg_encode_ok, 0);
}

// The rebuild appends its 12 bytes only when they fit the given buffer.
TEST_F(InsFeedTest, RebuildNeedsRoom)
{
    Bytes f = NovFrame(INS_RAW_IMU_MSG, ImuBody(Imu()));
    struct Case {
        // The size told to the function, not the real size of the buffer. The first row has
        // exactly the room needed, the second is one byte short, and the last is smaller than a
        // frame header.
        size_t size;
        uint16_t ret;
    } cases[] = {{f.size() + 12, (uint16_t)(f.size() + 12)}, {f.size() + 11, 0}, {f.size(), 0}, {20, 0}};
    for (const Case &c : cases) {
        Bytes buf = f;
        // The real buffer has room for the 12 bytes in each row and is filled with 0xEE, so a
        // write beyond the stated size shows up in the comparison instead of damaging memory.
        buf.resize(f.size() + 12, 0xEE);
        Bytes before = buf;
        // Set again for each row because a successful rebuild clears it.
        g_BaseStation_Switch = 1;
        EXPECT_EQ(ReBuildImuMsg(buf.data(), c.size), c.ret) << c.size;
        if (c.ret == 0) {
            EXPECT_EQ(buf, before) << "untouched";
            EXPECT_EQ(g_BaseStation_Switch, 1) << "flag kept for the next frame";
        } else {
            EXPECT_EQ(buf[buf.size() - 6], 1) << "base-moved byte";
            // A CRC run over data and its own CRC gives 0, so the CRC sits right before the last
            // byte. The base-moved byte at size - 6 is then the last one it covers.
            EXPECT_EQ(RefCrc32(buf.data(), buf.size() - 1), 0u);
            EXPECT_EQ(g_BaseStation_Switch, 0);
        }
    }
    g_BaseStation_Switch = 0;
}

// The calibration state follows the alignment: -1 before, 0 in stage 1, 3 in
// 2, 2 then 3 through the shake and rotation of stage 3, 4 at stage 5; the
// pole offsets are saved once then.
TEST_F(InsFeedTest, CalibrationStages)
{
    std::vector<int> seen;
    int i = 0;
    // The tick number runs on across calls, so time never jumps back between phases. The state is
    // read after each message, not after each tick, to catch short stages, and repeats are left
    // out of the list.
    auto run = [&](int n, uint8_t sol) {
        for (int k = 0; k < n; k++, i++) {
            Tick(i, sol);
            while (InsBoardFeedStep() > 0)
                if (seen.empty() || seen.back() != IMUSenSt.ColibStat)
                    seen.push_back(IMUSenSt.ColibStat);
        }
    };
    run(150, INS_GNSS_SOL_SINGLE); // stage 1 after 1 s of samples, no fix
    EXPECT_EQ(State().SINSState, 1);
    EXPECT_EQ(insrtk_init_over, 0);
    run(1000, INS_GNSS_SOL_FIXED);
    EXPECT_EQ(State().SINSState, 5);
    EXPECT_EQ(seen, (std::vector<int>{-1, 0, 3, 2, 3, 4}));
    EXPECT_EQ(insrtk_init_over, 1);
    EXPECT_EQ(IMUUsingStat, 1);
    EXPECT_EQ(ReadFile("/app/Pole_XY.ini"), "PoleXY:0.000000,0.000000\r\n");

    // A second using state makes the stage unknown.
    ASSERT_EQ(InsSampleRecordStep(2), 0);
    // The first call moved the record on to state 2, so asking for the same step again is refused.
    EXPECT_EQ(InsSampleRecordStep(2), -1);
    run(1, INS_GNSS_SOL_FIXED);
    EXPECT_EQ(IMUSenSt.ColibStat, -1);
}

// Bias files at the first message with a valid bias, then at every 30,002nd.
TEST_F(InsFeedTest, BiasFilesRefresh)
{
    int i = 0;
    // The limit of 2000 ticks, 20 s of data, ends the loop if the bias never becomes valid; the
    // assertion after it then reports that.
    while (!Exists("/app/SmoothedGyroBias.ini") && i < 2000) {
        Tick(i++);
        Drain();
    }
    ASSERT_TRUE(State().bIMUBiasValid);
    EXPECT_EQ(ReadFile("/app/SmoothedGyroBias.ini"), "SmoothedGyroBias:0.125000\r\n");
    EXPECT_EQ(ReadFile("/app/SmoothedAccBias.ini"), "SmoothedAccBias:0.010000,0.020000\r\n");
    // Removed so that its return marks the next write; a rewrite with equal contents would not be
    // visible otherwise.
    ASSERT_EQ(unlink(Real("/app/SmoothedGyroBias.ini").c_str()), 0);
    // Straight into the list: the rebuilt sample as the decoder posts it.
    InsrtkMsg rec = {};
    rec.insrtktype = INS_RAW_IMU_MSG;
    Bytes f = NovFrame(INS_RAW_IMU_MSG, ImuBody(Imu()));
    memcpy(rec.Insrtk_buf, f.data(), f.size());
    // The whole buffer is offered as room, and the returned length includes the 12 added bytes.
    // The list element is 4 bytes longer still, for the type word in front.
    uint16_t len = ReBuildImuMsg((uint8_t *)rec.Insrtk_buf, sizeof(rec.Insrtk_buf));
    // The write that ended the loop above counts as message 1, so these are 2 to 30,002, and the
    // one sent afterwards is 30,003. Taking each message at once keeps the list from filling up.
    for (int k = 0; k < 30001; k++) {
        insrtk_msg_queue->sendmsg(insrtk_msg_queue, 0, 0, &rec, len + 4);
        ASSERT_EQ(InsBoardFeedStep(), 1);
    }
    EXPECT_FALSE(Exists("/app/SmoothedGyroBias.ini")) << "not before message 30,003";
    insrtk_msg_queue->sendmsg(insrtk_msg_queue, 0, 0, &rec, len + 4);
    ASSERT_EQ(InsBoardFeedStep(), 1);
    EXPECT_TRUE(Exists("/app/SmoothedGyroBias.ini"));
}

// A library that keeps reporting an error gets one reset per 2 s, whose
// cause is logged; the board is asked for 10 Hz RTK at each.
TEST_F(InsFeedTest, AutomaticResetRateLimited)
{
    SimPty data;
    ASSERT_EQ(OpenUnitPort(&data, root_, "/dev/ttyS4", &GNSSCOM2Info, 0), 0);
    // Makes the library report its error. With the switch off again at 20000, no reset follows
    // even though 8 s have passed since the last one.
    INSFake = 1;
    auto resets_at = [&](uint32_t ms) {
        // Time is set by hand, so the 2 s limit is tested without waiting. All 20 ticks of a call
        // see the same time, which gives the feed many chances to reset more than once.
        g_timer = ms;
        for (int k = 0; k < 20; k++) {
            Tick(k);
            Drain();
        }
        std::string out = SimReadFor(data.master, 50);
        size_t n = 0;
        for (size_t p = out.find("set rtkfreq 10\r\n"); p != std::string::npos; p = out.find("set rtkfreq 10\r\n", p + 1))
            n++;
        return n;
    };
    // The limit counts from the last reset and includes its end: 11999 is 1999 ms after 10000 and
    // too early, 12000 is allowed, and 12500 is just 500 ms after that one.
    EXPECT_EQ(resets_at(10000), 1u);
    EXPECT_EQ(resets_at(11999), 0u);
    EXPECT_EQ(resets_at(12000), 1u);
    EXPECT_EQ(resets_at(12500), 0u);
    INSFake = 0;
    EXPECT_EQ(resets_at(20000), 0u);
    EXPECT_NE(Logs().find("bits 0x0010"), std::string::npos);
    CloseUnitPort(&data, &GNSSCOM2Info);
}

// The laser mis-angle estimation runs from "turn on" to its end after the
// IMU samples: the angles are saved and the survey mode is laser; the rod
// pixel of the camera point is the configured one in rod mode.
TEST_F(InsFeedTest, LaserMisAngleAndCameraPoint)
{
    RodPixelX = 640;
    RodPixelY = 360;
    Tick(0);
    Drain();
    PointInfo p;
    GetVisualPointResult(&p);
    EXPECT_EQ(p.RodPoint_Pixel_u, 640);
    EXPECT_EQ(p.RodPoint_Pixel_v, 360);

    // A request, not a state: it turns into ON when the feed handles the next sample, so a tick
    // and a drain are needed before the check. Turning off works the same way.
    SetLaserAngleEstStatus(LASER_ANGLE_EST_TURN_ON);
    Tick(1);
    Drain();
    EXPECT_EQ(GetLaserAngleEstStatus(), LASER_ANGLE_EST_ON);
    EXPECT_EQ(insrtk_mode, LASER);
    // The bound keeps a stuck estimation from looping forever; the status would still be ON then,
    // and the check for SUCCESS fails.
    for (int i = 2; i < 150 && GetLaserAngleEstStatus() == LASER_ANGLE_EST_ON; i++) {
        Tick(i);
        Drain();
    }
    EXPECT_EQ(GetLaserAngleEstStatus(), LASER_ANGLE_EST_SUCCESS);
    GetVisualPointResult(&p);
    EXPECT_EQ(p.RodPoint_Pixel_u, 0) << "laser mode: the laser's pixel";
    // rfind() from position 0 tests the beginning of the text, since the angles themselves are not
    // compared.
    EXPECT_EQ(ReadFile("/app/LaserConfig.ini").rfind("LaserAngle:", 0), 0u);

    SetLaserAngleEstStatus(LASER_ANGLE_EST_TURN_OFF);
    Tick(200);
    Drain();
    EXPECT_EQ(GetLaserAngleEstStatus(), LASER_ANGLE_EST_OFF);
    // The mode is global and the estimation changed it, so it is put back to rod.
    insrtk_mode = ROD;
}

// The recording holds the frames fed to the library, whole and in arrival
// order; a second open is refused, a failed one leaves it off.
TEST_F(InsFeedTest, DebugRecording)
{
    MakeDirs("/mnt/mmc/mmcblk0");
    const char *path = "/mnt/mmc/mmcblk0/insrtk0001_5.bin";
    // Cleared first, so that ENOENT must come from this open. The return values are 0 for opened,
    // 1 for already recording and -1 for failed; closing with nothing open gives -1 too.
    errno = 0;
    EXPECT_EQ(InsrtkDebugRecordOpen("/mnt/none/insrtk.bin"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(InsrtkDebugRecordClose(), -1);
    ASSERT_EQ(InsrtkDebugRecordOpen(path), 0);
    EXPECT_EQ(InsrtkDebugRecordOpen(path), 1);
    for (int i = 0; i < 25; i++)
        Tick(i);
    // Too short to be fused, so it must not appear in the file. The same goes for the tick sent
    // after the close.
    Imu bad;
    bad.len = 30;
    SendImu(bad);
    Drain();
    EXPECT_EQ(InsrtkDebugRecordClose(), 0);
    Tick(30);
    Drain();
    struct stat st;
    ASSERT_EQ(stat(Real(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Walks the file frame by frame: sync bytes, a 28-byte header with the id at 4 and the body
    // length at 8, then the body and a 4-byte CRC. One byte too many or too few makes the next
    // sync check fail. The frame CRC starts from 0 and is not inverted, while zlib inverts at both
    // ends, so the start value and the final ~ cancel that.
    std::string py = "import sys,zlib,struct\n"
                     "d=open(sys.argv[1],'rb').read();i=0;out=[]\n"
                     "while i<len(d):\n"
                     " assert d[i:i+3]==b'\\xaa\\x44\\x12',i\n"
                     " n=28+struct.unpack_from('<H',d,i+8)[0]\n"
                     " crc=~zlib.crc32(d[i:i+n],0xFFFFFFFF)&0xFFFFFFFF\n"
                     " assert crc==struct.unpack_from('<I',d,i+n)[0],i\n"
                     " out.append(str(struct.unpack_from('<H',d,i+4)[0]));i+=n+4\n"
                     "print(' '.join(out))\n";
    WriteFile("/tmp/parse.py", py);
    std::string ids = ShellOutput("python3 " + Real("/tmp/parse.py") + " " + Real(path));
    std::string want;
    for (int i = 0; i < 25; i++)
        want += i % 10 == 0 ? "2364 2365 " : "2364 ";
    // Replaces the trailing blank by the newline that print() adds.
    want.back() = '\n';
    EXPECT_EQ(ids, want);
}

// Readers get whole copies while the fusion thread writes.
TEST_F(InsFeedTest, SharedRecordsReadWhole)
{
    std::atomic<bool> done{false};
    std::thread feed([&] {
        for (int i = 0; i < 400; i++) {
            Tick(i);
            Drain();
        }
        done = true;
    });
    uint64_t last = 0;
    double p[3];
    while (!done) {
        GpsPPSTime_S t;
        GetInsTime(&t);
        // Week and milliseconds joined into one rising number. Mixing the old part of one with the
        // new part of the other could make it step back, which the check below would catch. The
        // ull constant keeps the product out of 32 bits, where it would overflow.
        uint64_t v = (uint64_t)t.gpsWeek * 604800000ull + t.gpsWeekMs;
        EXPECT_GE(v, last);
        last = v;
        InsSampleRecordSetSample(2);
        SAMPLE_RECORD r;
        InsSampleRecordGet(&r);
        const double target[3] = {1, 2, 3};
        SetVisualTargetPoint(target);
        GetVisualTargetPoint(p);
        EXPECT_EQ(p[2], 3.0);
        PointInfo pi;
        GetVisualPointResult(&pi);
    }
    feed.join();
    // Without this, a time that stayed 0 throughout would pass the comparison above.
    EXPECT_NE(last, 0u);
}

// The thread sleeps until frames come, fuses them, wakes for nothing while
// idle and ends when an upgrade starts.
TEST_F(InsFeedTest, ThreadWaitsOnFrames)
{
    // The worker makes its own list and sets the ready flag itself, so what SetUp() prepared is
    // taken away first. Frames are sent after the flag is back, when there is a list to take them.
    dispose_msg_buffer(insrtk_msg_queue);
    insrtk_msg_queue = nullptr;
    insrtk_init_ok = 0;
    ASSERT_EQ(StartWorkThread(InsRtkHandleThread, nullptr, 256 * 1024), 0);
    ASSERT_TRUE(WaitUntil([] { return insrtk_init_ok == 1; }));
    for (int i = 0; i < 30; i++)
        Tick(i);
    // 1522, the count of the last sample sent; reaching it means the worker has got through to the
    // end of the list.
    ASSERT_TRUE(WaitUntil([&] { return fiq_counter == 1000u + 29 * 18; }));
    EXPECT_EQ(insrtk_msg_encode_ok, 1);
    uint32_t idle = InsFeedWakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(InsFeedWakeups(), idle) << "no wake-ups without frames";
    int running = WorkThreadsRunning();
    g_UpgradeBTflag = BT_UPDATE_SS;
    // Setting the flag does not wake a sleeping thread, so one more frame is sent to make it run
    // and notice the upgrade.
    Tick(31);
    EXPECT_TRUE(WaitUntil([&] { return WorkThreadsRunning() < running; }));
    g_UpgradeBTflag = BT_UPDATE_NULL;
}

// ---- module feed -------------------------------------------------------------------

// A module sample ("I") or board epoch ("G") at a time tag in ms.
Bytes ModuleFrame(char kind, uint32_t ms)
{
    double t = ms / 1000.0;
    if (kind == 'G') {
        Epoch e;
        e.t = t;
        Bytes f = NovFrame(INS_RAW_GNSS_MSG, EpochBody(e), 2300, ms);
        // Padded to the fixed element size, because Push() copies a whole msgBuf out of it.
        f.resize(GNSS2365_BUF_LEN);
        return f;
    }
    // 45 bytes is what the module feed accepts; ShortElementsDropped sends 44. The float written
    // at 33 + 8 = 41 fills the body to its last byte, and the f suffix matters since Put() would
    // write eight bytes for a plain -1.0.
    Bytes body(45, 0);
    body[0] = 1;
    Put(&body, 13, t);
    Put(&body, 33 + 8, -1.0f);
    Bytes f = NovFrame(INS_RAW_IMU_MSG, body, 2300, ms);
    // Enlarged before the rebuild, which needs room for its 12 bytes and returns 0 without it.
    f.resize(FORSENSE2364_BUF_LEN, 0);
    EXPECT_NE(ReBuildImuMsg(f.data(), f.size()), 0);
    return f;
}

class InsModuleFeedTest : public InsFeedTest {
protected:
    void SetUp() override
    {
        InsFeedTest::SetUp();
        InitInsrtkResource();
        // The feed holds everything back below 200, as NothingBefore200PairedSamples shows.
        GetImuMsgFlag = 200;
    }
    void Push(const std::string &tok)
    {
        // The letter gives the kind and the rest the time: "I1010" is a sample at 1010 ms.
        uint32_t ms = (uint32_t)atoi(tok.c_str() + 1);
        Bytes f = ModuleFrame(tok[0], ms);
        if (tok[0] == 'G') {
            Gnss2365Msg m = {};
            m.insrtktype = INS_RAW_GNSS_MSG;
            memcpy(m.msgBuf, f.data(), sizeof(m.msgBuf));
            ASSERT_EQ(PushDataToQueue(&m2365Queue, &m), 0);
        } else {
            Forsense2364Msg m = {};
            m.insrtktype = INS_RAW_IMU_MSG;
            memcpy(m.msgBuf, f.data(), sizeof(m.msgBuf));
            ASSERT_EQ(PushDataToQueue(&m2364Queue, &m), 0);
        }
    }
    // Runs passes until one takes nothing; the frames fused, in order.
    std::string Run()
    {
        std::string out;
        IMU_MEASUREMENT imu0;
        GNSS_MEASUREMENT g0;
        // Taken before the first pass, so that frames fused by an earlier call are not reported
        // again.
        InsLastInputGet(&imu0, &g0);
        while (InsModuleFeedStep() > 0) {
            IMU_MEASUREMENT imu;
            GNSS_MEASUREMENT g;
            InsLastInputGet(&imu, &g);
            // A fused frame is noticed by its changed time tag, so two samples in a row with equal
            // tags would count as one. Rounding restores the whole milliseconds that the division
            // by 1000 may have blurred.
            if (imu.time_tag != imu0.time_tag)
                out += " I" + std::to_string(lround(imu.time_tag * 1000));
            if (g.time_tag != g0.time_tag)
                out += " G" + std::to_string(lround(g.time_tag * 1000));
            imu0 = imu;
            g0 = g;
        }
        return out.empty() ? "" : out.substr(1);
    }
};

std::vector<std::string> Split(const std::string &s)
{
    std::vector<std::string> out;
    size_t p = 0;
    while (p < s.size()) {
        size_t q = s.find(' ', p);
        if (q == std::string::npos)
            q = s.size();
        // Skips empty pieces, so an empty string gives no tokens.
        if (q > p)
            out.push_back(s.substr(p, q - p));
        p = q + 1;
    }
    return out;
}

// Each phase pushes its frames and runs the feed until it waits.
TEST_F(InsModuleFeedTest, PairingRules)
{
    // An empty result means the frames are held, not lost: they stay in the rings and may come out
    // in a later phase.
    struct Phase {
        const char *push, *fused;
    };
    // Times are in ms. With the epoch at 1000, I1110 lies 110 past it and waits, while I1201 goes
    // because it is 101 after the last fused I1100. In the last case I1110 waits for an epoch that
    // never comes and G1200 waits for its samples; the feed must let I1110 and I1120 go, and I1200
    // then releases G1200.
    struct Case {
        const char *name;
        std::vector<Phase> phases;
    } cases[] = {
        {"first frames go at once", {{"I1000 G1000", "I1000 G1000"}}},
        {"epoch waits for the samples up to its time",
         {{"I1000 G1000", "I1000 G1000"}, {"G1100", ""}, {"I1010 I1020", "I1010 I1020"},
          {"I1030 I1040 I1050 I1060 I1070 I1080 I1090", "I1030 I1040 I1050 I1060 I1070 I1080 I1090"},
          {"I1100", "I1100 G1100"}}},
        {"epoch over 1 s after the previous goes at once",
         {{"I1000 G1000", "I1000 G1000"}, {"G2001", "G2001"}}},
        {"epoch exactly 1 s after waits", {{"I1000 G1000", "I1000 G1000"}, {"G2000", ""}}},
        {"sample past the epoch window waits for the epoch",
         {{"I1000 G1000", "I1000 G1000"}, {"I1100", "I1100"}, {"I1110", ""}, {"G1100", "G1100 I1110"}}},
        {"sample over 100 ms after the last fused goes",
         {{"I1000 G1000", "I1000 G1000"}, {"I1100", "I1100"}, {"I1201", "I1201"}}},
        {"late sample before the epoch waits",
         {{"I1000 G1000", "I1000 G1000"}, {"I1050", "I1050"}, {"I990", ""}}},
        // A lost epoch: both heads would wait for each other for good.
        {"lost epoch does not stop the feed",
         {{"I1000 G1000", "I1000 G1000"}, {"I1100", "I1100"}, {"I1110 I1120 G1200", "I1110 I1120"},
          {"I1200 I1210", "I1200 G1200 I1210"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the last times of the previous case, on which the rules depend. The ready flag,
        // the rings and the paired-sample count are then set up again, as in SetUp().
        InsFeedReset();
        insrtk_init_ok = 1;
        InitInsrtkResource();
        GetImuMsgFlag = 200;
        for (const Phase &p : c.phases) {
            for (const std::string &tok : Split(p.push))
                Push(tok);
            EXPECT_EQ(Run(), p.fused) << "after " << p.push;
        }
    }
}

TEST_F(InsModuleFeedTest, NothingBefore200PairedSamples)
{
    GetImuMsgFlag = 199;
    Push("I1000");
    Push("G1000");
    EXPECT_EQ(Run(), "");
    // The same two frames come out once the count is reached, so the gate delays them and does not
    // discard them.
    GetImuMsgFlag = 200;
    EXPECT_EQ(Run(), "I1000 G1000");
}

TEST_F(InsModuleFeedTest, ShortElementsDropped)
{
    // Built by hand because Push() makes full-length bodies. The frame itself is well formed and
    // rebuilt, so the body length alone decides.
    Forsense2364Msg m = {};
    Bytes f = NovFrame(INS_RAW_IMU_MSG, Bytes(44, 0), 2300, 1000);
    f.resize(FORSENSE2364_BUF_LEN, 0);
    ASSERT_NE(ReBuildImuMsg(f.data(), f.size()), 0);
    memcpy(m.msgBuf, f.data(), sizeof(m.msgBuf));
    ASSERT_EQ(PushDataToQueue(&m2364Queue, &m), 0);
    Push("I1010");
    EXPECT_EQ(Run(), "I1010") << "the 44-byte sample is dropped, the next one fused";
    // The bad element must have left the ring as well, not merely have been passed over.
    EXPECT_EQ(GetQueueSize(&m2364Queue), 0);
}

// The module feed's thread wakes on a push into either ring.
TEST_F(InsModuleFeedTest, ThreadWakesOnRings)
{
    dispose_msg_buffer(insrtk_msg_queue);
    insrtk_msg_queue = nullptr;
    insrtk_init_ok = 0;
    ASSERT_EQ(SetUpProductUnit("TM5R08"), 0);
    // The worker chooses its feed by the IMU type; with INS_SMI230 it would not read the two
    // rings, and the wait below would time out.
    ASSERT_NE(DevInsType(), INS_SMI230);
    ASSERT_EQ(StartWorkThread(InsRtkHandleThread, nullptr, 256 * 1024), 0);
    ASSERT_TRUE(WaitUntil([] { return insrtk_init_ok == 1; }));
    Push("I1000");
    Push("G1000");
    // Both signs are needed: the flag shows that input was taken, and the empty epoch ring shows
    // that the push into the second ring was handled too.
    ASSERT_TRUE(WaitUntil([&] { return insrtk_msg_encode_ok == 1 && GetQueueSize(&m2365Queue) == 0; }));
}

} // namespace
