#include "simlib/layout.h"

#include <errno.h>
#include <fcntl.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "simlib/power_hw.h"
#include "simlib/process.h"
#include "simlib/util.h"

// Output lines of the LED and power table, then the six interrupt inputs.
const SimGpioLine g_SimGpioLines[] = {
    {75, 0},  {89, 0},  {96, 0},  {77, 0},  {76, 0},  {69, 0},  {86, 0},
    {87, 0},  {81, 0},  {56, 0},  {88, 0},  {109, 0}, {55, 0},  {74, 0},
    {53, 0},  {68, 0},  {80, -1}, {79, 0},  {78, 0},  {82, 0},  {113, 0},
    {52, 0},  // PPS
    {115, 0}, // camera trigger
    {84, 1},  // power key, 0 while pressed
    {85, 1},  // download key, 0 while pressed
    {117, 0}, // hall key, 1 while the magnet is there
    {107, 0}, // magnetometer data ready
};
const int g_SimGpioLineCount = (int)(sizeof(g_SimGpioLines) / sizeof(g_SimGpioLines[0]));

#define ADC_DIR "/sys/bus/iio/devices/iio:device0"

struct SimFile {
    const char *path;
    const char *text;
};

// Power-on values; the power files follow the layout's start state.
static const SimFile kVolatileFiles[] = {
    {"/proc/sys/kernel/core_pattern", "core\n"},
    {"/sys/class/gpio/export", ""},
    {"/sys/class/gpio/unexport", ""},
    {"/sys/class/pwm/pwmchip1/export", ""},
    {"/sys/class/pwm/pwmchip1/unexport", ""},
    {"/sys/class/pwm/pwmchip1/npwm", "1\n"},
    {"/sys/class/pwm/pwmchip1/pwm0/period", "0\n"},
    {"/sys/class/pwm/pwmchip1/pwm0/duty_cycle", "0\n"},
    {"/sys/class/pwm/pwmchip1/pwm0/enable", "0\n"},
    {"/sys/class/pwm/pwmchip1/pwm0/polarity", "normal\n"},
    {SIM_FUEL_GAUGE_DIR "/present", "1\n"},
    {SIM_FUEL_GAUGE_DIR "/voltage_now", "3950000\n"},
    {SIM_FUEL_GAUGE_DIR "/health", "Good\n"},
    {ADC_DIR "/name", "ff5c0000.saradc\n"},
    {"/sys/class/rfkill/rfkill0/state", "1\n"}, // the Bluetooth radio, unblocked
    {SIM_UDC_PATH, SIM_UDC_NAME "\n"},
    // Stand-in of the modem maker's connection manager: the modem model
    // follows its start in host/commands.log.
    {"/app/quectel-CM", "#!/bin/sh\nexit 0\n"},
};

// The folders of the unit's image that the receiver writes into but does
// not create ("/etc/init.d" holds the USB gadget choice of "set adb").
static const char *kFolders[] = {
    "/app", "/userdata/bin", "/userdata/ftp", "/userdata/upgrade", "/mnt/mmc/mmcblk0",
    "/proc/sys/kernel", "/dev", "/etc/init.d", "/host/sim",
};

