// The keys on a simulated unit: short and long presses of the power and
// download keys, the two-key reset and the hall key, with the key timers
// stepped on g_timer as the supervisor's clock would.
#include "common/interrupt/interrupt.h"

#include <semaphore.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/connect/connect.h"
#include "common/init/pending.h"
#include "common/init/pending_interrupt.h"
#include "common/operate/operate.h"
#include "module/oled/oled.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timer.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/layout.h"
#include "simlib/pty.h"
#include "support/test_root.h"
#include "support/unit_port.h"
#include "tools/sqlite3/sql.h"

namespace {

// The reset test runs KeyInterruptTimerHandleThread on its own thread, so the counts may be bumped
// there while the test thread lives on; atomics keep that defined.
struct Seen {
    std::atomic<int> go_back{0}, drop_down{0}, to_measure{0}, delete_window{0}, shutdown{0}, reset{0};
};
Seen g_seen;

// The entries fill KeyActionOps by position, so their order must follow its fields. Lambdas
// without captures turn into plain function pointers, which is why the counts sit in a global and
// not in the fixture.
const KeyActionOps kWatch = {
    [] { g_seen.go_back++; },
    [] { g_seen.drop_down++; },
    [] { g_seen.to_measure++; },
    [](int) { g_seen.delete_window++; },
    [] { g_seen.shutdown++; },
    [] { g_seen.reset++; },
};

class KeyTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
        ASSERT_EQ(InitSharedMemory(), 0);
        SetKeyActionOps(&kWatch);
        g_timer = 50000;
        // The counts and flags are globals that outlive a test, so each test starts by putting
        // them back.
        Clean();
    }
    // Runs for tests that never called OpenDataPort too, so CloseUnitPort also gets a SimPty that
    // was never opened.
    void TearDown() override
    {
        SetKeyActionOps(nullptr);
        CloseUnitPort(&data_, &GNSSCOM2Info);
        TestRoot::TearDown();
    }
    // No dialog, no upgrade, nothing seen yet.
    void Clean()
    {
        IsDialogShowing = false;
        g_EmmcUpgradeState = US_NONE;
        // -1 is the idle value here; 0 already stands for a package on its way, so clearing this
        // to zero would block the short presses.
        g_UpgradeBTflag = -1;
        g_seen.go_back = g_seen.drop_down = g_seen.to_measure = 0;
        g_seen.delete_window = g_seen.shutdown = g_seen.reset = 0;
    }
    // Any line other than the power key goes to the download key's handler, so a third key would
    // need its own branch here.
    static InterruptHandle_f Handler(int line)
    {
        return line == GPIO_KEY_POWER ? KeyPowerInterruptHandle : KeyDownLoadInterruptHandle;
    }
    // The line's level changes, then its edge reaches the handler.
    void Press(int line)
    {
        // The power and download keys are active low: level 0 is pressed and 1 is released. The
        // hall key's handler is fed the other way round, with "1\n" as the press.
        ASSERT_EQ(SimGpioWrite(root_, line, 0), 0);
        Handler(line)("0\n");
    }
    void Release(int line)
    {
        ASSERT_EQ(SimGpioWrite(root_, line, 1), 0);
        Handler(line)("1\n");
    }
    // The long-press thread's passes, one every 100 ms of g_timer.
    void Hold(uint32_t ms)
    {
        // The clock moves before each pass, so Hold(3000) makes 30 passes and the last one sees
        // the full 3000 ms, while Hold(2900) stops one pass short of it. A length that is no
        // multiple of 100 is rounded up: 250 moves the clock by 300.
        for (uint32_t t = 0; t < ms; t += 100) {
            g_timer += 100;
            KeyInterruptTimerPass();
        }
    }
    // Puts a pseudo-terminal behind GNSSCOM2Info, so that commands sent to the board can be read
    // back from data_.master.
    void OpenDataPort()
    {
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 921600), 0);
    }
    RecordFileConfig Record()
    {
        RecordFileConfig rec;
        memset(&rec, 0, sizeof(rec));
        EXPECT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &rec), 0);
        return rec;
    }
    // Starts from 0xff so that a read that fills in nothing matches neither 0 nor 1, the two
    // states the tests expect.
    uint8_t RecordState()
    {
        uint8_t s = 0xff;
        GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &s);
        return s;
    }
    SimPty data_;
};

