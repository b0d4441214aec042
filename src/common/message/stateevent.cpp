/*
 * Reports the receiver's state in three binary messages: status events (1320), product features
 * (1329) and component versions (1501), each framed by EncodeSysNovatelMsg. Status events share
 * the table o_event_status, which holds the last status per id: send_switch_event_msg uses it to
 * hold back an unchanged status, and send_all_event_msg refreshes it from a full snapshot.
 * Features and versions keep no state; they are worked out on each call from the product checks
 * and the shared configuration. The version texts live in a CompTexts that must outlast the
 * entries pointing into it.
 */
#include "common/message/stateevent.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/init/init.h"
#include "common/init/pending.h"
#include "common/init/pending_message.h"
#include "module/insrtk/insrtk_init.h"
#include "common/interrupt/interrupt.h"
#include "common/message/message.h"
#include "common/sharedmemory/sharedmemory.h"
#include "module/battery/battery.h"
#include "module/lcd/lcd.h"
#include "module/radio/radio.h"
#include "module/datacall/datacall.h"
#include "module/sounder/sounder.h"
#include "module/wifi/wifi.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"

// ---- status events 1320 ----------------------------------------------------------

// Last status sent per id. Reporting threads do not lock the check and the
// send as a pair: two threads reporting one id at once may both send.
static std::atomic<int8_t> o_event_status[256];

// The # operator takes the argument as spelled, so the name is the identifier itself even if the
// id is a macro.
#define EVENT_NAME(id) {id, #id}
const StateEventName_S statevent_name[STATE_EVENT_NAMES] = {
    EVENT_NAME(EVENT_ID_KEY1),
    EVENT_NAME(EVENT_ID_WorkMode),
    EVENT_NAME(EVENT_ID_DataLink),
    EVENT_NAME(EVENT_ID_BatteryAStatus),
    EVENT_NAME(EVENT_ID_BatteryBStatus),
    EVENT_NAME(EVENT_ID_GPRSstr),
    EVENT_NAME(EVENT_ID_RADIO),
    EVENT_NAME(EVENT_ID_INS),
    EVENT_NAME(EVENT_ID_LASER),
    EVENT_NAME(EVENT_ID_REBOOT),
    EVENT_NAME(EVENT_ID_RESET),
    EVENT_NAME(EVENT_ID_NET),
    EVENT_NAME(EVENT_ID_STATIC),
    EVENT_NAME(EVENT_ID_RTKDEADRECKON),
    EVENT_NAME(EVENT_ID_INS_FASTINIT),
    EVENT_NAME(EVENT_ID_PPP_STATUS),
    EVENT_NAME(EVENT_ID_GNSS_ENABLE),
    EVENT_NAME(EVENT_ID_EXT_POWER),
    EVENT_NAME(EVENT_ID_IONOSPHERIC_PARAMETER),
    EVENT_NAME(EVENT_ID_RADIO_REPEAT),
    EVENT_NAME(EVENT_ID_NTRIP_CON_STATUS),
    EVENT_NAME(EVENT_ID_LASER_EXTERNAL_REFERENCE),
    EVENT_NAME(EVENT_ID_BOARD_PPP_SOURCE),
    EVENT_NAME(EVENT_ID_PPP_RTK_COORD_FRAME),
    EVENT_NAME(EVENT_ID_BOARD_SBAS),
    EVENT_NAME(EVENT_ID_PPP_RTK_FUSION),
    EVENT_NAME(EVENT_ID_CORS_RETRANSMISSION),
    EVENT_NAME(EVENT_ID_FREE_ALIGNMENT_MODE),
    EVENT_NAME(EVENT_ID_RTK_QUALITY_LEVEL),
    EVENT_NAME(EVENT_ID_INS_INIT_MODE),
    EVENT_NAME(EVENT_ID_BOTTOM_CAMERA),
    EVENT_NAME(EVENT_ID_SIDE_CAMERA),
    EVENT_NAME(EVENT_ID_RECEIVER_MODE),
    EVENT_NAME(EVENT_ID_MAGNET_SW),
    EVENT_NAME(EVENT_ID_GNSS_DATA_SAVE_STATUS),
    EVENT_NAME(EVENT_ID_SOUNDER_TYPE),
    EVENT_NAME(EVENT_ID_EXT_PWR_SUPPLY),
    EVENT_NAME(EVENT_ID_WIFI_CONFIG),
    EVENT_NAME(EVENT_ID_WIFI_FREQ),
};

