/*
 * Handles the controller's board commands, either by rewriting the line in place, by answering
 * with the receiver's own messages, or by sending commands to the board. The port-name handlers go
 * through ReplaceStr, which never lets a line grow. NmeaMsgConfigHandle and UnlogallHandle mirror
 * board output in the message tables: they read a table from shared memory, change it, store it
 * back and then write the configuration file. After an unlogall the receiver's own requests are
 * issued again, so the order of the board commands matters.
 */
#include "analysis/orderanalysis/boardorder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "analysis/oemanalysis/nmealog.h"
#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/connect/connect.h"
#include "common/init/pending_message.h"
#include "common/message/message.h"
#include "common/message/stateevent.h"
#include "common/message/sysdiymsg.h"
#include "common/sharedmemory/sharedmemory.h"
#include "gnss/gnss_command.h"
#include "gnss/gnss_data_file.h"
#include "gnss/gnss_setup.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/log/log.h"

// ---- port-name rewrites ------------------------------------------------------------

static const char *FindBytes(const char *text, int len, const char *find, int findlen)
{
    // Compares by length and needs no terminator. When fewer than findlen bytes are left the loop
    // does not run and the result is NULL.
    for (int i = 0; i + findlen <= len; i++) {
        if (memcmp(text + i, find, (size_t)findlen) == 0)
            return text + i;
    }
    return NULL;
}

int ReplaceStr(char *text, int len, const char *find, int findlen, const char *rep, int replen)
{
    // With unusable arguments the text stays untouched and its length is returned, with 0 standing
    // in for a negative one.
    if (text == NULL || find == NULL || rep == NULL || len <= 0 || findlen <= 0 || replen < 0)
        return len > 0 ? len : 0;
    int hits = 0;
    // Each search resumes behind the previous hit, so hits do not overlap: "aa" is found once in
    // "aaa". The rewriting loop below steps the same way.
    for (const char *p = text; (p = FindBytes(p, len - (int)(p - text), find, findlen)) != NULL; p += findlen)
        hits++;
    if (hits == 0)
        return len;
    if (replen > findlen) {
        LogWrite(LOG_WARN, "line rewrite refused, no room: %.*s\r\n", findlen, find);
        return len;
    }
    // The result is never longer than what is left to read, so it is built
    // in place from the front.
    int r = 0, w = 0;
    // r reads and w writes, and w never passes r because a replacement is no longer than what it
    // replaces. For "log radio gga" (13 bytes) with "radio" to "com3", the result is "log com3
    // gga", w ends at 12 and the one byte left over is zeroed.
    while (r < len) {
        if (r + findlen <= len && memcmp(text + r, find, (size_t)findlen) == 0) {
            memmove(text + w, rep, (size_t)replen);
            w += replen;
            r += findlen;
        } else {
            text[w++] = text[r++];
        }
    }
    // Without this the end of the old text would remain behind the shorter result and string
    // searches on the line would still see it.
    memset(text + w, 0, (size_t)(len - w));
    return w;
}

static int ReplaceAll(char *line, int len, const char *find, const char *rep)
{
    return ReplaceStr(line, len, find, (int)strlen(find), rep, (int)strlen(rep));
}

int DecodeRadioMsgToOem(char *line, int len, Source_E)
{
    ReplaceAll(line, len, "radio", "com3");
    return 0;
}

int DecodeGprsMsgToOem(char *line, int len, Source_E)
{
    // n is the length after the rewrite, one byte less than the original for one "gprs" only if
    // the names differed in length; here both have four letters, so it equals len.
    int n = ReplaceAll(line, len, "gprs", "com2");
    // "unlog" has to be tested first because it contains "log". The value is 1 for unlog, 0 for
    // log and -1 for neither.
    int kind = strstr(line, "unlog") != NULL ? 1 : strstr(line, "log") != NULL ? 0 : -1;
    config_rtcm_flag(line, n, kind);
    return 0;
}

int DecodeBluetoothMsgToOem(char *line, int len, Source_E)
{
    ReplaceAll(line, len, "bluetooth", "com1");
    return 0;
}

int DecodeExtRadioMsgToOem(char *line, int len, Source_E)
{
    // Both names have four letters, so the line keeps its length and every occurrence is changed.
    ReplaceAll(line, len, "com1", "com2");
    return 0;
}

// Only the first occurrence; the replacement is shorter, so it fits.
int DecodeCasterMsgToOem(char *line, int, Source_E)
{
    ReplaceSubstring(line, "caster1", "com2");
    return 0;
}

// ---- the receiver's own messages -------------------------------------------------------

int SaveConfigFile(char *, int, Source_E)
{
    return ConfigFileCtrl(WRITE_CONFIG) == 0 ? 0 : -1;
}

