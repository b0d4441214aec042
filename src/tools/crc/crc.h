// CRC-32 of the binary messages and of the upgrade transfer, and the CRC-24Q
// of RTCM 3 frames.
#ifndef TOOLS_CRC_CRC_H
#define TOOLS_CRC_CRC_H

#include <stdint.h>

// Reflected CRC-32 table, polynomial 0xEDB88320.
extern const uint32_t ulCrcTable[256];

// Register starts at 0, no final inversion (OEM binary log CRC).
uint32_t CalCRC(const void *data, int len);
uint32_t CalCRCCheck(const void *data, int len);
// Register starts at 1 (IMU module frames).
uint32_t CalCRCCheckForsense(const void *data, int len);
// Register starts at start; the result has its bytes reversed. The upgrade
// transfer chains it by passing each result back in as start.
uint32_t CalCRC32(const void *data, int len, uint32_t start);
// CRC-24Q, polynomial 0x1864CFB, register starts at 0, MSB first.
uint32_t CalCRC24Q(const void *data, int len);

#endif
