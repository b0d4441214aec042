/*
 * Receives an upgrade package in framed packets over the connected link, writes it to a file,
 * checks it and installs the modules it holds. UpgradeBtHandle takes the chunks: the first one in
 * state AT opens the file and starts a monitor thread, and the following ones run byte by byte
 * through the packet parser until the CRC packet closes the file. The same thread then unpacks,
 * verifies and flashes the package and restarts the device. State, time stamp and receiver change
 * together under s_upgrade_mutex, and the monitor uses them to ask for a repeat or to give up a
 * silent transfer.
 */
#include "upgrade/bt_upgrade.h"

#include <cjson/cJSON.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "module/lcd/lcd.h"
#include "platform/platform.h"
#include "protocol/software_protocol/ntripserver.h"
#include "tools/crc/crc.h"
#include "tools/log/log.h"
#include "tools/md5/md5.h"
#include "upgrade/gnss_upgrade.h"
#include "upgrade/upgrade.h"
#include "upgrade/upgrade_sign.h"
#include "upgrade/upgrade_zip.h"

// Written by the install thread, read by the status-record sender.
static std::atomic<uint16_t> update_infor{0};

// The low byte holds modules that are pending, the high byte those that are done. Mode 0 with mask
// 0x04 gives 0x0004; mode 1 with the same mask then clears that bit and sets 0x0400. Any other
// mode changes nothing.
void setUpdateInfor(uint32_t mask, uint32_t mode)
{
    uint16_t low = (uint16_t)(mask & 0xFF);
    uint16_t cur = update_infor.load(), next;
    // A failed exchange reloads cur, so next is computed again from the other thread's value and
    // neither update is lost.
    do {
        if (mode == 0)
            next = (uint16_t)(cur | low);
        else if (mode == 1)
            next = (uint16_t)((cur & ~low) | (uint16_t)(low << 8));
        else
            return;
    } while (!update_infor.compare_exchange_weak(cur, next));
    DebugInfo("update_infor:%d\r\n", next);
}

uint16_t getUpdateInfor(void) { return update_infor.load(); }

// ---- log --------------------------------------------------------------------

static void UpgLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void UpgLog(const char *fmt, ...)
{
    // Large enough for the whole cfg.ini text that ReadCfgIni logs; longer output is cut by
    // vsnprintf.
    char text[UPGRADE_CFG_MAX + 64];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    LogWrite(LOG_INFO, "%s\r\n", text);
    if (DebugSwitchStateGet(D_Upgrade) == DebugOn)
        DebugInfo("%s\r\n", text);
}

// ---- frames -------------------------------------------------------------------

// Board code, serial number, build date and build number.
static const char kDeviceIdText[BT_UPGRADE_ID_LEN + 1] = "RV1126R 20260001 2026/12/01 017";

// Builds "$$", two letters, the type, a little-endian length, the payload, an XOR byte and CR LF,
// and returns the total of n + 12. One payload byte makes 13: length at 5 to 8, payload at 9, XOR
// at 10, CR LF at 11 and 12.
int UpgradeLongFrame(char first, char second, uint8_t type, const void *payload, uint32_t n, uint8_t *out,
                     int cap)
{
    // The sum is taken in 64 bits, because n + 12 in 32 bits would wrap for a huge n and pass the
    // size test.
    if (out == NULL || cap < 0 || (uint64_t)n + 12 > (uint64_t)cap || (n > 0 && payload == NULL))
        return -1;
    out[0] = '$';
    out[1] = '$';
    out[2] = (uint8_t)first;
    out[3] = (uint8_t)second;
    out[4] = type;
    for (int i = 0; i < 4; i++)
        out[5 + i] = (uint8_t)(n >> (8 * i));
    if (n > 0)
        memcpy(out + 9, payload, n);
    // The XOR leaves out the two "$" and covers everything from the first letter to the end of the
    // payload, the same range RxByte uses for incoming data packets.
    uint8_t x = 0;
    for (uint32_t i = 2; i < n + 9; i++)
        x ^= out[i];
    out[9 + n] = x;
    out[10 + n] = '\r';
    out[11 + n] = '\n';
    return (int)n + 12;
}

// "SS" and "AT" are answered with the device identity and ignore result; other letters carry
// result as their single payload byte.
void SendUpgradeMsg2bt(char first, char second, uint8_t result, int mode)
{
    (void)mode; // every result reply carries a length of 1
    uint8_t frame[BT_UPGRADE_ID_LEN + 12];
    int n;
    if ((first == 'S' && second == 'S') || (first == 'A' && second == 'T'))
        n = UpgradeLongFrame(first, second, 0, kDeviceIdText, BT_UPGRADE_ID_LEN, frame, sizeof(frame));
    else
        n = UpgradeLongFrame(first, second, 0, &result, 1, frame, sizeof(frame));
    if (n > 0)
        SendMsgToConnected(frame, n);
}

// ---- transfer state --------------------------------------------------------------

std::atomic<int> g_UpgradeBTflag{BT_UPDATE_NULL};

enum { PKT_NONE = 0, PKT_DATA = 1, PKT_CRC = 2 };
#define PKT_HEADER_LEN 9
// Offset of the XOR byte in the largest packet, counted from its first "$". The 14 bytes before
// the package data are the 9-byte header, the index byte and four more.
#define PKT_DATA_LEN_MAX (BT_UPGRADE_PKG_DATA_MAX + 14) // length field + 9 of the largest packet
// Has to hold PKT_DATA_LEN_MAX - 5 bytes, since RxByte stores a packet from its length field on.
#define PKT_BUF_LEN 102500