// Linear search of the name table. An id without a row gives NULL, which the caller must test
// before printing.
const char *StateEventName(uint8_t id)
{
    for (const StateEventName_S &row : statevent_name) {
        if (row.id == id)
            return row.name;
    }
    return NULL;
}

// A uint8_t id cannot pass the 256 entries, so no range check is needed. An id not reported yet
// reads as 0, the same as one last reported with status 0.
int8_t GetLastEventStatus(uint8_t id)
{
    return o_event_status[id].load(std::memory_order_relaxed);
}

void StateEventReset(void)
{
    for (std::atomic<int8_t> &s : o_event_status)
        s.store(0, std::memory_order_relaxed);
}

// The payload is a count byte and three bytes per event, so two events give 7 bytes and a 39-byte
// frame. A k outside 1 to STATE_EVENT_MAX returns 0 and leaves out untouched.
int EncodeStateEventMsg(const stateevent_s *events, int k, void *out)
{
    if (k < 1 || k > STATE_EVENT_MAX)
        return 0;
    uint8_t body[1 + 3 * STATE_EVENT_MAX];
    body[0] = (uint8_t)k;
    for (int i = 0; i < k; i++) {
        body[1 + 3 * i] = events[i].EventID;
        body[2 + 3 * i] = (uint8_t)events[i].EventStatus;
        body[3 + 3 * i] = events[i].EventCount;
    }
    return EncodeSysNovatelMsg(1320, 0, body, (uint16_t)(1 + 3 * k), 0, 0, out);
}

// Prints to the debug output just those events whose id has a name; the others are in the frame
// all the same.
static void StateEventListing(const stateevent_s *events, int k)
{
    DebugInfo("\r\nStateEvent:\r\n");
    for (int i = 0; i < k; i++) {
        uint8_t id = events[i].EventID;
        const char *name = StateEventName(id);
        if (name == NULL)
            continue;
        DebugInfo("%03d:%-35sstate:%-5dcnt:%d\r\n", id, name, events[i].EventStatus,
                  events[i].EventCount);
    }
    DebugInfo("\r\n");
}

int send_status_event_msg_toBT(const stateevent_s *events, int k)
{
    if (k <= 0)
        return 0;
    // Events past the limit are dropped. Without this cut EncodeStateEventMsg would refuse the
    // whole list and return 0.
    if (k > STATE_EVENT_MAX)
        k = STATE_EVENT_MAX;
    uint8_t frame[STATE_EVENT_FRAME_LEN(STATE_EVENT_MAX)];
    int n = EncodeStateEventMsg(events, k, frame);
    SendMsgToConnected(frame, n);
    if (DebugSwitchStateGet(D_StateEvent) == DebugOn)
        StateEventListing(events, k);
    // The frame length is returned whatever the send reports.
    return n;
}

// Reports one event, for callers that may repeat themselves. With count 0 an unchanged status is
// held back and 0 returned; a nonzero count sends regardless.
int send_switch_event_msg(uint8_t id, uint8_t status, uint8_t count)
{
    // The table holds signed bytes, so the status is converted before the comparison: 255 is
    // stored and compared as -1, and still leaves as 0xFF.
    int8_t s = (int8_t)status;
    // The table starts at zero, so a first report of status 0 with count 0 is also held back.
    if (count == 0 && o_event_status[id].load(std::memory_order_relaxed) == s)
        return 0;
    // Recorded before the send and not undone if that fails, so repeating the same status with
    // count 0 sends nothing.
    o_event_status[id].store(s, std::memory_order_relaxed);
    stateevent_s ev = {id, s, count};
    return send_status_event_msg_toBT(&ev, 1);
}

// Reads a one-byte monitor entry. The item must be no wider than that, since the getter is handed
// the address of a single byte.
static uint8_t MonitorU8(int item)
{
    uint8_t v = 0;
    GetMonitorParaFromSharedMemory(item, &v);
    return v;
}

static uint8_t GgaQuality(void)
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromSharedMemory(ENTRY_GGA, &gga);
    return gga.fix_status;
}

