/*
 * Carries out text commands that switch debug output, start and stop captures, and print internal
 * state. The switch handlers look for words such as "on" or "stop" in the line and then change
 * process-wide state; the printing ones ignore the line. Commands may arrive on several channels
 * at once, so descriptors and the network capture's state change only under a mutex, and a
 * descriptor peeked at earlier is tested again once the lock is held. Handlers return 0 when done
 * and -1 when they refuse or fail, except DebugCmdHandle, which returns 1 for a hit.
 */
#include "analysis/orderanalysis/debugorder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/configfile.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timesync.h"
#include "module/sounder/sounder.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"

int fd_imu_debug = -1;
int fd_imu_debug1 = -1;
int fd_imu_debug2 = -1;
int fd_vdfile = -1;
pthread_mutex_t vdfile_mutex = PTHREAD_MUTEX_INITIALIZER;

// Captures hold raw customer data: owner only, and never inherited by a child.
#define CAPTURE_FLAGS (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC)
#define CAPTURE_MODE 0600

#define ANALYSIS_SUCCEED_TEXT "\r\nOrder Analysis Succeed!\r\n"

// ---- line helpers -------------------------------------------------------------

// The text is searched only within the line's bytes, up to its NUL.
static int LineHas(const char *line, int len, const char *text)
{
    // A negative len cast to size_t would become a huge bound, so it is turned away before
    // strnlen; a NULL or empty line holds no text.
    if (line == NULL || len <= 0)
        return 0;
    size_t n = strnlen(line, (size_t)len);
    return memmem(line, n, text, strlen(text)) != NULL;
}

// A switch command names "on" or "off"; without either it is refused.
static int SaysOnOrOff(const char *line, int len)
{
    // The letters count anywhere, inside a longer word too: a command whose own name contained
    // "on" would pass this test without naming a state.
    return LineHas(line, len, "on") || LineHas(line, len, "off");
}

// ---- debug switches -------------------------------------------------------------

typedef struct {
    const char *off;
    const char *on;
    int id;
} DebugCmd_S;

// The first row with a text found in the line wins. No text here is part of another; if a new one
// were, the longer would have to stand first, or the shorter would answer for it.
static const DebugCmd_S kDebugCmds[] = {
    {"ntrip client debug off", "ntrip client debug on", D_NtripClient},
    {"ntrip server debug off", "ntrip server debug on", D_NtripServer},
    {"time debug off", "time debug on", D_Time},
    {"feature debug off", "feature debug on", D_Feature},
    {"set statevent debug off", "set statevent debug on", D_StateEvent},
    {"order debug off", "order debug on", D_Order},
    {"compversionb debug off", "compversionb debug on", D_Compversion},
    {"log debug off", "log debug on", D_Log},
    {"radio debug off", "radio debug on", D_Radio},
    {"bt debug off", "bt debug on", D_Bt},
    {"os debug off", "os debug on", D_Bt},
    {"upgrade debug off", "upgrade debug on", D_Upgrade},
    {"oem debug off", "oem debug on", D_Oem},
    {"storage debug off", "storage debug on", D_STORAGE},
    {"tcp debug off", "tcp debug on", D_Tcp},
    {"lcd debug off", "lcd debug on", D_Lcd},
};

// One line sets at most one switch. The 1 makes OrderAnalysis stop there, so the line is not
// passed on to a device; -1 lets it go on its way.
int DebugCmdHandle(char *line, int len, Source_E)
{
    for (const DebugCmd_S &c : kDebugCmds) {
        DebugState_E state;
        if (LineHas(line, len, c.off))
            state = DebugOff;
        else if (LineHas(line, len, c.on))
            state = DebugOn;
        else
            continue;
        DebugSwitchStateSet(c.id, state);
        DebugInfo(ANALYSIS_SUCCEED_TEXT);
        return 1;
    }
    return -1;
}

// ---- data-port capture ------------------------------------------------------------

