#include "analysis/analysis.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/init/pending.h"
#include "common/thread/thread.h"
#include "gnss/gnss_command.h"
#include "module/datacall/datacall.h"
#include "module/imu/imu.h"
#include "module/radio/radio.h"
#include "module/wifi/wifiorder.h"
#include "platform/platform.h"

std::atomic<uint8_t> oem_update{0};
int fd_crc_check = -1;

typedef int (*Interpreter)(char *line, int len, Source_E source);

typedef enum {
    ECHO_NONE = 0,
    ECHO_IF_BT_DEBUG, // only while "bt debug" is on, never for "$$VD" frames
    ECHO_ALWAYS,
    ECHO_IF_GPRS_BRIDGE,
} EchoRule_E;

// What a channel's lines are: where they came from, who reads them, whether
// the package-upgrade receiver sees them first and how they are echoed.
typedef struct {
    UartInfo *channel;
    Source_E source;
    Interpreter interpret;
    uint8_t upgrade;
    EchoRule_E echo;
    const char *echo_name;
} OrderChannel_S;

// Channels are told apart by their record: a port that failed to open, a
// pulled cable and an idle Wi-Fi link all have no descriptor.
static int OrderChannelOf(const UartInfo *ch, OrderChannel_S *out)
{
    const OrderChannel_S rows[] = {
        {&BtUartInfo, SOURCE_BT, OrderAnalysis, 1, ECHO_IF_BT_DEBUG, "Bt"},
        {GetWifiOrderUart(), SOURCE_WIFI, OrderAnalysis, 1, ECHO_IF_BT_DEBUG, "WiFi"},
        {&RadioLcdUartInfo, SOURCE_RADIO, RadioLcdOrderAnalysis, 0, ECHO_ALWAYS, "Radio/Lcd"},
        {&LemoRadioCOM1Info, SOURCE_EXT_RADIO, OrderAnalysis, 0, ECHO_ALWAYS, "lemo"},
        {&DataCallUartInfo, SOURCE_DATACALL, DataCallOrderAnalysis, 0, ECHO_IF_GPRS_BRIDGE, NULL},
        {&ImuUart3Info, SOURCE_IMU, RadioLcdOrderAnalysis, 0, ECHO_ALWAYS, "IMU"},
    };
    for (const OrderChannel_S &row : rows) {
        if (row.channel != NULL && row.channel == ch) {
            *out = row;
            return 0;
        }
    }
    *out = {const_cast<UartInfo *>(ch), SOURCE_PC, OrderAnalysis, 0, ECHO_NONE, NULL};
    return 0;
}

int OrderThreadStateInit(OrderThreadState *st, UartInfo *channel)
{
    memset(st, 0, offsetof(OrderThreadState, BtUpgradeOnePkgBuf));
    st->pUart = channel;
    st->BtUpgradeOnePkgBuf = (char *)calloc(BT_UPGRADE_BUF_LEN + 1, 1);
    st->BtUpgradeBuf_index = 0;
    st->order_buf_available = 0;
    st->vd_data_len = 0;
    st->overflow = 0;
    return st->BtUpgradeOnePkgBuf != NULL ? 0 : -1;
}

void OrderThreadStateFree(OrderThreadState *st)
{
    free(st->BtUpgradeOnePkgBuf);
    st->BtUpgradeOnePkgBuf = NULL;
}

// Commands that carry a password, and which blank-separated field holds it.
static const struct {
    const char *cmd;
    int field;
} kSecretFields[] = {
    {"set datalink gprs cors srctable", 7},
    {"tst setgprs", 4},
};

// The line with its password field turned into asterisks (CR LF kept), so the
// echo of a command never shows a credential.
// The modem's APN lines (its echo of the set command, its reply) carry the
// password as their third quoted text.
static void MaskApnPassword(char *out)
{
    if (strcasestr(out, "+QICSGP") == NULL)
        return;
    char *p = out;
    for (int q = 0; q < 5 && p != NULL; q++) {
        p = strchr(p, '"');
        if (p != NULL)
            p++;
    }
    for (; p != NULL && *p != '\0' && *p != '"' && *p != '\r' && *p != '\n'; p++)
        *p = '*';
}

void OrderMaskSecrets(const char *line, char *out, size_t outlen)
{
    snprintf(out, outlen, "%s", line);
    MaskApnPassword(out);
    for (const auto &s : kSecretFields) {
        if (strncasecmp(out, s.cmd, strlen(s.cmd)) != 0)
            continue;
        char *p = out;
        for (int f = 0; f < s.field && p != NULL; f++) {
            p = strchr(p, ' ');
            if (p != NULL)
                p++;
        }
        for (; p != NULL && *p != '\0' && *p != ' ' && *p != '\r' && *p != '\n'; p++)
            *p = '*';
    }
}

