/*
 * Drives the recorder through its periodic tick, Storage_StaticFile on the global RecUsr, and
 * checks the files, settings and logs it leaves under the test root. Tests write the fix, time,
 * settings or run flag to shared memory and then tick, as the recorder acts on them there. Frames
 * enter through RecordRawDataHandle, wait in a buffer and reach the file on a write-out or a
 * close. Mounts, free space and shell commands are scripted through the host layer. RecUsr,
 * onceDate and usb_state are global and outlive a test, so changes to them must be undone.
 */
#include "common/storage/storage.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timesync.h"
#include "module/battery/battery.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/test_root.h"

namespace {

// A board frame as the board-data thread hands it over: sync, a 28-byte
// header naming the log, a body whose bytes count up from seed, a CRC slot.
BinaryMsg Frame(uint16_t id, uint16_t body, uint8_t seed)
{
    BinaryMsg m;
    memset(&m, 0, sizeof(m));
    uint8_t *p = m.msg;
    p[0] = 0xAA;
    p[1] = 0x44;
    p[2] = 0x12;
    p[3] = 28;
    memcpy(p + 4, &id, 2);
    memcpy(p + 8, &body, 2);
    // The count runs on through the four CRC bytes, so they are filler and no real checksum.
    for (int i = 0; i < body + 4; i++)
        p[28 + i] = (uint8_t)(seed + i);
    m.header.msg_id = id;
    m.header.msg_len = body;
    // 28 header bytes, the body and 4 CRC bytes: a body of 300 gives a frame of 332.
    m.header.t_len = (uint16_t)(28 + body + 4);
    m.header.available = 1;
    return m;
}

// The length is given explicitly because frames contain zero bytes, at which a plain C string
// would end.
std::string Bytes(const BinaryMsg &m)
{
    return std::string((const char *)m.msg, m.header.t_len);
}

// SetUp leaves each condition for opening a set fulfilled: card mounted, clock valid, 12
// satellites, plenty of space and a plain folder name. A test then breaks just the condition it is
// about.
class RecorderTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        // Shared memory must exist before the settings, fix and time below can be stored in it.
        ASSERT_EQ(InitSharedMemory(), 0);
        MakeDirs("/mnt/mmc/mmcblk0");
        MakeDirs("/userdata/log");
        ASSERT_EQ(HostSetMounted("/mnt/mmc/mmcblk0", true), 0);
        // The device named in this df answer is the one RemountBetweenSets expects in the umount
        // and mount commands.
        HostScriptCommand("df", 0, "/dev/mmcblk0p9 7168000 100000 7068000 2% /mnt/mmc/mmcblk0\n");
        HostScriptSpace("/mnt/mmc/mmcblk0", 6500.0, 7000.0);
        char sn[15] = "A1B2";
        SetReceiverConfigParaToSharedMemory(ENTRY_SERIAL_NUMBER, sn);
        AntennaConfig ant;
        GetReceiverConfigParaFromSharedMemory(ENTRY_ANTENNA_INFO, &ant);
        memset(&ant, 0, sizeof(ant));
        snprintf(ant.CurAntType, sizeof(ant.CurAntType), "HX-CSX601A");
        ant.High = 1.5;
        SetReceiverConfigParaToSharedMemory(ENTRY_ANTENNA_INFO, &ant);
        RecordFileConfig cfg;
        memset(&cfg, 0, sizeof(cfg));
        snprintf(cfg.RecFolderName, sizeof(cfg.RecFolderName), "1-record1");
        cfg.FileType = FILE_TLB;
        cfg.RecDSPara.EPH[0].Interval = -1;
        cfg.RecFreeSpace = 6500.0;
        SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
        // Stands for a valid clock; with 0 here the tick refuses to open a set, as
        // ConditionsAndRefusedNames shows.
        onceDate = 1;
        SetFix(1, 12);
        // The time is hhmmss as a number, here 10:15:30. 3 May 2024 is day 31+29+31+30+3 = 124,
        // which gives the "124" and "1015" in kRaw.
        SetTime(2024, 5, 3, 101530.0f);
    }
    void TearDown() override
    {
        // The recorder is reset while the test root still exists, and because RecUsr would
        // otherwise carry its state into the next test.
        RecordReset();
        TestRoot::TearDown();
    }

    void SetFix(uint8_t status, uint16_t sats)
    {
        GGAInfo gga;
        memset(&gga, 0, sizeof(gga));
        gga.fix_status = status;
        gga.fix_satellite = sats;
        SetGNSSInfoToSharedMemory(ENTRY_GGA, &gga);
    }
    void SetTime(uint16_t year, uint8_t month, uint8_t day, float utc)
    {
        ZDAInfo zda;
        memset(&zda, 0, sizeof(zda));
        zda.year = year;
        zda.month = month;
        zda.day = day;
        zda.utc = utc;
        SetGNSSInfoToSharedMemory(ENTRY_ZDA, &zda);
    }
    RecordFileConfig Settings()
    {
        RecordFileConfig cfg;
        GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
        return cfg;
    }
    // Reads the settings, changes them and writes the whole struct back, so other fields survive.
    // The argument is a plain function pointer, so a lambda passed here cannot capture.
    void Edit(void (*fn)(RecordFileConfig *))
    {
        RecordFileConfig cfg = Settings();
        fn(&cfg);
        SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    }
    // Sets only the request flag; the files are opened or closed by the tick that follows.
    void Run(uint8_t on) { SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &on); }
    uint8_t RunFlag()
    {
        uint8_t v = 0;
        GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &v);
        return v;
    }
    // Returns 0 when the pass went well and -1 when a set was due but could not be opened.
    int Tick() { return Storage_StaticFile(&RecUsr); }
    // Starts a recording and opens its first set.
    void Open()
    {
        Run(1);
        ASSERT_EQ(Tick(), 0);
        ASSERT_EQ(RecUsr.StaticRecStatus.CreatFile_OK.load(), 1);
    }
    std::string Unit(const std::string &real) const { return real.substr(root_.size()); }

    // Builds the header expected for SetUp's date, serial number and antenna; a test that changes
    // one of these cannot use it.
    static std::string Header(const char *marker)
    {
        std::string h = "COMPASS COLLECTED DATA FILE\r\nver 55.0\r\nReceiverID:A1B2\r\nDate:2024/ 5/ 3\r\n";
        h += std::string("MarkerName:") + marker + "\r\nAntType:HX-CSX601A\r\nAntHigh:";
        std::string high = "1.500000\r\n";
        // The height text is a fixed 32-byte field: ten characters of "1.500000" with its line
        // end, then 22 zero bytes.
        high.resize(32, '\0');
        return h + high;
    }
};

