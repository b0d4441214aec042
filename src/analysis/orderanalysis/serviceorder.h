// Provisioning and service commands.
#ifndef ANALYSIS_ORDERANALYSIS_SERVICEORDER_H
#define ANALYSIS_ORDERANALYSIS_SERVICEORDER_H

#include <stdint.h>

#include "analysis/orderanalysis/orderanalysis.h"

// Stored widths of the provisioning items and how much of each is used.
#define SN_FIELD_WIDTH 15
#define SN_CHARS 9
#define HW_FIELD_WIDTH 9
#define HW_CHARS 8

// Type byte of the auto power-on frames.
#define OS_FRAME_AUTO_POWER 0xB1

void SetHWVersion(char *line, int len, Source_E source);
void SetSN(char *line, int len, Source_E source);
void OsRewrite(char *line, int len, Source_E source);
void GetOsversion(char *line, int len, Source_E source);
void GetSN(char *line, int len, Source_E source);
void SetToolHandleFunc(char *line, int len, Source_E source);
void UsbSerialSwtich(char *line, int len, Source_E source);
void PhoneConnectSwtich(char *line, int len, Source_E source);
void DecodeBtUpgradeMessage(char *line, int len, Source_E source);
void DecodeOsOperateMsg(char *line, int len, Source_E source);
void DecodeLoader(char *line, int len, Source_E source);
void Reboot(char *line, int len, Source_E source);
void MkfsEmmcHandle(char *line, int len, Source_E source);
void SystemOffHandle(char *line, int len, Source_E source);
void OemUpdateHandle(char *line, int len, Source_E source);
void DecoodeExtRadioCom(char *line, int len, Source_E source);
void SetApn(char *line, int len, Source_E source);
void ReadApn(char *line, int len, Source_E source);

// A "$$" frame for the controller: the two letters, type, length, data,
// XOR of every byte after "$$" up to the data, CR LF. Bytes written, or -1
// when out (cap bytes) is too small.
int EncodeOsFrame(char first, char second, uint8_t type, const uint8_t *data, uint8_t n,
                  uint8_t *out, int cap);

#endif
