// Firmware package over the controller link: the "$$" frames, the packet
// receiver with its chained CRC, the transfer monitor, the package install,
// and the module status word the status record 904 carries to the screen MCU.
#ifndef UPGRADE_BT_UPGRADE_H
#define UPGRADE_BT_UPGRADE_H

#include <stdint.h>

#include <atomic>

typedef enum { OS_INFO = 1, LCD_INFO = 2, RADIO_INFO = 4, GNSS_INFO = 8, IMU_INFO = 16 } upgrade_info_e;

// Mode 0 marks the mask's modules pending (low byte), mode 1 done (moved to
// the high byte); other modes change nothing.
void setUpdateInfor(uint32_t mask, uint32_t mode);
uint16_t getUpdateInfor(void);

// Package-upgrade state; any value but BT_UPDATE_NULL holds controller
// lines back from the board.
// Idle, after "$$SS", after "$$AT", receiving, installing.
typedef enum { BT_UPDATE_NULL = -1, BT_UPDATE_SS, BT_UPDATE_AT, BT_UPDATE_START, BT_UPDATE_MODULE } BtUpdateFlag;
#define BT_UPDATE_ANY (-2)
extern std::atomic<int> g_UpgradeBTflag;

// Silence after which an upgrade that does not go on gives the link back.
#define BT_UPGRADE_TIMEOUT_MS 20000
// Silence after which the monitor asks the controller for the packet again.
#define BT_UPGRADE_REPEAT_MS 5000

#define BT_UPGRADE_PKG_FILE "/userdata/RV1126.zip"
#define BT_UPGRADE_PKG_DATA_MAX 102400 // package bytes in one data packet
#define BT_UPGRADE_FAIL_MAX 10         // failed packets in a row beyond this end a transfer
#define BT_UPGRADE_ID_LEN 31           // the identification text of "$$SS"/"$$AT"

// A step of the upgrade from state from (BT_UPDATE_ANY: whatever it is) to
// state to; a step into an upgrade stamps g_bt_update_timer, a step out of
// a transfer drops its partial package file. 0, or -1 when the state was
// another.
int UpgradeBtStateMove(int from, int to);
// Supervisor duty: an upgrade silent for BT_UPGRADE_TIMEOUT_MS returns to
// BT_UPDATE_NULL (never one that is installing).
void UpgradeBtTimeoutHandle(void);

// One long "$$" frame: letters, type, payload of n bytes, XOR, CR LF. Its
// length (n + 12), or -1 when it does not fit in cap.
int UpgradeLongFrame(char first, char second, uint8_t type, const void *payload, uint32_t n, uint8_t *out,
                     int cap);
// The reply to the controller: "SS"/"AT" carry the identification text,
// every other pair the one result byte.
void SendUpgradeMsg2bt(char first, char second, uint8_t result, int mode);

// Every CR LF chunk of the controller's command threads, before the command
// table. 0, or -1 when the transfer stopped on an error.
int UpgradeBtHandle(char *buf, int len);
// True when the command table must not see a chunk that the receiver has
// taken: state_before is g_UpgradeBTflag before UpgradeBtHandle ran. A
// restart of the handshake ("$$SS" at the start) always passes.
int UpgradeBtKeepsChunk(int state_before, const char *buf, int len);

// Stops a running monitor (flag and join), then starts a new one.
int CreateMonitorBtUPdateThread(void);
void *MonitorBtUpdateThread(void *arg);
// One pass of the monitor on g_timer: 1 while it must go on, 0 when done.
int MonitorBtUpdatePass(void);
// Stops the monitor and waits for it (tests, process end).
void StopMonitorBtUpdateThread(void);

// ---- package install ----

typedef enum { UM_GNSS = 0, UM_OS = 1, UM_RADIO = 2, UM_SCREEN = 3, UM_WEB = 4 } UpgradeModuleEnum;
#define PID_OS 2011
#define PID_UHF 3005
#define PID_UHF_RM418K 3009
#define UPGRADE_CFG_MAX 1023 // bytes of "cfg.ini"

struct cJSON;
// Unpacks the package file into the upgrade folder (then removes it); 0, or
// -1 when the archive is refused.
int UpgradeBtDataSaveFile(void);
// Checks one module of cfg.ini against its file and gives the file its
// fixed name: 1 done, -1 not.
int DecodeJson(struct cJSON *json, int module);
// One "$$SE" progress frame to the controller; 0.
int progress_bt_update(uint8_t step, uint8_t status, int pid);
// The "$$SC" frame: the install has succeeded.
void BtUpgradeSuccessMsg(void);

// File writes of the package file since the process started (benchmark).
uint32_t UpgradeBtFileWrites(void);

#endif
