// Records of the three shared-memory segments. The web-configuration process
// maps the same bytes, so every layout here is fixed: the static_asserts at
// the end of each record pin its size and field offsets.
#ifndef COMMON_SHAREDMEMORY_SHAREDMEMORY_TYPES_H
#define COMMON_SHAREDMEMORY_SHAREDMEMORY_TYPES_H

#include <stddef.h>
#include <stdint.h>

// ---- shared small records (natural alignment) --------------------------------

typedef struct tag_Coordinates_s {
    // The 8-byte alignment of double sets this layout: each one-byte flag is followed by seven
    // padding bytes, so the members fall at 0, 8, 16, 24, 32 and 40 and the size rounds up to 48.
    // An ABI that aligns double to 4 inside structs would give 36 bytes and stop at the asserts.
    double Longitude;
    uint8_t LonDirection;
    double Latitude;
    uint8_t LatDirection;
    double Elevation;
    uint8_t Available;
} Coordinates;
static_assert(sizeof(Coordinates) == 48, "Coordinates");
static_assert(offsetof(Coordinates, Longitude) == 0, "Coordinates.Longitude");
static_assert(offsetof(Coordinates, LonDirection) == 8, "Coordinates.LonDirection");
static_assert(offsetof(Coordinates, Latitude) == 16, "Coordinates.Latitude");
static_assert(offsetof(Coordinates, LatDirection) == 24, "Coordinates.LatDirection");
static_assert(offsetof(Coordinates, Elevation) == 32, "Coordinates.Elevation");
static_assert(offsetof(Coordinates, Available) == 40, "Coordinates.Available");

// Two plain char arrays need no alignment, so rows sit 32 bytes apart with no gaps, even in tables
// at arbitrary offsets of the packed ReceiverConfig.
typedef struct tag_MsgManageConfig_s {
    char MsgName[16];
    char MsgFreq[16];
} MsgManageConfig;
static_assert(sizeof(MsgManageConfig) == 32, "MsgManageConfig");
static_assert(offsetof(MsgManageConfig, MsgFreq) == 16, "MsgManageConfig.MsgFreq");

// Sets the length of all six message tables in ReceiverConfig. At 32 bytes a row each table takes
// 640 bytes, so one more row would move every table after the first, and resv with them, and the
// peer would read the wrong bytes.
#define MSG_MANAGE_ROWS 20

// ---- configuration segment: sub-records with natural alignment ------------------

typedef struct tag_DeviceInfo_s {
    // Fifteen bytes leave 14 characters when a NUL is stored. A field filled to the end runs
    // straight into hardware_version, so read these texts with a bound, as ShmCopyText does with
    // its width argument.
    char serial_number[15];
    char hardware_version[9];
    char software_version[64];
    char gnss_version[64];
    char radio_version[64];
    char display_version[64];
    // Spare room from 280 to 791. A new field can take its bytes from here if the array shrinks by
    // the same amount; adding one without that would shift device_status and all that follows it
    // in the segment.
    uint8_t reserved[512];
} DeviceInfo;
static_assert(sizeof(DeviceInfo) == 792, "DeviceInfo");
static_assert(offsetof(DeviceInfo, hardware_version) == 15, "DeviceInfo.hardware_version");
static_assert(offsetof(DeviceInfo, software_version) == 24, "DeviceInfo.software_version");
static_assert(offsetof(DeviceInfo, gnss_version) == 88, "DeviceInfo.gnss_version");
static_assert(offsetof(DeviceInfo, radio_version) == 152, "DeviceInfo.radio_version");
static_assert(offsetof(DeviceInfo, display_version) == 216, "DeviceInfo.display_version");
static_assert(offsetof(DeviceInfo, reserved) == 280, "DeviceInfo.reserved");

typedef struct tag_RadioInfo_s {
    char frequency_buf[8];
    uint8_t WorkMode;
    uint8_t Protocol;
    uint8_t Power;
    uint8_t sw;
    uint8_t ModulationMode;
    uint8_t RelayStatus;
    uint8_t BoardType;
    uint32_t AirBaudrate;
    char Version[7];
} RadioInfo_S;
static_assert(sizeof(RadioInfo_S) == 28, "RadioInfo_S");
static_assert(offsetof(RadioInfo_S, WorkMode) == 8, "RadioInfo_S.WorkMode");
static_assert(offsetof(RadioInfo_S, Protocol) == 9, "RadioInfo_S.Protocol");
static_assert(offsetof(RadioInfo_S, Power) == 10, "RadioInfo_S.Power");
static_assert(offsetof(RadioInfo_S, sw) == 11, "RadioInfo_S.sw");
static_assert(offsetof(RadioInfo_S, ModulationMode) == 12, "RadioInfo_S.ModulationMode");
static_assert(offsetof(RadioInfo_S, RelayStatus) == 13, "RadioInfo_S.RelayStatus");
static_assert(offsetof(RadioInfo_S, BoardType) == 14, "RadioInfo_S.BoardType");
static_assert(offsetof(RadioInfo_S, AirBaudrate) == 16, "RadioInfo_S.AirBaudrate");
static_assert(offsetof(RadioInfo_S, Version) == 20, "RadioInfo_S.Version");