// The receiver of one transfer. The command thread that delivers the
// chunks and the monitor (which gives an abandoned transfer up) share it
// under s_upgrade_mutex, with the state and its stamp.
typedef struct {
    uint32_t pos;      // bytes since the packet's start (or the last close)
    uint32_t head;     // position of the current header
    int kind;          // PKT_*
    uint8_t xr;        // running XOR of the packet
    uint8_t xor_byte;  // the packet's own XOR byte
    uint32_t seen;     // bytes of the packet seen
    uint32_t stored;   // bytes of the packet stored
    uint32_t data_len; // length field + 9, PKT_DATA_LEN_MAX until read
    uint8_t index;     // index of the packet in progress
    int last_index;    // last accepted index, 0 at the start
    int fails;         // failed packets since the last accepted one
    uint32_t crc;      // chained CRC of the stored bytes
    int fd;            // package file, -1 when none
} BtRx;

// The descriptor starts at -1 because 0 would be a valid one.
static BtRx s_rx = {0, 0, PKT_NONE, 0, 0, 0, 0, PKT_DATA_LEN_MAX, 0, 0, 0, 0, -1};
static uint8_t g_BtUpgradeOnePkgBuf[PKT_BUF_LEN];
// Never held while waiting for the monitor thread to end, because the monitor takes it in its own
// pass.
static pthread_mutex_t s_upgrade_mutex = PTHREAD_MUTEX_INITIALIZER;
// Counts write() calls, so short and interrupted writes add more than one per packet.
static std::atomic<uint32_t> s_file_writes{0};

uint32_t UpgradeBtFileWrites(void) { return s_file_writes.load(); }

// Resets only what belongs to one packet; last_index, fails, crc and fd belong to the transfer and
// stay. data_len returns to its maximum so that the next packet's header bytes are accepted before
// its real length is known.
static void RxClosePacket(BtRx *rx)
{
    rx->kind = PKT_NONE;
    rx->xr = 0;
    rx->xor_byte = 0;
    rx->seen = 0;
    rx->stored = 0;
    rx->data_len = PKT_DATA_LEN_MAX;
    rx->index = 0;
    rx->pos = 0;
    rx->head = 0;
}

// Under s_upgrade_mutex: the partial package is closed and removed, so a
// failed transfer leaves nothing that could later be taken for a package.
static void RxDropFile(BtRx *rx)
{
    if (rx->fd < 0)
        return;
    close(rx->fd);
    rx->fd = -1;
    PlatUnlink(BT_UPGRADE_PKG_FILE);
}

// Under s_upgrade_mutex.
static void StateSetLocked(int to)
{
    int from = g_UpgradeBTflag.load();
    // Leaving START drops the partial file, except towards MODULE, where the install still needs
    // it.
    if (from == BT_UPDATE_START && to != BT_UPDATE_MODULE)
        RxDropFile(&s_rx);
    g_UpgradeBTflag = to;
    uint32_t now = g_timer.load();
    g_bt_update_timer = to == BT_UPDATE_NULL ? 0 : (now != 0 ? now : 1); // 0 would read as disarmed
}

// Compare and set under the lock: the move happens only when the current state is from, or when
// from is BT_UPDATE_ANY; otherwise -1 is returned and nothing changes.
int UpgradeBtStateMove(int from, int to)
{
    pthread_mutex_lock(&s_upgrade_mutex);
    int rc = -1;
    if (from == BT_UPDATE_ANY || g_UpgradeBTflag.load() == from) {
        StateSetLocked(to);
        rc = 0;
    }
    pthread_mutex_unlock(&s_upgrade_mutex);
    return rc;
}

void UpgradeBtTimeoutHandle(void)
{
    pthread_mutex_lock(&s_upgrade_mutex);
    int state = g_UpgradeBTflag.load();
    int gave_up = 0;
    if (TimerExpired(g_bt_update_timer, BT_UPGRADE_TIMEOUT_MS)) {
        // In state MODULE an expired timer is only disarmed, so a running install is not cut off.
        if (state == BT_UPDATE_SS || state == BT_UPDATE_AT || state == BT_UPDATE_START) {
            StateSetLocked(BT_UPDATE_NULL);
            gave_up = 1;
        }
        g_bt_update_timer = 0;
    }
    pthread_mutex_unlock(&s_upgrade_mutex);
    if (gave_up)
        LogWrite(LOG_INFO, "bt upgrade timeout, failed!\r\n");
}

// Tells whether a chunk belongs to the transfer; one that opens with "$$SS" does not, whatever the
// state. The caller passes the state in because UpgradeBtHandle can change the live one while it
// handles the same chunk.
int UpgradeBtKeepsChunk(int state_before, const char *buf, int len)
{
    if (state_before != BT_UPDATE_AT && state_before != BT_UPDATE_START && state_before != BT_UPDATE_MODULE)
        return 0;
    return !(buf != NULL && len >= 4 && memcmp(buf, "$$SS", 4) == 0);
}

// ---- reception -----------------------------------------------------------------

// Header bytes beyond the chunk count as 0.
static int RxHeaderAt(const uint8_t *b, uint32_t i, uint32_t len)
{
    if (b[i] != '$')
        return PKT_NONE;
    // The first five header bytes must lie in one chunk, since a type read as 0 matches no packet.
    // Missing length bytes pass as 0 and are picked up later by RxByte.
    uint8_t h[PKT_HEADER_LEN] = {0};
    for (uint32_t k = 0; k < PKT_HEADER_LEN && i + k < len; k++)
        h[k] = b[i + k];
    // The two upper length bytes limit an accepted length to 0x1FFFF, that is 131071, which rules
    // out most chance matches.
    if (h[1] != '$' || h[2] != 'S' || h[3] != 'X' || h[7] > 1 || h[8] != 0)
        return PKT_NONE;
    return h[4] == 0x15 ? PKT_DATA : h[4] == 0x11 ? PKT_CRC : PKT_NONE;
}