// "<status>\t<argv prefix>\t<output>" as the host platform reads them; the
// general rule of a command comes before its specific ones.
static const char *kRules[] = {
    "0\thciconfig\thci0:\\tType: Primary  Bus: UART\\n"
    "\\tBD Address: 00:11:22:33:44:55  ACL MTU: 1021:8  SCO MTU: 255:16\\n"
    "\\tUP RUNNING PSCAN ISCAN \\n\\tRX bytes:1150 acl:0 sco:0 events:62 errors:0\\n"
    "\\tTX bytes:2680 acl:0 sco:0 commands:62 errors:0\\n\\n",
    "0\thcitool con\tConnections:\\n",
    "0\tmountpoint\t",
    "0\tmountpoint /mnt/mmc/mmcblk0\t/mnt/mmc/mmcblk0 is a mountpoint\\n",
    "0\tmountpoint /mnt/mmc/mmcblk0/\t/mnt/mmc/mmcblk0/ is a mountpoint\\n",
    "0\tmountpoint /userdata/ftp/1-record1\t/userdata/ftp/1-record1 is a mountpoint\\n",
    "0\tdf\tFilesystem     1K-blocks   Used Available Use% Mounted on\\n"
    "/dev/root        2031440 912340   1014860  48% /\\n"
    "/dev/mmcblk0p8    999320  40012    890496   5% /userdata\\n"
    "/dev/mmcblk0p9   7574528 102400   7472128   2% /mnt/mmc/mmcblk0\\n",
    "0\tdf -h\tFilesystem      Size  Used Avail Use% Mounted on\\n"
    "/dev/root       1.9G  891M  991M  48% /\\n"
    "/dev/mmcblk0p8  976M   40M  870M   5% /userdata\\n"
    "/dev/mmcblk0p9  7.3G  100M  7.2G   2% /mnt/mmc/mmcblk0\\n",
    "0\tifconfig\twlan0     Link encap:Ethernet  HWaddr 00:11:22:33:44:56\\n"
    "          inet addr:192.168.10.1  Bcast:192.168.10.255  Mask:255.255.255.0\\n"
    "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\\n\\n",
    "0\thostapd_cli status\tstate=ENABLED\\nfreq=2437\\nchannel=6\\n",
    "1\tpidof\t",
};

static std::string JsonText(const std::string &s)
{
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += (char)c;
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\u%04x", c);
            o += esc;
        } else {
            o += (char)c;
        }
    }
    return o + "\"";
}

static std::string GpioDir(const std::string &root, int line)
{
    return root + "/sys/class/gpio/gpio" + std::to_string(line);
}

static int LayoutGpio(const SimLayout &l)
{
    for (int i = 0; i < g_SimGpioLineCount; i++) {
        const SimGpioLine &g = g_SimGpioLines[i];
        int level = g.idle >= 0 ? g.idle : (l.charging_only ? 1 : 0);
        std::string dir = GpioDir(l.root, g.line);
        if (SimWriteFile(dir + "/value", std::to_string(level) + "\n") != 0 ||
            SimWriteFile(dir + "/direction", "in\n") != 0 ||
            SimWriteFile(dir + "/edge", "none\n") != 0 ||
            SimWriteFile(dir + "/active_low", "0\n") != 0)
            return -1;
    }
    return 0;
}

static int LayoutVolatile(const SimLayout &l)
{
    for (const SimFile &f : kVolatileFiles) {
        if (SimWriteFile(l.root + f.path, f.text) != 0)
            return -1;
    }
    return 0;
}

// The fuel gauge holds the capacity, the ADC the supply (raw 150 is
// 150 * 30 + 510 = 5010 mV), the gadget is configured when a computer is on
// the USB port; the charger's status registers agree with them.
static int LayoutPower(const SimLayout &l)
{
    int cap = l.capacity < 0 ? 0 : l.capacity > 100 ? 100 : l.capacity;
    bool supply = l.supply != SIM_SUPPLY_NONE;
    if (SimMakeDirs(l.root + SIM_FUEL_GAUGE_DIR) != 0 || SimMakeDirs(l.root + ADC_DIR) != 0 ||
        SimMakeDirs(l.root + "/sys/class/android_usb/android0") != 0 ||
        SimWriteInPlace(l.root + SIM_CAPACITY_PATH, std::to_string(cap) + "\n") != 0 ||
        SimWriteInPlace(l.root + SIM_GAUGE_STATUS_PATH,
                        !supply ? "Discharging\n" : cap >= 100 ? "Full\n" : "Charging\n") != 0 ||
        SimWriteInPlace(l.root + SIM_ADC_PATH, std::to_string(SimSupplyAdc(l.supply, false)) + "\n") != 0 ||
        SimWriteInPlace(l.root + SIM_USB_STATE_PATH,
                     std::string(SimGadgetName(l.supply == SIM_SUPPLY_HOST ? SIM_USB_CONFIGURED : SIM_USB_DISCONNECTED)) +
                         "\n") != 0)
        return -1;
    uint8_t regs[SIM_I2C_REGS];
    for (int charger : {SIM_CHARGER_RT9492, SIM_CHARGER_SGM41574}) {
        std::string map = SimI2cMapPath(l.root, SIM_CHARGER_BUS, SimChargerAddr(charger));
        if (charger != l.charger) {
            SimI2cMapRemove(map);
            continue;
        }
        memset(regs, 0, sizeof(regs));
        SimChargerStatus(regs, SimChargeState(supply, true, SIM_TEMP_NORMAL, cap), SIM_TEMP_NORMAL);
        if (SimI2cMapCreate(map, regs) != 0)
            return -1;
    }
    std::string mag = SimI2cMapPath(l.root, SIM_MAG_BUS, SIM_MAG_ADDR);
    if (!l.magnetometer) {
        SimI2cMapRemove(mag);
        return 0;
    }
    SimMagPowerOn(regs);
    return SimI2cMapCreate(mag, regs);
}