// Takes a snapshot of all events, each with count 0, and returns how many it wrote: 39 on a
// product with a network module, 38 without. ev must have room for them, so a new add() here needs
// STATE_EVENT_ALL_MAX checked. Records are cleared before loading, so an entry that cannot be read
// contributes zeros.
int CollectAllEvents(stateevent_s *ev)
{
    RadioInfo_S radio;
    memset(&radio, 0, sizeof(radio));
    GetReceiverConfigParaFromSharedMemory(ENTRY_RADIO_CONFIG, &radio);
    BoardPPPInfo ppp;
    memset(&ppp, 0, sizeof(ppp));
    GetReceiverConfigParaFromSharedMemory(ENTRY_BOARD_PPP, &ppp);
    BoardSBASInfo sbas;
    memset(&sbas, 0, sizeof(sbas));
    GetReceiverConfigParaFromSharedMemory(ENTRY_BOARD_SBAS, &sbas);
    M1874Info m1874;
    memset(&m1874, 0, sizeof(m1874));
    GetGNSSInfoFromSharedMemory(ENTRY_M1874, &m1874);

    int k = 0;
    // Narrows to the same signed byte send_switch_event_msg uses, so a later comparison against
    // the stored status matches.
    auto add = [&](uint8_t id, int status) { ev[k++] = {id, (int8_t)status, 0}; };
    add(EVENT_ID_KEY1, GetHallKeyStatus());
    add(EVENT_ID_WorkMode, GgaQuality() == 7 ? 1 : 0);
    add(EVENT_ID_DataLink, GetReceiverConfigU8(ENTRY_DATA_LINK));
    add(EVENT_ID_BatteryAStatus, BatStateMsg.bat1_percent);
    add(EVENT_ID_BatteryBStatus, BatStateMsg.bat2_percent);
    // Without a network module the signal event is left out altogether, not sent as 0.
    if (DevCheckNet()) {
        DataCallInfo call;
        memset(&call, 0, sizeof(call));
        GetMonitorParaFromSharedMemory(ENTRY_CALL_INFO, &call);
        add(EVENT_ID_GPRSstr, call.csq);
    }
    add(EVENT_ID_RADIO, radio.sw);
    add(EVENT_ID_INS, 1);
    add(EVENT_ID_LASER, getLaserEnable());
    add(EVENT_ID_REBOOT, 0);
    add(EVENT_ID_RESET, 0);
    add(EVENT_ID_NET, GetSimStatus());
    add(EVENT_ID_STATIC, MonitorU8(ENTRY_RECORD_STATE));
    add(EVENT_ID_RTKDEADRECKON, GetReceiverConfigU8(ENTRY_RTKDEADRECKON));
    // The fusion library's fast-initialisation switch is the status.
    uint8_t fast = 0;
    // These two just receive the call's other results; they are not reported.
    double heading_th = 0, attitude_th = 0;
    GetInitFastConfig(&fast, &heading_th, &attitude_th);
    add(EVENT_ID_INS_FASTINIT, fast);
    add(EVENT_ID_PPP_STATUS, ppp.Board_PPP_stat);
    add(EVENT_ID_GNSS_ENABLE, GetReceiverConfigU8(ENTRY_AUTO_POWER_ON));
    add(EVENT_ID_EXT_POWER, BatStateMsg.bat_voltage_flag == 1 ? 1 : 0);
    add(EVENT_ID_IONOSPHERIC_PARAMETER, 1);
    add(EVENT_ID_RADIO_REPEAT, radio.RelayStatus);
    add(EVENT_ID_NTRIP_CON_STATUS, NtripConnectStateGet());
    add(EVENT_ID_LASER_EXTERNAL_REFERENCE, 1);
    add(EVENT_ID_BOARD_PPP_SOURCE, ppp.Board_PPP_source);
    add(EVENT_ID_PPP_RTK_COORD_FRAME, ppp.Board_PPP_to_rtk_time != 0 ? 1 : 0);
    add(EVENT_ID_BOARD_SBAS, sbas.Board_SBAS_Mode);
    // 255 stands in when there is no ppp2RTKTime or PPP is off. As a signed byte it is held as -1
    // and goes out as 0xFF.
    add(EVENT_ID_PPP_RTK_FUSION,
        (m1874.ppp2RTKTime == 0 || ppp.Board_PPP_stat == 0) ? 255 : m1874.delta_state);
    add(EVENT_ID_CORS_RETRANSMISSION, 1);
    add(EVENT_ID_FREE_ALIGNMENT_MODE, 0);
    add(EVENT_ID_RTK_QUALITY_LEVEL, GetReceiverConfigU8(ENTRY_RTK_FIX_MODE));
    add(EVENT_ID_INS_INIT_MODE, InsInitMode);
    add(EVENT_ID_BOTTOM_CAMERA, getBottomCameraStateForEvent() ? 1 : 0);
    add(EVENT_ID_SIDE_CAMERA, getSideCameraStateForEvent() ? 1 : 0);
    add(EVENT_ID_RECEIVER_MODE, GetReceiverModeType());
    add(EVENT_ID_MAGNET_SW, 0);
    add(EVENT_ID_GNSS_DATA_SAVE_STATUS, GetReceiverConfigU8(ENTRY_GNSS_DATA_SAVE));
    add(EVENT_ID_SOUNDER_TYPE, GetSounderType());
    add(EVENT_ID_EXT_PWR_SUPPLY, GetExtPowerSupplyStatus());
    add(EVENT_ID_WIFI_CONFIG, GetWifiConfigStatus());
    add(EVENT_ID_WIFI_FREQ, GetWifiFreq());
    return k;
}