typedef struct tag_MsgCfgPara_s {
    uint16_t MsgID;
    // The signed byte bounds the rate: 5 means a message every 200 ms, -30 one every 30 seconds,
    // and the slowest setting is -128. One padding byte follows so that time lands on 4.
    int8_t Interval; // > 0 times per second, <= 0 one every -Interval seconds
    uint32_t time;
    uint8_t Available;
} MsgCfgPara;
static_assert(sizeof(MsgCfgPara) == 12, "MsgCfgPara");
static_assert(offsetof(MsgCfgPara, Interval) == 2, "MsgCfgPara.Interval");
static_assert(offsetof(MsgCfgPara, time) == 4, "MsgCfgPara.time");
static_assert(offsetof(MsgCfgPara, Available) == 8, "MsgCfgPara.Available");

// Two bytes with no alignment need of their own; the padding that RecordDSPara adds after them
// comes from MsgCfgPara, which must start on a multiple of four.
typedef struct tag_RecordDSSwitch_s {
    uint8_t Enable;
    uint8_t Type;
} RecordDSSwitch;

// The switch takes 2 bytes plus 2 of padding, the 15 EPH rows of 12 bytes run from 4 to 184, and
// the 12 Custom rows end at 328. Changing either row count resizes RecordFileConfig and moves what
// follows it in ReceiverConfig.
typedef struct tag_RecordDataStreamPara_s {
    RecordDSSwitch Switch;
    MsgCfgPara EPH[15];
    MsgCfgPara Custom[12];
} RecordDSPara;
static_assert(sizeof(RecordDSPara) == 328, "RecordDSPara");
static_assert(offsetof(RecordDSPara, EPH) == 4, "RecordDSPara.EPH");
static_assert(offsetof(RecordDSPara, Custom) == 184, "RecordDSPara.Custom");

typedef struct tag_RecordFileConfig {
    char RecFolderName[16];
    char StationName[64];
    uint8_t FileType;
    uint8_t RecMode;
    // Six padding bytes precede this double, since RecMode ends at 82 and the next multiple of
    // eight is 88.
    double RecInterval;
    // Whole MiB, while RecFreeSpace is a double in the same unit. The four bytes after this field
    // are padding that brings RecFreeSpace to 104.
    uint32_t RecMaxSpace;  // MiB
    double RecFreeSpace;   // MiB
    uint8_t RecCircular;
    RecordDSPara RecDSPara;
} RecordFileConfig;
static_assert(sizeof(RecordFileConfig) == 448, "RecordFileConfig");
static_assert(offsetof(RecordFileConfig, StationName) == 16, "RecordFileConfig.StationName");
static_assert(offsetof(RecordFileConfig, FileType) == 80, "RecordFileConfig.FileType");
static_assert(offsetof(RecordFileConfig, RecMode) == 81, "RecordFileConfig.RecMode");
static_assert(offsetof(RecordFileConfig, RecInterval) == 88, "RecordFileConfig.RecInterval");
static_assert(offsetof(RecordFileConfig, RecMaxSpace) == 96, "RecordFileConfig.RecMaxSpace");
static_assert(offsetof(RecordFileConfig, RecFreeSpace) == 104, "RecordFileConfig.RecFreeSpace");
static_assert(offsetof(RecordFileConfig, RecCircular) == 112, "RecordFileConfig.RecCircular");
static_assert(offsetof(RecordFileConfig, RecDSPara) == 116, "RecordFileConfig.RecDSPara");

// The four 33-byte texts each hold 32 characters and a NUL, which matches the 32-byte limit of an
// SSID. They end at 134, so two padding bytes come before Ip at 136.
typedef struct tag_WifiConfig_s {
    uint8_t sw;
    uint8_t mode;
    char ApSsid[33];
    char ApPwd[33];
    char StaSsid[33];
    char StaPwd[33];
    uint32_t Ip[4];
    uint32_t channel;
} WifiConfig;
static_assert(sizeof(WifiConfig) == 156, "WifiConfig");
static_assert(offsetof(WifiConfig, mode) == 1, "WifiConfig.mode");
static_assert(offsetof(WifiConfig, ApSsid) == 2, "WifiConfig.ApSsid");
static_assert(offsetof(WifiConfig, ApPwd) == 35, "WifiConfig.ApPwd");
static_assert(offsetof(WifiConfig, StaSsid) == 68, "WifiConfig.StaSsid");
static_assert(offsetof(WifiConfig, StaPwd) == 101, "WifiConfig.StaPwd");
static_assert(offsetof(WifiConfig, Ip) == 136, "WifiConfig.Ip");
static_assert(offsetof(WifiConfig, channel) == 152, "WifiConfig.channel");

