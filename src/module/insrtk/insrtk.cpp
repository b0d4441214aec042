/*
 * Turns raw IMU samples and GNSS epochs into calls of the INS/RTK fusion and passes each result on
 * to the messages, the calibration state and the visual overlay. ReBuildImuMsg first appends laser
 * data and a base flag to a raw IMU frame. One feed thread then takes frames either from a message
 * queue (board) or from two rings paired by time (module), checks their lengths, converts them,
 * runs Fuse and then AfterFusion. The fusion state, the last inputs and the counters belong to
 * that thread and have no lock, while the records exchanged with other threads have a mutex each
 * or are atomics. InitInsrtkResource has to run before the module rings are used, and the thread
 * creates the board queue itself.
 */
#include "module/insrtk/insrtk.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "analysis/oemanalysis/binarylog.h" // g_BaseStation_Switch
#include "analysis/orderanalysis/autotestorder.h"
#include "common/config/product.h"
#include "common/devdebug/devdebug.h"
#include "common/init/pending.h"
#include "common/init/pending_ins.h"
#include "common/init/pending_operate.h"
#include "common/message/sysdiymsg.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "module/insrtk/ins_raw_units.h"
#include "module/insrtk/insrtk_message/insrtk_message.h"
#include "platform/platform.h"
#include "tools/byteorder/byteorder.h"
#include "tools/crc/crc.h"
#include "tools/log/log.h"
#include "upgrade/bt_upgrade.h"
#include "upgrade/upgrade.h"

#define FRAME_HEADER_LEN 28
#define FRAME_CRC_LEN 4
#define FRAME_LEN_FIELD 8
#define FRAME_MS_FIELD 16
#define DEFAULT_MSG_STACK (64 * 1024)
// The library may keep reporting an error: one reset per this many ms.
#define AUTO_RESET_MIN_MS 2000u
// Error bits that restart the alignment; bit 2 only before stage 5.
#define AUTO_RESET_BITS 0x4711u
// Example: error 0x14 gives cause 0x14 at stage 3 but 0x10 at stage 5, because bit 2 no longer
// counts there.
#define AUTO_RESET_EARLY_BITS 0x4u
#define BIAS_REFRESH_EVERY 30000u
#define PAIR_SAMPLE_SPAN_MS 100u
#define PAIR_EPOCH_SPAN_MS 1000u
// Compared with the 8-bit GetImuMsgFlag, so it has to stay at or below 255 or the module feed
// would never start.
#define IMU_PAIRED_NEEDED 200

// Null until the feed thread has created the queue and again after InsFeedReset; InsBoardFeedStep
// takes null as nothing to do.
msg_buffer *insrtk_msg_queue = nullptr;
QueueType m2364Queue = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, nullptr, nullptr};
QueueType m2365Queue = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, nullptr, nullptr};
static Forsense2364Msg forsense_2364_msg[M2364_QUEUE_LEN];
static Gnss2365Msg gnss_2365_msg[M2365_QUEUE_LEN];

std::atomic<int> insrtk_init_ok{0};
// Set at the first stage 5 and kept through later realignments; InsFeedReset clears it.
std::atomic<int> insrtk_init_over{0};
std::atomic<uint64_t> insrtk_setup_ms{0};
std::atomic<uint8_t> Get2365MsgFlag{0};
std::atomic<uint8_t> GetImuMsgFlag{0};
std::atomic<uint8_t> insrtk_msg_encode_ok{0};
// Bit to - 1 is set by each successful InsSampleRecordStep(to), so 1 means that just the first
// step was made. ConfigColibState reports progress at that value alone.
std::atomic<uint8_t> IMUUsingStat{0};
// Interrupt count of the latest board sample. Marks set from other threads are stamped with it, so
// they can be compared with the count of later samples.
std::atomic<uint32_t> fiq_counter{0};
std::atomic<int> INSFake{0};
IMUSensorState IMUSenSt = {0, 0, {-1}};
pthread_mutex_t PointResultMutex = PTHREAD_MUTEX_INITIALIZER;

// Written by the fusion thread only.
static NAVI_STATE_OUT InsrtkStateOut;
static IMU_MEASUREMENT s_imu;
static GNSS_MEASUREMENT s_gnss;
// Nominal until the first sample or the first epoch brings a nonzero period; both kinds of log
// write this one value.
static uint32_t fiq_inter_ns = kInsRawFiqPeriodNs;
static bool s_imu_period_taken;
static bool s_gnss_period_taken;
// Allows one pole save per alignment: used up at stage 5, armed again when ConfigColibState sees
// stage 0.
static bool s_pole_save_armed = true;
static uint8_t s_shake_count;
static uint8_t s_rotation_count;
static uint32_t s_bias_count;
static bool s_reset_done;
static uint32_t s_reset_ms;
// Header times in ms of the last fused module sample and, below, epoch. 0 means none yet, and then
// nothing is held back for pairing.
static uint32_t s_last2364;
static uint32_t s_last2365;

// Read by other threads as whole records.
static pthread_mutex_t s_time_lock = PTHREAD_MUTEX_INITIALIZER;
static GpsPPSTime_S InsTime;
static pthread_mutex_t s_sample_lock = PTHREAD_MUTEX_INITIALIZER;
static SAMPLE_RECORD SampleRecord;
static pthread_mutex_t s_visual_lock = PTHREAD_MUTEX_INITIALIZER;
static VISUAL_MEASUREMENT VisualCameraInfo;
// Guarded by PointResultMutex, not by s_visual_lock like the camera record above.
static PointInfo VisualPointResult;
static std::atomic<int> LaserAngleEstStatus{LASER_ANGLE_EST_OFF};

// The debug recording: descriptor -1 while off; writes and close under the lock.
static pthread_mutex_t s_record_lock = PTHREAD_MUTEX_INITIALIZER;
static int fd_insrtk = -1;

static MsgWaiter s_feed_waiter;
static pthread_once_t s_waiter_once = PTHREAD_ONCE_INIT;
static std::atomic<uint32_t> s_wakeups{0};