int CrcCheckHandle(char *line, int len, Source_E)
{
    if (!SaysOnOrOff(line, len))
        return -1;
    // The data-port reader writes the file under this lock, so it never
    // writes into a descriptor closed (and perhaps reused) here.
    pthread_mutex_lock(&GNSSCOM2Info.buf_mutex);
    // opened marks an attempt by this call, whether or not it worked; closed keeps the old number
    // for the message. A repeated "on" or "off" leaves both as they are and returns 0.
    int opened = 0, closed = -1;
    if (LineHas(line, len, "on") && fd_crc_check < 0) {
        fd_crc_check = PlatOpen(CRC_CHECK_FILE, CAPTURE_FLAGS, CAPTURE_MODE);
        if (fd_crc_check < 0)
            perror("fd_crc_check");
        opened = 1;
    } else if (LineHas(line, len, "off") && fd_crc_check >= 0) {
        closed = fd_crc_check;
        close(fd_crc_check);
        fd_crc_check = -1;
    }
    // Copied under the lock, since another channel may change fd_crc_check once it is released;
    // printing afterwards does not hold up the data-port reader.
    int fd = fd_crc_check;
    pthread_mutex_unlock(&GNSSCOM2Info.buf_mutex);
    if (opened)
        DebugInfo("crc check on!fd_crc_check = %d\r\n", fd);
    else if (closed >= 0)
        DebugInfo("crc check off!fd_crc_check = %d\r\n", closed);
    return opened && fd < 0 ? -1 : 0;
}

// ---- IMU and "$$VD" captures --------------------------------------------------------

static void BlinkOnce(void)
{
    GpioCtrlBlinking(5, 300, 300, 1);
}

// "<dir>/<stem>%04d_%ld.txt" with the GPS week and milliseconds of week.
static void CaptureName(const char *stem, char *out, size_t len)
{
    // Week 2300 and 345600000 ms with the stem "Vd" give Vd2300_345600000.txt. A name used before
    // is emptied by O_TRUNC.
    GpsPPSTime_S t = {0, 0};
    GetPpsGpsTimeBySystem(&t);
    snprintf(out, len, CAPTURE_CARD_DIR "/%s%04d_%ld.txt", stem, (int)t.gpsWeek, (long)t.gpsWeekMs);
}

// The caller holds the mutex that guards *fd. fsync comes first because close alone does not wait
// for the data to reach the storage; the -1 afterwards makes a second call do nothing.
static void FlushClose(int *fd)
{
    if (*fd >= 0) {
        fsync(*fd);
        close(*fd);
        *fd = -1;
    }
}

// The value may be out of date as soon as the lock is released, so callers use it only to skip
// needless work and test the descriptor again under the lock.
static int PeekLocked(pthread_mutex_t *mutex, const int *fd)
{
    pthread_mutex_lock(mutex);
    int v = *fd;
    pthread_mutex_unlock(mutex);
    return v;
}

// -1 when the capture could not be created.
static int ImuDebugOn(void)
{
    BlinkOnce();
    char name[PATH_MAX];
    // name holds at most PATH_MAX - 1 characters; one digit and the NUL bring that to PATH_MAX +
    // 1.
    char more[PATH_MAX + 1];
    CaptureName("ImuDebug", name, sizeof(name));
    pthread_mutex_lock(&imu_mutex);
    if (fd_imu_debug >= 0) { // another channel opened it meanwhile
        pthread_mutex_unlock(&imu_mutex);
        return 0;
    }
    fd_imu_debug = PlatOpen(name, CAPTURE_FLAGS, CAPTURE_MODE);
    if (fd_imu_debug < 0) {
        perror("fd_imu_debug");
    } else {
        // Only with the first open, so "off" always finds the others to close.
        snprintf(more, sizeof(more), "%s1", name);
        // The digit follows the extension: .txt1 and .txt2 beside .txt. The result depends on the
        // first file alone, and FlushClose skips an extra one that stayed at -1.
        fd_imu_debug1 = PlatOpen(more, CAPTURE_FLAGS, CAPTURE_MODE);
        snprintf(more, sizeof(more), "%s2", name);
        fd_imu_debug2 = PlatOpen(more, CAPTURE_FLAGS, CAPTURE_MODE);
    }
    int fd = fd_imu_debug;
    pthread_mutex_unlock(&imu_mutex);
    DebugInfo("imu debug on!fd_imu_debug = %d\r\n", fd);
    return fd < 0 ? -1 : 0;
}

