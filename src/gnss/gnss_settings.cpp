/*
 * Turns the receiver settings kept in shared memory into text commands for the GNSS board, and
 * uses the per-port message tables to decide which board output goes where. Settings travel both
 * ways: some functions read a stored value and send it to the board, while the order handlers
 * parse a command line and store what it asks for. SBAS state lives in two records, a flag byte
 * and a mode structure, which are updated here from each other or together. The TCP part works in
 * two stages: the merged tables of both links choose what board port 2 outputs, then each link's
 * own table filters every frame or line before it is queued.
 */
#include "gnss/gnss_settings.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "gnss/gnss_command.h"
#include "gnss/gnss_setup.h"
#include "protocol/software_protocol/tcp.h"

// Counts the elements of a real array; given a pointer it would compile and yield a wrong number.
// The int cast keeps comparisons with int loop counters free of sign mixing.
#define N(a) ((int)(sizeof(a) / sizeof((a)[0])))

// ---- smoothing, cut-off, satellite systems ---------------------------------------

int GNSS_OEMMoothFuncControl(void)
{
    // A failed read is not told apart here; the helper's value alone picks the command. Unlike the
    // satellite system control, no "saveconfig" follows.
    if (GetReceiverConfigU8(ENTRY_MOOTH_FLAG) != 0)
        BoardCmdWrite(&GNSSCOM1Info, "set cpsmoothpr on 20 15\r\n");
    else
        BoardCmdWrite(&GNSSCOM1Info, "set cpsmoothpr off\r\n");
    return 0;
}

int GNSS_OEMCutoffAngleControl(void)
{
    uint32_t angle = 0;
    // The value is unsigned, so a stored negative number appears as a huge angle and is refused by
    // the same test. 90 itself still goes out as "ECUTOFF 90".
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_MASK_ANGLE, &angle) != 0 || angle > 90)
        return -1;
    BoardCmdPrintf(&GNSSCOM1Info, "ECUTOFF %u\r\n", angle);
    return 0;
}

// One mailbox code can stand for up to two board system names; an unused slot is NULL and is
// skipped when commands are sent.
typedef struct {
    uint8_t code;  // mailbox operation code
    int item;      // its enable item
    const char *names[2];
} SatSystem;

// Code 14 is absent because SBAS needs a mode and a system command instead of a plain lockout, so
// it takes its own branch before this table is searched.
static const SatSystem kSatSystems[] = {
    {10, ENTRY_GPS_ENABLE, {"gps", NULL}},
    {11, ENTRY_BD2_ENABLE, {"bd2", "bd3"}},
    {12, ENTRY_GLO_ENABLE, {"glonass", NULL}},
    {13, ENTRY_GAL_ENABLE, {"galileo", NULL}},
    {15, ENTRY_QZSS_ENABLE, {"qzss", NULL}},
    {16, ENTRY_IRNSS_ENABLE, {"irnss", NULL}},
};
#define SAT_SYSTEM_SBAS 14

// Shared memory is updated before the configuration write and the event. Only the mode is
// reported, so callers must set SBAS_OFF when they disable SBAS, otherwise listeners would be told
// of a system that is not in use.
static void StoreSbas(const BoardSBASInfo *sbas)
{
    SetReceiverConfigParaToSharedMemory(ENTRY_BOARD_SBAS, sbas);
    ConfigFileCtrl(WRITE_CONFIG);
    send_switch_event_msg(EVENT_ID_BOARD_SBAS, sbas->Board_SBAS_Mode, 0);
}