int LogVersionMsg(char *line, int len, Source_E)
{
    // The board-stream thread may rewrite the text meanwhile: take a copy.
    char version[LOGVERSIONA_SIZE];
    int n = (int)GetLogVersionA(version, sizeof(version));
    // With no stored version the controller gets the error text instead. In both cases the request
    // still goes on to the board at the end of the handler.
    if (n > 0) {
        SendMsgToConnected(version, n);
        SendMsgToConnected(version, n);
    } else {
        SendMsgToConnected(LOG_VERSION_ERROR_TEXT, (int)strlen(LOG_VERSION_ERROR_TEXT));
    }
    SendVERSIONBMessageToBT();
    GNSS_WriteCMDToOEM(&GNSSCOM2Info, line, (unsigned)len);
    return 0;
}

int Encode$$SI(char *, int, Source_E)
{
    uint8_t buf[SI_BUF_LEN];
    int n = Encode$$SIInfo(buf);
    SendMsgToConnected(buf, n);
    return 0;
}

int LogStateEventMsg(char *, int, Source_E)
{
    send_all_event_msg();
    return 0;
}

int LogFeaturesbMsg(char *, int, Source_E source)
{
    uint8_t buf[FEATURES_FRAME_LEN];
    // The frame is encoded once and the same bytes are sent five times with a 10 ms pause after
    // each, so the caller is held for at least 50 ms.
    int n = EncodeFeaturesMessage(buf, source == SOURCE_PC);
    for (int i = 0; i < FEATURES_SEND_TIMES; i++) {
        SendMsgToConnected(buf, n);
        PlatSleepMs(FEATURES_SEND_GAP_MS);
    }
    return 0;
}

int LogCompversionMsg(char *, int, Source_E source)
{
    EncodeCompversionMessage(source);
    return 0;
}

// ---- NMEA output of COM1 ----------------------------------------------------------------

typedef struct {
    const char *sentence;
    int row;
} NmeaRow;

// Ties the three-letter sentence type to its row in the COM1 message table. The numbers are used
// directly as array indexes, so they must match the table's layout and stay below MSG_MANAGE_ROWS.
static const NmeaRow kNmeaRows[] = {
    {"GGA", 6}, {"ZDA", 7}, {"RMC", 8}, {"GLL", 9}, {"VTG", 10}, {"GST", 14}, {"GSV", 15}, {"GSA", 16},
};

static int NmeaRowOf(const char *sentence)
{
    for (const NmeaRow &r : kNmeaRows) {
        if (strncasecmp(sentence, r.sentence, 3) == 0)
            return r.row;
    }
    return -1;
}

#define NMEA_MAX_FIELDS 32

// Keeps the COM1 table in step with the sentences the controller asks the
// board for; the line itself goes to the board unchanged.
int NmeaMsgConfigHandle(char *line, int len, Source_E)
{
    // strtok_r writes terminators into its input, so the fields are cut from a copy and the
    // controller's line stays whole.
    std::string copy(line, strnlen(line, (size_t)len));
    if (copy.find("ontime") == std::string::npos)
        return 0;
    std::vector<char> work(copy.begin(), copy.end());
    work.push_back('\0');
    char *fields[NMEA_MAX_FIELDS];
    int n = 0;
    char *save = NULL;
    for (char *f = strtok_r(work.data(), " \r\n", &save); f != NULL && n < NMEA_MAX_FIELDS;
         f = strtok_r(NULL, " \r\n", &save))
        fields[n++] = f;
    if (n < 4)
        return 0;
    // Fields are counted from the end, which makes the port name optional. In "log com1 gpgga
    // ontime 1" n is 5 and fields[2] is the sentence; in "log gpgga ontime 1" n is 4 and it is
    // fields[1].
    const char *sentence = fields[n - 3];
    // Two characters of talker prefix and three of sentence type are needed before sentence + 2
    // can be compared: "gpgga" gives "gga" and row 6.
    if (strlen(sentence) < 5)
        return 0;
    int row = NmeaRowOf(sentence + 2);
    if (row < 0)
        return 0;
    double interval = atof(fields[n - 1]);

    SerialPortConfig com1;
    MsgManageConfig table[MSG_MANAGE_ROWS];
    memset(&com1, 0, sizeof(com1));
    memset(table, 0, sizeof(table));
    // Both entries must be readable before either is changed, so a failure leaves the stored
    // settings as they were.
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_COM1_CONFIG, &com1) != 0 ||
        GetReceiverConfigParaFromSharedMemory(ENTRY_COM1_MSG_MANAGE, table) != 0)
        return -1;
    memset(table[row].MsgFreq, 0, sizeof(table[row].MsgFreq));
    // The interval is stored as text with six decimals, so 1 becomes "1.000000". COM1 is enabled
    // together with the row.
    snprintf(table[row].MsgFreq, sizeof(table[row].MsgFreq), "%f", interval);
    com1.Enable = 1;
    SetReceiverConfigParaToSharedMemory(ENTRY_COM1_CONFIG, &com1);
    SetReceiverConfigParaToSharedMemory(ENTRY_COM1_MSG_MANAGE, table);
    ConfigFileCtrl(WRITE_CONFIG);
    return 0;
}