// Sends the snapshot without consulting the last-status table, so a newly connected controller can
// be given everything.
int send_all_event_msg(void)
{
    stateevent_s ev[STATE_EVENT_ALL_MAX];
    int k = CollectAllEvents(ev);
    // Stores what is about to be sent, so a following send_switch_event_msg with count 0 stays
    // quiet until a status differs from this snapshot.
    for (int i = 0; i < k; i++)
        o_event_status[ev[i].EventID].store(ev[i].EventStatus, std::memory_order_relaxed);
    return send_status_event_msg_toBT(ev, k);
}

// ---- features 1329 ---------------------------------------------------------------

typedef struct {
    // The number sent in the message; the name serves the debug listing.
    uint16_t tag;
    const char *name;
} FeatureRow;

#define FEA(tag) {tag, #tag}
// Row order is the order on the wire. A tag added here without a case in FeatureStatus is reported
// as 1.
static const FeatureRow kFeatures[] = {
    FEA(FEA_RTK_BASE),
    FEA(FEA_RTK_ROVER),
    FEA(FEA_RADIO),
    FEA(FEA_GPRS),
    FEA(FEA_EXT_COM),
    FEA(FEA_BLUETOOTH),
    FEA(FEA_WIFI),
    FEA(FEA_PPP),
    FEA(FEA_INS),
    FEA(FEA_ANT),
    FEA(FEA_TILT),
    FEA(FEA_EXT_RADIO),
    FEA(FEA_BASEMOVED_ALARM),
    FEA(FEA_BLUETOOTH_UPDATE),
    FEA(FEA_REC_AUTO_START),
    FEA(FEA_RADIO_GPRS),
    FEA(FEA_NAMED_SERIAL),
    FEA(FEA_SIM_DETECT),
    FEA(FEA_RTCMFORWARD),
    FEA(FEA_KeyValue),
    FEA(FEA_RADIO_VER),
    FEA(FEA_LASER_RTK),
    FEA(FEA_STATIC),
    FEA(FEA_BATTERY_COUNT),
    FEA(FEA_INS_FASTINIT),
    FEA(FEA_RADIO_POWER_CONFIG_DISABLE),
    FEA(FEA_OTG_UPDATE),
    FEA(FEA_RECEIVER_SMARTBASE),
    FEA(FEA_INS_SUPPORT_MAXFREQ),
    FEA(FEA_M925_REMOVE_SUPPORT),
    FEA(FEA_BT_NM_SUPPORT),
    FEA(FEA_IONOSPHERIC_PARAMETER),
    FEA(FEA_RADIO_REPEAT),
    FEA(FEA_BOTTOM_CAMERA),
    FEA(FEA_LASER_RANGING),
    FEA(FEA_DEFLECTION_ANGLE),
    FEA(FEA_LASER_PARA_CALIBRATION),
    FEA(FEA_LASER_INIT),
    FEA(FEA_GNSS_PPP),
    FEA(FEA_UPGRADE_PUSH),
    FEA(FEA_GNSS_SBAS),
    FEA(FEA_SIDE_CAMERA),
    FEA(FEA_RADIO_PROTOCOL_COMMON),
    FEA(FEA_RADIO_PROTOCOL_CUSTOM),
    FEA(FEA_LASER_CAMERA_FUSION),
    FEA(FEA_LASER_RANGING_CAPABILITY),
    FEA(FEA_RTK_FIX_MODE),
    FEA(FEA_LASER_MULTI_MEASURE),
    FEA(FEA_LASER_BLINK),
    FEA(FEA_RADIO_CONFIG_IMPROVE),
    FEA(FEA_MAG_SUPPORT),
    FEA(FEA_CAMERA_ROTATE_ANGLE),
    FEA(FEA_GNSS_DATA_SUPPORT_SAVE),
    FEA(FEA_WIFI_MODE_SUPPORT_CONFIG),
    FEA(FEA_SUPPORT_FORSENSE_INS),
    FEA(FEA_SUPPORT_EXT_POWER_SUPPLY),
    FEA(FEA_SUPPORT_SOUNDER_TYPE),
    FEA(FEA_RADIO_PROTOCOL_ADVANCED),
    FEA(FEA_BASE_SUPPORT),
};
// EncodeFeaturesMessage sizes its body and ends its loop by FEATURE_COUNT, so the constant must
// change together with the rows. With these 59 rows the payload is 4 + 236 = 240 bytes and the
// frame 272.
static_assert(sizeof(kFeatures) / sizeof(kFeatures[0]) == FEATURE_COUNT, "feature count");
static_assert(FEATURES_FRAME_LEN == 4 + 4 * FEATURE_COUNT + MSG_FRAME_EXTRA, "features frame");

