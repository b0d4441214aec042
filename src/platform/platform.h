// Platform layer: the only code that knows whether it runs on the unit or on
// a PC. Everything above it names the unit's fixed paths ("/app/...",
// "/dev/ttyS1", "/sys/class/gpio/...") and calls these functions; the device
// backend maps them one to one, the host backend maps them under a device
// root directory, records system commands instead of running them and
// refuses to open any character device that is not a pseudo-terminal.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <string>

// ---- set-up -------------------------------------------------------------

typedef struct tag_PlatOptions_s {
    const char *root;         // device root; required on the host, "/" on the unit
    int ipc_key_offset;       // added to every System V key
    int tcp_port_offset;      // added to every TCP port the receiver listens on
    const char *bind_address; // address servers listen on (NULL: backend default)
    const char *dbus_address; // D-Bus address (NULL: the system bus)
} PlatOptions;

// Fills options from the environment (RECEIVER_ROOT, RECEIVER_IPC_KEY_OFFSET,
// RECEIVER_PORT_OFFSET, RECEIVER_BIND_ADDRESS, RECEIVER_DBUS_ADDRESS).
void PlatOptionsFromEnv(PlatOptions *opt);
// Takes "--root DIR", "--ipc-key-offset N", "--port-offset N", "--bind ADDR"
// and "--dbus-address ADDR" out of argv (argc/argv are compacted). Returns -1
// on a malformed option.
int PlatOptionsFromArgs(PlatOptions *opt, int *argc, char **argv);
// 0, or -1 when the backend refuses the options (the host refuses a missing
// root, a root that is not a directory and a root that resolves to "/").
int PlatInit(const PlatOptions *opt);
int PlatIsHost(void);
const char *PlatRoot(void);

// ---- path map -------------------------------------------------------------

// Maps an absolute unit path into out. -1 for a relative path, a path with a
// ".." component, or one that does not fit.
int PlatPath(const char *path, char *out, size_t len);
std::string PlatPathStr(const char *path);

int PlatOpen(const char *path, int flags, mode_t mode = 0);
FILE *PlatFopen(const char *path, const char *mode);
int PlatAccess(const char *path, int mode);
int PlatStat(const char *path, struct stat *st);
int PlatLstat(const char *path, struct stat *st);
int PlatMkdir(const char *path, mode_t mode);
// mkdir -p: 0 when the folder exists afterwards.
int PlatMkdirs(const char *path, mode_t mode);
int PlatRmdir(const char *path);
int PlatUnlink(const char *path);
int PlatRename(const char *from, const char *to);
int PlatChmod(const char *path, mode_t mode);
DIR *PlatOpendir(const char *path);
int PlatScandir(const char *path, struct dirent ***list,
                int (*filter)(const struct dirent *),
                int (*compar)(const struct dirent **, const struct dirent **));
// Space of the file system holding path. The host may script it (see
// PlatSetStatvfsHook and the "host/space.conf" file of the device root).
int PlatStatvfs(const char *path, struct statvfs *st);
typedef int (*PlatStatvfsHook)(const char *path, struct statvfs *st);
void PlatSetStatvfsHook(PlatStatvfsHook hook); // tests; NULL restores

// 1 when the unit path is the root of a mounted file system (the unit: its
// device differs from its parent's), 0 when it is not, -1 when it cannot be
// told. The host has no mounts of its own: it answers from the unit paths
// listed in "host/mounts" of the device root (HostSetMounted).
int PlatIsMountPoint(const char *path);

// After a write to an open file or directory: its times become the unit's
// clock. The unit's kernel stamps files so itself; the host stamps them with
// this process's wall clock, which a set time (PlatSetWallClock) moved, as
// the unit's would be. 0 or -1.
int PlatStampFile(int fd);

// ---- sysfs attributes -------------------------------------------------------

// Writes text to a sysfs attribute as the shell's ">" does (open with
// truncation, one write, close): 0, or -1 with errno of the open or the
// write. The host backend also records each write to a GPIO or PWM
// attribute ("/sys/class/gpio/...", "/sys/class/pwm/...") in
// "host/outputs.log" as "<PlatMonoMs> <unit path> <text>", so that tests and
// the simulators see every transition, a 1 ms pulse as well. A write to
// GPIO line N returns, as on the unit, only once the line has taken effect:
// when a simulator listens on the Unix socket "host/gpio/sync<N>", after it
// answered (one byte, or its end).
int PlatWriteAttr(const char *path, const char *text);

// The blink engine's own account: each level it drives with the time of its
// step on the engine's 100 ms grid (a late wake-up writes late, the step
// stays on the grid), each blink it starts, and each step of a start
// pattern with the time it was due. The host backend appends
// "<ms> <output> <what>" to "host/blink.log", so that tests check a pattern
// on the engine's time; the device writes nothing.
void PlatBlinkRecord(uint64_t ms, int output, const char *what);

// ---- command runner ---------------------------------------------------------