typedef struct tag_BoardSBAS_s {
    uint8_t Board_SBAS_Enable;
    uint8_t Board_SBAS_Mode;
} BoardSBASInfo;
static_assert(sizeof(BoardSBASInfo) == 2, "BoardSBASInfo");
static_assert(offsetof(BoardSBASInfo, Board_SBAS_Mode) == 1, "BoardSBASInfo.Board_SBAS_Mode");

// Two padding bytes separate the single-byte fields from the 32-bit time at 4. Code that fills
// this record byte by byte has to step over them.
typedef struct tag_BoardPPP_s {
    uint8_t Board_PPP_stat;
    uint8_t Board_PPP_source;
    uint32_t Board_PPP_to_rtk_time;
} BoardPPPInfo;
static_assert(sizeof(BoardPPPInfo) == 8, "BoardPPPInfo");
static_assert(offsetof(BoardPPPInfo, Board_PPP_source) == 1, "BoardPPPInfo.Board_PPP_source");
static_assert(offsetof(BoardPPPInfo, Board_PPP_to_rtk_time) == 4, "BoardPPPInfo.Board_PPP_to_rtk_time");

// ---- configuration segment: byte-packed sub-records ------------------------------

#pragma pack(push, 1)

typedef struct tag_DeviceStatus_s {
    // Held as a byte because an enum member would normally be as wide as an int and would push
    // data_link and station_pos along.
    uint8_t work_mode; // WORKMODE_TYPE
    // The DATALINK_ENTRY values are not contiguous: 0 to 5, then 9. A plain check against the
    // largest value would let 6, 7 and 8 through.
    uint8_t data_link; // DATALINK_ENTRY
    Coordinates station_pos;
    uint8_t reserved[512];
} DeviceStatus;

typedef struct tag_AntennaConfig {
    char RinexName[10];
    char CurAntType[21];
    // GNSSConfig.Antheight counts whole millimetres instead, so 1.85 here corresponds to 1850
    // there and a copy between the two has to scale by 1000. Packing leaves this double at offset
    // 31, so copy it out rather than read it through a double pointer.
    double High; // metres
    uint8_t MeasurementType;
    double LastHigh;
    uint8_t LastMeasurementType;
} AntennaConfig;

// All members are byte-sized, so the packing changes nothing here. Both texts hold 31 characters
// when NUL-terminated.
typedef struct tag_BT_NameMac_s {
    uint8_t BT_sw;
    char name[32];
    char mac[32];
} BT_NameMac;

// Packed to 6 bytes where natural alignment would give 12. The two ports in ReceiverConfig
// therefore take 12 bytes in all, and the second port's Baudrate starts at 2100 + 6 + 1 = 2107, an
// odd offset.
typedef struct tag_SerialPortConfig_s {
    uint8_t Enable;
    uint32_t Baudrate;
    uint8_t Verify;
} SerialPortConfig;

typedef struct tag_GNSSConfig_s {
    uint8_t MoothFunc;
    // Four bytes at an odd offset, so a read without the semaphore could mix old and new bytes.
    // The lock-free peek functions suit the one-byte switches of this record, not this field or
    // Antheight.
    uint32_t MaskAngle; // degrees
    uint8_t gps_enable;
    uint8_t bd2_enable;
    uint8_t bd3_enable;
    uint8_t glo_enable;
    uint8_t gal_enable;
    uint8_t sbas_enable;
    uint8_t qzss_enable;
    uint8_t irnss_enable;
    uint8_t AutoPowerOn;
    uint32_t Antheight; // millimetres
    uint8_t RTKdeadreckon;
    uint8_t RtkFixMode;
    uint8_t GnssDataSaveMode;
} GNSSConfig;

// Text capacities with a NUL are 32 characters for apn and 16 each for uname and upwd. A longer
// value has to be refused or cut before it is stored, or it would spill into the next field.
typedef struct tag_DataCallConfig_s {
    char apn[33];
    char uname[17];
    char upwd[17];
    uint8_t enable;
} DataCallConfig;

typedef struct tag_EthTCPConfig {
    uint8_t Enable;
    uint32_t WorkMode;
    // TCP port numbers need 16 bits but the field has 32, so check the range before narrowing:
    // 65616 cut to 16 bits would silently become port 80.
    uint32_t LocalPort;
    char ServerIP[64];
    uint32_t ServerPort;
    uint8_t EncryptFlag;
    char PassWord[64];
    uint16_t MaxConNum;
} EthTCPConfig;

// Close to NtripServerConfig but not interchangeable with it: the server record has a Version byte
// after Enable, so its address, port and login texts each sit one byte later. Copy between the two
// by field, not as one block.
typedef struct tag_NtripClientConfig_s {
    uint8_t Enable;
    char ServerIP[64];
    uint32_t ServerPort;
    char UserName[64];
    char UserPwd[64];
    char MountPoint[64];
    uint8_t IsTaleso;
} NtripClientConfig;