// Turns the product checks into the value sent for one tag. All checks are read up front for each
// call, whichever tag is asked for. Values are not plain on/off flags: several rows carry a
// capability number.
static uint16_t FeatureStatus(uint16_t tag)
{
    int dev = GetDevType();
    uint8_t radio = DevCheckRadio(), base = DevCheckBaseStation(), net = DevCheckNet();
    uint8_t ext = DevExtRadio(), laser = DevCheckLaser(), ins = DevCheckIns();
    uint8_t cam = GetCameraFeature();
    switch (tag) {
    case FEA_RTK_BASE: return base;
    case FEA_RADIO: return radio ? 1 : 0;
    case FEA_GPRS: return net ? 1 : 0;
    case FEA_EXT_COM: return ext ? 1 : 0;
    case FEA_WIFI: return base ? 7 : 5;
    case FEA_PPP: return 38;
    case FEA_INS: return ins ? 107 : 0;
    case FEA_TILT: return 0;
    case FEA_EXT_RADIO: return ext ? 1 : 0;
    case FEA_BLUETOOTH_UPDATE: return 101;
    case FEA_KeyValue: return 0;
    // 0 means no laser; with one, VHQ31 boards report 1 and the others 2.
    case FEA_LASER_RTK: return laser ? (dev == VHQ31_BOARD ? 1 : 2) : 0;
    case FEA_INS_FASTINIT: return ins ? 1 : 0;
    case FEA_RADIO_POWER_CONFIG_DISABLE: return dev == VKP52_BOARD ? 1 : 0;
    case FEA_OTG_UPDATE: return 101;
    case FEA_RECEIVER_SMARTBASE: return 0;
    case FEA_INS_SUPPORT_MAXFREQ: return 10;
    case FEA_RADIO_REPEAT: return (radio && base) ? 1 : 0;
    case FEA_BOTTOM_CAMERA: return (cam & CAMERA_BOTTOM) ? 2 : 0;
    case FEA_LASER_RANGING: return 101;
    case FEA_DEFLECTION_ANGLE: return 0;
    case FEA_LASER_PARA_CALIBRATION: return DevInsType() == INS_SMI230 ? 1 : 0;
    case FEA_LASER_INIT: return 0;
    // With a side camera, VKP52 boards report 16 and the others 8.
    case FEA_SIDE_CAMERA: return (cam & CAMERA_SIDE) ? (dev == VKP52_BOARD ? 16 : 8) : 0;
    case FEA_RADIO_PROTOCOL_COMMON: return GetRadioProtocolFeature();
    case FEA_RADIO_PROTOCOL_CUSTOM: return 0;
    case FEA_LASER_CAMERA_FUSION: return ((cam & CAMERA_SIDE) && laser) ? 1 : 0;
    case FEA_LASER_RANGING_CAPABILITY: return GetLaserVersion();
    case FEA_RTK_FIX_MODE: return 7;
    case FEA_LASER_BLINK: return GetLaserVersion() > 2 ? 1 : 0;
    case FEA_MAG_SUPPORT: return 0;
    case FEA_CAMERA_ROTATE_ANGLE: return dev == VKP52_BOARD ? 1 : dev == VKP47_BOARD ? 3 : 0;
    case FEA_SUPPORT_FORSENSE_INS: return DevInsType() != INS_SMI230 ? 1 : 0;
    case FEA_SUPPORT_EXT_POWER_SUPPLY: return DevCheckSounderSupport() ? 1 : 0;
    case FEA_SUPPORT_SOUNDER_TYPE: return GetSounderFeature();
    case FEA_RADIO_PROTOCOL_ADVANCED: return GetRadioProtocolAdvancedFeature();
    case FEA_BASE_SUPPORT:
        // A bit mask in which bit 0 is set for every product. With network, radio and base support
        // but no external radio it is 1 + 2 + 4 + 8 = 15; the external radio adds 16.
        return (uint16_t)(1 | (net ? 2 : 0) | ((radio && base) ? 4 | 8 : 0) | (ext ? 16 : 0));
    default: return 1; // the features every product has
    }
}

