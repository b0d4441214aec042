// Device backend: the unit's own paths, commands, clock and power.
#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/reboot.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <linux/fb.h>
#include <linux/input.h>

// Runs the platform layer on real Linux hardware: commands become child processes, and I2C, GPIO,
// screen and touch go through device nodes and sysfs. Calls that serve a simulated unit are stubs
// with fixed answers. PlatInit fills g_PlatOpt, which PlatBindAddress reads later, so it has to
// run first. The display mapping and the touch descriptor are opened on first use and then kept in
// statics; a failed open is tried again on the next call.
extern char **environ;
static PlatStopHook s_stop_hook;

int PlatIsHost(void)
{
    return 0;
}

int PlatInit(const PlatOptions *opt)
{
    // A shallow copy: the bind_address string has to outlive the options, as PlatBindAddress hands
    // out the same pointer. Whatever root the caller gave is replaced.
    g_PlatOpt = *opt;
    g_PlatOpt.root = "/";
    return 0;
}

int PlatPath(const char *path, char *out, size_t len)
{
    if (path == NULL || path[0] != '/')
        return -1;
    int n = snprintf(out, len, "%s", path);
    // snprintf returns the length it wanted, so a 64-character path into a 64-byte buffer gives n
    // = 64 and fails instead of passing on a cut path.
    return (n < 0 || (size_t)n >= len) ? -1 : 0;
}

int PlatCheckDevice(const char *)
{
    return 0;
}

int PlatCheckOpenDevice(int)
{
    return 0;
}

int PlatScriptedStatvfs(const char *, struct statvfs *)
{
    // -1 means no scripted figures, as on the host when no line matches.
    return -1;
}

int PlatStampFile(int)
{
    return 0;
}

int PlatIsMountPoint(const char *path)
{
    char parent[PATH_MAX];
    struct stat st, pst;
    if (snprintf(parent, sizeof(parent), "%s/..", path) >= (int)sizeof(parent))
        return -1;
    if (stat(path, &st) != 0 || stat(parent, &pst) != 0)
        return -1;
    // A directory on another device than its parent is a mount point. On the same device, equal
    // inodes mean the path is its own parent, which holds for "/".
    return st.st_dev != pst.st_dev || st.st_ino == pst.st_ino ? 1 : 0;
}

