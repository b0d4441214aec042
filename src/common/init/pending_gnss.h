// Stand-ins until their modules exist (a module that builds one removes it
// here): the NTRIP client stop and the local caster's answer.
#ifndef COMMON_INIT_PENDING_GNSS_H
#define COMMON_INIT_PENDING_GNSS_H

#include "protocol/software_protocol/tcp.h"

// Stops the NTRIP client (or source-table) and server jobs.
void DestroyNtripClientThread(void);

// Answers the first request of a local-caster client at
// link->clients[slot]: 0 when it stays for the stream, -1 when the caller
// closes it.
int NtripDecode(const char *request, int len, TcpManagementInfo *link, int slot);

#endif
