// Command lines for the GNSS board: the common write, the port speed and the
// log / unlog requests. Every line ends in CR LF.
#ifndef GNSS_GNSS_COMMAND_H
#define GNSS_GNSS_COMMAND_H

#include <stdint.h>

#include "protocol/hardware_protocol/uart/uart.h"

typedef enum {
    LOG_CMD_TYPE = 0,
    UNLOG_CMD_TYPE = 1,
} CMD_TYPE;

// What a log line carries when the rate code is -128 (on change).
typedef enum {
    ONCHANGE_ONTIME = 0,   // the plain "ontime 128.00"
    ONCHANGE_ONCHANGED = 1, // "onchanged"
    ONCHANGE_ONTIME_3_2 = 2, // "ontime 3 2"
    ONCHANGE_ONTIME_3_1 = 3, // "ontime 3 1"
} OnChangeForm;

#define LOGMSG_LOG_ONLY 0x01 // no unlog line exists
#define LOGMSG_NO_RATE 0x02  // the log line carries no rate at all

#define LOGMSG_MAX_NAMES 3

// One log number and the board log name(s) behind it.
typedef struct tag_LogMsgRow_s {
    uint16_t id;
    const char *names[LOGMSG_MAX_NAMES]; // unused entries null
    uint8_t onchange;                    // OnChangeForm
    uint8_t flags;                       // LOGMSG_*
    const char *fixed_rate;              // replaces the rate part, or null
} LogMsgRow;

#define LOGMSG_ROWS 76
extern const LogMsgRow LogMsgTable[LOGMSG_ROWS];

// The row of a log number, null when the board has no log for it.
const LogMsgRow *FindLogMsgRow(uint16_t id);

// Writes len bytes to a board port; the write result, -1 for a bad channel.
int GNSS_WriteCMDToOEM(UartInfo *port, const char *cmd, unsigned len);
// One formatted command in one write; -1, and nothing sent, when it does not fit.
int BoardCmdPrintf(UartInfo *port, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int BoardCmdWrite(UartInfo *port, const char *text);
// "com com%d %d" twice and "saveconfig" to the command port; -1 above 921600.
int SendSetCOMCommandToOEMBoard(uint8_t com, uint32_t baud);

// One log or unlog request for board port com, written to the data port.
// rate: > 0 outputs per second, <= 0 seconds between outputs, -128 on change.
// Returns the length of the last line written (0 when none), -1 for a
// cmd_type other than LOG_CMD_TYPE / UNLOG_CMD_TYPE.
int SendLogMsgCommandToOEMBoard(uint8_t cmd_type, uint8_t com, uint16_t id, int8_t rate);
// The raw-recording set on board port 2, then "saveconfig". Returns 0.
int SendLogRecordCommandToOEMBoard(uint8_t cmd_type);
// The INS raw-data switches.
void LogInsRawData(void);
// One named entry of a message table (correction format or NMEA / ASCII
// output); only the low 8 bits of MsgInterval are used. Returns 0.
int LogOEMBoardMsg(uint8_t cmd_type, uint8_t com, const char *MsgName, int MsgInterval);

#endif