static void FeedWaiterInit(void)
{
    MsgWaiterInit(&s_feed_waiter);
}

// Created on first use by whichever thread comes first, so a notification sent before the feed
// thread runs already finds a working waiter.
static MsgWaiter *FeedWaiter(void)
{
    pthread_once(&s_waiter_once, FeedWaiterInit);
    return &s_feed_waiter;
}

// Wakes the feed thread without giving it data. Needed when something its loop condition tests has
// changed, since a sleeping thread does not look at it.
void InsFeedNotify(void)
{
    MsgWaiterSignal(FeedWaiter());
}

uint32_t InsFeedWakeups(void)
{
    return s_wakeups.load();
}

// ---- frame rebuild --------------------------------------------------------------

// Laser bytes only in laser mode, outside the distance calibration and the
// factory self-test.
static void RebuildLaser(uint8_t *valid, uint32_t *ms, uint32_t *mm, uint8_t *err)
{
    *valid = 0;
    *ms = 0;
    *mm = 0;
    *err = 0;
    if (insrtk_mode != LASER || GetLaserCalibrationFlag() || autotest_is_running)
        return;
    LaserData d = {};
    get_laser_data(&d);
    // Time and distance are filled for a valid measurement only, but the error code is reported in
    // either case. A result of 0 or less becomes 0, so no negative number reaches the unsigned
    // field; 1234.6 becomes 1235.
    if (d.valid) {
        *valid = 1;
        *ms = d.time_ms;
        *mm = d.result > 0 ? (uint32_t)lround(d.result) : 0;
    }
    *err = get_laser_err();
}

// Works in place and returns the new total length, or 0 with the frame untouched if it does not
// fit. Example: a 40-byte body starts at 28, the 11 new bytes go to 68..78, the length field
// becomes 51, the CRC moves to 79..82 and the laser error lands at 83, so 84 is returned.
// AppendedBytes reads these places back from the end of the body.
uint16_t ReBuildImuMsg(uint8_t *frame, size_t size)
{
    if (frame == NULL || size < FRAME_HEADER_LEN + FRAME_CRC_LEN)
        return 0;
    uint32_t body = LeGetU16(frame + FRAME_LEN_FIELD);
    uint32_t old_len = FRAME_HEADER_LEN + body + FRAME_CRC_LEN;
    // The length comes from the frame itself, so it is tested against the buffer before anything
    // is written, and against 16 bits because of the return type.
    if (old_len + IMU_REBUILD_EXTRA > size || old_len + IMU_REBUILD_EXTRA > 0xFFFF)
        return 0;
    uint8_t valid, err;
    uint32_t ms, mm;
    RebuildLaser(&valid, &ms, &mm, &err);
    uint8_t *at = frame + FRAME_HEADER_LEN + body; // over the old CRC
    at[0] = valid;
    at[1] = 0;
    LePutU32(at + 2, ms);
    LePutU32(at + 6, mm);
    // The exchange consumes the switch, so one request marks one frame. It comes after the size
    // checks, so a rejected frame does not use the request up.
    at[10] = g_BaseStation_Switch.exchange(0) == 1 ? 1 : 0;
    body += 11;
    // The length has to be stored before the CRC is computed, because the CRC covers the header as
    // well.
    LePutU16(frame + FRAME_LEN_FIELD, (uint16_t)body);
    LePutU32(frame + FRAME_HEADER_LEN + body, CalCRC(frame, (int)(FRAME_HEADER_LEN + body)));
    // The error byte lies behind the CRC and is neither covered by it nor counted in the length
    // field. Readers have to allow for it separately.
    frame[FRAME_HEADER_LEN + body + FRAME_CRC_LEN] = err;
    return (uint16_t)(FRAME_HEADER_LEN + body + FRAME_CRC_LEN + 1);
}

// ---- shared records ---------------------------------------------------------------

static void SetInsTime(void)
{
    // The time is fetched before the lock is taken, so readers wait for no more than the copy.
    GpsPPSTime_S now;
    GetPpsGpsTimeBySystem(&now);
    pthread_mutex_lock(&s_time_lock);
    InsTime = now;
    pthread_mutex_unlock(&s_time_lock);
}

void GetInsTime(GpsPPSTime_S *out)
{
    pthread_mutex_lock(&s_time_lock);
    *out = InsTime;
    pthread_mutex_unlock(&s_time_lock);
}

void InsSampleRecordGet(SAMPLE_RECORD *out)
{
    pthread_mutex_lock(&s_sample_lock);
    *out = SampleRecord;
    pthread_mutex_unlock(&s_sample_lock);
}

// Moves the using state from to - 1 to to, for to in 1..3, and returns 0. Any other order returns
// -1 and changes nothing, so steps can be neither skipped nor repeated until the record is
// cleared.
int InsSampleRecordStep(uint32_t to)
{
    if (to < 1 || to > 3)
        return -1;
    int rc = -1;
    pthread_mutex_lock(&s_sample_lock);
    if (SampleRecord.UsingState == to - 1) {
        SampleRecord.UsingState = to;
        // MarkSample leaves samples with a count older than this unmarked.
        SampleRecord.UsingStateFiqCnt = fiq_counter;
        IMUUsingStat |= (uint8_t)(1u << (to - 1));
        rc = 0;
    }
    pthread_mutex_unlock(&s_sample_lock);
    return rc;
}

void InsSampleRecordSetSample(uint32_t flag)
{
    pthread_mutex_lock(&s_sample_lock);
    SampleRecord.SampleFlag = flag;
    SampleRecord.SampleFiqCnt = fiq_counter;
    pthread_mutex_unlock(&s_sample_lock);
}

// The first message after a restart of the alignment starts the using state.
static void UsingStateStart(void)
{
    // On the board feed the state was just zeroed, so this is tried at every message and the step
    // check makes repeats harmless. On the module feed it sees the result of the previous fusion
    // call.
    if (InsrtkStateOut.SINSState == 0)
        InsSampleRecordStep(1);
}

