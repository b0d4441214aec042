/*
 * Imitates the fusion with simple arithmetic: tilt comes from low-passed accelerometer data,
 * heading from integrated gyro rates, and position straight from the latest GNSS epoch. Each
 * SINSMain call takes in one IMU sample or one epoch, updates the shared g_stub and copies a
 * complete output record to the caller. An alignment stage climbs from 0 to 5, first on IMU time
 * and then on RTK-fixed epochs, and the output becomes valid only at 5. Setters and getters work
 * on the same g_stub under g_lock, while the helpers that receive a FusionStub pointer expect the
 * lock to be held already.
 */
#include "module/insrtk/fusion_stub/fusion_stub.h"

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

// Multiplying by DEG turns radians into degrees, dividing turns degrees into radians.
#define DEG (180.0 / M_PI)
#define EARTH_RADIUS 6378137.0
#define IMU_SPAN_S 1.0
#define FAST_SPAN_S 1.0
#define DYN_SPAN_S 5.0
#define BIAS_EPOCHS 100
#define MISANGLE_SAMPLES 100
#define FAKE_ERROR_BIT (1u << 4)
// Ten intervals of 0.1 add up to slightly less than 1.0 in binary, so a bare comparison would
// reach the limit one epoch late.
#define TIME_EPS 1e-6 // sums of epoch intervals

// What a restart clears: alignment and attitude.
typedef struct {
    // stage takes the values 0 (collecting IMU time), 1 (waiting for a fix), 2 (waiting for
    // motion), 3 (collecting moving time) and 5 (aligned). dyn_state divides stage 3 into 0 to 3.
    int stage, dyn_state;
    int have_imu;
    double imu_start, imu_last;
    // Forward, right, down in g. A level unit at rest reads about 0, 0, -1, which is why roll is
    // computed from negated components.
    double acc_lp[3];
    double heading;
    double stage_time; // fixed (moving) epoch time in stage 3 or the fast path
} Alignment;

typedef struct {
    INSRTKCONFIGINFO cfg;
    int configured;
    int printed;
    int rod_mm;
    int freq, dyn;
    double sp_th[2], sp_laser_th[2];
    uint8_t shake, rotation, shake_once;
    uint8_t free_align, init_fast, init_fast_laser, laser_model;
    double pole_xy[2];
    double mis_angle[2];
    uint8_t mis_est_on;
    int mis_est_samples;
    Alignment al;
    int have_epoch;
    double last_epoch_time;
    int epochs;
    GNSS_MEASUREMENT epoch;
    NAVI_STATE_OUT out;
} FusionStub;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static FusionStub g_stub;
std::atomic<int> ResetSINSLogic{0};

double FusionStubAntennaHeight(PARTNUMBER part)
{
    // Metres added to the rod length in FillPole; a part without an entry adds nothing, so the
    // pole is then just the rod.
    switch (part) {
    case R62:
    case Laser_Camera:
    case Laser_Camera2:
        return 0.0581;
    case VHQ31:
        return 0.1586;
    case VKP52:
        return 0.0566;
    default:
        return 0;
    }
}

static void RestartAlignment(FusionStub *s)
{
    // Only alignment data goes. The configuration, the last epoch and the epoch count stay, so the
    // bias flag in the output survives a restart.
    memset(&s->al, 0, sizeof(s->al));
    s->mis_est_samples = 0;
    ResetSINSLogic = 1;
}

void FusionStubReset(void)
{
    pthread_mutex_lock(&g_lock);
    memset(&g_stub, 0, sizeof(g_stub));
    // Unlike a restart, this leaves the flag at 0, so no feeder is told to drop its samples.
    ResetSINSLogic = 0;
    pthread_mutex_unlock(&g_lock);
}

void INSRTKConfigure(INSRTKCONFIGINFO cfg)
{
    pthread_mutex_lock(&g_lock);
    g_stub.cfg = cfg;
    g_stub.configured = 1;
    // Lets the next SINSMain print the new configuration once, provided the debug level is at
    // least 1.
    g_stub.printed = 0;
    RestartAlignment(&g_stub);
    pthread_mutex_unlock(&g_lock);
}

void RTKConfigforINSRTK(int freq, int dyn)
{
    pthread_mutex_lock(&g_lock);
    g_stub.freq = freq;
    g_stub.dyn = dyn;
    pthread_mutex_unlock(&g_lock);
}

