// Stand-ins until their modules exist; a module that builds one removes it here.
#include "common/init/pending_gnssdata.h"

uint8_t g_UpgradeImuStat = 0;
std::atomic<int> insrtk_init_ok{0};
std::atomic<uint8_t> Get2365MsgFlag{0};
msg_buffer *insrtk_msg_queue = nullptr;
QueueType m2364Queue = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, nullptr};
QueueType m2365Queue = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, nullptr};
InsGnssPosVel insGnssPosVel = {PTHREAD_MUTEX_INITIALIZER, {0, 0, 0}, {0, 0, 0}, 0};
InfoTo5003 Pos5003Info;
