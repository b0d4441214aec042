// The INS output records: the bodies of messages 12, 5003, 177, 178, 5002,
// 5005 and 5009, refreshed by the fusion thread from each fused state and
// read by the periodic-message encoders, the screens and the survey threads.
#ifndef MODULE_INSRTK_INSRTK_MESSAGE_INSRTK_MESSAGE_H
#define MODULE_INSRTK_INSRTK_MESSAGE_INSRTK_MESSAGE_H

#include <stdint.h>

#include <pthread.h>

#include "module/insrtk/DR_IF.h"

#pragma pack(push, 1)
// Message 12; versions 2 and 3 carry the first 80 bytes, version 4 all.
typedef struct tag_MSGTiltCompensationparabDATA_s {
    uint8_t DataValid;
    uint8_t Reserved[7];
    double Delta_North; // m, antenna to the measured point
    double Delta_East;
    double Delta_Height;
    double td;          // horizontal offset, m
    double Tilt_Angle;  // degrees
    double Azimuth_Angle;
    double Pitch_Angle;
    double Roll_Angle;
    double md;
    double high; // laser distance in laser mode, rod length in rod mode, m
} MSGTiltCompensationparabDATA;

// Message 5003: the tilt-compensated position (antenna position and the
// correction to the ground point).
typedef struct tag_M5003Info_s {
    uint8_t DataValid;
    uint8_t Reserved[7];
    double Delta_North;
    double Delta_East;
    double Delta_Height;
    double td;
    double Tilt_Angle;
    double Azimuth_Angle;
    double Pitch_Angle;
    double Roll_Angle;
    double md;
    double high;
    double Lat; // degrees
    double Lon; // degrees
    double Hgt; // m
    double LatSD; // m
    double LonSD;
    double HgtSD;
    uint8_t Ins_Quality; // accuracy class, 99 none
    uint8_t Pos_Type;
    uint8_t QualityProcess; // quality percentage
    uint8_t Reserved2;
    float Age; // s
    double InsLaserQuality;
} M5003Info;

typedef struct tag_Mes177Info_s {
    uint8_t IMUCalFlag;
    uint8_t IMUEnable;
    int8_t ColibState;
    uint8_t StepProcess;
    uint16_t ErrorCode;
    uint8_t AngleColibState;
    uint8_t Reserved1;
    uint8_t MagValid;
    uint8_t MagProcess;
    uint8_t MagState;
    uint8_t Reserved2;
} Mes177Info;

typedef struct tag_Mes178Info_s {
    uint8_t IMUCalFlag;
    uint8_t IMUEnable;
    int8_t ColibState;
    uint8_t StepProcess;
    uint8_t PointCount;
    uint8_t Insmode; // 1 rod, 0 laser
    uint8_t LaserSW;
    uint8_t Reserved1;
    uint16_t ErrorCode;
    uint8_t LaserDataErrState;
    uint8_t Reserved2;
    uint8_t MagValid;
    uint8_t MagProcess;
    uint8_t MagState;
    uint8_t Reserved3;
} Mes178Info;

typedef struct tag_Mes5002Info_s {
    uint8_t Reserved;
    int8_t LaserParaCalibrationState;
    uint8_t StepProcess;
    uint8_t PointCount;
    uint16_t ErrorCode;
    uint8_t LaserDataErrState;
    uint8_t Reserved1;
} Mes5002Info;

typedef struct tag_Mes5005Info_s {
    uint8_t PosMode;
    uint8_t resv;
    uint16_t gpsWeek;
    uint32_t gpsWeekMs;
    double pos[3];
    double att[3];
} Mes5005Info;

typedef struct tag_Mes5009Info_s {
    uint8_t CalibProcess;
    int8_t CalibState;
    uint8_t Reserved1[2];
    uint32_t InsErrorCode;
    uint8_t PosMode; // 1 rod, 2 laser
    uint8_t LaserStatus;
    uint8_t Reserved2[2];
    float LaserLength; // m
    uint8_t LaserErrCode;
    uint8_t Reserved3[3];
    float InsQuality;
    uint8_t DataValid;
    uint8_t Reserved4[7];
    double td;
    double TiltAngle;
    double AzimuthAngle;
    double PitchAngle;
    double RollAngle;
    double high;
} Mes5009Info;
#pragma pack(pop)
static_assert(sizeof(MSGTiltCompensationparabDATA) == 88, "message 12");
static_assert(sizeof(M5003Info) == 152, "message 5003");
static_assert(sizeof(Mes177Info) == 12, "message 177");
static_assert(sizeof(Mes178Info) == 16, "message 178");
static_assert(sizeof(Mes5002Info) == 8, "message 5002");
static_assert(sizeof(Mes5005Info) == 56, "message 5005");
static_assert(sizeof(Mes5009Info) == 80, "message 5009");

// Guards the seven records: the fill holds it for all of them, an encoder
// while it copies one.
extern pthread_mutex_t InsMsgMutex;
// Guards g_ValidInsPara, the copy of m5003para for readers outside the
// fusion and message threads.
extern pthread_mutex_t g_ValidInsPara_mutex;

extern MSGTiltCompensationparabDATA CmptMsgPara;
extern M5003Info m5003para;
extern M5003Info g_ValidInsPara;
extern Mes177Info M177info;
extern Mes178Info M178info;
extern Mes5002Info M5002info;
extern Mes5005Info M5005info;
extern Mes5009Info M5009info;
extern uint8_t MSG5003_VER;

// Epochs in a row without a valid position that laser mode keeps the last
// written 5003 through.
#define INS_5003_LASER_HOLD 100
// The quality class's degraded state must last this long before class 1.
#define INS_QUALITY_RECOVER_MS 1000

// Fills the seven records from one fused state, in message order, under
// InsMsgMutex; InsRtkProgress is limited to 1000 in place. Fusion thread only.
void EncodeInsrtkMsg2Buf(NAVI_STATE_OUT *state);
// Accuracy class (1, 2, 3, 99); keeps its last result, the degraded flags
// of both survey modes and one g_timer start. Fusion thread only.
uint8_t GetInsrtkQuality(const NAVI_STATE_OUT *s);
// Quality percentage 0 to 100 from LaserQuality in the current survey mode.
uint8_t GetInsrtkQuality_New(const NAVI_STATE_OUT *s);
// Back to the start-up state: records zero with Ins_Quality 99, no run of
// held epochs, the class 99 and neither mode degraded.
void InsrtkMessageReset(void);

#endif