void CenteringRodConfigure(int rod_mm)
{
    pthread_mutex_lock(&g_lock);
    g_stub.rod_mm = rod_mm;
    pthread_mutex_unlock(&g_lock);
}

void LogCenteringRodLength(int *rod_mm)
{
    pthread_mutex_lock(&g_lock);
    *rod_mm = g_stub.rod_mm;
    pthread_mutex_unlock(&g_lock);
}

static void SetPair(double *to, double a, double b)
{
    // Callers pass the address of a g_stub field. g_stub is static and never moves, so only the
    // writes need the lock.
    pthread_mutex_lock(&g_lock);
    to[0] = a;
    to[1] = b;
    pthread_mutex_unlock(&g_lock);
}

static void GetPair(const double *from, double *a, double *b)
{
    pthread_mutex_lock(&g_lock);
    *a = from[0];
    *b = from[1];
    pthread_mutex_unlock(&g_lock);
}

static void SetByte(uint8_t *to, uint8_t v)
{
    pthread_mutex_lock(&g_lock);
    *to = v;
    pthread_mutex_unlock(&g_lock);
}

void SPAttitudeTHConfigure(double heading_th, double attitude_th) { SetPair(g_stub.sp_th, heading_th, attitude_th); }
void SPAttitudeTH_LaserConfigure(double heading_th, double attitude_th)
{
    SetPair(g_stub.sp_laser_th, heading_th, attitude_th);
}

void ShakeRotationTHConfigure(uint8_t shake, uint8_t rotation, uint8_t shake_once)
{
    pthread_mutex_lock(&g_lock);
    g_stub.shake = shake;
    g_stub.rotation = rotation;
    g_stub.shake_once = shake_once;
    pthread_mutex_unlock(&g_lock);
}

void GetShakeRotationTHConfigure(uint8_t *shake, uint8_t *rotation, uint8_t *shake_once)
{
    pthread_mutex_lock(&g_lock);
    *shake = g_stub.shake;
    *rotation = g_stub.rotation;
    *shake_once = g_stub.shake_once;
    pthread_mutex_unlock(&g_lock);
}

void INSRTKFreeAlignment(uint8_t on) { SetByte(&g_stub.free_align, on); }
void INSRTKInitFast(uint8_t on) { SetByte(&g_stub.init_fast, on); }
void INSRTKInitFast_Laser(uint8_t on) { SetByte(&g_stub.init_fast_laser, on); }
void SetINSRTK_LaserModel(uint8_t laser) { SetByte(&g_stub.laser_model, laser); }
void ConfigLaserMisAngleEst(uint8_t on)
{
    pthread_mutex_lock(&g_lock);
    g_stub.mis_est_on = on;
    // Each call starts the count anew. TakeImu clears the switch after 100 samples, so a caller
    // polling GetLaserMisAngleEstConfig sees the estimation end when it reads 0.
    g_stub.mis_est_samples = 0;
    pthread_mutex_unlock(&g_lock);
}

void GetFreeAlignmentConfig(uint8_t *on)
{
    pthread_mutex_lock(&g_lock);
    *on = g_stub.free_align;
    pthread_mutex_unlock(&g_lock);
}

void GetLaserMisAngleEstConfig(uint8_t *on)
{
    pthread_mutex_lock(&g_lock);
    *on = g_stub.mis_est_on;
    pthread_mutex_unlock(&g_lock);
}

static void GetFast(const uint8_t *sw, const double *th, uint8_t *on, double *heading_th, double *attitude_th)
{
    pthread_mutex_lock(&g_lock);
    *on = *sw;
    *heading_th = th[0];
    *attitude_th = th[1];
    pthread_mutex_unlock(&g_lock);
}

void GetInitFastConfig(uint8_t *on, double *heading_th, double *attitude_th)
{
    GetFast(&g_stub.init_fast, g_stub.sp_th, on, heading_th, attitude_th);
}

void GetInitFast_LaserConfig(uint8_t *on, double *heading_th, double *attitude_th)
{
    GetFast(&g_stub.init_fast_laser, g_stub.sp_laser_th, on, heading_th, attitude_th);
}

void Pole_XYConfig(double x, double y, uint8_t) { SetPair(g_stub.pole_xy, x, y); }

