// The operation mailbox as the web-configuration process uses it (a separate
// process posting into the monitor segment), and the stopping routines as
// the machine sees them: system commands, GPIO files, board port and stop.
#include "common/operate/operate.h"

#include <sched.h>
#include <stddef.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/init/init.h"
#include "common/message/message.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/layout.h"
#include "simlib/pty.h"
#include "support/test_root.h"
#include "support/unit_port.h"
#include "support/web_peer.h"

namespace {

// The web process writes by byte offset into the monitor segment, so the offsets are taken from
// the structure itself and follow any change of its layout.
const int kMonDelFile = offsetof(ReceiverMonitor, DelFile);
const int kMonBuffToBoard = offsetof(ReceiverMonitor, BuffToBoard);

// ---- the web process -------------------------------------------------------------------

// Stores an operation as the web process does: entry and "execute" under the lock.
void Post(int entry, int state = OP_EXE)
{
    // Entry is an unsigned byte at offset 0 and state a signed byte at offset 1. Both are stored
    // under one lock, so the receiver never sees a new entry with an old state.
    WebPeerRun({"lock:mon", "set:mon:0:B:" + std::to_string(entry), "set:mon:1:b:" + std::to_string(state),
                "unlock:mon"},
               true);
}

// Reads the mailbox back. The odd start values keep a read that stores nothing from looking like a
// valid zero result.
Operate Mailbox()
{
    Operate op = {0xff, 0x7f};
    EXPECT_EQ(GetMonitorOperate(&op), 0);
    return op;
}

// ---- clock and stop ------------------------------------------------------------------

std::function<void(unsigned)> g_on_sleep;

// Replaces the real pause: it returns at once, so the stopping routines run without delay, and it
// lets a test look at the machine or step in at that very moment.
void HookSleep(unsigned ms)
{
    if (g_on_sleep)
        g_on_sleep(ms);
}

const PlatClockOps kHookClock = {nullptr, HookSleep, nullptr, nullptr};

// Lets a stop return instead of ending the process, so tests can examine what a stopping routine
// left behind.
void NoStop(const char *) {}

// Fixture for a simulated receiver with its configuration loaded and both board ports open. The
// order in SetUp matters: the device files come first, then shared memory, then the configuration,
// and only then the detection that works from it.
class OperateTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
        ASSERT_EQ(InitSharedMemory(), 0);
        ConfigFileCtrl(INIT_CONFIG);
        ASSERT_EQ(ConfigFileCtrl(READ_CONFIG), 0);
        DevDetect(); // TM5R08: LEDs, radio and modem fitted
        ASSERT_EQ(GetDevType(), VKP47_BOARD);
        ASSERT_EQ(OpenUnitPort(&cmd_, root_, "/dev/ttyS1", &GNSSCOM1Info, 460800), 0);
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 921600), 0);
        PlatSetStopHook(NoStop);
        PlatSetClockOps(&kHookClock);
        // Clears what the set-up itself may have logged, so a test can compare the command log
        // from its first entry.
        HostClearCommandLog();
        oem_update = 0;
        SystemOffFlag = 0;
    }
    void TearDown() override
    {
        // Must go before anything else: the test's hook refers to local variables that no longer
        // exist once the test body has returned, and a pause during tear-down would still call it.
        g_on_sleep = nullptr;
        CloseUnitPort(&cmd_, &GNSSCOM1Info);
        CloseUnitPort(&data_, &GNSSCOM2Info);
        TestRoot::TearDown();
    }
    std::string CommandPort() { return SimReadFor(cmd_.master, 30); }
    std::string DataPort() { return SimReadFor(data_.master, 30); }
    int Line(int n) { return SimGpioRead(root_, n); }
    void SetLine(int n, int level) { ASSERT_EQ(SimGpioWrite(root_, n, level), 0); }
    // A key of the configuration file as a number, -1 when missing.
    double FileNumber(const char *section, const char *key)
    {
        // A missing or unreadable file ends in -1 as well, since cJSON accepts a null object in
        // the lookups, in the type check and in the delete.
        cJSON *root = cJSON_Parse(ReadFile(CONFIG_FILE_PATH).c_str());
        const cJSON *sec = cJSON_GetObjectItemCaseSensitive(root, section);
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(sec, key);
        // The value is copied out first, because the item belongs to the tree that is deleted
        // next.
        double v = cJSON_IsNumber(item) ? item->valuedouble : -1;
        cJSON_Delete(root);
        return v;
    }
    SimPty cmd_;
    SimPty data_;
};

