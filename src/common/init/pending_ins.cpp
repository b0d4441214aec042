/*
 * Holds the storage of two shared INS switches, both starting at zero.
 */
#include "common/init/pending_ins.h"

uint8_t InsRTK_sw;
std::atomic<uint8_t> ins_debug{0};
