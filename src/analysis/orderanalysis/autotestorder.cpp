/*
 * Runs the factory self test on a worker thread and reports every step as text through DebugInfo.
 * AutoTest accepts the command only from a factory source, claims autotest_is_running and starts
 * AutoTestHandle, which gives the flag back when it ends. The handler walks kSteps from top to
 * bottom: a step that is not fitted is skipped, an optional take call prepares the hardware, the
 * numbered heading goes out, and the check prints its own result and returns 0 or -1. A failed
 * step only raises the error count, so the later steps still run, and the count decides the beeper
 * verdict at the end.
 */
#include "analysis/orderanalysis/autotestorder.h"

#include <math.h>
#include <string.h>

#include "analysis/orderanalysis/serviceorder.h"
#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/init.h"
#include "common/init/pending_ins.h"
#include "common/init/pending_operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/battery/battery.h"
#include "module/bt/bt.h"
#include "module/calib/calibfile.h"
#include "module/datacall/datacall.h"
#include "module/emmc/emmc.h"
#include "module/wifi/wifi.h"
#include "platform/platform.h"
#include "tools/log/log.h"

std::atomic<uint8_t> autotest_is_running{0};

#define INIT_WAITS 4
#define INIT_WAIT_MS 2000
// Both limits count waits of 500 ms: the laser gets at most 8 x 500 ms = 4 s and the position fix
// at most 6 x 500 ms = 3 s.
#define LASER_READS 8
#define FIX_READS 6
#define DF_OUT_MAX 8192

// One row of the test table. The heading is a printf format with a single %d for the running
// number, and check must print its own pass or fail text because the handler only looks at the
// return value.
typedef struct {
    const char *heading;
    uint8_t (*fitted)(void); // NULL: every product
    // NULL: none. Takes the USB bridge for the step before its heading goes
    // out: the tester answers the heading, and that line is the device's.
    void (*take)(void);
    int (*check)(void); // 0 pass, -1 fail
} AutoTestStep;

static uint8_t Always(void) { return 1; }
// The camera feature is read as a bit mask, bit 0 for the bottom camera and bit 1 for the side
// camera, so a value of 3 runs both camera steps.
static uint8_t BottomCamera(void) { return GetCameraFeature() & 1; }
static uint8_t SideCamera(void) { return (GetCameraFeature() >> 1) & 1; }

// A version item: pass with its text, fail when it is empty.
static int VersionStep(int item, const char *pass_fmt, const char *fail_text)
{
    // Starts out empty, so a lookup that writes nothing is reported as a failure instead of
    // printing stack contents.
    char text[128] = "";
    GetReceiverConfigText(item, text, sizeof(text));
    if (text[0] == '\0') {
        DebugInfo("%s", fail_text);
        return -1;
    }
    // pass_fmt is used as the format itself and must hold exactly one %s.
    DebugInfo(pass_fmt, text);
    return 0;
}

static int RadioStep(void)
{
    return VersionStep(ENTRY_RADIO_VERSION, "Radio version:%s\r\n", "Read radio infor failed!\r\n");
}

static int LcdStep(void)
{
    return VersionStep(ENTRY_DISPLAY_VERSION, "Lcd version:%s\r\n", "Read lcd infor failed!\r\n");
}

static int GnssStep(void)
{
    return VersionStep(ENTRY_GNSS_VERSION, "GNSS version:%s\r\n", "Read GNSS infor failed!\r\n");
}

// Writes the "df -h" lines that matter; 0 at the data partition's line.
static int DfReport(const char *out)
{
    // Walks the text line by line. n includes the newline, so p lands on the next line; a last
    // line without a newline takes strlen and ends the loop. A line over 511 characters is cut in
    // the copy, but p still moves by its full length.
    const char *p = out;
    while (*p != '\0') {
        const char *end = strchr(p, '\n');
        size_t n = end != NULL ? (size_t)(end - p + 1) : strlen(p);
        char line[512];
        snprintf(line, sizeof(line), "%.*s", (int)n, p);
        bool data = strstr(line, EMMC_DEVICE) != NULL;
        if (data || strstr(line, "Filesystem") != NULL)
            DebugInfo("%s", line);
        if (data)
            return 0;
        p += n;
    }
    return -1;
}

