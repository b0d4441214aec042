// Interface of the INS/RTK fusion library: its configuration, its input and
// output records and its operations. The unit links the closed library; PC
// builds link the stand-in of fusion_stub/ (see its header for what it does).
#ifndef MODULE_INSRTK_DR_IF_H
#define MODULE_INSRTK_DR_IF_H

#include <stdint.h>

#include <atomic>

typedef enum { SMI130_SCA3300 = 0, SMI230 = 1, ICM42688 = 2, ICM42688_500 = 3, KEST614 = 4 } IMUMODEL;
typedef enum { P7Q5 = 0, P7Q2 = 1 } GNSSMODEL;
typedef enum { ROD = 0, LASER = 1 } SURVEYMODEL;
typedef enum { Survey = 0, Digger = 1 } SURVEYSCENE;
typedef enum { RTK_1_HZ = 0, RTK_2_HZ = 1, RTK_5_HZ = 2, RTK_10_HZ = 3, RTK_20_HZ = 4 } RTKFREQUENCY;
typedef enum {
    DYNAMICS_AUTO = 0,
    DYNAMICS_STATIC = 1,
    DYNAMICS_FOOT = 2,
    DYNAMICS_LAND = 3,
    DYNAMICS_AIR = 4,
} RTK_DYNAMICS;
typedef enum {
    R62 = 0,
    R4X = 1,
    Laser = 2,
    R415X = 3,
    VKP26 = 4,
    VKP29 = 5,
    ZELTA = 6,
    R23_Q4_L9 = 7,
    Laser_Side = 8,
    R37 = 9,
    Laser_Camera = 10,
    Laser_Camera2 = 11,
    VHQ31 = 12,
    QMN207 = 13,
    VKP52 = 14,
    VKP49 = 15,
    CUSTOMER = 16,
    CUSTOMER_VARDE = 17,
} PARTNUMBER;

typedef struct {
    uint32_t nConfig;
    double InitINSRTKBias[2][3]; // gyro (deg/s), accelerometer (g)
    double InitINSRTKGyroScale[3];
    PARTNUMBER PartNumber;
    IMUMODEL ImuModel;
    GNSSMODEL GnssModel;
    SURVEYMODEL SurveyModel;
    SURVEYSCENE SurveyScene;
    char GyroAxialDirection[4]; // "FRD", "BLD", "BRU"
    char AccAxialDirection[4];
    char GyroDataUint[4];
    char AccDataUint[2];
} INSRTKCONFIGINFO;

typedef struct {
    uint8_t LaserDataValid;
    uint8_t LaserDataErrState;
    uint8_t LaserMultiMeasureDataValid;
    double time_tag; // s
    double LaserDistance; // m
} LASER_MEASUREMENT;

typedef struct {
    uint8_t imu_id; // low nibble 1 or 2; bits 4-5 sample flag; bits 6-7 using state
    uint32_t imu_fiq;
    uint32_t acc_fiq;
    double dt; // s
    uint16_t GPSWeekNum;
    double fiq_time; // s
    double time_tag; // s
    double gyro[3]; // deg/s
    double acc[3];  // g
    double temp[3]; // degrees Celsius, first used
    double mag[3];
    uint8_t rawIMUData[21];
    uint8_t BaseStation_Switch;
    LASER_MEASUREMENT LaserMeas;
} IMU_MEASUREMENT;

typedef struct {
    uint8_t GNSSDataValid;
    uint32_t gnss_fiq;
    uint32_t flaggps;
    uint8_t AntState;
    uint8_t dopvtrtk;
    uint8_t nSm;
    uint8_t nSn;
    uint8_t nAntUsed;
    double HDOP;
    uint16_t GPSWeekNum;
    double fiq_time;
    double time_tag;
    double pos[3];
    double vel[3];
    double pos_var[6]; // packed 3x3: 0, 2, 5 the diagonal
    double vel_var[6];
    double pos_std[6];
    double vel_std[6];
    double xyz[3];
    double vxyz[3];
    double dxyz[3];
    double Heading;
    double Pitch;
    double dHgtofGeoid;
} GNSS_MEASUREMENT;

typedef struct {
    uint8_t MagnDataValid;
    double time_tag;
    double magn[3];
} MAGN_MEASUREMENT;

typedef struct {
    uint8_t CameraID;
    uint8_t DataValid;
    uint16_t u_length;
    uint16_t v_length;
    uint8_t *pVisual_Data;
    double TargetPoint[3];
} VISUAL_MEASUREMENT;

