/*
 * Turns one fused INS state into the packed bodies of seven output messages, and derives the
 * accuracy class and quality percentage they carry. EncodeInsrtkMsg2Buf limits the progress, works
 * out the pole values, then runs the fills under InsMsgMutex; message 12 goes first because 5003
 * copies its tilt values. The 5003 body is also copied to g_ValidInsPara under a second mutex,
 * taken inside the first; the reverse order could deadlock. The laser hold and the accuracy class
 * carry state between epochs, so the fill has to run once per fused state.
 */
#include "module/insrtk/insrtk_message/insrtk_message.h"

#include <math.h>
#include <string.h>

#include "analysis/oemanalysis/binarylog.h"
#include "common/config/product.h"
#include "common/init/pending.h"
#include "common/init/pending_ins.h"
#include "common/init/pending_message.h"
#include "common/init/pending_operate.h"
#include "common/time/timer.h"

#define PI_DEG 3.1415926
#define PROGRESS_MAX 1000
#define QUALITY_NONE 99
// Error bits during which the accuracy class stays as it was.
#define QUALITY_HOLD_BITS ((1u << 1) | (1u << 2) | (1u << 13))
#define CALIB_ERROR_BIT (1u << 12)

pthread_mutex_t InsMsgMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_ValidInsPara_mutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t MSG5003_VER = 2;

static M5003Info InitialM5003(void)
{
    M5003Info m;
    memset(&m, 0, sizeof(m));
    m.Ins_Quality = QUALITY_NONE;
    return m;
}

MSGTiltCompensationparabDATA CmptMsgPara;
M5003Info m5003para = InitialM5003();
M5003Info g_ValidInsPara = InitialM5003();
Mes177Info M177info;
Mes178Info M178info;
Mes5002Info M5002info;
Mes5005Info M5005info;
Mes5009Info M5009info;

// Only the fusion thread runs the fill.
static int s_invalid_run;
static uint8_t s_quality_last = QUALITY_NONE;
// Indexed by survey mode, so ROD and LASER have to stay 0 and 1.
static uint8_t s_quality_degraded[2];
static uint32_t s_quality_timer;

// Shared by messages 12, 5003 and 5009.
typedef struct {
    double rod_m;
    double td;
    double high;
} PoleValues;

static void GetPoleValues(const NAVI_STATE_OUT *s, uint8_t mode, PoleValues *out)
{
    int rod_mm = 0;
    double ant[3];
    LogCenteringRodLength(&rod_mm);
    GetAntennaPara(ant);
    out->rod_m = rod_mm / 1000.0;
    // The antenna offset is in metres and the rod in millimetres, so the sum is made in
    // millimetres and scaled back. A 1800 mm rod with an offset of 0.1 m at 30 degrees gives 1900
    // x 0.5 x 0.001 = 0.95 m.
    out->td = (rod_mm + ant[2] * 1000) * sin(s->IncAngle * PI_DEG / 180) * 0.001;
    out->high = mode == LASER ? s->LaserMeas.LaserDistance : out->rod_m;
}

static uint8_t Progress10(const NAVI_STATE_OUT *s)
{
    // Tenths of a percent to percent, 875 to 87. The limit of 1000 set in EncodeInsrtkMsg2Buf
    // keeps the result within the byte; 2560 would wrap to 0.
    return (uint8_t)(s->InsRtkProgress / 10);
}

static void GetImuRtkPara(const NAVI_STATE_OUT *s, const PoleValues *p)
{
    MSGTiltCompensationparabDATA *m = &CmptMsgPara;
    m->DataValid = s->bvalid;
    m->Delta_North = s->Ant2MeasCorrect[1];
    m->Delta_East = s->Ant2MeasCorrect[0];
    m->Delta_Height = s->Ant2MeasCorrect[2];
    m->td = p->td;
    m->Tilt_Angle = s->IncAngle;
    m->Azimuth_Angle = s->att[2];
    m->Pitch_Angle = s->att[0];
    m->Roll_Angle = s->att[1];
    m->md = 0;
    m->high = p->high;
}

// Laser mode keeps the last position through a run of invalid epochs.
static int Hold5003(const NAVI_STATE_OUT *s, uint8_t mode)
{
    if (mode != LASER || s->bvalid == 1) {
        s_invalid_run = 0;
        return 0;
    }
    // Invalid epochs 1 to 100 are held. The count then stays at 100, so later ones are written,
    // until a valid epoch or another mode clears it.
    if (s_invalid_run < INS_5003_LASER_HOLD) {
        s_invalid_run++;
        return 1;
    }
    return 0;
}