const char kRaw[] = "/mnt/mmc/mmcblk0/1-record1/2024124/A1B21241015.tlb";

// The raw file holds the header, then exactly the recorded logs that came
// while a fix was reported, in order and whole.
TEST_F(RecorderTest, RawSetNamesHeaderAndFrames)
{
    Open();
    EXPECT_EQ(RecUsr.tlb.f_name, std::string(kRaw));
    struct stat st;
    ASSERT_EQ(PlatStat("/mnt/mmc/mmcblk0/1-record1/2024124", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadFile(kRaw), Header("A1B2"));

    // Logs 140, 41 and 723 are recorded. Log 42 is accepted with 0 as well but must not appear in
    // the file.
    BinaryMsg kept1 = Frame(140, 300, 1), other = Frame(42, 72, 2), kept2 = Frame(41, 100, 3);
    BinaryMsg nofix = Frame(140, 300, 4), kept3 = Frame(723, 80, 5);
    EXPECT_EQ(RecordRawDataHandle(&kept1), 0);
    EXPECT_EQ(RecordRawDataHandle(&other), 0);
    EXPECT_EQ(RecordRawDataHandle(&kept2), 0);
    SetFix(0, 0);
    // A tick runs between each change of fix and the next frame, so that the recorder has seen the
    // new status before it decides on that frame.
    Tick();
    RecordRawDataHandle(&nofix);
    SetFix(1, 12);
    Tick();
    RecordRawDataHandle(&kept3);
    EXPECT_EQ(RecordRawDataHandle(nullptr), -1);
    // Stopping is what brings the buffered frames to disk here: the tick after Run(0) writes them
    // out, closes the file and clears its name, so the content is compared only afterwards.
    Run(0);
    Tick();
    EXPECT_EQ(RecUsr.StaticRecStatus.CurRecState.load(), 0);
    EXPECT_EQ(RecUsr.tlb.f_name[0], '\0');
    EXPECT_EQ(ReadFile(kRaw), Header("A1B2") + Bytes(kept1) + Bytes(kept2) + Bytes(kept3));
}

TEST_F(RecorderTest, StationNameMarkerAndRinexSet)
{
    Edit([](RecordFileConfig *c) {
        snprintf(c->StationName, sizeof(c->StationName), "ST1_a-very-long-station-name30");
        c->FileType = FILE_RINEX2;
    });
    // 18 December 2009 is day 352, so the stem is A1B2 + 352 + 2307 and the extensions start with
    // the year, 09. The station name takes the place of the day folder.
    SetTime(2009, 12, 18, 230712.0f);
    Open();
    EXPECT_EQ(FileNames("/mnt/mmc/mmcblk0/1-record1/ST1_a-very-long-station-name30"),
              (std::vector<std::string>{"A1B23522307.09C", "A1B23522307.09G", "A1B23522307.09L", "A1B23522307.09N",
                                        "A1B23522307.09O"}));
    // The meteorological file has its name prepared but is not among the files listed above, so it
    // has not been created at this point.
    EXPECT_EQ(std::string(RecUsr.met.f_name),
              "/mnt/mmc/mmcblk0/1-record1/ST1_a-very-long-station-name30/A1B23522307.09M");
    Run(0);
    Tick();

    // The marker text is cut to 31 characters.
    Edit([](RecordFileConfig *c) { c->FileType = FILE_TLB; });
    SetTime(2024, 5, 3, 101530.0f);
    Open();
    // The 31 characters include the 11 of "MarkerName:", which leaves 20 for the name. The folder
    // keeps the full 30.
    EXPECT_EQ(ReadFile("/mnt/mmc/mmcblk0/1-record1/ST1_a-very-long-station-name30/A1B21241015.tlb"),
              Header("ST1_a-very-long-stat"));
}

// A stop and a start within one minute open new files next to the old ones.
TEST_F(RecorderTest, SameMinuteNeverTruncatesAnEarlierSet)
{
    Open();
    BinaryMsg f = Frame(140, 200, 9);
    RecordRawDataHandle(&f);
    Run(0);
    Tick();
    std::string first = ReadFile(kRaw);
    ASSERT_EQ(first, Header("A1B2") + Bytes(f));
    // The time has not moved since the first set, so the plain name is taken and the new set gets
    // "_2", the one after it "_3".
    Open();
    EXPECT_EQ(RecUsr.tlb.f_name, std::string("/mnt/mmc/mmcblk0/1-record1/2024124/A1B21241015_2.tlb"));
    Run(0);
    Tick();
    Open();
    EXPECT_EQ(RecUsr.tlb.f_name, std::string("/mnt/mmc/mmcblk0/1-record1/2024124/A1B21241015_3.tlb"));
    EXPECT_EQ(ReadFile(kRaw), first);
}

// Nothing opens without the clock, the mount, four satellites and plain names;
// nothing is created outside the record folder.
TEST_F(RecorderTest, ConditionsAndRefusedNames)
{
    FakeClock::Install();
    Run(1);
    SetFix(1, 3);
    EXPECT_EQ(Tick(), -1);
    // From here each step breaks a single condition: four satellites are enough, so the next
    // refusal is due to onceDate and the one after it to the mount.
    SetFix(1, 4);
    onceDate = 0;
    EXPECT_EQ(Tick(), -1);
    onceDate = 1;
    HostSetMounted("/mnt/mmc/mmcblk0", false);
    EXPECT_EQ(Tick(), -1);
    EXPECT_EQ(RecUsr.StaticRecStatus.CreatFile_OK.load(), 0);
    EXPECT_TRUE(FileNames("/mnt/mmc/mmcblk0").empty());
    EXPECT_NE(Logs().find("/mnt/mmc/mmcblk0 is not mounted"), std::string::npos);
    HostSetMounted("/mnt/mmc/mmcblk0", true);

    // Besides separators, dots and a blank, the list holds a 32-character name; the 30-character
    // one in StationNameMarkerAndRinexSet is accepted.
    for (const char *bad : {"../../app", "a/b", "..", "with space", "x1234567890123456789012345678901"}) {
        RecordFileConfig cfg = Settings();
        snprintf(cfg.StationName, sizeof(cfg.StationName), "%s", bad);
        SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
        // Two seconds of fake time pass before each attempt, so a refusal cannot come merely from
        // trying again too soon.
        FakeClock::mono_ms += 2000;
        EXPECT_EQ(Tick(), -1) << bad;
    }
    EXPECT_TRUE(FileNames("/mnt/mmc/mmcblk0").empty());
    EXPECT_TRUE(FileNames("/app").empty());
    EXPECT_NE(Logs().find("station name refused"), std::string::npos);
    FakeClock::mono_ms += 2000;
    // A refused name does not block the recorder for good: once the setting is valid the next tick
    // opens a set, with the run flag still on.
    Edit([](RecordFileConfig *c) { snprintf(c->StationName, sizeof(c->StationName), "ok"); });
    EXPECT_EQ(Tick(), 0);
    FakeClock::Uninstall();
}

// The interval is in hours, but a fraction is read as minutes: 0.15 is 15 minutes and 0.75 is 75
// minutes. 24 means daily and 0 means no splitting. opened and at are times as hhmmss.
struct SplitCase {
    double interval;
    float opened;
    float at;
    int flushed; // daily: the set was written out once
    int split;
};

class RecorderSplitTest : public RecorderTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(RecorderSplitTest, Tick)
{
    const SplitCase &c = GetParam();
    // Static, because the lambda given to Edit must not capture and can still name a static
    // variable.
    static double interval;
    interval = c.interval;
    Edit([](RecordFileConfig *cfg) { cfg->RecInterval = interval; });
    SetTime(2024, 5, 3, c.opened);
    Open();
    RecUsr.oFileExistFlag = (uint8_t)c.flushed;
    // A tick time smaller than the opening time means that midnight has passed, so the date moves
    // to 4 May.
    SetTime(2024, 5, c.at < c.opened ? 4 : 3, c.at);
    Tick();
    // The tick that splits only closes the old set, which is why the flag reads 0 until the next
    // tick.
    EXPECT_EQ(RecUsr.StaticRecStatus.CreatFile_OK.load(), c.split ? 0 : 1);
    if (c.split) {
        Tick(); // the next tick opens the next set with its own time
        EXPECT_EQ(RecUsr.StaticRecStatus.CreatFile_OK.load(), 1);
        // Dropping the seconds gives the expected start: 103005 / 100 is 1030, that is hour 10 and
        // minute 30.
        int hhmm = (int)c.at / 100;
        EXPECT_EQ(RecUsr.StartHour * 100 + RecUsr.StartMinute, hhmm);
    }
}

// Splits fall on clock boundaries and ignore the opening seconds: a 15-minute set opened at
// 10:15:30 splits at 10:30:00. The boundary holds for a short window, in the minute cases through
// second 5 but not 6, in the hourly and daily ones through second 3 but not 4. Whole hours count
// by the clock, so 2.0 from 10:15 splits at 12:00. A daily set opened at 00:00:01 is still inside
// the midnight window at 00:00:02 and splits there only if it was written out before.
INSTANTIATE_TEST_SUITE_P(
    Intervals, RecorderSplitTest,
    ::testing::Values(
        // 15 minutes
        SplitCase{0.15, 101530, 102959, 0, 0}, SplitCase{0.15, 101530, 103000, 0, 1},
        SplitCase{0.15, 101530, 103005, 0, 1}, SplitCase{0.15, 101530, 103006, 0, 0},
        SplitCase{0.15, 105000, 110500, 0, 1}, SplitCase{0.15, 235000, 0, 0, 1},
        SplitCase{0.15, 235000, 1, 0, 1},
        // minutes over more than one hour change (a value the web process may write)
        SplitCase{0.75, 104500, 115959, 0, 0}, SplitCase{0.75, 104500, 120000, 0, 1},
        // hours
        SplitCase{1.0, 101500, 105959, 0, 0}, SplitCase{1.0, 101500, 110000, 0, 1},
        SplitCase{1.0, 101500, 110004, 0, 0}, SplitCase{2.0, 101500, 110000, 0, 0},
        SplitCase{2.0, 101500, 120003, 0, 1}, SplitCase{1.0, 231500, 0, 0, 1},
        // daily
        SplitCase{24.0, 53000, 120000, 0, 0}, SplitCase{24.0, 53000, 0, 0, 1}, SplitCase{24.0, 53000, 3, 0, 1},
        SplitCase{24.0, 53000, 4, 0, 0}, SplitCase{24.0, 1, 2, 0, 0}, SplitCase{24.0, 1, 2, 1, 1},
        // never
        SplitCase{0, 101500, 0, 0, 0}, SplitCase{0, 101500, 110000, 0, 0}));

// A set is written out at the threshold or 10 s after its oldest byte, in
// one write; a frame that does not fit whole is dropped, never cut.
TEST_F(RecorderTest, WriteOutBySizeAndAge)
{
    // The fake clock goes in before Open so that the age of the buffered bytes is measured on it
    // alone.
    FakeClock::Install();
    Open();
    size_t header = Header("A1B2").size();
    BinaryMsg f = Frame(140, 1000, 7);
    RecordRawDataHandle(&f);
    Tick();
    EXPECT_EQ(ReadFile(kRaw).size(), header);
    // The frame is 9999 ms old at the next tick and stays buffered; one more millisecond makes it
    // 10 s and it is written.
    FakeClock::mono_ms += 9999;
    Tick();
    EXPECT_EQ(ReadFile(kRaw).size(), header);
    FakeClock::mono_ms += 1;
    Tick();
    EXPECT_EQ(ReadFile(kRaw), Header("A1B2") + Bytes(f));

    // Up to one byte below the threshold: held; one more frame: written.
    BinaryMsg big = Frame(140, 7000, 1);
    size_t held = 0;
    // Fills up with frames of 7032 bytes as long as the total stays below the threshold. Time
    // stands still, so only size can cause a write.
    while (held + big.header.t_len <= RECORD_FLUSH_LEN - 1) {
        RecordRawDataHandle(&big);
        held += big.header.t_len;
    }
    // The filler brings the total to exactly RECORD_FLUSH_LEN - 1. The 32 bytes taken off are its
    // own header and CRC, so the space left must be at least that large.
    BinaryMsg fill = Frame(140, (uint16_t)(RECORD_FLUSH_LEN - 1 - held - 32), 3);
    RecordRawDataHandle(&fill);
    Tick();
    EXPECT_EQ(ReadFile(kRaw).size(), header + f.header.t_len);
    RecordRawDataHandle(&f);
    Tick();
    // The frame that crosses the threshold is written together with the held bytes and does not
    // start a new buffer.
    EXPECT_EQ(ReadFile(kRaw).size(), header + f.header.t_len + RECORD_FLUSH_LEN - 1 + f.header.t_len);
    FakeClock::Uninstall();

    // A half that cannot take a frame whole drops it.
    RecStreamInfo *s = &RecUsr.tlb;
    // Appends directly and without a tick, so nothing empties the half while it fills; the loop
    // ends at the first refused frame.
    while (RecStreamAppend(s, big.msg, big.header.t_len) == 0) {
    }
    EXPECT_EQ(s->dropped, 1u);
    EXPECT_LE(s->Half[s->cur].w_index, RECORD_BUF_LEN);
    // A remainder of 0 shows that the refused frame left no partial bytes behind.
    EXPECT_EQ(s->Half[s->cur].w_index % big.header.t_len, 0u);
    Run(0);
    Tick();
    EXPECT_NE(Logs().find("did not fit the buffer"), std::string::npos);
}

// Imitates a full disk: nothing is written and errno says why.
size_t FailingWrite(const void *, size_t, FILE *)
{
    errno = ENOSPC;
    return 0;
}

TEST_F(RecorderTest, WriteErrorStopsTheRecording)
{
    Open();
    Edit([](RecordFileConfig *c) { c->RecDSPara.Switch.Enable = 1; });
    // The hook is set after Open, so the header is written normally and the first write to fail is
    // that of the buffered frame.
    RecordSetWriteHook(FailingWrite);
    BinaryMsg f = Frame(140, 300, 1);
    RecordRawDataHandle(&f);
    // This call makes the write fail; the tick after it is expected to have stopped the recording
    // and closed the file.
    Storage_WriteFile2StorageDevice(&RecUsr);
    Tick();
    EXPECT_EQ(RunFlag(), 0);
    RecordFileConfig cfg = Settings();
    // The schedule switch is turned off and the mode set to manual along with the run flag, so
    // that the schedule does not start the recording again.
    EXPECT_EQ(cfg.RecDSPara.Switch.Enable, 0);
    EXPECT_EQ(cfg.RecMode, MANUAL_REC);
    EXPECT_EQ(RecUsr.tlb.fp, nullptr);
    EXPECT_NE(Logs().find("record write to " + std::string(kRaw) + " failed"), std::string::npos);
    Tick();
    EXPECT_EQ(RecUsr.StaticRecStatus.CurRecState.load(), 0);
}

// Writes correctly but takes half a second, which keeps the closing thread inside a write while
// the board and tick threads run on.
size_t SlowWrite(const void *data, size_t len, FILE *fp)
{
    usleep(500000);
    return fwrite(data, 1, len, fp);
}

// Restart, shutdown and factory reset close the set from their own threads
// while frames keep coming: what was appended before a close is in the file,
// whole and in order, and no write reaches a closed handle.
TEST_F(RecorderTest, ClosingFromOtherThreadsLosesNothingBuffered)
{
    for (int round = 0; round < 4; round++) {
        // The previous round closed the files with the run flag still on, so the ticker may have
        // opened a new set; it is ended before the next round.
        if (round > 0) {
            Run(0);
            Tick();
        }
        // Each round starts a minute later, 10:15 to 10:18, and so gets a file name of its own.
        SetTime(2024, 5, 3, 101530.0f + 100 * round);
        Open();
        // The name is copied now because the ticker may open another set after the close and
        // overwrite f_name.
        std::string path = RecUsr.tlb.f_name;
        std::atomic<bool> stop{false};
        std::atomic<int> appended{0};
        std::string sent;
        std::thread board([&] {
            for (int i = 0; !stop; i++) {
                BinaryMsg f = Frame(140, (uint16_t)(100 + i % 50), (uint8_t)i);
                RecordRawDataHandle(&f);
                sent += Bytes(f);
                // Updated only after the frame has been handed over, so the value is a lower bound
                // of what the recorder holds. The string itself belongs to this thread until it is
                // joined.
                appended = (int)sent.size();
                usleep(50);
            }
        });
        std::thread ticker([&] {
            while (!stop) {
                Tick();
                usleep(1000);
            }
        });
        usleep(20000);
        // Read before the closer starts: at least this many bytes must be in the file afterwards.
        int before = appended.load();
        if (round == 3)
            RecordSetWriteHook(SlowWrite);
        std::thread closer([] { Storage_CloseFile(&RecUsr); });
        closer.join();
        RecordSetWriteHook(nullptr);
        stop = true;
        board.join();
        ticker.join();
        std::string got = ReadFile(path.c_str());
        std::string head = Header("A1B2");
        ASSERT_GE(got.size(), head.size());
        got = got.substr(head.size());
        EXPECT_GE((int)got.size(), before) << round;
        // More frames may get in before the close takes effect, so the length is open, but the
        // content must be an unbroken start of what was sent.
        EXPECT_EQ(got, sent.substr(0, got.size())) << round;
    }
}

// ---- disk space ----

class SpaceTest : public RecorderTest {
protected:
    // A file of the record folder with its time.
    void Put(const std::string &unit, time_t mtime)
    {
        WriteFile(unit.c_str(), "x");
        struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, Real(unit.c_str()).c_str(), ts, 0);
    }
    bool Exists(const std::string &unit)
    {
        // Uses lstat so that a symbolic link counts as existing by itself, whatever its target.
        struct stat st;
        return PlatLstat(unit.c_str(), &st) == 0;
    }
};

