// Stand-ins for the INS fusion until it exists: its clock is the PPS-corrected
// GPS time and nothing listens for positions.
#ifndef COMMON_INIT_PENDING_INS_H
#define COMMON_INIT_PENDING_INS_H

#include <stdint.h>

#include <pthread.h>

#include <atomic>

#include "common/time/timesync.h"
#include "module/insrtk/DR_IF.h"
#include "module/insrtk/insrtk_init.h"


extern uint8_t InsRTK_sw;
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
extern std::atomic<int> INSFake;
typedef struct {
    uint32_t UsingState;
    uint32_t UsingStateFiqCnt;
    uint32_t SampleFlag;
    uint32_t SampleFiqCnt;
} SAMPLE_RECORD;
typedef struct {
    uint8_t IMUCalFlag;
    uint8_t IMUEnable;
    std::atomic<int8_t> ColibStat;
} IMUSensorState;
extern IMUSensorState IMUSenSt;
void SetLaserAngleEstStatus(int s);
int GetLaserAngleEstStatus(void);
extern std::atomic<uint8_t> IMUUsingStat;
void InsSampleRecordGet(SAMPLE_RECORD *out);
int InsSampleRecordStep(uint32_t to);
void InsSampleRecordSetSample(uint32_t flag);
int InsrtkDebugRecordOpen(const char *path);
int InsrtkDebugRecordClose(void);
void SetVisualTargetPoint(const double p[3]);
void GetVisualTargetPoint(double p[3]);
void InsFeedStandInReset(void);

#endif
