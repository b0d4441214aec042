// Set-up of the INS/RTK fusion library for the identified product: its
// configuration record, the rod length, the thresholds, the pole offsets and
// laser mis-angles kept in small files under /app, the IMU installation
// tables, and the two restarts of the alignment.
#ifndef MODULE_INSRTK_INSRTK_INIT_H
#define MODULE_INSRTK_INSRTK_INIT_H

#include <stdint.h>

#include <atomic>

#include "module/insrtk/DR_IF.h"

#define SPATH_FILE "/app/spath.ini"
#define GYRO_BIAS_FILE "/app/SmoothedGyroBias.ini"
#define ACC_BIAS_FILE "/app/SmoothedAccBias.ini"
#define PARA_FILE_MODE 0644

#define ROD_LENGTH_DEFAULT_MM 1800

typedef enum {
    INS_NOT_INITED = 0,
    INS_SIX_AXIS_INIT = 1,
    INS_NINE_AXIS_INIT = 2,
} InsrtkInitMode;

// IMU installation: lever arms to the antenna centre and to the laser (m),
// rod addition (mm) and the axis code of the IMU module.
typedef struct {
    double Imu2AntCenter[3];
    double Imu2Laser[3];
    double Ant_RodHigh;
    int32_t ImuAxis;
} ImuExternPara;

extern const ImuExternPara Forsense614PProParaVKP52;
extern const ImuExternPara Forsense614PProParaVKP52Kest;
extern const ImuExternPara Forsense614PProParaVKP31;
extern const ImuExternPara Forsense614PProParaVKP31Kest;
extern const ImuExternPara Forsense614PProParaVKP47;
extern const ImuExternPara Forsense614PProParaVKP47Kest;
extern const ImuExternPara Smi230ParaVKP47Kest;

extern std::atomic<int> rtk_freq; // RTKFREQUENCY
extern std::atomic<int> rtk_dyn;  // RTK_DYNAMICS
extern std::atomic<uint8_t> insrtk_mode; // SURVEYMODEL
// Written by the fusion thread, read by the message encoders and events.
extern std::atomic<uint8_t> INSSRTK_VER; // version of messages 12, 177 and 178
extern int moduleType;
extern double INSRTK_poleX, INSRTK_poleY; // read them with GetInsrtkPoleXY
extern int RodPixelX, RodPixelY;
extern ImuExternPara ImuExternInfoForsense; // configures the IMU module
extern ImuExternPara ImuExternInfoKest;     // reported in message 5006
extern std::atomic<InsrtkInitMode> InsInitMode;

void GetInsrtkPoleXY(double *x, double *y);
// Rod length of the configuration (ENTRY_ANTHEIGHT), mm; 1800 when unread.
int GetRodLengthByConfig(void);

void GetImuExternPara(void);
void InsRtkInit(void);
void InsRtk_Init(void);
void insrtk_reset(void);
void InsRtkInitPoleXY(void);
void SetInsrtkFreeAlignmentSw(int on);
void SetInsrtkFastInitSW(uint8_t on);
void SetPoleXYToFile(double x, double y);
void SetSpathToFile(double heading, double attitude);
// 1 when the thresholds were read and configured, 255 when not.
int SetSPAttitudeTHConfigureByFile(void);
void SetSmoothedGyroBiasToConfig(double z);
void SetSmoothedAccBiasToConfig(const double acc[2]);
void SaveLaserAngleConfig(const double angle[2]);
void SetLaserAngleByConfig(void);
// The z gyro bias of its file; 0 when missing or not a finite number.
double GetSmoothedGyroBiasByConfig(void);
// The bias refresh's new z gyro bias for the next INSRTKConfigure.
void SetConfigInfoGyroBias(double z);
// A copy of the configuration record as last built.
void GetInsrtkConfigInfo(INSRTKCONFIGINFO *out);
void SetModuleType(PARTNUMBER part);

// Back to the state at process start (tests).
void InsRtkSetupReset(void);

#endif