// Runs argv (NULL-terminated, argv[0] the program) and waits. Returns the
// wait status (WIFEXITED/WEXITSTATUS apply) or -1 when it could not be run.
// Output (stdout) is copied into out when out is not NULL. The host backend
// appends the command to "host/commands.log" of the device root and answers
// from the rules in "host/commands.rules"; it never executes anything.
int PlatRun(const char *const argv[], char *out, size_t outlen);
// Starts argv in the background; a process id, or -1.
int PlatSpawn(const char *const argv[]);

// ---- clock ----------------------------------------------------------------

typedef struct tag_PlatClockOps_s {
    uint64_t (*mono_ms)(void);                    // process millisecond clock
    void (*sleep_ms)(unsigned ms);
    void (*wall)(struct timespec *ts);            // UTC wall clock
    int (*set_wall)(const struct timespec *ts);   // set the system clock
} PlatClockOps;

uint64_t PlatMonoMs(void);
void PlatSleepMs(unsigned ms);
void PlatWallClock(struct timespec *ts);
time_t PlatTime(void);
// Host: recorded in "host/clock.log" and applied as an offset to the wall
// clock of this process only, until the next PlatInit.
int PlatSetWallClock(const struct timespec *ts);
void PlatSetClockOps(const PlatClockOps *ops); // tests; NULL restores

// ---- stopping -------------------------------------------------------------

// "reboot" or "poweroff". Device: the kernel call. Host: recorded in
// "host/stop.log", then the process exits with status 0. A hook installed by
// a test is called instead of the exit; PlatStop then returns.
void PlatStop(const char *what);
typedef void (*PlatStopHook)(const char *what);
void PlatSetStopHook(PlatStopHook hook);

// ---- IPC, ports and buses -----------------------------------------------------

int PlatIpcKey(int key);
int PlatTcpPort(int port);
const char *PlatBindAddress(void);
// The address a server of the unit's access point listens on: ap_ip itself
// on the unit, the bind address on a PC, which has no such interface.
const char *PlatApBindAddress(const char *ap_ip);
const char *PlatDbusAddress(void); // NULL: the system bus

// ---- I2C ------------------------------------------------------------------

// i2c-dev buses ("/dev/i2c-2"). The firmware never issues an ioctl on a bus
// itself: the host has no buses, it keeps one register map per device (see
// HostI2cSetRegister in host/host.h).
struct i2c_msg;
// A descriptor for the bus (close() releases it), or -1 with errno.
int PlatI2cOpen(const char *unit_path);
// One combined transfer (I2C_RDWR, repeated starts) of n messages; 0 when
// every message went through, else -1 with errno (ENXIO: no device answered).
int PlatI2cTransfer(int fd, struct i2c_msg *msgs, int n);

// ---- GPIO edges -------------------------------------------------------------

// An interrupt input whose "edge" attribute is set. The unit's kernel raises
// POLLPRI on the sysfs value file; a PC has no such source, so the host
// backend uses a FIFO "host/gpio/edge<line>" into which the simulators write
// one byte per edge after they changed the value file.
// A descriptor to poll() for edges of the line, or -1.
int PlatGpioEdgeOpen(int line);
// The poll() events that announce an edge on such a descriptor.
short PlatGpioEdgeEvents(void);
// After an edge: takes the edge and reads the line's value text (at most
// len-1 bytes, NUL-terminated); the number of bytes read or -1.
int PlatGpioEdgeRead(int fd, int line, char *buf, size_t len);

// ---- screen and touch ---------------------------------------------------------

// The screen image: 32-bit pixels (blue, green, red, alpha bytes), stride in
// pixels. The unit maps its frame buffer ("/dev/fb0"); the host keeps an
// image of 320 x 360 pixels in memory. 0 or -1; every call gives the same
// image.
typedef struct tag_PlatDisplay_s {
    uint32_t *pixels;
    int width;
    int height;
    int stride;
} PlatDisplay;
int PlatDisplayOpen(PlatDisplay *d);
// Where the live view of the screen goes (a PNG rewritten after every
// refresh) into out: the host's "host/ui/screen.png" when the device root
// asks for it with a file "host/ui/live"; -1 when there is none (the unit).
int PlatDisplayLivePath(char *out, size_t len);

// The touch input: the last point and whether it is pressed.
typedef struct tag_PlatPointer_s {
    int x;
    int y;
    int pressed;
} PlatPointer;
// A descriptor that becomes readable when touch input arrives (the unit's
// "/dev/input/event0"), or -1 when input comes only through PlatPointerSet
// (the host).
int PlatPointerOpen(void);
// Takes what arrived and gives the current state. 0 or -1.
int PlatPointerRead(PlatPointer *p);
// The host's pointer (the screen harness sets it); the unit ignores it.
void PlatPointerSet(int x, int y, int pressed);

// The screen harness of the host: a FIFO "host/ui/cmd" of command lines and
// the files its commands write, a plain name under "host/" (no '/', not "."
// or ".."). Both -1 on the unit.
int PlatUiCommandOpen(void);
int PlatUiFilePath(const char *name, char *out, size_t len);

#endif