// Appends the packet's package bytes: all or nothing.
static int RxStore(BtRx *rx, const uint8_t *data, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        s_file_writes++;
        ssize_t w = write(rx->fd, data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too, as the loop might otherwise never end.
        if (w <= 0)
            return -1;
        done += (uint32_t)w;
    }
    return 0;
}

// Under s_upgrade_mutex: the transfer ends here; -1 for the caller.
static int RxFail(void)
{
    // The state goes first: while it is still START, StateSetLocked also closes and removes the
    // file.
    StateSetLocked(BT_UPDATE_NULL);
    RxClosePacket(&s_rx);
    return -1;
}

// A complete data packet: 0 to go on, -1 when the transfer ended.
static int RxDataEnd(BtRx *rx)
{
    UpgLog("pkg_index:old:%d, new:%d", rx->last_index, rx->index);
    // data_len is the length field plus 9, and 14 bytes precede the package data. A length field
    // of 1029 gives data_len 1038 and 1024 package bytes.
    uint32_t n = rx->data_len >= 14 ? rx->data_len - 14 : 0;
    int sound = rx->data_len >= 14 && rx->data_len <= PKT_DATA_LEN_MAX && rx->xor_byte == rx->xr;
    // last_index starts at 0, so the first packet has to carry index 1, and each further one the
    // next number.
    if (sound && rx->index == rx->last_index + 1) {
        // Buffer index 0 is packet offset 5, so index 9 is offset 14, the first package byte.
        const uint8_t *data = g_BtUpgradeOnePkgBuf + 9;
        if (rx->fd < 0 || RxStore(rx, data, n) != 0) {
            UpgLog("write RV1126.zip failed: %s", rx->fd < 0 ? "not open" : strerror(errno));
            SendUpgradeMsg2bt('S', 'X', 0, 1);
            return RxFail();
        }
        // Chained only after the write succeeded, so the sum covers exactly the bytes in the file.
        rx->crc = CalCRC32(data, (int)n, rx->crc);
        UpgLog("cksum success");
        SendUpgradeMsg2bt('S', 'X', 1, 1);
        rx->last_index = rx->index;
        rx->fails = 0;
    } else if (rx->last_index > 0 && rx->index == rx->last_index) {
        // A repeat of the last stored packet, as comes when its reply was lost. With last_index 7,
        // another packet 7 is acknowledged without being written again, while a packet 9 is
        // answered as failed.
        UpgLog("pkg_index already recv, send sucess sx, skip this pkg");
        SendUpgradeMsg2bt('S', 'X', 1, 1);
    } else {
        UpgLog("cksum failed,num:%d", rx->fails);
        // Tested before counting: with a limit of 10, eleven failures in a row are answered with a
        // 0 and the twelfth ends the transfer without a reply.
        if (rx->fails > BT_UPGRADE_FAIL_MAX) {
            UpgLog("bt update check crc filed times > 10, exit update");
            return RxFail();
        }
        rx->fails++;
        SendUpgradeMsg2bt('S', 'X', 0, 1);
    }
    RxClosePacket(rx);
    rx->pos = UINT32_MAX; // the next byte counts 0
    return 0;
}

// The CRC packet: 1 when the package is complete, -1 when it is refused.
static int RxCrcEnd(BtRx *rx)
{
    // Little-endian; RxByte has put packet offsets 14 to 17 into the first four buffer bytes.
    uint32_t got = (uint32_t)g_BtUpgradeOnePkgBuf[0] | (uint32_t)g_BtUpgradeOnePkgBuf[1] << 8 |
                   (uint32_t)g_BtUpgradeOnePkgBuf[2] << 16 | (uint32_t)g_BtUpgradeOnePkgBuf[3] << 24;
    UpgLog("*(unsigned int *)&g_BtUpgradeOnePkgBuf[0] = %u", got);
    UpgLog("checksum = %u", rx->crc);
    if (got != rx->crc) {
        SendUpgradeMsg2bt('S', 'X', 0, 1);
        UpgLog("os date crc failed.");
        return RxFail();
    }
    UpgLog("update BT recv file done");
    UpgLog("get bt upgrade package success.");
    // The data has to reach storage before the state moves to MODULE, because from then on the
    // file is treated as a complete package.
    int synced = rx->fd >= 0 ? fsync(rx->fd) : -1;
    if (rx->fd >= 0)
        close(rx->fd);
    rx->fd = -1;
    RxClosePacket(rx);
    if (synced != 0) {
        SendUpgradeMsg2bt('S', 'X', 0, 1);
        UpgLog("sync RV1126.zip failed");
        // fd is already -1 here, so RxDropFile would return early and the file has to be removed
        // directly.
        PlatUnlink(BT_UPGRADE_PKG_FILE);
        return RxFail();
    }
    // No reply is sent for a good package at this point; the next frames come from the install.
    StateSetLocked(BT_UPDATE_MODULE);
    return 1;
}