typedef struct tag_NtripServerConfig_s {
    uint8_t Enable;
    uint8_t Version;
    char CasterIP[64];
    // At offset 66, against 65 for ServerPort in the client record.
    uint32_t CasterPort;
    char UserName[64];
    char UserPwd[64];
    char MountPoint[64];
    uint8_t Type;
} NtripServerConfig;

// Packed at the top level only; the sub-records above keep their own layout.
typedef struct tag_ReceiverConfig {
    // Members follow one another with no gaps, so each offset is the sum of the sizes before it:
    // 792, then 792 + 562 = 1354, then 1354 + 28 = 1382. Resizing any member moves all later ones,
    // which is why new fields belong in the reserved areas.
    DeviceInfo device_info;
    DeviceStatus device_status;
    // Starts at 1354, not a multiple of four, so AirBaudrate lies at 1370. A RadioInfo_S pointer
    // into the segment would break the alignment that type assumes; copy the record into a local
    // one and work on that.
    RadioInfo_S radio_info;
    // The same holds here: the record contains doubles but starts at 1382, so its members are
    // aligned only in a local copy.
    RecordFileConfig record_file_config;
    AntennaConfig antenna;
    WifiConfig wifi;
    BT_NameMac bt;
    SerialPortConfig COM[2];
    GNSSConfig gnss_config;
    char StationID[16];
    DataCallConfig DataCall_C;
    // Two records of 144 bytes, from 2217 to 2505; the second starts at 2361.
    EthTCPConfig TCP[2];
    NtripClientConfig NtripClientInfo;
    NtripServerConfig NtripServerInfo;
    BoardSBASInfo SbasInfo;
    BoardPPPInfo PppInfo;
    // Six tables of 640 bytes stand back to back from here, so row r of table n, both counted from
    // 0, is at 3040 + 640n + 32r. Row 3 of Tcp1MsgManageConfig (n = 2) is at 4416.
    MsgManageConfig Com1MsgManageConfig[MSG_MANAGE_ROWS];
    MsgManageConfig Com2MsgManageConfig[MSG_MANAGE_ROWS];
    MsgManageConfig Tcp1MsgManageConfig[MSG_MANAGE_ROWS];
    MsgManageConfig Tcp2MsgManageConfig[MSG_MANAGE_ROWS];
    MsgManageConfig NsMsgManageConfig[MSG_MANAGE_ROWS];
    MsgManageConfig RadioMsgManageConfig[MSG_MANAGE_ROWS];
    // Closes the segment: 6880 + 512 = 7392. Growth taken from here leaves the segment size and
    // all earlier offsets alone.
    uint8_t resv[512];
} ReceiverConfig;

#pragma pack(pop)

// Proves that the packing took effect. With natural alignment station_pos would start at 8 and the
// record would be 568 bytes.
static_assert(sizeof(DeviceStatus) == 562, "DeviceStatus");
static_assert(offsetof(DeviceStatus, data_link) == 1, "DeviceStatus.data_link");
static_assert(offsetof(DeviceStatus, station_pos) == 2, "DeviceStatus.station_pos");
static_assert(offsetof(DeviceStatus, reserved) == 50, "DeviceStatus.reserved");

// Without packing the record would be 64 bytes, with High at 32 and LastHigh at 48.
static_assert(sizeof(AntennaConfig) == 49, "AntennaConfig");
static_assert(offsetof(AntennaConfig, CurAntType) == 10, "AntennaConfig.CurAntType");
static_assert(offsetof(AntennaConfig, High) == 31, "AntennaConfig.High");
static_assert(offsetof(AntennaConfig, MeasurementType) == 39, "AntennaConfig.MeasurementType");
static_assert(offsetof(AntennaConfig, LastHigh) == 40, "AntennaConfig.LastHigh");
static_assert(offsetof(AntennaConfig, LastMeasurementType) == 48, "AntennaConfig.LastMeasurementType");

static_assert(sizeof(BT_NameMac) == 65, "BT_NameMac");
static_assert(offsetof(BT_NameMac, name) == 1, "BT_NameMac.name");
static_assert(offsetof(BT_NameMac, mac) == 33, "BT_NameMac.mac");

static_assert(sizeof(SerialPortConfig) == 6, "SerialPortConfig");
static_assert(offsetof(SerialPortConfig, Baudrate) == 1, "SerialPortConfig.Baudrate");
static_assert(offsetof(SerialPortConfig, Verify) == 5, "SerialPortConfig.Verify");

