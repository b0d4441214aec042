/*
 * Configures the fusion library for the identified product and restarts its alignment, keeping
 * small settings in one-line parameter files. Board type, IMU kind and camera features choose the
 * configuration record, so they must be known before InsRtkInit runs. InsRtkInit builds that
 * record, hands it to the library, then applies thresholds, pole offsets and laser angles;
 * insrtk_reset restarts a running system and hands most of these over again. Both go through
 * RestartCommon, which marks the alignment as not done. The record and the pole pair are shared
 * between threads, each under its own lock.
 */
#include "module/insrtk/insrtk_init.h"

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/init/pending.h"
#include "common/init/pending_ins.h"
#include "module/insrtk/insrtk.h"
#include "common/init/pending_message.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "gnss/gnss_command.h"
#include "module/calib/calibfile.h"
#include "module/imu/imu.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/log/log.h"

#define RTKFREQ_10_CMD "set rtkfreq 10\r\n"
#define SP_TH_DEFAULT 2.8
#define SP_ATT_TH_BOARD_IMU 1.8

// Each Forsense table has a Kest twin for the same mounting with x and y swapped and z negated:
// (0.01827, 0.03386, -0.01882) becomes (0.03386, 0.01827, 0.01882). A changed lever arm has to be
// changed in both.
const ImuExternPara Forsense614PProParaVKP52 = {{0.01827, 0.03386, -0.01882}, {0.0635, 0.04001, 0.00943}, 55.98, 103};
const ImuExternPara Forsense614PProParaVKP52Kest = {{0.03386, 0.01827, 0.01882}, {0.04001, 0.0635, -0.00943}, 55.98, 103};
const ImuExternPara Forsense614PProParaVKP31 = {{0.004158, 0.01033, -0.127673}, {0.03203, -0.01168, -0.09846}, 158.593, 122};
const ImuExternPara Forsense614PProParaVKP31Kest = {{0.01033, 0.004158, 0.127673}, {-0.01168, 0.03203, 0.09846}, 158.593, 122};
const ImuExternPara Forsense614PProParaVKP47 = {{-0.00304, 0.03136, -0.0238}, {0.05023, 0.02864, 0.0109}, 63.96, 103};
const ImuExternPara Forsense614PProParaVKP47Kest = {{0.03136, -0.00304, 0.0238}, {0.02864, 0.05023, -0.0109}, 63.96, 103};
const ImuExternPara Smi230ParaVKP47Kest = {{0.01703, -0.00606, 0.0241}, {0.01431, 0.0472, -0.0644}, 0, 0};

std::atomic<int> rtk_freq{RTK_10_HZ};
std::atomic<int> rtk_dyn{DYNAMICS_FOOT};
std::atomic<uint8_t> insrtk_mode{ROD};
std::atomic<uint8_t> INSSRTK_VER{2};
int moduleType;
double INSRTK_poleX, INSRTK_poleY;
int RodPixelX, RodPixelY;
ImuExternPara ImuExternInfoForsense, ImuExternInfoKest;
std::atomic<InsrtkInitMode> InsInitMode{INS_NOT_INITED};

// The pole pair is written by the command and fusion threads and read by
// the message encoders: one lock keeps X and Y together.
static pthread_mutex_t g_pole_lock = PTHREAD_MUTEX_INITIALIZER;
// The bias refresh writes one bias while a reset may hand the record over.
static pthread_mutex_t g_config_lock = PTHREAD_MUTEX_INITIALIZER;
// Guarded by g_config_lock. Readers copy the whole record and release the lock before calling the
// library.
static INSRTKCONFIGINFO ConfigInfo;

static void SetInsrtkPoleXY(double x, double y)
{
    pthread_mutex_lock(&g_pole_lock);
    INSRTK_poleX = x;
    INSRTK_poleY = y;
    pthread_mutex_unlock(&g_pole_lock);
}

void GetInsrtkPoleXY(double *x, double *y)
{
    pthread_mutex_lock(&g_pole_lock);
    *x = INSRTK_poleX;
    *y = INSRTK_poleY;
    pthread_mutex_unlock(&g_pole_lock);
}

int GetRodLengthByConfig(void)
{
    uint32_t mm = 0;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_ANTHEIGHT, &mm) != 0)
        return ROD_LENGTH_DEFAULT_MM;
    // The unsigned entry is capped before the cast: 3000000000 gives 2147483647 instead of a
    // negative length.
    return mm > (uint32_t)INT32_MAX ? INT32_MAX : (int)mm;
}

