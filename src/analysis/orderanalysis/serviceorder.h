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

// The USB serial or LEMO port: a cable on the unit, as the factory commands need.
int FactorySource(Source_E source);

int SetHWVersion(char *line, int len, Source_E source);
int SetSN(char *line, int len, Source_E source);
int OsRewrite(char *line, int len, Source_E source);
int GetOsversion(char *line, int len, Source_E source);
int GetSN(char *line, int len, Source_E source);
int SetToolHandleFunc(char *line, int len, Source_E source);
int UsbSerialSwtich(char *line, int len, Source_E source);
int PhoneConnectSwtich(char *line, int len, Source_E source);
int DecodeBtUpgradeMessage(char *line, int len, Source_E source);
int DecodeOsOperateMsg(char *line, int len, Source_E source);
int DecodeLoader(char *line, int len, Source_E source);
int Reboot(char *line, int len, Source_E source);
int MkfsEmmcHandle(char *line, int len, Source_E source);
int SystemOffHandle(char *line, int len, Source_E source);
int OemUpdateHandle(char *line, int len, Source_E source);
int DecoodeExtRadioCom(char *line, int len, Source_E source);
int SetApn(char *line, int len, Source_E source);
int ReadApn(char *line, int len, Source_E source);

// A "$$" frame for the controller: the two letters, type, length, data,
// XOR of every byte after "$$" up to the data, CR LF. Bytes written, or -1
// when out (cap bytes) is too small.
int EncodeOsFrame(char first, char second, uint8_t type, const uint8_t *data, uint8_t n,
                  uint8_t *out, int cap);

#endif
