// Host backend: the unit's paths live under a device root, system commands
// are recorded and answered from a script, the system clock is never set and
// stopping the unit ends only this process.
#include "platform/host/host.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <atomic>
#include <fstream>

static char s_root[PATH_MAX];
static pthread_mutex_t s_host_mutex = PTHREAD_MUTEX_INITIALIZER;
static std::atomic<int64_t> s_wall_offset_ns{0};
static std::atomic<int> s_fake_pid{40000};
static std::atomic<PlatStopHook> s_stop_hook{nullptr}; // swapped by tests

int PlatIsHost(void)
{
    return 1;
}

int PlatInit(const PlatOptions *opt)
{
    if (opt->root == NULL || opt->root[0] == '\0') {
        fprintf(stderr, "host build: a device root is required (--root DIR)\n");
        return -1;
    }
    char real[PATH_MAX];
    if (realpath(opt->root, real) == NULL) {
        fprintf(stderr, "device root %s: %s\n", opt->root, strerror(errno));
        return -1;
    }
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "device root %s is not a directory\n", real);
        return -1;
    }
    if (strcmp(real, "/") == 0) {
        fprintf(stderr, "host build refuses the device root /\n");
        return -1;
    }
    snprintf(s_root, sizeof(s_root), "%s", real);
    s_wall_offset_ns = 0; // a unit's clock starts as the machine's
    g_PlatOpt = *opt;
    g_PlatOpt.root = s_root;
    mkdir(HostFilePath("").c_str(), 0755);
    return 0;
}

static int HasDotDot(const char *path)
{
    for (const char *p = path; (p = strstr(p, "..")) != NULL; p += 2) {
        int starts = (p == path || p[-1] == '/');
        int ends = (p[2] == '\0' || p[2] == '/');
        if (starts && ends)
            return 1;
    }
    return 0;
}

int PlatPath(const char *path, char *out, size_t len)
{
    if (path == NULL || path[0] != '/' || s_root[0] == '\0' || HasDotDot(path))
        return -1;
    int n = snprintf(out, len, "%s%s", s_root, path);
    return (n < 0 || (size_t)n >= len) ? -1 : 0;
}

std::string HostFilePath(const char *name)
{
    return std::string(s_root) + "/host/" + name;
}

// Pseudo-terminal slaves (Unix98 majors 136-143), the multiplexer and the
// harmless memory devices; nothing else of /dev may be opened on a PC.
static int DeviceAllowed(dev_t rdev)
{
    unsigned maj = major(rdev), min = minor(rdev);
    if (maj >= 136 && maj <= 143)
        return 1;
    if (maj == 5 && min == 2)
        return 1;
    return maj == 1 && (min == 3 || min == 5 || min == 8 || min == 9);
}

