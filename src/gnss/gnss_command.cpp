/*
 * Turns log, unlog, port-speed and INS requests into text commands for the GNSS board. A named
 * message entry is matched against a group table; its numbered requests are looked up in
 * LogMsgTable and formatted from the row found, while its ready-made texts only get the port and
 * the log or unlog word put in front. Both paths end in BoardCmdPrintf, which writes through
 * GNSS_WriteCMDToOEM. The port-speed change goes to GNSSCOM1Info, the log and INS commands to
 * GNSSCOM2Info. The tables are constant and no state is kept here between calls.
 */
#include "gnss/gnss_command.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/sharedmemory/sharedmemory_types.h"

// Unlogging the raw observations drops the board back to its 10 Hz solution
// rate in the same write.
#define LOGMSG_UNLOG_PVT10 0x04

// Short names for the onchange column only; they are undefined again right after the table.
#define ONTIME ONCHANGE_ONTIME
#define ONCHG ONCHANGE_ONCHANGED
#define ON32 ONCHANGE_ONTIME_3_2
#define ON31 ONCHANGE_ONTIME_3_1

// Several numbers may share one board log (18 and 19, 1122 and 1177), so unlogging one also names
// the log of the other. Names left out of a row become null, which ends the name loops. Keep
// LOGMSG_ROWS equal to the rows listed: a larger value would add zeroed rows that answer to id 0.
const LogMsgRow LogMsgTable[LOGMSG_ROWS] = {
    // RTCM 2
    {1, {"rtcm1b"}, ONTIME, 0, NULL},
    {3, {"rtcm3b"}, ONTIME, 0, NULL},
    {9, {"rtcm9b"}, ONTIME, 0, NULL},
    {31, {"rtcm31b"}, ONTIME, 0, NULL},
    {8, {"ionutcb"}, ONCHG, 0, NULL},
    {18, {"rtcm1819b"}, ONTIME, 0, NULL},
    {19, {"rtcm1819b"}, ONTIME, 0, NULL},
    {41, {"rawephemb"}, ONCHG, 0, NULL},
    {42, {"rtcm42bdsb", "rtcm42gpsb"}, ONTIME, 0, NULL},
    {59, {"rtcm59b", "rtcm59b3b", "rtcm59sm9b"}, ONTIME, 0, NULL},
    {63, {"rtcm0063b"}, ONTIME, 0, NULL},
    {71, {"bd2ephemb"}, ONCHG, 0, NULL},
    {72, {"bd3ephemb"}, ONCHG, 0, NULL},
    {140, {"rangecmpb"}, ONCHG, LOGMSG_UNLOG_PVT10, NULL},
    {147, {"cmrobsb"}, ONTIME, 0, NULL},
    {174, {"psrdopb"}, ONTIME, LOGMSG_LOG_ONLY, NULL},
    // NMEA and ASCII
    {207, {"gptra"}, ONTIME, 0, NULL},
    {217, {"gpybm"}, ONTIME, 0, NULL},
    {218, {"gpgga"}, ONTIME, 0, NULL},
    {219, {"gpgll"}, ONTIME, 0, NULL},
    {221, {"gpgsa"}, ONTIME, 0, NULL},
    {222, {"gpgst"}, ONTIME, 0, NULL},
    {223, {"gpgsv"}, ONTIME, 0, NULL},
    {224, {"ptnlavr"}, ONTIME, 0, NULL},
    {225, {"gprmc"}, ONTIME, 0, NULL},
    {226, {"gpvtg"}, ONTIME, 0, NULL},
    {227, {"gpzda"}, ONTIME, 0, NULL},
    {228, {"gphdt"}, ONTIME, 0, NULL},
    {229, {"ptnlpjk"}, ONTIME, 0, NULL},
    {233, {"ksxt"}, ONTIME, 0, NULL},
    {241, {"bestxyzb"}, ONTIME, 0, NULL},
    {242, {"bestxyz"}, ONTIME, 0, NULL},
    {391, {"cmrrefb"}, ONTIME, 0, NULL},
    {412, {"bd2rawephemb"}, ONCHG, 0, NULL},
    {712, {"gpsephemb"}, ONCHG, 0, NULL},
    {723, {"gloephemerisb"}, ONCHG, 0, NULL},
    {792, {"glorawephemb"}, ONCHG, 0, NULL},
    {925, {"m925a"}, ONTIME, LOGMSG_LOG_ONLY, "ontime 5"},
    {971, {"heading"}, ONTIME, 0, NULL},
    // RTCM 3
    {1002, {"rtcm1002b"}, ONTIME, 0, NULL},
    {1004, {"rtcm1004b"}, ONTIME, 0, NULL},
    {1005, {"rtcm1005b"}, ON32, 0, NULL},
    {1006, {"rtcm1006b"}, ONTIME, 0, NULL},
    {1007, {"rtcm1007b"}, ONTIME, 0, NULL},
    {1008, {"rtcm1008b"}, ONTIME, 0, NULL},
    {1010, {"rtcm1010b"}, ONTIME, 0, NULL},
    {1012, {"rtcm1012b"}, ONTIME, 0, NULL},
    {1019, {"rtcm1019b"}, ONTIME, 0, NULL},
    {1020, {"rtcm1020b"}, ONTIME, 0, NULL},
    {1033, {"rtcm1033b"}, ON32, 0, NULL},
    {1042, {"rtcm1042b"}, ONTIME, 0, NULL},
    {1045, {"rtcm1045b"}, ONTIME, 0, NULL},
    {1046, {"rtcm1046b"}, ONTIME, 0, NULL},
    {1074, {"rtcm1074b"}, ONTIME, 0, NULL},
    {1075, {"rtcm1075b"}, ONTIME, 0, NULL},
    {1084, {"rtcm1084b"}, ON32, 0, NULL},
    {1085, {"rtcm1085b"}, ONTIME, 0, NULL},
    {1094, {"rtcm1094b"}, ON31, 0, NULL},
    {1095, {"rtcm1095b"}, ONTIME, 0, NULL},
    {1104, {"rtcm1104b"}, ONTIME, 0, NULL},
    {1114, {"rtcm1114b"}, ONTIME, 0, NULL},
    {1115, {"rtcm1115b"}, ONTIME, 0, NULL},
    {1122, {"galephemerisb"}, ONCHG, 0, NULL},
    {1124, {"rtcm1124b"}, ON31, 0, NULL},
    {1125, {"rtcm1125b"}, ONTIME, 0, NULL},
    {1177, {"galephemerisb"}, ONCHG, 0, NULL},
    {1178, {"irnephemb"}, ONCHG, 0, NULL},
    {1230, {"rtcm1230b"}, ONTIME, 0, NULL},
    {1697, {"b2bRawNavSubframeb"}, ONCHG, 0, NULL},
    {4011, {"rtcm4011b"}, ONTIME, 0, NULL},
    {4101, {"rtcm41gps"}, ONCHG, 0, NULL},
    {4102, {"rtcm41glo"}, ONCHG, 0, NULL},
    {4103, {"rtcm41bds"}, ONCHG, 0, NULL},
    {9001, {"timea"}, ONTIME, LOGMSG_LOG_ONLY, NULL},
    {9002, {"bestposa"}, ONTIME, LOGMSG_LOG_ONLY, NULL},
    {9999, {"versiona"}, ONTIME, LOGMSG_LOG_ONLY | LOGMSG_NO_RATE, NULL},
};