TEST_F(SpaceTest, LowSpaceWithoutCircularStopsTheRecording)
{
    Open();
    Edit([](RecordFileConfig *c) {
        c->RecDSPara.Switch.Enable = 1;
        // 50 MiB counts as low. Circular recording is off from SetUp, so the recorder has to stop
        // where it could otherwise delete.
        c->RecFreeSpace = 50.0;
    });
    Tick();
    EXPECT_EQ(RunFlag(), 0);
    RecordFileConfig cfg = Settings();
    EXPECT_EQ(cfg.RecDSPara.Switch.Enable, 0);
    EXPECT_EQ(cfg.RecMode, MANUAL_REC);
    EXPECT_EQ(RecUsr.tlb.fp, nullptr);
}

TEST_F(SpaceTest, CircularDeletesTheOldestSetOverAllStations)
{
    const std::string f = "/mnt/mmc/mmcblk0/1-record1/";
    // The times set the order of deletion: the link at 100, ST3 at 500, ST.2 at 800, then "_2" at
    // 900. Files that differ only in the last letter form one set and go together.
    Put(f + "ST1/A1B23521000.09O", 1000);
    Put(f + "ST1/A1B23521000.09N", 1100);
    Put(f + "ST1/A1B23521000_2.09O", 900);
    Put(f + "ST1/A1B23521100.09O", 3000);
    Put(f + "ST.2/A1B23521000.09O", 800); // another station: never touched
    Put(f + "ST3/A1B23520900.09O", 500);
    Put(f + "ST3/A1B23520900.09N", 600);
    MakeDirs("/outside");
    WriteFile("/outside/keep.txt", "keep");
    ASSERT_EQ(symlink(Real("/outside").c_str(), Real((f + "ST4").c_str()).c_str()), 0);
    ASSERT_EQ(symlink(Real("/outside/keep.txt").c_str(), Real((f + "ST1/A1B23520800.09O").c_str()).c_str()), 0);
    struct timespec old[2] = {{100, 0}, {100, 0}};
    // Ages the link itself; without the flag the time would be set on keep.txt and the link would
    // count as new.
    utimensat(AT_FDCWD, Real((f + "ST1/A1B23520800.09O").c_str()).c_str(), old, AT_SYMLINK_NOFOLLOW);
    Edit([](RecordFileConfig *c) {
        c->FileType = FILE_RINEX;
        c->RecCircular = 1;
    });

    double free_mib = 40;
    // Each call deletes one set and then reads the free space again. It returns 1 while the new
    // figure is still low, as 45 is, and 0 once there is enough.
    HostScriptSpace("/mnt/mmc/mmcblk0", 45.0, 7000.0);
    // The oldest entry is the link: it goes, its target stays.
    EXPECT_EQ(RecUsrFreeSpaceOversizeHandle(&RecUsr, &free_mib), 1);
    EXPECT_FALSE(Exists(f + "ST1/A1B23520800.09O"));
    EXPECT_EQ(ReadFile("/outside/keep.txt"), "keep");
    // ST3's set, then the directory it leaves empty.
    RecUsrFreeSpaceOversizeHandle(&RecUsr, &free_mib);
    EXPECT_FALSE(Exists(f + "ST3"));
    // ST.2's set: its station directory goes too, ST1 keeps "_2".
    RecUsrFreeSpaceOversizeHandle(&RecUsr, &free_mib);
    EXPECT_FALSE(Exists(f + "ST.2"));
    EXPECT_TRUE(Exists(f + "ST1/A1B23521000_2.09O"));
    HostScriptSpace("/mnt/mmc/mmcblk0", 60.0, 7000.0);
    // free_mib still holds the low figure from the call before, so one more set is deleted before
    // the new reading of 60 ends the cleanup.
    EXPECT_EQ(RecUsrFreeSpaceOversizeHandle(&RecUsr, &free_mib), 0);
    // "_2" was made later by its name but has the older file time, and the time decides.
    EXPECT_FALSE(Exists(f + "ST1/A1B23521000_2.09O"));
    EXPECT_TRUE(Exists(f + "ST1/A1B23521000.09O"));
    EXPECT_TRUE(Exists(f + "ST1/A1B23521000.09N"));
    EXPECT_EQ(free_mib, 60.0);
    EXPECT_EQ(Settings().RecFreeSpace, 60.0);
    EXPECT_EQ(ReadFile("/outside/keep.txt"), "keep");
}