// ---- unlogall ----------------------------------------------------------------------------

static void ToBoard(UartInfo *port, const char *text)
{
    GNSS_WriteCMDToOEM(port, text, (unsigned)strlen(text));
}

static void TableAllOff(int item)
{
    MsgManageConfig table[MSG_MANAGE_ROWS];
    memset(table, 0, sizeof(table));
    // An unreadable table is left alone; storing the zeroed local copy would wipe its other
    // fields.
    if (GetReceiverConfigParaFromSharedMemory(item, table) != 0)
        return;
    char off[sizeof(table[0].MsgFreq)];
    MsgIntervalConvertByWeb(0, off);
    // Row by row, so rows that share a name are all switched off.
    for (MsgManageConfig &row : table) {
        memset(row.MsgFreq, 0, sizeof(row.MsgFreq));
        // At most one byte less than the field is copied, so the zero from the memset stays as
        // terminator.
        memcpy(row.MsgFreq, off, strnlen(off, sizeof(row.MsgFreq) - 1));
    }
    SetReceiverConfigParaToSharedMemory(item, table);
}

int UnlogallHandle(char *line, int len, Source_E)
{
    A2aFunction(line, len);
    // Stays -1 when the line names no port; in that case no message table is switched off.
    int table = -1;
    if (strstr(line, "thisport") != NULL || strstr(line, "bluetooth") != NULL) {
        UnlogallSysMsg();
        ToBoard(&GNSSCOM1Info, "unlogall com1\r\n");
        table = ENTRY_COM1_MSG_MANAGE;
        SerialPortConfig com1;
        memset(&com1, 0, sizeof(com1));
        // The counterpart of NmeaMsgConfigHandle, which sets Enable again when a sentence is
        // requested.
        if (GetReceiverConfigParaFromSharedMemory(ENTRY_COM1_CONFIG, &com1) == 0) {
            com1.Enable = 0;
            SetReceiverConfigParaToSharedMemory(ENTRY_COM1_CONFIG, &com1);
        }
    } else if (strstr(line, "gprs") != NULL || strstr(line, "com2") != NULL) {
        ToBoard(&GNSSCOM1Info, "unlogall com2\r\n");
        // Has to come after the unlogall, which would otherwise cancel the requests it has just
        // made.
        GnssDefaultRequestMsg();
        table = ENTRY_COM2_MSG_MANAGE;
    } else if (strstr(line, "radio") != NULL) {
        ToBoard(&GNSSCOM1Info, "unlogall com3\r\n");
        table = ENTRY_RADIO_MSG_MANAGE;
    } else {
        if (GetReceiverConfigU8(ENTRY_DATA_LINK) == DATALINK_BY_PHONE) {
            // The data port keeps its own logs.
            ToBoard(&GNSSCOM2Info, "unlogall com1\r\n");
            ToBoard(&GNSSCOM2Info, "unlogall com3\r\n");
        } else {
            ToBoard(&GNSSCOM1Info, "unlogall\r\n");
        }
        PlatSleepMs(10);
        GnssDefaultRequestMsg();
        uint8_t recording = 0;
        GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &recording);
        // A recording in progress depends on logs that the general unlogall may have stopped, so
        // they are asked for again.
        if (recording == 1)
            SendLogRecordCommandToOEMBoard(LOG_CMD_TYPE);
    }
    if (GetReceiverConfigU8(ENTRY_GNSS_DATA_SAVE) != 0)
        LogGnssDataSaveCmd();
    if (table >= 0)
        TableAllOff(table);
    ConfigFileCtrl(WRITE_CONFIG);
    return 0;
}

// "set m919real on ... com2" asks the data port for what the controller
// gets on com1.
int ChangeM919TransCom(char *line, int len, Source_E)
{
    int end = (int)strcspn(line, "\r\n");
    if (end > len)
        end = len;
    // end is one past the last character before CR LF. "set m919real on com2" has end 20, so index
    // 19 changes from '2' to '1' and the length stays valid. The character is not checked, so the
    // line must end in the port digit; an empty line is left alone.
    if (end > 0)
        line[end - 1] = '1';
    GNSS_WriteCMDToOEM(&GNSSCOM2Info, line, (unsigned)len);
    return 0;
}
