// Debug output on the USB serial and LEMO ports, and the per-topic switches.
#ifndef COMMON_DEVDEBUG_DEVDEBUG_H
#define COMMON_DEVDEBUG_DEVDEBUG_H

#include <stddef.h>
#include <stdint.h>

typedef enum {
    Verify_Test = 0,
    D_NtripClient = 1,
    D_NtripServer = 2,
    D_Time = 3,
    D_SourceList = 4,
    D_Feature = 5,
    D_StateEvent = 6,
    D_Compversion = 7,
    D_Order = 8,
    D_Radio = 9,
    D_Bt = 10,
    D_Log = 11,
    D_Upgrade = 12,
    D_Oem = 13,
    D_WatchDog = 14,
    D_STORAGE = 15,
    D_INSRTK_RAW = 16,
    D_Tcp = 17,
    D_Lcd = 18,
} DebugType_E;

typedef enum {
    DebugOff = 0,
    DebugOn = 1,
} DebugState_E;

typedef struct {
    DebugType_E DebugType;
    volatile DebugState_E DebugSWState;
} Debug_S;

#define DEBUG_SWITCH_ROWS 18
extern Debug_S G_DebugBuf[DEBUG_SWITCH_ROWS];

void DebugInfo(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// A worker's state line: printed, and logged at level with prefix in front
// (level 0: not logged), only when it differs from the last one kept in
// last, so a link that keeps failing says so once.
void DebugStateLine(char *last, size_t lastlen, int level, const char *prefix, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void DebugSwitchStateSet(int id, DebugState_E state);
DebugState_E DebugSwitchStateGet(int id);
// Back to the state at process start: every switch off but Verify_Test.
void DebugSwitchReset(void);

#endif
