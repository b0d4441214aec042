// NTRIP state of the receiver, the work thread that acts on it, and the
// NTRIP server (the base side: a source streaming the board's RTCM 3).
#ifndef PROTOCOL_SOFTWARE_PROTOCOL_NTRIPSERVER_H
#define PROTOCOL_SOFTWARE_PROTOCOL_NTRIPSERVER_H
#include <pthread.h>
#include <stdint.h>

#include <atomic>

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

// The record's fields are single words: readers take them without a lock.
typedef struct tag_NtripStateInfo_s {
    std::atomic<int32_t> NtripConnectState;
    std::atomic<uint8_t> NtripDataLink;
    std::atomic<int32_t> NtripState;
} NtripStateInfo_S;
extern NtripStateInfo_S G_NtripStateInfo;

// Kinds of stream in the server settings' Type.
typedef enum {
    EPH_DS_TYPE = 1,
    NMEA_DS_TYPE = 2,
    RTCM32_DS_TYPE = 3,
    RTCM32_MSM5_DS_TYPE = 4,
    RTCM30_DS_TYPE = 5,
    RTD_DS_TYPE = 6,
    CMR_DS_TYPE = 7,
    RTCM23_DS_TYPE = 8,
    BINEX_DS_TYPE = 9,
    QX_DS_TYPE = 10,
    WEATHER_DS_TYPE = 11,
    CUSTOM_DS_TYPE = 12,
} DATA_STREAM_TYPE;

#define NTRIP_SERVER_RING 51200
// Longest source login (password and mountpoint at their field widths).
#define NTRIP_SERVER_LOGIN_MAX 256
// A send that makes no progress for this long counts as a lost stream.
#define NTRIP_SERVER_SEND_MS 30000
// Caster answer: one line, at most this many bytes and this long.
#define NTRIP_ANSWER_MAX 1024
#define NTRIP_ANSWER_MS 10000
// Reconnection back-off: first pause, cap, and how long a stream must have
// run to start again from the first pause.
#define NTRIP_BACKOFF_FIRST_MS 1000
#define NTRIP_BACKOFF_MAX_MS 30000
#define NTRIP_GOOD_STREAM_MS 30000
// Work-thread pass when there is nothing to start.
#define NTRIP_WORK_PASS_MS 100
#define NTRIP_JOB_STACK (128 * 1024)
// Host names, addresses and mountpoints of the request lines.
#define NTRIP_NAME_MAX 63

// The server's ring. It never overwrites bytes not yet sent: Used counts
// them, so a full ring and an empty one differ; a frame without room is
// dropped whole.
typedef struct tag_NtripServerInfo_s {
    uint8_t SendBuffer[NTRIP_SERVER_RING];
    uint32_t WriteIndex;
    uint32_t ReadIndex;
    pthread_mutex_t mutex_NtripServerInfo;
    uint8_t Available;
    uint32_t Used;
    uint32_t Dropped;  // frames without room, since the start
    uint8_t Dropping;  // in a burst of drops (logged once per burst)
    int ready_fd;      // eventfd: bytes arrived in an empty ring
} NtripServerCtrlInfo;
extern NtripServerCtrlInfo g_NtripServerInfo;

int NtripStateGet(void);
void NtripStateSet(int state);
int NtripConnectStateGet(void);
void NtripConnectStateSet(int state);
int NtripDataLinkStateGet(void);
void NtripDataLinkStateSet(uint8_t link);

void *NtripWorkThread(void *arg);
// The thread's parts: the start (settings read, 0; -1 without a modem)
// and one pass (NTRIP_PASS_*).
#define NTRIP_PASS_AGAIN 0
#define NTRIP_PASS_WAIT 1
int NtripWorkBegin(void);
int NtripWorkPass(void);
// Which job runs: 0 none, else the thread body's kind (NTRIP_JOB_*).
#define NTRIP_JOB_NONE 0
#define NTRIP_JOB_CLIENT 1
#define NTRIP_JOB_SOURCELIST 2
#define NTRIP_JOB_SERVER 3
int NtripRunningJob(void);
void *NtripServerThread(void *arg);
// Stops the running NTRIP job (client, source table or server).
void DestroyNtripClientThread(void);
// Jobs stop cooperatively: a job thread returns once this is true; the fd
// becomes readable at the same moment, for its polls.
bool NtripJobStopping(void);
int NtripJobStopFd(void);

// Source login into buf (NTRIP_SERVER_LOGIN_MAX); its length, -1 for NULL
// or settings that may not go into a request line.
int NtripServerInfoEncode(char *buf);
// Login exchange on fd: 0 accepted, -1 refused or failed, -2 stopped.
int NtripServerInfoSend(int fd, char *request, int len);
// Whether a text may stand in a request line: host (name or dotted
// address), mountpoint (printable, no blank or '?'), password (printable,
// no blank).
bool NtripHostValid(const char *host);
bool NtripMountValid(const char *mount);
bool NtripPasswordValid(const char *pwd);
// Ring: one frame in (-1 NULL, 1 type not streamed or no room, 0 stored);
// the next stretch of unsent bytes out (their number, 0 when empty);
// everything unsent dropped.
int NtripServerDataHandle(BinaryMsg *frame, NtripServerCtrlInfo *ring);
int NtripServerRingPut(NtripServerCtrlInfo *ring, const uint8_t *data, uint32_t len);
int GetNtripServerTransData(NtripServerCtrlInfo *ring, uint8_t *out);
void NtripServerRingDrop(NtripServerCtrlInfo *ring);

// Board decoder hook: RTCM 3 frames for the server's ring.
int NtripServerNetworkTrans_DataHandle(BinaryMsg *frame, NMEAMsg *line);
// Stream-type selection from a board log command.
void config_rtcm_flag(char *line, int len, int cmdtype);
// Rate code of a log line's rate text (0 when missing, zero or no number).
int NtripRateCode(const char *text, int cmdtype);
void SetNsMsgPara(int type, int rate);

// Back to the state at process start (stops a running job).
void NtripReset(void);

#endif