int PlatCheckDevice(const char *real)
{
    struct stat st;
    if (stat(real, &st) != 0)
        return 0;
    if ((S_ISCHR(st.st_mode) && !DeviceAllowed(st.st_rdev)) || S_ISBLK(st.st_mode)) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

int PlatCheckOpenDevice(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if ((S_ISCHR(st.st_mode) && !DeviceAllowed(st.st_rdev)) || S_ISBLK(st.st_mode))
        return -1;
    return 0;
}

// ---- command runner -----------------------------------------------------------

static std::string JoinArgv(const char *const argv[])
{
    std::string s;
    for (int i = 0; argv[i] != NULL; i++) {
        if (i)
            s += ' ';
        const char *a = argv[i];
        if (*a == '\0' || strpbrk(a, " \t\n'\"") != NULL)
            s += '\'' + std::string(a) + '\'';
        else
            s += a;
    }
    return s;
}

static void AppendLine(const char *name, const std::string &line)
{
    pthread_mutex_lock(&s_host_mutex);
    int fd = open(HostFilePath(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        std::string l = line + "\n";
        ssize_t w = write(fd, l.data(), l.size());
        (void)w;
        close(fd);
    }
    pthread_mutex_unlock(&s_host_mutex);
}

static std::vector<std::string> ReadLines(const char *name)
{
    std::vector<std::string> lines;
    std::ifstream in(HostFilePath(name));
    std::string l;
    while (std::getline(in, l))
        lines.push_back(l);
    return lines;
}

static std::string Unescape(const std::string &s)
{
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            o += s[i];
            continue;
        }
        char c = s[++i];
        o += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return o;
}

static std::string Escape(const char *s)
{
    std::string o;
    for (; s != NULL && *s; s++) {
        if (*s == '\n')
            o += "\\n";
        else if (*s == '\t')
            o += "\\t";
        else if (*s == '\r')
            o += "\\r";
        else if (*s == '\\')
            o += "\\\\";
        else
            o += *s;
    }
    return o;
}

static int PrefixMatches(const std::string &cmd, const std::string &prefix)
{
    if (cmd.compare(0, prefix.size(), prefix) != 0)
        return 0;
    return cmd.size() == prefix.size() || cmd[prefix.size()] == ' ' || prefix.empty();
}

// The last matching rule wins, so a test can override a default of the layout.
// *ms: how long the command takes (a fourth field), 0 when it says nothing.
static int ScriptedResult(const std::string &cmd, std::string *output, unsigned *ms)
{
    int status = 0;
    output->clear();
    *ms = 0;
    for (const std::string &line : ReadLines("commands.rules")) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t t1 = line.find('\t');
        if (t1 == std::string::npos)
            continue;
        size_t t2 = line.find('\t', t1 + 1);
        std::string prefix = line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
        if (!PrefixMatches(cmd, prefix))
            continue;
        std::string st = line.substr(0, t1);
        status = st.compare(0, 4, "sig:") == 0 ? atoi(st.c_str() + 4) & 0x7f : (atoi(st.c_str()) & 0xff) << 8;
        size_t t3 = t2 == std::string::npos ? std::string::npos : line.find('\t', t2 + 1);
        *output = t2 == std::string::npos ? std::string() : Unescape(line.substr(t2 + 1, t3 == std::string::npos ? std::string::npos : t3 - t2 - 1));
        *ms = t3 == std::string::npos ? 0 : (unsigned)strtoul(line.c_str() + t3 + 1, NULL, 10);
    }
    return status;
}

int PlatRun(const char *const argv[], char *out, size_t outlen)
{
    if (argv == NULL || argv[0] == NULL)
        return -1;
    std::string cmd = JoinArgv(argv);
    AppendLine("commands.log", cmd);
    std::string output;
    unsigned ms = 0;
    int status = ScriptedResult(cmd, &output, &ms);
    if (ms > 0)
        PlatSleepMs(ms); // as long as the real command would run
    if (out != NULL && outlen > 0)
        snprintf(out, outlen, "%s", output.c_str());
    return status;
}

int PlatSpawn(const char *const argv[])
{
    if (argv == NULL || argv[0] == NULL)
        return -1;
    AppendLine("commands.log", JoinArgv(argv) + " &");
    return s_fake_pid++;
}

int HostScriptCommand(const char *prefix, int status, const char *output)
{
    AppendLine("commands.rules", std::to_string(status) + "\t" + prefix + "\t" + Escape(output));
    return 0;
}

int HostScriptCommandSignal(const char *prefix, int signo)
{
    AppendLine("commands.rules", "sig:" + std::to_string(signo) + "\t" + prefix + "\t");
    return 0;
}

void HostClearCommandScript(void)
{
    unlink(HostFilePath("commands.rules").c_str());
}

std::vector<std::string> HostCommandLog(void)
{
    return ReadLines("commands.log");
}

void HostClearCommandLog(void)
{
    unlink(HostFilePath("commands.log").c_str());
}

// ---- space --------------------------------------------------------------------

int HostScriptSpace(const char *prefix, double free_mib, double total_mib)
{
    char line[PATH_MAX + 64];
    snprintf(line, sizeof(line), "%s %.3f %.3f", prefix, free_mib, total_mib);
    AppendLine("space.conf", line);
    return 0;
}