static int EmmcStep(void)
{
    // The result of this mount is not looked at here; the df listing further down decides whether
    // the step passes.
    SystemCallArgs("mount", EMMC_DEVICE, EMMC_MOUNT_POINT "/", NULL);
    Storage_DeviceFormat();
    char out[DF_OUT_MAX];
    out[0] = '\0';
    const char *df[] = {"df", "-h", NULL};
    // The verdict is taken while the partition should be mounted, before the unmount below. A df
    // that cannot be run counts the same as a listing without the device.
    int rc = PlatRun(df, out, sizeof(out)) == -1 ? -1 : DfReport(out);
    if (rc != 0)
        DebugInfo("EMMC mount failed!\r\n");
    SystemCallArgs("umount", "-lf", EMMC_DEVICE, NULL);
    // Mounted again, so the recorder does not write onto the bare mount point.
    SystemCallArgs("mount", EMMC_DEVICE, EMMC_MOUNT_POINT "/", NULL);
    EmmcReset();
    GetEMMCMountStatus();
    return rc;
}

// Waits for a module's start-up as the production line expects it: four
// tries two seconds apart.
static bool WaitInit(bool (*ready)(void), const char *waiting)
{
    // ready() is asked before each wait and once more after the last one, so a module that comes
    // up during the fourth wait still passes. The longest delay is 4 x 2000 ms = 8 s.
    for (int i = 0; i < INIT_WAITS && !ready(); i++) {
        DebugInfo("%s", waiting);
        PlatSleepMs(INIT_WAIT_MS);
    }
    return ready();
}

static bool BtReady(void) { return GetBtInitState(); }
static bool WifiReady(void) { return GetWiFiInitStatus() == 1; }

static int BtStep(void)
{
    if (!WaitInit(BtReady, "BT initing...\r\n")) {
        DebugInfo("Init BT failed!\r\n");
        return -1;
    }
    DebugInfo("BT name:%s\r\n", GetBtName());
    return 0;
}

static int WifiStep(void)
{
    if (!WaitInit(WifiReady, "WiFi initing...\r\n")) {
        DebugInfo("Init WiFi failed!\r\n");
        return -1;
    }
    char out[DF_OUT_MAX];
    out[0] = '\0';
    const char *ifconfig[] = {"ifconfig", NULL};
    // Without arguments ifconfig lists only interfaces that are up, so a wlan0 that exists but is
    // down fails here even though the module reported its start-up as done.
    if (PlatRun(ifconfig, out, sizeof(out)) == -1 || strstr(out, "wlan0") == NULL) {
        DebugInfo("Init WiFi failed!Can't find wlan0!\r\n");
        return -1;
    }
    WifiConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    GetReceiverConfigParaFromSharedMemory(ENTRY_WLAN_CONFIG, &cfg);
    // The stored name may fill the whole array, and %s needs a terminator inside it.
    cfg.ApSsid[sizeof(cfg.ApSsid) - 1] = '\0';
    DebugInfo("WiFi name:%s\r\n", cfg.ApSsid);
    return 0;
}

static int ChargeStep(void)
{
    // This step only informs and returns 0 in every case. State 0 means no charge and 7 means
    // done; any other value, 3 for example, is printed as charging.
    DebugInfo("Charge state detecting...\r\n");
    int state = GetChargeState();
    DebugInfo("%s", state == 0 ? "No charge!\r\n" : state == 7 ? "Charge done!\r\n" : "Charging...\r\n");
    DebugInfo("%s", GetChargeTemperatureState() ? "Charge temperature protecting!\r\n"
                                                 : "No charge temperature protect!\r\n");
    return 0;
}

static int NetStep(void)
{
    if (GetSimStatus() == 1) {
        DebugInfo("SimState:OK\r\n");
        return 0;
    }
    DebugInfo("SimState:ERR\r\n");
    return -1;
}