// ---- mailbox ----------------------------------------------------------------------------

// How long the main loop slept before something woke it (at most 5 s: a
// guard wakes it then).
double MainLoopSleep()
{
    std::atomic<bool> woke{false};
    std::thread guard([&] {
        // 500 steps of 10 ms give the limit of 5 s; the flag ends the guard early when the loop
        // was woken in time.
        for (int i = 0; i < 500 && !woke; i++)
            usleep(10000);
        // Runs on the early exit too, so a wake-up can be left over after this function. That is
        // why callers wake and wait once before they measure.
        MainLoopWake();
    });
    auto t0 = std::chrono::steady_clock::now();
    MainLoopWait(0);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    woke = true;
    // The guard uses local variables by reference, so it has to finish before they go out of
    // scope.
    guard.join();
    return s;
}

// The main loop sleeps until the web process posts: the watcher sees the
// poster take the monitor semaphore; a post it could not see is found by
// the supervisor's look.
TEST_F(OperateTest, APostWakesTheSleepingMainLoop)
{
    MainLoopWake();
    MainLoopWait(0); // takes any wake-up left from before
    ASSERT_EQ(StartWorkThread(OperateWatchThread, nullptr, 128 * 1024), 0);
    // Gives the watcher time to reach its wait, so that it can notice the post.
    usleep(100 * 1000);
    std::thread web([] { Post(ENTRY_SID_OP); });
    double slept = MainLoopSleep();
    web.join();
    // Clearly less than the guard's 5 s, so the wake-up came from the post and not from the guard.
    EXPECT_LT(slept, 4.0);
    Korvo_OperateHandle();
    EXPECT_EQ(Mailbox().OperateState, OP_COMPLETE);

    StopWorkThreads(); // no watcher now
    MainLoopWake();
    MainLoopWait(0);
    Post(ENTRY_SID_OP);
    // No watcher is running, so the posted operation stays unnoticed until this call looks into
    // the mailbox and wakes the loop.
    OperateWakeIfPending();
    EXPECT_LT(MainLoopSleep(), 1.0);
    Korvo_OperateHandle();
    EXPECT_EQ(Mailbox().OperateState, OP_COMPLETE);
}

// A stop that comes while the watcher is between its look at the stop flag
// and its wait on the set still ends it (a lost wake-up hung the stop).
TEST_F(OperateTest, StopEndsTheWatcherWhereverItIs)
{
    // Many rounds, half of them with a yield, move the stop to different points of the watcher's
    // start. A lost wake-up would show as a test that hangs.
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(StartWorkThread(OperateWatchThread, nullptr, 128 * 1024), 0);
        if (i % 2)
            sched_yield();
        StopWorkThreads();
    }
}

// A stop wakes the watcher through the monitor's semaphore, but only while
// the segment is attached: a detached handle's set number may be any
// process's set.
TEST_F(OperateTest, StopLeavesTheSemaphoreOfADetachedHandleAlone)
{
    ASSERT_EQ(StartWorkThread(OperateWatchThread, nullptr, 128 * 1024), 0);
    StopWorkThreads(); // the watcher has asked to be woken by every later stop

    // On Linux the caller has to define this argument union for semctl itself.
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    int sem = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600); // stands for a stranger's set
    ASSERT_GE(sem, 0);
    arg.val = 1;
    ASSERT_EQ(semctl(sem, 0, SETVAL, arg), 0);
    DetachSharedMemory();
    // Puts a foreign set number into the detached handle. A stop that trusted the number alone
    // would now operate on that set.
    KorvoMonitor.sem = sem;
    StopWorkThreads();
    struct semid_ds ds;
    arg.buf = &ds;
    ASSERT_EQ(semctl(sem, 0, IPC_STAT, arg), 0);
    // The kernel records the time of the last semop here. Setting the value with semctl does not
    // touch it, so 0 proves that nobody operated on the set.
    EXPECT_EQ(ds.sem_otime, 0); // no semop ever
    semctl(sem, 0, IPC_RMID);
    // The set is gone and its number may be given out again, so it must not stay in the handle.
    KorvoMonitor.sem = 0;
}

