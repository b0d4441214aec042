// Parts of the platform layer that both backends share: options, the path
// wrappers and the clock indirection.
#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

// The functions below read this without a lock, so it has to be filled before other threads start.
// As a global it starts zeroed: root is NULL and both offsets are 0 until then.
PlatOptions g_PlatOpt;
// Swapped by tests while threads read them: one atomic load per call.
static std::atomic<const PlatClockOps *> s_clock_ops{nullptr};
static std::atomic<PlatStatvfsHook> s_statvfs_hook{nullptr};

// An unset variable and an empty one both give dflt; other text goes through atoi, so "12" gives
// 12.
static int EnvInt(const char *name, int dflt)
{
    const char *v = getenv(name);
    if (v == NULL || *v == '\0')
        return dflt;
    return atoi(v);
}

void PlatOptionsFromEnv(PlatOptions *opt)
{
    memset(opt, 0, sizeof(*opt));
    // The strings are kept as pointers into the environment, not copied, so the variables must not
    // be changed while the options are in use. An unset variable leaves NULL, which selects the
    // default for the bind and D-Bus addresses.
    opt->root = getenv("RECEIVER_ROOT");
    opt->ipc_key_offset = EnvInt("RECEIVER_IPC_KEY_OFFSET", 0);
    opt->tcp_port_offset = EnvInt("RECEIVER_PORT_OFFSET", 0);
    opt->bind_address = getenv("RECEIVER_BIND_ADDRESS");
    opt->dbus_address = getenv("RECEIVER_DBUS_ADDRESS");
}

// Returns 1 for a name it does not know, 0 once the value is stored. String values stay pointers
// into argv.
static int TakeOption(PlatOptions *opt, const char *name, const char *val)
{
    if (strcmp(name, "--root") == 0)
        opt->root = val;
    else if (strcmp(name, "--ipc-key-offset") == 0)
        opt->ipc_key_offset = atoi(val);
    else if (strcmp(name, "--port-offset") == 0)
        opt->tcp_port_offset = atoi(val);
    else if (strcmp(name, "--bind") == 0)
        opt->bind_address = val;
    else if (strcmp(name, "--dbus-address") == 0)
        opt->dbus_address = val;
    else
        return 1;
    return 0;
}

// Moves the words it does not know to the front and skips each known option with its value. From
// {prog, --root, /tmp/r, -v} it keeps {prog, -v} and sets *argc to 2.
int PlatOptionsFromArgs(PlatOptions *opt, int *argc, char **argv)
{
    int out = 1;
    for (int i = 1; i < *argc; i++) {
        const char *a = argv[i];
        int known = strcmp(a, "--root") == 0 || strcmp(a, "--ipc-key-offset") == 0 ||
                    strcmp(a, "--port-offset") == 0 || strcmp(a, "--bind") == 0 ||
                    strcmp(a, "--dbus-address") == 0;
        if (!known) {
            argv[out++] = argv[i];
            continue;
        }
        // The option is the last word and has no value. *argc is still the old count here, while
        // words before it may already have moved, so argv is not to be parsed further after -1.
        if (i + 1 >= *argc)
            return -1;
        TakeOption(opt, a, argv[i + 1]);
        i++;
    }
    *argc = out;
    // out never exceeds the old count, so this write stays within the array, whose last slot
    // already held the closing NULL.
    argv[out] = NULL;
    return 0;
}

const char *PlatRoot(void)
{
    return g_PlatOpt.root;
}

// A path that cannot be mapped gives an empty string, so callers must test for that before using
// the result.
std::string PlatPathStr(const char *path)
{
    char buf[PATH_MAX];
    if (PlatPath(path, buf, sizeof(buf)) != 0)
        return std::string();
    return std::string(buf);
}

// Maps path or fails with errno set; every wrapper below goes through it.
#define MAP_OR_FAIL(p, buf, fail)                  \
    char buf[PATH_MAX];                            \
    if (PlatPath((p), buf, sizeof(buf)) != 0) {    \
        errno = ENOENT;                            \
        return fail;                               \
    }

int PlatOpen(const char *path, int flags, mode_t mode)
{
    MAP_OR_FAIL(path, real, -1);
    // The check by path comes before open(), because merely opening a device can already act on
    // it. The second check, on the descriptor, judges what was really opened.
    if (PlatCheckDevice(real) != 0)
        return -1;
    int fd = open(real, flags, mode);
    if (fd >= 0 && PlatCheckOpenDevice(fd) != 0) {
        close(fd);
        // Set after close(), which may change errno itself.
        errno = EPERM;
        return -1;
    }
    return fd;
}

FILE *PlatFopen(const char *path, const char *mode)
{
    MAP_OR_FAIL(path, real, NULL);
    if (PlatCheckDevice(real) != 0)
        return NULL;
    return fopen(real, mode);
}

int PlatAccess(const char *path, int mode)
{
    MAP_OR_FAIL(path, real, -1);
    return access(real, mode);
}

int PlatStat(const char *path, struct stat *st)
{
    MAP_OR_FAIL(path, real, -1);
    return stat(real, st);
}

int PlatLstat(const char *path, struct stat *st)
{
    MAP_OR_FAIL(path, real, -1);
    return lstat(real, st);
}

int PlatMkdir(const char *path, mode_t mode)
{
    MAP_OR_FAIL(path, real, -1);
    return mkdir(real, mode);
}