// Natural alignment would give 28 bytes, with gaps before MaskAngle and Antheight.
static_assert(sizeof(GNSSConfig) == 21, "GNSSConfig");
static_assert(offsetof(GNSSConfig, MaskAngle) == 1, "GNSSConfig.MaskAngle");
static_assert(offsetof(GNSSConfig, gps_enable) == 5, "GNSSConfig.gps_enable");
static_assert(offsetof(GNSSConfig, bd2_enable) == 6, "GNSSConfig.bd2_enable");
static_assert(offsetof(GNSSConfig, bd3_enable) == 7, "GNSSConfig.bd3_enable");
static_assert(offsetof(GNSSConfig, glo_enable) == 8, "GNSSConfig.glo_enable");
static_assert(offsetof(GNSSConfig, gal_enable) == 9, "GNSSConfig.gal_enable");
static_assert(offsetof(GNSSConfig, sbas_enable) == 10, "GNSSConfig.sbas_enable");
static_assert(offsetof(GNSSConfig, qzss_enable) == 11, "GNSSConfig.qzss_enable");
static_assert(offsetof(GNSSConfig, irnss_enable) == 12, "GNSSConfig.irnss_enable");
static_assert(offsetof(GNSSConfig, AutoPowerOn) == 13, "GNSSConfig.AutoPowerOn");
static_assert(offsetof(GNSSConfig, Antheight) == 14, "GNSSConfig.Antheight");
static_assert(offsetof(GNSSConfig, RTKdeadreckon) == 18, "GNSSConfig.RTKdeadreckon");
static_assert(offsetof(GNSSConfig, RtkFixMode) == 19, "GNSSConfig.RtkFixMode");
static_assert(offsetof(GNSSConfig, GnssDataSaveMode) == 20, "GNSSConfig.GnssDataSaveMode");

static_assert(sizeof(DataCallConfig) == 68, "DataCallConfig");
static_assert(offsetof(DataCallConfig, uname) == 33, "DataCallConfig.uname");
static_assert(offsetof(DataCallConfig, upwd) == 50, "DataCallConfig.upwd");
static_assert(offsetof(DataCallConfig, enable) == 67, "DataCallConfig.enable");

static_assert(sizeof(EthTCPConfig) == 144, "EthTCPConfig");
static_assert(offsetof(EthTCPConfig, WorkMode) == 1, "EthTCPConfig.WorkMode");
static_assert(offsetof(EthTCPConfig, LocalPort) == 5, "EthTCPConfig.LocalPort");
static_assert(offsetof(EthTCPConfig, ServerIP) == 9, "EthTCPConfig.ServerIP");
static_assert(offsetof(EthTCPConfig, ServerPort) == 73, "EthTCPConfig.ServerPort");
static_assert(offsetof(EthTCPConfig, EncryptFlag) == 77, "EthTCPConfig.EncryptFlag");
static_assert(offsetof(EthTCPConfig, PassWord) == 78, "EthTCPConfig.PassWord");
static_assert(offsetof(EthTCPConfig, MaxConNum) == 142, "EthTCPConfig.MaxConNum");

static_assert(sizeof(NtripClientConfig) == 262, "NtripClientConfig");
static_assert(offsetof(NtripClientConfig, ServerIP) == 1, "NtripClientConfig.ServerIP");
static_assert(offsetof(NtripClientConfig, ServerPort) == 65, "NtripClientConfig.ServerPort");
static_assert(offsetof(NtripClientConfig, UserName) == 69, "NtripClientConfig.UserName");
static_assert(offsetof(NtripClientConfig, UserPwd) == 133, "NtripClientConfig.UserPwd");
static_assert(offsetof(NtripClientConfig, MountPoint) == 197, "NtripClientConfig.MountPoint");
static_assert(offsetof(NtripClientConfig, IsTaleso) == 261, "NtripClientConfig.IsTaleso");

static_assert(sizeof(NtripServerConfig) == 263, "NtripServerConfig");
static_assert(offsetof(NtripServerConfig, Version) == 1, "NtripServerConfig.Version");
static_assert(offsetof(NtripServerConfig, CasterIP) == 2, "NtripServerConfig.CasterIP");
static_assert(offsetof(NtripServerConfig, CasterPort) == 66, "NtripServerConfig.CasterPort");
static_assert(offsetof(NtripServerConfig, UserName) == 70, "NtripServerConfig.UserName");
static_assert(offsetof(NtripServerConfig, UserPwd) == 134, "NtripServerConfig.UserPwd");
static_assert(offsetof(NtripServerConfig, MountPoint) == 198, "NtripServerConfig.MountPoint");
static_assert(offsetof(NtripServerConfig, Type) == 262, "NtripServerConfig.Type");