// The open set is the oldest: it is closed and deleted, and a later tick
// opens the next.
TEST_F(SpaceTest, CircularDeletesTheOpenSetAndReopens)
{
    Edit([](RecordFileConfig *c) { c->RecCircular = 1; });
    Open();
    std::string first = RecUsr.tlb.f_name;
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    // The open file is made older than the one added below, so that it is the first to be deleted.
    utimensat(AT_FDCWD, Real(first.c_str()).c_str(), old, 0);
    Put("/mnt/mmc/mmcblk0/1-record1/2024124/A1B21241200.tlb", 2000);
    HostScriptSpace("/mnt/mmc/mmcblk0", 40.0, 7000.0);
    // The tick judges by the stored figure, while the scripted space is what is read after a
    // deletion; both are set so that they agree.
    Edit([](RecordFileConfig *c) { c->RecFreeSpace = 40.0; });
    Tick();
    EXPECT_EQ(RecUsr.StaticRecStatus.CreatFile_OK.load(), 0);
    EXPECT_FALSE(Exists(first));
    EXPECT_TRUE(Exists("/mnt/mmc/mmcblk0/1-record1/2024124/A1B21241200.tlb"));
    HostScriptSpace("/mnt/mmc/mmcblk0", 500.0, 7000.0);
    Edit([](RecordFileConfig *c) { c->RecFreeSpace = 500.0; });
    SetTime(2024, 5, 3, 101700.0f);
    Tick();
    EXPECT_EQ(RecUsr.StaticRecStatus.CreatFile_OK.load(), 1);
    EXPECT_EQ(std::string(RecUsr.tlb.f_name), "/mnt/mmc/mmcblk0/1-record1/2024124/A1B21241017.tlb");
}

