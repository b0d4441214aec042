// The product table and the fitted hardware of the identified product.
// One firmware serves every product; the row is chosen at start-up from the
// stored hardware version, and every other module asks the getters below
// instead of probing hardware itself.
#ifndef COMMON_CONFIG_PRODUCT_H
#define COMMON_CONFIG_PRODUCT_H

#include <stdint.h>

#include <atomic>

typedef enum {
    NULL_DEV = 0,
    VKP47_BOARD = 1,
    VHQ31_BOARD = 2, // the board with the touch screen
    VKP52_BOARD = 3,
    DEV_MAX_UNM = 4,
} DevType_num;

typedef enum {
    INS_SMI230 = 0, // the board's own IMU; every other kind is an external module
    INS_FORSENSE_610P_PRO = 1,
    INS_FORSENSE_610P = 2,
    INS_KEST_IMU = 3,
} InsType_num;

typedef enum {
    COMPANY_KESTGEO = 0,
    COMPANY_ZENQ4 = 1,
    COMPANY_PRO_LYN = 2,
    COMPANY_TORVELL = 3,
    COMPANY_MAX_NUM = 4,
} CompanyType_num;

typedef enum {
    RADIO_LORA = 0,
    RADIO_FSK = 1,
    RADIO_ALL = 2,
} RadioProtocolType;

// Camera bits of camera_feature.
#define CAMERA_BOTTOM 1
#define CAMERA_SIDE 2

// Product ids reported to the upgrade.
#define PID_GNSS 1043
#define PID_GNSS_AJ 1049
#define PID_WEB 5804
#define PID_WEB_J6 5809
#define PID_WEB_TORVELL 5811
#define PID_SCREEN 4006
#define PID_SCREEN_TORVELL 4808

typedef struct Dev_Character {
    int32_t productpid;
    const char *productname;
    const char *hw_num;       // hardware-version prefix of the row
    DevType_num hw_type;
    uint8_t Ins_status;       // IMU tilt module
    uint8_t Radio_status;     // internal UHF radio
    uint8_t Lcd_status;       // screen MCU
    uint8_t net_status;       // 4G modem
    uint8_t external_radio;   // radio on the LEMO port
    uint8_t laser_status;     // laser range finder
    uint8_t base_station;     // may work as base
    uint8_t camera_feature;   // CAMERA_BOTTOM | CAMERA_SIDE
    double AntennaPara[3];    // antenna offsets, metres
    uint8_t insType;          // InsType_num
    CompanyType_num company_type;
    RadioProtocolType radio_protocol;
    uint8_t is_danbeidou;     // BeiDou-only product
    uint8_t sounder_support;  // an echo sounder may be used
} DevCharacterStatus_t;

#define PRODUCT_ROWS 27
extern const DevCharacterStatus_t Product_Chara[PRODUCT_ROWS];

// The identified row; all zero until DevDetect found it.
extern DevCharacterStatus_t DevInfo;

extern const char *const DevCampanyTypeList[COMPANY_MAX_NUM];

// Provisioning flags, raised by the USB command thread and polled by
// DevDetect in the main thread.
typedef struct tag_Set_Dev {
    std::atomic<uint8_t> set_sn_flag;
    std::atomic<uint8_t> set_hw_flag;
    std::atomic<uint8_t> rewrite_flag; // 1 while provisioning is open
    std::atomic<uint8_t> rewrite_usbcom_flag;
} SetDev_S;

extern SetDev_S SetDevCtrl;

// Getters of the identified row: 0 (or empty) before identification.
int32_t DevProductPid(void);
const char *DevProductName(void); // null until the product is identified
const char *DevHwNum(void);       // "" until the product is identified
int GetDevType(void);
uint8_t DevCheckIns(void);
uint8_t DevCheckRadio(void);
uint8_t DevCheckLcd(void);
uint8_t DevCheckNet(void);
uint8_t DevExtRadio(void);
uint8_t DevCheckLaser(void);
uint8_t DevCheckBaseStation(void);
uint8_t GetCameraFeature(void);
void SetCameraFeature(uint8_t bits);
void GetAntennaPara(double out[3]);
uint8_t DevInsType(void);
int DevCampanyType(void);
const char *DevCampanyTypeName(void);
int GetDevRadioProtocol(void);
uint8_t DevCheckDanBeiDouDev(void);
bool IsBeiDouDev(void);
uint8_t DevCheckSounderSupport(void);

int GetGNSSPID(void);
int GetWebPid(void);
int GetScreenPid(void);

// First row of table whose hw_num is a prefix of hw_version; -1 for none
// or a null text.
int DevFindRow(const DevCharacterStatus_t *table, int rows, const char *hw_version);
// The product row of a hardware version and serial number (the serial
// number must have 9 characters); -1 when the unit is unprovisioned.
int DevIdentifyRow(const char *hw_version, const char *sn);

// Identifies the product, or waits for provisioning on the USB serial port
// and finishes it (the unit then reboots).
void DevDetect(void);
// Back to the state at process start: no product identified, provisioning
// closed.
void DevInfoReset(void);
// Board kind of a hardware version; 0 for none or null.
int CheckHwValid(const char *hw_version);
// Formats the data partition, writes the defaults and reboots; returns only
// when a test hook stops the reboot.
void InitOnceDevice(void);
void FormatEmmc(void);
void SetDevType2File(int dev_type);
void UpdateAntType2ConfigFile(void);

#endif
