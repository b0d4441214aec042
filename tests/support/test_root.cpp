/*
 * Gives each test a temporary device root and a process that looks freshly started, though many
 * cases share one process. SetUp creates the folder, picks IPC keys, starts the platform layer on
 * that root and then resets the state kept in globals. TearDown goes the other way: threads,
 * hooks, shared memory, folder. The file helpers take paths as the unit sees them and map them
 * under the root through Real.
 */
#include "support/test_root.h"

#include <dirent.h>
#include <ftw.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "analysis/analysis.h"
#include "analysis/com1relay.h"
#include "analysis/oemanalysis/binarylog.h"
#include "analysis/oemanalysis/rtcmframe.h"
#include "analysis/orderanalysis/debugorder.h"
#include "analysis/orderanalysis/recordorder.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/init/init.h"
#include "common/init/pending.h"
#include "common/init/pending_interrupt.h"
#include "common/init/pending_ui.h"
#include "common/interrupt/interrupt.h"
#include "common/message/message.h"
#include "module/insrtk/fusion_stub/fusion_stub.h"
#include "module/insrtk/insrtk_message/insrtk_message.h"
#include "module/insrtk/insrtk_init.h"
#include "module/insrtk/insrtk.h"
#include "common/message/stateevent.h"
#include "common/message/sysdiymsg.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "common/time/timer.h"
#include "common/time/timesync.h"
#include "gnss/gnss_data_file.h"
#include "module/battery/battery.h"
#include "module/datacall/datacall.h"
#include "module/bt/bt.h"
#include "module/camera/camera.h"
#include "module/emmc/emmc.h"
#include "module/radio/extradio.h"
#include "module/imu/imu.h"
#include "module/magnet/magnet.h"
#include "module/oled/oled.h"
#include "module/oled/oled_config.h"
#include "module/oled/page/oled_page.h"
#include "module/radio/radio.h"
#include "module/sounder/sounder.h"
#include "module/wifi/wifi.h"
#include "module/wifi/wifiorder.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "protocol/software_protocol/localcaster.h"
#include "protocol/software_protocol/ntripserver.h"
#include "protocol/software_protocol/taleso.h"
#include "protocol/software_protocol/tcp.h"
#include "simlib/layout.h"
#include "simlib/process.h"
#include "support/product_id.h"
#include "tools/sqlite3/sql.h"
#include "tools/sqlite3/sql_model_cs.h"
#include "upgrade/gnss_upgrade.h"

// The environment carries the key offset from here to RemoveOwnIpc. It is not among the variables
// BackToProcessStart restores, so it survives the reset in SetUp.
void UseOwnIpcKeys()
{
    std::string off = std::to_string(SimOwnIpcKeyOffset());
    setenv("RECEIVER_IPC_KEY_OFFSET", off.c_str(), 1);
}

void RemoveOwnIpc()
{
    const char *v = getenv("RECEIVER_IPC_KEY_OFFSET");
    SimRemoveReceiverIpc(v != nullptr ? atoi(v) : 0);
}

// Detaching only unmaps the segments here; RemoveOwnIpc removes them. The handles are cleared
// afterwards, so a second call finds null pointers and does nothing.
void DetachSharedMemory()
{
    if (KorvoConfig.shm != nullptr)
        shmdt(KorvoConfig.shm);
    if (KorvoGNSS.shm != nullptr)
        shmdt(KorvoGNSS.shm);
    if (KorvoMonitor.shm != nullptr)
        shmdt(KorvoMonitor.shm);
    KorvoConfig = {nullptr, nullptr, -1, 0};
    KorvoGNSS = {nullptr, nullptr, -1, 0};
    KorvoMonitor = {nullptr, nullptr, -1, 0};
}

// An environment variable as the process found it; tests set TZ and unset
// RECEIVER_ROOT.
struct StartEnv {
    const char *name;
    bool set;
    std::string value;
};

static StartEnv EnvAtStart(const char *name)
{
    const char *v = getenv(name);
    // The value is copied, as a later setenv may invalidate getenv's pointer. The flag keeps an
    // unset variable apart from an empty one.
    return {name, v != nullptr, v != nullptr ? v : ""};
}