void GetPole_XYforSave(uint8_t *valid, double *x, double *y)
{
    // Validity follows the alignment alone. The offsets come back as 0, because the pair given to
    // Pole_XYConfig goes only into the configuration print.
    pthread_mutex_lock(&g_lock);
    *valid = g_stub.al.stage == 5;
    *x = 0;
    *y = 0;
    pthread_mutex_unlock(&g_lock);
}

void ConfigLaserMisAngle(double angle1, double angle2) { SetPair(g_stub.mis_angle, angle1, angle2); }
void LogLaserMisAngleConfig(double *angle1, double *angle2) { GetPair(g_stub.mis_angle, angle1, angle2); }

void GetLaserMisAngleforSave(uint8_t *status, double *angle1, double *angle2)
{
    pthread_mutex_lock(&g_lock);
    *status = 1;
    *angle1 = g_stub.mis_angle[0];
    *angle2 = g_stub.mis_angle[1];
    pthread_mutex_unlock(&g_lock);
}

void InsRtk_Reset(void)
{
    pthread_mutex_lock(&g_lock);
    RestartAlignment(&g_stub);
    pthread_mutex_unlock(&g_lock);
}

void GetDRRevision(char *out, int len)
{
    // A length of 0 or less leaves out untouched; a short buffer gets a truncated, terminated
    // text.
    if (len > 0)
        snprintf(out, (size_t)len, "%s", "INSRTK stand-in 1.0");
}

// The stand-in knows no camera.
int LogCameraB_InExtrinsicConfig(uint32_t *width, uint32_t *height, double intrinsic[4], double extrinsic[6])
{
    *width = 0;
    *height = 0;
    // The outputs are zeroed even though the call returns -1, so the caller's arrays hold no
    // leftover values.
    for (int i = 0; i < 4; i++)
        intrinsic[i] = 0;
    for (int i = 0; i < 6; i++)
        extrinsic[i] = 0;
    return -1;
}

// Sensor axes named by the configuration into forward, right, down.
static void ToFrd(const char *axes, const double in[3], double out[3])
{
    // Each known layout differs from forward, right, down by two reversed axes. With "BLD", (0.1,
    // 0.2, -1) becomes (-0.1, -0.2, -1); "FRD" and unknown names pass unchanged.
    double sx = 1, sy = 1, sz = 1;
    if (strncmp(axes, "BLD", 3) == 0) {
        sx = -1;
        sy = -1;
    } else if (strncmp(axes, "BRU", 3) == 0) {
        sx = -1;
        sz = -1;
    }
    out[0] = sx * in[0];
    out[1] = sy * in[1];
    out[2] = sz * in[2];
}

static void PrintConfig(const FusionStub *s)
{
    const INSRTKCONFIGINFO *c = &s->cfg;
    // The precisions in %.4s and %.2s stop at the array ends, since the unit fields may be filled
    // without a terminating zero.
    InsRTK_printf("INSRTK config: nConfig:0x%x PartNumber:%d ImuModel:%d GnssModel:%d SurveyModel:%d "
                  "SurveyScene:%d Gyro:%.3s %.4s Acc:%.3s %.2s GyroBias:%f,%f,%f AccBias:%f,%f,%f "
                  "Rod:%d RtkFreq:%d RtkDyn:%d FreeAlignment:%d InitFast:%d,%d SPTH:%.2f,%.2f "
                  "ShakeRotation:%d,%d,%d PoleXY:%f,%f\r\n",
                  (unsigned)c->nConfig, (int)c->PartNumber, (int)c->ImuModel, (int)c->GnssModel,
                  (int)c->SurveyModel, (int)c->SurveyScene, c->GyroAxialDirection, c->GyroDataUint,
                  c->AccAxialDirection, c->AccDataUint, c->InitINSRTKBias[0][0], c->InitINSRTKBias[0][1],
                  c->InitINSRTKBias[0][2], c->InitINSRTKBias[1][0], c->InitINSRTKBias[1][1],
                  c->InitINSRTKBias[1][2], s->rod_mm, s->freq, s->dyn, s->free_align, s->init_fast,
                  s->init_fast_laser, s->sp_th[0], s->sp_th[1], s->shake, s->rotation, s->shake_once,
                  s->pole_xy[0], s->pole_xy[1]);
}