// The one line "key:v0[,v1]" CR LF of a parameter file, written whole with
// its final mode: a shorter new value never leaves an old tail behind, and a
// crash leaves the old file or the new.
static int WriteParamLine(const char *path, const char *key, const double *v, int n)
{
    char text[128];
    // n is 1 or 2. %lf keeps six decimals, so 0.12345678 is stored as 0.123457 and reads back
    // rounded, while the caller may go on using the full value.
    int len = n == 2 ? snprintf(text, sizeof(text), "%s:%lf,%lf\r\n", key, v[0], v[1])
                     : snprintf(text, sizeof(text), "%s:%lf\r\n", key, v[0]);
    // snprintf returns the length it needed, not what it stored. A huge double such as 1e300
    // prints over 300 digits, and this refuses it rather than saving a cut-off line.
    if (len < 0 || (size_t)len >= sizeof(text))
        return -1;
    return FileWriteMode(path, text, PARA_FILE_MODE);
}

// Parses the file's text with fmt into n doubles (which keep their values
// where nothing is read); 0, -1 when the file cannot be read, -2 when a
// value read is not finite.
static int ReadParamLine(const char *path, const char *fmt, double *v, int n)
{
    char *text = FileRead(path);
    if (text == NULL)
        return -1;
    // Matching stops at the first mismatch, so a different key leaves v untouched and "PoleXY:1.5"
    // sets only v[0]. Callers must therefore preset all n values, since the check below reads
    // every one of them.
    if (n == 1)
        sscanf(text, fmt, &v[0]);
    else
        sscanf(text, fmt, &v[0], &v[1]);
    free(text);
    // %lf also accepts "nan" and "inf", so text that parses well can still be unusable. The bad
    // value stays in v, and callers have to go by the return code.
    for (int i = 0; i < n; i++)
        if (!isfinite(v[i]))
            return -2;
    return 0;
}

void GetImuExternPara(void)
{
    // Both records are filled whichever Forsense or Kest module is fitted. With the SMI230 on a
    // VKP47 only the Kest record changes, and an unlisted board leaves both as they were.
    switch (GetDevType()) {
    case VKP52_BOARD:
        ImuExternInfoForsense = Forsense614PProParaVKP52;
        ImuExternInfoKest = Forsense614PProParaVKP52Kest;
        break;
    case VHQ31_BOARD:
        ImuExternInfoForsense = Forsense614PProParaVKP31;
        ImuExternInfoKest = Forsense614PProParaVKP31Kest;
        break;
    case VKP47_BOARD:
        if (DevInsType() != INS_SMI230) {
            ImuExternInfoForsense = Forsense614PProParaVKP47;
            ImuExternInfoKest = Forsense614PProParaVKP47Kest;
        } else {
            ImuExternInfoKest = Smi230ParaVKP47Kest;
        }
        break;
    default:
        break;
    }
}

void SetModuleType(PARTNUMBER part)
{
    static const struct {
        PARTNUMBER part;
        int type;
    } kMap[] = {
        {Laser, 2},       {R415X, 4},  {VKP26, 5},          {VKP29, 6},         {ZELTA, 7},
        {R23_Q4_L9, 8},   {Laser_Side, 9}, {R37, 11},       {Laser_Camera, 12}, {Laser_Camera2, 14},
        {VHQ31, 16},      {VKP52, 17},
    };
    // A part missing from the table keeps its own enum value as the type; a listed one is
    // replaced, as VKP52 is by 17.
    moduleType = (int)part;
    for (const auto &m : kMap)
        if (m.part == part)
            moduleType = m.type;
}

static void SetAxes(INSRTKCONFIGINFO *c, const char *axes)
{
    snprintf(c->GyroAxialDirection, sizeof(c->GyroAxialDirection), "%s", axes);
    snprintf(c->AccAxialDirection, sizeof(c->AccAxialDirection), "%s", axes);
}