// Writes the row count as 32 bits, then a 16-bit tag and a 16-bit status per row, so row i starts
// at payload offset 4 + 4 * i. With debug nonzero the same values are also printed.
int EncodeFeaturesMessage(void *out, int debug)
{
    uint8_t body[4 + 4 * FEATURE_COUNT];
    LePutU32(body, FEATURE_COUNT);
    for (int i = 0; i < FEATURE_COUNT; i++) {
        uint16_t status = FeatureStatus(kFeatures[i].tag);
        LePutU16(body + 4 + 4 * i, kFeatures[i].tag);
        LePutU16(body + 6 + 4 * i, status);
        if (debug)
            DebugInfo("ID:%03d\tNAME:%-28s\tSTATUS:%02d\r\n", kFeatures[i].tag, kFeatures[i].name, status);
    }
    return EncodeSysNovatelMsg(1329, 1, body, sizeof(body), 0, 0, out);
}

// ---- component versions 1501 ------------------------------------------------------

#define WEB_VERSION_FILE "/WEBSERVER/www/web_version.txt"
#define WEB_VERSION_DEFAULT "v1.0.3"
#define OS_PID 2011
#define UHF_PID 3005
// Sent in place of UHF_PID when the radio's version text contains "RM418K".
#define UHF_PID_RM418K 3009
#define SCREEN_TEXT_LEN 10
// CompCollect's upper limit: Project, Gnss, Os, Uhf, Screen and Web. Another entry there needs
// this raised, as the callers' arrays have this size.
#define COMPVERSION_ENTRIES 6

// Works in place: the write position cannot pass the read position, so no character is lost.
// "1.0.3" without '.' becomes "103".
void DelChar(char *text, char c)
{
    char *w = text;
    for (char *r = text; *r != '\0'; r++) {
        if (*r != c)
            *w++ = *r;
    }
    *w = '\0';
}

// Decimal value of the leading digits, held at UINT32_MAX.
static uint32_t LeadingNumber(const char *s)
{
    // 64 bits leave room for one more digit on a value still within 32 bits, so the limit test
    // below sees the true value and not a wrapped one. Text without a leading digit gives 0.
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (uint64_t)(*s - '0');
        if (v > UINT32_MAX)
            return UINT32_MAX;
    }
    return (uint32_t)v;
}

// Two decimal digits per character, letters going on after 9: '5' gives "05", 'B' gives "11", 'Z'
// gives "35". Anything else, lower case included, gives -1. out needs 3 bytes.
static int VerDigits(char c, char *out)
{
    if (c >= '0' && c <= '9')
        return snprintf(out, 3, "%02d", c - '0');
    if (c >= 'A' && c <= 'Z')
        return snprintf(out, 3, "%02d", c - 'A' + 10);
    return -1;
}