int PlatScriptedStatvfs(const char *path, struct statvfs *st)
{
    int found = -1;
    for (const std::string &line : ReadLines("space.conf")) {
        char prefix[PATH_MAX];
        double free_mib, total_mib;
        if (sscanf(line.c_str(), "%4095s %lf %lf", prefix, &free_mib, &total_mib) != 3)
            continue;
        if (strncmp(path, prefix, strlen(prefix)) != 0)
            continue;
        memset(st, 0, sizeof(*st));
        st->f_bsize = st->f_frsize = 4096;
        st->f_blocks = (fsblkcnt_t)(total_mib * 256.0);
        st->f_bfree = st->f_bavail = (fsblkcnt_t)(free_mib * 256.0);
        found = 0;
    }
    return found;
}

// ---- file times -------------------------------------------------------------

int PlatStampFile(int fd)
{
    if (s_wall_offset_ns.load() == 0)
        return 0; // the machine's own clock: the kernel's stamp is right
    struct timespec now;
    PlatWallClock(&now);
    struct timespec times[2] = {now, now};
    return futimens(fd, times);
}

// ---- mounts -------------------------------------------------------------------

static std::string MountKey(const char *path)
{
    std::string p = path != NULL ? path : "";
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

int PlatIsMountPoint(const char *path)
{
    if (path == NULL || path[0] != '/')
        return -1;
    std::string key = MountKey(path);
    for (const std::string &line : ReadLines("mounts")) {
        if (MountKey(line.c_str()) == key)
            return 1;
    }
    return 0;
}

int HostSetMounted(const char *path, bool mounted)
{
    if (path == NULL || path[0] != '/')
        return -1;
    std::string key = MountKey(path);
    std::string text;
    for (const std::string &line : ReadLines("mounts")) {
        if (!line.empty() && MountKey(line.c_str()) != key)
            text += line + "\n";
    }
    if (mounted)
        text += key + "\n";
    std::string file = HostFilePath("mounts");
    std::string tmp = file + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (f == NULL)
        return -1;
    fputs(text.c_str(), f);
    if (fclose(f) != 0)
        return -1;
    return rename(tmp.c_str(), file.c_str());
}

// ---- clock --------------------------------------------------------------------

void PlatBackendWall(struct timespec *ts)
{
    clock_gettime(CLOCK_REALTIME, ts);
    int64_t ns = (int64_t)ts->tv_sec * 1000000000LL + ts->tv_nsec + s_wall_offset_ns.load();
    ts->tv_sec = (time_t)(ns / 1000000000LL);
    ts->tv_nsec = (long)(ns % 1000000000LL);
}

int PlatBackendSetWall(const struct timespec *ts)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t want = (int64_t)ts->tv_sec * 1000000000LL + ts->tv_nsec;
    s_wall_offset_ns = want - ((int64_t)now.tv_sec * 1000000000LL + now.tv_nsec);
    struct tm tm;
    char text[64];
    gmtime_r(&ts->tv_sec, &tm);
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm);
    char line[128];
    snprintf(line, sizeof(line), "set %s.%03ld UTC", text, ts->tv_nsec / 1000000L);
    AppendLine("clock.log", line);
    return 0;
}

std::vector<std::string> HostClockLog(void)
{
    return ReadLines("clock.log");
}

// ---- stopping -------------------------------------------------------------------

void PlatSetStopHook(PlatStopHook hook)
{
    s_stop_hook = hook;
}

void PlatStop(const char *what)
{
    AppendLine("stop.log", what);
    PlatStopHook hook = s_stop_hook.load();
    if (hook != NULL) {
        hook(what);
        return;
    }
    fflush(NULL);
    _exit(0);
}

std::vector<std::string> HostStopLog(void)
{
    return ReadLines("stop.log");
}

const char *PlatBindAddress(void)
{
    return g_PlatOpt.bind_address != NULL ? g_PlatOpt.bind_address : "127.0.0.1";
}

const char *PlatApBindAddress(const char *)
{
    return PlatBindAddress();
}

// ---- outputs ------------------------------------------------------------------