static void Encode5003Data(const NAVI_STATE_OUT *s, uint8_t mode)
{
    // A held epoch leaves m5003para and g_ValidInsPara alone and does not advance the accuracy
    // class either.
    if (Hold5003(s, mode))
        return;
    InfoTo5003 board;
    GetPos5003Info(&board);
    M5003Info *m = &m5003para;
    m->DataValid = s->Quality == QUALITY_NONE ? 0 : s->bvalid;
    m->Delta_North = CmptMsgPara.Delta_North;
    m->Delta_East = CmptMsgPara.Delta_East;
    m->Delta_Height = CmptMsgPara.Delta_Height;
    m->td = CmptMsgPara.td;
    m->Tilt_Angle = CmptMsgPara.Tilt_Angle;
    m->Azimuth_Angle = CmptMsgPara.Azimuth_Angle;
    m->Pitch_Angle = CmptMsgPara.Pitch_Angle;
    m->Roll_Angle = CmptMsgPara.Roll_Angle;
    m->md = 0;
    m->high = CmptMsgPara.high;
    // Chosen by bvalid, not by the DataValid just written: with Quality 99 and bvalid set the
    // fused position still goes out, marked invalid.
    const double *pos = s->bvalid ? s->pos : board.Pos2Tilt;
    m->Lat = pos[0];
    m->Lon = pos[1];
    m->Hgt = pos[2];
    m->LatSD = board.PosSD[0];
    m->LonSD = board.PosSD[1];
    m->HgtSD = board.PosSD[2];
    m->Ins_Quality = GetInsrtkQuality(s);
    m->Pos_Type = (uint8_t)board.pos_type;
    m->QualityProcess = GetInsrtkQuality_New(s);
    m->Age = board.diff_age;
    m->InsLaserQuality = s->LaserQuality;
    pthread_mutex_lock(&g_ValidInsPara_mutex);
    g_ValidInsPara = *m;
    pthread_mutex_unlock(&g_ValidInsPara_mutex);
}

static void GetInfoM177(const NAVI_STATE_OUT *s)
{
    Mes177Info *m = &M177info;
    m->IMUCalFlag = 0;
    m->IMUEnable = 1;
    m->ColibState = IMUSenSt.ColibStat;
    m->StepProcess = Progress10(s);
    m->ErrorCode = (uint16_t)s->InsRtkErrorState;
    m->AngleColibState = (uint8_t)s->DynamicAlignmentState;
    m->MagValid = 1;
    m->MagProcess = 0;
    m->MagState = 0;
}

static void GetInfoM178(const NAVI_STATE_OUT *s, uint8_t mode)
{
    Mes178Info *m = &M178info;
    m->IMUCalFlag = 0;
    m->IMUEnable = 1;
    m->ColibState = IMUSenSt.ColibStat;
    m->StepProcess = Progress10(s);
    m->PointCount = 0;
    m->Insmode = mode == ROD ? 1 : 0;
    m->LaserSW = DevCheckLaser() ? 1 : 0;
    m->ErrorCode = (uint16_t)s->InsRtkErrorState;
    m->LaserDataErrState = get_laser_err();
    m->MagValid = 1;
    m->MagProcess = 0;
    m->MagState = 0;
}

static void GetInfoM5002(const NAVI_STATE_OUT *s)
{
    Mes5002Info *m = &M5002info;
    m->Reserved = 0;
    switch (GetLaserAngleEstStatus()) {
    case LASER_ANGLE_EST_OFF:
    case LASER_ANGLE_EST_TURN_OFF:
        m->LaserParaCalibrationState = -1;
        m->StepProcess = 0;
        break;
    case LASER_ANGLE_EST_ON:
        m->LaserParaCalibrationState = 5;
        // Five points make one round: counts 0 to 4 give 10, 30, 50, 70 and 90, and count 5 starts
        // again at 10. 100 is left for success.
        m->StepProcess = (uint8_t)((s->MisAnglePointCount % 5) * 20 + 10);
        break;
    case LASER_ANGLE_EST_SUCCESS:
        m->LaserParaCalibrationState = 4;
        m->StepProcess = 100;
        break;
    default: // turning on: as it was
        break;
    }
    m->PointCount = s->MisAnglePointCount;
    m->ErrorCode = (uint16_t)s->InsRtkErrorState;
    m->LaserDataErrState = get_laser_err();
}

