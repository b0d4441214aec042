// NTRIP client (rover side): caster login, GGA upload, corrections to the
// board as "$$VD" packages; and the one-shot source-table request.
#ifndef PROTOCOL_SOFTWARE_PROTOCOL_NTRIPCLIENT_H
#define PROTOCOL_SOFTWARE_PROTOCOL_NTRIPCLIENT_H

// Job threads, started and joined by the NTRIP work thread; both return
// once NtripJobStopping() is true.
void *NtripClientThread(void *arg);
void *GetSourceListThread(void *arg);

#endif
