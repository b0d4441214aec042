#include "module/insrtk/insrtk.h"

#include <string.h>

#include "tools/crc/crc.h"

extern uint8_t g_BaseStation_Switch;

// No laser fitted: the sample is marked invalid, the base-moved flag is
// reported once and cleared.
uint16_t ReBuildImuMsg(uint8_t *frame)
{
    uint16_t body = (uint16_t)(frame[8] | (frame[9] << 8));
    uint32_t at = 28u + body; // where the old CRC was
    memset(frame + at, 0, 10);
    frame[at + 10] = g_BaseStation_Switch;
    g_BaseStation_Switch = 0;
    body = (uint16_t)(body + 11);
    frame[8] = (uint8_t)body;
    frame[9] = (uint8_t)(body >> 8);
    uint32_t crc = CalCRC(frame, 28 + body);
    for (int i = 0; i < 4; i++)
        frame[28 + body + i] = (uint8_t)(crc >> (8 * i));
    frame[28 + body + 4] = 0; // laser error code
    return (uint16_t)(28 + body + 4 + 1);
}
