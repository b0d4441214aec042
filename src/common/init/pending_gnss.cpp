// Stand-ins until their modules exist; a module that builds one removes it here.
#include "common/init/pending_gnss.h"

// No NTRIP job runs.
void DestroyNtripClientThread(void) {}

// No local caster yet: every request is refused.
int NtripDecode(const char *, int, TcpManagementInfo *, int)
{
    return -1;
}