TEST_F(OperateTest, PostedOperationsEndCompleteOrFailedAndChangedSettingsReachTheFile)
{
    // The web process changes the setting in shared memory first and then posts the operation; the
    // handler's part is to carry it into the file, where 25 is expected.
    uint32_t angle = 25;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_MASK_ANGLE, &angle), 0);
    Post(ENTRY_MANGLE_OP);
    Korvo_OperateHandle();
    EXPECT_EQ(Mailbox().OperateEntry, ENTRY_NULL_OP);
    EXPECT_EQ(Mailbox().OperateState, OP_COMPLETE);
    EXPECT_EQ(FileNumber("GnssConfig", "MaskAngle"), 25);

    // Only "execute" is taken: an operation still being prepared stays as it is.
    Post(ENTRY_GPOS_OP, OP_ENABLE);
    Korvo_OperateHandle();
    EXPECT_EQ(Mailbox().OperateEntry, ENTRY_GPOS_OP);
    EXPECT_EQ(Mailbox().OperateState, OP_ENABLE);

    // An entry with nothing to do here completes; one that does not exist fails.
    struct Case {
        int entry;
        int state;
    } cases[] = {{ENTRY_IP_OP, OP_COMPLETE}, {ENTRY_WLAN_OP, OP_COMPLETE}, {OPERATE_ENTRY_COUNT, OP_FAILED}, {255, OP_FAILED}};
    // The first number past the valid entries and the largest value of a byte both have to be
    // refused. Either way the entry is cleared, so the mailbox is free for the next post.
    for (const Case &c : cases) {
        Post(c.entry);
        Korvo_OperateHandle();
        EXPECT_EQ(Mailbox().OperateEntry, ENTRY_NULL_OP) << c.entry;
        EXPECT_EQ(Mailbox().OperateState, c.state) << c.entry;
    }
}

TEST_F(OperateTest, NtripOperationWithoutModemFailsAndLeavesTheFileAlone)
{
    // TM5R09: same board, no modem.
    char hw[9] = "TM5R09";
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_HARDWARE_VERSION, hw), 0);
    DevDetect();
    ASSERT_EQ(DevCheckNet(), 0);
    NtripClientConfig nc;
    ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_NC_CONFIG, &nc), 0);
    nc.Enable = 1;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_NC_CONFIG, &nc), 0);
    // With the file removed beforehand, any attempt to save the configuration would create it
    // again and be noticed.
    unlink(Real(CONFIG_FILE_PATH).c_str());
    // The three operations need the modem. Each must fail on its own, clear the mailbox entry and
    // send nothing to the board.
    for (int entry : {ENTRY_NC_OP, ENTRY_NS_OP, ENTRY_GNST_OP}) {
        Post(entry);
        Korvo_OperateHandle();
        EXPECT_EQ(Mailbox().OperateEntry, ENTRY_NULL_OP) << entry;
        EXPECT_EQ(Mailbox().OperateState, OP_FAILED) << entry;
    }
    EXPECT_NE(access(Real(CONFIG_FILE_PATH).c_str(), F_OK), 0);
    EXPECT_EQ(CommandPort(), "");
}

TEST_F(OperateTest, OperationPostedWhileAnotherRunsIsKeptForTheNextPass)
{
    // The restart's one-second LED pause is where the web process posts again.
    bool posted = false;
    // Posts only once and only in the 1000 ms pause, which happens while the handler is still busy
    // with the restart.
    g_on_sleep = [&](unsigned ms) {
        if (ms == 1000 && !posted) {
            posted = true;
            Post(ENTRY_GPOS_OP);
        }
    };
    Post(ENTRY_RESTART_OP);
    Korvo_OperateHandle();
    ASSERT_TRUE(posted);
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"reboot"});
    // The result of the restart must not be written over the newer post. If the handler stored it
    // without looking, this operation would be lost.
    EXPECT_EQ(Mailbox().OperateEntry, ENTRY_GPOS_OP);
    EXPECT_EQ(Mailbox().OperateState, OP_EXE);

    Korvo_OperateHandle();
    EXPECT_EQ(Mailbox().OperateEntry, ENTRY_NULL_OP);
    EXPECT_EQ(Mailbox().OperateState, OP_COMPLETE);
}

TEST_F(OperateTest, RestartDuringBoardFlashIsRefusedAndReportedFailed)
{
    // Stands for a running board update. The restart has to be refused before its first step, so
    // no command, no stop and no off flag may appear.
    oem_update = 1;
    Post(ENTRY_RESTART_OP);
    Korvo_OperateHandle();
    EXPECT_EQ(Mailbox().OperateState, OP_FAILED);
    EXPECT_EQ(Operate_Restart(), 0);
    EXPECT_TRUE(HostStopLog().empty());
    EXPECT_TRUE(HostCommandLog().empty());
    EXPECT_EQ(SystemOffFlag.load(), 0);
}

