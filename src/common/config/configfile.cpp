/*
 * Moves the receiver's settings between the shared segment KorvoConfig.para and JSON files, driven
 * by a table that ties section and key to a field offset, type and default. ConfigFileCtrl loads
 * or stores the whole configuration: it builds or parses a cJSON tree, walks the table through
 * KeyCtrl and TableCtrl, and touches the segment only while holding KorvoConfig.sem. Serial number
 * and hardware version also have a file of their own, which wins on load. ConfigMsgCtrl and
 * MsgManageConfigCtrl apply the same key handling to a JSON text of the caller. The last functions
 * convert message rates between table text and signed codes.
 */
#include "common/config/configfile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/sharedmemory/sharedmemory.h"
#include "platform/platform.h"
#include "tools/log/log.h"

// "WorkMode" and "channel" keep their 8-bit value in the low byte of a
// 32-bit field, which is its first byte only on a little-endian unit.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "low-byte fields");

// Print buffer for the whole configuration. ConfigWrite fills it and writes it out while holding
// KorvoConfig.sem, so its contents mean something only under that semaphore.
char WriteFileData[WRITE_FILE_DATA_SIZE];

// Rows that TableCtrl copies over a table before a read and on INIT_CONFIG. The position of a row
// is the row number that MsgRowRateCode and GetMsgIntervalByWeb take, so reordering changes what
// their callers address.
const MsgManageConfig DefaultMsgManageConfig[MSG_MANAGE_ROWS] = {
    {"raw", "off"}, {"cmr", "off"}, {"rtcmv3.0", "off"}, {"rtcmv3.2", "off"},
    {"rtcmv3.2_msm5", "off"}, {"rtd", "off"}, {"gga", "off"}, {"zda", "off"},
    {"rmc", "off"}, {"gll", "off"}, {"vtg", "off"}, {"ybm", "off"},
    {"hdt", "off"}, {"tra", "off"}, {"gst", "off"}, {"gsv", "off"},
    {"gsa", "off"}, {"bestxyz", "off"}, {"ptnlpjk", "off"}, {"gnetc", "off"},
};

// ---- key table -----------------------------------------------------------------

typedef struct tag_CfgKey_s {
    // One persisted setting. AllKeysCtrl adds offset to the segment's base address, so a new
    // setting needs only a new table line and no code of its own.
    const char *section;
    const char *key;
    CfgDataType_E type;
    size_t offset; // in ReceiverConfig
    size_t size;   // text fields: array size
    // Held as a double for every numeric type; AllKeysCtrl casts it to the field's own type before
    // use.
    double num;      // numeric default
    const char *str; // text default
    uint8_t factory; // text default from the factory-settings file
} CfgKey;

// Expands to two initialisers, offset and size, and so fills two members of CfgKey at once. The
// null pointer is only an operand of sizeof and is never dereferenced.
#define FLD(m) offsetof(ReceiverConfig, m), sizeof(((ReceiverConfig *)0)->m)
// The type, not the size from FLD, decides how many bytes of a numeric field are moved, so U8 on a
// wider field touches its first byte only. Character defaults are persisted as numbers: '0'
// appears in the file as 48.
#define U8(sec, key, m, def) {sec, key, CharTypeCfg, FLD(m), def, NULL, 0}
#define INT(sec, key, m, def) {sec, key, IntTypeCfg, FLD(m), def, NULL, 0}
#define DBL(sec, key, m, def) {sec, key, DoubleTypeCfg, FLD(m), def, NULL, 0}
#define STR(sec, key, m, def) {sec, key, StringTypeCfg, FLD(m), 0, def, 0}
// The empty text only fills the slot: with the last member set to 1, AllKeysCtrl asks FactoryText
// for the default instead of using str.
#define FACTORY(sec, key, m) {sec, key, StringTypeCfg, FLD(m), 0, "", 1}