static int LayoutShadow(const SimLayout &l)
{
    std::string path = l.root + "/app/shadow.txt";
    if (!l.provisioned)
        return unlink(path.c_str()) == 0 || access(path.c_str(), F_OK) != 0 ? 0 : -1;
    return SimWriteFile(path, "{\"DeviceInfo\":{\"SN\":" + JsonText(l.sn) + ",\"HW\":" + JsonText(l.hw) + "}}");
}

// The default block goes first so that every rule a test or a person added
// after it still wins.
static int LayoutRules(const SimLayout &l)
{
    std::string path = l.root + "/host/commands.rules";
    std::string text = SIM_RULES_BEGIN "\n";
    for (const char *r : kRules)
        text += std::string(r) + "\n";
    text += SIM_RULES_END "\n";
    bool inside = false;
    for (const std::string &line : SimReadLines(path)) {
        if (line == SIM_RULES_BEGIN)
            inside = true;
        else if (line == SIM_RULES_END)
            inside = false;
        else if (!inside)
            text += line + "\n";
    }
    return SimWriteFile(path, text);
}

// The data partition and the FTP view of its record folder are mounted on
// a unit that started up; a test unmounts them by editing the file.
static int LayoutMounts(const SimLayout &l)
{
    std::string path = l.root + "/host/mounts";
    if (access(path.c_str(), F_OK) == 0)
        return 0;
    return SimWriteFile(path, "/mnt/mmc/mmcblk0\n/userdata/ftp/1-record1\n");
}

// Files the firmware image installs under /app (the factory settings).
static int LayoutFirmwareFiles(const SimLayout &l)
{
    static const char *kAppFiles[] = {"FactoryDefaults.json"};
    for (const char *name : kAppFiles) {
        std::string text;
        if (!SimReadFile(std::string(SIM_FIRMWARE_DATA "/app/") + name, &text))
            return -1;
        if (SimWriteFile(l.root + "/app/" + name, text) != 0)
            return -1;
    }
    return 0;
}