TEST_F(OperateTest, RadioSwitchedOffPowersDownAndStillAppliesItsWorkMode)
{
    // work_mode is the character '0' or '1', not a number: '0' selects the base and '1' the rover.
    // The data link follows the switch sw.
    struct Case {
        uint8_t sw;
        char work_mode;
        uint8_t mode, link;
        int radio_line;
        const char *cmd;
    } cases[] = {
        {0, '0', STATION_MODE, DATALINK_NULL, 0, ""},
        {1, '1', ROVER_MODE, DATALINK_RADIO, 1, "unlogall\r\n"},
    };
    // A stored base position, so that the base mode can start.
    Coordinates pos = {114.3, 'E', 30.5, 'N', 20.0, 1};
    for (const Case &c : cases) {
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_STATION_POS, &pos), 0);
        // Line, mode and link start with values other than the expected ones, so a handler that
        // does nothing cannot pass.
        SetLine(75, 1 - c.radio_line);
        uint8_t mode = c.mode == STATION_MODE ? ROVER_MODE : STATION_MODE;
        uint8_t link = DATALINK_NTRIP_CLIENT;
        SetReceiverConfigParaToSharedMemory(ENTRY_WORK_MODE, &mode);
        SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
        RadioInfo_S radio;
        ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_RADIO_CONFIG, &radio), 0);
        radio.sw = c.sw;
        radio.WorkMode = (uint8_t)c.work_mode;
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &radio), 0);

        Post(ENTRY_RADIO_OP);
        Korvo_OperateHandle();
        EXPECT_EQ(Mailbox().OperateState, OP_COMPLETE) << (int)c.sw;
        GetReceiverConfigParaFromSharedMemory(ENTRY_DATA_LINK, &link);
        GetReceiverConfigParaFromSharedMemory(ENTRY_WORK_MODE, &mode);
        EXPECT_EQ(link, c.link);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(FileNumber("DeviceStatus", "DataLink"), c.link);
        if (c.sw == 0) {
            EXPECT_EQ(Line(75), 0);
        }
        // Stopping the corrections on com3 comes first on the data port in both cases; the text is
        // exactly 15 characters long.
        EXPECT_EQ(DataPort().substr(0, 15), "unlogall com3\r\n");
        std::string cmd = CommandPort();
        // The rover's port set-up follows the default requests.
        EXPECT_EQ(cmd.substr(0, strlen(c.cmd)), c.cmd) << cmd;
        // Only a radio that is switched on opens com3 for corrections. For the other case the
        // prefix check above is empty, so this line is the one that tells the two apart.
        EXPECT_EQ(cmd.find("interfacemode com3 auto auto on\r\n") != std::string::npos, c.sw == 1) << cmd;
    }
}

// ---- checked inputs -----------------------------------------------------------------------

TEST(OperateInput, FileToDeleteMustNameAFileInTheRecordFolder)
{
    // A bare name is placed in the record folder, while a path must start with that folder
    // followed by a slash. Thus "1-record1x" is refused although it begins alike, and so are
    // empty, "." and ".." parts and names without an extension.
    struct Case {
        const char *text;
        const char *path; // nullptr: refused
    } cases[] = {
        {"a.dat", "/mnt/mmc/mmcblk0/1-record1/a.dat"},
        {"/1-record1/2024124/SIM00001.24o", "/mnt/mmc/mmcblk0/1-record1/2024124/SIM00001.24o"},
        {"", nullptr},
        {"noext", nullptr},
        {".hidden.dat", nullptr},
        {"..", nullptr},
        {"/1-record1/../shadow.txt", nullptr},
        {"/1-record1/./a.dat", nullptr},
        {"/1-record1//a.dat", nullptr},
        {"/1-record1/", nullptr},
        {"/app/ConfigFile.json", nullptr},
        {"/1-record1x/a.dat", nullptr},
        {"sub/a.dat", nullptr},
        {"a.dat\n", nullptr},
        {"a.dat; rm -rf x", "/mnt/mmc/mmcblk0/1-record1/a.dat; rm -rf x"}, // a name, never a command
    };
    for (const Case &c : cases) {
        char field[128] = {0};
        // Copies one byte less than the field holds, so the text keeps its closing NUL.
        strncpy(field, c.text, sizeof(field) - 1);
        char out[256];
        int rc = OperateDelFilePath(field, sizeof(field), out, sizeof(out));
        EXPECT_EQ(rc, c.path ? 0 : -1) << c.text;
        if (c.path && rc == 0) {
            EXPECT_STREQ(out, c.path);
        }
    }
    char full[128];
    memset(full, 'a', sizeof(full));
    // The name would pass apart from the missing NUL, so the refusal can have no other cause.
    full[10] = '.';
    char out[256];
    EXPECT_EQ(OperateDelFilePath(full, sizeof(full), out, sizeof(out)), -1); // no NUL in the field
}