// The size alone would not reveal a swap of equal members: exchanging Com1MsgManageConfig and
// Com2MsgManageConfig still gives 7392. The offset checks below catch that.
static_assert(sizeof(ReceiverConfig) == 7392, "ReceiverConfig");
static_assert(offsetof(ReceiverConfig, device_info) == 0, "ReceiverConfig.device_info");
static_assert(offsetof(ReceiverConfig, device_status) == 792, "ReceiverConfig.device_status");
static_assert(offsetof(ReceiverConfig, radio_info) == 1354, "ReceiverConfig.radio_info");
static_assert(offsetof(ReceiverConfig, record_file_config) == 1382, "ReceiverConfig.record_file_config");
static_assert(offsetof(ReceiverConfig, antenna) == 1830, "ReceiverConfig.antenna");
static_assert(offsetof(ReceiverConfig, wifi) == 1879, "ReceiverConfig.wifi");
static_assert(offsetof(ReceiverConfig, bt) == 2035, "ReceiverConfig.bt");
static_assert(offsetof(ReceiverConfig, COM) == 2100, "ReceiverConfig.COM");
static_assert(offsetof(ReceiverConfig, gnss_config) == 2112, "ReceiverConfig.gnss_config");
static_assert(offsetof(ReceiverConfig, StationID) == 2133, "ReceiverConfig.StationID");
static_assert(offsetof(ReceiverConfig, DataCall_C) == 2149, "ReceiverConfig.DataCall_C");
static_assert(offsetof(ReceiverConfig, TCP) == 2217, "ReceiverConfig.TCP");
static_assert(offsetof(ReceiverConfig, NtripClientInfo) == 2505, "ReceiverConfig.NtripClientInfo");
static_assert(offsetof(ReceiverConfig, NtripServerInfo) == 2767, "ReceiverConfig.NtripServerInfo");
static_assert(offsetof(ReceiverConfig, SbasInfo) == 3030, "ReceiverConfig.SbasInfo");
static_assert(offsetof(ReceiverConfig, PppInfo) == 3032, "ReceiverConfig.PppInfo");
static_assert(offsetof(ReceiverConfig, Com1MsgManageConfig) == 3040, "ReceiverConfig.Com1MsgManageConfig");
static_assert(offsetof(ReceiverConfig, Com2MsgManageConfig) == 3680, "ReceiverConfig.Com2MsgManageConfig");
static_assert(offsetof(ReceiverConfig, Tcp1MsgManageConfig) == 4320, "ReceiverConfig.Tcp1MsgManageConfig");
static_assert(offsetof(ReceiverConfig, Tcp2MsgManageConfig) == 4960, "ReceiverConfig.Tcp2MsgManageConfig");
static_assert(offsetof(ReceiverConfig, NsMsgManageConfig) == 5600, "ReceiverConfig.NsMsgManageConfig");
static_assert(offsetof(ReceiverConfig, RadioMsgManageConfig) == 6240, "ReceiverConfig.RadioMsgManageConfig");
// The null pointer is never followed, because sizeof does not evaluate its operand; the expression
// only names the member's type. It ties the table to 20 rows of 32 bytes.
static_assert(sizeof(((ReceiverConfig *)0)->Com1MsgManageConfig) == 640, "MsgManageConfig table");
static_assert(offsetof(ReceiverConfig, resv) == 6880, "ReceiverConfig.resv");

// ---- GNSS information segment -----------------------------------------------------

typedef struct tag_GGAInfo_s {
    // Digits of a clock, not a count of seconds: 12:35:59 is 123559 and 12:36:00 is 123600, so
    // subtracting gives 41 for a step of one second. Near the end of the day a float also moves in
    // steps of 1/64, so hundredths are not exact.
    float utc; // hhmmss.ss
    // Degrees and minutes run together: 4807.038 is 48 degrees and 7.038 minutes, or 48.1173
    // degrees. Split off the last two whole digits and divide the minutes by 60 before doing
    // arithmetic with it.
    double latitude;  // ddmm.mmmm
    uint8_t latdir;
    // Three degree digits instead of two, but the same split applies: 1131.0 is 11 degrees 31
    // minutes, about 11.5167 degrees.
    double longitude; // dddmm.mmmm
    uint8_t londir;
    uint8_t fix_status;
    uint16_t fix_satellite;
    float hdop;
    double altitude;
    uint8_t alt_unit;
    float undulation;
    uint8_t und_unit;
    // One byte ends at 255, so a longer age has to be limited before it is stored or it wraps: 300
    // would become 44.
    uint8_t age; // whole seconds
    uint32_t station_id;
    uint8_t checksum;
    uint8_t available;
} GGAInfo;
static_assert(sizeof(GGAInfo) == 72, "GGAInfo");

typedef struct tag_ZDAInfo_s {
    float utc; // hhmmss.ss
    uint8_t day;
    uint8_t month;
    uint16_t year;
    uint8_t checksum;
    uint8_t available;
} ZDAInfo;
static_assert(sizeof(ZDAInfo) == 12, "ZDAInfo");

typedef struct tag_GPSTime_s {
    uint16_t gps_w;
    // Milliseconds despite the name. A full week is 604,800,000, well within 32 bits; divide by
    // 1000 for seconds. Two padding bytes after gps_w bring this field to 4.
    uint32_t gps_s; // milliseconds of the week
} GPSTime;
static_assert(sizeof(GPSTime) == 8, "GPSTime");

