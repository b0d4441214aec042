// NTRIP client (rover side): caster login, GGA upload, corrections to the
// board as "$$VD" packages; and the one-shot source-table request.
#ifndef PROTOCOL_SOFTWARE_PROTOCOL_NTRIPCLIENT_H
#define PROTOCOL_SOFTWARE_PROTOCOL_NTRIPCLIENT_H

#include <stdint.h>

#include "common/sharedmemory/sharedmemory_types.h"

// "$$VD" package: "$$VD", 0x18, n, n data bytes, XOR, CR LF.
#define VD_TYPE 0x18
#define VD_DATA_MAX 55
#define VD_OVERHEAD 9
#define VD_PACKAGE_MAX (VD_DATA_MAX + VD_OVERHEAD)

// Room a login or source-table request needs.
#define NTRIP_REQUEST_MAX 1024
// Checked settings: host and mountpoint texts of at most this many bytes.
#define NTRIP_FIELD_MAX 63
// The caster's answer line: at most this many bytes and this long.
#define NTRIP_ANSWER_MAX 1024
#define NTRIP_ANSWER_MS 10000
// A stream without a byte for this long is lost.
#define NTRIP_SILENCE_MS 30000
#define NTRIP_GGA_MS 3000
// Reconnection back-off, and the streaming time after which it starts over.
#define NTRIP_BACKOFF_FIRST_MS 1000
#define NTRIP_BACKOFF_MAX_MS 30000
#define NTRIP_STEADY_MS 30000
// Source table: bytes kept and time allowed.
#define NTRIP_TABLE_MAX 16384
#define NTRIP_TABLE_MS 15000
#define NTRIP_SOURCELIST_MSG 318

// Job threads, started and joined by the NTRIP work thread; both return
// once NtripJobStopping() is true.
void *NtripClientThread(void *arg);
void *GetSourceListThread(void *arg);

uint8_t XORChecksum(const char *p, int n);
// data cut into "$$VD" packages for the board's data port; 0, or -1 for NULL.
int NtripEncodeVDDataPackage(const char *data, int len);
// The packages of data into out (room for len / 55 + 1 packages); their
// total length.
int NtripVDPackages(const char *data, int len, char *out);

// Base64 of "user:password" into out (at most outSize - 1 characters, NUL
// when there is room); the length of the whole encoding.
int Base64Encode(char *out, int outSize, const char *user, const char *password);
// 0 when the host is a name or dotted address, the mountpoint printable
// without blanks or '?', each 1..63 bytes; else -1.
int NtripHostCheck(const char *host);
int NtripMountCheck(const char *mount);
// Login request from the stored client settings into buf
// (NTRIP_REQUEST_MAX bytes); its length, or -1 (NULL buf, unchecked
// settings).
int NtripClientInfoEncode(char *buf);
int NtripClientRequestBuild(char *buf, const NtripClientConfig *cfg);
// Sends the login on fd and reads the caster's answer line; 0 once it is
// "ICY 200 OK" (bytes after it go to the board), else why not.
int NtripClientInfoSend(int fd, char *request, int len);
// Source-table request into buf (NTRIP_REQUEST_MAX bytes); its length or -1.
int EncodeNtripSourceListRequest(char *buf);

// "STR;MOUNT\r\n" for each well-formed "STR;" line of a raw table, into
// list (cap bytes, NUL-terminated); the list's length.
int NtripSourceListParse(const char *raw, int len, char *list, int cap);
// Sends the source-table request on fd, reads the table (bounded) and
// publishes the list (message 318, monitor item). 0, or -1 when the
// request could not be sent.
int NtripSourceListInfoSend(int fd, char *request, int len);

#endif