int PlatMkdirs(const char *path, mode_t mode)
{
    MAP_OR_FAIL(path, real, -1);
    // Length of the device root in front of the unit path. With real "/tmp/r/app/log" and path
    // "/app/log" it is 14 - 8 = 6, so the loop starts at the "a" of "app" and never tries to
    // create the root's own folders.
    size_t root_len = strlen(real) - strlen(path);
    for (char *p = real + root_len + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = '\0';
        // The result is ignored because a parent that exists already fails with EEXIST; a parent
        // that could not be made shows in the final mkdir.
        mkdir(real, mode);
        *p = '/';
    }
    struct stat st;
    // EEXIST also comes back for a plain file of that name, so only stat() can tell that a folder
    // is there.
    if (mkdir(real, mode) == 0 || (stat(real, &st) == 0 && S_ISDIR(st.st_mode)))
        return 0;
    return -1;
}

int PlatRmdir(const char *path)
{
    MAP_OR_FAIL(path, real, -1);
    return rmdir(real);
}

int PlatUnlink(const char *path)
{
    MAP_OR_FAIL(path, real, -1);
    return unlink(real);
}

int PlatRename(const char *from, const char *to)
{
    MAP_OR_FAIL(from, rfrom, -1);
    // The macro declares its buffer in the function's own scope, so the two mappings need
    // different names.
    MAP_OR_FAIL(to, rto, -1);
    return rename(rfrom, rto);
}

int PlatChmod(const char *path, mode_t mode)
{
    MAP_OR_FAIL(path, real, -1);
    return chmod(real, mode);
}

DIR *PlatOpendir(const char *path)
{
    MAP_OR_FAIL(path, real, NULL);
    return opendir(real);
}

int PlatScandir(const char *path, struct dirent ***list,
                int (*filter)(const struct dirent *),
                int (*compar)(const struct dirent **, const struct dirent **))
{
    MAP_OR_FAIL(path, real, -1);
    return scandir(real, list, filter, compar);
}

int PlatWriteAttr(const char *path, const char *text)
{
    // Without O_CREAT a missing attribute is an error, and no plain file appears in its place.
    int fd = PlatOpen(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t len = text != NULL ? strlen(text) : 0;
    ssize_t n = write(fd, text, len);
    // Saved because close() may overwrite the errno of the write.
    int err = errno;
    close(fd);
    if (n < 0) {
        errno = err;
        return -1;
    }
    // The backend gets the unit path, not the mapped one, and only after a write that succeeded.
    PlatBackendAttrWritten(path, text != NULL ? text : "");
    return 0;
}

void PlatSetStatvfsHook(PlatStatvfsHook hook)
{
    s_statvfs_hook = hook;
}

int PlatStatvfs(const char *path, struct statvfs *st)
{
    // Loaded once, so the pointer tested is the pointer called even if a test swaps the hook in
    // between. The hook goes first, then the backend's script, then the real file system.
    PlatStatvfsHook hook = s_statvfs_hook.load();
    if (hook != NULL)
        return hook(path, st);
    if (PlatScriptedStatvfs(path, st) == 0)
        return 0;
    MAP_OR_FAIL(path, real, -1);
    return statvfs(real, st);
}

// ---- clock ----------------------------------------------------------------

void PlatSetClockOps(const PlatClockOps *ops)
{
    // Only the pointer is kept, so the structure must stay alive until it is replaced. A member
    // left NULL falls back to the real clock for that one function.
    s_clock_ops = ops;
}

uint64_t PlatMonoMs(void)
{
    const PlatClockOps *ops = s_clock_ops.load();
    if (ops != NULL && ops->mono_ms != NULL)
        return ops->mono_ms();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before multiplying, so a long uptime cannot overflow. 12 s and 345678901
    // ns give 12345.
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void PlatSleepMs(unsigned ms)
{
    const PlatClockOps *ops = s_clock_ops.load();
    if (ops != NULL && ops->sleep_ms != NULL) {
        ops->sleep_ms(ms);
        return;
    }
    // 1500 ms becomes 1 s and 500000000 ns; tv_nsec has to stay below one second or nanosleep
    // refuses it.
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    // nanosleep writes the time left back into ts, so a signal does not shorten the sleep. Other
    // errors end the loop.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void PlatWallClock(struct timespec *ts)
{
    const PlatClockOps *ops = s_clock_ops.load();
    if (ops != NULL && ops->wall != NULL) {
        ops->wall(ts);
        return;
    }
    PlatBackendWall(ts);
}

time_t PlatTime(void)
{
    struct timespec ts;
    // Going through PlatWallClock makes a test clock or a set time count here too.
    PlatWallClock(&ts);
    return ts.tv_sec;
}

int PlatSetWallClock(const struct timespec *ts)
{
    const PlatClockOps *ops = s_clock_ops.load();
    if (ops != NULL && ops->set_wall != NULL)
        return ops->set_wall(ts);
    return PlatBackendSetWall(ts);
}

int PlatIpcKey(int key)
{
    return key + g_PlatOpt.ipc_key_offset;
}

int PlatTcpPort(int port)
{
    return port + g_PlatOpt.tcp_port_offset;
}

const char *PlatDbusAddress(void)
{
    return g_PlatOpt.dbus_address;
}