static int SpawnWithPipe(const char *const argv[], int *pipe_rd)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int p[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the started program; the dup2 action gives it a
    // copy as stdout that survives the exec.
    if (pipe_rd != NULL && pipe2(p, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        *pipe_rd = p[0];
    }
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, NULL, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must go, or the read loop in PlatRun would never see end of file.
    if (p[1] >= 0)
        close(p[1]);
    if (rc != 0) {
        if (p[0] >= 0)
            close(p[0]);
        // posix_spawnp returns its error number, so it is put into errno for the caller.
        errno = rc;
        return -1;
    }
    return pid;
}

int PlatRun(const char *const argv[], char *out, size_t outlen)
{
    if (argv == NULL || argv[0] == NULL)
        return -1;
    int rd = -1;
    int pid = SpawnWithPipe(argv, out != NULL ? &rd : NULL);
    if (pid < 0)
        return -1;
    size_t got = 0;
    if (rd >= 0) {
        char sink[256];
        for (;;) {
            // Output that does not fit is still read, into sink, so the child cannot block on a
            // full pipe. With outlen 8, seven bytes are kept and one stays free for the
            // terminator.
            char *dst = got + 1 < outlen ? out + got : sink;
            size_t room = got + 1 < outlen ? outlen - 1 - got : sizeof(sink);
            ssize_t n = read(rd, dst, room);
            if (n <= 0)
                break;
            if (dst != sink)
                got += (size_t)n;
        }
        close(rd);
        if (outlen > 0)
            out[got] = '\0';
    }
    int status;
    // Waiting comes after the pipe is drained; the other way round, a child with much output would
    // block while the parent waits for it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // This is the raw wait status, not the exit code: exit 1 arrives as 256.
    return status;
}

int PlatSpawn(const char *const argv[])
{
    if (argv == NULL || argv[0] == NULL)
        return -1;
    return SpawnWithPipe(argv, NULL);
}

void PlatBackendAttrWritten(const char *, const char *)
{
}

void PlatBlinkRecord(uint64_t, int, const char *)
{
}

void PlatBackendWall(struct timespec *ts)
{
    clock_gettime(CLOCK_REALTIME, ts);
}

int PlatBackendSetWall(const struct timespec *ts)
{
    return clock_settime(CLOCK_REALTIME, ts);
}

void PlatSetStopHook(PlatStopHook hook)
{
    s_stop_hook = hook;
}

void PlatStop(const char *what)
{
    // With a hook set, PlatStop returns to its caller; without one it does not.
    if (s_stop_hook != NULL) {
        s_stop_hook(what);
        return;
    }
    // reboot() does not flush file data, so sync has to come first.
    sync();
    reboot(strcmp(what, "poweroff") == 0 ? RB_POWER_OFF : RB_AUTOBOOT);
    for (;;)
        pause();
}

const char *PlatBindAddress(void)
{
    return g_PlatOpt.bind_address != NULL ? g_PlatOpt.bind_address : "0.0.0.0";
}

const char *PlatApBindAddress(const char *ap_ip)
{
    return ap_ip != NULL && ap_ip[0] != '\0' ? ap_ip : PlatBindAddress();
}

// ---- I2C ------------------------------------------------------------------

int PlatI2cOpen(const char *unit_path)
{
    char real[256];
    if (PlatPath(unit_path, real, sizeof(real)) != 0) {
        errno = ENOENT;
        return -1;
    }
    return open(real, O_RDWR | O_CLOEXEC);
}

int PlatI2cTransfer(int fd, struct i2c_msg *msgs, int n)
{
    if (msgs == NULL || n <= 0) {
        errno = EINVAL;
        return -1;
    }
    // All messages go in one I2C_RDWR call, so a register write and the read after it form one
    // combined transfer.
    struct i2c_rdwr_ioctl_data data = {msgs, (__u32)n};
    int rc = ioctl(fd, I2C_RDWR, &data);
    if (rc < 0)
        return -1;
    // Some adapters stop after a refused message and still report success.
    if (rc != n) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// ---- GPIO edges -------------------------------------------------------------

int PlatGpioEdgeOpen(int line)
{
    char path[64];
    snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d/value", line);
    return open(path, O_RDONLY | O_CLOEXEC);
}

short PlatGpioEdgeEvents(void)
{
    // sysfs signals an edge on a value file this way, not as POLLIN.
    return POLLPRI | POLLERR;
}

int PlatGpioEdgeRead(int fd, int line, char *buf, size_t len)
{
    // A sysfs value has to be read from offset 0 again to get the new level. A zero len is refused
    // because len - 1 would wrap.
    if (len == 0 || lseek(fd, 0, SEEK_SET) < 0)
        return -1;
    ssize_t n = read(fd, buf, len - 1);
    if (n < 0)
        return -1;
    buf[n] = '\0';
    return (int)n;
}

// ---- screen and touch -----------------------------------------------------------

static PlatDisplay s_display;
static pthread_mutex_t s_display_mutex = PTHREAD_MUTEX_INITIALIZER;

int PlatDisplayOpen(PlatDisplay *d)
{
    pthread_mutex_lock(&s_display_mutex);
    if (s_display.pixels == NULL) {
        int fd = PlatOpen("/dev/fb0", O_RDWR | O_CLOEXEC);
        struct fb_var_screeninfo var;
        struct fb_fix_screeninfo fix;
        // Pixels are handed out as uint32_t, so other depths are refused.
        if (fd >= 0 && ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0 && ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0 &&
            var.bits_per_pixel == 32) {
            void *map = mmap(NULL, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                s_display.pixels = (uint32_t *)map;
                s_display.width = (int)var.xres;
                s_display.height = (int)var.yres;
                // The stride counts pixels, not bytes: a line_length of 1280 gives 320. It can
                // exceed the width when lines are padded.
                s_display.stride = (int)(fix.line_length / 4);
            }
        }
        if (fd >= 0)
            close(fd); // the mapping stays
    }
    *d = s_display;
    pthread_mutex_unlock(&s_display_mutex);
    return d->pixels != NULL ? 0 : -1;
}

int PlatDisplayLivePath(char *, size_t)
{
    return -1;
}

static int s_touch_fd = -1;
static PlatPointer s_touch;

int PlatPointerOpen(void)
{
    if (s_touch_fd < 0)
        s_touch_fd = PlatOpen("/dev/input/event0", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return s_touch_fd;
}

// Only the UI thread reads the touch device.
int PlatPointerRead(PlatPointer *p)
{
    struct input_event ev[16];
    ssize_t n;
    // The descriptor is non-blocking, so this empties the queue and stops. Events carry changes,
    // so an axis that is not reported keeps its last value in s_touch.
    while (s_touch_fd >= 0 && (n = read(s_touch_fd, ev, sizeof(ev))) > 0) {
        for (size_t i = 0; i < (size_t)n / sizeof(ev[0]); i++) {
            if (ev[i].type == EV_ABS && (ev[i].code == ABS_X || ev[i].code == ABS_MT_POSITION_X))
                s_touch.x = ev[i].value;
            else if (ev[i].type == EV_ABS && (ev[i].code == ABS_Y || ev[i].code == ABS_MT_POSITION_Y))
                s_touch.y = ev[i].value;
            else if (ev[i].type == EV_KEY && ev[i].code == BTN_TOUCH)
                s_touch.pressed = ev[i].value != 0;
        }
    }
    *p = s_touch;
    return s_touch_fd >= 0 ? 0 : -1;
}

void PlatPointerSet(int, int, int) {}

int PlatUiCommandOpen(void)
{
    return -1;
}

int PlatUiFilePath(const char *, char *, size_t)
{
    return -1;
}