// The flag byte onto the board: on / off, then the system by its nibble.
static void SbasFromFlag(void)
{
    uint8_t flag = GetReceiverConfigU8(ENTRY_SBAS_ENABLE);
    BoardSBASInfo sbas;
    memset(&sbas, 0, sizeof(sbas));
    // Read first so that fields other than enable and mode go back unchanged when the whole
    // structure is stored.
    GetReceiverConfigParaFromSharedMemory(ENTRY_BOARD_SBAS, &sbas);
    if (flag & SBAS_FLAG_ON) {
        BoardCmdWrite(&GNSSCOM1Info, "set pvtobsmode sbas\r\n");
        sbas.Board_SBAS_Enable = 1;
        const char *sys;
        // The high nibble picks the system: flag 0x31 has bit 0 set and nibble 3, so the board
        // gets "set sbassys egnos". Nibble 1 depends on the device type, and values outside 1 to 4
        // take the default branch.
        switch (SBAS_FLAG_SYSTEM(flag)) {
        case 1:
            sys = IsBeiDouDev() ? "bds" : "waas";
            sbas.Board_SBAS_Mode = IsBeiDouDev() ? SBAS_BDS : SBAS_WAAS;
            break;
        case 2:
            sys = "sdcm";
            sbas.Board_SBAS_Mode = SBAS_SDCM;
            break;
        case 3:
            sys = "egnos";
            sbas.Board_SBAS_Mode = SBAS_EGNOS;
            break;
        case 4:
            sys = "msas";
            sbas.Board_SBAS_Mode = SBAS_MSAS;
            break;
        default:
            sys = "gagan";
            sbas.Board_SBAS_Mode = SBAS_GAGAN;
            break;
        }
        BoardCmdPrintf(&GNSSCOM1Info, "set sbassys %s\r\n", sys);
    } else {
        BoardCmdWrite(&GNSSCOM1Info, "set pvtobsmode single\r\n");
        sbas.Board_SBAS_Enable = 0;
        sbas.Board_SBAS_Mode = SBAS_OFF;
    }
    StoreSbas(&sbas);
}

// A code that matches neither SBAS nor a table row sends no system command, yet "saveconfig" still
// goes out and the result is 0.
int GNSS_OEMSatelliteSystemControl(uint8_t sys)
{
    if (sys == SAT_SYSTEM_SBAS) {
        SbasFromFlag();
    } else {
        for (const SatSystem &s : kSatSystems) {
            if (s.code != sys)
                continue;
            // For code 11 with its enable item at 0, the board gets two lines, "lockout bd2" and
            // "lockout bd3", so both names always change together.
            const char *verb = GetReceiverConfigU8(s.item) != 0 ? "unlockout" : "lockout";
            for (const char *name : s.names)
                if (name != NULL)
                    BoardCmdPrintf(&GNSSCOM1Info, "%s %s\r\n", verb, name);
        }
    }
    GnssSaveConfig();
    return 0;
}

// ---- SBAS and PPP commands ----------------------------------------------------------

// The word right after key in text ("" when key is missing), up to a blank
// or line end, into word.
static int WordAfter(const char *text, const char *key, char *word, size_t len)
{
    const char *p = strstr(text, key);
    if (p == NULL)
        return 0;
    p += strlen(key);
    size_t n = strcspn(p, " \t\r\n,");
    // A word too long for the buffer is cut, not refused: with 16 bytes, 15 characters and the
    // terminator remain. The known words are all shorter, so a cut word cannot match one by
    // accident.
    if (n >= len)
        n = len - 1;
    memcpy(word, p, n);
    word[n] = '\0';
    return 1;
}

// Links a board word to both stored forms. The mode and the flag nibble number the systems
// differently (gagan is mode 4 but nibble 5), so neither can be computed from the other. Words
// without a nibble of their own carry 0.
typedef struct {
    const char *word;
    uint8_t mode;
    uint8_t nibble;
} SbasSys;

static const SbasSys kSbasSystems[] = {
    {"all", SBAS_AUTO, 0},  {"bds", SBAS_BDS, 0},   {"egnos", SBAS_EGNOS, 3}, {"gagan", SBAS_GAGAN, 5},
    {"msas", SBAS_MSAS, 4}, {"sdcm", SBAS_SDCM, 2}, {"span", SBAS_SPAN, 0},   {"waas", SBAS_WAAS, 1},
};

