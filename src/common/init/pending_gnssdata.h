// Stand-ins until their modules exist (a module that builds one removes it
// here): the consumers of the board's data-port frames and the INS fusion's feed.
#ifndef COMMON_INIT_PENDING_GNSSDATA_H
#define COMMON_INIT_PENDING_GNSSDATA_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "analysis/oemanalysis/oemframe.h"
#include "gnss/gnss_settings.h" // TcpTransDataHandle
#include "protocol/software_protocol/ntripserver.h"
#include "tools/msg_process/msg_process.h"

#include "common/storage/storage.h" // RecordRawDataHandle

// IMU module and its capture switches.
extern uint8_t g_UpgradeImuStat;
extern uint8_t ImuTimeLogFlag;
extern pthread_mutex_t imu_mutex;

// INS fusion feed; the flags are read by the magnetometer's interrupt thread.
#include "module/insrtk/insrtk.h"

typedef struct tag_InsGnssPosVel_s {
    pthread_mutex_t msg_mutex;
    double pos[3]; // latitude, longitude (degrees), ellipsoidal height (m)
    double vel[3]; // north, east, down (m/s)
    int nSm;
} InsGnssPosVel;
extern InsGnssPosVel insGnssPosVel;

typedef struct tag_InfoTo5003_s {
    double PosSD[3];
    uint32_t pos_type;
    float diff_age;
    double Pos2Tilt[3];
} InfoTo5003;
extern InfoTo5003 Pos5003Info;

#endif