// Every persisted setting but the serial number, hardware version and the
// message tables, in file order.
static const CfgKey kCfgKeys[] = {
    U8("DeviceStatus", "WorkMode", device_status.work_mode, 0),
    U8("DeviceStatus", "DataLink", device_status.data_link, 0),

    U8("GnssConfig", "MoothFunc", gnss_config.MoothFunc, 0),
    INT("GnssConfig", "MaskAngle", gnss_config.MaskAngle, 10),
    U8("GnssConfig", "GPS_Enable", gnss_config.gps_enable, 1),
    U8("GnssConfig", "BD2_Enable", gnss_config.bd2_enable, 1),
    U8("GnssConfig", "BD3_Enable", gnss_config.bd3_enable, 1),
    U8("GnssConfig", "GLO_Enable", gnss_config.glo_enable, 1),
    U8("GnssConfig", "GAL_Enable", gnss_config.gal_enable, 1),
    U8("GnssConfig", "SBAS_Enable", gnss_config.sbas_enable, 1),
    U8("GnssConfig", "QZSS_Enable", gnss_config.qzss_enable, 1),
    U8("GnssConfig", "IRNSS_Enable", gnss_config.irnss_enable, 1),
    U8("GnssConfig", "AutoPowerOn", gnss_config.AutoPowerOn, 0),
    INT("GnssConfig", "Antheight", gnss_config.Antheight, 1800),
    U8("GnssConfig", "RTKdeadreckon", gnss_config.RTKdeadreckon, 0),
    U8("GnssConfig", "RtkFixMode", gnss_config.RtkFixMode, 2),
    U8("GnssConfig", "GnssDataSaveMode", gnss_config.GnssDataSaveMode, 0),

    STR("RadioInfo", "Frequency", radio_info.frequency_buf, "4600500"),
    U8("RadioInfo", "WorkMode", radio_info.WorkMode, '0'),
    U8("RadioInfo", "Protocol", radio_info.Protocol, '3'),
    U8("RadioInfo", "Power", radio_info.Power, '1'),
    U8("RadioInfo", "sw", radio_info.sw, 0),
    U8("RadioInfo", "ModulationMode", radio_info.ModulationMode, 0),
    U8("RadioInfo", "RelayStatus", radio_info.RelayStatus, 0),
    U8("RadioInfo", "BoardType", radio_info.BoardType, 0),
    INT("RadioInfo", "AirBaudrate", radio_info.AirBaudrate, 115200),
    STR("RadioInfo", "Version", radio_info.Version, "2.1.2"),

    STR("RecordInfo", "FolderName", record_file_config.RecFolderName, "1-record1"),
    STR("RecordInfo", "StationName", record_file_config.StationName, ""),
    U8("RecordInfo", "FileType", record_file_config.FileType, 1),
    U8("RecordInfo", "RecordMode", record_file_config.RecMode, 0),
    DBL("RecordInfo", "RecordInterval", record_file_config.RecInterval, 0),
    {"RecordInfo", "RawMsgInterval", SCharTypeCfg,
     FLD(record_file_config.RecDSPara.EPH[0].Interval), 1, NULL, 0},
    INT("RecordInfo", "RecordMaxSpace", record_file_config.RecMaxSpace, 4088),
    DBL("RecordInfo", "RecordFreeSpace", record_file_config.RecFreeSpace, 4088),
    U8("RecordInfo", "RecordCircular", record_file_config.RecCircular, 0),

    STR("AntennaInfo", "RinexName", antenna.RinexName, "taleso12"),
    DBL("AntennaInfo", "High", antenna.High, 1.8),
    U8("AntennaInfo", "MeasurementType", antenna.MeasurementType, 0),
    STR("AntennaInfo", "Type", antenna.CurAntType, ""),

    FACTORY("WiFiInfo", "Name", wifi.ApSsid),
    FACTORY("WiFiInfo", "Password", wifi.ApPwd),
    U8("WiFiInfo", "mode", wifi.mode, 0),
    U8("WiFiInfo", "channel", wifi.channel, 0),

    U8("COM1", "Enable", COM[0].Enable, 0),
    INT("COM1", "Baudrate", COM[0].Baudrate, 115200),
    U8("COM1", "Verify", COM[0].Verify, 1),
    U8("COM2", "Enable", COM[1].Enable, 0),
    INT("COM2", "Baudrate", COM[1].Baudrate, 115200),
    U8("COM2", "Verify", COM[1].Verify, 1),

    U8("TCP1", "Enable", TCP[0].Enable, 0),
    U8("TCP1", "WorkMode", TCP[0].WorkMode, 2),
    INT("TCP1", "LocalPort", TCP[0].LocalPort, 8080),
    FACTORY("TCP1", "ServerIP", TCP[0].ServerIP),
    INT("TCP1", "ServerPort", TCP[0].ServerPort, 59510),
    U8("TCP2", "Enable", TCP[1].Enable, 0),
    U8("TCP2", "WorkMode", TCP[1].WorkMode, 2),
    INT("TCP2", "LocalPort", TCP[1].LocalPort, 1121),
    FACTORY("TCP2", "ServerIP", TCP[1].ServerIP),
    INT("TCP2", "ServerPort", TCP[1].ServerPort, 8080),

    U8("NC", "Enable", NtripClientInfo.Enable, 0),
    FACTORY("NC", "ServerIP", NtripClientInfo.ServerIP),
    INT("NC", "ServerPort", NtripClientInfo.ServerPort, 25001),
    FACTORY("NC", "UserName", NtripClientInfo.UserName),
    FACTORY("NC", "UserPwd", NtripClientInfo.UserPwd),
    FACTORY("NC", "MountPoint", NtripClientInfo.MountPoint),
    U8("NC", "IsTaleso", NtripClientInfo.IsTaleso, 0),

    U8("NS", "Enable", NtripServerInfo.Enable, 0),
    FACTORY("NS", "CasterIP", NtripServerInfo.CasterIP),
    INT("NS", "CasterPort", NtripServerInfo.CasterPort, 25001),
    FACTORY("NS", "UserName", NtripServerInfo.UserName),
    FACTORY("NS", "UserPwd", NtripServerInfo.UserPwd),
    FACTORY("NS", "MountPoint", NtripServerInfo.MountPoint),
    U8("NS", "Type", NtripServerInfo.Type, 0),

    U8("SbasInfo", "Enable", SbasInfo.Board_SBAS_Enable, 0),
    U8("SbasInfo", "Mode", SbasInfo.Board_SBAS_Mode, 0),

    U8("PppInfo", "Enable", PppInfo.Board_PPP_stat, 0),
    U8("PppInfo", "Source", PppInfo.Board_PPP_source, 1),
    INT("PppInfo", "RtkTime", PppInfo.Board_PPP_to_rtk_time, 0),
};

// One message table of the segment: its key inside the "MsgManage" section and where its rows
// start in ReceiverConfig.
typedef struct tag_MsgTableKey_s {
    const char *key;
    size_t offset;
} MsgTableKey;

static const MsgTableKey kMsgTables[] = {
    {"Com1MsgManage", offsetof(ReceiverConfig, Com1MsgManageConfig)},
    {"Com2MsgManage", offsetof(ReceiverConfig, Com2MsgManageConfig)},
    {"Tcp1MsgManage", offsetof(ReceiverConfig, Tcp1MsgManageConfig)},
    {"Tcp2MsgManage", offsetof(ReceiverConfig, Tcp2MsgManageConfig)},
    {"NsMsgManage", offsetof(ReceiverConfig, NsMsgManageConfig)},
    {"RadioMsgManage", offsetof(ReceiverConfig, RadioMsgManageConfig)},
};