// Makes a number from a version text in one of two forms. After a leading 'V' the dots are dropped
// and the digits read as they stand; otherwise three characters are taken as they are and the next
// two expanded by VerDigits. Text that fits neither form gives 0.
uint32_t GetVerCode(const char *text, int n)
{
    if (text == NULL || n <= 0)
        return 0;
    char buf[80];
    if (text[0] == 'V') {
        size_t take = strnlen(text + 1, (size_t)n);
        // At most 77 characters leave room for the "00" added below and the terminator in the
        // 80-byte buffer.
        if (take > sizeof(buf) - 3)
            take = sizeof(buf) - 3;
        memcpy(buf, text + 1, take);
        buf[take] = '\0';
        DelChar(buf, '.');
        // Three remaining characters are stretched to five: "V1.0.3" becomes "103", then "10300".
        if (strlen(buf) == 3)
            strcat(buf, "00");
        return LeadingNumber(buf);
    }
    size_t len = strnlen(text, (size_t)n);
    if (len < 5)
        return 0;
    // "123A5" becomes "123", "10", "05" and "00", giving 123100500. A non-digit among the first
    // three ends the number early.
    memcpy(buf, text, 3);
    if (VerDigits(text[3], buf + 3) < 0 || VerDigits(text[4], buf + 5) < 0)
        return 0;
    // Three bytes, so the terminator is copied along.
    memcpy(buf + 7, "00", 3);
    return LeadingNumber(buf);
}

// Writes one entry: pid, code and length in 8 bytes, then len bytes of text without a terminator.
// Returns the bytes used, which CompBuild adds to its offset.
int EncodeCompversion(void *out, uint16_t pid, uint32_t code, uint16_t len, const char *text)
{
    uint8_t *p = (uint8_t *)out;
    LePutU16(p, pid);
    LePutU32(p + 2, code);
    LePutU16(p + 6, len);
    if (len > 0)
        memcpy(p + 8, text, len);
    return len + 8;
}

// text and vertext are borrowed pointers into a CompTexts, valid no longer than that record.
typedef struct {
    const char *label;
    uint16_t pid;
    uint32_t code;
    const char *text;    // sent, len bytes
    uint16_t len;
    const char *vertext; // the text the code comes from
} CompEntry;

// Storage of the texts of one message.
typedef struct {
    char sw[16];
    char gnss[64];
    char radio[64];
    char radio_v[80];
    // The text is read into the first 64 bytes. The extra ones stay zero, so ten bytes from the
    // second character lie inside the array whatever the text's length.
    char display[64 + SCREEN_TEXT_LEN];
    char web[32];
    char web_code[8];
} CompTexts;

// The first line of the web pages' version file, or the default.
static void WebVersion(char *out, size_t outlen)
{
    // Set first, so a file that cannot be opened leaves the default. A file that opens but is
    // empty gives an empty text instead.
    snprintf(out, outlen, "%s", WEB_VERSION_DEFAULT);
    FILE *fp = PlatFopen(WEB_VERSION_FILE, "r");
    if (fp == NULL)
        return;
    char line[32];
    size_t n = fread(line, 1, sizeof(line) - 1, fp);
    fclose(fp);
    line[n] = '\0';
    line[strcspn(line, "\r\n")] = '\0';
    snprintf(out, outlen, "%s", line);
}

