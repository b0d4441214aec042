// What the controller learns of the receiver's state: status events 1320,
// the feature list 1329 and the component versions 1501.
#ifndef COMMON_MESSAGE_STATEEVENT_H
#define COMMON_MESSAGE_STATEEVENT_H

#include <stdint.h>

#include "analysis/orderanalysis/orderanalysis.h"

typedef struct tag_stateevent_s {
    uint8_t EventID;
    int8_t EventStatus;
    uint8_t EventCount;
} stateevent_s;
static_assert(sizeof(stateevent_s) == 3, "stateevent_s");

typedef enum {
    EVENT_ID_KEY1 = 1,
    EVENT_ID_KEY2 = 2,
    EVENT_ID_WorkMode = 45,
    EVENT_ID_DataLink = 46,
    EVENT_ID_BatteryAStatus = 47,
    EVENT_ID_BatteryBStatus = 48,
    EVENT_ID_GPRSstr = 49,
    EVENT_ID_RADIO = 50,
    EVENT_ID_INS = 51,
    EVENT_ID_LASER = 52,
    EVENT_ID_REBOOT = 53,
    EVENT_ID_RESET = 54,
    EVENT_ID_RESUME = 55,
    EVENT_ID_NET = 56,
    EVENT_ID_WIFI = 57,
    EVENT_ID_STATIC = 58,
    EVENT_ID_RTKDEADRECKON = 59,
    EVENT_ID_INS_FASTINIT = 60,
    EVENT_ID_PPP_STATUS = 61,
    EVENT_ID_GNSS_ENABLE = 62,
    EVENT_ID_EXT_POWER = 64,
    EVENT_ID_IONOSPHERIC_PARAMETER = 65,
    EVENT_ID_RADIO_REPEAT = 66,
    EVENT_ID_NTRIP_CON_STATUS = 67,
    EVENT_ID_LASER_EXTERNAL_REFERENCE = 68,
    EVENT_ID_BOARD_PPP_SOURCE = 69,
    EVENT_ID_PPP_RTK_COORD_FRAME = 70,
    EVENT_ID_BOARD_SBAS = 71,
    EVENT_ID_PPP_RTK_FUSION = 72,
    EVENT_ID_CORS_RETRANSMISSION = 73,
    EVENT_ID_FREE_ALIGNMENT_MODE = 75,
    EVENT_ID_RTK_QUALITY_LEVEL = 76,
    EVENT_ID_INS_INIT_MODE = 77,
    EVENT_ID_BOTTOM_CAMERA = 78,
    EVENT_ID_SIDE_CAMERA = 79,
    EVENT_ID_RECEIVER_MODE = 83,
    EVENT_ID_MAGNET_SW = 85,
    EVENT_ID_GNSS_DATA_SAVE_STATUS = 86,
    EVENT_ID_SOUNDER_TYPE = 87,
    EVENT_ID_EXT_PWR_SUPPLY = 88,
    EVENT_ID_WIFI_CONFIG = 93,
    EVENT_ID_WIFI_FREQ = 97,
    EVENT_ID_MAX_SIZE = 98,
} StateEventID_E;

// Debug names of the listed events (ids 2, 55 and 57 have none).
typedef struct {
    uint8_t id;
    const char *name;
} StateEventName_S;
#define STATE_EVENT_NAMES 39
extern const StateEventName_S statevent_name[STATE_EVENT_NAMES];
// The name of an id, NULL when it is not listed.
const char *StateEventName(uint8_t id);

#define STATE_EVENT_MAX 255
#define STATE_EVENT_ALL_MAX 39
#define STATE_EVENT_FRAME_LEN(k) (3 * (k) + 33)

// Reports a state change: sent when the status differs from the last one
// sent for the id, or whenever count is not 0. The frame length sent, 0
// when nothing was sent.
int send_switch_event_msg(uint8_t id, uint8_t status, uint8_t count);
// Every event at once ("log eventb onchanged"); the frame length.
int send_all_event_msg(void);
// The event list of send_all_event_msg into events (STATE_EVENT_ALL_MAX); k.
int CollectAllEvents(stateevent_s *events);
// Message 1320 of k events (1..255) into out (3k + 33 bytes); its length,
// 0 for k outside 1..255.
int EncodeStateEventMsg(const stateevent_s *events, int k, void *out);
// Builds and sends message 1320; the frame length, 0 for k = 0.
int send_status_event_msg_toBT(const stateevent_s *events, int k);
// The last status sent for an id.
int8_t GetLastEventStatus(uint8_t id);
// Back to the state at process start: no status sent for any id.
void StateEventReset(void);