// ---- one key on a parsed document ------------------------------------------------

static size_t NumWidth(CfgDataType_E type)
{
    // Bytes that KeyRead copies from a numeric default. These widths must agree with the variables
    // used in PutNumber and MakeItem; text has no fixed width and gives 0.
    switch (type) {
    case CharTypeCfg:
    case SCharTypeCfg:
        return 1;
    case ShortTypeCfg:
        return 2;
    case IntTypeCfg:
        return 4;
    case DoubleTypeCfg:
        return 8;
    default:
        return 0;
    }
}

// Field cleared, text copied, cut to the field less one byte.
static void PutText(void *field, size_t size, const char *text)
{
    // Without this test size - 1 would wrap around to a huge length below.
    if (size == 0)
        return;
    // Clearing the whole field supplies the terminator and removes the tail of a longer earlier
    // text. The text must therefore not lie inside the field itself. A 16-byte field keeps at most
    // 15 characters.
    memset(field, 0, size);
    memcpy(field, text, strnlen(text, size - 1));
}

// The value of a JSON number at the field's width.
static void PutNumber(void *field, CfgDataType_E type, const cJSON *item)
{
    // The field arrives as a plain address, so each value goes through a local of the exact width
    // and memcpy, which needs neither the field's declared type nor its alignment.
    if (type == DoubleTypeCfg) {
        double d = item->valuedouble;
        memcpy(field, &d, sizeof(d));
    } else if (type == IntTypeCfg) {
        int32_t v = (int32_t)item->valueint;
        memcpy(field, &v, sizeof(v));
    } else if (type == ShortTypeCfg) {
        uint16_t v = (uint16_t)item->valueint;
        memcpy(field, &v, sizeof(v));
    } else {
        // One-byte settings are peeked without the semaphore by other threads.
        __atomic_store_n((uint8_t *)field, (uint8_t)item->valueint, __ATOMIC_RELAXED);
    }
}

// The field's value (or *src in the field's form) as a JSON item.
static cJSON *MakeItem(const void *src, size_t size, CfgDataType_E type)
{
    // The type selects how the bytes are interpreted, for a field of the segment and for a default
    // alike. The caller owns the new item, which is NULL when cJSON cannot allocate it.
    switch (type) {
    case StringTypeCfg: {
        char buf[1024];
        // Stops at the first NUL, so a default literal shorter than the field is not read past its
        // end, and a field filled to the last byte without a terminator is still copied whole.
        // Longer texts are cut to 1023 characters.
        size_t n = strnlen((const char *)src, size < sizeof(buf) ? size : sizeof(buf) - 1);
        memcpy(buf, src, n);
        buf[n] = '\0';
        return cJSON_CreateString(buf);
    }
    case DoubleTypeCfg: {
        double d;
        memcpy(&d, src, sizeof(d));
        return cJSON_CreateNumber(d);
    }
    case IntTypeCfg: {
        int32_t v;
        memcpy(&v, src, sizeof(v));
        return cJSON_CreateNumber(v);
    }
    case ShortTypeCfg: {
        uint16_t v;
        memcpy(&v, src, sizeof(v));
        return cJSON_CreateNumber(v);
    }
    // Kept apart from the unsigned byte for the sake of the sign. PutNumber stores -5 as the byte
    // 251; read back as int8_t it is printed as -5 again, where the default branch would print
    // 251.
    case SCharTypeCfg: {
        int8_t v;
        memcpy(&v, src, sizeof(v));
        return cJSON_CreateNumber(v);
    }
    default: {
        uint8_t v;
        memcpy(&v, src, sizeof(v));
        return cJSON_CreateNumber(v);
    }
    }
}

// Fills field from the tree, or from def when the key is absent or has the wrong JSON type. The
// result is -1 in the second case even though the default was stored, so callers can count or log
// it. With def NULL the field keeps its old content.
static int KeyRead(const cJSON *root, const char *section, const char *key, void *field, size_t size,
                   CfgDataType_E type, const void *def)
{
    // The cJSON lookups accept a NULL tree or section and return NULL, so a missing section ends
    // in the default like a missing key.
    const cJSON *sec = cJSON_GetObjectItemCaseSensitive(root, section);
    const cJSON *item = cJSON_IsObject(sec) ? cJSON_GetObjectItemCaseSensitive(sec, key) : NULL;
    if (type == StringTypeCfg && cJSON_IsString(item)) {
        PutText(field, size, item->valuestring);
        return 0;
    }
    // 1e999 reads as infinity, which would be written back as null: refused.
    if (type != StringTypeCfg && cJSON_IsNumber(item) && isfinite(item->valuedouble)) {
        PutNumber(field, type, item);
        return 0;
    }
    // A partial file must not leave a setting at zero: the default instead.
    if (def != NULL) {
        if (type == StringTypeCfg)
            PutText(field, size, (const char *)def);
        else
            memcpy(field, def, NumWidth(type));
    }
    return -1;
}

// Section object of root, created (or replacing a non-object) when needed.
static cJSON *SectionOf(cJSON *root, const char *section)
{
    // The returned object stays owned by root, and callers must not delete it.
    cJSON *sec = cJSON_GetObjectItemCaseSensitive(root, section);
    if (cJSON_IsObject(sec))
        return sec;
    cJSON *fresh = cJSON_CreateObject();
    if (fresh == NULL)
        return NULL;
    // Replacing by name: the replacement takes the key's name.
    cJSON_bool ok = sec != NULL ? cJSON_ReplaceItemInObjectCaseSensitive(root, section, fresh)
                                : cJSON_AddItemToObject(root, section, fresh);
    // A failed insertion leaves ownership of the new object here, so it is freed before giving up.
    if (!ok) {
        cJSON_Delete(fresh);
        return NULL;
    }
    return fresh;
}

