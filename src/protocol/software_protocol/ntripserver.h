// NTRIP state of the receiver, the work thread that acts on it, and the
// NTRIP server (the base side: a source streaming the board's RTCM 3).
#ifndef PROTOCOL_SOFTWARE_PROTOCOL_NTRIPSERVER_H
#define PROTOCOL_SOFTWARE_PROTOCOL_NTRIPSERVER_H
#include <stdint.h>

#include "analysis/oemanalysis/oemframe.h"
#include "tools/msg_process/msg_process.h"

typedef enum {
    NTRIP_NULL_STATE = 0,
    NTRIP_START = 1,
    NTRIP_NORMAL_STATE = 2,
    NTRIP_SOURCELIST_REQUEST = 3,
    NTRIP_SOURCELIST_GETTING = 4,
    NTRIP_SOURCELIST_GET = 5,
} NtripState_E;

typedef enum {
    NTRIP_DISCONNECTED = 0,
    NTRIP_CONNECTING = 1,
    NTRIP_CONNECT_SUCCESS = 10,
    NTRIP_CONNECT_TIMEOUT = -1,
    NTRIP_INFO_ERROR = -2,
    NTRIP_UNKNOWN_ERROR = -3,
} NtripConnectState_E;

typedef enum {
    NTRIP_DATALINK_SERVER = 3,
    NTRIP_DATALINK_CLIENT = 4,
    NTRIP_DATALINK_NULL = 99,
} NtripDataLink_E;

int NtripStateGet(void);
void NtripStateSet(int state);
int NtripConnectStateGet(void);
void NtripConnectStateSet(int state);
int NtripDataLinkStateGet(void);
void NtripDataLinkStateSet(uint8_t link);

void *NtripWorkThread(void *arg);
// Stops the running NTRIP job (client, source table or server).
void DestroyNtripClientThread(void);
// Jobs stop cooperatively: a job thread returns once this is true; the fd
// becomes readable at the same moment, for its polls.
bool NtripJobStopping(void);
int NtripJobStopFd(void);

// Board decoder hook: RTCM 3 frames for the server's ring.
int NtripServerNetworkTrans_DataHandle(BinaryMsg *frame, NMEAMsg *line);
// Stream-type selection from a board log command.
void config_rtcm_flag(char *line, int len, int cmdtype);

#endif
