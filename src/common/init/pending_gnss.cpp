// Stand-ins until their modules exist; a module that builds one removes it here.
#include "common/init/pending_gnss.h"

// No link manager yet: no queue, nothing is sent.
TcpManagementInfo tcp1_manage;
TcpManagementInfo tcp2_manage;

// No NTRIP job runs.
void DestroyNtripClientThread(void) {}