static void GetInfoM5005(const NAVI_STATE_OUT *s)
{
    Mes5005Info *m = &M5005info;
    GpsPPSTime_S t;
    GetInsTime(&t);
    m->PosMode = s->PosMode;
    m->gpsWeek = t.gpsWeek;
    m->gpsWeekMs = (uint32_t)t.gpsWeekMs;
    memcpy(m->pos, s->pos, sizeof(m->pos));
    memcpy(m->att, s->att, sizeof(m->att));
}

static int8_t AlignmentState(const NAVI_STATE_OUT *s)
{
    // State 3 goes out as 0, so a 3 from CalibState means the condition tested there.
    return s->DynamicAlignmentState == 3 ? 0 : (int8_t)s->DynamicAlignmentState;
}

static int8_t CalibState(const NAVI_STATE_OUT *s, uint8_t mode)
{
    uint8_t fast = 0;
    double heading_th, attitude_th;
    GetInitFastConfig(&fast, &heading_th, &attitude_th);
    // Rod mode without fast initialisation does not report 3, whatever the error bits say.
    if (!fast && mode == ROD)
        return AlignmentState(s);
    if ((DevInsType() != 0 && s->DynamicAlignmentState == 1) || (s->InsRtkErrorState & CALIB_ERROR_BIT))
        return 3;
    return AlignmentState(s);
}

static void GetInfoM5009(const NAVI_STATE_OUT *s, uint8_t mode, const PoleValues *p)
{
    Mes5009Info *m = &M5009info;
    m->CalibProcess = Progress10(s);
    m->CalibState = CalibState(s, mode);
    m->InsErrorCode = s->InsRtkErrorState & 0xFFFFu;
    m->PosMode = mode == ROD ? 1 : 2;
    m->LaserStatus = getLaserEnable();
    m->LaserLength = (float)s->LaserMeas.LaserDistance;
    m->LaserErrCode = s->LaserMeas.LaserDataErrState;
    m->InsQuality = GetInsrtkQuality_New(s);
    m->DataValid = s->bvalid;
    m->td = p->td;
    m->TiltAngle = s->IncAngle;
    m->AzimuthAngle = s->att[2];
    m->PitchAngle = s->att[0];
    m->RollAngle = s->att[1];
    m->high = p->high;
}

void EncodeInsrtkMsg2Buf(NAVI_STATE_OUT *state)
{
    // Read once, so the fills that are given the mode agree even when a mode command arrives
    // during the fill.
    uint8_t mode = insrtk_mode;
    if (state->InsRtkProgress > PROGRESS_MAX)
        state->InsRtkProgress = PROGRESS_MAX;
    PoleValues pole;
    GetPoleValues(state, mode, &pole);
    pthread_mutex_lock(&InsMsgMutex);
    GetImuRtkPara(state, &pole);
    Encode5003Data(state, mode);
    GetInfoM177(state);
    GetInfoM178(state, mode);
    GetInfoM5002(state);
    GetInfoM5005(state);
    GetInfoM5009(state, mode, &pole);
    pthread_mutex_unlock(&InsMsgMutex);
}

// The clock has run at least the recovery time since the degraded state
// (re)started.
static int RecoveryPassed(uint32_t now)
{
    // Unsigned subtraction stays right when the timer wraps: from 0xFFFFFF00 to 0x300 is 1024 ms,
    // which passes.
    return now - s_quality_timer >= INS_QUALITY_RECOVER_MS;
}

// good: the class while the mode is not degraded, QUALITY_NONE to degrade;
// clear: the value below which a degraded mode may recover.
static uint8_t QualityStep(int mode, uint8_t good, uint32_t q, uint32_t clear)
{
    uint32_t now = g_timer;
    if (!s_quality_degraded[mode]) {
        if (good != QUALITY_NONE)
            return good;
        // Entering the degraded state starts the clock. In rod mode a 9 at 5000 gives 99, values
        // below 3 from then on keep giving 99, and the first one at 6000 or later gives class 1.
        s_quality_degraded[mode] = 1;
        s_quality_timer = now;
        return QUALITY_NONE;
    }
    if (q < clear && RecoveryPassed(now)) {
        s_quality_degraded[mode] = 0;
        s_quality_timer = 0;
        return 1;
    }
    // A value that is not low enough restarts the wait, even one that counts as good in the normal
    // state: rod value 4 is class 2 there, but 99 here.
    if (q >= clear)
        s_quality_timer = now;
    return QUALITY_NONE;
}