// Works on copies of both SBAS records and stores them only once a word is recognised, so a
// refused line leaves shared memory and the configuration file as they were. The command itself is
// not sent from here.
int BoardSBASOrderHandle(char *line, int len, Source_E)
{
    char word[16];
    // In place: the dispatcher then passes the lower-cased line to the board.
    A2aFunction(line, len);
    const char *text = line;
    uint8_t flag = GetReceiverConfigU8(ENTRY_SBAS_ENABLE);
    BoardSBASInfo sbas;
    memset(&sbas, 0, sizeof(sbas));
    GetReceiverConfigParaFromSharedMemory(ENTRY_BOARD_SBAS, &sbas);

    int known = 0;
    if (WordAfter(text, "set pvtobsmode ", word, sizeof(word))) {
        if (strcmp(word, "sbas") == 0) {
            sbas.Board_SBAS_Enable = 1;
            sbas.Board_SBAS_Mode = SBAS_AUTO;
            // Only bit 0 changes, so the system nibble survives switching SBAS off and on again,
            // while the mode structure goes to SBAS_AUTO.
            flag |= SBAS_FLAG_ON;
            known = 1;
        } else if (strcmp(word, "single") == 0) {
            sbas.Board_SBAS_Enable = 0;
            sbas.Board_SBAS_Mode = SBAS_OFF;
            flag &= (uint8_t)~SBAS_FLAG_ON;
            known = 1;
        }
    } else if (WordAfter(text, "set sbassys ", word, sizeof(word))) {
        for (const SbasSys &s : kSbasSystems) {
            if (strcmp(word, s.word) != 0)
                continue;
            // The whole byte is rebuilt, so choosing a system also switches SBAS on: "sdcm" has
            // nibble 2 and gives 0x21.
            flag = (uint8_t)(SBAS_FLAG_ON | (s.nibble << 4));
            sbas.Board_SBAS_Enable = 1;
            sbas.Board_SBAS_Mode = s.mode;
            known = 1;
        }
    }
    // A word the board does not know either changes nothing here.
    if (!known)
        return -1;
    SetReceiverConfigParaToSharedMemory(ENTRY_SBAS_ENABLE, &flag);
    StoreSbas(&sbas);
    return 0;
}

// Shared memory only; writing the configuration file is left to the caller, as BoardPPPOrderHandle
// does at its end.
static void StorePpp(const BoardPPPInfo *ppp)
{
    SetReceiverConfigParaToSharedMemory(ENTRY_BOARD_PPP, ppp);
}

// The comparison is case-sensitive and looks at three characters, so text must already be lower
// case and anything after the prefix is ignored. With NULL or unknown text the source just read is
// stored and reported again, and -1 is returned.
int SetBoardPPPSource(const char *text)
{
    BoardPPPInfo ppp;
    memset(&ppp, 0, sizeof(ppp));
    GetReceiverConfigParaFromSharedMemory(ENTRY_BOARD_PPP, &ppp);
    int rc = 0;
    if (text != NULL && strncmp(text, "bhs", 3) == 0)
        ppp.Board_PPP_source = SOURCE_BHS;
    else if (text != NULL && strncmp(text, "b2b", 3) == 0)
        ppp.Board_PPP_source = SOURCE_B2B;
    else if (text != NULL && strncmp(text, "has", 3) == 0)
        ppp.Board_PPP_source = SOURCE_HAS;
    else
        rc = -1;
    StorePpp(&ppp);
    send_switch_event_msg(EVENT_ID_BOARD_PPP_SOURCE, ppp.Board_PPP_source, 0);
    return rc;
}