typedef enum {
    FEA_RTK_BASE = 4,
    FEA_RTK_ROVER = 5,
    FEA_RADIO = 10,
    FEA_GPRS = 11,
    FEA_EXT_COM = 12,
    FEA_BLUETOOTH = 13,
    FEA_WIFI = 14,
    FEA_PPP = 19,
    FEA_INS = 22,
    FEA_ANT = 28,
    FEA_TILT = 29,
    FEA_EXT_RADIO = 30,
    FEA_BASEMOVED_ALARM = 31,
    FEA_BLUETOOTH_UPDATE = 32,
    FEA_REC_AUTO_START = 33,
    FEA_RADIO_GPRS = 34,
    FEA_NAMED_SERIAL = 35,
    FEA_SIM_DETECT = 36,
    FEA_RTCMFORWARD = 37,
    FEA_KeyValue = 38,
    FEA_RADIO_VER = 39,
    FEA_LASER_RTK = 40,
    FEA_STATIC = 41,
    FEA_BATTERY_COUNT = 42,
    FEA_INS_FASTINIT = 43,
    FEA_RADIO_POWER_CONFIG_DISABLE = 44,
    FEA_OTG_UPDATE = 45,
    FEA_RECEIVER_SMARTBASE = 48,
    FEA_INS_SUPPORT_MAXFREQ = 49,
    FEA_M925_REMOVE_SUPPORT = 50,
    FEA_BT_NM_SUPPORT = 51,
    FEA_IONOSPHERIC_PARAMETER = 52,
    FEA_RADIO_REPEAT = 53,
    FEA_BOTTOM_CAMERA = 54,
    FEA_LASER_RANGING = 55,
    FEA_DEFLECTION_ANGLE = 56,
    FEA_LASER_PARA_CALIBRATION = 59,
    FEA_LASER_INIT = 60,
    FEA_GNSS_PPP = 61,
    FEA_UPGRADE_PUSH = 62,
    FEA_GNSS_SBAS = 63,
    FEA_SIDE_CAMERA = 64,
    FEA_RADIO_PROTOCOL_COMMON = 65,
    FEA_RADIO_PROTOCOL_CUSTOM = 66,
    FEA_LASER_CAMERA_FUSION = 67,
    FEA_LASER_RANGING_CAPABILITY = 68,
    FEA_RTK_FIX_MODE = 70,
    FEA_LASER_MULTI_MEASURE = 71,
    FEA_LASER_BLINK = 74,
    FEA_RADIO_CONFIG_IMPROVE = 75,
    FEA_MAG_SUPPORT = 76,
    FEA_CAMERA_ROTATE_ANGLE = 79,
    FEA_GNSS_DATA_SUPPORT_SAVE = 80,
    FEA_WIFI_MODE_SUPPORT_CONFIG = 81,
    FEA_SUPPORT_FORSENSE_INS = 82,
    FEA_SUPPORT_EXT_POWER_SUPPLY = 87,
    FEA_SUPPORT_SOUNDER_TYPE = 88,
    FEA_RADIO_PROTOCOL_ADVANCED = 89,
    FEA_BASE_SUPPORT = 90,
} FeatureTag;

#define FEATURE_COUNT 59
#define FEATURES_FRAME_LEN 272
// Message 1329 into out (272 bytes); with debug, one listing line per
// feature through DebugInfo. 272.
int EncodeFeaturesMessage(void *out, int debug);

#define COMPVERSION_FRAME_MAX 256
// Message 1501 delivered by source (see the .cpp); the frame length.
int EncodeCompversionMessage(Source_E source);
// Message 1501 into out (COMPVERSION_FRAME_MAX bytes); its length.
int BuildCompversionMessage(void *out);
// One entry {pid, code, len, text} into out; len + 8.
int EncodeCompversion(void *out, uint16_t pid, uint32_t code, uint16_t len, const char *text);
uint32_t GetVerCode(const char *text, int n);
// Removes every c from text in place.
void DelChar(char *text, char c);

#endif
