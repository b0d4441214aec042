// Stand-ins for the INS fusion until it exists: its output records stay zero,
// its clock is the PPS-corrected GPS time and nothing listens for positions.
#ifndef COMMON_INIT_PENDING_INS_H
#define COMMON_INIT_PENDING_INS_H

#include <stdint.h>

#include <pthread.h>

#include <atomic>

#include "common/time/timesync.h"
#include "module/insrtk/DR_IF.h"
#include "module/insrtk/insrtk_init.h"

extern pthread_mutex_t InsMsgMutex; // the output records below
extern uint8_t MSG5003_VER;

#pragma pack(push, 1)
typedef struct tag_MSGTiltCompensationparabDATA_s {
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
    double high; // centring-rod length, m
} MSGTiltCompensationparabDATA;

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
    uint8_t Insmode;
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

typedef struct tag_Mes5009Info_s {
    uint8_t CalibProcess;
    int8_t CalibState;
    uint8_t Reserved1[2];
    uint32_t InsErrorCode;
    uint8_t PosMode;
    uint8_t LaserStatus;
    uint8_t Reserved2[70];
} Mes5009Info;
#pragma pack(pop)
static_assert(sizeof(MSGTiltCompensationparabDATA) == 88, "message 12");
static_assert(sizeof(Mes177Info) == 12, "message 177");
static_assert(sizeof(Mes178Info) == 16, "message 178");
static_assert(sizeof(Mes5009Info) == 80, "message 5009");

#define M5003_PAYLOAD_LEN 152
#define M5002_PAYLOAD_LEN 8
#define M5005_PAYLOAD_LEN 56

extern MSGTiltCompensationparabDATA CmptMsgPara;
extern uint8_t m5003para[M5003_PAYLOAD_LEN];
extern Mes177Info M177info;
extern Mes178Info M178info;
extern uint8_t M5002info[M5002_PAYLOAD_LEN];
extern uint8_t M5005info[M5005_PAYLOAD_LEN];
extern Mes5009Info M5009info;

extern uint8_t InsRTK_sw;
// 2 asks the IMU feeder to print its next sample, after which it is 0.
extern std::atomic<uint8_t> ins_debug;

#include "module/insrtk/insrtk.h" // GetInsTime, insrtk_msg_encode_ok

// until insmsg lands
void EncodeInsrtkMsg2Buf(NAVI_STATE_OUT *state);

#endif
