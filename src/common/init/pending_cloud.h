// Stand-ins until their modules exist (a module that builds one removes it
// here): the cloud correction service, as on a unit without it.
#ifndef COMMON_INIT_PENDING_CLOUD_H
#define COMMON_INIT_PENDING_CLOUD_H

#include <stdint.h>

#define STAT_ZYR_INIT 0
#define STAT_ZYR_DISCONNECT (-2)
#define STAT_ZYR_CONNECT 4
#define STAT_ZYR_SERVICING 5
#define STAT_ZYR_START_SUCCESS 101
#define ERR_ZYR_CAP_PAUSE (-213)

// Caster credentials handed out by the service.
typedef struct tag_TalesoInfo_s {
    char host[64];
    uint32_t port;
    char source[64];
    char user[64];
    char password[64];
} TalesoInfo;

int TalesoInit(TalesoInfo *info);
int GetZyrSdkCapabilities(void);
int GetZyrIRestartStatus(void);
void SetZyrIRestartStatus(int status);
int GetZyrConnectStatus(void);
void SetZyrConnectStatus(int status);
void SetZyrStartStatus(int status);
void SetZyrStartErrcode(int code);
int SendUserTermination(const char *user, const char *host);

#endif