// Past this the log moves to "outputs.log.1", so a long run cannot fill the disk.
static std::atomic<size_t> s_outputs_limit{4u << 20};

void HostSetOutputLogLimit(size_t bytes)
{
    s_outputs_limit = bytes != 0 ? bytes : (4u << 20);
}

static int IsOutputAttr(const char *path)
{
    return strncmp(path, "/sys/class/gpio/", 16) == 0 || strncmp(path, "/sys/class/pwm/", 15) == 0;
}

// Appends a line to a log of the host folder, first moving a full one aside.
static void AppendCapped(const std::string &path, const std::string &line, size_t limit)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && (size_t)st.st_size >= limit)
        rename(path.c_str(), (path + ".1").c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

// "/sys/class/gpio/gpio74/value" -> 74; -1 for anything else.
static int GpioLineOf(const char *path)
{
    int line = -1, used = 0;
    if (sscanf(path, "/sys/class/gpio/gpio%d/%n", &line, &used) != 1 || used == 0)
        return -1;
    return line;
}

// A register write on the unit takes effect before the next instruction;
// the log line alone would reach a simulator in its own time, after bytes
// the receiver writes to a port next. So a simulator that plays what the
// line drives listens on "host/gpio/sync<line>" and answers once it has
// taken the line; with none listening there is nothing to wait for, and one
// that goes away ends the wait. The path goes through the folder's
// descriptor, so that a deep root still fits an address.
static void WaitForFollower(int line)
{
    int dir = open(HostFilePath("gpio").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    struct sockaddr_un a;
    memset(&a, 0, sizeof(a));
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "/proc/self/fd/%d/sync%d", dir, line);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0 && connect(s, (struct sockaddr *)&a, sizeof(a)) == 0) {
        char ack;
        while (read(s, &ack, 1) < 0 && errno == EINTR) {
        }
    }
    if (s >= 0)
        close(s);
    close(dir);
}

// The time is taken under the lock, so the lines of all threads stay in
// time order.
void PlatBackendAttrWritten(const char *path, const char *text)
{
    if (!IsOutputAttr(path))
        return;
    pthread_mutex_lock(&s_host_mutex);
    std::string line = std::to_string(PlatMonoMs()) + " " + path + " " + Escape(text) + "\n";
    AppendCapped(HostFilePath("outputs.log"), line, s_outputs_limit);
    pthread_mutex_unlock(&s_host_mutex);
    int gpio = GpioLineOf(path);
    if (gpio >= 0)
        WaitForFollower(gpio);
}

std::vector<std::string> HostOutputLog(void)
{
    std::vector<std::string> lines = ReadLines("outputs.log.1");
    std::vector<std::string> now = ReadLines("outputs.log");
    lines.insert(lines.end(), now.begin(), now.end());
    return lines;
}

// ---- blink engine ---------------------------------------------------------------

#define HOST_BLINK_LOG_LIMIT (1u << 20)

void PlatBlinkRecord(uint64_t ms, int output, const char *what)
{
    std::string line = std::to_string(ms) + " " + std::to_string(output) + " " + what + "\n";
    pthread_mutex_lock(&s_host_mutex);
    AppendCapped(HostFilePath("blink.log"), line, HOST_BLINK_LOG_LIMIT);
    pthread_mutex_unlock(&s_host_mutex);
}

std::vector<std::string> HostBlinkLog(void)
{
    std::vector<std::string> lines = ReadLines("blink.log.1");
    std::vector<std::string> now = ReadLines("blink.log");
    lines.insert(lines.end(), now.begin(), now.end());
    return lines;
}

// ---- I2C ------------------------------------------------------------------------
// A bus "/dev/i2c-N" is the folder "host/i2c/i2c-N" of the device root and a
// device on it the file "0x<addr>" (two lower-case hex digits), a 256-byte
// register map. A device without a map does not acknowledge its address.
// Each write message that carries data is appended to "0x<addr>.log" beside
// it. The map is locked (flock) for a whole transfer; the simulators update
// maps under the same lock, so no transfer sees half an update.

