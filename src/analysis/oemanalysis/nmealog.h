// Text lines of the GNSS board: the line collector both board-port threads
// run, and the decoder of the data port's NMEA sentences and ASCII logs.
#ifndef ANALYSIS_OEMANALYSIS_NMEALOG_H
#define ANALYSIS_OEMANALYSIS_NMEALOG_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "analysis/oemanalysis/oemframe.h"

// Sentence kinds; the same numbers name these logs in the board log commands.
#define NMEA_ID_GGA 218
#define NMEA_ID_GLL 219
#define NMEA_ID_GSA 221
#define NMEA_ID_GST 222
#define NMEA_ID_GSV 223
#define NMEA_ID_RMC 225
#define NMEA_ID_VTG 226
#define NMEA_ID_ZDA 227
#define NMEA_ID_HDT 228
#define NMEA_ID_TRA 207
#define NMEA_ID_YBM 217
#define NMEA_ID_PJK 229
#define NMEA_ID_AVR 224
#define NMEA_ID_KSXT 233
#define NMEA_ID_HEADING 971
#define NMEA_ID_BESTXYZ 242
#define NMEA_ID_VERSIONA 9999

#define ASCII_SYNC_ROWS 15
extern const char ASCII_SYNC[ASCII_SYNC_ROWS][4];

#define LOGVERSIONA_SIZE 256
// The last "#VERSIONA" line (NUL-terminated), read by "log version". The
// data-port thread writes it: both sides go through the two calls below.
extern char buf_logversiona[LOGVERSIONA_SIZE];
void SetLogVersionA(const char *text);
// Copies the line into out (size bytes, NUL-terminated); its length.
size_t GetLogVersionA(char *out, size_t size);
// Seconds of the last valid RMC date and time; read by the PPS thread.
extern std::atomic<int64_t> utc;

// One byte into the line collector. 0 = go on (the line is complete when
// line->available is 1), -1 = line abandoned, 1 for a missing argument.
int DecodeNMEAFormatMsg(char ch, NMEAMsg *line, MessageType *type, const uint8_t *window);
// 0 when the three characters are a line start of ASCII_SYNC, else -1.
int FindASCIIMessageSynHeader(const uint8_t *three);
// Decodes one complete data-port line; 0, or -1 for a missing line or a
// line that fails both integrity checks.
int DecodeNMEAMessageInfo(NMEAMsg *line);
// True when the NMEA XOR checksum does not match.
bool CalcNMEAMsgCheckSum(const char *line);
// 1 when the CRC-32 of length characters, as "%08x", equals the 8
// characters after the one that follows them; else 0.
int CalcNMEAMsgCrc(const char *text, int length);
// Stores the ZDA record of an indexed RMC sentence; its time in seconds, or
// -1 when the sentence has no usable time or date.
int64_t RmcToUtc(NMEAMsg *line);

#endif