#undef ONTIME
#undef ONCHG
#undef ON32
#undef ON31

// Scans from the top because the rows are not sorted by id (31 stands before 8); a binary search
// would miss rows.
const LogMsgRow *FindLogMsgRow(uint16_t id)
{
    for (int i = 0; i < LOGMSG_ROWS; i++)
        if (LogMsgTable[i].id == id)
            return &LogMsgTable[i];
    return NULL;
}

int GNSS_WriteCMDToOEM(UartInfo *port, const char *cmd, unsigned len)
{
    // Refused here, so the UART write is not reached with a null port.
    if (port == NULL)
        return -1;
    return Write_Msg_To_Uart(port, cmd, (int)len);
}

int SendSetCOMCommandToOEMBoard(uint8_t com, uint32_t baud)
{
    if (baud > 921600)
        return -1;
    // The longest text, with a three-digit port and 921600 baud, is 50 characters, so n is always
    // the length really held in cmd.
    char cmd[96];
    int n = snprintf(cmd, sizeof(cmd), "com com%d %u\r\ncom com%d %u\r\nsaveconfig\r\n", com, baud, com, baud);
    return GNSS_WriteCMDToOEM(&GNSSCOM1Info, cmd, (unsigned)n);
}

// Formats one command and writes it to a board port in one write. A text
// that does not fit is not sent cut short; -1 then, like a failed write.
int BoardCmdPrintf(UartInfo *port, const char *fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text needs, so 256 or more means it was cut. The
    // longest command that goes out is 255 characters.
    if (n < 0 || (size_t)n >= sizeof(line))
        return -1;
    return GNSS_WriteCMDToOEM(port, line, (unsigned)n);
}

