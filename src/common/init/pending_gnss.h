// Stand-ins until their modules exist (a module that builds one removes it
// here): the NTRIP client stop.
#ifndef COMMON_INIT_PENDING_GNSS_H
#define COMMON_INIT_PENDING_GNSS_H

// Stops the NTRIP client (or source-table) and server jobs.
void DestroyNtripClientThread(void);

#endif
