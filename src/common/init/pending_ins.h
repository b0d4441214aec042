// Stand-ins for the INS fusion until it exists: its clock is the PPS-corrected
// GPS time and nothing listens for positions.
#ifndef COMMON_INIT_PENDING_INS_H
#define COMMON_INIT_PENDING_INS_H

#include <stdint.h>

#include <pthread.h>

#include <atomic>

#include "common/time/timesync.h"
#include "module/insrtk/DR_IF.h"

extern uint8_t INSSRTK_VER;         // version of messages 12, 177 and 178

extern uint8_t InsRTK_sw;
extern std::atomic<uint8_t> insrtk_mode;
extern std::atomic<uint8_t> insrtk_msg_encode_ok; // set by the fusion thread
// 2 asks the IMU feeder to print its next sample, after which it is 0.
extern std::atomic<uint8_t> ins_debug;

// The fusion's time of its latest output.
void GetInsTime(GpsPPSTime_S *out);

// until insfeed lands
typedef enum {
    LASER_ANGLE_EST_OFF = 0,
    LASER_ANGLE_EST_TURN_OFF = 1,
    LASER_ANGLE_EST_ON = 2,
    LASER_ANGLE_EST_TURN_ON = 3,
    LASER_ANGLE_EST_SUCCESS = 4,
} LaserAngleEstStatus_E;
typedef struct {
    uint8_t IMUCalFlag;
    uint8_t IMUEnable;
    std::atomic<int8_t> ColibStat;
} IMUSensorState;
extern IMUSensorState IMUSenSt;
void SetLaserAngleEstStatus(int s);
int GetLaserAngleEstStatus(void);

#endif