// The phrases are searched for anywhere in the line and the first match wins, so one line changes
// one setting. The configuration write at the end runs for refused lines too.
int BoardPPPOrderHandle(char *line, int len, Source_E)
{
    A2aFunction(line, len); // the board gets it lower-cased too
    const char *text = line;
    BoardPPPInfo ppp;
    memset(&ppp, 0, sizeof(ppp));
    GetReceiverConfigParaFromSharedMemory(ENTRY_BOARD_PPP, &ppp);
    const char *p;
    int rc = 0;

    if (strstr(text, "set ppp on") != NULL) {
        ppp.Board_PPP_stat = 2;
        StorePpp(&ppp);
        BoardCmdWrite(&GNSSCOM1Info, "log rtkpppmess ontime 1\r\n");
        BoardCmdWrite(&GNSSCOM2Info, "log rtkpppmess ontime 1\r\n");
        send_switch_event_msg(EVENT_ID_PPP_STATUS, 2, 0);
    } else if (strstr(text, "set ppp off") != NULL) {
        ppp.Board_PPP_stat = 0;
        StorePpp(&ppp);
        BoardCmdWrite(&GNSSCOM1Info, "unlog rtkpppmess\r\n");
        BoardCmdWrite(&GNSSCOM2Info, "unlog rtkpppmess\r\n");
        send_switch_event_msg(EVENT_ID_PPP_RTK_FUSION, 255, 0);
        send_switch_event_msg(EVENT_ID_PPP_STATUS, 0, 0);
    } else if ((p = strstr(text, "set pppsource ")) != NULL) {
        rc = SetBoardPPPSource(p + strlen("set pppsource "));
    } else if ((p = strstr(text, "set ppptortktime ")) != NULL) {
        p += strlen("set ppptortktime ");
        char *end = NULL;
        long long t = strtoll(p, &end, 10);
        // The end pointer stays at the start when there are no digits, which separates a missing
        // number from a real 0. Without digits nothing is stored and the result is -1.
        if (end != p) {
            if (t < 0)
                t = 0;
            // Clamping before the cast prevents wrap-around: 5000000000 is stored as 4294967295,
            // and the check above turns -5 into 0.
            if (t > 0xffffffffLL)
                t = 0xffffffffLL;
            ppp.Board_PPP_to_rtk_time = (uint32_t)t;
            StorePpp(&ppp);
            // The event carries only whether the time is non-zero, not the time itself.
            send_switch_event_msg(EVENT_ID_PPP_RTK_COORD_FRAME, ppp.Board_PPP_to_rtk_time != 0 ? 1 : 0, 0);
        } else {
            rc = -1;
        }
    } else {
        rc = -1; // nothing it knows
    }
    ConfigFileCtrl(WRITE_CONFIG);
    return rc;
}

// Works from the mode structure and does not consult the flag byte. A mode that contradicts the
// enable field is repaired on the way and written back to shared memory, without a configuration
// write or an event.
int SendSBASCmdToGNSS(void)
{
    // Indexed by SBAS_Mode, so the order must follow that enum. Entry 0 is NULL because SBAS_OFF
    // has no system word.
    static const char *const kNames[] = {NULL, "all", "BDS", "EGNOS", "GAGAN", "MSAS", "SDCM", "SPAN", "WAAS"};
    BoardSBASInfo sbas;
    memset(&sbas, 0, sizeof(sbas));
    GetReceiverConfigParaFromSharedMemory(ENTRY_BOARD_SBAS, &sbas);
    int corrected = 0;
    if (sbas.Board_SBAS_Enable != 0) {
        BoardCmdWrite(&GNSSCOM1Info, "set pvtobsmode sbas\r\n");
        // Keeps the index inside the name table and away from its NULL entry: an enabled record
        // with mode 0 or 9 becomes SBAS_AUTO and sends "all".
        if (sbas.Board_SBAS_Mode < SBAS_AUTO || sbas.Board_SBAS_Mode > SBAS_WAAS) {
            sbas.Board_SBAS_Mode = SBAS_AUTO;
            corrected = 1;
        }
        BoardCmdPrintf(&GNSSCOM1Info, "set sbassys %s\r\n", kNames[sbas.Board_SBAS_Mode]);
    } else {
        BoardCmdWrite(&GNSSCOM1Info, "set pvtobsmode single\r\n");
        if (sbas.Board_SBAS_Mode != SBAS_OFF) {
            sbas.Board_SBAS_Mode = SBAS_OFF;
            corrected = 1;
        }
    }
    GnssSaveConfig();
    if (corrected)
        SetReceiverConfigParaToSharedMemory(ENTRY_BOARD_SBAS, &sbas);
    return 0;
}