typedef struct tag_M911Header_s {
    // Can hold up to 255 while sat_para has M911_SATELLITES (100) rows, so a loop that takes its
    // bound from here must also stop at 100.
    uint8_t sat_num;
    uint8_t ver_num;
    uint8_t gprs_ss;
    uint8_t bt_ss;
    uint8_t bat_sts;
    uint8_t f_flag;
} M911Header;
static_assert(sizeof(M911Header) == 6, "M911Header");

typedef struct tag_M911Sattilite_s {
    uint8_t prn;
    // Sixteen bits because azimuths up to 359 do not fit a byte, while elevations up to 90 do. One
    // padding byte follows prn to align this field.
    int16_t azi; // degrees
    uint8_t ele; // degrees
    // Six groups with the same four fields follow one another from offset 5, so group n starts at
    // 5 + 4(n - 1), for example l3_sta at 13. They end at 29, and three padding bytes bring
    // code_type to 32.
    uint8_t l1_sta, l1_snr, l1_rms, l1_lost_no;
    uint8_t l2_sta, l2_snr, l2_rms, l2_lost_no;
    uint8_t l3_sta, l3_snr, l3_rms, l3_lost_no;
    uint8_t l4_sta, l4_snr, l4_rms, l4_lost_no;
    uint8_t l5_sta, l5_snr, l5_rms, l5_lost_no;
    uint8_t l6_sta, l6_snr, l6_rms, l6_lost_no;
    uint32_t code_type;
} M911Sattilite;
static_assert(sizeof(M911Sattilite) == 36, "M911Sattilite");

#define M911_SATELLITES 100

typedef struct tag_M911Info_s {
    GPSTime time;
    M911Header msg_header;
    // The time and header take 14 bytes, padded to 16 because the rows contain a uint32_t. With
    // 100 rows of 36 bytes the record comes to 3616.
    M911Sattilite sat_para[M911_SATELLITES];
} M911Info;
static_assert(sizeof(M911Info) == 3616, "M911Info");

#pragma pack(push, 1)
// Packed, unlike the other GNSS records: five bytes, a 32-bit time at 5 and twelve doubles from 9
// give 105. Natural alignment would give 112. The doubles are misaligned, so copy them out before
// use.
typedef struct tag_M1874Info_s {
    uint8_t rtk_state;
    uint8_t ppp_state;
    uint8_t delta_state;
    uint8_t pdp_state;
    uint8_t ppp_source;
    uint32_t ppp2RTKTime;
    double rtk_pos[3];
    double ppp_pos[3];
    double delta[3];
    double pdp_pos[3];
} M1874Info;
#pragma pack(pop)
static_assert(sizeof(M1874Info) == 105, "M1874Info");

typedef struct tag_GNSSInfo_s {
    // Text setters keep the last byte for the NUL, so this holds at most 127 characters, M925A
    // 8191 and the three 256-byte texts 255 each.
    char NMEA[128]; // latest GGA sentence
    char M925A[8192];
    char TIMEA[256];
    // Stands before PSRDOPA here, although ENTRY_PSRDOPA (3) comes before ENTRY_BESTPOSA (4). Item
    // ids therefore do not follow field order, and an offset cannot be worked out from an id.
    char BESTPOSA[256];
    char PSRDOPA[256];
    // The decoded fields and the sentence text are separate items. Set one after the other, they
    // let a reader see new text beside old numbers; SetGNSSInfoItemsToSharedMemory writes both
    // under a single hold of the semaphore.
    GGAInfo GGA;
    ZDAInfo ZDA;
    // No item and no field list: kept opaque for the peer; it is a record
    // of eight-byte alignment (it starts at 9176, not right after ZDA).
    alignas(8) uint8_t XYZ[32];
    M911Info M911;
    M1874Info M1874;
} GNSSInfo;
// M1874 ends at 12824 + 105 = 12929, and the eight-byte alignment of the record rounds that up to
// 12936.
static_assert(sizeof(GNSSInfo) == 12936, "GNSSInfo");
static_assert(offsetof(GNSSInfo, M925A) == 128, "GNSSInfo.M925A");
static_assert(offsetof(GNSSInfo, TIMEA) == 8320, "GNSSInfo.TIMEA");
static_assert(offsetof(GNSSInfo, BESTPOSA) == 8576, "GNSSInfo.BESTPOSA");
static_assert(offsetof(GNSSInfo, PSRDOPA) == 8832, "GNSSInfo.PSRDOPA");
static_assert(offsetof(GNSSInfo, GGA) == 9088, "GNSSInfo.GGA");
static_assert(offsetof(GNSSInfo, ZDA) == 9160, "GNSSInfo.ZDA");
static_assert(offsetof(GNSSInfo, XYZ) == 9176, "GNSSInfo.XYZ");
static_assert(offsetof(GNSSInfo, M911) == 9208, "GNSSInfo.M911");
static_assert(offsetof(GNSSInfo, M1874) == 12824, "GNSSInfo.M1874");

// ---- monitor segment (natural alignment) ----------------------------------------