// The two halves bracket the limit: 2900 ms still counts as a short press, which acts on the
// release, and 3000 ms switches off while the key is still down.
TEST_F(KeyTest, PowerKeyShortPressGoesBackHeldSwitchesOff)
{
    Press(GPIO_KEY_POWER);
    Hold(2900);
    Release(GPIO_KEY_POWER);
    EXPECT_EQ(g_seen.go_back.load(), 1);
    EXPECT_EQ(g_seen.shutdown.load(), 0);

    Press(GPIO_KEY_POWER);
    Hold(3000);
    EXPECT_EQ(g_seen.shutdown.load(), 1); // before the release
    EXPECT_EQ(SystemOffFlag.load(), 1);
    // After the long press has fired, the release must not add a go-back, and another 3 s of
    // passes with the key up must not switch off again.
    Release(GPIO_KEY_POWER);
    Hold(3000);
    EXPECT_EQ(g_seen.go_back.load(), 1);
    EXPECT_EQ(g_seen.shutdown.load(), 1);
}

TEST_F(KeyTest, ShortPressesOnlyWithoutDialogOrUpgrade)
{
    // Each row differs from the idle state in at most one condition. US_EMMC_SKIP is the one
    // upgrade state besides US_NONE that leaves the keys working.
    struct {
        bool dialog;
        uint8_t emmc;
        int bt;
        bool acts;
    } cases[] = {
        {false, US_NONE, -1, true},
        {false, US_EMMC_SKIP, -1, true},
        {true, US_NONE, -1, false},
        {false, US_EMMC_START, -1, false},
        {false, US_NONE, 0, false}, // a package arriving from the controller
    };
    for (const auto &c : cases) {
        // Without this the counts of earlier rows would add up and the expected 1 or 0 would no
        // longer hold.
        Clean();
        IsDialogShowing = c.dialog;
        g_EmmcUpgradeState = c.emmc;
        g_UpgradeBTflag = c.bt;
        Press(GPIO_KEY_POWER);
        Hold(500);
        Release(GPIO_KEY_POWER);
        Press(GPIO_KEY_DOWNLOAD);
        Hold(500);
        Release(GPIO_KEY_DOWNLOAD);
        EXPECT_EQ(g_seen.go_back.load(), c.acts ? 1 : 0) << c.dialog << " " << (int)c.emmc << " " << c.bt;
        EXPECT_EQ(g_seen.drop_down.load(), c.acts ? 1 : 0) << c.dialog << " " << (int)c.emmc << " " << c.bt;
    }
}

// Each 3 s hold flips the recording switch. The effect is checked in four places: the shared
// record settings, the monitor's record state, the commands written to the board and the saved
// ConfigFile.json.
TEST_F(KeyTest, DownloadKeyHeldTogglesRecording)
{
    OpenDataPort();
    RecordFileConfig rec = Record();
    // Starts as an automatic recording with a station name, so the first hold has to show both
    // that the mode turns manual and that stopping keeps the name.
    rec.RecDSPara.Switch.Enable = 1;
    rec.RecMode = AUTO_REC;
    strcpy(rec.StationName, "ST01");
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &rec), 0);

    Press(GPIO_KEY_DOWNLOAD);
    Hold(3000);
    Release(GPIO_KEY_DOWNLOAD);
    rec = Record();
    EXPECT_EQ(rec.RecDSPara.Switch.Enable, 0);
    EXPECT_EQ(rec.RecMode, MANUAL_REC);
    EXPECT_STREQ(rec.StationName, "ST01");
    EXPECT_EQ(RecordState(), 0);
    std::string board = SimReadFor(data_.master, 50);
    // rfind with position 0 can match at the start only, so this asks that the unlog command comes
    // first in what the board received.
    EXPECT_EQ(board.rfind("unlog com2 ", 0), 0u) << board;
    EXPECT_NE(board.find("saveconfig\r\n"), std::string::npos) << board;
    EXPECT_NE(ReadFile("/app/ConfigFile.json").find("ST01"), std::string::npos);
    EXPECT_EQ(g_seen.drop_down.load(), 0); // a long press is no short press

    Press(GPIO_KEY_DOWNLOAD);
    Hold(3000);
    Release(GPIO_KEY_DOWNLOAD);
    rec = Record();
    EXPECT_EQ(rec.RecDSPara.Switch.Enable, 1);
    EXPECT_EQ(rec.RecMode, MANUAL_REC);
    EXPECT_STREQ(rec.StationName, ""); // a new recording, no station name
    EXPECT_EQ(RecordState(), 1);
    board = SimReadFor(data_.master, 50);
    EXPECT_EQ(board.rfind("log com2 ", 0), 0u) << board;
    EXPECT_EQ(board.find("unlog"), std::string::npos) << board;
    EXPECT_EQ(ReadFile("/app/ConfigFile.json").find("ST01"), std::string::npos);
}