// The sample marks of imu_id: the using state and the sample flag inside its window.
static void MarkSample(IMU_MEASUREMENT *imu, bool using_mark)
{
    pthread_mutex_lock(&s_sample_lock);
    // A restart of the alignment drops the marks too; the next message then starts the using state
    // afresh.
    if (ResetSINSLogic != 0)
        memset(&SampleRecord, 0, sizeof(SampleRecord));
    SAMPLE_RECORD *r = &SampleRecord;
    // imu_id is packed: sensor kind in bits 0-3, sample flag from bit 4, using state in bits 6-7.
    // Kind 1 with sample flag 1 and using state 1 gives 0x51.
    if (using_mark && r->UsingState != 0 && imu->imu_fiq >= r->UsingStateFiqCnt)
        imu->imu_id = (uint8_t)(imu->imu_id | (r->UsingState << 6));
    if (r->SampleFlag != 0 && imu->imu_fiq >= r->SampleFiqCnt) {
        // Windows in interrupt counts: at 560 us, 5357 counts are about 3.0 s and 700 about 0.39
        // s. Any other flag has window 0 and is cleared by the first sample that reaches it.
        uint32_t window = r->SampleFlag == 1 ? 5357u : r->SampleFlag == 2 ? 700u : 0u;
        if (imu->imu_fiq - r->SampleFiqCnt < window)
            imu->imu_id = (uint8_t)(imu->imu_id | (r->SampleFlag << 4));
        else
            r->SampleFlag = 0;
    }
    pthread_mutex_unlock(&s_sample_lock);
}

void InsRTKSetDataValid(uint8_t id, uint8_t valid, uint16_t w, uint16_t h)
{
    pthread_mutex_lock(&s_visual_lock);
    VisualCameraInfo.CameraID = id;
    VisualCameraInfo.DataValid = valid;
    VisualCameraInfo.u_length = w;
    VisualCameraInfo.v_length = h;
    pthread_mutex_unlock(&s_visual_lock);
    LogWrite(LOG_INFO, "CameraID=%d, width=%d, height=%d\r\n", id, w, h);
}

void SetVisualTargetPoint(const double p[3])
{
    pthread_mutex_lock(&s_visual_lock);
    memcpy(VisualCameraInfo.TargetPoint, p, sizeof(VisualCameraInfo.TargetPoint));
    pthread_mutex_unlock(&s_visual_lock);
}

void GetVisualTargetPoint(double p[3])
{
    pthread_mutex_lock(&s_visual_lock);
    memcpy(p, VisualCameraInfo.TargetPoint, sizeof(VisualCameraInfo.TargetPoint));
    pthread_mutex_unlock(&s_visual_lock);
}

static void VisualGet(VISUAL_MEASUREMENT *out)
{
    pthread_mutex_lock(&s_visual_lock);
    *out = VisualCameraInfo;
    pthread_mutex_unlock(&s_visual_lock);
}

void GetVisualPointResult(PointInfo *out)
{
    pthread_mutex_lock(&PointResultMutex);
    *out = VisualPointResult;
    pthread_mutex_unlock(&PointResultMutex);
}

// Other threads post the turn-on and turn-off requests here. LaserMisAngleEstimate carries them
// out on the feed thread at the next IMU sample.
void SetLaserAngleEstStatus(int s)
{
    LaserAngleEstStatus = s;
}

int GetLaserAngleEstStatus(void)
{
    return LaserAngleEstStatus;
}

void InsrtkStateOutGet(NAVI_STATE_OUT *out)
{
    *out = InsrtkStateOut;
}

void InsLastInputGet(IMU_MEASUREMENT *imu, GNSS_MEASUREMENT *gnss)
{
    if (imu != NULL)
        *imu = s_imu;
    if (gnss != NULL)
        *gnss = s_gnss;
}

// ---- debug recording --------------------------------------------------------------

int InsrtkDebugRecordOpen(const char *path)
{
    pthread_mutex_lock(&s_record_lock);
    // Result: 0 opened, 1 already recording (the running file is kept and path ignored), -1 failed
    // with errno telling why.
    int rc = 1;
    if (fd_insrtk < 0) {
        int fd = PlatOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Saved at once because logging may change errno, which the caller gets back below.
        int saved = errno;
        rc = fd >= 0 ? 0 : -1;
        if (fd >= 0)
            fd_insrtk = fd;
        else
            LogWrite(LOG_INFO, "insrtk record %s: %s\r\n", path, strerror(saved));
        errno = saved;
    }
    pthread_mutex_unlock(&s_record_lock);
    return rc;
}

// Returns 0 when a recording was closed and -1 when none was open. The data is flushed to the
// medium before the descriptor goes.
int InsrtkDebugRecordClose(void)
{
    pthread_mutex_lock(&s_record_lock);
    int rc = -1;
    if (fd_insrtk >= 0) {
        fsync(fd_insrtk);
        close(fd_insrtk);
        fd_insrtk = -1;
        rc = 0;
    }
    pthread_mutex_unlock(&s_record_lock);
    return rc;
}