// Switches the laser on and hands the USB serial channel to it. LaserStep must follow, because it
// is what turns the laser off and gives the channel back to USB_SER_OS.
static void LaserTake(void)
{
    set_laser_on();
    LaserPowerCtrl(1);
    Uart5SwitchConnect(4, 2);
    SetUsbSerialConnectChannel(USB_SER_LASER);
    set_survey_auto();
}

static int LaserStep(void)
{
    LaserData data;
    memset(&data, 0, sizeof(data));
    // valid is zero from the memset, so at least one read is made, each after a 500 ms pause, and
    // the loop stops at the first valid measurement.
    for (int i = 0; i < LASER_READS && !data.valid; i++) {
        PlatSleepMs(500);
        get_laser_data(&data);
    }
    // Runs for success and failure alike, before the result is judged, so that no return path
    // leaves the USB channel on the laser while later steps report.
    set_laser_off();
    Uart5SwitchConnect(4, 2);
    SetUsbSerialConnectChannel(USB_SER_OS);
    PlatSleepMs(1000);
    if (!data.valid) {
        DebugInfo("Laser:get data error!\r\n");
        return -1;
    }
    return 0;
}

static uint8_t GgaFix(void)
{
    GGAInfo gga;
    // Zeroed first, so a read that fills nothing in gives status 0, which InsRtkStep treats as no
    // fix.
    memset(&gga, 0, sizeof(gga));
    GetGNSSInfoFromSharedMemory(ENTRY_GGA, &gga);
    return gga.fix_status;
}

static int InsRtkStep(void)
{
    // Also serves as a marker for the test below: the step fails only if there is still no fix and
    // ins_debug is still 2. A value changed by other code during the wait therefore counts as a
    // pass.
    ins_debug = 2;
    uint8_t fix = GgaFix();
    for (int i = 0; i < FIX_READS && fix == 0; i++) {
        PlatSleepMs(500);
        fix = GgaFix();
    }
    if (fix == 0 && ins_debug == 2) {
        DebugInfo("IMU Err!fix_status:%d get IMU data failed!\r\n", 0);
        return -1;
    }
    return 0;
}

// The isfinite test is needed because NaN compares unequal to 0 and would otherwise pass as a
// calibrated value.
static bool NonZero(double v) { return isfinite(v) && v != 0; }

static int RodTipStep(void)
{
    int x = 0, y = 0;
    // Success is a nonzero return here, while the calibration readers in the next steps return 0
    // for success. A zero in either coordinate counts as not configured.
    if (GetRodTipPixelFromConfig(&x, &y) && x != 0 && y != 0) {
        DebugInfo("RodTipPixel:%d,%d\r\n", x, y);
        return 0;
    }
    DebugInfo("Rod Tip Pixel Config error!\r\n");
    return -1;
}

static int CamLaserStep(void)
{
    LaserCalibrationAngle a;
    memset(&a, 0, sizeof(a));
    // The read must succeed and all five values must be nonzero; a single zero angle, distance or
    // pixel coordinate fails the step.
    if (GetCameraAndLaserParaConfig2(&a) == 0 && NonZero(a.AngleX) && NonZero(a.AngleY) &&
        NonZero(a.LaserPos.D) && a.LaserPos.X != 0 && a.LaserPos.Y != 0) {
        DebugInfo("CameraAndLaserPara:%lf,%lf,%lf,%d,%d\r\n", a.AngleX, a.AngleY, a.LaserPos.D,
                  a.LaserPos.X, a.LaserPos.Y);
        return 0;
    }
    DebugInfo("Cam Laser Pixel Config error!\r\n");
    return -1;
}

// A two-value calibration file: pass when read and both values are finite
// and nonzero.
static int PairStep(int (*read)(double *), const char *pass_fmt, const char *fail_text)
{
    // pass_fmt receives both values and must hold two floating-point conversions in this order.
    double v[2] = {0, 0};
    if (read(v) == 0 && NonZero(v[0]) && NonZero(v[1])) {
        DebugInfo(pass_fmt, v[0], v[1]);
        return 0;
    }
    DebugInfo("%s", fail_text);
    return -1;
}

