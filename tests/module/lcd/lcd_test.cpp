// The screen MCU's side of the shared radio/screen port, read by the screen
// MCU model on a pseudo-terminal: the 904 status record, the version
// question, the menu lines and the stopping routines they start.
#include "module/lcd/lcd.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <functional>
#include <string>
#include <vector>

#include "common/config/configfile.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/message/message.h"
#include "common/init/pending.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/layout.h"
#include "simlib/pty.h"
#include "simlib/screen_mcu.h"
#include "simlib/util.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

#if defined(__SANITIZE_THREAD__)
// Slack in milliseconds around the one-second record period. Code built with ThreadSanitizer runs
// slower, so gaps of 750 to 1250 ms pass here, against 900 to 1100 ms in a plain build.
const long kSlack = 250;
#else
const long kSlack = 100;
#endif

// The stopping routines' waits pass at once; the stop is recorded, with
// what the screen MCU had received by then.
void NoSleep(unsigned) {}
const PlatClockOps kNoSleepClock = {nullptr, NoSleep, nullptr, nullptr};

// Holds a lambda that captures locals of the running test by reference. It is emptied in SetUp and
// TearDown so that no later stop can reach variables that have gone.
std::function<void(const char *)> g_on_stop;

void StopHook(const char *what)
{
    // Tests that set no handler leave this empty, and calling an empty std::function would throw.
    if (g_on_stop)
        g_on_stop(what);
}

// Puts the code under test on three pseudo-terminals and plays the screen MCU on the shared one.
// Bytes reach the model only while a test calls Screen or NextRecord, so the counters in mcu_
// stand still between those calls and have to be read after one of them.
class LcdTest : public TestRoot {
protected:
    // The order matters: the base class comes first because root_ is used by the port calls, and
    // the configuration is initialised before it is read. A failed ASSERT here makes gtest skip
    // the test body.
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
        ASSERT_EQ(InitSharedMemory(), 0);
        ConfigFileCtrl(INIT_CONFIG);
        ASSERT_EQ(ConfigFileCtrl(READ_CONFIG), 0);
        DevDetect(); // TM5R08: radio and screen MCU share the port
        ASSERT_TRUE(DevCheckLcd() && DevCheckRadio());
        GpioCtrlCfgInit(); // the port starts on the screen MCU
        ASSERT_EQ(OpenUnitPort(&port_, root_, "/dev/ttyS5", &RadioLcdUartInfo, 115200), 0);
        ASSERT_EQ(OpenUnitPort(&cmd_, root_, "/dev/ttyS1", &GNSSCOM1Info, 460800), 0);
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 921600), 0);
        SimMcuInit(&mcu_, SimMcuConfig());
        g_on_stop = nullptr;
        PlatSetStopHook(StopHook);
    }
    void TearDown() override
    {
        // The status thread may still be writing, so it is ended before the ports under it are
        // closed.
        StopWorkThreads();
        g_on_stop = nullptr;
        // A test that fails while this global is 4 would otherwise keep the next test's records
        // from being sent.
        g_UpgradeType = 0;
        CloseUnitPort(&port_, &RadioLcdUartInfo);
        CloseUnitPort(&cmd_, &GNSSCOM1Info);
        CloseUnitPort(&data_, &GNSSCOM2Info);
        TestRoot::TearDown();
    }
    // What reaches the screen MCU within ms, fed to its model as it comes
    // (the model times the records); the bytes.
    std::string Screen(int ms)
    {
        std::string all, replies;
        // Reads in slices of at most 20 ms, so that the time handed to the model stays close to
        // the bytes' arrival; long slices would blur its min_gap and max_gap. The last slice is
        // cut to what is left: Screen(50) can ask for 20, 20 and then 10 ms. The loop condition
        // keeps now below end, so the unsigned difference cannot wrap.
        for (uint64_t end = SimNowMs() + (uint64_t)ms, now; (now = SimNowMs()) < end;) {
            std::string got = SimReadFor(port_.master, (int)(end - now < 20 ? end - now : 20));
            SimMcuInput(&mcu_, got.data(), got.size(), SimNowMs(), &replies);
            all += got;
        }
        return all;
    }
    // Reads until the model counted one more record, at most ms.
    bool NextRecord(int ms)
    {
        // Counted from the moment of the call: records fed to the model earlier do not satisfy it.
        // The wait goes in steps of 50 ms, so it ends soon after the record but may overrun ms by
        // part of a step.
        uint64_t want = mcu_.records + 1;
        for (uint64_t end = SimNowMs() + ms; mcu_.records < want && SimNowMs() < end;)
            Screen(50);
        return mcu_.records >= want;
    }
    // 1 while the line selects the screen MCU, 0 while it selects the radio.
    int Sel() { return SimGpioRead(root_, GPIO_SEL_MCU); }
    std::string Version()
    {
        char v[65];
        GetReceiverConfigText(ENTRY_DISPLAY_VERSION, v, sizeof(v));
        return v;
    }
    // Runs n passes of the GPIO handler and notes the first character of the PWM enable file after
    // each, so a beep of three passes followed by four silent ones reads "1110000".
    std::string BeepSteps(int n)
    {
        std::string s;
        for (int i = 0; i < n; i++) {
            GpioCtrlHandlePass();
            s += ReadFile("/sys/class/pwm/pwmchip1/pwm0/enable").substr(0, 1);
        }
        return s;
    }
    // Reads the saved file and not shared memory, to prove that a change was written out. A
    // missing file, section or key, or a value that is no number, gives -1000, which none of the
    // expected values equals; the cJSON calls accept the null pointers met on that way.
    double FileNumber(const char *section, const char *key)
    {
        cJSON *root = cJSON_Parse(ReadFile(CONFIG_FILE_PATH).c_str());
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, section), key);
        double v = cJSON_IsNumber(item) ? item->valuedouble : -1000;
        cJSON_Delete(root);
        return v;
    }
    SimPty port_, cmd_, data_;
    SimMcu mcu_;
};

