// Client of the maker's cloud correction service: the in-service check, the
// capability request that hands out caster credentials, the GGA upload and
// the termination notice, all HTTP POST with a Base64 JSON body; and the
// status record that the controller receives.
#ifndef PROTOCOL_SOFTWARE_PROTOCOL_TALESO_H
#define PROTOCOL_SOFTWARE_PROTOCOL_TALESO_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "common/config/configfile.h"

// Answer of the capability request.
typedef struct TalesoInfo {
    int64_t expireTime;
    int state; // SDK_state
    char capName[128];
    char auth[128]; // not filled
    char host[64];
    int port;
    char source[64];
    char user[64];
    char password[64];
} TalesoInfo_t;

typedef enum {
    TALESO_ENABLE = 0,
    TALESO_UNAUTH = 1,
    TALESO_EXPIRED = 3,
    TALESO_DISABLED = 9,
} SDK_state;

typedef enum {
    STAT_ZYR_DISCONNECT = -2,
    STAT_ZYR_RESET = -1,
    STAT_ZYR_INIT = 0,
    STAT_ZYR_IN_SERVICE = 1,
    STAT_ZYR_REQUEST_CAPABILITY = 2,
    STAT_ZYR_AUTH = 3,
    STAT_ZYR_CONNECT = 4,
    STAT_ZYR_SERVICING = 5,
    STAT_ZYR_RECONNECTING = 6,
} ZyrvaneStartStatus;

typedef enum {
    ERR_ZYR_INVOKE_API_FAIL = -1,
    ERR_ZYR_NOT_INITED = -4,
    ERR_ZYR_AUTHING = -7,
    ERR_ZYR_NO_NETWORK = -101,
    ERR_ZYR_OUT_OF_SERVICE_AREA = -201,
    ERR_ZYR_CAP_NOT_FOUND = -205,
    ERR_ZYR_CAP_PAUSE = -213,
    ERR_ZYR_CAP_INACTIVE = -216,
    ERR_ZYR_CAP_EXPIRED = -217,
    ERR_ZYR_CAP_DISABLED = -218,
    ERR_ZYR_AUTH_FAIL = -301,
    ERR_ZYR_SERV_FAULT = -506,
    ERR_ZYR_REQUEST_TOO_FREQUENTLY = -10003,
    STAT_ZYR_START_SUCCESS = 101,
    STAT_ZYR_AUTH_SUCESS = 201,
} ZyrvaneErrCode;

typedef enum {
    ZYR_INSERVICE_STAT = 0,
    ZYR_INSERVICE_ERR_OUT_OF_SERVICE = 1,
    ZYR_INSERVICE_ERR_NO_APPID = 120,
} ZyrInServiceErrcode;

typedef enum {
    ZYR_CAP_STAT_GET_SUCESS = 0,
    ZYR_CAP_ERR_NO_DEVID = 1,
    ZYR_CAP_ERR_NO_APPID = 120,
    ZYR_CAP_ERR_NO_SDK = 130,
    ZYR_CAP_ERR_SERV_FAULT = 500,
} ZyrSDKCapErrcode;

// The start status and error code as the controller receives them.
typedef struct __attribute__((packed)) ZyrStatus {
    int8_t status;   // ZyrvaneStartStatus
    int32_t errcode; // ZyrvaneErrCode
} ZyrStatus_t;
static_assert(sizeof(ZyrStatus_t) == 5, "ZyrStatus");

extern ZyrStatus_t g_ZyrStatus; // under g_zyr_mutex
extern pthread_mutex_t g_zyr_mutex;

// Where the service is: section and keys of the factory-settings file. An
// empty address leaves the service unused.
#define TALESO_FACTORY_SECTION "Cloud"
#define TALESO_URL_KEY "BaseUrl"
#define TALESO_APPID_KEY "AppId"
#define TALESO_URL_MAX 256
#define TALESO_APPID_MAX 32
#define TALESO_VERSION "4.0.2.0"
// Limits of one request: connecting, the whole exchange, the answer, the
// redirects followed.
#define TALESO_CONNECT_MS 5000
#define TALESO_REQUEST_MS 15000
#define TALESO_ANSWER_MAX 65536
#define TALESO_REDIRECTS_MAX 3
// Longest JSON text of a request body.
#define TALESO_BODY_JSON_MAX 255
// Longest "data" text of an answer: capability request, the others; and
// the capability's inner text.
#define TALESO_CAP_DATA_MAX 1023
#define TALESO_DATA_MAX 127
#define TALESO_INNER_MAX 511
// Longest caster name, mountpoint, user and password handed on.
#define TALESO_FIELD_MAX 63

// The library's process-wide set-up; once, before any thread starts.
void TalesoGlobalInit(void);

// Bootstrap: in-service check, capability request, account state. 0 when
// the caster credentials in info may be used; else -1 with them wiped.
int TalesoInit(TalesoInfo *info);
// The requests: the service's code, or -1 when the request could not be
// made or its answer is not as expected (nothing sent for an unchecked
// serial number, no position, a NULL argument).
int GetIfInService(void);
int GetTalesoSDKInfo(TalesoInfo *info);
int SendGGAToCloud(void);
int SendUserTermination(const char *user, const char *host);

// The inner capability text into info: 0, or -1 (not JSON, no array
// "capabilities", no object "auth"). Members missing or of another kind
// leave their fields zero.
int DecodeJsonTalesoInfo(const char *text, TalesoInfo *info);
// One member of a JSON text (with subkey: the member of that member) into
// out: CharTypeCfg the low byte, ShortTypeCfg the low 16 bits, IntTypeCfg,
// DoubleTypeCfg, StringTypeCfg (cut to size). Integers must be whole
// numbers. 0, or -1 when missing or of another kind.
int DecodeJsonStr(const char *json, const char *key, const char *subkey, void *out, size_t size, CfgDataType_E type);
// Answer collector of a request; a request whose answer passes
// TALESO_ANSWER_MAX fails.
size_t Post_CallBack(void *data, size_t size, size_t count, std::string *answer);

// Whether the caster credentials may be handed to the NTRIP client: host a
// name or dotted address, port 1..65535, mountpoint printable without
// blank or '?', user and password printable, each at most 63 characters.
int TalesoCredentialsCheck(const TalesoInfo *info);

void SetZyrStartStatus(int status);
void SetZyrStartErrcode(int code);
// The status record, copied under g_zyr_mutex (for message 3).
void GetZyrStatus(ZyrStatus_t *out);
int GetZyrSdkCapabilities(void);
void SetZyrSdkCapabilities(int value);
int GetZyrConnectStatus(void);
void SetZyrConnectStatus(int value);
int GetZyrIRestartStatus(void);
void SetZyrIRestartStatus(int value);
int GetZyrInService(void);

// The supervisor's GGA upload: handed to the cloud worker thread (started
// on first use), so a slow service never holds the supervisor. A request
// while one is pending is merged with it.
void CloudGgaUploadPost(void);

// Back to the state at process start.
void TalesoReset(void);

#endif