int SendPPPCmdToGNSS(void)
{
    BoardPPPInfo ppp;
    memset(&ppp, 0, sizeof(ppp));
    GetReceiverConfigParaFromSharedMemory(ENTRY_BOARD_PPP, &ppp);
    // Any non-zero state counts as on, including the 2 stored by "set ppp on". A source that is
    // neither B2B nor HAS, such as 0 in an unset record, is sent as "bhs".
    BoardCmdWrite(&GNSSCOM1Info, ppp.Board_PPP_stat != 0 ? "set ppp on\r\n" : "set ppp off\r\n");
    if (ppp.Board_PPP_source == SOURCE_B2B)
        BoardCmdWrite(&GNSSCOM1Info, "set pppsource b2b\r\n");
    else if (ppp.Board_PPP_source == SOURCE_HAS)
        BoardCmdWrite(&GNSSCOM1Info, "set pppsource has\r\n");
    else
        BoardCmdWrite(&GNSSCOM1Info, "set pppsource bhs\r\n");
    BoardCmdPrintf(&GNSSCOM1Info, "set ppptortktime %u\r\n", ppp.Board_PPP_to_rtk_time);
    GnssSaveConfig();
    return 0;
}

// ---- message tables --------------------------------------------------------------------

// The rate code of a row, 0 for a row that is off or has no usable rate.
static int RowRate(const MsgManageConfig *table, int row)
{
    int code;
    MsgRowRateCode(table, row, &code);
    return code;
}

static int RowOn(const MsgManageConfig *table, int row)
{
    return RowRate(table, row) != 0;
}

// The name field may fill its array without a terminator, so its length is bounded here and out
// must hold one byte more than the field.
static void RowName(const MsgManageConfig *table, int row, char *out)
{
    size_t n = strnlen(table[row].MsgName, sizeof(table[row].MsgName));
    memcpy(out, table[row].MsgName, n);
    out[n] = '\0';
}

typedef struct {
    int table;  // message table item
    int config; // port settings item
} PortTables;

int GNSS_SerialPortTransferHandle(uint8_t num)
{
    static const PortTables kPorts[] = {
        {ENTRY_COM1_MSG_MANAGE, ENTRY_COM1_CONFIG},
        {ENTRY_COM2_MSG_MANAGE, ENTRY_COM2_CONFIG},
        {ENTRY_RADIO_MSG_MANAGE, ENTRY_RADIO_CONFIG},
    };
    if (num < 1 || num > 3)
        return -1;
    // The port number minus one is the index, so the range check above must come first.
    const PortTables *p = &kPorts[num - 1];
    int usable = 0;
    // The radio keeps its on/off state in a different structure from the serial ports. If the
    // settings cannot be read, the port counts as unusable and every row is unlogged.
    if (num == 3) {
        RadioInfo_S radio;
        memset(&radio, 0, sizeof(radio));
        usable = GetReceiverConfigParaFromSharedMemory(p->config, &radio) == 0 && radio.sw == 1;
    } else {
        SerialPortConfig port;
        memset(&port, 0, sizeof(port));
        usable = GetReceiverConfigParaFromSharedMemory(p->config, &port) == 0 && port.Enable == 1;
    }
    MsgManageConfig table[MSG_MANAGE_ROWS];
    if (GetReceiverConfigParaFromSharedMemory(p->table, table) != 0)
        return -1;

    // With rows 0 and 1 off and row 2 on, rows 0 and 1 are unlogged, row 2 is logged and the loop
    // ends. With no correction row on, the loop goes on and each text row is logged or unlogged.
    for (int row = 0; row < MSG_MANAGE_ROWS; row++) {
        char name[sizeof(table[0].MsgName) + 1];
        RowName(table, row, name);
        int rate = RowRate(table, row);
        if (usable && rate != 0) {
            LogOEMBoardMsg(LOG_CMD_TYPE, num, name, rate);
            if (row < MSG_CORRECTION_ROWS)
                break; // one correction format per port, later rows untouched
        } else {
            LogOEMBoardMsg(UNLOG_CMD_TYPE, num, name, rate);
        }
    }
    return 0;
}