TEST_F(SpaceTest, SpaceFiguresAndMaxSpace)
{
    Edit([](RecordFileConfig *c) { c->RecMaxSpace = 4088; });
    HostScriptSpace("/mnt/mmc/mmcblk0", 100.0, 150.0);
    MMCSpaceToMonitor();
    // A card total of 150 does not replace the stored maximum, although it is reported as the
    // total; 7000.6 further down does and is cut to 7000.
    EXPECT_EQ(Settings().RecMaxSpace, 4088u);
    float all = 0, free_mib = 0;
    GetMonitorParaFromSharedMemory(ENTRY_ALL_SPACE, &all);
    GetMonitorParaFromSharedMemory(ENTRY_FREE_SPACE, &free_mib);
    EXPECT_EQ(all, 150.0f);
    EXPECT_EQ(free_mib, 100.0f);
    HostScriptSpace("/mnt/mmc/mmcblk0", 6500.0, 7000.6);
    MMCSpaceToMonitor();
    EXPECT_EQ(Settings().RecMaxSpace, 7000u);
    EXPECT_EQ(Settings().RecFreeSpace, 6500.0);
}

// Between sets the partition is unmounted plainly and mounted again only
// when it is gone; a computer holding the USB device stops all of it.
TEST_F(SpaceTest, RemountBetweenSets)
{
    HostClearCommandLog();
    ProtectFile();
    // Here the mountpoint check reports the card as still mounted, so no mount command follows.
    EXPECT_EQ(HostCommandLog(), (std::vector<std::string>{"umount /dev/mmcblk0p9", "mountpoint /mnt/mmc/mmcblk0/"}));
    // Exit code 1 makes the card and then the FTP folder look unmounted, and each check must be
    // followed by its own mount.
    HostScriptCommand("mountpoint /mnt/mmc/mmcblk0/", 1, "/mnt/mmc/mmcblk0/ is not a mountpoint\n");
    HostScriptCommand("mountpoint /userdata/ftp/1-record1", 1, "/userdata/ftp/1-record1 is not a mountpoint\n");
    HostClearCommandLog();
    ProtectFile();
    EXPECT_EQ(HostCommandLog(),
              (std::vector<std::string>{"umount /dev/mmcblk0p9", "mountpoint /mnt/mmc/mmcblk0/",
                                        "mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0/", "mountpoint /userdata/ftp/1-record1",
                                        "mount /mnt/mmc/mmcblk0/1-record1 /userdata/ftp/1-record1"}));
    usb_state = USB_STATE_CONFIGURED;
    Open();
    // Cleared after Open so that only the commands of the closing tick are examined. The search
    // for "mount" also catches umount and mountpoint.
    HostClearCommandLog();
    Run(0);
    Tick();
    for (const std::string &c : HostCommandLog())
        EXPECT_EQ(c.find("mount"), std::string::npos) << c;
    // usb_state is a global, so it is put back for the tests that follow.
    usb_state = USB_STATE_DISCONNECTED;
}