TEST(OperateInput, TextForTheBoardIsOnePrintableLine)
{
    // A single line end at the close is accepted and replaced by CR LF. A line end inside the text
    // would give the board a second command, so it is refused like other control and non-ASCII
    // bytes.
    struct Case {
        const char *text;
        const char *line; // nullptr: refused
    } cases[] = {
        {"log version", "log version\r\n"},
        {"log version\r\n", "log version\r\n"},
        {"log version\n", "log version\r\n"},
        {"", nullptr},
        {"\r\n", nullptr},
        {"unlogall\r\nfreset", nullptr},
        {"log\tversion", nullptr},
        {"log \x1b[2J", nullptr},
        {"log \xb5", nullptr},
    };
    for (const Case &c : cases) {
        char field[512] = {0};
        strncpy(field, c.text, sizeof(field) - 1);
        // The longest accepted text has 511 characters; with CR, LF and NUL it needs exactly these
        // 514 bytes.
        char out[514];
        int n = OperateBoardLine(field, sizeof(field), out, sizeof(out));
        EXPECT_EQ(n, c.line ? (int)strlen(c.line) : -1) << c.text;
        if (c.line && n > 0) {
            EXPECT_STREQ(out, c.line);
        }
    }
    char full[512];
    memset(full, 'x', sizeof(full));
    char out[514];
    EXPECT_EQ(OperateBoardLine(full, sizeof(full), out, sizeof(out)), -1);
    // With the last byte as NUL the text is 511 characters long, and the returned length counts CR
    // and LF but not the NUL: 513.
    full[511] = '\0';
    EXPECT_EQ(OperateBoardLine(full, sizeof(full), out, sizeof(out)), 513);
}