TEST_F(KeyTest, BothKeysHeldResetTheUnit)
{
    // Releasing either key cancels the two-key hold, and neither key's own
    // long press follows.
    Press(GPIO_KEY_POWER);
    Press(GPIO_KEY_DOWNLOAD);
    Release(GPIO_KEY_DOWNLOAD);
    // The power key is still down here for 4 s, well past its own 3 s limit, so a shutdown would
    // show if the cancelled two-key hold had let it through.
    Hold(4000);
    EXPECT_EQ(g_seen.reset.load(), 0);
    EXPECT_EQ(g_seen.shutdown.load(), 0);
    Release(GPIO_KEY_POWER);

    // Held together: the long-press thread resets the unit after 3 s and ends.
    Press(GPIO_KEY_DOWNLOAD);
    Press(GPIO_KEY_POWER);
    // The second entry stands in for sleeping: it adds the requested milliseconds to g_timer and
    // returns, so the thread's waits pass at once and its own loop drives the key time. The table
    // is static because only its address is handed over.
    static const PlatClockOps kTimerClock = {nullptr, [](unsigned ms) { g_timer += ms; }, nullptr, nullptr};
    PlatSetClockOps(&kTimerClock);
    uint32_t start = g_timer;
    std::atomic<bool> done{false};
    std::thread th([&] {
        KeyInterruptTimerHandleThread(nullptr);
        done = true;
    });
    // Waits at most 500 x 10 ms, about 5 s of real time, for a hold that takes 3 s of g_timer
    // only.
    for (int i = 0; i < 500 && !done; i++)
        usleep(10000);
    ASSERT_TRUE(done);
    th.join();
    EXPECT_EQ(g_seen.reset.load(), 1);
    EXPECT_EQ(g_seen.shutdown.load(), 0);
    EXPECT_EQ(SystemOffFlag.load(), 1);
    EXPECT_GE(g_timer - start, 3000u);
    // The reset has to come within 200 ms after the 3000 ms limit, which bounds how coarse the
    // thread's polling may be.
    EXPECT_LT(g_timer - start, 3200u);
}

TEST_F(KeyTest, HallKeyInToolMode)
{
    // The expectations below hold for tool mode, so the test stops here if the unit starts in
    // another one.
    ASSERT_EQ(GetReceiverModeType(), RECEIVER_TOOL_MODE);
    // The first call is the level at start: a magnet already there is no press.
    KeyHallInterruptHandle("1\n");
    EXPECT_EQ(HallKeyFlag.load(), 0);
    KeyHallInterruptHandle("0\n");
    EXPECT_EQ(g_seen.to_measure.load() + g_seen.delete_window.load(), 0);

    // A dialog comes first: the key closes it even on the measure page with the database open.
    // Without one, a point needs both the page and the database; if either is missing the key goes
    // to the measure page. An upgrade blocks the window actions but not the survey point, as the
    // second row shows.
    struct {
        bool dialog, measure, sql, upgrade;
        int sem, to_measure, delete_window;
    } cases[] = {
        {false, true, true, false, 1, 0, 0}, // one survey point
        {false, true, true, true, 1, 0, 0},
        {false, false, true, false, 0, 1, 0},
        {false, true, false, false, 0, 1, 0},
        {true, true, true, false, 0, 0, 1},
        {false, false, false, true, 0, 0, 0},
        {true, false, false, true, 0, 0, 0},
    };
    for (const auto &c : cases) {
        Clean();
        // Takes the count down to zero, because a post left from an earlier row would be added to
        // this row's value.
        while (sem_trywait(&g_sem_hall) == 0) {
        }
        IsDialogShowing = c.dialog;
        g_IsPageMeasure = c.measure;
        IfSqlOpened = c.sql;
        g_UpgradeBTflag = c.upgrade ? 0 : -1;
        KeyHallInterruptHandle("1\n");
        EXPECT_EQ(HallKeyFlag.load(), 1);
        KeyHallInterruptHandle("0\n");
        EXPECT_EQ(HallKeyFlag.load(), 0);
        int sem = 0;
        sem_getvalue(&g_sem_hall, &sem);
        // Labels a failing row by its four flags in order, such as "0110" for the first.
        std::string what = std::to_string(c.dialog) + std::to_string(c.measure) + std::to_string(c.sql) +
                           std::to_string(c.upgrade);
        EXPECT_EQ(sem, c.sem) << what;
        EXPECT_EQ(g_seen.to_measure.load(), c.to_measure) << what;
        EXPECT_EQ(g_seen.delete_window.load(), c.delete_window) << what;
    }
}

} // namespace