static void TakeImu(FusionStub *s, const IMU_MEASUREMENT *imu)
{
    double acc[3], gyro[3];
    ToFrd(s->cfg.AccAxialDirection, imu->acc, acc);
    ToFrd(s->cfg.GyroAxialDirection, imu->gyro, gyro);
    // The first sample seeds the filter directly; starting from zero, the tilt would have to
    // settle first.
    if (!s->al.have_imu) {
        s->al.have_imu = 1;
        s->al.imu_start = imu->time_tag;
        memcpy(s->al.acc_lp, acc, sizeof(acc));
    } else {
        for (int i = 0; i < 3; i++)
            s->al.acc_lp[i] += FUSION_STUB_ACC_LP * (acc[i] - s->al.acc_lp[i]);
    }
    // Euler heading rate: a leaning body turns about its own z axis while
    // its heading stays put.
    double f = hypot(s->al.acc_lp[1], s->al.acc_lp[2]);
    double pitch = atan2(s->al.acc_lp[0], f), roll = atan2(-s->al.acc_lp[1], -s->al.acc_lp[2]);
    // Near the vertical the division by cos(pitch) would blow up, so the plain z rate is used
    // there.
    double rate = cos(pitch) > 1e-3 ? (gyro[1] * sin(roll) + gyro[2] * cos(roll)) / cos(pitch) : gyro[2];
    s->al.heading = fmod(s->al.heading + rate * imu->dt, 360.0);
    // fmod keeps the sign: heading 1 with -100 deg/s over 0.02 s gives -1, which becomes 359.
    if (s->al.heading < 0)
        s->al.heading += 360.0;
    s->al.imu_last = imu->time_tag;
    // Stage 1 needs a full second of IMU time since the first sample after a restart; until then
    // StepAlignment ignores epochs.
    if (s->al.stage == 0 && imu->time_tag - s->al.imu_start + TIME_EPS >= IMU_SPAN_S)
        s->al.stage = 1;
    if (s->mis_est_on && ++s->mis_est_samples >= MISANGLE_SAMPLES)
        s->mis_est_on = 0;
    s->out.LaserMeas = imu->LaserMeas;
    // Drops the IMU number in the low nibble and keeps the flag and state bits: 0x52 gives 5.
    s->out.SampleState = imu->imu_id >> 4;
}

static int FastInit(const FusionStub *s)
{
    return s->laser_model ? s->init_fast_laser : s->init_fast;
}

static void StepAlignment(FusionStub *s, const GNSS_MEASUREMENT *g, double interval)
{
    double speed = hypot(g->vel[0], g->vel[1]);
    // Stage 0 is left only through TakeImu, and stage 5 only through a restart.
    if (s->al.stage == 0 || s->al.stage == 5)
        return;
    // The fast path needs no motion and skips stages 2 and 3: the stage stays put until one second
    // of fixed epochs has built up, then jumps to 5.
    if (FastInit(s)) {
        s->al.stage_time += interval;
        if (s->al.stage_time + TIME_EPS >= FAST_SPAN_S)
            s->al.stage = 5;
        return;
    }
    if (s->al.stage == 1) {
        s->al.stage = 2;
        return;
    }
    // Standing still only pauses the alignment; the moving time gathered so far is kept.
    if (speed < FUSION_STUB_MOVING)
        return;
    if (s->al.stage == 2) {
        s->al.stage = 3;
        return;
    }
    // At 1 Hz with steady motion, the first fixed epoch gives stage 2 and the second stage 3,
    // without counting time. The next five add 1 s each: dyn_state runs 1, 1, 2, 2, 3, and the
    // fifth reaches stage 5.
    s->al.stage_time += interval;
    double t = s->al.stage_time + TIME_EPS;
    s->al.dyn_state = t < 1.0 ? 0 : t < 2.5 ? 1 : t < DYN_SPAN_S ? 2 : 3;
    if (t >= DYN_SPAN_S)
        s->al.stage = 5;
}

static void TakeEpoch(FusionStub *s, const GNSS_MEASUREMENT *g)
{
    double interval = s->have_epoch ? g->time_tag - s->last_epoch_time : 0;
    // A time step backwards counts as 0 and a gap as at most 1 s, so an outage of 30 s does not
    // pass for 30 s of alignment.
    if (interval < 0 || interval > 1.0)
        interval = interval < 0 ? 0 : 1.0;
    s->have_epoch = 1;
    // Updated for epochs without a fix too, so the time spent without one is not credited to the
    // next fixed epoch.
    s->last_epoch_time = g->time_tag;
    s->epoch = *g;
    s->epochs++;
    if (g->dopvtrtk == FUSION_STUB_FIX_RTK)
        StepAlignment(s, g, interval);
}