// Takes ownership of item in every case: it ends up in obj or is deleted. That lets callers pass
// the results of SectionOf and MakeItem straight in without checking either for NULL.
static int PutItem(cJSON *obj, const char *key, cJSON *item)
{
    if (obj == NULL || item == NULL) {
        cJSON_Delete(item);
        return -1;
    }
    // cJSON_AddItemToObject does not look for an existing key and would leave two entries of the
    // same name, so a present key is replaced instead.
    cJSON_bool ok = cJSON_GetObjectItemCaseSensitive(obj, key) != NULL
                        ? cJSON_ReplaceItemInObjectCaseSensitive(obj, key, item)
                        : cJSON_AddItemToObject(obj, key, item);
    if (!ok) {
        cJSON_Delete(item);
        return -1;
    }
    return 0;
}

// Puts one value into the tree. INIT_CONFIG takes it from def and leaves the field in memory as it
// is; the other modes take it from the field. A later READ_CONFIG is what brings written defaults
// into the segment.
static int KeyPut(cJSON *root, const char *section, const char *key, const void *field, size_t size,
                  CfgDataType_E type, ConfigCtrl ctrl, const void *def)
{
    const void *src = ctrl == INIT_CONFIG ? def : field;
    if (src == NULL)
        return -1;
    return PutItem(SectionOf(root, section), key, MakeItem(src, size, type));
}

// Single entry for the table walk, so that reading and writing use the same list of keys and
// cannot drift apart. Both directions return 0 or -1.
static int KeyCtrl(cJSON *root, const char *section, const char *key, void *field, size_t size,
                   CfgDataType_E type, ConfigCtrl ctrl, const void *def)
{
    if (ctrl == READ_CONFIG)
        return KeyRead(root, section, key, field, size, type, def);
    return KeyPut(root, section, key, field, size, type, ctrl, def);
}

// ---- message tables on a parsed document --------------------------------------------

static void CopyHalf(char *dst, const cJSON *obj, const char *name)
{
    // Half a table row: a name or a rate, each 16 bytes. An absent or non-text member leaves the
    // half as the caller cleared it.
    const cJSON *s = cJSON_GetObjectItemCaseSensitive(obj, name);
    if (cJSON_IsString(s))
        PutText(dst, 16, s->valuestring);
}

// Reads or writes one whole table as a JSON array of objects. Unlike KeyPut, INIT_CONFIG also
// changes the table in memory, because the defaults are copied into it first and then written from
// there.
static int TableCtrl(cJSON *root, const char *section, const char *key, MsgManageConfig *table,
                     ConfigCtrl ctrl)
{
    if (ctrl == READ_CONFIG || ctrl == INIT_CONFIG)
        memcpy(table, DefaultMsgManageConfig, sizeof(DefaultMsgManageConfig));
    if (ctrl == READ_CONFIG) {
        const cJSON *sec = cJSON_GetObjectItemCaseSensitive(root, section);
        const cJSON *arr = cJSON_IsObject(sec) ? cJSON_GetObjectItemCaseSensitive(sec, key) : NULL;
        // No array is no error: the defaults copied above stand and the read still succeeds.
        if (!cJSON_IsArray(arr))
            return 0;
        int row = 0;
        const cJSON *el;
        // Elements are matched by position, not by MsgName. An array of three sets rows 0 to 2 and
        // leaves the later ones at their defaults; elements beyond the table are ignored.
        cJSON_ArrayForEach(el, arr) {
            if (row == MSG_MANAGE_ROWS)
                break;
            // Drops the default of this row, so an element without "MsgFreq" ends with an empty
            // rate, which MsgRowRateCode reports as invalid with code 0.
            memset(&table[row], 0, sizeof(table[row]));
            CopyHalf(table[row].MsgName, el, "MsgName");
            CopyHalf(table[row].MsgFreq, el, "MsgFreq");
            row++;
        }
        return 0;
    }
    cJSON *arr = cJSON_CreateArray();
    for (int row = 0; arr != NULL && row < MSG_MANAGE_ROWS; row++) {
        cJSON *el = cJSON_CreateObject();
        // An element that was not attached still belongs to this loop and is deleted here;
        // attached ones go with the array.
        if (el == NULL || !cJSON_AddItemToArray(arr, el)) {
            cJSON_Delete(el);
            break;
        }
        PutItem(el, "MsgName", MakeItem(table[row].MsgName, 16, StringTypeCfg));
        PutItem(el, "MsgFreq", MakeItem(table[row].MsgFreq, 16, StringTypeCfg));
    }
    // Also covers a failed array allocation, since PutItem turns a NULL item into -1.
    return PutItem(SectionOf(root, section), key, arr);
}

// ---- text front ends ---------------------------------------------------------------

// Parses text for a change: an empty text is a new object.
static cJSON *ParseForPut(const char *text)
{
    // Text that is not empty but does not parse to an object gives NULL, so the change is refused
    // instead of replacing the caller's content with a nearly empty document.
    if (text[0] == '\0')
        return cJSON_CreateObject();
    cJSON *root = cJSON_Parse(text);
    if (root != NULL && !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return NULL;
    }
    return root;
}

