// Bluetooth: hardware start, the SPP service on the BlueZ D-Bus API (one
// controller at a time, its bytes into the BtUartInfo ring) and the reply
// queue that carries controller output to the SPP or the Wi-Fi socket.
#ifndef MODULE_BT_BT_H
#define MODULE_BT_BT_H

#include <stdint.h>

#include <atomic>

#include "common/sharedmemory/sharedmemory_types.h"
#include "tools/msg_process/msg_process.h"

#define BT_WIFIBT_DRIVER "/app/wifibt/uwe5622_bsp_sdio.ko"
#define BT_TTY_DRIVER "/app/wifibt/sprdbt_tty_sdio.ko"
#define BT_RFKILL_STATE "/sys/class/rfkill/rfkill0/state"

#define BT_AGENT_PATH "/test/agent"
#define BT_PROFILE_PATH "/bluez/spp_profile"
#define BT_ADAPTER_PATH "/org/bluez/hci0"
#define BT_SPP_UUID "00001101-0000-1000-8000-00805f9b34fb"

#define BT_RECV_MAX 1024        // bytes per socket read
#define WIFIBT_PIECE_MAX 8192   // bytes per queued reply piece
#define WIFIBT_GATHER_BYTES 65536 // waiting pieces sent in one call up to this

// Socket of the open SPP connection, -1 when none. Changed only under the
// module's link lock; readers that write to it take a duplicate under it.
extern std::atomic<int> fd_bt_spp;
extern BT_NameMac bt_name_mac;
// The controller reply queue; made on first use.
extern msg_buffer *wifibt_msg_queue;
// The reply queue, made by the first caller: other threads reach it here.
msg_buffer *WifiBtQueue(void);

int BtHardwareInit(void);
void *BtServiceThread(void *arg);
void *WifiBtMessageHandleThread(void *arg);

// Queues bytes for the connected controller in pieces; the bytes queued.
int SendMsg2WifiBt(const void *buf, int len);
// Writes one piece to the SPP socket; the bytes written, or -1.
int bt_spp_send(const void *buf, int len);
// Appends received bytes to the BtUartInfo ring; 0.
int SetBtUartData(const void *buf, int len);

bool GetBtInitState(void);
void SetBtInitState(bool state);
const char *GetBtName(void);
// Back to the state at process start: the service not started, no name
// read, nothing queued for the controller. Not while a connection is open.
void BtReset(void);

// Reads the address from "hciconfig" and publishes it with the serial
// number as ENTRY_BT_NAME_MAC; 0, or -1 when the command cannot be run.
int BtReadNameMac(void);
// Finds the ACL handle in "hcitool con" and switches sniff mode off on it;
// 0, or -1 without a handle or when the command fails.
int BtDisableSniff(void);
// Takes the next reply piece (waiting at most wait_ms, no limit when
// negative) and every piece that waits behind it, and writes them to the
// link connected now in one call; the number of pieces taken.
int WifiBtSendNext(int wait_ms);

void *BtRecvDataThread(void *arg);
void *BtDisableSniffThread(void *arg);

#endif
