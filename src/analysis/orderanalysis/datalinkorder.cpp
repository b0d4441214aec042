/*
 * Selects and configures the source of correction data from controller commands and frames.
 * Encode$$VD passes phone corrections to the board and, when needed, first ends the network link
 * and switches the receiver to phone data and rover mode. Network corrections are set up in two
 * commands: SetDatalinkGprsCorsParam stores the caster's address and role, then
 * SetDatalinkGprsCorsSrctable stores mount point and account and starts the connection. Settings
 * are changed as whole structures read from and returned to shared memory, with ConfigFileCtrl
 * called afterwards to write them to the configuration file.
 */
#include "analysis/orderanalysis/datalinkorder.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "analysis/orderanalysis/debugorder.h"
#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "module/datacall/datacall.h"
#include "module/radio/extradio.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "protocol/software_protocol/ntripclient.h"
#include "protocol/software_protocol/ntripserver.h"
#include "protocol/software_protocol/tcp.h"
#include "tools/log/log.h"

#define DATALINK_FIELDS_MAX 16

// The first frame after another link switches once, also when two
// controller channels deliver frames at the same time.
static pthread_mutex_t s_link_mutex = PTHREAD_MUTEX_INITIALIZER;

// Clears the whole field first, so nothing of a longer old value remains, and copies at most width
// - 1 bytes, so the result is terminated even when src is cut.
static void CopyText(char *field, size_t width, const char *src)
{
    memset(field, 0, width);
    memcpy(field, src, strnlen(src, width - 1));
}

// The fields of a copy, without CR LF: a bridged service line still goes on
// to the board whole after its handler.
static int Fields(const char *line, int len, char (&copy)[ORDER_BUF_LEN + 1], char *(&f)[DATALINK_FIELDS_MAX])
{
    int n = 0;
    return SplitLineCopy(line, len, copy, " ", f, &n) == 0 ? n : 0;
}

static void StoreU8(int item, uint8_t value)
{
    SetReceiverConfigParaToSharedMemory(item, &value);
}

// A USB serial or LEMO line bridged to the board reaches it through the
// bridge already; a second copy would hand the board every frame twice.
static int BridgedToBoard(Source_E source)
{
    return (source == SOURCE_PC || source == SOURCE_EXT_RADIO) && GetUsbSerialConnectChannel() == USB_SER_GNSS;
}

int Encode$$VD(char *line, int len, Source_E source)
{
    // the assembler stops at the length byte's count; anything shorter is torn
    if (len < VD_OVERHEAD || len < (uint8_t)line[5] + VD_OVERHEAD) {
        LogWrite(LOG_WARN, "$$VD frame of %d bytes dropped\r\n", len);
        return -1;
    }
    int n = (uint8_t)line[5] + VD_OVERHEAD;
    // Test and change happen under one lock, so a second channel that waited here finds the new
    // values and skips the switch. The lock is released before the capture file's lock is taken.
    pthread_mutex_lock(&s_link_mutex);
    if (PeekReceiverConfigU8(ENTRY_DATA_LINK) != DATALINK_BY_PHONE) {
        TstSetcorsDisconn(NULL, 0, SOURCE_NULL);
        StoreU8(ENTRY_DATA_LINK, DATALINK_BY_PHONE);
        send_switch_event_msg(EVENT_ID_DataLink, DATALINK_BY_PHONE, 0);
        ConfigFileCtrl(WRITE_CONFIG);
        // The OK reply belongs to the switch of the link, not to each frame; later frames are
        // passed on silently.
        SendMsgToConnected(ORDER_OK_TEXT, (int)strlen(ORDER_OK_TEXT));
    }
    // Checked apart from the link, because the receiver can already be on phone data while in
    // another work mode.
    if (PeekReceiverConfigU8(ENTRY_WORK_MODE) != ROVER_MODE) {
        StoreU8(ENTRY_WORK_MODE, ROVER_MODE);
        send_switch_event_msg(EVENT_ID_WorkMode, ROVER_MODE, 0);
        ConfigFileCtrl(WRITE_CONFIG);
    }
    pthread_mutex_unlock(&s_link_mutex);
    pthread_mutex_lock(&vdfile_mutex);
    // The capture is a side output: a failed or short write is logged and the frame still goes to
    // the board.
    if (fd_vdfile > 0 && write(fd_vdfile, line, (size_t)n) != n)
        LogWrite(LOG_WARN, "$$VD capture write failed\r\n");
    pthread_mutex_unlock(&vdfile_mutex);
    if (!BridgedToBoard(source))
        Write_Msg_To_Uart(&GNSSCOM1Info, line, n);
    return 0;
}

int TstSetcorsDisconn(char *, int, Source_E)
{
    // The client state is reset first, then both NTRIP roles are disabled in shared memory.
    // Addresses and accounts are kept. The configuration file is not written here; Encode$$VD does
    // that after its own change.
    NtripStateSet(NTRIP_NULL_STATE);
    NtripClientConfig nc;
    NtripServerConfig ns;
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &nc) == 0) {
        nc.Enable = 0;
        nc.IsTaleso = 0;
        SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &nc);
    }
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_NS_CONFIG, &ns) == 0) {
        ns.Enable = 0;
        SetReceiverConfigParaToSharedMemory(ENTRY_NS_CONFIG, &ns);
    }
    // The structures hold account passwords. explicit_bzero is used because a plain memset just
    // before the end of their life may be optimised away.
    explicit_bzero(&nc, sizeof(nc));
    explicit_bzero(&ns, sizeof(ns));
    return 0;
}

static void WaitForNetwork(void)
{
    // Returns in any case after CORS_NET_TRIES pauses; without a network it is the name lookup in
    // CheckCaster that is expected to fail.
    for (int i = 0; i < CORS_NET_TRIES && GetNetStatus() != 1; i++)
        PlatSleepMs(CORS_NET_GAP_MS);
}