static uint32_t Progress(const FusionStub *s, double t_imu)
{
    // Stage 0 covers 0 to 200, and the rest climbs to 1000. Half a second in stage 0 gives 100,
    // half a second on the fast path 600, and 2.5 s of moving time in stage 3 gives 650.
    switch (s->al.stage) {
    case 0:
        return (uint32_t)(200 * fmin(fmax(t_imu, 0) / IMU_SPAN_S, 1.0));
    case 5:
        return 1000;
    default:
        if (FastInit(s))
            return (uint32_t)(200 + 800 * fmin(s->al.stage_time / FAST_SPAN_S, 1.0));
        return s->al.stage == 1 ? 200 : s->al.stage == 2 ? 300 : (uint32_t)(300 + 700 * fmin(s->al.stage_time / DYN_SPAN_S, 1.0));
    }
}

static void FillPole(FusionStub *s, NAVI_STATE_OUT *o)
{
    double p = o->att[0] / DEG, r = o->att[1] / DEG, h = o->att[2] / DEG;
    // body down axis in north, east, down
    double n = cos(h) * sin(p) * cos(r) + sin(h) * sin(r);
    double e = sin(h) * sin(p) * cos(r) - cos(h) * sin(r);
    double d = cos(p) * cos(r);
    // Example: an 1800 mm rod on VHQ31 makes 1.9586 m. With pitch 30, roll 0 and heading 0, the
    // down axis is (0.5, 0, 0.866), so the tip lies 0.979 m north of the antenna and 1.696 m below
    // it.
    double len = s->rod_mm / 1000.0 + FusionStubAntennaHeight(s->cfg.PartNumber);
    // Rounding can push d just past 1, where acos would return NaN.
    o->IncAngle = acos(fmax(-1.0, fmin(1.0, d))) * DEG;
    // The signs are reversed because this is the way the top leans, opposite to the tip: a tip to
    // the north gives 180. An upright pole has no direction and gets 0.
    o->TiltDirection = hypot(n, e) > 0 ? fmod(atan2(-e, -n) * DEG + 360.0, 360.0) : 0;
    o->Ant2MeasCorrect[0] = len * e;
    o->Ant2MeasCorrect[1] = len * n;
    o->Ant2MeasCorrect[2] = -len * d;
    double lat = o->pos[0] / DEG;
    o->MeasPointPos[0] = o->pos[0] + o->Ant2MeasCorrect[1] / EARTH_RADIUS * DEG;
    // A degree of longitude shrinks with cos(lat); the check avoids dividing by zero.
    o->MeasPointPos[1] = o->pos[1] + (cos(lat) != 0 ? o->Ant2MeasCorrect[0] / (EARTH_RADIUS * cos(lat)) * DEG : 0);
    o->MeasPointPos[2] = o->pos[2] + o->Ant2MeasCorrect[2];
}