// ---- status thread ------------------------------------------------------------------

TEST_F(LcdTest, StatusRecordEverySecondWhileOnTheScreenMcuAndVersionAskedUntilKnown)
{
    uint8_t link = DATALINK_RADIO;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link), 0);
    RadioInfo_S radio;
    // Read, altered and written back, so that the radio fields not set here keep their values.
    ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_RADIO_CONFIG, &radio), 0);
    memcpy(radio.frequency_buf, "4635000", 7);
    radio.WorkMode = '1', radio.Protocol = '2', radio.Power = '3', radio.sw = 1;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &radio), 0);

    ASSERT_EQ(StartWorkThread(Send904MsgToLcdThread, NULL, 262144), 0);
    Screen(3300);
    // With a period of 1000 ms, 3300 ms hold four records if the first comes at once (0, 1000,
    // 2000, 3000) and three if it comes a period later.
    EXPECT_GE(mcu_.records, 3u);
    EXPECT_LE(mcu_.records, 4u);
    EXPECT_EQ(mcu_.bad_crc, 0u);
    EXPECT_GE((long)mcu_.min_gap, 1000 - kSlack);
    EXPECT_LE((long)mcu_.max_gap, 1000 + kSlack);
    // The last record's question follows it LCD_VERSION_ASK_DELAY_MS later:
    // on a loaded machine it may still be on its way.
    for (uint64_t end = SimNowMs() + 10000; mcu_.version_asks < mcu_.records && SimNowMs() < end;)
        Screen(50);
    EXPECT_EQ(mcu_.version_asks, mcu_.records) << "asked after each record";
    EXPECT_EQ(mcu_.last_line, "log lcd version");
    std::string state = SimMcuStateText(&mcu_);
    EXPECT_EQ(SimStateValue(state, "data_link"), "1");
    EXPECT_EQ(SimStateValue(state, "radio_frequency"), "4635000");
    // std::to_string takes the character as an int, so '1' is expected as "49" and '3' below as
    // "51": the record carries the character codes, not the digits.
    EXPECT_EQ(SimStateValue(state, "radio_mode"), std::to_string('1'));
    EXPECT_EQ(SimStateValue(state, "radio_power"), std::to_string('3'));
    EXPECT_EQ(SimStateValue(state, "radio_switch"), "1");

    char reply[] = "VERSION:lcd106\r\n";
    ASSERT_EQ(LcdVersionGetHandle(reply, (int)strlen(reply), SOURCE_RADIO), 0);
    // Two more records have to arrive with this count unchanged, which shows that only the
    // question stopped and not the thread.
    uint64_t asks = mcu_.version_asks;
    Screen(100);
    ASSERT_TRUE(NextRecord(1500));
    ASSERT_TRUE(NextRecord(1500));
    EXPECT_EQ(mcu_.version_asks, asks) << "not asked once known";

    // Nothing is sent, and nothing queued, while the port is on the radio or
    // the screen MCU is being flashed; the record comes back after.
    struct Case {
        // set brings about the silence and undo ends it; sel is the level the line must keep
        // meanwhile. In the upgrade case the line stays on the screen MCU, so the silence there
        // comes from g_UpgradeType alone.
        const char *name;
        std::function<void()> set, undo;
        int sel;
    } cases[] = {
        {"switched to the radio", [] { Uart5SwitchConnect(USB_SER_RADIO, 0); },
         [] { Uart5SwitchConnect(USB_SER_LCD, 0); }, 0},
        {"held on the radio", [] { Uart5SwitchConnect(USB_SER_RADIO, 1); },
         [] { Uart5SwitchConnect(USB_SER_LCD, 2); }, 0},
        {"screen MCU upgrade", [] { g_UpgradeType = 4; }, [] { g_UpgradeType = 0; }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        Screen(100);
        // The 100 ms before this take in whatever was already on its way. 1300 ms is longer than a
        // period, so an empty result means that a due record was held back.
        EXPECT_EQ(Screen(1300), "");
        EXPECT_EQ(Sel(), c.sel) << "the thread never switches";
        c.undo();
        // Records stored up during the silence would arrive in one burst and raise the count by
        // more than one.
        uint64_t before = mcu_.records;
        EXPECT_TRUE(NextRecord(1500));
        EXPECT_EQ(mcu_.records, before + 1) << "nothing queued";
    }
    EXPECT_EQ(mcu_.bad_crc, 0u);
}