typedef struct {
    uint8_t bvalid;
    uint32_t SampleState;
    uint32_t InsRtkErrorState;
    int32_t SINSState;             // alignment stage 0 to 5
    int32_t DynamicAlignmentState; // 0 to 3
    int32_t CenteringRodCorrectionState;
    uint32_t InsRtkProgress; // 0 to 1000
    uint8_t MisAngleEstProcess;
    uint8_t MisAnglePointCount;
    int32_t NeedAShack;
    double time_tag;
    double fiq_time;
    uint32_t Quality; // 99: none
    double LaserQuality;
    double IncAngle; // tilt, degrees
    double TiltDirection;
    double MeasPointPos[3];
    double Ant2MeasCorrect[3]; // east, north, up from the antenna to the measured point, m
    uint8_t PosMode;
    double Ppos[3];
    double PosError[3];
    double pos[3]; // latitude, longitude (degrees), height (m)
    double vel[3];
    double att[3]; // pitch, roll, heading, degrees
    uint8_t bIMUBiasValid;
    double SmoothedGyroBias[3];
    double SmoothedAccBias[3];
    LASER_MEASUREMENT LaserMeas;
    uint8_t bVisualValid;
    int32_t TargetPoint_Pixel_u;
    int32_t TargetPoint_Pixel_v;
    int32_t RodPoint_Pixel_u;
    int32_t RodPoint_Pixel_v;
    int32_t Laser_Pixel_u;
    int32_t Laser_Pixel_v;
    double DiffPosDistance;
    double eb[3];
    double db[3];
    double Kg[9];
    double Ka[9];
} NAVI_STATE_OUT;

// Non-zero once after the alignment restarted: the feeder drops its sample marks.
extern std::atomic<int> ResetSINSLogic;

void INSRTKConfigure(INSRTKCONFIGINFO cfg);
void RTKConfigforINSRTK(int freq, int dyn);
void CenteringRodConfigure(int rod_mm);
void LogCenteringRodLength(int *rod_mm);
void SPAttitudeTHConfigure(double heading_th, double attitude_th);
void SPAttitudeTH_LaserConfigure(double heading_th, double attitude_th);
void ShakeRotationTHConfigure(uint8_t shake, uint8_t rotation, uint8_t shake_once);
void GetShakeRotationTHConfigure(uint8_t *shake, uint8_t *rotation, uint8_t *shake_once);
void INSRTKFreeAlignment(uint8_t on);
void GetFreeAlignmentConfig(uint8_t *on);
void INSRTKInitFast(uint8_t on);
void INSRTKInitFast_Laser(uint8_t on);
void GetInitFastConfig(uint8_t *on, double *heading_th, double *attitude_th);
void GetInitFast_LaserConfig(uint8_t *on, double *heading_th, double *attitude_th);
void SetINSRTK_LaserModel(uint8_t laser);
void Pole_XYConfig(double x, double y, uint8_t flag);
void GetPole_XYforSave(uint8_t *valid, double *x, double *y);
// kind: 'B' or 'T' an IMU sample, 'M' a GNSS epoch; fake non-zero reports an error.
void SINSMain(NAVI_STATE_OUT *out, const IMU_MEASUREMENT *imu, const GNSS_MEASUREMENT *gnss,
              const VISUAL_MEASUREMENT *visual, const MAGN_MEASUREMENT *magn, char kind, uint8_t fake);
void InsRtk_Reset(void);
void ConfigLaserMisAngle(double angle1, double angle2);
void LogLaserMisAngleConfig(double *angle1, double *angle2);
void ConfigLaserMisAngleEst(uint8_t on);
void GetLaserMisAngleforSave(uint8_t *status, double *angle1, double *angle2);
void GetLaserMisAngleEstConfig(uint8_t *on);
void GetDRRevision(char *out, int len);
// The bottom camera's image size and parameters; -1 while none are known.
int LogCameraB_InExtrinsicConfig(uint32_t *width, uint32_t *height, double intrinsic[4], double extrinsic[6]);

// Given by the program: text (at most 2047 characters) to the USB serial
// port, and the library's debug level.
int InsRTK_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
extern std::atomic<uint32_t> INSRTK_DebugOut;

// The side camera's image size and parameters as the library holds them;
// -1 while none are known.
int LogCameraS_InExtrinsicConfig(uint32_t *width, uint32_t *height, double intrinsic[4], double extrinsic[6]);
// The laser spot pixel and its distance (m) as the library holds them.
void GetLaser_Pixel(uint16_t *u, uint16_t *v, double *distance);
// The rod-tip pixel in the side camera's image.
void ConfigRodPoint_Pixel(int x, int y);

#endif