TEST_F(SpaceTest, EraseEmptiesTheRootWithoutFollowingLinks)
{
    // The run flag is set first so that the 0 at the end shows that erasing stops the recording.
    Run(1);
    Put("/mnt/mmc/mmcblk0/1-record1/ST1/a.tlb", 1000);
    Put("/mnt/mmc/mmcblk0/.hidden", 1000);
    WriteFile("/app/keep.txt", "keep");
    // The link leads out of the card to a folder with a file; erasing must remove the link and
    // leave that file alone.
    ASSERT_EQ(symlink(Real("/app").c_str(), Real("/mnt/mmc/mmcblk0/1-record1/ST1/app").c_str()), 0);
    EXPECT_EQ(Storage_DeviceFormat(), 0);
    // The record folder is gone as a whole, while the hidden entry in the root is kept.
    EXPECT_EQ(FileNames("/mnt/mmc/mmcblk0"), (std::vector<std::string>{".hidden"}));
    EXPECT_EQ(ReadFile("/app/keep.txt"), "keep");
    EXPECT_EQ(RunFlag(), 0);
}

TEST(RecorderDays, DayOfYear)
{
    EXPECT_EQ(GetDayofYear(2024, 12, 31), 366);
    EXPECT_EQ(GetDayofYear(2023, 12, 31), 365);
    EXPECT_EQ(GetDayofYear(2009, 12, 18), 352);
    // 2000 is divisible by 400 and a leap year, so 1 March is 31+29+1 = 61; 1900 is not, which
    // gives 60.
    EXPECT_EQ(GetDayofYear(2000, 3, 1), 61);
    EXPECT_EQ(GetDayofYear(1900, 3, 1), 0 + 60);
    // Month 13, day 32 and the year 2051 are out of range and give 0, which is no valid day
    // number.
    EXPECT_EQ(GetDayofYear(2024, 13, 1), 0);
    EXPECT_EQ(GetDayofYear(2051, 1, 1), 0);
    EXPECT_EQ(GetDayofYear(2024, 1, 32), 0);
}

} // namespace