TEST_F(OperateTest, DeleteAndBoardTextOperationsActOnlyOnCheckedInput)
{
    MakeDirs("/mnt/mmc/mmcblk0/1-record1/2024124");
    MakeDirs("/mnt/mmc/mmcblk0/keep");
    WriteFile("/mnt/mmc/mmcblk0/1-record1/2024124/a.24o", "obs");
    WriteFile("/mnt/mmc/mmcblk0/keep/b.dat", "keep");
    // A link inside the record folder that leads out of it.
    ASSERT_EQ(symlink(Real("/mnt/mmc/mmcblk0/keep").c_str(), Real("/mnt/mmc/mmcblk0/1-record1/out").c_str()), 0);

    // The path through the link looks correct as text, so only a check of the real location can
    // refuse it. A folder and a missing file fail too, and just the last case deletes something.
    struct Case {
        const char *name;
        int state;
    } cases[] = {
        {"/1-record1/../keep/b.dat", OP_FAILED},
        {"/1-record1/out/b.dat", OP_FAILED},
        {"/1-record1/2024124", OP_FAILED},
        {"/1-record1/2024124/missing.24o", OP_FAILED},
        {"/1-record1/2024124/a.24o", OP_COMPLETE},
    };
    for (const Case &c : cases) {
        // Writes the name as a fixed field of 128 bytes, padded with zeros, so nothing of a longer
        // name from the previous round remains.
        WebPeerRun({"set:mon:" + std::to_string(kMonDelFile) + ":128s:" + c.name}, true);
        Post(ENTRY_DELFILE_OP);
        Korvo_OperateHandle();
        EXPECT_EQ(Mailbox().OperateState, c.state) << c.name;
    }
    EXPECT_NE(access(Real("/mnt/mmc/mmcblk0/1-record1/2024124/a.24o").c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile("/mnt/mmc/mmcblk0/keep/b.dat"), "keep");
    EXPECT_TRUE(HostCommandLog().empty()); // no shell, no rm

    std::string off = std::to_string(kMonBuffToBoard);
    WebPeerRun({"set:mon:" + off + ":512s:log version"}, true);
    Post(ENTRY_WEB_SENDCMD_OP);
    Korvo_OperateHandle();
    EXPECT_EQ(Mailbox().OperateState, OP_COMPLETE);
    EXPECT_EQ(CommandPort(), "log version\r\n");

    // The second line is the dangerous one. The whole text is refused, so not even its harmless
    // first line reaches the port.
    WebPeerRun({"set:mon:" + off + ":512s:log version\r\nfreset\r\n"}, true);
    Post(ENTRY_WEB_SENDCMD_OP);
    Korvo_OperateHandle();
    EXPECT_EQ(Mailbox().OperateState, OP_FAILED);
    EXPECT_EQ(CommandPort(), "");
}

// ---- stopping routines ----------------------------------------------------------------------

// What the machine shows at each pause of a stopping routine.
struct Pause {
    unsigned ms;
    int gnss_reset, radio_reset, modem_power, modem_key, off_flag;
    std::vector<std::string> commands;
    // Lets gtest compare whole lists of pauses; the commands logged up to each pause are part of
    // the comparison.
    bool operator==(const Pause &o) const
    {
        return ms == o.ms && gnss_reset == o.gnss_reset && radio_reset == o.radio_reset && modem_power == o.modem_power &&
               modem_key == o.modem_key && off_flag == o.off_flag && commands == o.commands;
    }
};

// Keeps a failure message short: of the commands it prints only how many there were.
std::ostream &operator<<(std::ostream &os, const Pause &p)
{
    os << "{" << p.ms << " gnss_rst=" << p.gnss_reset << " radio_rst=" << p.radio_reset << " 4g=" << p.modem_power
       << "/" << p.modem_key << " off=" << p.off_flag << " cmds=" << p.commands.size() << "}";
    return os;
}

// The hook takes a snapshot at each pause, so the order of steps is fixed between pauses as well.
// In the restart the GNSS reset is high at the 1 ms pause, the radio reset at the 20 ms pause, and
// by the 1000 ms pause both are low and the modem is off.
TEST_F(OperateTest, StoppingRoutinesRunTheirFixedOrder)
{
    const std::string kUmount = "umount -lf /dev/mmcblk0p9";
    const std::string kPkill = "pkill vsftpd";
    // Closing the record files ends with the partition's remount step.
    const std::vector<std::string> kClose = {"umount /dev/mmcblk0p9", "mountpoint /mnt/mmc/mmcblk0/"};
    // The file service is stopped before the forced unmount in the restart and the factory reset;
    // the shutdowns unmount without that step.
    const std::vector<std::string> kCloseBoth = {kClose[0], kClose[1], kPkill, kUmount};
    const std::vector<std::string> kCloseUmount = {kClose[0], kClose[1], kUmount};
    struct Case {
        const char *name;
        std::function<void()> run;
        std::vector<Pause> pauses;
        const char *stop;
        const char *board;
        uint8_t screen; // the action the status record for the screen MCU shows
    } cases[] = {
        {"restart",
         [] { Operate_Restart(); },
         {{1, 1, 0, 1, 1, 0, kClose}, {20, 0, 1, 1, 1, 0, kClose}, {1000, 0, 0, 0, 0, 1, kCloseBoth}},
         "reboot",
         "",
         1},
        {"shutdown", Operate_Shutdown, {{1000, 0, 0, 1, 1, 1, kCloseUmount}}, "poweroff", "", 3},
        {"shutdown without LEDs", Operate_Shutdown_NOLED, {{500, 0, 0, 1, 1, 1, kCloseUmount}}, "poweroff", "", 3},
        {"factory reset",
         Restore_ConfigFileHandle,
         {{20, 0, 1, 1, 1, 0, kCloseBoth}, {1000, 0, 0, 0, 0, 1, kCloseBoth}},
         "reboot",
         "freset\r\nfreset\r\n",
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A restart leaves the modem's power and key lines low, so they are raised again to make
        // the next routine's effect visible.
        for (int line : {78, 82})
            SetLine(line, 1);
        SystemOffFlag = 0;
        HostClearCommandLog();
        // The stop log is a file that would otherwise grow from case to case; each case must show
        // exactly its own stop.
        unlink(HostFilePath("stop.log").c_str());
        std::vector<Pause> seen;
        g_on_sleep = [&](unsigned ms) {
            seen.push_back({ms, Line(55), Line(53), Line(78), Line(82), SystemOffFlag.load(), HostCommandLog()});
        };
        c.run();
        EXPECT_EQ(seen, c.pauses);
        EXPECT_EQ(HostStopLog(), std::vector<std::string>{c.stop});
        // Only the factory reset talks to the board, and it sends its command twice.
        EXPECT_EQ(CommandPort(), c.board);
        uint8_t frame[MSG904_FRAME_LEN];
        Encode904BinaryMsg(frame);
        EXPECT_EQ(frame[MSG_HEADER_LEN + 122], c.screen);
    }
}

TEST_F(OperateTest, FactoryResetRestoresDefaultsButKeepsSerialNumberAndHardware)
{
    uint32_t angle = 33;
    uint8_t link = DATALINK_NTRIP_CLIENT;
    SetReceiverConfigParaToSharedMemory(ENTRY_MASK_ANGLE, &angle);
    SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
    // The changed values are saved and checked in the file first. Otherwise the default of 10
    // found later could simply be the old content.
    ASSERT_EQ(ConfigFileCtrl(WRITE_CONFIG), 0);
    ASSERT_EQ(FileNumber("GnssConfig", "MaskAngle"), 33);

    Post(ENTRY_RESTORE_OP);
    Korvo_OperateHandle();
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"reboot"});
    EXPECT_EQ(FileNumber("GnssConfig", "MaskAngle"), 10);
    GetReceiverConfigParaFromSharedMemory(ENTRY_MASK_ANGLE, &angle);
    GetReceiverConfigParaFromSharedMemory(ENTRY_DATA_LINK, &link);
    EXPECT_EQ(angle, 10u);
    EXPECT_EQ(link, DATALINK_NULL);
    // The buffers are zeroed and have a spare byte, so texts that fill their whole item still end
    // with a NUL.
    char sn[15] = {0}, hw[9] = {0};
    GetReceiverConfigParaFromSharedMemory(ENTRY_SERIAL_NUMBER, sn);
    GetReceiverConfigParaFromSharedMemory(ENTRY_HARDWARE_VERSION, hw);
    EXPECT_STREQ(sn, "SIM000001");
    EXPECT_EQ(std::string(hw, 8), "TM5R08V1");
    std::string file = ReadFile(CONFIG_FILE_PATH);
    EXPECT_NE(file.find("SIM000001"), std::string::npos);
}