// Host as the controller gave it (resolved again at each connection), once
// it is well formed and resolves now; port 1..65535. 0 or -1.
static int CheckCaster(const char *host, const char *port_text, uint32_t *port)
{
    char *end = NULL;
    unsigned long p = strtoul(port_text, &end, 10);
    // "2101" passes. Text without digits leaves end at the start, "2101x" leaves it on the x, and
    // "-1" wraps to a huge value, so all three are refused.
    if (NtripHostCheck(host) != 0 || end == port_text || *end != '\0' || p == 0 || p > 65535) {
        DebugInfo("ERROR: caster address not valid\r\n");
        return -1;
    }
    char ip[16];
    // The address found is dropped; the lookup only proves that the name resolves. *port is
    // written on success alone.
    if (Domain2Ip(ip, host) != 0)
        return -1;
    *port = (uint32_t)p;
    return 0;
}

int SetDatalinkGprsCorsParam(char *line, int len, Source_E)
{
    char copy[ORDER_BUF_LEN + 1];
    char *f[DATALINK_FIELDS_MAX];
    // Index 9 is the highest one used, hence ten fields: f[6] is the host, f[7] the port and f[9]
    // the role, of which only the first six letters are compared, in any case.
    if (line == NULL || len <= 0 || Fields(line, len, copy, f) < 10)
        return -1;
    int client = strncasecmp(f[9], "Client", 6) == 0;
    int server = strncasecmp(f[9], "Server", 6) == 0;
    if (!client && !server)
        return -1;
    WaitForNetwork();
    uint32_t port = 0;
    if (CheckCaster(f[6], f[7], &port) != 0)
        return -1;
    if (client) {
        NtripClientConfig nc;
        // The present settings are read first so that mount point and account survive; only
        // address, port and flags are replaced.
        if (GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &nc) != 0)
            return -1;
        nc.IsTaleso = 0;
        CopyText(nc.ServerIP, sizeof(nc.ServerIP), f[6]);
        nc.Enable = 1;
        nc.ServerPort = port;
        SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &nc);
        explicit_bzero(&nc, sizeof(nc));
    } else {
        NtripServerConfig ns;
        if (GetReceiverConfigParaFromSharedMemory(ENTRY_NS_CONFIG, &ns) != 0)
            return -1;
        CopyText(ns.CasterIP, sizeof(ns.CasterIP), f[6]);
        ns.Enable = 1;
        ns.CasterPort = port;
        SetReceiverConfigParaToSharedMemory(ENTRY_NS_CONFIG, &ns);
        explicit_bzero(&ns, sizeof(ns));
    }
    ConfigFileCtrl(WRITE_CONFIG);
    DebugInfo(">>[%s][%s][%s][%s]\r\n", f[5], f[6], f[7], f[9]);
    // Only the client role starts something here, and it does so after the new address is stored.
    // For a server the settings are just saved.
    if (client)
        NtripStateSet(NTRIP_SOURCELIST_REQUEST);
    return 0;
}

int SetDatalinkGprsCorsSrctable(char *line, int len, Source_E)
{
    char copy[ORDER_BUF_LEN + 1];
    char *f[DATALINK_FIELDS_MAX];
    if (line == NULL || len <= 0 || Fields(line, len, copy, f) < 8)
        return -1;
    NtripClientConfig nc;
    NtripServerConfig ns;
    // Both structures are read before either is stored, so a failed read changes nothing. Host,
    // port and Enable are not set here and keep the values stored earlier.
    if (GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &nc) != 0 ||
        GetReceiverConfigParaFromSharedMemory(ENTRY_NS_CONFIG, &ns) != 0)
        return -1;
    CopyText(nc.MountPoint, sizeof(nc.MountPoint), f[5]);
    CopyText(nc.UserName, sizeof(nc.UserName), f[6]);
    CopyText(nc.UserPwd, sizeof(nc.UserPwd), f[7]);
    CopyText(ns.MountPoint, sizeof(ns.MountPoint), f[5]);
    CopyText(ns.UserName, sizeof(ns.UserName), f[6]);
    CopyText(ns.UserPwd, sizeof(ns.UserPwd), f[7]);
    SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &nc);
    SetReceiverConfigParaToSharedMemory(ENTRY_NS_CONFIG, &ns);
    explicit_bzero(&nc, sizeof(nc));
    explicit_bzero(&ns, sizeof(ns));
    // The password also stands in the split copy of the line, so it is wiped there too; the debug
    // line below prints only mount point and user name.
    explicit_bzero(f[7], strlen(f[7]));
    ConfigFileCtrl(WRITE_CONFIG);
    NtripStateSet(NTRIP_START);
    DebugInfo("[%s][%s]\r\n", f[5], f[6]);
    return 0;
}

int DecodeExtRadioMsg(char *line, int len, Source_E)
{
    if (line == NULL || len <= 0)
        return -1;
    A2aFunction(line, len);
    // "start" is tested first and wins if both words occur. It only changes the radio state, while
    // "end" also makes the external radio the data link, reports the switch and saves it.
    if (strstr(line, "start") != NULL) {
        DebugInfo("ext radio start\r\n");
        g_ExtRadioState = EXT_RADIO_START;
    } else if (strstr(line, "end") != NULL) {
        DebugInfo("ext radio end\r\n");
        g_ExtRadioState = EXT_RADIO_ON;
        send_switch_event_msg(EVENT_ID_DataLink, DATALINK_EXTERNAL_RADIO, 0);
        StoreU8(ENTRY_DATA_LINK, DATALINK_EXTERNAL_RADIO);
        ConfigFileCtrl(WRITE_CONFIG);
    }
    return 0;
}