// The screen board's fonts: one Debian font with the Latin and Chinese
// glyphs under both names the pages load.
const char kSimScreenFont[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

static int LayoutFont(const SimLayout &l, const char *name)
{
    std::string dest = l.root + "/app/icon/" + name;
    if (access(dest.c_str(), F_OK) == 0)
        return 0;
    if (access(kSimScreenFont, R_OK) != 0) {
        fprintf(stderr, "layout: %s missing (scripts/deps installs fonts-wqy-zenhei)\n", kSimScreenFont);
        return -1;
    }
    return SimCopyFile(kSimScreenFont, dest);
}

// Debian's interpreter, which has python3-pil.
static const char *Python3(void)
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The icons the pages name, drawn once per root.
static int LayoutIcons(const SimLayout &l)
{
    std::string stamp = l.root + "/host/ui/icons-made";
    if (access(stamp.c_str(), F_OK) == 0)
        return 0;
    SimReceiver gen;
    if (gen.StartArgv({Python3(), SIM_ICON_SCRIPT, l.root + "/app/icon"}, l.root + "/host/ui/icons.out") != 0)
        return -1;
    int status = gen.Wait(60000);
    if (status != 0) {
        fprintf(stderr, "layout: icon generator: %s\n", SimStatusText(status).c_str());
        return -1;
    }
    return SimWriteFile(stamp, "");
}

// A screen board's fonts and icons, and the live view of its screen
// ("host/ui/screen.png", rewritten after every refresh).
static int LayoutScreen(const SimLayout &l)
{
    if (SimBoardOfHw(l.hw) != SIM_BOARD_VHQ31) {
        unlink((l.root + "/host/ui/live").c_str());
        return 0;
    }
    if (SimMakeDirs(l.root + "/app/icon") != 0 || SimMakeDirs(l.root + "/host/ui") != 0)
        return -1;
    if (LayoutFont(l, "simsun.ttc") != 0 || LayoutFont(l, "bigblack.ttf") != 0 || LayoutIcons(l) != 0)
        return -1;
    return SimWriteFile(l.root + "/host/ui/live", "");
}

int SimPrepareRoot(const std::string &root)
{
    if (root.empty() || SimMakeDirs(root) != 0)
        return -1;
    char real[PATH_MAX];
    return realpath(root.c_str(), real) == NULL || strcmp(real, "/") == 0 ? -1 : 0;
}

int SimLayoutDevice(const SimLayout &l)
{
    if (SimPrepareRoot(l.root) != 0)
        return -1;
    for (const char *d : kFolders)
        if (SimMakeDirs(l.root + d) != 0)
            return -1;
    if (LayoutVolatile(l) != 0 || LayoutGpio(l) != 0 || LayoutPower(l) != 0 || LayoutShadow(l) != 0 || LayoutRules(l) != 0 ||
        LayoutMounts(l) != 0 || LayoutFirmwareFiles(l) != 0 || LayoutScreen(l) != 0)
        return -1;
    return 0;
}

int SimGpioRead(const std::string &root, int line)
{
    std::string text;
    if (!SimReadFile(GpioDir(root, line) + "/value", &text) || text.empty())
        return -1;
    return text[0] == '1' ? 1 : text[0] == '0' ? 0 : -1;
}

int SimGpioWrite(const std::string &root, int line, int level)
{
    if (level != 0 && level != 1)
        return -1;
    // Never empty for a moment: readers poll the value while it changes.
    return SimWriteInPlace(GpioDir(root, line) + "/value", level ? "1\n" : "0\n");
}

int SimGpioEdge(const std::string &root, int line, int level)
{
    if (SimGpioWrite(root, line, level) != 0)
        return -1;
    std::string fifo = root + "/host/gpio/edge" + std::to_string(line);
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENXIO || errno == ENOENT ? 0 : -1;
    ssize_t n = write(fd, "e", 1);
    close(fd);
    return n == 1 ? 0 : -1;
}

// The path goes through the folder's descriptor, so that a deep root still
// fits an address.
int SimGpioFollow(const std::string &root, int line)
{
    std::string dir = root + "/host/gpio";
    mkdir(dir.c_str(), 0755);
    int dfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return -1;
    struct sockaddr_un a;
    memset(&a, 0, sizeof(a));
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "/proc/self/fd/%d/sync%d", dfd, line);
    unlink(a.sun_path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (bind(fd, (struct sockaddr *)&a, sizeof(a)) != 0 || listen(fd, 16) != 0)) {
        close(fd);
        fd = -1;
    }
    close(dfd);
    return fd;
}

void SimGpioTaken(int listen_fd, void (*take)(void *), void *ctx)
{
    // Only the writers already waiting: their lines were logged before
    // they connected, so take sees them all. One that connects later is
    // let go on the next round, after its own line.
    std::vector<int> waiting;
    for (;;) {
        int fd = accept4(listen_fd, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR)
            continue;
        if (fd < 0)
            break;
        waiting.push_back(fd);
    }
    if (waiting.empty())
        return;
    take(ctx);
    for (int fd : waiting) {
        ssize_t w = send(fd, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)w;
        close(fd);
    }
}

int SimOutputLevel(const std::string &line, int *gpio, int *level, uint64_t *ms)
{
    unsigned long long t;
    int used = 0;
    char attr[16];
    if (sscanf(line.c_str(), "%llu /sys/class/gpio/gpio%d/%15s %n", &t, gpio, attr, &used) != 3 || used == 0 ||
        *gpio < 0)
        return -1;
    const char *text = line.c_str() + used;
    *level = -1;
    if (strcmp(attr, "value") == 0)
        *level = text[0] == '1' ? 1 : text[0] == '0' ? 0 : -1;
    else if (strcmp(attr, "direction") == 0)
        *level = strncmp(text, "high", 4) == 0 ? 1 : strncmp(text, "low", 3) == 0 ? 0 : -1;
    *ms = t;
    return *level < 0 ? -1 : 0;
}
