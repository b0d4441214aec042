#include "module/insrtk/insrtk.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "analysis/oemanalysis/binarylog.h" // g_BaseStation_Switch
#include "common/devdebug/devdebug.h"
#include "module/insrtk/DR_IF.h"
#include "tools/byteorder/byteorder.h"
#include "tools/crc/crc.h"

// No laser fitted: the sample is marked invalid, the base-moved flag is
// reported once and cleared.
uint16_t ReBuildImuMsg(uint8_t *frame)
{
    uint16_t body = LeGetU16(frame + 8);
    uint32_t at = 28u + body; // where the old CRC was
    memset(frame + at, 0, 10);
    frame[at + 10] = g_BaseStation_Switch.exchange(0);
    body = (uint16_t)(body + 11);
    LePutU16(frame + 8, body);
    LePutU32(frame + 28 + body, CalCRC(frame, 28 + body));
    frame[28 + body + 4] = 0; // laser error code
    return (uint16_t)(28 + body + 4 + 1);
}

std::atomic<uint32_t> INSRTK_DebugOut{0};

int InsRTK_printf(const char *fmt, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (n < 0)
        return n;
    DebugInfo("%s", text);
    return n < (int)sizeof(text) ? n : (int)sizeof(text) - 1;
}