static void ImuDebugOff(int fd)
{
    BlinkOnce();
    DebugInfo("imu debug off!fd_imu_debug = %d\r\n", fd);
    pthread_mutex_lock(&imu_mutex);
    // Another channel may have closed the files since the caller's peek. Then the remount is left
    // to that channel, and fd serves the message only.
    int was_open = fd_imu_debug >= 0;
    FlushClose(&fd_imu_debug);
    FlushClose(&fd_imu_debug1);
    FlushClose(&fd_imu_debug2);
    pthread_mutex_unlock(&imu_mutex);
    if (!was_open)
        return;
    // Remount so the files reach the card.
    SystemCallArgs("umount", "-lf", "/dev/mmcblk0p9", NULL);
    SystemCallArgs("mount", "/dev/mmcblk0p9", CAPTURE_CARD_DIR "/", NULL);
}

// A state already reached is accepted without action. Only a line with neither word, or a failed
// open of the first file, gives -1.
int ImuDebugHandle(char *line, int len, Source_E)
{
    A2aFunction(line, len);
    if (!SaysOnOrOff(line, len))
        return -1;
    int fd = PeekLocked(&imu_mutex, &fd_imu_debug);
    if (LineHas(line, len, "on") && fd < 0)
        return ImuDebugOn();
    if (LineHas(line, len, "off") && fd >= 0)
        ImuDebugOff(fd);
    return 0;
}

// Same pattern as ImuDebugHandle with a single file under vdfile_mutex, but without a remount:
// here the fsync in FlushClose alone pushes the data out.
int VdDebugHandle(char *line, int len, Source_E)
{
    A2aFunction(line, len);
    if (!SaysOnOrOff(line, len))
        return -1;
    int fd = PeekLocked(&vdfile_mutex, &fd_vdfile);
    if (LineHas(line, len, "on") && fd < 0) {
        BlinkOnce();
        char name[PATH_MAX];
        CaptureName("Vd", name, sizeof(name));
        pthread_mutex_lock(&vdfile_mutex);
        // opened is set even when PlatOpen fails, so the return can tell this call's own failure
        // (-1) from a capture that another channel opened since the peek (0).
        int opened = 0;
        if (fd_vdfile < 0) {
            fd_vdfile = PlatOpen(name, CAPTURE_FLAGS, CAPTURE_MODE);
            if (fd_vdfile < 0)
                perror("fd_vdfile");
            opened = 1;
        }
        fd = fd_vdfile;
        pthread_mutex_unlock(&vdfile_mutex);
        if (opened)
            DebugInfo("fd_vdfile = %d\r\n", fd);
        return opened && fd < 0 ? -1 : 0;
    } else if (LineHas(line, len, "off") && fd >= 0) {
        BlinkOnce();
        DebugInfo("fd_vdfile = %d\r\n", fd);
        pthread_mutex_lock(&vdfile_mutex);
        FlushClose(&fd_vdfile);
        pthread_mutex_unlock(&vdfile_mutex);
    }
    return 0;
}

// ---- IMU module flags -----------------------------------------------------------------

static int OnOffFlag(char *line, int len, uint8_t *flag)
{
    A2aFunction(line, len);
    // "on" is looked for first, so it wins in a line that holds both. With neither word the flag
    // keeps its value and the command is refused.
    if (LineHas(line, len, "on"))
        *flag = 1;
    else if (LineHas(line, len, "off"))
        *flag = 0;
    else
        return -1;
    return 0;
}

int ForsenseMsgDebugHandle(char *line, int len, Source_E)
{
    return OnOffFlag(line, len, &ForsenseMsgFlag);
}

int ImuTimeLogHandle(char *line, int len, Source_E)
{
    return OnOffFlag(line, len, &ImuTimeLogFlag);
}

int ForsenseMsgDebugHandle1(char *, int, Source_E)
{
    ForsenseSurveyOnce = 1;
    return 0;
}

// ---- network capture --------------------------------------------------------------------

static pthread_mutex_t tcpdump_mutex = PTHREAD_MUTEX_INITIALIZER;
// Guarded by tcpdump_mutex together with count and filename.
static uint8_t tcpdump_flag = 0;
// Numbers the capture files. As a uint8_t it goes from 255 back to 0, so the 257th start since a
// reset writes to tcp_capture_0.pcap again.
static uint8_t count = 0;
// Kept between the two commands, because the stop copies the file that the last start named. The
// longest name, with number 255, takes 30 characters.
static char filename[64];

