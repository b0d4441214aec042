// Command threads: one per command channel, assembling lines from its ring.
#ifndef ANALYSIS_ANALYSIS_H
#define ANALYSIS_ANALYSIS_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "analysis/orderanalysis/orderanalysis.h"
#include "protocol/hardware_protocol/uart/uart.h"

#define ORDER_BUF_LEN 2048
#define BT_UPGRADE_BUF_LEN 102500

typedef struct {
    UartInfo *pUart;
    uint8_t ch;
    uint8_t last_ch;
    char order_buf[ORDER_BUF_LEN + 1];
    int order_buf_index;
    char *BtUpgradeOnePkgBuf; // BT_UPGRADE_BUF_LEN + 1 bytes, one per thread
    uint32_t BtUpgradeBuf_index;
    int order_buf_available;
    int vd_data_len;
    uint8_t overflow; // an over-long line is being skipped up to its CR LF
} OrderThreadState;

// Set to 1 by "oem update": from then on the USB serial port carries only
// the board's flash traffic.
extern std::atomic<uint8_t> oem_update;

int OrderThreadStateInit(OrderThreadState *st, UartInfo *channel);
void OrderThreadStateFree(OrderThreadState *st);
// One byte of the channel's stream; completed lines go to their interpreter.
void OrderHandleByte(OrderThreadState *st, uint8_t ch);
void *OrderHandleThread(void *arg);
void OrderMaskSecrets(const char *line, char *out, size_t outlen);

#endif
