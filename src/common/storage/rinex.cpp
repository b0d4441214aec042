// The RINEX converter's entry: every board frame of a RINEX session is
// routed by its log id to the navigation or observation converter, and what
// the converter produced moves on to the stream buffers.
#include "common/storage/rinex.h"

#include "common/devdebug/devdebug.h"
#include "common/storage/storage.h"
#include "tools/byteorder/byteorder.h"

int Storage_bProcessTLBData(unsigned char *buff, RecordConfig *pRecUsr)
{
    if (buff == NULL || pRecUsr == NULL || buff[0] != 0xAA || buff[1] != 0x44 || buff[2] != 0x12)
        return 0;
    uint16_t id = LeGetU16(buff + 4);
    uint16_t len = LeGetU16(buff + 8);
    if (DebugSwitchStateGet(D_STORAGE) == DebugOn)
        DebugInfo("rinex msg id %u\r\n", (unsigned)id);
    if (len > RINEX_MAX_MSG_LEN)
        return 0;
    switch (id) {
    case 41:
    case 412:
    case 723:
    case 792:
    case 1122:
        bProcessEphemeris(buff, pRecUsr);
        Storage_WriteRinexTmpBuf2FileBuf(&pRecUsr->gps);
        Storage_WriteRinexTmpBuf2FileBuf(&pRecUsr->glo);
        Storage_WriteRinexTmpBuf2FileBuf(&pRecUsr->bd2);
        Storage_WriteRinexTmpBuf2FileBuf(&pRecUsr->gal);
        break;
    case 140:
        bProcessEpoch(buff, pRecUsr);
        Storage_WriteRinexTmpBuf2FileBuf(&pRecUsr->obs);
        break;
    default:
        break;
    }
    return 1;
}