// Copies a unit file into a unit folder under its own name; 0 or -1.
static int CopyIntoFolder(const char *src, const char *dir)
{
    const char *base = strrchr(src, '/');
    base = base != NULL ? base + 1 : src;
    char dst[PATH_MAX];
    // snprintf returns the length it needed, so PATH_MAX or more means a cut name that would lead
    // to a wrong file.
    if (snprintf(dst, sizeof(dst), "%s/%s", dir, base) >= (int)sizeof(dst))
        return -1;
    int in = PlatOpen(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = PlatOpen(dst, CAPTURE_FLAGS, CAPTURE_MODE);
    if (out < 0) {
        close(in);
        return -1;
    }
    int rc = 0;
    char buf[8192];
    for (;;) {
        ssize_t n = read(in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            rc = n < 0 ? -1 : 0;
            break;
        }
        // write may take fewer bytes than asked: with 8192 read and 5000 taken, off becomes 5000
        // and the next turn offers the remaining 3192.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf + off, (size_t)(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                rc = -1;
                break;
            }
            off += w;
        }
        if (rc != 0)
            break;
    }
    close(in);
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(out) != 0)
        rc = -1;
    return rc;
}

// -1 when no capture could be started.
static int TcpdumpStart(void)
{
    tcpdump_flag = 1;
    DebugInfo("tcpdump start\r\n");
    snprintf(filename, sizeof(filename), "/userdata/tcp_capture_%d.pcap", count);
    // Advanced before the spawn, so a failed start uses up its number as well.
    count++;
    char cmd[160];
    snprintf(cmd, sizeof(cmd), "tcpdump -i wlan0 port 25001 -w %s &", filename);
    // The program gets this argument list; cmd is a readable form of the call and is only printed.
    const char *argv[] = {"tcpdump", "-i", "wlan0", "port", "25001", "-w", filename, NULL};
    int pid = PlatSpawn(argv);
    DebugInfo("cmd:%s\r\n", cmd);
    if (pid < 0) {
        DebugInfo("tcpdump start fail:%s\r\n", cmd);
        tcpdump_flag = 0; // nothing runs: the next start may try again
        return -1;
    }
    return 0;
}

// Needs tcpdump_mutex and the name left by TcpdumpStart. The process id was not kept, so pkill
// picks processes by name, whoever started them.
static void TcpdumpStop(void)
{
    tcpdump_flag = 0;
    DebugInfo("tcpdump stop\r\n");
    SystemCallArgs("pkill", "tcpdump", NULL);
    char cmd[160];
    snprintf(cmd, sizeof(cmd), "cp %s %s", filename, CAPTURE_CARD_DIR);
    CopyIntoFolder(filename, CAPTURE_CARD_DIR);
    sync();
    DebugInfo("cmd:%s\r\n", cmd);
}

int TcpdumpCapture(char *line, int len, Source_E)
{
    A2aFunction(line, len);
    int start = LineHas(line, len, "start");
    int stop = LineHas(line, len, "stop");
    if (!start && !stop)
        return -1;
    // Two channels may send the command at once; the state is one.
    int rc = 0;
    pthread_mutex_lock(&tcpdump_mutex);
    // Only a change of state acts: a second start, or a stop while idle, returns 0. When a line
    // holds both words, the current state decides: start while idle, stop while capturing.
    if (start && tcpdump_flag == 0)
        rc = TcpdumpStart();
    else if (stop && tcpdump_flag != 0)
        TcpdumpStop();
    pthread_mutex_unlock(&tcpdump_mutex);
    return rc;
}

// Each mutex is released before the next is taken, so this function imposes no lock order on other
// threads.
void DebugOrderReset(void)
{
    pthread_mutex_lock(&GNSSCOM2Info.buf_mutex);
    if (fd_crc_check >= 0)
        close(fd_crc_check);
    fd_crc_check = -1;
    pthread_mutex_unlock(&GNSSCOM2Info.buf_mutex);
    pthread_mutex_lock(&imu_mutex);
    FlushClose(&fd_imu_debug);
    FlushClose(&fd_imu_debug1);
    FlushClose(&fd_imu_debug2);
    pthread_mutex_unlock(&imu_mutex);
    ForsenseMsgFlag = 0;
    ImuTimeLogFlag = 0;
    ForsenseSurveyOnce = 0;
    pthread_mutex_lock(&vdfile_mutex);
    FlushClose(&fd_vdfile);
    pthread_mutex_unlock(&vdfile_mutex);
    pthread_mutex_lock(&tcpdump_mutex);
    tcpdump_flag = 0;
    count = 0;
    filename[0] = '\0';
    pthread_mutex_unlock(&tcpdump_mutex);
}