// One byte of a packet at offset from its header.
static int RxByte(BtRx *rx, uint8_t c, uint32_t off)
{
    if (rx->kind == PKT_DATA) {
        // An oversized packet is followed to its end without being stored, which keeps writes
        // inside the buffer; RxDataEnd then answers it as failed.
        if (off < rx->data_len && rx->data_len <= PKT_DATA_LEN_MAX) {
            rx->seen++;
            if (off >= 2)
                rx->xr ^= c;
            if (off >= 5) {
                g_BtUpgradeOnePkgBuf[off - 5] = c;
                rx->stored++;
            }
            // At offset 9 the length field and the index byte are both in the buffer, so the
            // packet's real end can be set.
            if (off == 9) {
                const uint8_t *b = g_BtUpgradeOnePkgBuf;
                uint32_t n = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
                rx->data_len = n + 9;
                rx->index = b[4];
                if (rx->data_len > PKT_DATA_LEN_MAX)
                    UpgLog("update__bt err! data_len > 102414 %d", (int)rx->data_len);
            }
        } else if (off == rx->data_len) {
            rx->xor_byte = c;
        }
        // The packet ends two bytes after its XOR byte. A length field of 0xFFFFFFFE would wrap
        // data_len to 7 and put that end at 9; the first test keeps the index byte from ending the
        // packet.
        if (off > 9 && off == rx->data_len + 2)
            return RxDataEnd(rx);
    } else if (rx->kind == PKT_CRC) {
        if (off >= 14 && off <= 17) {
            g_BtUpgradeOnePkgBuf[off - 14] = c;
            UpgLog("bt update get crc:%02x", c);
        }
        // The CRC packet has a fixed layout, so its end does not depend on the length field.
        if (off == 19)
            return RxCrcEnd(rx);
    }
    return 0;
}

// Under s_upgrade_mutex, in state 2: 1 when the package is complete, 0 to
// go on, -1 when the transfer ended or the package was refused.
static int RxChunk(BtRx *rx, const uint8_t *b, uint32_t len)
{
    UpgLog("update BT start");
    // Each chunk in this state restarts the timeout, whether or not it completes a packet.
    g_bt_update_timer = g_timer.load() != 0 ? g_timer.load() : 1;
    for (uint32_t i = 0; i < len; i++) {
        // Tested at every byte, so a new header abandons an unfinished packet and the parser finds
        // its place again after lost bytes.
        int hdr = RxHeaderAt(b, i, len);
        if (hdr == PKT_DATA) {
            // Sets pos back to 0, which makes this "$" offset 0 of the new packet.
            RxClosePacket(rx);
            rx->kind = PKT_DATA;
            memset(g_BtUpgradeOnePkgBuf, 0, 16);
            UpgLog("receive from bt Sx %d ", (int)len);
        } else if (hdr == PKT_CRC) {
            RxClosePacket(rx);
            rx->kind = PKT_CRC;
            UpgLog("receive from bt Sx crc");
        }
        int rc = RxByte(rx, b[i], rx->pos - rx->head);
        // The rest of the chunk is dropped once the transfer has ended either way.
        if (rc != 0)
            return rc;
        rx->pos++;
    }
    return 0;
}