// Fills e in wire order and returns the number used; the radio and screen entries depend on the
// product. Most codes come from the whole text, while the text sent may skip its first character.
static int CompCollect(CompEntry *e, CompTexts *t)
{
    // The clearing is relied on later: it terminates web_code and pads the fixed-length screen
    // text.
    memset(t, 0, sizeof(*t));
    int k = 0;
    snprintf(t->sw, sizeof(t->sw), "%s", SOFTWARE_VERSION);
    uint32_t sw_code = GetVerCode(t->sw, (int)strlen(t->sw));
    e[k++] = {"Project", (uint16_t)DevProductPid(), sw_code, t->sw + 1, (uint16_t)strlen(t->sw + 1), t->sw};

    GetReceiverConfigText(ENTRY_GNSS_VERSION, t->gnss, sizeof(t->gnss));
    e[k++] = {"Gnss", (uint16_t)GetGNSSPID(), GetVerCode(t->gnss, (int)strlen(t->gnss)), t->gnss,
              (uint16_t)strlen(t->gnss), t->gnss};

    // The system entry repeats the software version and its code under its own pid.
    e[k++] = {"Os", OS_PID, sw_code, t->sw + 1, (uint16_t)strlen(t->sw + 1), t->sw};

    if (DevCheckRadio()) {
        GetReceiverConfigText(ENTRY_RADIO_VERSION, t->radio, sizeof(t->radio));
        // The added 'V' sends the radio's version through the dotted form in GetVerCode; the text
        // sent stays without it.
        snprintf(t->radio_v, sizeof(t->radio_v), "V%s", t->radio);
        uint16_t pid = strstr(t->radio, "RM418K") != NULL ? UHF_PID_RM418K : UHF_PID;
        e[k++] = {"Uhf", pid, GetVerCode(t->radio_v, (int)strlen(t->radio_v)), t->radio,
                  (uint16_t)strlen(t->radio), t->radio_v};
    }
    if (DevCheckLcd()) {
        // Fixed length from the second character; the zeroed tail pads a short text.
        GetReceiverConfigText(ENTRY_DISPLAY_VERSION, t->display, 64);
        e[k++] = {"Screen", (uint16_t)GetScreenPid(), GetVerCode(t->display, (int)strlen(t->display)),
                  t->display + 1, SCREEN_TEXT_LEN, t->display};
    }

    WebVersion(t->web, sizeof(t->web));
    // Just the first six characters count towards the code. The buffer has eight, so a zero
    // follows them.
    memcpy(t->web_code, t->web, 6);
    size_t wl = strlen(t->web);
    // The first character is not sent: "v1.0.3" goes out as the 5 bytes "1.0.3". An empty text is
    // sent with length 0, since wl - 1 would wrap as an unsigned length.
    e[k++] = {"Web", (uint16_t)GetWebPid(), GetVerCode(t->web_code, 6), wl > 0 ? t->web + 1 : t->web,
              (uint16_t)(wl > 0 ? wl - 1 : 0), t->web};
    return k;
}

// Entries are cut to the room left, so the frame never passes 256 bytes.
static int CompBuild(uint8_t *out, const CompEntry *e, int k)
{
    uint8_t body[COMPVERSION_FRAME_MAX - MSG_FRAME_EXTRA];
    int off = 1, count = 0;
    for (int i = 0; i < k; i++) {
        // The space left for text after the 8-byte entry head. At offset 200 of the 224-byte body
        // it is 16, so a 20-byte text is cut to 16; below 0 not even the head fits and the list
        // ends.
        int room = (int)sizeof(body) - off - 8;
        if (room < 0)
            break;
        uint16_t len = e[i].len > room ? (uint16_t)room : e[i].len;
        off += EncodeCompversion(body + off, e[i].pid, e[i].code, len, e[i].text);
        count++;
    }
    // Written last, because the loop may stop before k entries.
    body[0] = (uint8_t)count;
    return EncodeSysNovatelMsg(1501, 1, body, (uint16_t)off, 0, 0, out);
}

// Builds the frame without sending it. out should hold COMPVERSION_FRAME_MAX bytes, the most
// CompBuild can produce.
int BuildCompversionMessage(void *out)
{
    CompEntry e[COMPVERSION_ENTRIES];
    CompTexts t;
    int k = CompCollect(e, &t);
    return CompBuild((uint8_t *)out, e, k);
}

// Prints the untruncated texts, even where CompBuild shortened them in the frame. The first entry
// is labelled "Product" on its code line and by its own label elsewhere.
static void CompListing(const CompEntry *e, int k)
{
    for (int i = 0; i < k; i++) {
        DebugInfo("%s%s Pid : %d\r\n", i == 0 ? "\r\n" : "", e[i].label, e[i].pid);
        DebugInfo("%s Version : %s\r\n", e[i].label, e[i].vertext);
        DebugInfo("%s VersionCode : %d\r\n", i == 0 ? "Product" : e[i].label, (int)e[i].code);
    }
}

// Routes the versions by who asked: SOURCE_PC gets a debug listing and no frame, SOURCE_LCD gets
// the frame if a screen is present, and other sources get it over the connection. The frame length
// is returned in each case, so a positive result does not show that anything was sent.
int EncodeCompversionMessage(Source_E source)
{
    CompEntry e[COMPVERSION_ENTRIES];
    CompTexts t;
    int k = CompCollect(e, &t);
    uint8_t frame[COMPVERSION_FRAME_MAX];
    int n = CompBuild(frame, e, k);
    if (source == SOURCE_PC) {
        CompListing(e, k);
    } else if (source == SOURCE_LCD) {
        if (!DevCheckLcd())
            return n;
        SendDataToLcd(frame, n);
    } else {
        SendMsgToConnected(frame, n);
    }
    return n;
}