// ---- writes to the screen MCU ---------------------------------------------------------

TEST_F(LcdTest, WritesFollowTheSwitchAndTheHold)
{
    // Gives the records sent below the stopping code that is checked as "3".
    setLcdRestartFlag(LCD_RESTART_SHUTDOWN);
    struct Case {
        const char *name;
        int device;
        uint8_t persistence;
        bool once; // Send904MsgToLcdOnce, else SendDataToLcd
        int sent;  // bytes that reach the port
        int sel;   // the line after the write
    } cases[] = {
        {"data on the screen MCU", USB_SER_LCD, 0, false, 6, 1},
        {"data from the radio: there and back", USB_SER_RADIO, 0, false, 6, 0},
        {"data while held on the radio: refused", USB_SER_RADIO, 1, false, 0, 0},
        {"record while held on the radio: hold given up", USB_SER_RADIO, 1, true, MSG904_FRAME_LEN, 1},
        {"record from the radio: stays on the screen MCU", USB_SER_RADIO, 0, true, MSG904_FRAME_LEN, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left the port held on the radio; this ends the hold and puts
        // the line on the screen MCU, so that the cases do not depend on their order.
        Uart5SwitchConnect(USB_SER_LCD, 2);
        Uart5SwitchConnect(c.device, c.persistence);
        // Taken after the case's own switches, so that only GPIO writes made by the call under
        // test are looked at.
        size_t seen = HostOutputLog().size();
        if (c.once) {
            Send904MsgToLcdOnce();
        } else {
            // A refused write returns -1, not 0 or a short count.
            EXPECT_EQ(SendDataToLcd("$$SG\r\n", 6), c.sent > 0 ? 6 : -1);
        }
        std::string got = Screen(100);
        EXPECT_EQ((int)got.size(), c.sent);
        EXPECT_EQ(Sel(), c.sel);
        // Written while the line selected the screen MCU.
        std::string levels;
        std::vector<std::string> log = HostOutputLog();
        for (size_t i = seen; i < log.size(); i++)
            if (log[i].find("/gpio74/value ") != std::string::npos)
                levels += log[i].substr(log[i].size() - 1);
        // The first level written must be 1, the screen MCU, or the bytes would have gone to the
        // radio. A case that starts on the screen MCU may need no switch, so it is left out.
        if (c.sent > 0 && c.device == USB_SER_RADIO) {
            EXPECT_EQ(levels.substr(0, 1), "1");
        }
        if (c.once) {
            EXPECT_EQ(mcu_.bad_crc, 0u);
            EXPECT_EQ(SimStateValue(SimMcuStateText(&mcu_), "stopping"), "3");
            // A plain switch, with no hold asked for, has to take effect again after the record.
            Uart5SwitchConnect(USB_SER_RADIO, 0);
            EXPECT_EQ(Sel(), 0) << "the hold is gone";
        }
    }
    uint64_t before = mcu_.other_frames;
    char line[] = "log compversion\r\n";
    // The last case ended on the radio, so the line is put back before the component versions are
    // sent.
    Uart5SwitchConnect(USB_SER_LCD, 0);
    SendCompversion2Lcd(line, (int)strlen(line), SOURCE_RADIO);
    Screen(100);
    EXPECT_EQ(mcu_.other_frames, before + 1) << "the component versions, 1501";
}

// ---- menu lines -----------------------------------------------------------------------

TEST_F(LcdTest, VersionReplyReadOnlyWhenItsSixCharactersAreThere)
{
    // len is what the handler is told, and can be shorter than the text. The prefix takes 8
    // characters, so 14 is the least that holds a version: "VERSION:Ab12cd" just passes, while
    // "VERSION:AB12XYZW" with 12 must fail although more letters stand in the buffer.
    struct Case {
        const char *text;
        int len;
        const char *want;
    } cases[] = {
        {"VERSION:lcd106\r\n", 16, "LCD106"},
        {"VERSION:Ab12cd", 14, "AB12CD"},
        {"VERSION:AB12XYZW", 12, ""}, // the line ends after AB12
        {"VERSION:ab1\r\n", 13, ""},
        {"VERSION:", 8, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char item[64];
        // The old item is full of 'x', so a handler that wrote only its six characters would leave
        // some behind for the check of the other 58 bytes.
        memset(item, 'x', sizeof(item));
        item[63] = '\0';
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_DISPLAY_VERSION, item), 0);
        char line[32];
        snprintf(line, sizeof(line), "%s", c.text);
        EXPECT_EQ(LcdVersionGetHandle(line, c.len, SOURCE_RADIO), c.want[0] ? 0 : -1);
        ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_DISPLAY_VERSION, item), 0);
        if (c.want[0] == '\0')
            continue;
        EXPECT_EQ(std::string(item), c.want);
        EXPECT_EQ(std::string(item + 6, 58), std::string(58, '\0')) << "rest of the item zero";
    }
}