// ---- USB gadget functions -----------------------------------------------------------------

int DecodeHandleADB(char *line, int len, Source_E source)
{
    // Opens a debug shell on the unit: only from the ports that need the unit in hand.
    if (source != SOURCE_PC && source != SOURCE_EXT_RADIO)
        return -1;
    A2aFunction(line, len);
    // Starts at failure, so a line with neither "set adb on" nor "set adb off" writes nothing and
    // ends as a fail.
    int rc = -1;
    // The two texts differ only in the usb_adb_en line, so a change to one of the others belongs
    // in both.
    if (LineHas(line, len, "set adb on"))
        rc = SafeWriteFile(USB_CONFIG_FILE, "usb_adb_en\nusb_acm_en\nusb_ums_en\nums_block=/dev/mmcblk0p9\n");
    else if (LineHas(line, len, "set adb off"))
        rc = SafeWriteFile(USB_CONFIG_FILE, "usb_acm_en\nusb_ums_en\nums_block=/dev/mmcblk0p9\n");
    if (rc == 0)
        DebugInfo("%s sucess\r\n", line);
    else
        DebugInfo("%s fail\r\n", line);
    return rc == 0 ? 0 : -1;
}

// ---- state reports -----------------------------------------------------------------------------

int LogConnectState(char *, int, Source_E)
{
    static const char *const kTexts[] = {"No connect.\r\n", "Wifi connecting.\r\n",
                                         "Bt connecting.\r\n", "SKIP connect.\r\n"};
    int type = GetConnectType();
    DebugInfo("Connect State:%d\r\n", type);
    // The number is printed in any case, the text only for 0 to 3, so a new state cannot index
    // past kTexts.
    if (type >= 0 && type < (int)(sizeof(kTexts) / sizeof(kTexts[0])))
        DebugInfo("%s", kTexts[type]);
    return 0;
}

int LogTcpState(char *, int, Source_E)
{
    static const struct {
        int item;
        const char *title;
    } kTcp[] = {{ENTRY_TCP1_CONFIG, "TCP1:\r\n"}, {ENTRY_TCP2_CONFIG, "TCP2:\r\n"}};
    for (const auto &t : kTcp) {
        EthTCPConfig cfg;
        // A record that cannot be read is skipped without its title; the loop still goes on to the
        // next port.
        if (GetReceiverConfigParaFromSharedMemory(t.item, &cfg) != 0)
            continue;
        // The record is packed: fields through aligned locals.
        int enable = cfg.Enable;
        uint32_t mode = cfg.WorkMode;
        uint32_t local = cfg.LocalPort;
        uint32_t server = cfg.ServerPort;
        char ip[sizeof(cfg.ServerIP) + 1];
        ShmCopyText(ip, sizeof(ip), cfg.ServerIP, sizeof(cfg.ServerIP));
        DebugInfo("%s", t.title);
        DebugInfo("\tEnable:%d\r\n", enable);
        DebugInfo("\tWorkMode:%d\r\n", (int)mode);
        DebugInfo("\tLocalPort:%d\r\n", (int)local);
        DebugInfo("\tServerIP:%s\r\n", ip);
        DebugInfo("\tServerPort:%d\r\n", (int)server);
    }
    return 0;
}

int PrintAllNtripStatus(char *, int, Source_E)
{
    DebugInfo("*****Ntrip Status Start*****\r\n");
    DebugInfo("NtripDataLinkState:%d\r\n", NtripDataLinkStateGet());
    DebugInfo("NtripConnectState:%d\r\n", NtripConnectStateGet());
    DebugInfo("NtripState:%d\r\n", NtripStateGet());
    DebugInfo("*****Ntrip Status End*****\r\n");
    return 0;
}

// ---- configuration file ---------------------------------------------------------------------------

static int IsPasswordKey(const char *key, size_t n)
{
    // "passw" covers both "passwd" and "password". The key does not end in a NUL at n, hence the
    // bound i + m <= n: "UserPwd" (n = 7) matches "pwd" (m = 3) at i = 4.
    static const char *const kParts[] = {"pwd", "passw"};
    for (const char *p : kParts) {
        size_t m = strlen(p);
        for (size_t i = 0; i + m <= n; i++) {
            if (strncasecmp(key + i, p, m) == 0)
                return 1;
        }
    }
    return 0;
}