typedef struct {
    EthTCPConfig cfg;
    MsgManageConfig table[MSG_MANAGE_ROWS];
} TcpLinkTables;

// The structure is zeroed first, so a link found disabled by the quick check comes back with
// Enable 0 and an empty table, and the result is still 0. Callers must therefore test Enable as
// well as the result.
static int ReadTcpLink(int link, TcpLinkTables *t)
{
    memset(t, 0, sizeof(*t));
    int item = link == 0 ? ENTRY_TCP1_CONFIG : ENTRY_TCP2_CONFIG;
    // Asked for every board frame: a disabled link costs no semaphore pass.
    if (PeekReceiverConfigByte(item, offsetof(EthTCPConfig, Enable)) == 0)
        return 0;
    if (GetReceiverConfigParaFromSharedMemory(item, &t->cfg) != 0)
        return -1;
    // Enable is tested again because the setting can change between the one-byte look and the full
    // read.
    if (t->cfg.Enable == 0)
        return 0; // a disabled link's table is not consulted
    return GetReceiverConfigParaFromSharedMemory(link == 0 ? ENTRY_TCP1_MSG_MANAGE : ENTRY_TCP2_MSG_MANAGE, t->table);
}

// Only the low byte of the work mode is kept in the configuration file.

int GNSS_TcpTransferHandle(uint8_t num)
{
    if (num != 1 && num != 2)
        return -1;
    TcpLinkTables links[2];
    for (int l = 0; l < 2; l++)
        ReadTcpLink(l, &links[l]);
    // A link in client mode asks for nothing from the board, so the merge is skipped. Both links
    // are read beforehand because a change on one has to be weighed against the other's table.
    if ((links[num - 1].cfg.WorkMode & 0xff) == TCP_CLIENT_MODE)
        return 0;

    // Both links share board port 2: a row asked for by both gets the faster
    // of the two rates.
    for (int row = 0; row < MSG_MANAGE_ROWS; row++) {
        int rate[2] = {0, 0};
        for (int l = 0; l < 2; l++)
            if (links[l].cfg.Enable != 0)
                rate[l] = RowRate(links[l].table, row);
        if (rate[0] == 0 && rate[1] == 0)
            continue;
        // Picks the link that supplies the message name, link 1 when it uses the row. Rates 2 and
        // 5 send code 5 with link 1's name; rates 0 and 3 send code 3 with link 2's name.
        int use = rate[0] != 0 ? 0 : 1;
        int code = rate[0] != 0 && rate[1] != 0 ? (rate[0] > rate[1] ? rate[0] : rate[1]) : rate[use];
        char name[sizeof(links[0].table[0].MsgName) + 1];
        RowName(links[use].table, row, name);
        LogOEMBoardMsg(LOG_CMD_TYPE, 2, name, code);
        if (row < MSG_CORRECTION_ROWS)
            break;
    }
    return 0;
}

// ---- TCP queueing ----------------------------------------------------------------------

