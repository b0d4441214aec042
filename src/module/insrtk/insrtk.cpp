#include "module/insrtk/insrtk.h"

#include <string.h>

#include "analysis/oemanalysis/binarylog.h" // g_BaseStation_Switch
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
