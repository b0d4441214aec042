// Stand-ins until their modules exist; a module that builds one removes it here.
#include "common/init/pending_gnssdata.h"

#include <string.h>

#include "analysis/oemanalysis/binarylog.h" // g_BaseStation_Switch
#include "tools/crc/crc.h"

int NtripServerNetworkTrans_DataHandle(BinaryMsg *frame, NMEAMsg *line)
{
    return frame == nullptr && line == nullptr ? -1 : 0;
}

int PushExtRadioOemData(BinaryMsg *) { return 0; }

int RecordRawDataHandle(BinaryMsg *msg)
{
    return msg == nullptr ? -1 : 0;
}

uint8_t g_UpgradeImuStat = 0;
int insrtk_init_ok = 0;
uint8_t Get2365MsgFlag = 0;
msg_buffer *insrtk_msg_queue = nullptr;
QueueType m2364Queue = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, nullptr};
QueueType m2365Queue = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, nullptr};
InsGnssPosVel insGnssPosVel = {PTHREAD_MUTEX_INITIALIZER, {0, 0, 0}, {0, 0, 0}, 0};
InfoTo5003 Pos5003Info;

// No laser fitted: the sample is marked invalid, the base-moved flag is
// reported once and cleared.
uint16_t ReBuildImuMsg(uint8_t *frame)
{
    uint16_t body = (uint16_t)(frame[8] | (frame[9] << 8));
    uint32_t at = 28u + body; // where the old CRC was
    memset(frame + at, 0, 10);
    frame[at + 10] = g_BaseStation_Switch.exchange(0);
    body = (uint16_t)(body + 11);
    frame[8] = (uint8_t)body;
    frame[9] = (uint8_t)(body >> 8);
    uint32_t crc = CalCRC(frame, 28 + body);
    for (int i = 0; i < 4; i++)
        frame[28 + body + i] = (uint8_t)(crc >> (8 * i));
    frame[28 + body + 4] = 0; // laser error code
    return (uint16_t)(28 + body + 4 + 1);
}
