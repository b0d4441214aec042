// Stand-ins until their modules exist; weak so the real ones replace them.
#include "common/init/pending_gnss.h"

// No link manager yet: no queue, nothing is sent.
__attribute__((weak)) TcpManagementInfo tcp1_manage;
__attribute__((weak)) TcpManagementInfo tcp2_manage;

// No NTRIP job runs.
__attribute__((weak)) void DestroyNtripClientThread(void) {}