// Part number, axes and IMU model of the identified product.
static void BuildConfigInfo(INSRTKCONFIGINFO *c)
{
    int ins = DevInsType();
    c->nConfig = 0x333;
    // The lengths 4 and 2 include the terminating zero of "DEG" and "G".
    memcpy(c->GyroDataUint, "DEG", 4);
    memcpy(c->AccDataUint, "G", 2);
    switch (GetDevType()) {
    // c arrives as a copy of the stored record, so with any other camera combination PartNumber
    // keeps the value it came in with.
    case VKP47_BOARD:
        if (GetCameraFeature() == (CAMERA_BOTTOM | CAMERA_SIDE))
            c->PartNumber = Laser_Camera2;
        else if (GetCameraFeature() == CAMERA_BOTTOM)
            c->PartNumber = Laser_Camera;
        SetAxes(c, ins == INS_FORSENSE_610P_PRO || ins == INS_FORSENSE_610P ? "FRD" : "BLD");
        break;
    case VHQ31_BOARD:
        c->PartNumber = VHQ31;
        SetAxes(c, "FRD");
        break;
    case VKP52_BOARD:
        c->PartNumber = VKP52;
        SetAxes(c, ins == INS_KEST_IMU ? "BRU" : "FRD");
        break;
    default:
        break;
    }
    switch (ins) {
    case INS_FORSENSE_610P_PRO:
        c->ImuModel = ICM42688;
        break;
    case INS_FORSENSE_610P:
        c->ImuModel = ICM42688_500;
        break;
    case INS_KEST_IMU:
        c->ImuModel = KEST614;
        break;
    default:
        // Catches the SMI230 and any IMU kind not listed above. No other branch loads the z gyro
        // bias from its file; the others leave the stored one in place.
        c->ImuModel = SMI230;
        c->InitINSRTKBias[0][2] = GetSmoothedGyroBiasByConfig();
        break;
    }
    c->GnssModel = P7Q2;
    c->SurveyModel = ROD;
}

static void ConfigureLibrary(void)
{
    // The copy is taken under the lock and the library called after it, so SetConfigInfoGyroBias
    // waits only for a struct copy, not for the configuration.
    pthread_mutex_lock(&g_config_lock);
    INSRTKCONFIGINFO c = ConfigInfo;
    pthread_mutex_unlock(&g_config_lock);
    INSRTKConfigure(c);
}

void InsRtkInit(void)
{
    // InsMsgMutex and PointResultMutex are initialised statically: a second
    // pthread_mutex_init on a lock another thread may hold is undefined.
    LogInsRawData();
    CenteringRodConfigure(GetRodLengthByConfig());
    RTKConfigforINSRTK(RTK_10_HZ, rtk_dyn);
    // The record is built on a local copy because BuildConfigInfo may read the bias file, which
    // should not happen with the lock held.
    INSRTKCONFIGINFO c;
    pthread_mutex_lock(&g_config_lock);
    c = ConfigInfo;
    pthread_mutex_unlock(&g_config_lock);
    BuildConfigInfo(&c);
    pthread_mutex_lock(&g_config_lock);
    ConfigInfo = c;
    pthread_mutex_unlock(&g_config_lock);
    SetModuleType(c.PartNumber);
    InsRtkInitPoleXY();
    INSRTKConfigure(c);
    ShakeRotationTHConfigure(4, 4, 5);
    SetInsrtkFreeAlignmentSw(1);
    INSRTKInitFast_Laser(1);
    // SetInsrtkFreeAlignmentSw above has already set a pair of thresholds, possibly 1.8 or those
    // of the file. These calls come later and replace it with 2.8 for both.
    SPAttitudeTHConfigure(SP_TH_DEFAULT, SP_TH_DEFAULT);
    SPAttitudeTH_LaserConfigure(SP_TH_DEFAULT, SP_TH_DEFAULT);
    SetLaserAngleByConfig();
    InsRtk_Init();
    InitCamLaserPara();
    SetPara2InsrtkInit();
    SetRodTipPixelByConfigToInsrtk(&RodPixelX, &RodPixelY);
    if (DevCheckLaser())
        INSSRTK_VER = 4;
}

// The alignment starts over from here.
static void RestartCommon(void)
{
    // The start time is stored before the flag is cleared, so a thread that sees insrtk_init_over
    // drop to 0 then reads the new start, not the previous one.
    insrtk_setup_ms = PlatMonoMs();
    insrtk_init_over = 0;
    InsInitMode = INS_NOT_INITED;
    send_switch_event_msg(EVENT_ID_INS_INIT_MODE, 0, 0);
}