// Does nothing while recording is off. Short writes are continued and interrupted ones retried;
// any other failure drops the rest of this frame and leaves the file open, so a full disk does not
// stop the feed.
static void RecordFrame(const void *data, size_t n)
{
    pthread_mutex_lock(&s_record_lock);
    if (fd_insrtk >= 0) {
        const uint8_t *p = (const uint8_t *)data;
        while (n > 0) {
            ssize_t w = write(fd_insrtk, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            p += w;
            n -= (size_t)w;
        }
    }
    pthread_mutex_unlock(&s_record_lock);
}

// ---- conversions --------------------------------------------------------------------

// Seconds of an interrupt count: by the period the board reports when its body
// carries one, else by the nominal 560 us.
static double FiqSeconds(uint32_t fiq, bool board_period)
{
    return board_period ? fiq * (double)fiq_inter_ns * 1e-9 : fiq * 0.00056;
}

// The appended laser bytes and base flag of a rebuilt 2364 (L = length field + 28).
static void AppendedBytes(const uint8_t *frame, uint32_t L, double laser_time, IMU_MEASUREMENT *imu)
{
    // Offsets count back from the end of the body, so they hold for any body length: L - 11 valid,
    // L - 9 time in ms, L - 5 distance, L - 1 base flag. L + 4 is the error byte behind the CRC. A
    // negative laser_time selects the appended time.
    imu->BaseStation_Switch = frame[L - 1];
    imu->LaserMeas.LaserDataValid = frame[L - 11];
    imu->LaserMeas.time_tag = laser_time < 0 ? LeGetU32(frame + L - 9) / 1000.0 : laser_time;
    imu->LaserMeas.LaserDistance = LeGetU32(frame + L - 5) / 1000.0;
    imu->LaserMeas.LaserDataErrState = frame[L + 4];
}

static double ImuTemperature(uint8_t lo, uint8_t hi)
{
    // Example: high 2, low 0 is count 16, giving 25.0 degrees. High 255, low 224 is 2047, which
    // wraps to -1 and gives 22.875.
    int t = hi * 8 + lo / 32;
    if (t > 1023)
        t -= 2048;
    return t * kInsImuTempStep + kInsImuTempZero;
}

// Board IMU sample from a rebuilt frame of body length field + 28 = L.
static void BoardImuConvert(const uint8_t *frame, uint32_t L, IMU_MEASUREMENT *imu)
{
    const uint8_t *b = frame + FRAME_HEADER_LEN;
    // Body length before ReBuildImuMsg added its 11 bytes; it decides below which period applies.
    uint32_t received = LeGetU16(frame + FRAME_LEN_FIELD) - 11u;
    imu->imu_id = b[INS_IMU_ID];
    imu->imu_fiq = LeGetU32(b + INS_IMU_FIQ);
    imu->dt = LeGetF64(b + INS_IMU_DT);
    imu->time_tag = LeGetF64(b + INS_IMU_TIME);
    for (int i = 0; i < 3; i++) {
        imu->acc[i] = (int16_t)LeGetU16(b + INS_IMU_ACC + 2 * i) * kInsImuAccG;
        imu->gyro[i] = (int16_t)LeGetU16(b + INS_IMU_GYRO + 2 * i) * kInsImuGyroDps;
    }
    imu->temp[0] = ImuTemperature(b[INS_IMU_TEMP_LO], b[INS_IMU_TEMP_HI]);
    // Bytes 21 to 35 unconverted: acceleration, temperature, angular rate and the byte before the
    // period.
    memcpy(imu->rawIMUData, b + INS_IMU_ACC, 15);
    // Taken from the first sample alone. A zero keeps the present period and is not tried again
    // later.
    if (!s_imu_period_taken) {
        s_imu_period_taken = true;
        uint32_t ns = LeGetU32(b + INS_IMU_PERIOD);
        if (ns != 0)
            fiq_inter_ns = ns;
    }
    // A body of exactly 40 bytes carries its interrupt period.
    imu->fiq_time = FiqSeconds(imu->imu_fiq, received == INS_BOARD_IMU_BODY_MIN);
    // Published before marking, so a mark set from now on refers to this sample or a later one.
    fiq_counter = imu->imu_fiq;
    AppendedBytes(frame, L, -1, imu);
    MarkSample(imu, true);
    // A one-shot request: one sample is printed and the request is cleared.
    if (ins_debug == 2) {
        InsRTK_printf("$IMU:%d, %13.2f, %.7f, %.7f, %.7f, %.7f, %.7f, %.7f\r\n", (int)imu->imu_fiq, imu->time_tag,
                      imu->gyro[0], imu->gyro[1], imu->gyro[2], imu->acc[0], imu->acc[1], imu->acc[2]);
        ins_debug = 0;
    }
}

// The module sends floats, angular rate before acceleration, and no interrupt count, so imu_fiq
// keeps the 0 set by the caller. The last float ends at 33 + 12 = 45, the shortest body
// ModuleImuFits accepts. The laser reading is given the sample's own time.
static void ModuleImuConvert(const uint8_t *frame, uint32_t L, IMU_MEASUREMENT *imu)
{
    const uint8_t *b = frame + FRAME_HEADER_LEN;
    imu->imu_id = 1;
    imu->dt = 0.01;
    imu->time_tag = LeGetF64(b + 13);
    imu->fiq_time = imu->time_tag;
    for (int i = 0; i < 3; i++) {
        imu->gyro[i] = LeGetF32(b + 21 + 4 * i);
        imu->acc[i] = LeGetF32(b + 33 + 4 * i);
    }
    AppendedBytes(frame, L, imu->time_tag, imu);
    MarkSample(imu, false);
}

static void GnssConvert(const uint8_t *frame, GNSS_MEASUREMENT *g)
{
    const uint8_t *b = frame + FRAME_HEADER_LEN;
    g->gnss_fiq = LeGetU32(b + INS_GNSS_FIQ);
    g->flaggps = LeGetU32(b + INS_GNSS_FLAGS);
    g->dopvtrtk = b[INS_GNSS_SOLUTION];
    g->nSm = b[INS_GNSS_SATS];
    g->HDOP = LeGetF64(b + INS_GNSS_HDOP);
    g->time_tag = LeGetF64(b + INS_GNSS_TIME);
    // Places of the diagonal in a symmetric 3x3 matrix stored as a packed lower triangle (00, 10,
    // 11, 20, 21, 22). The log carries variances only, so the covariances stay at the caller's 0.
    static const int diag[3] = {0, 2, 5};
    for (int i = 0; i < 3; i++) {
        g->pos[i] = LeGetF64(b + INS_GNSS_POS + 8 * i);
        g->vel[i] = LeGetF64(b + INS_GNSS_VEL + 8 * i);
        g->pos_var[diag[i]] = LeGetF64(b + INS_GNSS_POS_VAR + 8 * i);
        g->vel_var[diag[i]] = LeGetF64(b + INS_GNSS_VEL_VAR + 8 * i);
        g->pos_std[diag[i]] = sqrt(g->pos_var[diag[i]]);
        g->vel_std[diag[i]] = sqrt(g->vel_var[diag[i]]);
    }
    // Read once from the first epoch; a nonzero value replaces what the first IMU sample may have
    // set.
    if (!s_gnss_period_taken) {
        s_gnss_period_taken = true;
        uint32_t ns = LeGetU32(b + INS_GNSS_PERIOD);
        if (ns != 0)
            fiq_inter_ns = ns;
        printf("fiq_inter_ns :%d\r\n", (int)fiq_inter_ns);
    }
    g->fiq_time = FiqSeconds(g->gnss_fiq, LeGetU16(frame + FRAME_LEN_FIELD) == INS_GNSS_BODY_MIN);
}

// ---- follow-up of a fusion call ------------------------------------------------------

static void ConfigColibState(void)
{
    const NAVI_STATE_OUT *s = &InsrtkStateOut;
    // Before the first using step, or once a further one was made, no calibration progress is
    // reported.
    if (IMUUsingStat != 1) {
        IMUSenSt.ColibStat = -1;
        return;
    }
    switch (s->SINSState) {
    case 0:
        IMUSenSt.ColibStat = -1;
        s_pole_save_armed = true;
        break;
    case 1:
        IMUSenSt.ColibStat = 0;
        break;
    case 2:
        IMUSenSt.ColibStat = 3;
        break;
    case 3:
        // Example: stage 3 starts with both counts 0 and state 2; the first shake result makes 1
        // == 0 + 1 and gives 3, and further shake results leave it there. The counts are 8-bit and
        // wrap, hence the cast in the comparison.
        if (s->DynamicAlignmentState == 0) {
            s_shake_count = 0;
            s_rotation_count = 0;
            IMUSenSt.ColibStat = 2;
        } else if (s->DynamicAlignmentState == 1) {
            s_shake_count++;
            if (s_shake_count == (uint8_t)(s_rotation_count + 1))
                IMUSenSt.ColibStat = 3;
        } else if (s->DynamicAlignmentState == 2) {
            s_rotation_count++;
            if (s_rotation_count == s_shake_count)
                IMUSenSt.ColibStat = 3;
        }
        break;
    case 5: {
        IMUSenSt.ColibStat = 4;
        if (insrtk_init_over.exchange(1) == 0)
            LogWrite(LOG_INFO, "insrtk stage 5 after %llu ms\r\n",
                     (unsigned long long)(PlatMonoMs() - insrtk_setup_ms));
        // Stage 5 is reported at each following message, but the receiver configuration and the
        // pole save below are meant for the first one.
        if (!s_pole_save_armed)
            break;
        s_pole_save_armed = false;
        RTKConfigforINSRTK(rtk_freq, rtk_dyn);
        uint8_t fast = 0;
        double h, a;
        GetInitFastConfig(&fast, &h, &a);
        // With fast init there is no pole position to fetch, so neither the save nor the reset
        // below applies.
        if (fast)
            break;
        uint8_t valid = 0;
        double x = 0, y = 0;
        GetPole_XYforSave(&valid, &x, &y);
        if (valid == 1 && isfinite(x) && isfinite(y)) {
            SetPoleXYToFile(x, y);
        } else {
            LogWrite(LOG_INFO, "Check Pole XY is invalid, reset insrtk\r\n");
            // An alignment without a usable pole position is not kept: it starts over, and passing
            // stage 0 arms the save again.
            InsRtk_Reset();
        }
        break;
    }
    default:
        break;
    }
}

// A library that keeps reporting an error gets one reset per 2 s, not one per sample.
static void CheckStateOutStatus(void)
{
    uint32_t err = InsrtkStateOut.InsRtkErrorState;
    uint32_t cause = err & AUTO_RESET_BITS;
    if (InsrtkStateOut.SINSState < 5)
        cause |= err & AUTO_RESET_EARLY_BITS;
    if (cause == 0)
        return;
    uint32_t now = g_timer;
    // s_reset_done lets the very first reset through, when s_reset_ms has no meaning yet. The
    // unsigned difference stays right when the timer wraps.
    if (s_reset_done && now - s_reset_ms < AUTO_RESET_MIN_MS)
        return;
    s_reset_done = true;
    s_reset_ms = now;
    LogWrite(LOG_INFO, "insrtk error 0x%08x (bits 0x%04x), reset\r\n", (unsigned)err, (unsigned)cause);
    insrtk_reset();
}

static void SetVisualPointResult(void)
{
    const NAVI_STATE_OUT *s = &InsrtkStateOut;
    pthread_mutex_lock(&PointResultMutex);
    VisualPointResult.TargetPoint_Pixel_u = s->TargetPoint_Pixel_u;
    VisualPointResult.TargetPoint_Pixel_v = s->TargetPoint_Pixel_v;
    VisualPointResult.DiffPosDistance = s->DiffPosDistance;
    if (insrtk_mode == LASER) {
        VisualPointResult.RodPoint_Pixel_u = s->Laser_Pixel_u;
        // Sources in order of preference: the laser spot in laser mode, then the library's rod
        // point, and the fixed RodPixel position when the library gives (0, 0).
        VisualPointResult.RodPoint_Pixel_v = s->Laser_Pixel_v;
    } else if (s->RodPoint_Pixel_u == 0 && s->RodPoint_Pixel_v == 0) {
        VisualPointResult.RodPoint_Pixel_u = RodPixelX;
        VisualPointResult.RodPoint_Pixel_v = RodPixelY;
    } else {
        VisualPointResult.RodPoint_Pixel_u = s->RodPoint_Pixel_u;
        VisualPointResult.RodPoint_Pixel_v = s->RodPoint_Pixel_v;
    }
    pthread_mutex_unlock(&PointResultMutex);
}

// Runs after each IMU sample. A turn-on request also forces laser mode and clears the old fusion
// state, then the library is polled in the same call.
static void LaserMisAngleEstimate(void)
{
    int st = LaserAngleEstStatus;
    if (st == LASER_ANGLE_EST_TURN_OFF) {
        LaserAngleEstStatus = LASER_ANGLE_EST_OFF;
        ConfigLaserMisAngleEst(0);
    } else if (st == LASER_ANGLE_EST_TURN_ON) {
        LaserAngleEstStatus = LASER_ANGLE_EST_ON;
        ConfigLaserMisAngleEst(1);
        insrtk_mode = LASER;
        SetINSRTK_LaserModel(LASER);
        memset(&InsrtkStateOut, 0, sizeof(InsrtkStateOut));
    }
    if (LaserAngleEstStatus != LASER_ANGLE_EST_ON)
        return;
    uint8_t status = 0, on = 1;
    double angle[2] = {0, 0};
    GetLaserMisAngleforSave(&status, &angle[0], &angle[1]);
    GetLaserMisAngleEstConfig(&on);
    // The library switches the estimation off by itself when it has finished; that is the sign
    // that the angles can be applied and saved. The success status then keeps later calls from
    // saving again.
    if (on == 0) {
        ConfigLaserMisAngle(angle[0], angle[1]);
        SaveLaserAngleConfig(angle);
        LaserAngleEstStatus = LASER_ANGLE_EST_SUCCESS;
    }
}

// The state checks come before the encoding, but the message still carries the result of this call
// even if a reset was just requested.
static void AfterFusion(void)
{
    ConfigColibState();
    CheckStateOutStatus();
    EncodeInsrtkMsg2Buf(&InsrtkStateOut);
    SetVisualPointResult();
}

static void Fuse(const IMU_MEASUREMENT *imu, const GNSS_MEASUREMENT *gnss, char kind)
{
    static const MAGN_MEASUREMENT magn = {};
    VISUAL_MEASUREMENT visual;
    VisualGet(&visual);
    NAVI_STATE_OUT out;
    // The result is built in a zeroed local and copied as a whole, so fields the library leaves
    // alone read 0 instead of the previous call's values.
    memset(&out, 0, sizeof(out));
    SINSMain(&out, imu, gnss, &visual, &magn, kind, (uint8_t)(INSFake != 0));
    InsrtkStateOut = out;
}

static void ImuStep(void)
{
    static const GNSS_MEASUREMENT no_gnss = {};
    uint8_t low = s_imu.imu_id & 0x0F;
    // Kind 1 goes in as 'B' and kind 2 as 'T'. Other kinds are not fused, yet the follow-up still
    // runs on the state as it stands.
    if (low == 1 || low == 2)
        Fuse(&s_imu, &no_gnss, low == 1 ? 'B' : 'T');
    AfterFusion();
    LaserMisAngleEstimate();
}

static void GnssStep(void)
{
    IMU_MEASUREMENT marks;
    memset(&marks, 0, sizeof(marks));
    // An epoch goes in with an empty IMU sample that carries just the mark bits of the last one:
    // 0x51 becomes 0x50.
    marks.imu_id = s_imu.imu_id & 0xF0;
    Fuse(&marks, &s_gnss, 'M');
    AfterFusion();
}

// Bias files at the first valid-bias message, then once every 30,002.
static void BiasRefresh(void)
{
    const NAVI_STATE_OUT *s = &InsrtkStateOut;
    if (!s->bIMUBiasValid)
        return;
    if (s_bias_count == 0) {
        // Only the two horizontal accelerometer biases and the third gyro bias are stored.
        double acc[2] = {s->SmoothedAccBias[0], s->SmoothedAccBias[1]};
        SetSmoothedGyroBiasToConfig(s->SmoothedGyroBias[2]);
        SetSmoothedAccBiasToConfig(acc);
        if (DevInsType() == INS_SMI230)
            SetConfigInfoGyroBias(s->SmoothedGyroBias[2]);
    }
    uint32_t before = s_bias_count++;
    // Messages at counts 0 to 30001 pass before the counter returns to 0, and the next valid one
    // writes again.
    if (before > BIAS_REFRESH_EVERY)
        s_bias_count = 0;
}

// ---- board feed -----------------------------------------------------------------------

// A rebuilt board 2364 of n bytes (CRC included, error byte not): body as
// received of at least 40 bytes, the appended bytes inside the frame.
static bool BoardImuFits(const uint8_t *f, uint32_t n)
{
    // The smallest accepted field is 40 + 11 = 51, which needs n of at least 83. The field may be
    // read before n is tested because the caller's buffer is zeroed and of full size.
    uint32_t field = LeGetU16(f + FRAME_LEN_FIELD);
    return n >= FRAME_HEADER_LEN && field >= INS_BOARD_IMU_BODY_MIN + 11u &&
           FRAME_HEADER_LEN + field + FRAME_CRC_LEN <= n;
}

static bool GnssFits(const uint8_t *f, uint32_t n)
{
    // The CRC is not counted in the test, as the conversion reads nothing behind the body.
    uint32_t field = LeGetU16(f + FRAME_LEN_FIELD);
    return n >= FRAME_HEADER_LEN && field >= INS_GNSS_BODY_MIN && FRAME_HEADER_LEN + field <= n;
}

static void BoardFeedTake(const tmsg_element *e)
{
    if (e->dt == NULL || e->dt_len <= (int)sizeof(int32_t) ||
        e->dt_len > (int)sizeof(InsrtkMsg))
        return; // no data, or longer than the element's buffer
    InsrtkMsg msg;
    memset(&msg, 0, sizeof(msg));
    memcpy(&msg, e->dt, (size_t)e->dt_len);
    const uint8_t *f = (const uint8_t *)msg.Insrtk_buf;
    // An element is a 32-bit type followed by the frame. For IMU frames n also includes the error
    // byte, so n - 1 is checked; that leaves the byte AppendedBytes reads at L + 4 inside the
    // data.
    uint32_t n = (uint32_t)e->dt_len - sizeof(int32_t);
    bool imu = msg.insrtktype == INS_RAW_IMU_MSG;
    if (imu ? (n < 1 || !BoardImuFits(f, n - 1)) : (msg.insrtktype != INS_RAW_GNSS_MSG || !GnssFits(f, n)))
        return;
    insrtk_msg_encode_ok = 1;
    // From here until Fuse stores a result the stage reads 0, which UsingStateStart relies on.
    memset(&InsrtkStateOut, 0, sizeof(InsrtkStateOut));
    SetInsTime();
    UsingStateStart();
    if (imu) {
        n -= 1;
        RecordFrame(f, n);
        memset(&s_imu, 0, sizeof(s_imu));
        BoardImuConvert(f, FRAME_HEADER_LEN + LeGetU16(f + FRAME_LEN_FIELD), &s_imu);
        ImuStep();
    } else {
        RecordFrame(f, n);
        memset(&s_gnss, 0, sizeof(s_gnss));
        GnssConvert(f, &s_gnss);
        GnssStep();
    }
    BiasRefresh();
}

// Takes at most one element and does not wait. It returns 1 for a rejected element too, so the
// thread goes straight on to the next one.
int InsBoardFeedStep(void)
{
    if (insrtk_msg_queue == NULL)
        return 0;
    tmsg_element *e = get_msg_from_buffer_timeout(insrtk_msg_queue, 0);
    if (e == NULL)
        return 0;
    BoardFeedTake(e);
    free_tmsg_element(e);
    return 1;
}

// ---- module feed -------------------------------------------------------------------------

static uint32_t TimeTag(const char *frame)
{
    return LeGetU32((const uint8_t *)frame + FRAME_MS_FIELD);
}

// Works across the wrap of the ms counter: 5 and 0xFFFFFFFB are 10 apart.
static uint32_t AbsDiff(uint32_t a, uint32_t b)
{
    int32_t d = (int32_t)(a - b);
    return d < 0 ? (uint32_t)-d : (uint32_t)d;
}

// A rebuilt module 2364 in its element: body of at least 45 bytes, frame
// and error byte inside the buffer.
static bool ModuleImuFits(const uint8_t *f)
{
    uint32_t field = LeGetU16(f + FRAME_LEN_FIELD);
    return field >= INS_MODULE_IMU_BODY_MIN + 11u &&
           FRAME_HEADER_LEN + field + FRAME_CRC_LEN + 1 <= FORSENSE2364_BUF_LEN;
}

static void ModuleImuTake(const Forsense2364Msg *m, uint32_t cur)
{
    const uint8_t *f = (const uint8_t *)m->msgBuf;
    if (!ModuleImuFits(f))
        return;
    insrtk_msg_encode_ok = 1;
    SetInsTime();
    UsingStateStart();
    uint32_t L = FRAME_HEADER_LEN + LeGetU16(f + FRAME_LEN_FIELD);
    RecordFrame(f, L + FRAME_CRC_LEN);
    memset(&s_imu, 0, sizeof(s_imu));
    ModuleImuConvert(f, L, &s_imu);
    if (s_imu.BaseStation_Switch == 1)
        LogWrite(LOG_INFO, "Imu.BaseStation_Switch = %d\r\n", s_imu.BaseStation_Switch);
    ImuStep();
    // Moved only when a sample was fused; a rejected one returns earlier and does not shift the
    // pairing.
    s_last2364 = cur;
    if (ImuTimeLogFlag)
        LogWrite(LOG_INFO, "LastM2364TimeTag:%d\r\n", (int)cur);
}

static void ModuleGnssTake(const Gnss2365Msg *g, uint32_t c)
{
    const uint8_t *f = (const uint8_t *)g->msgBuf;
    if (!GnssFits(f, GNSS2365_BUF_LEN))
        return;
    // Writes the whole fixed-size buffer, not just the frame length, so recorded module epochs all
    // have the same size.
    RecordFrame(f, GNSS2365_BUF_LEN);
    memset(&s_gnss, 0, sizeof(s_gnss));
    GnssConvert(f, &s_gnss);
    GnssStep();
    s_last2365 = c;
    if (ImuTimeLogFlag)
        LogWrite(LOG_INFO, "L2365:%d\r\n", (int)c);
}

// An epoch waits for the samples up to its time (unless more than 1 s after
// the previous one); a sample outside (last epoch, last epoch + 100 ms]
// waits (unless more than 100 ms after the last fused sample). When both
// wait nothing can change that (new data queue behind them), so the sample
// goes: a lost epoch must not stop the feed for good.
int InsModuleFeedStep(void)
{
    if (GetImuMsgFlag < IMU_PAIRED_NEEDED)
        return 0;
    int taken = 0;
    Forsense2364Msg m;
    memset(&m, 0, sizeof(m));
    // Looks at the head of each ring first; an entry is taken off further down, once it is known
    // that it need not wait.
    bool have_imu = TryPopDataByQueue(&m2364Queue, &m) == 0;
    uint32_t cur = have_imu ? TimeTag(m.msgBuf) : 0;
    bool imu_waits = false;
    if (have_imu) {
        if (ImuTimeLogFlag)
            LogWrite(LOG_INFO, "m2364TimeTag:%d,LastM2365TimeTag:%d\r\n", (int)cur, (int)s_last2365);
        // Example: last epoch 1000, last sample 1100. Sample 1110 lies outside (1000, 1100] and
        // only 10 ms after the last, so it waits for the epoch at 1100. Once that is fused the
        // window is (1100, 1200] and the sample passes.
        bool in_window = cur > s_last2365 && cur <= s_last2365 + PAIR_SAMPLE_SPAN_MS;
        imu_waits = s_last2364 != 0 && s_last2365 != 0 && !in_window &&
                    AbsDiff(cur, s_last2364) <= PAIR_SAMPLE_SPAN_MS;
    }
    Gnss2365Msg g;
    memset(&g, 0, sizeof(g));
    bool have_gnss = TryPopDataByQueue(&m2365Queue, &g) == 0;
    uint32_t c = have_gnss ? TimeTag(g.msgBuf) : 0;
    bool gnss_waits = false;
    if (have_gnss) {
        if (ImuTimeLogFlag)
            LogWrite(LOG_INFO, "C2365:%d,L2364:%d\r\n", (int)c, (int)s_last2364);
        // i: the sample looked at above (0 with the ring empty).
        uint32_t i = cur;
        // A sample about to go in this same pass counts as fused already, so the epoch of equal
        // time can follow it at once.
        uint32_t last2364 = have_imu && !imu_waits ? cur : s_last2364;
        // An epoch also goes when the waiting sample is already later than it: last sample 1090,
        // sample 1110, epoch 1100. The missing sample cannot come any more.
        gnss_waits = s_last2365 != 0 && last2364 != 0 && c > last2364 &&
                     AbsDiff(c, s_last2365) <= PAIR_EPOCH_SPAN_MS && i <= c;
    }
    // Example of both waiting: the epoch at 1100 was lost, sample 1110 waits and epoch 1200 waits
    // too, so the sample is released. Samples go before the epoch, which keeps the inputs in time
    // order.
    if (have_imu && (!imu_waits || (have_gnss && gnss_waits))) {
        PopDataByQueue(&m2364Queue, &m);
        ModuleImuTake(&m, cur);
        taken++;
    }
    if (have_gnss && !gnss_waits) {
        PopDataByQueue(&m2365Queue, &g);
        ModuleGnssTake(&g, c);
        taken++;
    }
    return taken;
}

// ---- thread ---------------------------------------------------------------------------------

void InitInsrtkResource(void)
{
    // Both rings share the board queue's waiter, so the thread sleeps in one place whatever the
    // source.
    MsgWaiter *w = FeedWaiter();
    InitQueue(&m2364Queue, forsense_2364_msg, M2364_QUEUE_LEN, sizeof(Forsense2364Msg));
    InitQueue(&m2365Queue, gnss_2365_msg, M2365_QUEUE_LEN, sizeof(Gnss2365Msg));
    QueueSetWaiter(&m2364Queue, w);
    QueueSetWaiter(&m2365Queue, w);
}

// An upgrade that starts ends the feed loop for good; nothing here starts it again.
static bool UpgradeIdle(void)
{
    return g_UpgradeBTflag == BT_UPDATE_NULL && g_EmmcUpgradeState != US_EMMC_START;
}

static void FeedWakeOnStop(void)
{
    InsFeedNotify();
}

void *InsRtkHandleThread(void *)
{
    pthread_setname_np(pthread_self(), "insrtk");
    MsgWaiter *w = FeedWaiter();
    WorkThreadsOnStop(FeedWakeOnStop);
    msg_buffer *q = msg_buffer_init();
    // The waiter is attached before the pointer is published, so a producer that sees the queue
    // can also wake the thread.
    msg_buffer_set_waiter(q, w);
    insrtk_msg_queue = q;
    if (StartWorkThread(EncodeDefaultInsMsgThread, NULL, DEFAULT_MSG_STACK) != 0)
        printf("Create SendDefaultInsMsg2Connected thread failed!\r");
    InsRtkInit();
    insrtk_init_ok = 1;
    // The source is chosen once, so a device uses one feed for the whole life of the thread.
    bool board = DevInsType() == INS_SMI230;
    while (UpgradeIdle() && !WorkThreadsStopping()) {
        // The event count is read before looking for data. Data that arrives between an empty step
        // and the wait has then changed the count, and the wake-up is not lost.
        uint32_t seen = MsgWaiterEvents(w);
        int taken = board ? InsBoardFeedStep() : InsModuleFeedStep();
        if (taken == 0 && !WorkThreadsStopping()) {
            MsgWaiterWait(w, seen);
            s_wakeups++;
        }
    }
    return NULL;
}

// Puts the feed back to its start values. It clears the thread's own state and the shared records
// without their locks, so the feed thread must have ended first. The two rings are not emptied
// here; InitInsrtkResource sets them up again.
void InsFeedReset(void)
{
    insrtk_init_ok = 0;
    msg_buffer *q = insrtk_msg_queue;
    // The pointer is cleared before the queue is disposed of, so it never points to a freed queue.
    insrtk_msg_queue = nullptr;
    dispose_msg_buffer(q);
    InsrtkDebugRecordClose();
    insrtk_init_over = 0;
    Get2365MsgFlag = 0;
    GetImuMsgFlag = 0;
    insrtk_msg_encode_ok = 0;
    IMUUsingStat = 0;
    fiq_counter = 0;
    INSFake = 0;
    IMUSenSt.ColibStat = -1;
    LaserAngleEstStatus = LASER_ANGLE_EST_OFF;
    memset(&InsrtkStateOut, 0, sizeof(InsrtkStateOut));
    memset(&s_imu, 0, sizeof(s_imu));
    memset(&s_gnss, 0, sizeof(s_gnss));
    fiq_inter_ns = kInsRawFiqPeriodNs;
    s_imu_period_taken = false;
    s_gnss_period_taken = false;
    s_pole_save_armed = true;
    s_shake_count = 0;
    s_rotation_count = 0;
    s_bias_count = 0;
    s_reset_done = false;
    s_reset_ms = 0;
    s_last2364 = 0;
    s_last2365 = 0;
    s_wakeups = 0;
    memset(&InsTime, 0, sizeof(InsTime));
    memset(&SampleRecord, 0, sizeof(SampleRecord));
    memset(&VisualCameraInfo, 0, sizeof(VisualCameraInfo));
    memset(&VisualPointResult, 0, sizeof(VisualPointResult));
}

// ---- given to the library -------------------------------------------------------------------

std::atomic<uint32_t> INSRTK_DebugOut{0};

int InsRTK_printf(const char *fmt, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (n < 0)
        return n;
    // The finished text is passed as an argument, so a percent sign in it is not formatted a
    // second time.
    DebugInfo("%s", text);
    // Returns the number of characters kept: a text of 3000 is cut and gives 2047.
    return n < (int)sizeof(text) ? n : (int)sizeof(text) - 1;
}
