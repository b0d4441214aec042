// The small NTRIP caster of a TCP link in its caster mode (one source table,
// one mountpoint: the unit's serial number) and the hotspot base that puts
// the board's RTCM 3 output on it.
#ifndef PROTOCOL_SOFTWARE_PROTOCOL_LOCALCASTER_H
#define PROTOCOL_SOFTWARE_PROTOCOL_LOCALCASTER_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "analysis/orderanalysis/orderanalysis.h"
#include "protocol/software_protocol/tcp.h"

// The caster's port on TCP1 (before the platform's port offset).
#define LOCAL_CASTER_PORT 12345
// Longest request the link's worker hands over.
#define NTRIP_REQUEST_MAX 1024
// A send of an answer gives up after this long.
#define NTRIP_SEND_LIMIT_MS 2000

#define NTRIP_ICY_OK "ICY 200 OK\r\n"

// The account is a section of the factory-settings file.
#define LOCAL_CASTER_SECTION "LocalCaster"
#define LOCAL_CASTER_NAME_MAX 64

// The data link to go back to when the hotspot base or the radio link goes
// off (DATALINK_ENTRY value, 0 none).
extern std::atomic<uint8_t> old_datalink;
void SetOldDatalink(uint8_t link);
uint8_t GetOldDatalink(void);

// Answers the first request (len bytes, the request line and its headers)
// of the client in link->clients[slot]: the source table for "GET / ", or
// "ICY 200 OK\r\n" for the serial number as mountpoint with the caster
// account's Basic credentials. 0 when the client got "ICY 200 OK\r\n" and
// stays; -1 when it is to be closed (table sent, nothing sent, send failed).
int NtripDecode(const char *request, int len, TcpManagementInfo *link, int slot);

// The source-table answer for a serial number into out; its length, or -1
// when it does not fit.
int LocalCasterSourceTable(const char *serial, char *out, size_t outlen);

// The caster account from the factory-settings file; 0, or -1 (both texts
// empty) when there is none or it does not fit.
int GetLocalCasterAccount(char *user, size_t userlen, char *pass, size_t passlen);

// "set hotspodrtcmmode on|off|caster1 on|caster1 off" in any case; 0, or -1
// for a line that is none of them.
int SetHotspotRTCMModeHandle(char *line, int len, Source_E source);
// Hotspot base on (1) or off (0): data link, TCP1 in caster mode, the
// board's RTCM 3 logs, a beep, the configuration file.
void WifiBaseHandle(uint8_t on);
// The caster on TCP1 alone: no board command, no beep.
void Caster1HotspotControl(bool on);

// Back to the state at process start: no link remembered, the missing
// account not reported yet.
void LocalCasterReset(void);

#endif
