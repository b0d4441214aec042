// Upgrade from the folder on the data partition, the operating-system
// script, the web pages, and the install stage published to the
// web-configuration process.
#ifndef UPGRADE_UPGRADE_H
#define UPGRADE_UPGRADE_H

#include <stdint.h>

#include <atomic>

#include "common/sharedmemory/sharedmemory_types.h"

#define UPGRADE_EMMC_FOLDER "/mnt/mmc/mmcblk0/rv1126_update"
#define UPGRADE_DIR "/userdata/upgrade"
#define UPGRADE_FILE_SH UPGRADE_DIR "/upgrade.sh"
#define UPGRADE_FILE_WWW UPGRADE_DIR "/www.bin"
#define UPGRADE_WEB_DIR "/WEBSERVER/www"

typedef enum { US_NONE = 0, US_FAIL = 1, US_SUCCESS = 2, US_EMMC_START = 3, US_EMMC_SKIP = 4 } UpgradeState;
// Set by the start-up thread, read by the keys, the LEDs and the restart.
extern std::atomic<uint8_t> g_EmmcUpgradeState;

// At the end of start-up: installs a signed upgrade folder and restarts;
// -1 when there is none (or it is refused). While a package installs: runs
// its script, -1 when it has none.
int UpgradeEMMC(void);
// Runs "/userdata/upgrade/upgrade.sh"; 0.
int UpgradeEmmcSystem(void);
// Installs the pages of "/userdata/upgrade/www.bin"; US_SUCCESS, or US_FAIL
// with the old pages left in place.
int UpgradeWeb(void);
// The install stage (UPDATE_STATE_*) in the monitor item ENTRY_FW_STATE.
void SetWebUpdateState(uint32_t stage);
int GetWebUpdateState(void);
// Removes a unit path and all it holds without following a link; 0 when it
// is gone afterwards.
int UpgradeRemovePath(const char *unit_path);

#endif
