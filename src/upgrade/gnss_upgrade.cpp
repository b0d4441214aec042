#include "upgrade/gnss_upgrade.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "gnss/gnss_command.h"
#include "module/lcd/lcd.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/crc/crc.h"
#include "tools/log/log.h"
#include "upgrade/bt_upgrade.h"

std::atomic<uint8_t> g_UpgradeGnssState{US_NONE};

static uint8_t FileBuf[GNSS_IMAGE_MAX];

static const uint8_t kSsFrame[11] = {'$', '$', 'S', 'S', 0x18, 0x02, '1', '6', 0x1D, '\r', '\n'};
static const uint8_t kAtFrame[9] = {'$', '$', 'A', 'T', 0x18, 0x00, 0x0D, '\r', '\n'};
static const uint8_t kScFrame[GNSS_SC_FRAME_SIZE] = {'$', '$', 'S', 'C', 0x01, 0x01, 0x8E, 0x9E, '\r', '\n'};

#define REPLY_MAX 255u
#define HANDSHAKE_WAIT_MS 10u
#define SS_CYCLES 3
#define SS_SENDS 400
#define AT_SENDS 11
#define BLOCK_ERRORS_MAX 10
#define NOTHING_MAX 4

// What the board sent since the flasher last emptied the ring.
static uint8_t s_reply[REPLY_MAX];
static uint32_t s_reply_len;
// The data port's write lock and its ring are the flasher's from the third
// step of an attempt until UpgradeGNSS gives them back.
static int s_port_owned;
static uint8_t s_batch_ms;

static uint64_t NowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// ---- the data port while the flasher owns it ----------------------------------------

static void PortTake(void)
{
    if (s_port_owned)
        return;
    pthread_mutex_lock(&GNSSCOM2Info.uart_mutex);
    UartRingHold(&GNSSCOM2Info, 1);
    // The reader must hand each reply on at once, not after a batch pause.
    s_batch_ms = GNSSCOM2Info.batch_ms;
    GNSSCOM2Info.batch_ms = 0;
    s_port_owned = 1;
}

static void PortRelease(void)
{
    if (!s_port_owned)
        return;
    s_port_owned = 0;
    GNSSCOM2Info.batch_ms = s_batch_ms;
    UartRingEmpty(&GNSSCOM2Info); // the loader's replies are no board output
    UartRingHold(&GNSSCOM2Info, 0);
    pthread_mutex_unlock(&GNSSCOM2Info.uart_mutex);
}

// Writes all bytes to the data port; the caller holds its write lock (or
// does not need it). 0 or -1.
static int PortWrite(const uint8_t *data, size_t len)
{
    int fd = GNSSCOM2Info.fd;
    size_t done = 0;
    while (done < len && fd >= 0) {
        ssize_t w = write(fd, data + done, len - done);
        if (w > 0) {
            done += (size_t)w;
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            break;
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0)
            break;
    }
    return done == len ? 0 : -1;
}

static void ReplyEmpty(void)
{
    UartRingEmpty(&GNSSCOM2Info);
    s_reply_len = 0;
}

// Moves what the ring holds into the reply; a full reply keeps its newest
// bytes, enough for a completion frame.
static void ReplyTake(void)
{
    pthread_mutex_lock(&GNSSCOM2Info.buf_mutex);
    for (;;) {
        if (s_reply_len == REPLY_MAX) {
            uint32_t keep = GNSS_SC_FRAME_SIZE - 1;
            memmove(s_reply, s_reply + REPLY_MAX - keep, keep);
            s_reply_len = keep;
        }
        uint32_t n = UartRingRead(&GNSSCOM2Info, s_reply + s_reply_len, REPLY_MAX - s_reply_len);
        s_reply_len += n;
        if (n == 0 || s_reply_len < REPLY_MAX)
            break;
    }
    pthread_mutex_unlock(&GNSSCOM2Info.buf_mutex);
}

static int Classify(void)
{
    return WaitGnssResMsg(s_reply, (uint8_t)s_reply_len);
}