int BoardCmdWrite(UartInfo *port, const char *text)
{
    return GNSS_WriteCMDToOEM(port, text, (unsigned)strlen(text));
}

// Rows marked log-only write nothing and give 0. For the others the result is that of the last
// line written, so a failure on an earlier name does not show in it.
static int UnlogLines(const LogMsgRow *row, uint8_t com)
{
    if (row->flags & LOGMSG_LOG_ONLY)
        return 0;
    // Only the first name is unlogged on this path; a row with this flag must not rely on a second
    // one.
    if (row->flags & LOGMSG_UNLOG_PVT10)
        return BoardCmdPrintf(&GNSSCOM2Info, "set pvtfreq 10\r\nset rtkfreq 10\r\nunlog com%d %s\r\n", com, row->names[0]);
    int rc = 0;
    for (int i = 0; i < LOGMSG_MAX_NAMES && row->names[i] != NULL; i++)
        rc = BoardCmdPrintf(&GNSSCOM2Info, "unlog com%d %s\r\n", com, row->names[i]);
    return rc;
}

// The order of the tests is the precedence: a row without a rate ignores everything else, a fixed
// rate overrides the caller's, and only then does the rate code count.
static int LogLine(const LogMsgRow *row, const char *name, uint8_t com, int8_t rate, float interval)
{
    if (row->flags & LOGMSG_NO_RATE)
        return BoardCmdPrintf(&GNSSCOM2Info, "log com%d %s\r\n", com, name);
    if (row->fixed_rate != NULL)
        return BoardCmdPrintf(&GNSSCOM2Info, "log com%d %s %s\r\n", com, name, row->fixed_rate);
    // The onchange column matters for this code alone; with any other rate an on-change log such
    // as 41 gets a plain "ontime" line.
    if (rate == -128) {
        switch (row->onchange) {
        case ONCHANGE_ONCHANGED:
            return BoardCmdPrintf(&GNSSCOM2Info, "log com%d %s onchanged\r\n", com, name);
        case ONCHANGE_ONTIME_3_2:
            return BoardCmdPrintf(&GNSSCOM2Info, "log com%d %s ontime 3 2\r\n", com, name);
        case ONCHANGE_ONTIME_3_1:
            return BoardCmdPrintf(&GNSSCOM2Info, "log com%d %s ontime 3 1\r\n", com, name);
        // Falls through to the line below, where the caller's interval for -128 is 128 and gives
        // "ontime 128.00".
        default:
            break;
        }
    }
    // Two decimals are kept: rate 5 gives "ontime 0.20", rate 3 gives "ontime 0.33" and rate -5
    // gives "ontime 5.00".
    return BoardCmdPrintf(&GNSSCOM2Info, "log com%d %s ontime %.2f\r\n", com, name, (double)interval);
}