// Under s_upgrade_mutex, in state 1: every value of a transfer afresh.
static int RxStart(BtRx *rx)
{
    RxClosePacket(rx);
    rx->fails = 0;
    rx->last_index = 0;
    rx->crc = 0;
    StateSetLocked(BT_UPDATE_START);
    int board = GetDevType();
    if (board == VKP47_BOARD || board == VKP52_BOARD)
        GpioCtrlAllLed(1);
    if (rx->fd >= 0)
        close(rx->fd);
    // O_EXCL makes the open below fail when the name exists, so the file of an earlier transfer
    // goes first.
    PlatUnlink(BT_UPGRADE_PKG_FILE);
    rx->fd = PlatOpen(BT_UPGRADE_PKG_FILE, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (rx->fd < 0) {
        UpgLog("open RV1126.zip failed %d", -1);
        SendUpgradeMsg2bt('S', 'X', 0, 1);
        return RxFail();
    }
    UpgLog("open RV1126.zip sucess %d", rx->fd);
    return 0;
}

static int UpgradeBtInstallPackage(void);

// Returns the install's result when this chunk completes the package, -1 when the transfer failed,
// and 0 otherwise, also for chunks outside states AT and START.
int UpgradeBtHandle(char *buf, int len)
{
    if (buf == NULL || len <= 0)
        return 0;
    int state = g_UpgradeBTflag.load();
    if (state != BT_UPDATE_AT && state != BT_UPDATE_START)
        return 0;
    pthread_mutex_lock(&s_upgrade_mutex);
    int rc = 0;
    // Read again under the lock, as the monitor or a timeout may have ended the transfer since the
    // first look.
    state = g_UpgradeBTflag.load();
    if (state == BT_UPDATE_AT) {
        rc = RxStart(&s_rx);
        if (rc == 0) {
            // Creating the monitor first waits for an earlier one to end, and that one may be
            // waiting for this mutex; holding it here would deadlock.
            pthread_mutex_unlock(&s_upgrade_mutex);
            CreateMonitorBtUPdateThread();
            pthread_mutex_lock(&s_upgrade_mutex);
            // The state may have changed while the lock was free.
            state = g_UpgradeBTflag.load();
        }
    }
    // The chunk that started the transfer already carries packet bytes, so it is parsed as well.
    if (rc == 0 && state == BT_UPDATE_START)
        rc = RxChunk(&s_rx, (const uint8_t *)buf, (uint32_t)len);
    // The install runs for a long time and takes this mutex itself in UpgradeBtStateMove, so it is
    // called without it.
    pthread_mutex_unlock(&s_upgrade_mutex);
    if (rc == 1) {
        UpgLog("bt upgrade start second step");
        return UpgradeBtInstallPackage();
    }
    return rc < 0 ? -1 : 0;
}

// ---- transfer monitor ------------------------------------------------------------

static pthread_mutex_t s_mon_mutex = PTHREAD_MUTEX_INITIALIZER;
// Has no static initialiser: MonitorInit sets it up once, to match the deadlines of
// MonotonicDeadline.
static pthread_cond_t s_mon_cond;
static pthread_once_t s_mon_once = PTHREAD_ONCE_INIT;
// Like s_mon_stop, read and written under s_mon_mutex.
static int s_mon_running = 0;
static int s_mon_stop = 0;
static uint32_t s_mon_repeat_at = 0; // g_timer of the monitor's last repeat

// Takes the mutex so that the broadcast cannot fall between the monitor's look at
// WorkThreadsStopping and its wait, where it would be missed.
static void MonitorWake(void)
{
    pthread_mutex_lock(&s_mon_mutex);
    pthread_cond_broadcast(&s_mon_cond);
    pthread_mutex_unlock(&s_mon_mutex);
}

static void MonitorInit(void)
{
    MonotonicCondInit(&s_mon_cond);
    WorkThreadsOnStop(MonitorWake);
}

// One look at the transfer: 1 to go on, 0 when the monitor has nothing left to watch.
int MonitorBtUpdatePass(void)
{
    int state = g_UpgradeBTflag.load();
    if (state == BT_UPDATE_MODULE) {
        UpgLog("bt upgrade module, monitor exit");
        return 0;
    }
    if (state != BT_UPDATE_START)
        return 0; // the transfer ended another way
    // Loaded before the clock. In the other order a chunk arriving in between could make the stamp
    // newer than now, and the unsigned difference would come out huge.
    uint32_t stamp = g_bt_update_timer.load();
    if (stamp == 0)
        return 1;
    uint32_t now = g_timer.load();
    if (now - stamp > BT_UPGRADE_TIMEOUT_MS - 1) {
        pthread_mutex_lock(&s_upgrade_mutex);
        // Taken again under the lock: a chunk may have come meanwhile.
        int gone = g_UpgradeBTflag.load() == BT_UPDATE_START && g_bt_update_timer.load() == stamp;
        if (gone)
            StateSetLocked(BT_UPDATE_NULL);
        pthread_mutex_unlock(&s_upgrade_mutex);
        if (!gone)
            return 1;
        UpgLog("bt upgrade timeout, failed!");
        DebugInfo("bt upgrade timeout, failed!\r\n");
        return 0;
    }
    // Silence counts from the later of the last chunk and the last repeat. With a chunk at 1000
    // and a repeat at 4000 it counts from 4000; a chunk at 4500 moves it to 4500. The signed
    // difference keeps this right when the timer wraps.
    uint32_t last = s_mon_repeat_at;
    if (last == 0 || (int32_t)(stamp - last) > 0)
        last = stamp;
    if (now - last > BT_UPGRADE_REPEAT_MS - 1) {
        UpgLog("bt update recv time out, send sx again");
        DebugInfo("bt update recv time out, send sx again\r\n");
        // A result of 0 is the same reply a damaged packet gets, so the sender is asked again.
        SendUpgradeMsg2bt('S', 'X', 0, 1);
        s_mon_repeat_at = now;
    }
    return 1;
}

void *MonitorBtUpdateThread(void *arg)
{
    (void)arg;
    pthread_mutex_lock(&s_mon_mutex);
    while (!s_mon_stop && !WorkThreadsStopping()) {
        // Released during the pass, which may block on s_upgrade_mutex or on sending; a stop
        // request can be set meanwhile.
        pthread_mutex_unlock(&s_mon_mutex);
        int go_on = MonitorBtUpdatePass();
        pthread_mutex_lock(&s_mon_mutex);
        if (!go_on)
            break;
        struct timespec until;
        MonotonicDeadline(&until, 1000);
        // The deadline is absolute, so an early wake-up without a stop request waits only for the
        // rest of the second.
        while (!s_mon_stop && !WorkThreadsStopping() &&
               pthread_cond_timedwait(&s_mon_cond, &s_mon_mutex, &until) != ETIMEDOUT) {
        }
    }
    // Cleared under the mutex together with the broadcast, which is what StopMonitorBtUpdateThread
    // waits for.
    s_mon_running = 0;
    pthread_cond_broadcast(&s_mon_cond);
    pthread_mutex_unlock(&s_mon_mutex);
    return NULL;
}

// Returns once no monitor runs, at once if there was none. It must not be called from the monitor
// itself or with s_upgrade_mutex held, or the wait would not end.
void StopMonitorBtUpdateThread(void)
{
    pthread_once(&s_mon_once, MonitorInit);
    pthread_mutex_lock(&s_mon_mutex);
    s_mon_stop = 1;
    pthread_cond_broadcast(&s_mon_cond);
    while (s_mon_running)
        pthread_cond_wait(&s_mon_cond, &s_mon_mutex);
    // Withdrawn so that the next monitor does not stop at its first check.
    s_mon_stop = 0;
    pthread_mutex_unlock(&s_mon_mutex);
}

int CreateMonitorBtUPdateThread(void)
{
    // Ends an earlier monitor first, so there is one at a time and s_mon_repeat_at can be reset
    // without it being in use.
    StopMonitorBtUpdateThread();
    pthread_mutex_lock(&s_mon_mutex);
    s_mon_repeat_at = 0;
    // Set before the thread exists, so a stop that comes before its first instruction still waits
    // for it. A failed start has to take it back, or that wait would never end.
    s_mon_running = 1;
    pthread_mutex_unlock(&s_mon_mutex);
    if (StartWorkThread(MonitorBtUpdateThread, NULL, 1024 * 1024) != 0) {
        pthread_mutex_lock(&s_mon_mutex);
        s_mon_running = 0;
        pthread_mutex_unlock(&s_mon_mutex);
        UpgLog("Create  MonitorBtUpdateThread failed!");
        return -1;
    }
    UpgLog("Create MonitorBtUpdateThread !");
    return 0;
}

// ---- package install ----------------------------------------------------------------

#define UPGRADE_CFG_FILE UPGRADE_DIR "/cfg.ini"

static UpgradeManifest s_pkg_manifest; // of the package being installed
// Set by DecodeJson or a failed OS unpacking; it turns the failure of one module into the refusal
// of the whole package.
static int s_pkg_refused = 0;          // a file failed its signed digest
// Running number of the progress frames: the first is 1, and 255 is followed by 0.
static std::atomic<uint8_t> s_se_counter{0};

// Indexed by the UM_ module number, so the order has to follow those values.
static const char *const kModuleFixedName[] = {"GNSS.bin", "OS.bin", "RADIO.bin", "LCD.bin", "www.bin"};

// The name of a module's members in cfg.ini, without ".bin"/".md5".
static const char *ModuleKey(int module)
{
    // The name depends on the board, receiver or brand found at run time, so a package can hold
    // several variants and the device picks its own.
    switch (module) {
    case UM_GNSS: return GetGNSSPID() == PID_GNSS_AJ ? "Gnss_P7Q2_AJ" : "Gnss_P7Q2";
    case UM_OS: return "OS_RV1126";
    case UM_RADIO: return GetDevType() == VKP52_BOARD ? "Radio_RM418K" : "Radio_W38_GD";
    case UM_SCREEN: return DevCampanyType() == COMPANY_TORVELL ? "Screen_ScreenTORVELL_GD" : "Screen_ScreenTW_GD";
    default:
        switch (DevCampanyType()) {
        case COMPANY_PRO_LYN: return "MD_Web_RV1126_PRO_LYN";
        case COMPANY_TORVELL: return "MD_Web_RV1126_TORVELL";
        default: return "MD_Web_RV1126";
        }
    }
}

// A file of the upgrade folder a cfg.ini value may name: a plain name that
// is not another module's fixed name nor the folder's own files.
static int ModuleFileName(const char *name, int module)
{
    if (name[0] == '\0' || strchr(name, '/') != NULL || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    // The manifest is compared by prefix, which also covers names that extend it.
    if (strcmp(name, "cfg.ini") == 0 || strncmp(name, UPGRADE_MANIFEST_NAME, strlen(UPGRADE_MANIFEST_NAME)) == 0)
        return 0;
    // A module may already use its own fixed name, but not another's: an OS entry naming
    // "GNSS.bin" would otherwise take that file away when it is renamed.
    for (int m = 0; m < (int)(sizeof(kModuleFixedName) / sizeof(kModuleFixedName[0])); m++) {
        if (m != module && strcmp(name, kModuleFixedName[m]) == 0)
            return 0;
    }
    return 1;
}

// Accepts exactly 32 lower-case hex digits. A shorter text stops at its terminator, which is no
// digit, so nothing is read beyond it.
static int Md5Text(const char *s)
{
    for (int i = 0; i < 32; i++) {
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
            return 0;
    }
    return s[32] == '\0';
}

// Returns 1 when the module's file passed and carries its fixed name, otherwise -1. A missing
// member or a wrong MD5 only leaves the module out, whereas a bad name or a failed signed digest
// also sets s_pkg_refused.
int DecodeJson(cJSON *json, int module)
{
    char key[64], path[256], md5[33];
    snprintf(key, sizeof(key), "%s.bin", ModuleKey(module));
    const cJSON *bin = cJSON_GetObjectItem(json, key); // member names in any case
    if (!cJSON_IsString(bin)) {
        printf("Get json item %s failed \n", key);
        return -1;
    }
    if (!ModuleFileName(bin->valuestring, module)) {
        UpgLog("%s names no file of the package", key);
        s_pkg_refused = 1;
        return -1;
    }
    const char *name = bin->valuestring;
    if (UpgradeManifestCheckFile(&s_pkg_manifest, UPGRADE_DIR, name) != 0) {
        UpgLog("%s is not a signed file of the package", name);
        s_pkg_refused = 1;
        return -1;
    }
    snprintf(path, sizeof(path), UPGRADE_DIR "/%s", name);
    if (Compute_file_md5(path, md5) != 0)
        return -1;
    UpgLog(" bin: %s", name);
    UpgLog(" md5: %s", md5);
    snprintf(key, sizeof(key), "%s.md5", ModuleKey(module));
    const cJSON *sum = cJSON_GetObjectItem(json, key);
    if (!cJSON_IsString(sum))
        return -1;
    UpgLog("json md5 %s", sum->valuestring);
    if (!Md5Text(sum->valuestring) || strcmp(sum->valuestring, md5) != 0) {
        UpgLog("check %s failed", key);
        return -1;
    }
    char to[256];
    snprintf(to, sizeof(to), UPGRADE_DIR "/%s", kModuleFixedName[module]);
    // A file that already has the fixed name needs no rename.
    if (strcmp(path, to) != 0 && PlatRename(path, to) != 0)
        return -1;
    sync();
    UpgLog("check %s success", key);
    return 1;
}

int UpgradeBtDataSaveFile(void)
{
    UpgLog("mkdir  /userdata/upgrade/");
    // The folder is rebuilt empty, so no file of an earlier package can mix with this one.
    UpgradeRemovePath(UPGRADE_DIR);
    int rc = PlatMkdir(UPGRADE_DIR, 0700);
    if (rc == 0)
        rc = UpgradeZipExtract(BT_UPGRADE_PKG_FILE, UPGRADE_DIR, UPGRADE_ZIP_FLAT);
    // Removed whether or not it could be unpacked, so a bad package is not left behind.
    PlatUnlink(BT_UPGRADE_PKG_FILE);
    sync();
    return rc == 0 ? 0 : -1;
}

// Counts the entries whose names begin with "RV1126_V"; -1 when the folder cannot be read, which
// both comparisons in UnpackOsArchive treat as a refusal.
static int CountOsImages(void)
{
    struct dirent **list = NULL;
    int n = PlatScandir(UPGRADE_DIR, &list, NULL, NULL);
    int found = 0;
    for (int i = 0; i < n; i++) {
        found += strncmp(list[i]->d_name, "RV1126_V", 8) == 0;
        free(list[i]);
    }
    free(list);
    return n < 0 ? -1 : found;
}

// The operating-system module is an archive of its own: its image (the one
// "RV1126_V..." file) becomes "OS.bin" beside the script it may bring.
static int UnpackOsArchive(void)
{
    // No image may lie in the folder beforehand, or it could be mistaken for the archive's own.
    // The rename frees the name "OS.bin" for that image.
    if (CountOsImages() != 0 || PlatRename(UPGRADE_DIR "/OS.bin", UPGRADE_DIR "/OS.zip") != 0)
        return -1;
    int rc = UpgradeZipExtract(UPGRADE_DIR "/OS.zip", UPGRADE_DIR, UPGRADE_ZIP_FLAT);
    PlatUnlink(UPGRADE_DIR "/OS.zip");
    if (rc != 0 || CountOsImages() != 1)
        return -1;
    struct dirent **list = NULL;
    int n = PlatScandir(UPGRADE_DIR, &list, NULL, NULL);
    for (int i = 0; i < n; i++) {
        if (rc == 0 && strncmp(list[i]->d_name, "RV1126_V", 8) == 0) {
            char from[300];
            snprintf(from, sizeof(from), UPGRADE_DIR "/%s", list[i]->d_name);
            rc = PlatRename(from, UPGRADE_DIR "/OS.bin");
        }
        free(list[i]);
    }
    free(list);
    return rc;
}

// cfg.ini whole, or -1 (missing, empty, unreadable or too long).
static int ReadCfgIni(char *text, int cap)
{
    int fd = PlatOpen(UPGRADE_CFG_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        UpgLog("open failed /userdata/upgrade/cfg.ini");
        return -1;
    }
    UpgLog("start md5");
    memset(text, 0, (size_t)cap);
    // UpgradeBtPrepare passes a buffer of UPGRADE_CFG_MAX + 2 bytes, so up to one byte over the
    // limit is read. That extra byte reveals a file that is too long, and the zeroed last byte
    // still ends the text.
    ssize_t n = read(fd, text, (size_t)cap - 1);
    close(fd);
    if (n <= 0) {
        UpgLog("fread fp_config file failed");
        return -1;
    }
    if (n > UPGRADE_CFG_MAX) {
        UpgLog("cfg.ini longer than %d bytes", UPGRADE_CFG_MAX);
        return -1;
    }
    UpgLog("fread fp_config file str %s", text);
    return 0;
}

// The modules of the package that passed their checks (bits 1 OS, 2
// screen, 4 radio, 8 GNSS, 16 web), or -1 when the package is refused.
static int UpgradeBtPrepare(void)
{
    static const struct {
        int module;
        int info; // 0: not shown as pending
    } order[] = {{UM_OS, OS_INFO}, {UM_SCREEN, LCD_INFO}, {UM_RADIO, RADIO_INFO}, {UM_GNSS, GNSS_INFO}, {UM_WEB, 0}};
    if (UpgradeBtDataSaveFile() != 0)
        return -1;
    s_pkg_refused = 0;
    // The manifest is loaded first because the following checks rely on it, and cfg.ini is checked
    // before it is opened.
    struct stat st;
    // A script that is not signed refuses the package rather than being
    // pruned: it shows the package is not the one that was signed.
    if (UpgradeManifestLoad(UPGRADE_DIR, &s_pkg_manifest) != 0 ||
        (PlatLstat(UPGRADE_FILE_SH, &st) == 0 &&
         UpgradeManifestCheckFile(&s_pkg_manifest, UPGRADE_DIR, "upgrade.sh") != 0) ||
        UpgradeManifestPrune(&s_pkg_manifest, UPGRADE_DIR) != 0 ||
        UpgradeManifestCheckFile(&s_pkg_manifest, UPGRADE_DIR, "cfg.ini") != 0) {
        UpgLog("upgrade package refused: signature or digest");
        return -1;
    }
    char text[UPGRADE_CFG_MAX + 2];
    if (ReadCfgIni(text, sizeof(text)) != 0)
        return -1;
    cJSON *json = cJSON_Parse(text);
    if (json == NULL) {
        UpgLog("cfg.ini is not JSON");
        return -1;
    }
    int set = 0;
    for (int i = 0; i < 5 && !s_pkg_refused; i++) {
        // A module without a matching entry is skipped and the others go on; the loop condition
        // ends the work when the package was refused.
        if (DecodeJson(json, order[i].module) != 1)
            continue;
        if (order[i].module == UM_OS && UnpackOsArchive() != 0) {
            UpgLog("OS archive refused");
            s_pkg_refused = 1;
            break;
        }
        // The bit follows the position in order, which UpgradeBtInstallModules relies on. A
        // package with a good OS and GNSS module gives 1 | 8 = 9.
        set |= 1 << i;
        if (order[i].info != 0)
            setUpdateInfor((uint32_t)order[i].info, 0);
    }
    cJSON_Delete(json);
    // 0 is not a refusal: it means that no module passed for this device.
    return s_pkg_refused ? -1 : set;
}

// Sends a "$$SE" frame with the step, the running number, the status (0 started, 1 done, 2 failed)
// and pid in little-endian order. A frame that cannot be built is dropped, and the result is 0
// either way.
int progress_bt_update(uint8_t step, uint8_t status, int pid)
{
    uint8_t p[7] = {step, (uint8_t)(s_se_counter.fetch_add(1) + 1), status, (uint8_t)pid, (uint8_t)(pid >> 8),
                    (uint8_t)(pid >> 16), (uint8_t)(pid >> 24)};
    uint8_t frame[7 + 12];
    int n = UpgradeLongFrame('S', 'E', 0x11, p, sizeof(p), frame, sizeof(frame));
    if (n > 0)
        SendMsgToConnected(frame, n);
    return 0;
}

void BtUpgradeSuccessMsg(void)
{
    uint8_t ok = 0x8E, frame[13];
    int n = UpgradeLongFrame('S', 'C', 0x01, &ok, 1, frame, sizeof(frame));
    if (n > 0)
        SendMsgToConnected(frame, n);
}

static int RadioPid(void)
{
    // Starts empty, so a version that is not filled in leads to PID_UHF.
    char version[64] = "";
    GetReceiverConfigText(ENTRY_RADIO_VERSION, version, sizeof(version));
    return strstr(version, "RM418K") != NULL ? PID_UHF_RM418K : PID_UHF;
}

// An MCU module: its flasher, the result word it leaves, its log texts.
typedef struct {
    const char *start, *ok_text, *fail_text;
    uint32_t stage, info;
    void (*flash)(void);
    std::atomic<int> *result;
} McuStep;

// 1 when the MCU was flashed.
static int InstallMcu(int step, int id, const McuStep *m)
{
    UpgLog("%s", m->start);
    progress_bt_update((uint8_t)step, 0, id);
    SetWebUpdateState(m->stage);
    m->flash();
    // Read right after the flasher returns, so flash has to run to its end and set the result
    // before returning.
    int ok = m->result->load() == US_SUCCESS;
    if (ok) {
        // Moves the module from pending to done; after a failure its bit stays pending.
        setUpdateInfor(m->info, 1);
        Send904MsgToLcdOnce();
    }
    UpgLog("%s", ok ? m->ok_text : m->fail_text);
    progress_bt_update((uint8_t)step, ok ? 1 : 2, id);
    return ok;
}

// The modules of set in their order, each with its progress frames; 0 when
// neither the radio nor the GNSS board failed.
static int UpgradeBtInstallModules(int set)
{
    // step grows by 2 for each module that is really tried, so skipped ones leave no gap: a set of
    // 9 reports the OS as step 2 and GNSS as step 4.
    int step = 0, failed = 0;
    if (set & 1) {
        step += 2;
        UpgLog("start upgrade os or web");
        progress_bt_update((uint8_t)step, 0, PID_OS);
        SetWebUpdateState(UPDATE_STATE_OS);
        UpgradeEMMC();
        progress_bt_update((uint8_t)step, 1, PID_OS);
    }
    static const McuStep screen = {"start upgrade screen", "upgrade screen success", "upgrade screen 3 failed",
                                   UPDATE_STATE_LCD, LCD_INFO, UpgradeLcd, &g_UpgradeLcdState};
    static const McuStep radio = {"start upgrade uhf", " upgrade uhf success", " upgrade uhf 3 failed",
                                  UPDATE_STATE_RADIO, RADIO_INFO, UpgradeRadio, &g_UpgradeRadioState};
    if ((set & 2) && DevCheckLcd())
        InstallMcu(step += 2, GetScreenPid(), &screen); // a failed screen does not withhold "$$SC"
    // Without a radio fitted the module is passed over and does not count as a failure.
    if ((set & 4) && DevCheckRadio())
        failed |= !InstallMcu(step += 2, RadioPid(), &radio);
    if (set & 8) {
        step += 2;
        int id = GetGNSSPID();
        LogWrite(LOG_INFO, "start upgrade gnss\n");
        progress_bt_update((uint8_t)step, 0, id);
        SetWebUpdateState(UPDATE_STATE_GNSS);
        UpgradeGNSS();
        int ok = g_UpgradeGnssState == US_SUCCESS;
        // Counts as a failure of the package, but the web module below is still installed.
        failed |= !ok;
        progress_bt_update((uint8_t)step, ok ? 1 : 2, id);
    }
    if (set & 16) {
        step += 2;
        int id = GetWebPid();
        LogWrite(LOG_INFO, "start upgrade web\n");
        progress_bt_update((uint8_t)step, 0, id);
        SetWebUpdateState(UPDATE_STATE_WEB);
        // A failed web update shows only in this frame's status and does not withhold the success
        // message.
        progress_bt_update((uint8_t)step, UpgradeWeb() == US_SUCCESS ? 1 : 2, id);
    }
    return failed ? -1 : 0;
}

// In the command thread, state 3: checks and installs the received package
// and restarts. A refused package is answered like a CRC mismatch and
// leaves nothing behind; the receiver then goes on as before.
static int UpgradeBtInstallPackage(void)
{
    int set = UpgradeBtPrepare();
    if (set < 0) {
        SendUpgradeMsg2bt('S', 'X', 0, 1);
        UpgradeRemovePath(UPGRADE_DIR);
        PlatUnlink(BT_UPGRADE_PKG_FILE);
        // The state moves last, when the files are gone; until then UpgradeBtHandle ignores
        // incoming chunks.
        UpgradeBtStateMove(BT_UPDATE_MODULE, BT_UPDATE_NULL);
        return -1;
    }
    sync();
    PlatSleepMs(2000);
    // The client is stopped only when there is something to install.
    if (set != 0)
        DestroyNtripClientThread();
    if (UpgradeBtInstallModules(set) != 0) {
        UpgLog("bt upgrade failed!");
    } else {
        // Sent only when neither radio nor GNSS failed; a failed install has reported status 2 in
        // its progress frame, and the device restarts in both cases.
        BtUpgradeSuccessMsg();
        UpgLog("bt upgrade success!");
    }
    SetWebUpdateState(UPDATE_STATE_OVER);
    PlatSleepMs(3000); // the last frames reach the controller first
    // The unpacked files are removed before the restart, whatever the outcome.
    UpgradeRemovePath(UPGRADE_DIR);
    PlatSleepMs(1000);
    Operate_Restart();
    // Only a refused restart gets here: the link is given back.
    UpgradeBtStateMove(BT_UPDATE_MODULE, BT_UPDATE_NULL);
    return 0;
}