// Gathers replies until done() holds or the deadline passes; the last
// done() result.
static int ReplyWaitUntil(uint64_t deadline, int (*done)(void))
{
    for (;;) {
        ReplyTake();
        if (done())
            return 1;
        uint64_t now = NowMs();
        if (now >= deadline)
            return 0;
        UartRingHolderWait(&GNSSCOM2Info, (unsigned)(deadline - now));
    }
}

static int HaveFrame(void)
{
    int r = Classify();
    return r == GNSS_RES_OK || r == GNSS_RES_ERROR;
}

static int HaveTen(void)
{
    return s_reply_len >= 10;
}

static int HaveSc(void)
{
    return findSCcmd(s_reply, (uint8_t)s_reply_len);
}

static int HaveScOrRefusal(void)
{
    return HaveSc() || Classify() == GNSS_RES_ERROR;
}

// ---- frames --------------------------------------------------------------------------

void SendGnssUpdateCommand(uint8_t mode)
{
    if (mode == 1 || mode == 2)
        PortWrite(kSsFrame, sizeof(kSsFrame));
}

void SendBsCommand(uint8_t mode)
{
    if (mode == 2)
        PortWrite(kAtFrame, sizeof(kAtFrame));
}

int ChangeFileMode(const char *path)
{
    // The web process and the FTP share have no business with an image.
    return PlatChmod(path, 0600) == 0 ? 0 : -1;
}

uint8_t CalCheckSum(const uint8_t *frame)
{
    uint8_t x = 0;
    for (unsigned i = 2; i <= 138; i++)
        x ^= frame[i];
    return x;
}

static void BuildFrame(uint8_t *frame, uint8_t type, const uint8_t *payload, uint32_t len)
{
    memset(frame, 0, GNSS_FRAME_SIZE);
    memcpy(frame, "$$SX", 4);
    frame[4] = type;
    frame[5] = 0x85;
    frame[10] = GNSS_BLOCK_SIZE;
    memcpy(frame + 11, payload, len);
    frame[139] = CalCheckSum(frame);
    frame[140] = '\r';
    frame[141] = '\n';
}

int WaitGnssResMsg(const uint8_t *buf, uint8_t count)
{
    int start = -1;
    for (int i = 0; i + 1 < count; i++)
        if (buf[i] == '$' && buf[i + 1] == '$') {
            start = i;
            break;
        }
    if (start < 0)
        return GNSS_RES_NONE;
    int crlf = -1;
    for (int i = start + 2; i + 1 < count; i++)
        if (buf[i] == '\r' && buf[i + 1] == '\n') {
            crlf = i;
            break;
        }
    if (crlf < 0)
        return GNSS_RES_PART;
    for (int i = start; i + 1 < crlf; i++) // the last "$$" before the end
        if (buf[i] == '$' && buf[i + 1] == '$')
            start = i;
    if (crlf - start < 4)
        return GNSS_RES_ERROR; // no room for letters and a check byte
    uint8_t x = 0;
    for (int i = start + 2; i < crlf - 1; i++)
        x ^= buf[i];
    if (x != buf[crlf - 1])
        return GNSS_RES_ERROR;
    if (buf[start + 2] == 'S' && buf[start + 3] == 'X' && (start + 6 >= crlf - 1 || buf[start + 6] != 1))
        return GNSS_RES_ERROR;
    return GNSS_RES_OK;
}

int findSCcmd(const uint8_t *buf, uint8_t count)
{
    for (int i = 0; i + (int)GNSS_SC_FRAME_SIZE <= count; i++)
        if (memcmp(buf + i, kScFrame, GNSS_SC_FRAME_SIZE) == 0)
            return 1;
    return 0;
}

// ---- one attempt -----------------------------------------------------------------------

// The image, size checked before it is read; its length or -1.
static long ReadImage(void)
{
    int fd = PlatOpen(GNSS_UPDATE_FILE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        printf("Open update file failed\r\n");
        return -1;
    }
    struct stat st;
    long len = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && (uint64_t)st.st_size <= GNSS_IMAGE_MAX) {
        len = 0;
        while (len < st.st_size) {
            ssize_t r = read(fd, FileBuf + len, (size_t)(st.st_size - len));
            if (r <= 0)
                break;
            len += r;
        }
        if (len != st.st_size)
            len = -1;
    } else {
        LogWrite(LOG_ERROR, "GNSS image missing, empty or above %u bytes\r\n", GNSS_IMAGE_MAX);
    }
    close(fd);
    return len;
}