static void FillOut(FusionStub *s, const IMU_MEASUREMENT *imu, char kind, uint8_t fake)
{
    // The record persists between calls, so an epoch's output still carries the laser data and
    // sample state of the last IMU sample.
    NAVI_STATE_OUT *o = &s->out;
    const GNSS_MEASUREMENT *g = &s->epoch;
    int fix = s->have_epoch && g->dopvtrtk == FUSION_STUB_FIX_RTK;
    double hsd = hypot(g->pos_std[0], g->pos_std[2]);
    o->SINSState = s->al.stage;
    o->DynamicAlignmentState = s->al.stage >= 3 ? s->al.dyn_state : 0;
    o->InsRtkProgress = Progress(s, s->al.have_imu ? s->al.imu_last - s->al.imu_start : 0);
    o->InsRtkErrorState = fake ? FAKE_ERROR_BIT : 0;
    // Losing the fix clears validity at once but leaves the stage at 5, so the next fixed epoch
    // restores it without a new alignment.
    o->bvalid = s->al.stage == 5 && fix;
    o->CenteringRodCorrectionState = s->rod_mm > 0;
    o->time_tag = kind == 'M' ? g->time_tag : imu->time_tag;
    o->fiq_time = kind == 'M' ? g->fiq_time : imu->fiq_time;
    // Horizontal deviation in whole centimetres, held within 1 to 98 because 99 means none: 0.014
    // m on both axes gives 0.0198 m, hence 2.
    o->Quality = !s->have_epoch || g->dopvtrtk == 0 ? 99 : (uint32_t)fmax(1.0, fmin(98.0, round(hsd * 100)));
    o->LaserQuality = s->have_epoch ? hsd : 0;
    o->PosMode = s->laser_model;
    memcpy(o->pos, g->pos, sizeof(o->pos));
    memcpy(o->vel, g->vel, sizeof(o->vel));
    memcpy(o->Ppos, g->pos, sizeof(o->Ppos));
    // Picks entries 0, 2 and 5, the diagonal of the packed matrix.
    for (int i = 0; i < 3; i++)
        o->PosError[i] = g->pos_std[i == 0 ? 0 : i == 1 ? 2 : 5];
    double f = hypot(s->al.acc_lp[1], s->al.acc_lp[2]);
    o->att[0] = s->al.have_imu ? atan2(s->al.acc_lp[0], f) * DEG : 0;
    o->att[1] = s->al.have_imu ? atan2(-s->al.acc_lp[1], -s->al.acc_lp[2]) * DEG : 0;
    o->att[2] = s->al.heading;
    // Must come after pos and att are filled, since the tip is computed from both.
    FillPole(s, o);
    o->bIMUBiasValid = s->epochs >= BIAS_EPOCHS;
    memcpy(o->SmoothedGyroBias, s->cfg.InitINSRTKBias[0], sizeof(o->SmoothedGyroBias));
    memcpy(o->SmoothedAccBias, s->cfg.InitINSRTKBias[1], sizeof(o->SmoothedAccBias));
    memcpy(o->eb, s->cfg.InitINSRTKBias[0], sizeof(o->eb));
    memcpy(o->db, s->cfg.InitINSRTKBias[1], sizeof(o->db));
    // Steps of 4 hit the diagonal of a 3x3 matrix, making both scale matrices the identity.
    for (int i = 0; i < 3; i++) {
        o->Kg[i * 4] = 1;
        o->Ka[i * 4] = 1;
    }
}

void SINSMain(NAVI_STATE_OUT *out, const IMU_MEASUREMENT *imu, const GNSS_MEASUREMENT *gnss,
              const VISUAL_MEASUREMENT *, const MAGN_MEASUREMENT *, char kind, uint8_t fake)
{
    pthread_mutex_lock(&g_lock);
    FusionStub *s = &g_stub;
    // Printing happens with g_lock held, so InsRTK_printf must not call back into functions that
    // take it: the mutex is not recursive.
    if (s->configured && !s->printed && INSRTK_DebugOut.load() >= 1) {
        s->printed = 1;
        PrintConfig(s);
    }
    // gnss is read only for kind 'M' and imu only for the other kinds, here and in FillOut.
    if (kind == 'B' || kind == 'T')
        TakeImu(s, imu);
    else if (kind == 'M')
        TakeEpoch(s, gnss);
    FillOut(s, imu, kind, fake);
    *out = s->out;
    // A restart's mark lasts until the end of the next SINSMain call, so a feeder has to read it
    // before then.
    ResetSINSLogic = 0;
    pthread_mutex_unlock(&g_lock);
}

// Side camera, laser pixel and rod-tip pixel: the stand-in knows no camera
// parameters and keeps only the rod-tip pixel.
static int g_rod_pixel[2];

int LogCameraS_InExtrinsicConfig(uint32_t *width, uint32_t *height, double intrinsic[4], double extrinsic[6])
{
    // Gives the same zeros and -1 as for the bottom camera.
    return LogCameraB_InExtrinsicConfig(width, height, intrinsic, extrinsic);
}

void GetLaser_Pixel(uint16_t *u, uint16_t *v, double *distance)
{
    *u = 0;
    *v = 0;
    *distance = 0;
}

void ConfigRodPoint_Pixel(int x, int y)
{
    pthread_mutex_lock(&g_lock);
    g_rod_pixel[0] = x;
    g_rod_pixel[1] = y;
    pthread_mutex_unlock(&g_lock);
}