TEST_F(OperateTest, SecondStoppingRoutineIsRefusedWhileOneRuns)
{
    // -1 means that the hook has not tried yet. Later it holds the number of commands the two
    // refused routines ran, so 0 is the only good result.
    int refused_pauses = -1;
    std::thread::id restarter = std::this_thread::get_id();
    g_on_sleep = [&](unsigned ms) {
        // The thread check matters if a refusal fails: a routine that did run would pause in its
        // own thread, enter this hook and start two more threads.
        if (ms != 1000 || refused_pauses >= 0 || std::this_thread::get_id() != restarter)
            return;
        // A shutdown and a factory reset from other threads while the restart lights the LEDs.
        size_t before = HostCommandLog().size();
        // Both are joined inside the pause, so the restart is certainly still running during their
        // whole attempt.
        std::thread a(Operate_Shutdown), b(Restore_ConfigFileHandle);
        a.join();
        b.join();
        refused_pauses = (int)(HostCommandLog().size() - before);
    };
    Operate_Restart();
    EXPECT_EQ(refused_pauses, 0);
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"reboot"});
    // Exactly the four commands of one restart: a second routine would have repeated the
    // unmounting.
    EXPECT_EQ(HostCommandLog(), (std::vector<std::string>{"umount /dev/mmcblk0p9", "mountpoint /mnt/mmc/mmcblk0/",
                                                          "pkill vsftpd", "umount -lf /dev/mmcblk0p9"}));
    EXPECT_EQ(CommandPort(), ""); // no "freset" slipped in

    // Once it is over (here: the stop hook returned) the next one may run.
    g_on_sleep = nullptr;
    // The lock against a second routine has to be released at the end, or a unit whose stop did
    // not take effect could never be switched off.
    Operate_Shutdown();
    EXPECT_EQ(HostStopLog(), (std::vector<std::string>{"reboot", "poweroff"}));
}

} // namespace