// Formatted print of root into text; the text is untouched when it does
// not fit.
static int PrintInto(cJSON *root, char *text, size_t textlen)
{
    char *out = cJSON_Print(root);
    if (out == NULL)
        return -1;
    size_t n = strlen(out);
    int rc = -1;
    // The terminator needs a byte too: 99 characters fit a 100-byte buffer, 100 do not.
    if (n < textlen) {
        memcpy(text, out, n + 1);
        rc = 0;
    }
    // cJSON_Print allocates through cJSON's hooks, which are malloc and free unless replaced;
    // custom hooks would need cJSON_free here.
    free(out);
    return rc;
}

// Handles one key of a JSON text held by the caller. READ_CONFIG changes only field; the other
// modes parse the text, set the key and print the whole document back, so the remaining keys
// survive. No semaphore is taken here, so a field in the shared segment needs the caller's lock.
int ConfigMsgCtrl(char *text, size_t textlen, const char *section, const char *key, void *field,
                  size_t size, CfgDataType_E type, ConfigCtrl ctrl, const void *def)
{
    if (section == NULL || key == NULL || field == NULL || type > SCharTypeCfg)
        return -1;
    if (ctrl == READ_CONFIG) {
        cJSON *root = text != NULL ? cJSON_Parse(text) : NULL;
        // Text that is not a JSON object fails before KeyRead runs, so def is not applied in this
        // case, unlike for a key missing from a valid object.
        if (!cJSON_IsObject(root)) {
            cJSON_Delete(root);
            return -1;
        }
        int rc = KeyRead(root, section, key, field, size, type, def);
        cJSON_Delete(root);
        return rc;
    }
    if (text == NULL || textlen == 0)
        return -1;
    cJSON *root = ParseForPut(text);
    if (root == NULL)
        return -1;
    int rc = KeyPut(root, section, key, field, size, type, ctrl, def);
    if (rc == 0)
        rc = PrintInto(root, text, textlen);
    cJSON_Delete(root);
    return rc;
}

// Counterpart of ConfigMsgCtrl for a message table. With valid pointers a read always returns 0,
// since TableCtrl puts defaults wherever the text gives nothing.
int MsgManageConfigCtrl(char *text, size_t textlen, const char *section, const char *key,
                        MsgManageConfig *table, ConfigCtrl ctrl)
{
    if (section == NULL || key == NULL || table == NULL)
        return -1;
    if (ctrl == READ_CONFIG) {
        cJSON *root = text != NULL ? cJSON_Parse(text) : NULL;
        TableCtrl(root, section, key, table, ctrl); // defaults even without a text
        cJSON_Delete(root);
        return 0;
    }
    if (text == NULL || textlen == 0)
        return -1;
    cJSON *root = ParseForPut(text);
    if (root == NULL)
        return -1;
    int rc = TableCtrl(root, section, key, table, ctrl);
    if (rc == 0)
        rc = PrintInto(root, text, textlen);
    cJSON_Delete(root);
    return rc;
}

// ---- files -------------------------------------------------------------------------

char *FileRead(const char *path)
{
    // The caller frees the returned text. NULL stands for a file that cannot be opened, an empty
    // one and a failed allocation alike.
    FILE *fp = PlatFopen(path, "rb");
    if (fp == NULL)
        return NULL;
    // Read to the end: files under /sys and /proc do not report their size.
    size_t cap = 4096, len = 0;
    char *buf = (char *)malloc(cap);
    while (buf != NULL) {
        // One byte is always held back for the terminator: the first pass asks for at most 4095 of
        // 4096 bytes. When those are used up the buffer doubles to 8192 and reading goes on until
        // fread returns 0.
        size_t n = fread(buf + len, 1, cap - len - 1, fp);
        len += n;
        if (n == 0 || ferror(fp))
            break;
        if (cap - len - 1 == 0) {
            char *more = (char *)realloc(buf, cap * 2);
            if (more == NULL) {
                free(buf);
                buf = NULL;
                break;
            }
            buf = more;
            cap *= 2;
        }
    }
    fclose(fp);
    if (buf == NULL || len == 0) {
        free(buf);
        return NULL;
    }
    buf[len] = '\0';
    return buf;
}

int FileWrite(const char *path, const char *text)
{
    return SafeWriteFile(path, text);
}