static void OrderEcho(const OrderChannel_S *row, const char *line, int len)
{
    int is_vd = strncmp(line, "$$VD", 4) == 0;
    switch (row->echo) {
    case ECHO_IF_BT_DEBUG:
        if (DebugSwitchStateGet(D_Bt) != DebugOn || is_vd)
            return;
        break;
    case ECHO_ALWAYS:
        break;
    case ECHO_IF_GPRS_BRIDGE:
        if (GetUsbSerialConnectChannel() == USB_SER_GPRS) {
            char shown[ORDER_BUF_LEN + 1];
            OrderMaskSecrets(line, shown, sizeof(shown));
            DebugInfo("%s", shown);
        }
        return;
    default:
        return;
    }
    char shown[ORDER_BUF_LEN + 1];
    OrderMaskSecrets(line, shown, sizeof(shown));
    DebugInfo("Order From %s:%s", row->echo_name, shown);
    DebugInfo("Order Len:%d\r\n", len);
}

static void OrderDispatchLine(OrderThreadState *st)
{
    OrderChannel_S row;
    OrderChannelOf(st->pUart, &row);
    if (row.upgrade) {
        int state = g_UpgradeBTflag.load();
        UpgradeBtHandle(st->BtUpgradeOnePkgBuf, (int)st->BtUpgradeBuf_index);
        // Package bytes after a CR LF in the data are never commands.
        if (UpgradeBtKeepsChunk(state, st->BtUpgradeOnePkgBuf, (int)st->BtUpgradeBuf_index))
            return;
    }
    OrderEcho(&row, st->order_buf, st->order_buf_index);
    row.interpret(st->order_buf, st->order_buf_index, row.source);
}

static void OrderResetLine(OrderThreadState *st)
{
    memset(st->order_buf, 0, sizeof(st->order_buf));
    st->order_buf_index = 0;
}

static void OrderResetUpgrade(OrderThreadState *st)
{
    memset(st->BtUpgradeOnePkgBuf, 0, st->BtUpgradeBuf_index + 1);
    st->BtUpgradeBuf_index = 0;
}

// A "$$VD" frame carries binary data that may hold CR LF: it ends only at a
// CR LF once it has reached its own length (sixth byte plus 9).
static int OrderLineComplete(OrderThreadState *st)
{
    if (st->ch != '\n' || st->last_ch != '\r')
        return 0;
    if (strncmp(st->order_buf, "$$VD", 4) != 0)
        return 1;
    st->vd_data_len = (uint8_t)st->order_buf[5] + 9;
    return st->order_buf_index >= st->vd_data_len;
}

// An over-long line is dropped whole, up to and with its CR LF: a tail of it
// must never be taken for a command. The upgrade receiver still gets the
// whole line, since upgrade packets are longer than any command line.
static void OrderSkipByte(OrderThreadState *st, uint8_t prev)
{
    if (st->ch != '\n' || prev != '\r')
        return;
    OrderChannel_S row;
    OrderChannelOf(st->pUart, &row);
    st->BtUpgradeOnePkgBuf[st->BtUpgradeBuf_index] = '\0';
    if (row.upgrade)
        UpgradeBtHandle(st->BtUpgradeOnePkgBuf, (int)st->BtUpgradeBuf_index);
    OrderResetUpgrade(st);
    st->overflow = 0;
}

void OrderHandleByte(OrderThreadState *st, uint8_t ch)
{
    uint8_t prev = st->ch; // the byte before, as it arrived
    st->ch = ch;
    if (oem_update && st->pUart == &UsbVirtualUartInfo) {
        GNSS_WriteCMDToOEM(&GNSSCOM1Info, (const char *)&st->ch, 1);
        return;
    }
    if (st->overflow) {
        st->BtUpgradeOnePkgBuf[st->BtUpgradeBuf_index++] = (char)ch;
        OrderSkipByte(st, prev);
    } else {
        st->order_buf[st->order_buf_index++] = (char)ch;
        st->order_buf_available = OrderLineComplete(st);
        st->BtUpgradeOnePkgBuf[st->BtUpgradeBuf_index++] = (char)ch;
        if (st->order_buf_available) {
            st->order_buf[st->order_buf_index] = '\0';
            st->BtUpgradeOnePkgBuf[st->BtUpgradeBuf_index] = '\0';
            OrderDispatchLine(st);
            OrderResetLine(st);
            OrderResetUpgrade(st);
            st->order_buf_available = 0;
        } else if (st->order_buf_index >= ORDER_BUF_LEN) {
            OrderResetLine(st);
            st->overflow = 1;
        }
    }
    if (st->BtUpgradeBuf_index >= BT_UPGRADE_BUF_LEN) {
        DebugInfo("btUpdate%d:%d\r\n", (int)st->BtUpgradeBuf_index, BT_UPGRADE_BUF_LEN);
        OrderResetUpgrade(st);
        st->ch = 0;
    }
    st->last_ch = st->ch;
}

void *OrderHandleThread(void *arg)
{
    static thread_local OrderThreadState st;
    if (OrderThreadStateInit(&st, (UartInfo *)arg) != 0)
        return NULL;
    printf("\r\n%s id:%ld\r\n", "OrderHandleThread", (long)syscall(SYS_gettid));
    uint8_t chunk[4096];
    while (!WorkThreadsStopping()) {
        uint32_t n = UartRingRead(st.pUart, chunk, sizeof(chunk));
        if (n == 0) {
            UartRingWait(st.pUart, RING_WAIT_FOREVER);
            continue;
        }
        for (uint32_t i = 0; i < n; i++)
            OrderHandleByte(&st, chunk[i]);
    }
    OrderThreadStateFree(&st);
    return NULL;
}