typedef enum : uint32_t {
    // The fixed uint32_t base keeps the type at 4 bytes even where the compiler is set to use the
    // smallest enum size, which would otherwise move DelFile and the fields after it. The value 1
    // is not in the list.
    UPDATE_STATE_NULL = 0,
    UPDATE_STATE_OS = 2,
    UPDATE_STATE_LCD = 3,
    UPDATE_STATE_RADIO = 4,
    UPDATE_STATE_GNSS = 5,
    UPDATE_STATE_WEB = 6,
    UPDATE_STATE_OVER = 7,
} UpdateWEB_State_t;
static_assert(sizeof(UpdateWEB_State_t) == 4, "UpdateWEB_State_t");

typedef struct tag_Operate_s {
    // ClearMonitorOperate zeroes this and leaves OperateState as it was, so an entry of 0 can
    // stand beside the state of an earlier operation.
    uint8_t OperateEntry; // OPERATE_ENTRY
    // Signed because OP_FAILED is -1; read as an unsigned byte it would be 255 and never equal
    // OP_FAILED. Being one byte, it can be polled without the semaphore through
    // PeekMonitorOperateState.
    int8_t OperateState;  // OPERATE_STATE
} Operate;
static_assert(sizeof(Operate) == 2, "Operate");
static_assert(offsetof(Operate, OperateState) == 1, "Operate.OperateState");

// The signal value and three 128-byte texts reach 388, the two state bytes end at 390, and two
// padding bytes complete 392, a multiple of the four-byte alignment.
typedef struct tag_DataCallInfo_s {
    int32_t csq;
    char imei[128];
    char model[128];
    char iccid[128];
    uint8_t sim_state;
    uint8_t connect_state;
} DataCallInfo;
static_assert(sizeof(DataCallInfo) == 392, "DataCallInfo");
static_assert(offsetof(DataCallInfo, imei) == 4, "DataCallInfo.imei");
static_assert(offsetof(DataCallInfo, model) == 132, "DataCallInfo.model");
static_assert(offsetof(DataCallInfo, iccid) == 260, "DataCallInfo.iccid");
static_assert(offsetof(DataCallInfo, sim_state) == 388, "DataCallInfo.sim_state");
static_assert(offsetof(DataCallInfo, connect_state) == 389, "DataCallInfo.connect_state");

typedef struct tag_ReceiverMonitor_s {
    // Two bytes, then two of padding before AllSpace at 4.
    Operate op;
    float AllSpace;  // MiB
    float FreeSpace; // MiB
    uint8_t RecordState;
    // Its doubles require a multiple of eight, so three padding bytes follow RecordState at 12 and
    // this starts at 16. The whole segment record takes on the same alignment.
    Coordinates CurPosition;
    UpdateWEB_State_t update_state;
    // Monitor items are copied at full width, so a caller of SetMonitorParaToSharedMemory passes a
    // buffer of 128 bytes, not just a short string.
    char DelFile[128];
    char BuffToBoard[512];
    DataCallInfo DataCall_I;
    uint32_t update_option;
    uint8_t station_state;
    // Takes 16384 of the record's 17496 bytes, so copying it holds the monitor semaphore longer
    // than any other item here. As a char array it can begin at the odd offset 1105, right after
    // station_state.
    char sourcelist[16384];
    uint8_t nmea_type;
} ReceiverMonitor;
// The last field ends at 17490, and eight-byte alignment adds six bytes to reach 17496.
static_assert(sizeof(ReceiverMonitor) == 17496, "ReceiverMonitor");
static_assert(offsetof(ReceiverMonitor, op) == 0, "ReceiverMonitor.op");
static_assert(offsetof(ReceiverMonitor, AllSpace) == 4, "ReceiverMonitor.AllSpace");
static_assert(offsetof(ReceiverMonitor, FreeSpace) == 8, "ReceiverMonitor.FreeSpace");
static_assert(offsetof(ReceiverMonitor, RecordState) == 12, "ReceiverMonitor.RecordState");
static_assert(offsetof(ReceiverMonitor, CurPosition) == 16, "ReceiverMonitor.CurPosition");
static_assert(offsetof(ReceiverMonitor, update_state) == 64, "ReceiverMonitor.update_state");
static_assert(offsetof(ReceiverMonitor, DelFile) == 68, "ReceiverMonitor.DelFile");
static_assert(offsetof(ReceiverMonitor, BuffToBoard) == 196, "ReceiverMonitor.BuffToBoard");
static_assert(offsetof(ReceiverMonitor, DataCall_I) == 708, "ReceiverMonitor.DataCall_I");
static_assert(offsetof(ReceiverMonitor, update_option) == 1100, "ReceiverMonitor.update_option");
static_assert(offsetof(ReceiverMonitor, station_state) == 1104, "ReceiverMonitor.station_state");
static_assert(offsetof(ReceiverMonitor, sourcelist) == 1105, "ReceiverMonitor.sourcelist");
static_assert(offsetof(ReceiverMonitor, nmea_type) == 17489, "ReceiverMonitor.nmea_type");

#endif