uint8_t GetInsrtkQuality(const NAVI_STATE_OUT *s)
{
    if (insrtk_init_over == 0) {
        s_quality_degraded[ROD] = 0;
        s_quality_degraded[LASER] = 0;
        return QUALITY_NONE;
    }
    // Returns before QualityStep, so the recovery clock is neither checked nor restarted during a
    // hold.
    if (s->InsRtkErrorState & QUALITY_HOLD_BITS)
        return s_quality_last;
    uint32_t q = s->Quality;
    // Laser: 0, 1 and 2 pass through, 3 to 5 give 3, 6 and up degrade. Rod: 0 to 2 give 1, 3 to 5
    // give 2, 6 to 8 give 3, 9 and up degrade.
    if (insrtk_mode == LASER)
        s_quality_last = QualityStep(LASER, q < 3 ? (uint8_t)q : q < 6 ? 3 : QUALITY_NONE, q, 2);
    else
        s_quality_last = QualityStep(ROD, q < 3 ? 1 : q < 6 ? 2 : q < 9 ? 3 : QUALITY_NONE, q, 3);
    return s_quality_last;
}

// One piece of the percentage curve: below its limit the value is
// base - (x - from) x slope.
typedef struct {
    double below;
    double base, from, slope;
} QualityPiece;

// 0.26 gives 100 - 0.05 x 250 = 87.5, sent as 87. The last piece counts down to 0 at 10: 5 gives 5
// x 25 / 9.49, about 13.
static const QualityPiece kLaserPieces[] = {
    {0.21, 100, 0, 0},   {0.31, 100, 0.21, 250}, {0.41, 75, 0.31, 250},
    {0.51, 50, 0.41, 250}, {10, 0, 10, 25 / 9.49}, // above 10: 0
};
// 3 gives 75 - 12.5 = 62.5, sent as 62. The last piece has no upper limit; it drops below 0 a
// little above 102, where the caller cuts it to 0.
static const QualityPiece kRodPieces[] = {
    {0.5, 100, 0, 0}, {2, 100, 0.5, 16.6}, {4, 75, 2, 12.5}, {6, 50, 4, 12.5}, {INFINITY, 25, 6, 0.26},
};

static double QualityCurve(const QualityPiece *pieces, int n, double x)
{
    // The first piece whose limit lies above x wins, so the tables must be in rising order; x
    // equal to a limit belongs to the next piece.
    for (int i = 0; i < n; i++)
        if (x < pieces[i].below)
            return pieces[i].base - (x - pieces[i].from) * pieces[i].slope;
    return 0;
}

uint8_t GetInsrtkQuality_New(const NAVI_STATE_OUT *s)
{
    double x = s->LaserQuality;
    // Minus infinity would land in the flat first piece, where infinity times 0 is NaN, and
    // neither comparison below would stop a NaN before the cast.
    if (!isfinite(x))
        return 0;
    double v = insrtk_mode == LASER ? QualityCurve(kLaserPieces, 5, x) : QualityCurve(kRodPieces, 5, x);
    return v <= 0 ? 0 : v >= 100 ? 100 : (uint8_t)v;
}

void InsrtkMessageReset(void)
{
    pthread_mutex_lock(&InsMsgMutex);
    memset(&CmptMsgPara, 0, sizeof(CmptMsgPara));
    m5003para = InitialM5003();
    memset(&M177info, 0, sizeof(M177info));
    memset(&M178info, 0, sizeof(M178info));
    memset(&M5002info, 0, sizeof(M5002info));
    memset(&M5005info, 0, sizeof(M5005info));
    memset(&M5009info, 0, sizeof(M5009info));
    // Cleared under InsMsgMutex because the fill changes this state while holding it.
    s_invalid_run = 0;
    s_quality_last = QUALITY_NONE;
    s_quality_degraded[ROD] = 0;
    s_quality_degraded[LASER] = 0;
    s_quality_timer = 0;
    pthread_mutex_lock(&g_ValidInsPara_mutex);
    g_ValidInsPara = InitialM5003();
    pthread_mutex_unlock(&g_ValidInsPara_mutex);
    pthread_mutex_unlock(&InsMsgMutex);
}