static void RtkFreq10(void)
{
    // Receiver and library are set to 10 Hz together so that the epochs arrive at the rate the
    // fusion is configured for. The length leaves out the terminating zero.
    GNSS_WriteCMDToOEM(&GNSSCOM2Info, RTKFREQ_10_CMD, (unsigned)strlen(RTKFREQ_10_CMD));
    RTKConfigforINSRTK(RTK_10_HZ, rtk_dyn);
}

void InsRtk_Init(void)
{
    InsSampleRecordStep(1); // refused unless the using state is still 0
    RtkFreq10();
    RestartCommon();
}

void insrtk_reset(void)
{
    LogWrite(LOG_INFO, "insrtk_reset\r\n");
    ImuModuleInit();
    InsRtk_Reset();
    // Hands over the record as it stands in memory, including a bias stored by
    // SetConfigInfoGyroBias since start-up; the bias file is not read again here.
    if (DevInsType() == INS_SMI230)
        ConfigureLibrary();
    RestartCommon();
    IMUSenSt.ColibStat = -1;
    RtkFreq10();
    // From here on, settings held outside the library are given to it again after InsRtk_Reset.
    // The pole offsets are reread from their file, so a file changed in the meantime takes effect
    // now.
    InsRtkInitPoleXY();
    SetINSRTK_LaserModel(insrtk_mode);
    SetLaserAngleByConfig();
    SetRodTipPixelByConfigToInsrtk(&RodPixelX, &RodPixelY);
}

void InsRtkInitPoleXY(void)
{
    double v[2];
    // Presets v with the current pair, so a file holding only "PoleXY:1.5" changes X and keeps the
    // present Y.
    GetInsrtkPoleXY(&v[0], &v[1]);
    int r = ReadParamLine(POLE_XY_FILE, "PoleXY:%lf,%lf", v, 2);
    // Without a readable file the stored pair stays as it is and only the fast initialisation is
    // switched off. The same holds for non-finite values below.
    if (r == -1) {
        LogWrite(LOG_INFO, "get Pole_X&Pole_Y err!!!\r\n");
        SetInsrtkFastInitSW(0);
        return;
    }
    LogWrite(LOG_INFO, "Pole_X:%lf, Pole_Y:%lf\r\n", v[0], v[1]);
    if (r == 0) {
        // Only finite offsets are kept: message 5006 reports them.
        SetInsrtkPoleXY(v[0], v[1]);
        Pole_XYConfig(v[0], v[1], 1);
        SetInsrtkFastInitSW(1);
    } else {
        LogWrite(LOG_INFO, "get Pole_X&Pole_Y err, invalid!!!\r\n");
        SetInsrtkFastInitSW(0);
    }
}

void SetPoleXYToFile(double x, double y)
{
    const double v[2] = {x, y};
    // A failed write stops here, before the stored pair, the library or the fast initialisation
    // change, so none of them gets ahead of the file.
    if (WriteParamLine(POLE_XY_FILE, "PoleXY", v, 2) != 0)
        return;
    LogWrite(LOG_INFO, "\r\n%s:Pole_X:%lf, Pole_Y:%lf\r\n", "SetPoleXYToFile", x, y);
    SetInsrtkFastInitSW(1);
    send_switch_event_msg(EVENT_ID_INS_FASTINIT, 1, 0);
    SetInsrtkPoleXY(x, y);
    Pole_XYConfig(x, y, 1);
}

void SetInsrtkFastInitSW(uint8_t on)
{
    // Only exactly 1 switches it on; a value such as 2 counts as off.
    INSRTKInitFast(on == 1 ? 1 : 0);
}

void SetSpathToFile(double heading, double attitude)
{
    const double v[2] = {heading, attitude};
    // Unlike the pole offsets, the thresholds are configured whether or not the file could be
    // written.
    WriteParamLine(SPATH_FILE, "SPath", v, 2);
    SPAttitudeTHConfigure(heading, attitude);
}

int SetSPAttitudeTHConfigureByFile(void)
{
    double v[2] = {0, 0};
    int r = ReadParamLine(SPATH_FILE, "SPath:%lf,%lf", v, 2);
    if (r == -2)
        LogWrite(LOG_WARN, "%s holds no finite thresholds\r\n", SPATH_FILE);
    // On 255 the library has not been called and keeps the thresholds it had.
    if (r != 0)
        return 255;
    SPAttitudeTHConfigure(v[0], v[1]);
    return 1;
}