int SendLogMsgCommandToOEMBoard(uint8_t cmd_type, uint8_t com, uint16_t id, int8_t rate)
{
    if (cmd_type != LOG_CMD_TYPE && cmd_type != UNLOG_CMD_TYPE)
        return -1;
    const LogMsgRow *row = FindLogMsgRow(id);
    // The rate is not used for unlog, and an unknown number is no error: nothing is written and 0
    // comes back.
    if (cmd_type == UNLOG_CMD_TYPE)
        return row != NULL ? UnlogLines(row, com) : 0;

    // Only a positive code divides. 0 means an interval of 0 s; it is not a
    // solution rate, so it never becomes "set pvtfreq 0".
    float interval = rate > 0 ? 1.0f / (float)rate : (float)(-(int)rate);
    // From 10 outputs per second up, the solution rate is set first so the board computes as often
    // as it is asked to log. Rate 10 gives 0.1 s and passes the test, the small margin absorbing
    // float rounding; rate 9 gives 0.111 s and does not.
    int rc = 0;
    if (rate > 0 && interval - 0.1f <= 0.000001f)
        rc = BoardCmdPrintf(&GNSSCOM2Info, "set pvtfreq %d\r\nset rtkfreq %d\r\n", rate, rate);
    // The solution-rate lines may already have gone out for a number without a row; their result
    // is returned then.
    if (row == NULL)
        return rc;
    // Each name gets its own line at the same rate, so 42 writes two. The index bound is needed
    // because a row with all three names, such as 59, has no null at the end.
    for (int i = 0; i < LOGMSG_MAX_NAMES && row->names[i] != NULL; i++)
        rc = LogLine(row, row->names[i], com, rate, interval);
    return rc;
}

int SendLogRecordCommandToOEMBoard(uint8_t cmd_type)
{
    // These rows all have the "onchanged" form, which the rate -128 below selects.
    static const uint16_t kOnChange[] = {412, 41, 792, 1122};
    for (uint16_t id : kOnChange)
        SendLogMsgCommandToOEMBoard(cmd_type, 2, id, -128);
    // Logged at a fixed interval instead, as "ontime 10.00", although its row has an on-change
    // form.
    SendLogMsgCommandToOEMBoard(cmd_type, 2, 1178, -10);

    RecordFileConfig rec;
    memset(&rec, 0, sizeof(rec));
    int8_t rate = -1; // one epoch a second while the settings are unreadable
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &rec) == 0)
        rate = rec.RecDSPara.EPH[0].Interval;
    // A configured rate of 10 or more also raises the solution rate, and unlogging this number
    // puts it back to 10 Hz.
    SendLogMsgCommandToOEMBoard(cmd_type, 2, 140, rate);

    // Comes last so that the saved configuration includes the requests above. Their write results
    // are dropped.
    BoardCmdPrintf(&GNSSCOM2Info, "saveconfig\r\n");
    return 0;
}

// Only the IMU switch depends on the INS type; the other two commands are sent for every type.
void LogInsRawData(void)
{
    if (DevInsType() != INS_SMI230)
        BoardCmdPrintf(&GNSSCOM2Info, "insrtk imurawdata 0\r\n");
    else
        BoardCmdPrintf(&GNSSCOM2Info, "insrtk imurawdata 2\r\n");
    BoardCmdPrintf(&GNSSCOM2Info, "insrtk gnssrawdata 2\r\n");
    BoardCmdPrintf(&GNSSCOM2Info, "inscontrol disable\r\n");
}

// ---- message-table entries ----

typedef struct {
    uint16_t id;
    int8_t rate;
    uint8_t at_interval; // use the entry's own rate instead of rate
} BoardMsgReq;

// A group may have requests, texts or both; the requests are sent first.
typedef struct {
    const char *name;
    size_t cmp;                      // leading characters compared
    int (*applies)(uint8_t com);     // null: always
    const BoardMsgReq *reqs;
    int nreqs;
    const char *const *texts;        // "<text>" of "%slog com%d <text>\r\n"
    int ntexts;
} BoardMsgGroup;

