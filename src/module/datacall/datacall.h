// The 4G modem: SIM detection, signal quality, SIM card number, network
// time and APN over its AT port, the connection manager that runs the data
// call, and the reachability probe.
#ifndef MODULE_DATACALL_DATACALL_H
#define MODULE_DATACALL_DATACALL_H

#include <stddef.h>
#include <stdint.h>

#include "analysis/orderanalysis/orderanalysis.h"
#include "common/sharedmemory/sharedmemory_types.h"
#include "protocol/hardware_protocol/uart/uart.h"

#define DATACALL_SCRIPT "/app/quectel-CM"
#define DATACALL_MANAGER_NAME "quectel-CM"
#define DATACALL_AT_PORT "/dev/ttyUSB6"
#define DATACALL_AT_PORT_SCREEN "/dev/ttyUSB2" // VHQ31_BOARD
#define DATACALL_AT_BAUD 9600
#define DATACALL_CONTEXT_ID 1
#define DATACALL_DEFAULT_TIME_ZONE 8

// Where the factory settings keep the network time server and the address
// the reachability probe pings.
#define DATACALL_FACTORY_SECTION "Network"
#define DATACALL_NTP_KEY "NtpServer"
#define DATACALL_PROBE_KEY "ProbeAddress"
#define DATACALL_HOST_MAX 253

// Widths of the APN texts as the modem's reply gives them.
#define DATACALL_APN_MAX 31
#define DATACALL_UNAME_MAX 15
#define DATACALL_UPWD_MAX 15

// Supervision of the data call.
#define DATACALL_PROBE_FAILS 3          // failed probes in a row before a restart
#define DATACALL_RESTART_FIRST_MS 10000 // back-off after a restart, doubling
#define DATACALL_RESTART_MAX_MS 300000
#define DATACALL_SIM_CHECK_MS 30000     // "AT+CPIN?" once the call runs
#define DATACALL_SIM_POLL_MS 3100       // "AT+CPIN?" until a SIM is ready

// The modem's longest answer time for "AT+CPIN?"; without a SIM its error
// answer ends the wait at once.
#define DATACALL_CPIN_WAIT_MS 5000

typedef enum {
    AT_RECV_NONE = 0,
    AT_RECV_OK = 1,
    AT_RECV_CSQ = 2,
    AT_RECV_CPIN = 3,
    AT_RECV_QICSGP = 4,
    AT_RECV_QCCID = 5,
    AT_RECV_CCLK = 6,
    AT_RECV_QNTP = 7,
    AT_RECV_ERROR = 8, // "ERROR" or "+CME ERROR: n"
} ATOrderRecvType;
#define AT_RECV_KINDS 9

typedef enum {
    QUECTEL_NEVER = 0,   // never started
    QUECTEL_STARTED = 1,
    QUECTEL_APN_STOP = 2, // stopped for an APN change
} QuectelStatus_E;

extern UartInfo DataCallUartInfo;

#define DATACALL_ORDER_ROWS 8
extern const Order_S DataCallOrder[DATACALL_ORDER_ROWS];

// A modem line: the first row whose text begins it (case ignored) takes it.
// 0 handled, -1 not.
int DataCallOrderAnalysis(char *line, int len, Source_E source);
int DecodeATOrder(char *line, int len, Source_E source);
// The reply to "AT+QICSGP=1": its three quoted texts become item 37.
// 0 when all three were there, else -1.
int HandleApnStr(const char *line);

// Writes item 37 to the modem and restarts the connection manager (1.3 s
// and the modem's answer to "AT+CPIN?", in the calling command thread).
void ApnReDataCall(void);
// Asks the modem for its APN settings; the reply comes through the table.
int ReadApnByUart(void);
// Starts the connection manager unless it runs; 0, or -1 without its file.
int RunDatacallScript(void);
// Every fourth call pings address; each call gives the last result (1
// reachable, 0 not).
int CheckNetworkState(const char *address);

// Writes an AT line to the modem; the length written or -1.
int DataCallWriteAt(const char *text);
// Waits up to ms for a reply of kind that arrived since its flag was last
// cleared; an error answer or a stop ends it sooner. 1 when it is there.
int DataCallWaitReply(int kind, unsigned ms);
// Clears kind's flag and that of an error answer.
void DataCallClearReply(int kind);
// Writes an AT line and waits for its reply of kind as DataCallWaitReply.
int DataCallAsk(const char *text, int kind, unsigned ms);

// A host name or address that may go into an AT command or an argument
// vector: letters, digits, '.' and '-', not starting with '-'. 1 or 0.
int DataCallHostValid(const char *name);
// The factory setting key of the "Network" section when it is such a name;
// 0, or -1 (out empty).
int DataCallFactoryHost(const char *key, char *out, size_t len);

// One step of the data-call supervision after a probe: restarts the
// connection manager with back-off when the probes keep failing and pidof
// finds none. now_ms on the process clock.
void DataCallSupervise(uint64_t now_ms);
// The SIM check of the second phase: "AT+CPIN?", then item 8 and event 56
// when the state changed. The SIM state.
int SimCardCheck(void);

void *SimCardDetectThread(void *arg);

int GetNetStatus(void);
int GetSimStatus(void);
int GetNetSetTimeStatus(void);
int GetTimeZone(void);
void SetTimeZone(int zone);
int GetQuectelStatus(void);

// Back to the state at process start: nothing started, no reply, zone 8.
void DataCallReset(void);

#endif