void SetInsrtkFreeAlignmentSw(int on)
{
    // For any IMU other than the SMI230, on is ignored and free alignment is enabled with 2.8 for
    // both thresholds. With the SMI230 it needs on set and the laser disabled, except on a VHQ31
    // board, which always gets it. Otherwise it is switched off and the thresholds come from the
    // file: on = 1 with the laser enabled on a VKP47 ends there.
    if (DevInsType() != INS_SMI230) {
        INSRTKFreeAlignment(1);
        SPAttitudeTHConfigure(SP_TH_DEFAULT, SP_TH_DEFAULT);
        LogWrite(LOG_DEBUG, "INSRTKFreeAlignment(1)\r\n");
    } else if ((on != 0 && getLaserEnable() == 0) || GetDevType() == VHQ31_BOARD) {
        INSRTKFreeAlignment(1);
        SPAttitudeTHConfigure(SP_TH_DEFAULT, SP_ATT_TH_BOARD_IMU);
        LogWrite(LOG_DEBUG, "INSRTKFreeAlignment(1)\r\n");
    } else {
        INSRTKFreeAlignment(0);
        SetSPAttitudeTHConfigureByFile();
        LogWrite(LOG_DEBUG, "INSRTKFreeAlignment(0)\r\n");
    }
}

void SetSmoothedGyroBiasToConfig(double z)
{
    WriteParamLine(GYRO_BIAS_FILE, "SmoothedGyroBias", &z, 1);
}

void SetSmoothedAccBiasToConfig(const double acc[2])
{
    WriteParamLine(ACC_BIAS_FILE, "SmoothedAccBias", acc, 2);
}

// The atomic writer syncs this file and its folder: no system-wide sync.
void SaveLaserAngleConfig(const double angle[2])
{
    WriteParamLine(LASER_ANGLE_FILE, "LaserAngle", angle, 2);
}

void SetLaserAngleByConfig(void)
{
    double angle[2];
    // When the angles cannot be had or are not finite, the library is not called and keeps its
    // present mis-angles.
    if (GetLaserAngleConfig(angle) != 0)
        return;
    if (!isfinite(angle[0]) || !isfinite(angle[1])) {
        LogWrite(LOG_WARN, "%s holds no finite angles\r\n", LASER_ANGLE_FILE);
        return;
    }
    ConfigLaserMisAngle(angle[0], angle[1]);
}

double GetSmoothedGyroBiasByConfig(void)
{
    double z = 0;
    int r = ReadParamLine(GYRO_BIAS_FILE, "SmoothedGyroBias:%lf", &z, 1);
    if (r == -1)
        perror("GetSmoothedGyroBiasConfig\r\n");
    if (r == -2)
        LogWrite(LOG_WARN, "%s holds no finite bias\r\n", GYRO_BIAS_FILE);
    // After -2, z still holds the non-finite number, so the result is chosen by r. A file without
    // the key also gives 0, the preset value.
    return r == 0 ? z : 0;
}

void SetConfigInfoGyroBias(double z)
{
    pthread_mutex_lock(&g_config_lock);
    // Changes only the record. On an SMI230 board the next insrtk_reset passes it to the library,
    // whereas InsRtkInit replaces it with the value from the bias file.
    ConfigInfo.InitINSRTKBias[0][2] = z;
    pthread_mutex_unlock(&g_config_lock);
}

void GetInsrtkConfigInfo(INSRTKCONFIGINFO *out)
{
    pthread_mutex_lock(&g_config_lock);
    *out = ConfigInfo;
    pthread_mutex_unlock(&g_config_lock);
}

void InsRtkSetupReset(void)
{
    // Restores the variables in memory to their initial values. The parameter files and the
    // library are left alone, so a following InsRtkInit picks up the saved pole offsets again.
    rtk_freq = RTK_10_HZ;
    rtk_dyn = DYNAMICS_FOOT;
    insrtk_mode = ROD;
    INSSRTK_VER = 2;
    moduleType = 0;
    SetInsrtkPoleXY(0, 0);
    RodPixelX = 0;
    RodPixelY = 0;
    ImuExternInfoForsense = ImuExternPara{};
    ImuExternInfoKest = ImuExternPara{};
    InsInitMode = INS_NOT_INITED;
    pthread_mutex_lock(&g_config_lock);
    memset(&ConfigInfo, 0, sizeof(ConfigInfo));
    pthread_mutex_unlock(&g_config_lock);
}