// The internal radio at modulation 1 and 6000 bps on air carries only the
// reduced MSM set.
static int RadioAirLinkIsSlow(uint8_t com)
{
    if (com != 3)
        return 0;
    // Unreadable radio settings count as not slow, so the full message set is chosen.
    RadioInfo_S radio;
    memset(&radio, 0, sizeof(radio));
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_RADIO_CONFIG, &radio) != 0)
        return 0;
    uint8_t mode = radio.ModulationMode;
    uint32_t air = radio.AirBaudrate;
    return mode == 1 && air == 6000;
}

// Works on real arrays only; a pointer would compile and give a wrong count.
#define N(a) ((int)(sizeof(a) / sizeof((a)[0])))

// Rate -1 means "ontime 1.00" here, also for rows with an on-change form.
static const BoardMsgReq kRawReqs[] = {{140, -1, 0}, {41, -1, 0}, {412, -1, 0}, {1177, -1, 0}, {792, -1, 0}};
static const BoardMsgReq kCmrReqs[] = {{1230, -10, 0}, {391, -5, 0}, {147, 1, 0}};
static const BoardMsgReq kRtdReqs[] = {{4101, -1, 0}, {4102, -1, 0}, {4103, -1, 0}, {3, -5, 0}, {1230, -10, 0}};
// Has no row in LogMsgTable and therefore goes out as text.
static const char *const kSm257[] = {"rtcm4078sm257b ontime 1.00"};
// The texts carry their own rates, some with a second number after the interval, which a rate code
// cannot express.
static const char *const kMsm5[] = {
    "rtcm1075b ontime 3.00",   "rtcm1085b ontime 3.00 2", "rtcm1125b ontime 3.00 1",
    "rtcm1095b ontime 3.00 1", "rtcm1005b ontime 3.00 2", "rtcm1033b ontime 3.00 2",
    "rtcm1115b ontime 3.00",   "rtcm1230b ontime 10.00",  "rtcm4078sm257b ontime 1.00",
};
static const char *const kV32Radio[] = {
    "rtcm1005b ontime 2.00",     "rtcm4078GPS ontime 2.00", "rtcm4078GLO ontime 2.00",
    "rtcm4078GAL ontime 2.00",   "rtcm4078QZSS ontime 2.00", "rtcm4078BDS ontime 2.00 1",
    "rtcm1230b ontime 10.00",    "rtcm4078sm257b ontime 1.00",
};
static const char *const kV32[] = {
    "rtcm1074b ontime 3.00",   "rtcm1084b ontime 3.00 2", "rtcm1124b ontime 3.00 1",
    "rtcm1094b ontime 3.00 1", "rtcm1005b ontime 3.00 2", "rtcm1033b ontime 3.00 2",
    "rtcm1114b ontime 3.00",   "rtcm1230b ontime 10.00",  "rtcm4078sm257b ontime 1.00",
};
static const char *const kV30[] = {
    "rtcm1004b ontime 3.00", "rtcm1104b ontime 3.00 1", "rtcm1012b ontime 3.00 2",
    "rtcm1005b ontime 5.00", "rtcm1230b ontime 10.00",  "rtcm4078sm257b ontime 1.00",
};

// The 0 is a placeholder: at_interval makes the caller's interval replace it.
#define AT(id) {id, 0, 1}
static const BoardMsgReq kGga[] = {AT(218)}, kZda[] = {AT(227)}, kRmc[] = {AT(225)}, kGll[] = {AT(219)},
                         kVtg[] = {AT(226)}, kYbm[] = {AT(217)}, kHdt[] = {AT(228)}, kTra[] = {AT(207)},
                         kGst[] = {AT(222)}, kGsv[] = {AT(223)}, kGsa[] = {AT(221)}, kBestxyz[] = {AT(242)},
                         kPtnlpjk[] = {AT(229)}, kGnetc[] = {AT(234)};
