// The INS feed and fusion loop: IMU samples and GNSS epochs from the board
// (message list) or from the IMU module (two rings) turned into the fusion
// library's records, one SINSMain per sample or epoch, and what follows each
// call (calibration stage, automatic reset, pole and bias files, laser
// mis-angle estimation, camera point, output records).
#ifndef MODULE_INSRTK_INSRTK_H
#define MODULE_INSRTK_INSRTK_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "common/time/timesync.h"
#include "module/insrtk/DR_IF.h"
#include "tools/msg_process/msg_process.h"

// Room ReBuildImuMsg needs behind a 2364 frame.
#define IMU_REBUILD_EXTRA 12

#define INSRTK_BUF_LEN 256
#define GNSS2365_BUF_LEN 154
#define FORSENSE2364_BUF_LEN 105
#define M2364_QUEUE_LEN 100
#define M2365_QUEUE_LEN 10

// Smallest bodies read: board 2364, module 2364, 2365.
#define INS_BOARD_IMU_BODY_MIN 40
#define INS_MODULE_IMU_BODY_MIN 45
#define INS_GNSS_BODY_MIN 126

// The type is 32 bits wide: the list payload is the frame length + 4.
typedef struct tag_InsrtkMsg_s {
    int32_t insrtktype;
    char Insrtk_buf[INSRTK_BUF_LEN];
} InsrtkMsg;

typedef struct tag_Forsense2364Msg_s {
    int32_t insrtktype;
    char msgBuf[FORSENSE2364_BUF_LEN];
} Forsense2364Msg;

typedef struct tag_Gnss2365Msg_s {
    int32_t insrtktype;
    char msgBuf[GNSS2365_BUF_LEN];
} Gnss2365Msg;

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

typedef struct {
    int32_t TargetPoint_Pixel_u;
    int32_t TargetPoint_Pixel_v;
    int32_t RodPoint_Pixel_u;
    int32_t RodPoint_Pixel_v;
    double DiffPosDistance;
} PointInfo;

typedef enum {
    LASER_ANGLE_EST_OFF = 0,
    LASER_ANGLE_EST_TURN_OFF = 1,
    LASER_ANGLE_EST_ON = 2,
    LASER_ANGLE_EST_TURN_ON = 3,
    LASER_ANGLE_EST_SUCCESS = 4,
} LaserAngleEstStatus_e;

// Board feed (IMU kind 0): rebuilt 2364 and 2365 frames in arrival order.
extern msg_buffer *insrtk_msg_queue;
// Module feed (IMU kinds 1 to 3): samples from the IMU module, epochs from the board.
extern QueueType m2364Queue;
extern QueueType m2365Queue;

extern std::atomic<int> insrtk_init_ok;   // the library is configured: the decoder may queue
extern std::atomic<int> insrtk_init_over; // alignment reached stage 5
extern std::atomic<uint64_t> insrtk_setup_ms; // PlatMonoMs of the set-up or reset the alignment runs from
extern std::atomic<uint8_t> Get2365MsgFlag;
extern std::atomic<uint8_t> GetImuMsgFlag; // module samples paired at start-up, up to 200
extern std::atomic<uint8_t> insrtk_msg_encode_ok;
extern std::atomic<uint8_t> IMUUsingStat; // bits 1, 2, 4
extern std::atomic<uint32_t> fiq_counter;
extern std::atomic<int> INSFake;
extern IMUSensorState IMUSenSt;
extern pthread_mutex_t PointResultMutex;

void *InsRtkHandleThread(void *arg);
// Creates the module feed's rings.
void InitInsrtkResource(void);

// Extends the 2364 frame at frame (size bytes of room) in place by the laser
// data and the base-moved flag, which it clears; the new total length, or 0
// (frame untouched) when the frame is malformed or the 12 bytes do not fit.
uint16_t ReBuildImuMsg(uint8_t *frame, size_t size);

// The GPS time of the latest sample or epoch handed to the fusion, whole.
void GetInsTime(GpsPPSTime_S *out);

void InsSampleRecordGet(SAMPLE_RECORD *out);
// Using state to 1 only from 0, 2 from 1, 3 from 2 (counter and bit 1/2/4
// of IMUUsingStat with it); 0 done, -1 refused.
int InsSampleRecordStep(uint32_t to);
void InsSampleRecordSetSample(uint32_t flag);

// Debug recording of the frames fed to the library: 0 opened, 1 one is
// already open, -1 cannot open (errno kept, recording stays off).
int InsrtkDebugRecordOpen(const char *path);
// 0 closed and flushed, -1 none open.
int InsrtkDebugRecordClose(void);

void InsRTKSetDataValid(uint8_t id, uint8_t valid, uint16_t w, uint16_t h);
void SetVisualTargetPoint(const double p[3]);
void GetVisualTargetPoint(double p[3]);
void GetVisualPointResult(PointInfo *out);
void SetLaserAngleEstStatus(int s);
int GetLaserAngleEstStatus(void);

// One pass of a feed without waiting: the number of frames taken (0: none
// could be taken now). The fusion thread waits between passes that took none.
int InsBoardFeedStep(void);
int InsModuleFeedStep(void);
// Wakes the fusion thread for a new look (writers of flags it waits on).
void InsFeedNotify(void);
// Returns of the fusion thread from its wait since start.
uint32_t InsFeedWakeups(void);
// Copies of the thread's records: the latest state and the last inputs.
void InsrtkStateOutGet(NAVI_STATE_OUT *out);
void InsLastInputGet(IMU_MEASUREMENT *imu, GNSS_MEASUREMENT *gnss);
// The feed as at start (tests).
void InsFeedReset(void);

#endif