static void RestoreEnv(const StartEnv &e)
{
    const char *v = getenv(e.name);
    if (e.set && (v == nullptr || e.value != v))
        setenv(e.name, e.value.c_str(), 1);
    else if (!e.set && v != nullptr)
        unsetenv(e.name);
}

// Taken before main, so before any case ran.
static const StartEnv s_env_at_start[] = {EnvAtStart("TZ"), EnvAtStart("RECEIVER_ROOT")};
static struct sigaction s_sigpipe_at_start;
// With a null new action, sigaction only reads the current one. The structure it fills is declared
// above; if the call fails, the handler is left alone later.
static const bool s_sigpipe_saved = sigaction(SIGPIPE, nullptr, &s_sigpipe_at_start) == 0;

// What a test may have changed for the whole process, back as it is when the
// process starts. Only between cases: no work thread runs now.
static void BackToProcessStart()
{
    for (const StartEnv &e : s_env_at_start)
        RestoreEnv(e);
    // The C library caches the time zone, so it must read TZ again once the variable is back.
    tzset();
    // A case may have installed the receiver's SIGPIPE handler.
    if (s_sigpipe_saved)
        sigaction(SIGPIPE, &s_sigpipe_at_start, nullptr);

    // A port is reset between cases only if it is listed here.
    UartInfo *const ports[] = {
        &BtUartInfo,       &UsbVirtualUartInfo, &RadioLcdUartInfo, &LemoRadioCOM1Info, &GNSSCOM1Info,
        &GNSSCOM2Info,     &DataCallUartInfo,   &LaserUartInfo,    &ImuUart3Info,      &ImuUart1Info,
    };
    for (UartInfo *port : ports) {
        // Only a port a case used: a fresh one needs nothing, and its 1 MiB
        // ring is not worth touching. A descriptor left open is forgotten,
        // never closed: its number may be somebody else's by now.
        if (port->fd != -1 || port->w_index != 0 || port->r_index != 0 || port->Available != 0 ||
            port->batch_ms != 0)
            Init_UartInfo(port);
    }

    // A module that gains state outliving a call needs its reset in this run, or one case's
    // leftovers reach the next.
    DevInfoReset();
    ConnectReset();
    StateEventReset();
    DebugSwitchReset();
    VersionbReset();
    TimerReset();
    InterruptReset();
    TimeSyncReset();
    GnssDataFileReset();
    BtReset();
    TcpLinksReset();
    MainLoopReset();
    RtcmFrameReset();
    DebugOrderReset();
    RecordOrderReset();
    BinaryLogReset();
    Com1RelayPortsReset();
    EmmcReset();
    CamOrderReset();
    GpioCtrlReset();
    BatteryReset();
    MagnetReset();
    LocalCasterReset();
    WifiReset();
    WifiOrderReset();
    RadioReset();
    DataCallReset();
    ExtRadioReset();
    NtripReset();
    TalesoReset();
    RecordReset();
    CoordSystemReset();
    FusionStubReset();
    InsRtkSetupReset();
    InsFeedReset();
    INSRTK_DebugOut = 0;
    // Shared flags and records without a module reset of their own (most
    // belong to stand-ins).
    SetSounderType(SOUNDER_NONE);
    SetCurrentDepth(0);
    SysDiyMsgReset();
    g_UpgradeGnssState = US_NONE;
    InsrtkMessageReset();
    UpgradeBtStateMove(BT_UPDATE_ANY, BT_UPDATE_NULL);
    g_EmmcUpgradeState = US_NONE;
    g_UpgradeType = 0;
    g_UpgradeAck = 0;
    RadioUpdateStatus = 0;
    g_UpgradeRadioState = 0;
    LcdUpdateIndex = 0;
    ImuUpdateIndex = 0;
    oem_update = 0;
    SystemOffFlag = 0;
    setLcdRestartFlag(LCD_RESTART_NONE);
    IsDialogShowing = false;
    g_IsPageMeasure = false;
    g_oled_init_over = 0;
    OledConfigReset();
    OledPageReset();
    PendingUiReset();
    IfSqlOpened = false;
    // Takes back posts left by an earlier case until the count is zero; sem_trywait never blocks.
    while (sem_trywait(&g_sem_hall) == 0) {
    }
}