#undef AT
// Each expands to a pointer and its count, filling two neighbouring fields of a group.
#define REQS(r) r, N(r)
#define TEXTS(t) t, N(t)

// First match wins: "rtcmv3.2_msm5" must come before "rtcmv3.2".
static const BoardMsgGroup kBoardMsgGroups[] = {
    {"raw", 3, NULL, REQS(kRawReqs), NULL, 0},
    {"cmr", 3, NULL, REQS(kCmrReqs), TEXTS(kSm257)},
    {"rtcmv3.2_msm5", 13, NULL, NULL, 0, TEXTS(kMsm5)},
    {"rtcmv3.2", 8, RadioAirLinkIsSlow, NULL, 0, TEXTS(kV32Radio)},
    {"rtcmv3.2", 8, NULL, NULL, 0, TEXTS(kV32)},
    {"rtcmv3.0", 8, NULL, NULL, 0, TEXTS(kV30)},
    {"rtd", 3, NULL, REQS(kRtdReqs), TEXTS(kSm257)},
    {"gga", 3, NULL, REQS(kGga), NULL, 0},
    {"zda", 3, NULL, REQS(kZda), NULL, 0},
    {"rmc", 3, NULL, REQS(kRmc), NULL, 0},
    {"gll", 3, NULL, REQS(kGll), NULL, 0},
    {"vtg", 3, NULL, REQS(kVtg), NULL, 0},
    {"ybm", 3, NULL, REQS(kYbm), NULL, 0},
    {"hdt", 3, NULL, REQS(kHdt), NULL, 0},
    {"tra", 3, NULL, REQS(kTra), NULL, 0},
    {"gst", 3, NULL, REQS(kGst), NULL, 0},
    {"gsv", 3, NULL, REQS(kGsv), NULL, 0},
    {"gsa", 3, NULL, REQS(kGsa), NULL, 0},
    {"bestxyz", 7, NULL, REQS(kBestxyz), NULL, 0},
    {"ptnlpjk", 7, NULL, REQS(kPtnlpjk), NULL, 0},
    {"gnetc", 5, NULL, REQS(kGnetc), NULL, 0},
};

#undef REQS
#undef TEXTS

int LogOEMBoardMsg(uint8_t cmd_type, uint8_t com, const char *MsgName, int MsgInterval)
{
    // Anything but log / unlog would send the correction texts as logs.
    if (MsgName == NULL || (cmd_type != LOG_CMD_TYPE && cmd_type != UNLOG_CMD_TYPE))
        return 0;
    const char *prefix = cmd_type == UNLOG_CMD_TYPE ? "un" : "";
    // The low byte is read as signed, so 251 becomes -5 (every 5 s) and 128 becomes -128 (on
    // change). Groups with fixed rates or texts ignore it.
    int8_t interval = (int8_t)(MsgInterval & 0xff);
    for (int g = 0; g < N(kBoardMsgGroups); g++) {
        const BoardMsgGroup *grp = &kBoardMsgGroups[g];
        // Compares a case-sensitive prefix: "gga" with anything after it still matches, a name
        // shorter than cmp does not.
        if (strncmp(MsgName, grp->name, grp->cmp) != 0)
            continue;
        // A group that does not apply is passed over, which lets "rtcmv3.2" reach its general
        // entry when the radio link is not slow.
        if (grp->applies != NULL && !grp->applies(com))
            continue;
        for (int i = 0; i < grp->nreqs; i++) {
            const BoardMsgReq *r = &grp->reqs[i];
            SendLogMsgCommandToOEMBoard(cmd_type, com, r->id, r->at_interval ? interval : r->rate);
        }
        for (int i = 0; i < grp->ntexts; i++)
            BoardCmdPrintf(&GNSSCOM2Info, "%slog com%d %s\r\n", prefix, com, grp->texts[i]);
        // Stops at the first group; going on would send the "rtcmv3.2" set as well for
        // "rtcmv3.2_msm5".
        return 0;
    }
    // An unknown name writes nothing and returns the same 0 as a match.
    return 0;
}

#undef N