TEST_F(LcdTest, StaticLineStartsOrStopsRecordingOnlyOnAChange)
{
    // The fields after "on" are the sampling interval in seconds, the file interval and the
    // circular flag. want_rate holds the first in one signed byte: 5 s is stored as -5, half a
    // second as 2 (Hz) and one second as 1, while the board is told the seconds, as in "ontime
    // 0.50". 200 s would need -200, which does not fit. A refused line changes nothing, not even
    // the fields that were valid.
    struct Case {
        const char *name;
        uint8_t recording;
        const char *line;
        uint8_t want_state;
        int8_t want_rate;
        double want_file_interval;
        uint8_t want_circular;
        const char *board; // a line the board's data port gets, "" none
    } cases[] = {
        {"on with fields", 0, "set static on 5 3600 1\r\n", 1, -5, 3600, 1, "log com2 rangecmpb ontime 5.00\r\n"},
        {"on while recording", 1, "set static on 5 3600 1\r\n", 1, 1, 0, 0, ""},
        {"on alone keeps the intervals", 0, "set static on\r\n", 1, 1, 0, 0, "log com2 rangecmpb ontime 1.00\r\n"},
        {"any case, half a second is 2 Hz", 0, "SET STATIC ON 0.5 60 0\r\n", 1, 2, 60, 0,
         "log com2 rangecmpb ontime 0.50\r\n"},
        {"off while recording", 1, "set static off\r\n", 0, 1, 0, 0, "unlog com2 rangecmpb\r\n"},
        {"off while idle", 0, "set static off\r\n", 0, 1, 0, 0, ""},
        {"interval 0 refused", 0, "set static on 0 3600 1\r\n", 0, 1, 0, 0, ""},
        {"interval beyond a byte refused", 0, "set static on 200 3600 1\r\n", 0, 1, 0, 0, ""},
        {"circular 7 refused", 0, "set static on 5 3600 7\r\n", 0, 1, 0, 0, ""},
        {"not a number refused", 0, "set static on five 3600 1\r\n", 0, 1, 0, 0, ""},
        {"other static line", 0, "set static maybe\r\n", 0, 1, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordFileConfig rec;
        ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &rec), 0);
        // Known start values, so that a field touched by a refused or ignored line shows. RecMode
        // starts at 1 because a real change must set it to 0.
        rec.RecDSPara.Switch.Enable = c.recording;
        rec.RecDSPara.EPH[0].Interval = 1;
        rec.RecInterval = 0;
        rec.RecCircular = 0;
        rec.RecMode = 1;
        ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &rec), 0);
        ASSERT_EQ(SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &c.recording), 0);
        // Puts the start values in the file too; otherwise the file checks of an unchanged case
        // would see what the case before saved.
        ConfigFileCtrl(WRITE_CONFIG);
        GpioCtrlCfgInit();
        // Discards board commands left from the case before.
        SimReadFor(data_.master, 10);

        char line[64];
        snprintf(line, sizeof(line), "%s", c.line);
        LcdSetStaticSwitch(line, (int)strlen(line), SOURCE_RADIO);

        bool changed = c.want_state != c.recording;
        // Neither expected state, so a read that filled in nothing cannot pass.
        uint8_t state = 9;
        ASSERT_EQ(GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &state), 0);
        EXPECT_EQ(state, c.want_state);
        ASSERT_EQ(GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &rec), 0);
        EXPECT_EQ(rec.RecDSPara.Switch.Enable, c.want_state);
        EXPECT_EQ(rec.RecDSPara.EPH[0].Interval, c.want_rate);
        EXPECT_EQ(rec.RecInterval, c.want_file_interval);
        EXPECT_EQ(rec.RecCircular, c.want_circular);
        EXPECT_EQ(rec.RecMode, changed ? 0 : 1);
        EXPECT_EQ(FileNumber("RecordInfo", "RecordInterval"), c.want_file_interval) << "the file follows";
        EXPECT_EQ(FileNumber("RecordInfo", "RawMsgInterval"), c.want_rate);
        std::string board = SimReadFor(data_.master, 50);
        if (c.board[0] != '\0')
            EXPECT_NE(board.find(c.board), std::string::npos) << board;
        else
            EXPECT_EQ(board, "");
        EXPECT_EQ(BeepSteps(7), changed ? "1110000" : "0000000");
    }
}