#define HOST_I2C_REGS 256
#define HOST_I2C_MAX_MSGS 42   // I2C_RDWR_IOCTL_MAX_MSGS of the kernel
#define HOST_I2C_MAX_LEN 8192  // the kernel's limit for one message
#define HOST_I2C_LOG_LIMIT (1u << 20)

static pthread_mutex_t s_i2c_mutex = PTHREAD_MUTEX_INITIALIZER;

// "/dev/i2c-2" or "i2c-2" -> "i2c-2"; NULL for anything that is no bus name.
static const char *I2cBusName(const char *bus)
{
    if (bus == NULL)
        return NULL;
    const char *name = strncmp(bus, "/dev/", 5) == 0 ? bus + 5 : bus;
    if (*name == '\0' || strchr(name, '/') != NULL || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0)
        return NULL;
    return name;
}

static std::string I2cBusFolder(const char *name)
{
    return HostFilePath("i2c/") + name;
}

int PlatI2cOpen(const char *unit_path)
{
    const char *name = unit_path != NULL && unit_path[0] == '/' ? I2cBusName(unit_path) : NULL;
    if (name == NULL || s_root[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    return open(I2cBusFolder(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The map opened and locked; -1 (errno ENXIO for a device without one).
static int I2cOpenMap(int bus_fd, unsigned addr, int flags)
{
    char name[8];
    snprintf(name, sizeof(name), "0x%02x", addr & 0x7fu);
    int fd = openat(bus_fd, name, flags | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT)
        errno = ENXIO; // no acknowledge, as the adapter reports it
    if (fd >= 0) {
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    return fd;
}

// "<ms> W 0x<register> <byte> <byte> ..." in hex.
static void I2cLogWrite(int bus_fd, unsigned addr, const uint8_t *buf, unsigned len)
{
    std::string line = std::to_string(PlatMonoMs()) + " W";
    char hex[8];
    for (unsigned k = 0; k < len; k++) {
        snprintf(hex, sizeof(hex), k == 0 ? " 0x%02x" : " %02x", buf[k]);
        line += hex;
    }
    line += "\n";
    char name[16], old[16];
    snprintf(name, sizeof(name), "0x%02x.log", addr & 0x7fu);
    snprintf(old, sizeof(old), "0x%02x.log.1", addr & 0x7fu);
    struct stat st;
    if (fstatat(bus_fd, name, &st, 0) == 0 && st.st_size >= (off_t)HOST_I2C_LOG_LIMIT)
        renameat(bus_fd, name, bus_fd, old);
    int fd = openat(bus_fd, name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

// Bytes from the register pointer on, wrapping at 256; past the end of a
// short map reads 0.
static int I2cReadRun(int fd, uint8_t *buf, unsigned len, unsigned *ptr)
{
    while (len > 0) {
        unsigned run = HOST_I2C_REGS - *ptr < len ? HOST_I2C_REGS - *ptr : len;
        memset(buf, 0, run);
        if (pread(fd, buf, run, (off_t)*ptr) < 0)
            return -1;
        buf += run;
        len -= run;
        *ptr = (*ptr + run) % HOST_I2C_REGS;
    }
    return 0;
}

static int I2cWriteRun(int fd, const uint8_t *buf, unsigned len, unsigned *ptr)
{
    while (len > 0) {
        unsigned run = HOST_I2C_REGS - *ptr < len ? HOST_I2C_REGS - *ptr : len;
        if (pwrite(fd, buf, run, (off_t)*ptr) != (ssize_t)run)
            return -1;
        buf += run;
        len -= run;
        *ptr = (*ptr + run) % HOST_I2C_REGS;
    }
    return 0;
}

// Writes store from the register in their first byte on; reads continue
// from where the last message to the same device left the pointer
// (register 0 at the start of a transfer). The pointer wraps at 256.
static int I2cMessage(int bus_fd, int map_fd, struct i2c_msg *m, unsigned *ptr)
{
    int rc = 0;
    if (m->flags & I2C_M_RD) {
        rc = I2cReadRun(map_fd, m->buf, m->len, ptr);
    } else if (m->len > 0) {
        *ptr = m->buf[0];
        rc = I2cWriteRun(map_fd, m->buf + 1, m->len - 1u, ptr);
        // A message of the register alone only sets the pointer for a read.
        if (rc == 0 && m->len > 1)
            I2cLogWrite(bus_fd, m->addr, m->buf, m->len);
    }
    if (rc != 0)
        errno = EIO;
    return rc;
}

static int I2cCheckMessages(const struct i2c_msg *msgs, int n)
{
    if (msgs == NULL || n <= 0 || n > HOST_I2C_MAX_MSGS)
        return -1;
    for (int i = 0; i < n; i++) {
        if ((msgs[i].flags & I2C_M_TEN) || msgs[i].addr > 0x7f || msgs[i].len > HOST_I2C_MAX_LEN ||
            (msgs[i].len > 0 && msgs[i].buf == NULL))
            return -1;
    }
    return 0;
}

int PlatI2cTransfer(int fd, struct i2c_msg *msgs, int n)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTTY; // not a bus of PlatI2cOpen
        return -1;
    }
    if (I2cCheckMessages(msgs, n) != 0) {
        errno = EINVAL;
        return -1;
    }
    unsigned ptr[128] = {0};
    int map[128];
    for (int &m : map)
        m = -2; // not opened yet
    int rc = 0;
    // The adapter is held for the whole transfer; messages run in order and
    // the first that is not acknowledged ends it. Each device's map is
    // locked from its first message to the end of the transfer.
    pthread_mutex_lock(&s_i2c_mutex);
    for (int i = 0; i < n && rc == 0; i++) {
        unsigned a = msgs[i].addr;
        if (map[a] == -2)
            map[a] = I2cOpenMap(fd, a, O_RDWR);
        rc = map[a] >= 0 ? I2cMessage(fd, map[a], &msgs[i], &ptr[a]) : -1;
    }
    int err = errno;
    for (int m : map)
        if (m >= 0)
            close(m); // and unlocked
    pthread_mutex_unlock(&s_i2c_mutex);
    errno = err;
    return rc;
}

// Opens (and locks) the map of a device, creating the bus folder and a
// zeroed map when create is set; -1 for a bad bus name or address.
static int I2cHostMap(const char *bus, int addr, int create)
{
    const char *name = I2cBusName(bus);
    if (name == NULL || addr < 0 || addr > 0x7f || s_root[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    if (create) {
        mkdir(HostFilePath("i2c").c_str(), 0755);
        mkdir(I2cBusFolder(name).c_str(), 0755);
    }
    int bus_fd = open(I2cBusFolder(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (bus_fd < 0)
        return -1;
    int fd = I2cOpenMap(bus_fd, (unsigned)addr, O_RDWR | (create ? O_CREAT : 0));
    close(bus_fd);
    struct stat st;
    if (fd >= 0 && create && fstat(fd, &st) == 0 && st.st_size < HOST_I2C_REGS &&
        ftruncate(fd, HOST_I2C_REGS) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int HostI2cAddDevice(const char *bus, int addr)
{
    pthread_mutex_lock(&s_i2c_mutex);
    int fd = I2cHostMap(bus, addr, 1);
    pthread_mutex_unlock(&s_i2c_mutex);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

int HostI2cSetRegister(const char *bus, int addr, int reg, int value)
{
    if (reg < 0 || reg >= HOST_I2C_REGS || value < 0 || value > 0xff)
        return -1;
    uint8_t b = (uint8_t)value;
    pthread_mutex_lock(&s_i2c_mutex);
    int fd = I2cHostMap(bus, addr, 1);
    int rc = fd >= 0 && pwrite(fd, &b, 1, reg) == 1 ? 0 : -1;
    if (fd >= 0)
        close(fd);
    pthread_mutex_unlock(&s_i2c_mutex);
    return rc;
}

int HostI2cGetRegister(const char *bus, int addr, int reg)
{
    if (reg < 0 || reg >= HOST_I2C_REGS)
        return -1;
    uint8_t b = 0;
    pthread_mutex_lock(&s_i2c_mutex);
    int fd = I2cHostMap(bus, addr, 0);
    int rc = fd >= 0 && pread(fd, &b, 1, reg) >= 0 ? b : -1;
    if (fd >= 0)
        close(fd);
    pthread_mutex_unlock(&s_i2c_mutex);
    return rc;
}

std::vector<std::string> HostI2cWriteLog(const char *bus, int addr)
{
    const char *name = I2cBusName(bus);
    std::vector<std::string> lines;
    if (name == NULL || addr < 0 || addr > 0x7f)
        return lines;
    char file[16];
    snprintf(file, sizeof(file), "/0x%02x.log", addr);
    for (const char *suffix : {".1", ""}) {
        std::ifstream in(I2cBusFolder(name) + file + suffix);
        std::string l;
        while (std::getline(in, l))
            lines.push_back(l);
    }
    return lines;
}

// ---- GPIO edges -----------------------------------------------------------------

static std::string EdgeFifoPath(int line)
{
    return HostFilePath("gpio/edge") + std::to_string(line);
}

int PlatGpioEdgeOpen(int line)
{
    mkdir(HostFilePath("gpio").c_str(), 0755);
    std::string path = EdgeFifoPath(line);
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
        return -1;
    // Read-write, so the FIFO never reports end of file when no simulator holds it.
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

short PlatGpioEdgeEvents(void)
{
    return POLLIN;
}

int PlatGpioEdgeRead(int fd, int line, char *buf, size_t len)
{
    char sink[64];
    while (read(fd, sink, sizeof(sink)) > 0) {
    }
    char path[64];
    snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d/value", line);
    int vfd = PlatOpen(path, O_RDONLY | O_CLOEXEC);
    if (vfd < 0 || len == 0)
        return -1;
    ssize_t n = read(vfd, buf, len - 1);
    close(vfd);
    if (n < 0)
        return -1;
    buf[n] = '\0';
    return (int)n;
}

// ---- screen and touch -----------------------------------------------------------

// Portrait, as the pages are laid out.
enum { kHostScreenWidth = 320, kHostScreenHeight = 360 };

static uint32_t s_screen[kHostScreenWidth * kHostScreenHeight];
static std::atomic<int> s_pointer_x{0}, s_pointer_y{0}, s_pointer_pressed{0};

int PlatDisplayOpen(PlatDisplay *d)
{
    d->pixels = s_screen;
    d->width = kHostScreenWidth;
    d->height = kHostScreenHeight;
    d->stride = kHostScreenWidth;
    return 0;
}

int PlatDisplayLivePath(char *out, size_t len)
{
    if (access(HostFilePath("ui/live").c_str(), F_OK) != 0)
        return -1;
    int n = snprintf(out, len, "%s", HostFilePath("ui/screen.png").c_str());
    return (n < 0 || (size_t)n >= len) ? -1 : 0;
}

int PlatPointerOpen(void)
{
    return -1;
}

int PlatPointerRead(PlatPointer *p)
{
    p->x = s_pointer_x;
    p->y = s_pointer_y;
    p->pressed = s_pointer_pressed;
    return 0;
}

void PlatPointerSet(int x, int y, int pressed)
{
    s_pointer_x = x;
    s_pointer_y = y;
    s_pointer_pressed = pressed != 0;
}

int PlatUiCommandOpen(void)
{
    mkdir(HostFilePath("ui").c_str(), 0755);
    std::string path = HostFilePath("ui/cmd");
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
        return -1;
    // Read-write, so the FIFO never reports end of file between writers.
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

int PlatUiFilePath(const char *name, char *out, size_t len)
{
    if (name == NULL || name[0] == '\0' || strchr(name, '/') != NULL || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0)
        return -1;
    int n = snprintf(out, len, "%s", HostFilePath(name).c_str());
    return (n < 0 || (size_t)n >= len) ? -1 : 0;
}
