// Stand-ins until their modules exist; a module that builds one removes it here.
#include "common/init/pending_gnssdata.h"

uint8_t g_UpgradeImuStat = 0;
InsGnssPosVel insGnssPosVel = {PTHREAD_MUTEX_INITIALIZER, {0, 0, 0}, {0, 0, 0}, 0};
InfoTo5003 Pos5003Info;