// The stopping lines: a record with the stopping code reaches the screen MCU
// at once, even while the port is held for the radio, before the stop.
TEST_F(LcdTest, FresetAndShutdownAnnounceTheStopFirst)
{
    PlatSetClockOps(&kNoSleepClock);
    struct Case {
        const char *line;
        int (*handler)(char *, int, Source_E);
        const char *stopping;
        const char *stop;
        const char *after; // text after the record, before the stop
    } cases[] = {
        {"freset\r\n", LcdFresetHandle, "2", "reboot", ""},
        {"$$SG\r\n", LcdShutdownHandle, "3", "poweroff", "$$SG\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh model for each case, so that exactly one record is expected and the stopping
        // code cannot stem from the case before.
        SimMcuInit(&mcu_, SimMcuConfig());
        // Cleared so that the stopping code in the record can only come from the handler.
        setLcdRestartFlag(LCD_RESTART_NONE);
        // Ordinary data is refused under this hold. The record gives the hold up, which is also
        // what lets the "$$SG" line after it through.
        Uart5SwitchConnect(USB_SER_RADIO, 1);
        std::string stops, before_stop;
        // Runs inside the handler at the moment of the stop, so Screen returns just what was sent
        // before it. The names are appended, so a second stop would show as "rebootreboot".
        g_on_stop = [&](const char *what) {
            stops += what;
            before_stop = Screen(100);
        };
        char line[16];
        snprintf(line, sizeof(line), "%s", c.line);
        c.handler(line, (int)strlen(line), SOURCE_RADIO);
        EXPECT_EQ(stops, c.stop);
        EXPECT_EQ(mcu_.records, 1u);
        EXPECT_EQ(mcu_.bad_crc, 0u);
        EXPECT_EQ(SimStateValue(SimMcuStateText(&mcu_), "stopping"), c.stopping);
        // Must be an ASSERT: substr throws if its start lies beyond the end of the string.
        ASSERT_GE(before_stop.size(), (size_t)MSG904_FRAME_LEN);
        EXPECT_EQ(before_stop.substr(MSG904_FRAME_LEN), c.after);
    }
}

} // namespace