static int LaserAngleStep(void)
{
    return PairStep(GetLaserAngleConfig, "LaserAngle:%lf,%lf\r\n", "Laser Angle Config error!\r\n");
}

static int PoleXYStep(void)
{
    return PairStep(GetPoleXYFromFile, "Pole_X:%lf, Pole_Y:%lf\r\n", "Pole_XY Config error!\r\n");
}

// The table order is the order of execution and of the printed numbers. Numbers are given only to
// fitted steps: on a unit without radio the LCD step is printed as 1, not 2.
static const AutoTestStep kSteps[] = {
    {"%d.Radio:\r\n", DevCheckRadio, NULL, RadioStep},
    {"%d.LCD:\r\n", DevCheckLcd, NULL, LcdStep},
    {"%d.GNSS:\r\n", Always, NULL, GnssStep},
    {"%d.EMMC:\r\n", Always, NULL, EmmcStep},
    {"%d.BT:\r\n", Always, NULL, BtStep},
    {"%d.WiFi:\r\n", Always, NULL, WifiStep},
    {"%d.Charge:\r\n", Always, NULL, ChargeStep},
    {"%d.4G:\r\n", DevCheckNet, NULL, NetStep},
    {"%d.Laser:\r\n", DevCheckLaser, LaserTake, LaserStep},
    {"%d.INSRTK:\r\n", DevCheckIns, NULL, InsRtkStep},
    {"%d.Rod Tip Pixel:\r\n", BottomCamera, NULL, RodTipStep},
    {"%d.Cam Laser Pixel:\r\n", SideCamera, NULL, CamLaserStep},
    {"%d.Laser Angle:\r\n", DevCheckLaser, NULL, LaserAngleStep},
    {"%d.Pole_XY:\r\n", Always, NULL, PoleXYStep},
};

// The verdict goes through the blink table so the engine's idea of the
// beeper matches the line; the failure tone stays on.
static void AutoTestVerdict(int errors)
{
    if (errors == 0)
        GpioCtrlBlinking(GPIO_CTRL_BEEP, 1000, 1000, 1);
    else
        GpioCtrlOnOff(GPIO_CTRL_BEEP, GPIO_CTRL_ON);
}

void *AutoTestHandle(void *)
{
    PlatSleepMs(500);
    // Too early in start-up the test is refused, and the claim made by AutoTest is released so
    // that the command can be repeated. Each return from this function has to clear the flag, or
    // later commands would be turned away.
    if (GetSystemInitFlag() == 0) {
        DebugInfo("Initing...Please try again later!\r\n");
        autotest_is_running = 0;
        return NULL;
    }
    DebugInfo("Auto test start.\r\n");
    int number = 0, errors = 0;
    for (const AutoTestStep &s : kSteps) {
        if (!s.fitted())
            continue;
        if (s.take != NULL)
            s.take();
        DebugInfo(s.heading, ++number);
        if (s.check() != 0)
            errors++;
        DebugInfo("\r\n");
    }
    AutoTestVerdict(errors);
    DebugInfo("Auto test done.\r\n");
    // Cleared after the verdict and the last line, so a new test cannot mix its output with this
    // one.
    autotest_is_running = 0;
    return NULL;
}

int AutoTest(char *, int, Source_E source)
{
    // It erases records, unmounts the data partition and leaves the beeper
    // on: only with a cable on the unit.
    if (!FactorySource(source)) {
        LogWrite(LOG_WARN, "log autotest ignored from source %d\r\n", (int)source);
        return -1;
    }
    uint8_t idle = 0;
    // Check and claim are one atomic step, so two commands arriving together start a single
    // thread. The loser gets a message and 0, not an error.
    if (!autotest_is_running.compare_exchange_strong(idle, 1)) {
        DebugInfo("Auto test is running! Please try again later!\r\n");
        return 0;
    }
    if (StartWorkThread(AutoTestHandle, NULL, AUTOTEST_STACK) != 0) {
        // No thread exists to release the claim in this case, so it is released here.
        autotest_is_running = 0;
        DebugInfo("Create autotest thread failed!");
        return -1;
    }
    return 0;
}