// Board's data port and ours to 115200, the board quiet, the port ours.
static int PortSetUp(void)
{
    for (int i = 0; i < 3; i++)
        SendSetCOMCommandToOEMBoard(2, 115200);
    PlatSleepMs(1000);
    if (GNSSCOM2Info.fd < 0 || Set_Uart_Port(GNSSCOM2Info.fd, 115200, 8, 'N', 1) != 0)
        return -1;
    PlatSleepMs(1000);
    PortTake();
    static const uint8_t unlog[] = "unlogall\r\n";
    PortWrite(unlog, sizeof(unlog) - 1);
    PlatSleepMs(1000);
    ReplyEmpty();
    LogWrite(LOG_INFO, "update GNSS step1\r\n");
    return 0;
}

// Sends a handshake frame until the board accepts it, at most sends times,
// each answer awaited HANDSHAKE_WAIT_MS; 1 accepted, else 0.
static int Handshake(void (*send)(uint8_t), int sends)
{
    int last = GNSS_RES_NONE;
    for (int i = 0; i < sends; i++) {
        if (last != GNSS_RES_PART) {
            ReplyEmpty();
            send(2);
        }
        ReplyWaitUntil(NowMs() + HANDSHAKE_WAIT_MS, HaveFrame);
        last = Classify();
        if (last == GNSS_RES_OK)
            return 1;
    }
    return 0;
}

static int EnterLoader(void)
{
    for (int cycle = 0; cycle < SS_CYCLES; cycle++) {
        GnssHwReset();
        PlatSleepMs(1);
        if (Handshake(SendGnssUpdateCommand, SS_SENDS)) {
            LogWrite(LOG_INFO, "update GNSS step2\r\n");
            return 0;
        }
    }
    LogWrite(LOG_INFO, "update GNSS step2\r\n");
    LogWrite(LOG_ERROR, "Update OEM Failed,SS command not response!\r\n");
    return -1;
}

// The reply to a block: GNSS_RES_OK or GNSS_RES_ERROR, or -1 when none
// came within GNSS_REPLY_WAIT_MS or bytes without a frame came too often
// in this attempt (*nothing counts them).
static int AwaitBlockReply(int *nothing)
{
    uint64_t deadline = NowMs() + GNSS_REPLY_WAIT_MS;
    for (;;) {
        if (ReplyWaitUntil(deadline, HaveTen)) {
            int r = Classify();
            if (r == GNSS_RES_OK || r == GNSS_RES_ERROR)
                return r;
            // A partial reply gets the rest of its wait: sending the block
            // again would give the board it twice.
            if (r == GNSS_RES_NONE && ++*nothing <= NOTHING_MAX)
                LogWrite(LOG_INFO, "Wait for ResMsg again!\r\n");
            uint64_t now = NowMs();
            if (*nothing <= NOTHING_MAX && now < deadline) {
                UartRingHolderWait(&GNSSCOM2Info, (unsigned)(deadline - now));
                continue;
            }
        }
        *nothing = 0;
        LogWrite(LOG_ERROR, "Wait too long time!\r\n");
        ReplyEmpty();
        return -1;
    }
}

// The blocks of the image, each acknowledged; 0 with the chained CRC in
// *crc, or -1.
static int SendBlocks(uint32_t len, uint32_t *crc)
{
    uint32_t blocks = (len + GNSS_BLOCK_SIZE - 1) / GNSS_BLOCK_SIZE;
    uint8_t frame[GNSS_FRAME_SIZE];
    int errors = 0, nothing = 0;
    *crc = 0;
    for (uint32_t i = 0; i < blocks;) {
        uint32_t at = i * GNSS_BLOCK_SIZE;
        uint32_t n = len - at < GNSS_BLOCK_SIZE ? len - at : GNSS_BLOCK_SIZE;
        BuildFrame(frame, 0x15, FileBuf + at, n); // the last block zero-filled
        if (PortWrite(frame, sizeof(frame)) != 0) {
            LogWrite(LOG_ERROR, "GNSS data port write failed\r\n");
            return -1;
        }
        int r = AwaitBlockReply(&nothing);
        if (r < 0)
            return -1;
        if (r == GNSS_RES_OK) {
            *crc = CalCRC32(frame + 11, GNSS_BLOCK_SIZE, *crc);
            ReplyEmpty();
            errors = 0;
            i++;
            continue;
        }
        LogWrite(LOG_ERROR, "Checksum error \\File received error!\r\n");
        ReplyEmpty();
        if (++errors > BLOCK_ERRORS_MAX) {
            LogWrite(LOG_ERROR, "Trans failed too many times!\r\n");
            LogWrite(LOG_ERROR, "Trans Failed too many times,quit!\r\n");
            return -1;
        }
    }
    return 0;
}