// Message numbers each correction row passes to a TCP link.
static const uint16_t kRawIds[] = {140, 41, 412, 1177, 792};
static const uint16_t kCmrIds[] = {1230, 391, 147};
static const uint16_t kV30Ids[] = {1104, 1004, 1005, 1012, 1033};
static const uint16_t kV32Ids[] = {1074, 1084, 1094, 1114, 1124, 1005, 1033, 1042, 1046, 1230, 1019, 1020};
static const uint16_t kMsm5Ids[] = {1075, 1085, 1095, 1115, 1125, 1005, 1033, 1042, 1046, 1230, 1019, 1020};
static const uint16_t kRtdIds[] = {41, 3, 4101, 4102, 4103};

// The lists differ in length, so each travels with its count. They are indexed by table row and
// must stay in row order.
typedef struct {
    const uint16_t *ids;
    int n;
} IdList;

static const IdList kCorrectionIds[MSG_CORRECTION_ROWS] = {
    {kRawIds, N(kRawIds)}, {kCmrIds, N(kCmrIds)},   {kV30Ids, N(kV30Ids)},
    {kV32Ids, N(kV32Ids)}, {kMsm5Ids, N(kMsm5Ids)}, {kRtdIds, N(kRtdIds)},
};

// Sentence kind of text rows 6..19.
static const uint16_t kTextKinds[MSG_MANAGE_ROWS - MSG_CORRECTION_ROWS] = {218, 227, 225, 219, 226, 217, 228,
                                                                           207, 222, 223, 221, 242, 229, 234};

// With rows 2 and 3 both on, row 2 decides alone: id 1074 is held back although row 3 lists it,
// while 1005 passes because row 2 has it.
static int FramePasses(const MsgManageConfig *table, uint16_t id)
{
    for (int row = 0; row < MSG_CORRECTION_ROWS; row++) {
        if (!RowOn(table, row))
            continue;
        for (int i = 0; i < kCorrectionIds[row].n; i++)
            if (kCorrectionIds[row].ids[i] == id)
                return 1;
        return 0; // only the first correction format in use counts
    }
    return 0;
}

// Unlike the correction formats, text rows are independent of each other, so any number may be on.
// Kind 225 is entry 2 of the list and therefore depends on row 8.
static int LinePasses(const MsgManageConfig *table, uint16_t kind)
{
    for (int row = MSG_CORRECTION_ROWS; row < MSG_MANAGE_ROWS; row++)
        if (kTextKinds[row - MSG_CORRECTION_ROWS] == kind && RowOn(table, row))
            return 1;
    return 0;
}

// Each link is judged separately with its current table, so the same frame may go to both, one or
// neither. Tables are read again on every call, so a changed setting applies from the next
// message.
int TcpTransDataHandle(BinaryMsg *frame, NMEAMsg *line)
{
    if (frame == NULL && line == NULL)
        return -1;
    msg_buffer *queues[2] = {tcp1_manage.tcp_msg_queue, tcp2_manage.tcp_msg_queue};
    if (queues[0] == NULL && queues[1] == NULL)
        return -1;

    for (int l = 0; l < 2; l++) {
        msg_buffer *q = queues[l];
        if (q == NULL)
            continue;
        TcpLinkTables link;
        if (ReadTcpLink(l, &link) != 0 || link.cfg.Enable == 0)
            continue;
        if (frame != NULL && FramePasses(link.table, frame->header.msg_id)) {
            int n = frame->header.t_len;
            // The length comes from the message itself, so it is limited to the buffer size before
            // the bytes are queued; the text line below gets the same limit.
            if (n > (int)sizeof(frame->msg))
                n = (int)sizeof(frame->msg);
            q->sendmsg(q, 0, 0, frame->msg, n);
        }
        if (line != NULL && LinePasses(link.table, line->msg_id)) {
            int n = line->w_index;
            if (n > (int)sizeof(line->msg))
                n = (int)sizeof(line->msg);
            q->sendmsg(q, 0, 0, line->msg, n);
        }
    }
    return 0;
}
