// The internal UHF radio on the port it shares with the screen MCU: the
// dispatcher of both devices' lines, the radio's set-up and query lines with
// their checksums, its replies, and the radio commands of the controller.
#ifndef MODULE_RADIO_RADIO_H
#define MODULE_RADIO_RADIO_H

#include <stdint.h>

#include <atomic>

#include "analysis/orderanalysis/orderanalysis.h"
#include "common/sharedmemory/sharedmemory_types.h"

typedef enum {
    RADIO_PROTOCOL_MAC = '1',
    RADIO_PROTOCOL_TT450S = '2',
    RADIO_PROTOCOL_TRANS = '3',
    RADIO_PROTOCOL_VARDE = '4',
    RADIO_PROTOCOL_VANTOR = 'O',
    RADIO_PROTOCOL_VANTOR_PLUS = 'P',
} RadioProtocol_E;

typedef enum {
    RADIO_W38_TRANS = 1,
    RADIO_TRANS = 2,
    RADIO_MAC = 4,
    RADIO_TT450S = 8,
    RADIO_VARDE = 16,
    RADIO_VANTOR = 32,
} RadioCommonProtocolBitTag;

#define RADIO_LCD_ORDER_ROWS 19
extern const Order_S G_RadioLcdOrder[RADIO_LCD_ORDER_ROWS];

// Set-up line: "$$0000A" + 7 frequency characters + mode, protocol, power,
// "*", two checksum characters, CR LF. Read line: "$$0011" + 9 characters,
// "*", two checksum characters, CR LF.
#define RADIO_SETUP_LEN 22
#define RADIO_READ_LEN 20
#define RADIO_CHECK_SETUP 0
#define RADIO_CHECK_READ 5

extern RadioInfo_S G_RadioInfo;
extern char configCmd[128];
extern std::atomic<uint8_t> receivedSRFlag;
extern std::atomic<uint8_t> receivedCmdOk;

// Lines of the radio/screen-MCU port and of the IMU port: the first row of
// G_RadioLcdOrder whose text occurs anywhere in the line (case-sensitive)
// takes it. 0 handled, -1 not.
int RadioLcdOrderAnalysis(char *line, int len, Source_E source);
// The row that takes a line from source, or NULL; *at gets where its text
// was found. The screen-MCU rows take lines of the radio port only.
const Order_S *RadioLcdOrderFind(const char *line, int len, Source_E source, const char **at);

// Writes to the radio, switching the shared port to it for 3 s; the bytes
// written, -1 when the port is held on the screen MCU.
int SendDataToRadio(const void *buf, int len);
void GetRadioInfo(void);
void RadioOnOffHandle(void);
void *RadioConfigThread(void *arg);
void *LcdConfigRadioThread(void *arg);
uint8_t GetRadioType(void);
uint16_t GetRadioProtocolFeature(void);
uint16_t GetRadioProtocolAdvancedFeature(void);

// Two upper-case hexadecimal characters of value, high nibble first, at out.
void TwoBitXORCheckSumToASCII(uint8_t value, char *out);
// A set-up line (RADIO_CHECK_SETUP) or read line (RADIO_CHECK_READ) of len
// bytes: 0 when its checksum characters match, else -1 (also when the line
// is too short to hold them).
int CheckRadio00MsgType(const char *line, int len, int type);
// The set-up line of a radio record into out (at least 23 bytes), protocol
// "O" and "P" sent as "3"; its length.
int BuildRadio00Msg(const RadioInfo_S *radio, char *out);

// Reply decoders and command handlers; each takes the line from where its
// text was found and the length from there on.
int DecodeRadioMsgVersion(char *line, int len, Source_E source);
int DecodeRadioMsgBoardType(char *line, int len, Source_E source);
int DecodeRadioMsgSR(char *line, int len, Source_E source);
int DecodeRadioMsgCmdOK(char *line, int len, Source_E source);
int DecodeRadioMsgSS(char *line, int len, Source_E source);
int DecodeRadioMsgSX(char *line, int len, Source_E source);
int DecodeRadioMsgSC(char *line, int len, Source_E source);
int DecodeRadioMsgAT(char *line, int len, Source_E source);
int SetDataLinkRadio(char *line, int len, Source_E source);
int DecodeRadio00Msg(char *line, int len, Source_E source);
int DecodeRadioReadMsg(char *line, int len, Source_E source);
int LogRadioInfoMsg(char *line, int len, Source_E source);

// Back to the state at process start.
void RadioReset(void);

#endif