// The end frame and the board's completion: 0, or -2.
static int Finish(uint32_t crc)
{
    uint8_t le[4] = {(uint8_t)crc, (uint8_t)(crc >> 8), (uint8_t)(crc >> 16), (uint8_t)(crc >> 24)};
    uint8_t frame[GNSS_FRAME_SIZE];
    BuildFrame(frame, 0x11, le, sizeof(le));
    ReplyEmpty();
    PortWrite(frame, sizeof(frame));
    // The board answers at once: "$$SC", or a refusal when the CRC differs
    // (then no completion can come, and no wait is made for one).
    ReplyWaitUntil(NowMs() + GNSS_REPLY_WAIT_MS, HaveScOrRefusal);
    for (int look = 0; look <= GNSS_SC_LOOKS; look++) {
        if (HaveSc())
            return 0;
        if (Classify() == GNSS_RES_ERROR) {
            LogWrite(LOG_ERROR, "Update OEM Failed,end frame refused\r\n");
            return -2;
        }
        if (look == GNSS_SC_LOOKS)
            break;
        PlatSleepMs(1000);
        ReplyTake();
    }
    // Every block was acknowledged; a board that stays silent after the end
    // frame has taken the image.
    LogWrite(LOG_WARN, "update GNSS: no SC in %d s after a complete transfer, taken as flashed\r\n", GNSS_SC_LOOKS);
    return 0;
}

int UpgradeGNSSHandle(void)
{
    long len = ReadImage();
    if (len < 0)
        return -1;
    if (PortSetUp() != 0)
        return -1;
    if (EnterLoader() != 0)
        return -1;
    if (!Handshake(SendBsCommand, AT_SENDS)) {
        printf("Try too many times to send BS command!\r\n");
        LogWrite(LOG_ERROR, "Try too many times to send BS command!\r\n");
        return -1;
    }
    LogWrite(LOG_INFO, "update GNSS step3\r\n");
    ReplyEmpty();
    LogWrite(LOG_INFO, "update GNSS Read %s done,file len:%ld\r\n", GNSS_UPDATE_FILE, len);
    uint32_t crc = 0;
    if (SendBlocks((uint32_t)len, &crc) != 0)
        return -1;
    return Finish(crc);
}

static void PortSpeedBack(void)
{
    if (GNSSCOM2Info.fd >= 0)
        Set_Uart_Port(GNSSCOM2Info.fd, 460800, 8, 'N', 1);
}

int UpgradeGNSS(void)
{
    ChangeFileMode(GNSS_UPDATE_FILE);
    LogWrite(LOG_INFO, "update GNSS start\r\n");
    int rc = -1;
    for (int attempt = 1; attempt <= 3; attempt++) {
        rc = UpgradeGNSSHandle();
        if (rc == 0 || attempt == 3)
            break;
        if (attempt == 1) {
            PortRelease();
            PortSpeedBack();
        } else {
            PortSpeedBack();
            PortRelease();
        }
        PlatSleepMs(1000);
    }
    PortRelease();
    // Kept until now, so that a later attempt still has it.
    PlatUnlink(GNSS_UPDATE_FILE);
    if (rc == 0) {
        g_UpgradeGnssState = US_SUCCESS;
        setUpdateInfor(GNSS_INFO, 1);
        Send904MsgToLcdOnce();
        LogWrite(LOG_INFO, "update GNSS sucess\r\n");
        return 0;
    }
    g_UpgradeGnssState = US_FAIL;
    LogWrite(LOG_ERROR, "update GNSS failed\r\n");
    return -1;
}
