// INS switches not owned by a module yet.
#ifndef COMMON_INIT_PENDING_INS_H
#define COMMON_INIT_PENDING_INS_H

#include <stdint.h>

#include <pthread.h>

#include <atomic>

#include "common/time/timesync.h"
#include "module/insrtk/DR_IF.h"
#include "module/insrtk/insrtk.h" // GetInsTime, insrtk_msg_encode_ok
#include "module/insrtk/insrtk_init.h"

extern uint8_t InsRTK_sw;
// 2 asks the IMU feeder to print its next sample, after which it is 0.
extern std::atomic<uint8_t> ins_debug;

#endif