// Atomic replacement like SafeWriteFile, with the final mode set on the
// temporary file, so the file never exists with another mode.
int FileWriteMode(const char *path, const char *text, mode_t mode)
{
    char real[PATH_MAX];
    char tmp[PATH_MAX];
    // The temporary name is the final path plus a suffix, which keeps both in one directory and so
    // on one file system, as rename requires.
    if (PlatPath(path, real, sizeof(real)) != 0 ||
        snprintf(tmp, sizeof(tmp), "%s.XXXXXX", real) >= (int)sizeof(tmp))
        return -1;
    int fd = mkstemp(tmp);
    if (fd < 0) {
        LogWrite(LOG_ERROR, "open %s failed: %s\r\n", path, strerror(errno));
        return -1;
    }
    size_t len = strlen(text), done = 0;
    // mkstemp creates the file with access for the owner only. fchmod sets the wanted mode
    // exactly, without the umask, and the descriptor stays writable even when that mode is 0444.
    int ok = fchmod(fd, mode) == 0;
    while (ok && done < len) {
        // write may take only part of the data or be interrupted by a signal. The loop continues
        // at done, retries on EINTR and treats any other result of 0 or less as failure.
        ssize_t n = write(fd, text + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += (size_t)n;
    }
    // The data must be on the medium before the rename. Otherwise a power cut could leave the
    // final name pointing at an empty or partial file.
    ok = ok && fsync(fd) == 0;
    // close stands on the left so that it runs even after an earlier failure; its own error also
    // counts, as late write errors can show up there.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp, real) != 0) {
        LogWrite(LOG_ERROR, "write %s failed: %s\r\n", path, strerror(errno));
        unlink(tmp);
        return -1;
    }
    // The rename itself lives in the directory, so the directory is synced as well. A failure here
    // does not change the result, because the new file is already in place.
    char *slash = strrchr(real, '/');
    if (slash != NULL && slash != real) {
        *slash = '\0';
        int dfd = open(real, O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
    }
    return 0;
}

// ---- serial-number file ------------------------------------------------------------

static int ShadowRead(ReceiverConfig *cfg)
{
    char *text = FileRead(SHADOW_FILE_PATH);
    if (text == NULL)
        return -1;
    cJSON *root = cJSON_Parse(text);
    free(text);
    // A text that did not parse gives a NULL root, and the lookups then end in the warning below.
    const cJSON *dev = cJSON_GetObjectItemCaseSensitive(root, "DeviceInfo");
    const cJSON *sn = cJSON_IsObject(dev) ? cJSON_GetObjectItemCaseSensitive(dev, "SN") : NULL;
    const cJSON *hw = cJSON_IsObject(dev) ? cJSON_GetObjectItemCaseSensitive(dev, "HW") : NULL;
    int rc = -1;
    // Both or neither: a damaged file must not hide the configuration's copy.
    if (cJSON_IsString(sn) && cJSON_IsString(hw)) {
        PutText(cfg->device_info.serial_number, sizeof(cfg->device_info.serial_number),
                sn->valuestring);
        PutText(cfg->device_info.hardware_version, sizeof(cfg->device_info.hardware_version),
                hw->valuestring);
        rc = 0;
    } else {
        LogWrite(LOG_WARN, "%s holds no serial number and hardware version\r\n", SHADOW_FILE_PATH);
    }
    cJSON_Delete(root);
    return rc;
}

// Builds a fresh document from the segment. Nothing here tests root early: with NULL, SectionOf
// and PutItem free what they were given, and the check before printing turns it into -1.
static int ShadowWrite(const ReceiverConfig *cfg)
{
    cJSON *root = cJSON_CreateObject();
    cJSON *dev = SectionOf(root, "DeviceInfo");
    PutItem(dev, "SN", MakeItem(cfg->device_info.serial_number,
                                sizeof(cfg->device_info.serial_number), StringTypeCfg));
    PutItem(dev, "HW", MakeItem(cfg->device_info.hardware_version,
                                sizeof(cfg->device_info.hardware_version), StringTypeCfg));
    char text[SHADOW_TEXT_SIZE];
    memset(text, 0, sizeof(text));
    int rc = root != NULL && PrintInto(root, text, sizeof(text)) == 0 ? 0 : -1;
    cJSON_Delete(root);
    // Mode 0444 does not block later updates, since replacing by rename needs write permission on
    // the directory, not on the old file.
    if (rc == 0)
        rc = FileWriteMode(SHADOW_FILE_PATH, text, 0444);
    return rc;
}

// Reads or writes the serial-number file; every ctrl other than READ_CONFIG writes. A caller that
// already holds KorvoConfig.sem, as ConfigRead does, passes locked nonzero so that it is neither
// taken again nor released too early.
int ShadowFileCtrl(ConfigCtrl ctrl, int locked)
{
    ReceiverConfig *cfg = KorvoConfig.para;
    if (cfg == NULL)
        return -1;
    if (!locked && semaphore_p(KorvoConfig.sem) != 0)
        return -1;
    int rc = ctrl == READ_CONFIG ? ShadowRead(cfg) : ShadowWrite(cfg);
    if (!locked)
        semaphore_v(KorvoConfig.sem);
    return rc;
}

// ---- whole file ----------------------------------------------------------------------

// Text default of a key from the factory-settings file; "" without one.
static const char *FactoryText(const cJSON *factory, const char *section, const char *key)
{
    // The returned pointer leads into the factory tree, so that tree must live until the last use.
    // ConfigRead and ConfigWrite delete it only after AllKeysCtrl has finished.
    const cJSON *sec = cJSON_GetObjectItemCaseSensitive(factory, section);
    const cJSON *item = cJSON_IsObject(sec) ? cJSON_GetObjectItemCaseSensitive(sec, key) : NULL;
    return cJSON_IsString(item) ? item->valuestring : "";
}

static cJSON *LoadFactory(void)
{
    // The caller deletes the tree. NULL is an accepted result, as FactoryText then yields "" for
    // each key.
    char *text = FileRead(FACTORY_FILE_PATH);
    cJSON *root = text != NULL ? cJSON_Parse(text) : NULL;
    free(text);
    if (root == NULL)
        LogWrite(LOG_WARN, "%s missing or damaged: server and account defaults empty\r\n",
                 FACTORY_FILE_PATH);
    return root;
}

// Overwrites the text values of item, its children and the siblings after it, while key names
// stay. Call it before cJSON_Delete: freeing does not clear memory, and a plain memset just before
// a free may be optimised away, which OPENSSL_cleanse prevents.
void WipeJsonStrings(cJSON *item)
{
    for (; item != NULL; item = item->next) {
        if (cJSON_IsString(item) && item->valuestring != NULL)
            OPENSSL_cleanse(item->valuestring, strlen(item->valuestring));
        WipeJsonStrings(item->child);
    }
}

// Fetches one factory text without leaving copies behind: both the raw file text and the parsed
// values are wiped before they are freed. On failure out holds an empty string, provided it has
// room for one.
int FactoryDefaultText(const char *section, const char *key, char *out, size_t len)
{
    if (out == NULL || len == 0)
        return -1;
    out[0] = '\0';
    char *text = FileRead(FACTORY_FILE_PATH);
    cJSON *root = text != NULL ? cJSON_Parse(text) : NULL;
    if (text != NULL) {
        OPENSSL_cleanse(text, strlen(text));
        free(text);
    }
    const cJSON *sec = cJSON_GetObjectItemCaseSensitive(root, section);
    const cJSON *item = cJSON_IsObject(sec) ? cJSON_GetObjectItemCaseSensitive(sec, key) : NULL;
    int rc = -1;
    // A value that does not fit is refused, not cut: 8 characters need len of at least 9.
    if (cJSON_IsString(item) && strlen(item->valuestring) < len) {
        memcpy(out, item->valuestring, strlen(item->valuestring) + 1);
        rc = 0;
    }
    WipeJsonStrings(root);
    cJSON_Delete(root);
    return rc;
}

// Holds a numeric default in the field's own type, so that its address can serve as def for
// KeyRead and MakeItem. The member written must match the type handed to KeyCtrl.
typedef union {
    uint8_t u8;
    int8_t s8;
    uint16_t u16;
    int32_t i32;
    double d;
} CfgNumber;

// Walks all table keys, then the message tables, and returns how many failed. In a read a failed
// key has received its default; in a write ConfigWrite treats any failure as a reason not to save.
// The caller must hold KorvoConfig.sem.
static int AllKeysCtrl(cJSON *root, ReceiverConfig *cfg, ConfigCtrl ctrl, const cJSON *factory,
                       int log_missing)
{
    unsigned char *base = (unsigned char *)cfg;
    int missing = 0;
    for (const CfgKey &k : kCfgKeys) {
        CfgNumber num;
        const void *def = &num;
        switch (k.type) {
        case StringTypeCfg:
            // Text defaults bypass num and point directly at the literal or into the factory tree.
            def = k.factory ? FactoryText(factory, k.section, k.key) : k.str;
            break;
        case DoubleTypeCfg:
            num.d = k.num;
            break;
        case IntTypeCfg:
            num.i32 = (int32_t)k.num;
            break;
        case ShortTypeCfg:
            num.u16 = (uint16_t)k.num;
            break;
        case SCharTypeCfg:
            num.s8 = (int8_t)k.num;
            break;
        default:
            num.u8 = (uint8_t)k.num;
            break;
        }
        if (KeyCtrl(root, k.section, k.key, base + k.offset, k.size, k.type, ctrl, def) != 0) {
            missing++;
            // Logging is off when there was no usable file, where one warning replaces a line for
            // each key.
            if (ctrl == READ_CONFIG && log_missing)
                LogWrite(LOG_WARN, "%s: %s/%s missing or invalid, default used\r\n",
                         CONFIG_FILE_PATH, k.section, k.key);
        }
    }
    for (const MsgTableKey &t : kMsgTables) {
        if (TableCtrl(root, "MsgManage", t.key, (MsgManageConfig *)(base + t.offset), ctrl) != 0)
            missing++;
    }
    return missing;
}

static int DeviceInfoCtrl(cJSON *root, ReceiverConfig *cfg, ConfigCtrl ctrl)
{
    // The serial number and hardware version are never defaulted.
    ConfigCtrl c = ctrl == INIT_CONFIG ? WRITE_CONFIG : ctrl;
    int rc = KeyCtrl(root, "DeviceInfo", "SN", cfg->device_info.serial_number,
                     sizeof(cfg->device_info.serial_number), StringTypeCfg, c, NULL);
    if (KeyCtrl(root, "DeviceInfo", "HW", cfg->device_info.hardware_version,
                sizeof(cfg->device_info.hardware_version), StringTypeCfg, c, NULL) != 0)
        rc = -1;
    return rc;
}

// Loads the segment from the configuration file. A result of -1 does not mean an empty segment:
// without a usable file the defaults are still loaded.
static int ConfigRead(ReceiverConfig *cfg)
{
    char *text = FileRead(CONFIG_FILE_PATH);
    cJSON *root = text != NULL ? cJSON_Parse(text) : NULL;
    free(text);
    if (root != NULL && !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        root = NULL;
    }
    // No usable file is a file with every key missing: the unit runs on its
    // defaults rather than on a zeroed segment.
    int usable = root != NULL;
    if (!usable) {
        LogWrite(LOG_WARN, "%s missing or damaged: defaults used\r\n", CONFIG_FILE_PATH);
        root = cJSON_CreateObject();
    }
    // Both larger files are read and parsed before the semaphore is taken, which keeps their disk
    // time out of the locked section.
    cJSON *factory = LoadFactory();

    if (semaphore_p(KorvoConfig.sem) != 0) {
        cJSON_Delete(root);
        cJSON_Delete(factory);
        return -1;
    }
    // The separate file comes first; the copy in the configuration counts only when that file
    // fails. The 1 says that the semaphore is already held.
    if (ShadowFileCtrl(READ_CONFIG, 1) != 0 && usable)
        DeviceInfoCtrl(root, cfg, READ_CONFIG);
    // root is NULL here only when even an empty object could not be allocated; the table settings
    // then stay as they are.
    if (root != NULL)
        AllKeysCtrl(root, cfg, READ_CONFIG, factory, usable);
    semaphore_v(KorvoConfig.sem);

    int rc = usable ? 0 : -1;
    cJSON_Delete(root);
    cJSON_Delete(factory);
    return rc;
}

// Writes the whole file from a new, empty document, so keys that are in neither table nor in
// DeviceInfoCtrl disappear from it. Only INIT_CONFIG needs the factory texts.
static int ConfigWrite(ReceiverConfig *cfg, ConfigCtrl ctrl)
{
    cJSON *factory = ctrl == INIT_CONFIG ? LoadFactory() : NULL;
    cJSON *root = cJSON_CreateObject();
    // The order matters: with no root the semaphore is not taken, so this exit has nothing to
    // release.
    if (root == NULL || semaphore_p(KorvoConfig.sem) != 0) {
        cJSON_Delete(root);
        cJSON_Delete(factory);
        return -1;
    }
    int rc = 0;
    if (DeviceInfoCtrl(root, cfg, ctrl) != 0 || AllKeysCtrl(root, cfg, ctrl, factory, 0) != 0)
        rc = -1;
    memset(WriteFileData, 0, sizeof(WriteFileData));
    // Printing into the fixed buffer fails when the document is too long. As with any earlier
    // failure, the old file then stays untouched.
    if (rc == 0 && !cJSON_PrintPreallocated(root, WriteFileData, (int)sizeof(WriteFileData), 1)) {
        LogWrite(LOG_ERROR, "%s does not fit %d bytes: not written\r\n", CONFIG_FILE_PATH,
                 (int)sizeof(WriteFileData));
        rc = -1;
    }
    // Written before the semaphore is released: the buffer is shared and
    // two writers must land in the order they took the segment.
    if (rc == 0)
        rc = FileWrite(CONFIG_FILE_PATH, WriteFileData);
    semaphore_v(KorvoConfig.sem);
    cJSON_Delete(root);
    cJSON_Delete(factory);
    return rc;
}

int ConfigFileCtrl(ConfigCtrl ctrl)
{
    ReceiverConfig *cfg = KorvoConfig.para;
    if (cfg == NULL)
        return -1;
    if (ctrl == READ_CONFIG)
        return ConfigRead(cfg);
    if (ctrl == WRITE_CONFIG || ctrl == INIT_CONFIG)
        return ConfigWrite(cfg, ctrl);
    return -1;
}

// ---- message rates ---------------------------------------------------------------------

int MsgRowRateCode(const MsgManageConfig *table, int row, int *code)
{
    *code = 0;
    if (table == NULL || row < 0 || row >= MSG_MANAGE_ROWS)
        return -1;
    // The stored text may fill its field without a terminator, so it is copied to a buffer one
    // byte longer before strstr and strtod see it.
    char freq[sizeof(table[row].MsgFreq) + 1];
    size_t n = strnlen(table[row].MsgFreq, sizeof(table[row].MsgFreq));
    memcpy(freq, table[row].MsgFreq, n);
    freq[n] = '\0';
    // Words are looked for before numbers. Code 0 means off, a positive code counts messages per
    // second, a negative one is the interval in seconds, and -128 also stands for "onchanged".
    if (strstr(freq, "off") != NULL)
        return 0;
    if (strstr(freq, "onchanged") != NULL) {
        *code = -128;
        return 0;
    }
    char *end = NULL;
    double s = strtod(freq, &end);
    // Rejects text without a leading number as well as zero, negative and non-finite intervals;
    // code stays 0 from the start of the function.
    if (end == freq || !isfinite(s) || s <= 0)
        return -1;
    // The stored text has six decimals ("0.166667" for 6 per second, read
    // back as 5.99999): a quotient just below a whole number is that number.
    double c = s > 1 ? -floor(s) : floor(1 / s + 0.01);
    // A rate code is one signed byte.
    *code = c < -128 ? -128 : c > 127 ? 127 : (int)c;
    return 0;
}

// Rate code for callers without error handling: invalid input gives 0, the code for off. The
// warning is for unreadable text only, since a bad table or row has no text to show; %.16s keeps
// the print inside an unterminated field.
int GetMsgIntervalByWeb(const MsgManageConfig *table, int row)
{
    int code;
    if (MsgRowRateCode(table, row, &code) != 0 && table != NULL && row >= 0 && row < MSG_MANAGE_ROWS)
        LogWrite(LOG_WARN, "message rate \"%.16s\" is no positive number: output off\r\n", table[row].MsgFreq);
    return code;
}

// Inverse of MsgRowRateCode: -5 becomes "5.000000", 5 becomes "0.200000", 6 becomes "0.166667" and
// 0 becomes "off". out must have 16 bytes. The result is 1 in every case and carries no status.
int MsgIntervalConvertByWeb(int code, char *out)
{
    if (out == NULL)
        return 1;
    if (code < 0)
        snprintf(out, 16, "%f", (double)-code);
    else if (code >= 1)
        snprintf(out, 16, "%f", 1.0 / code);
    else
        snprintf(out, 16, "off");
    return 1;
}

// Sets the rate of one message in the table only; a later WRITE_CONFIG is needed to persist it.
// The result is 1 whether or not a row matched.
int EditNmeaFreq(MsgManageConfig *table, const char *name, int code)
{
    if (table == NULL || name == NULL)
        return 1;
    size_t len = strlen(name);
    for (int row = 0; row < MSG_MANAGE_ROWS; row++) {
        char rowname[sizeof(table[row].MsgName) + 1];
        size_t n = strnlen(table[row].MsgName, sizeof(table[row].MsgName));
        memcpy(rowname, table[row].MsgName, n);
        rowname[n] = '\0';
        // Compares only the length of name, ignoring case, so name may be a prefix and the first
        // matching row wins. With the default rows "rtcmv3.2" hits its own row because that
        // precedes "rtcmv3.2_msm5"; the opposite order would hit the longer one.
        if (strncasecmp(rowname, name, len) == 0) {
            char text[16];
            MsgIntervalConvertByWeb(code, text);
            PutText(table[row].MsgFreq, sizeof(table[row].MsgFreq), text);
            break;
        }
    }
    return 1;
}
