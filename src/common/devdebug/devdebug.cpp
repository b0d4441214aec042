/*
 * Prints debug text to the USB serial port and, unless an echo sounder is in use, to the LEMO port
 * as well. A table holds one on/off switch per topic; DebugInfo itself does not consult it, so
 * callers test their own topic first. DebugStateLine builds on DebugInfo to report a state only
 * when its text changes.
 */
#include "common/devdebug/devdebug.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "module/sounder/sounder.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/log/log.h"

// The switches at start; DebugSwitchReset puts them back.
#define DEBUG_SWITCH_START                                                            \
    {                                                                                 \
        {Verify_Test, DebugOn}, {D_NtripClient, DebugOff}, {D_NtripServer, DebugOff}, \
        {D_Time, DebugOff}, {D_SourceList, DebugOff}, {D_Feature, DebugOff},          \
        {D_StateEvent, DebugOff}, {D_Compversion, DebugOff}, {D_Order, DebugOff},     \
        {D_Radio, DebugOff}, {D_Bt, DebugOff}, {D_Log, DebugOff},                     \
        {D_Upgrade, DebugOff}, {D_Oem, DebugOff}, {D_WatchDog, DebugOff},             \
        {D_STORAGE, DebugOff}, {D_Tcp, DebugOff}, {D_Lcd, DebugOff},                  \
    }

Debug_S G_DebugBuf[DEBUG_SWITCH_ROWS] = DEBUG_SWITCH_START;

#define DEBUG_TEXT_MAX 16384

void DebugInfo(const char *fmt, ...)
{
    // One buffer per thread: no lock is needed for formatting, and 16 KB stay out of the
    // function's stack frame.
    static thread_local char text[DEBUG_TEXT_MAX];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // vsnprintf returns the full length the text would have had: 20000 becomes 16383, the
    // characters actually stored.
    if (n >= (int)sizeof(text))
        n = sizeof(text) - 1;
    int old;
    // A thread cancelled in the middle of a port write could leave a cut message, or a lock taken
    // there still held.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    Write_Msg_To_Uart(&UsbVirtualUartInfo, text, n);
    // While an echo sounder owns the LEMO port, debug text would corrupt its protocol.
    if (GetSounderType() == 0)
        Write_Msg_To_Uart(&LemoRadioCOM1Info, text, n);
    // Restores the caller's state instead of enabling, so a caller that had cancellation off keeps
    // it off.
    pthread_setcancelstate(old, NULL);
}

static Debug_S *DebugRow(int id)
{
    for (int i = 0; i < DEBUG_SWITCH_ROWS; i++) {
        if ((int)G_DebugBuf[i].DebugType == id)
            return &G_DebugBuf[i];
    }
    return NULL;
}

void DebugSwitchStateSet(int id, DebugState_E state)
{
    Debug_S *row = DebugRow(id);
    if (row != NULL)
        row->DebugSWState = state;
}

DebugState_E DebugSwitchStateGet(int id)
{
    Debug_S *row = DebugRow(id);
    // An id without a row reads as off, and setting one does nothing.
    return row != NULL ? row->DebugSWState : DebugOff;
}

void DebugSwitchReset(void)
{
    static const Debug_S start[DEBUG_SWITCH_ROWS] = DEBUG_SWITCH_START;
    for (int i = 0; i < DEBUG_SWITCH_ROWS; i++) {
        G_DebugBuf[i].DebugType = start[i].DebugType;
        G_DebugBuf[i].DebugSWState = start[i].DebugSWState;
    }
}

// The caller owns last, which must hold a terminated string before the first call, for example an
// empty one. It needs 160 bytes to keep the longest text; in a shorter buffer a cut copy never
// equals the new text, and the line repeats on each call.
void DebugStateLine(char *last, size_t lastlen, int level, const char *prefix, const char *fmt, ...)
{
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (strcmp(text, last) == 0)
        return;
    snprintf(last, lastlen, "%s", text);
    // Passed as an argument, so a percent sign in the text is not taken as a format. The prefix
    // goes to the log only, and level 0 skips the log.
    DebugInfo("%s", text);
    if (level != 0)
        LogWrite(level, "%s%s", prefix, text);
}