void TestRoot::SetUp()
{
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/rxroot.XXXXXX";
    char buf[512];
    // mkdtemp writes the final name over the X's, so it needs a writable buffer.
    snprintf(buf, sizeof(buf), "%s", tmpl.c_str());
    ASSERT_NE(mkdtemp(buf), nullptr);
    // Set only once the folder exists. After a failed mkdtemp root_ is still empty, and TearDown
    // then has nothing to remove.
    root_ = buf;
    UseOwnIpcKeys();
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    // Assigned after the environment is read, so the test's own folder wins.
    opt.root = root_.c_str();
    ASSERT_EQ(PlatInit(&opt), 0);
    BackToProcessStart();
}

void TestRoot::TearDown()
{
    // No thread the test started may outlive it: they read the clock and
    // write under the root that goes now.
    StopWorkThreads();
    // The hooks go after the threads, which could still be calling them.
    PlatSetClockOps(nullptr);
    PlatSetStatvfsHook(nullptr);
    PlatSetStopHook(nullptr);
    // The segments go now: no handle may point at them in a later case.
    DetachSharedMemory();
    RemoveOwnIpc();
    // With KEEP_TEST_ROOT set to anything, the folder stays for inspection.
    if (getenv("KEEP_TEST_ROOT") == nullptr && !root_.empty())
        RemoveTree(root_);
}

std::string TestRoot::Real(const char *unit_path) const
{
    // Plain joining: unit_path has to begin with a slash, as root_ does not end in one.
    return root_ + unit_path;
}

int TestRoot::SetUpProductUnit(const char *hw) const
{
    // The unit is laid out first, and shared memory is not tried if that fails. Clearing the
    // command log comes last, so a test starts with an empty one.
    if (LayOutDevice() != 0 || InitSharedMemory() != 0)
        return -1;
    IdentifyProduct(hw);
    HostClearCommandLog();
    return 0;
}

int TestRoot::LayOutDevice() const
{
    SimLayout layout;
    layout.root = root_;
    return SimLayoutDevice(layout);
}

void TestRoot::MakeDirs(const char *unit_path) const
{
    std::string p = Real(unit_path);
    // Starts behind the root's own slash and makes a folder at each later slash and at the end:
    // "/a/b" makes a, then a/b. mkdir's result is ignored, since parts may exist already.
    for (size_t i = root_.size() + 1; i <= p.size(); i++) {
        if (i == p.size() || p[i] == '/')
            mkdir(p.substr(0, i).c_str(), 0755);
    }
}

void TestRoot::WriteFile(const char *unit_path, const std::string &text) const
{
    std::string p(unit_path);
    // Everything before the last slash is the folder. For "/x" that is empty and nothing is made.
    // The stream closes on return, so the file is then complete.
    MakeDirs(p.substr(0, p.rfind('/')).c_str());
    std::ofstream out(Real(unit_path), std::ios::binary);
    out << text;
}

std::string TestRoot::ReadFile(const char *unit_path) const
{
    return ReadWholeFile(Real(unit_path));
}

std::vector<std::string> TestRoot::FileNames(const char *unit_dir) const
{
    std::vector<std::string> names;
    DIR *d = opendir(Real(unit_dir).c_str());
    // A missing folder gives an empty list, so Logs returns empty text before any log exists.
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    // readdir has no set order; sorting makes results repeatable and has Logs join the files by
    // name.
    std::sort(names.begin(), names.end());
    return names;
}

std::string TestRoot::Logs() const
{
    std::string all;
    for (const std::string &n : FileNames("/userdata/log"))
        all += ReadWholeFile(Real("/userdata/log/") + n);
    return all;
}

void IgnoreStop(const char *) {}

std::string ReadWholeFile(const std::string &real_path)
{
    // A file that cannot be opened gives empty text, just like an empty file.
    std::ifstream in(real_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

static int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
    // A nonzero result ends the walk, so one entry that cannot be removed leaves the rest in
    // place.
    return remove(path);
}

void RemoveTree(const std::string &path)
{
    // FTW_DEPTH visits a folder after its contents, when remove can succeed. FTW_PHYS does not
    // follow links, so a link under the root goes but its target stays.
    nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}