// Index of the closing quote of a JSON string whose body starts at i.
static size_t StringEnd(const char *text, size_t i)
{
    // A backslash takes the next character with it, so an escaped quote does not end the string:
    // in ab\"c" from index 0 the result is 5, not 3. Without a closing quote the index of the
    // final NUL comes back, which the caller tests.
    while (text[i] != '\0' && text[i] != '"') {
        if (text[i] == '\\' && text[i + 1] != '\0')
            i++;
        i++;
    }
    return i;
}

static size_t SkipBlank(const char *text, size_t i)
{
    while (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')
        i++;
    return i;
}

// Walks from string to string. One followed by a colon is a key; if IsPasswordKey accepts it, a
// string or number behind it is overwritten. {"UserPwd": "ab12"} becomes {"UserPwd": "****"} and 1
// is returned. The length never changes, so the indexes stay valid.
int MaskConfigPasswords(char *text)
{
    if (text == NULL)
        return 0;
    int masked = 0;
    size_t i = 0;
    while (text[i] != '\0') {
        if (text[i] != '"') {
            i++;
            continue;
        }
        size_t start = i + 1;
        size_t end = StringEnd(text, start);
        if (text[end] == '\0')
            break;
        i = end + 1;
        size_t j = SkipBlank(text, i);
        // No colon means a value or an array element. The walk resumes right behind the string, so
        // keys inside nested objects are reached as well.
        if (text[j] != ':' || !IsPasswordKey(text + start, end - start))
            continue;
        j = SkipBlank(text, j + 1);
        if (text[j] == '"') {
            // An escaped quote inside the password is masked with the rest. A value with no
            // closing quote is masked up to the NUL; an empty one changes nothing but is counted.
            size_t vend = StringEnd(text, j + 1);
            memset(text + j + 1, '*', vend - (j + 1));
            masked++;
            i = text[vend] == '\0' ? vend : vend + 1;
        } else if (text[j] == '-' || (text[j] >= '0' && text[j] <= '9')) {
            // A bare number has no closing quote, so masking runs up to a comma, bracket, blank or
            // the NUL.
            size_t k = j;
            while (text[k] != '\0' && strchr(",}] \t\r\n", text[k]) == NULL)
                text[k++] = '*';
            masked++;
            i = k;
        }
    }
    return masked;
}

// A non-blocking port may take the text in parts.
static void WriteAllToUart(UartInfo *uart, const char *text, size_t n)
{
    if (uart->fd < 0)
        return;
    // Counts waits in a row without progress: 100 of 10 ms give up after about one second, and any
    // byte accepted starts the count anew. A port that takes nothing cannot block the command for
    // good.
    int idle = 0;
    while (n > 0 && idle < 100) {
        int chunk = n > 4096 ? 4096 : (int)n;
        int w = Write_Msg_To_Uart(uart, text, chunk);
        if (w > 0) {
            text += w;
            n -= (size_t)w;
            idle = 0;
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            idle++;
            PlatSleepMs(10);
        }
    }
}

int LogConfigFile(char *, int, Source_E)
{
    char *text = FileRead(CONFIG_FILE_PATH);
    if (text == NULL)
        return -1;
    // Must come before the first write, as both ports get this same buffer.
    MaskConfigPasswords(text);
    size_t n = strlen(text);
    WriteAllToUart(&UsbVirtualUartInfo, text, n);
    // An echo sounder on the LEMO port would take the text for its protocol.
    if (GetSounderType() == 0)
        WriteAllToUart(&LemoRadioCOM1Info, text, n);
    free(text);
    return 0;
}

// ---- bottom camera ----------------------------------------------------------------------------------

int LogCamInExParam(char *, int, Source_E)
{
    DebugInfo("get camb param\r\n");
    // Zeros are printed for whatever the call below leaves unfilled.
    uint32_t width = 0, height = 0;
    double intrinsic[4] = {0, 0, 0, 0};
    double extrinsic[6] = {0, 0, 0, 0, 0, 0};
    LogCameraB_InExtrinsicConfig(&width, &height, intrinsic, extrinsic);
    DebugInfo("Bottom w:%d, h:%d\r\n", (int)width, (int)height);
    for (double v : intrinsic)
        DebugInfo("Bottom Intrinsic: %lf\r\n", v);
    for (double v : extrinsic)
        DebugInfo("Bottom Extrinsic: %lf\r\n", v);
    return 0;
}
