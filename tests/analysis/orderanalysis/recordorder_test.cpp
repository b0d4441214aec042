/*
 * Sends record commands in as text lines and checks what comes out: controller replies, bytes
 * written to the board, shared-memory items and files under a private root. Run calls one handler
 * and returns its result, while Dispatch goes through the command table, which adds its own
 * acknowledgement after the handler's reply. Settings move in two steps: set datarecord fills a
 * pending record, and start copies it into the live configuration and the config file. Replies and
 * port output are used up by reading, so a step has to drain what came before it. The ports,
 * shared memory and partition size are process-wide and are prepared again for each test.
 */
#include "analysis/orderanalysis/recordorder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/config/configfile.h"
#include "common/connect/connect.h"
#include "common/message/frame_check.h"
#include "common/storage/recordmsg.h"
#include "common/storage/storage.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/record_frames.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

// Partition size in MiB that Capacity reports. Tests change it while running, and SetUp puts it
// back to 7000.
float g_capacity_mib = 7000;

// Answers in place of statvfs for whatever path is asked. With 1024-byte blocks, 7000 MiB becomes
// 7000 * 1024 = 7168000 blocks.
int Capacity(const char *, struct statvfs *st)
{
    memset(st, 0, sizeof(*st));
    st->f_bsize = st->f_frsize = 1024;
    st->f_blocks = (fsblkcnt_t)(g_capacity_mib * 1024);
    // Half the partition counts as free, 3500 MiB by default. The refusal in
    // NoStartWithoutSpaceUnlessCircular therefore comes from the stored RecFreeSpace and not from
    // this figure.
    st->f_bavail = st->f_bfree = st->f_blocks / 2;
    return 0;
}

// A Bluetooth controller whose replies stay in the reply queue, the board's
// data port and the service port as pseudo-terminals.
class RecordOrderTest : public TestRoot {
protected:
    void SetUp() override
    {
        // The base class goes first because the folders and device nodes below are made under its
        // root.
        TestRoot::SetUp();
        InitSharedMemory();
        MakeDirs("/app");
        MakeDirs("/userdata/log");
        MakeDirs(RECORD_ROOT "/" RECORD_DEFAULT_FOLDER);
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 921600), 0);
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
        // Makes Bluetooth the connected controller, so that answers to SOURCE_BT lines land in the
        // queue DrainReplies empties.
        ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
        uint8_t link = DATALINK_NTRIP_CLIENT;
        SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
        g_capacity_mib = 7000;
        PlatSetStatvfsHook(Capacity);
        RecordFileConfig cfg;
        // Clears padding as well as fields, since some tests compare whole RecordFileConfig
        // structures with memcmp.
        memset(&cfg, 0, sizeof(cfg));
        strcpy(cfg.RecFolderName, RECORD_DEFAULT_FOLDER);
        // Enough stored free space for a start to be accepted; one test lowers it to 49.9 to get a
        // refusal.
        cfg.RecFreeSpace = 6500;
        SetConfig(cfg);
        // Throws away anything queued during set-up, so the first reply a test reads belongs to
        // its own command.
        DrainReplies();
    }
    void TearDown() override
    {
        // Disconnecting before the drain means that anything it queues is dropped too and cannot
        // reach the next test.
        SetDisConnectType(CONNECT_TYPE_BT);
        DrainReplies();
        // A process-wide flag that RecordInfoOnTheServicePort raises; left set, it would carry
        // over into later tests.
        RecUsr.StaticRecStatus.CreatFile_OK = 0;
        CloseUnitPort(&data_, &GNSSCOM2Info);
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        TestRoot::TearDown();
    }
    // Handlers take a writable line and may cut it into fields in place, so each call gets its own
    // terminated copy. The length passed leaves out the terminator. The source is fixed to
    // Bluetooth, which sends the replies to the queue.
    static int Run(RegisterCallback handler, const std::string &text)
    {
        std::vector<char> line(text.begin(), text.end());
        line.push_back('\0');
        return handler(line.data(), (int)text.size(), SOURCE_BT);
    }
    // Same copying as Run, but through OrderAnalysis, so command matching, the acknowledgement and
    // bridging take part. It returns nothing; callers judge by the effects.
    static void Dispatch(const std::string &text, Source_E source = SOURCE_BT)
    {
        std::vector<char> line(text.begin(), text.end());
        line.push_back('\0');
        OrderAnalysis(line.data(), (int)text.size(), source);
    }
    static RecordFileConfig Config()
    {
        RecordFileConfig cfg;
        GetReceiverConfigParaFromSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
        return cfg;
    }
    static void SetConfig(const RecordFileConfig &cfg)
    {
        SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    }
    static uint8_t RunFlag()
    {
        // Starts at a value that is neither 0 nor 1, so a read that fills nothing cannot pass for
        // stopped or recording.
        uint8_t run = 0xFF;
        GetMonitorParaFromSharedMemory(ENTRY_RECORD_STATE, &run);
        return run;
    }
    // Copy of the settings that set datarecord has accepted, whether or not a start has applied
    // them. Compare with Config, which reads the live ones.
    static RecordFileConfig Pending()
    {
        RecordFileConfig t;
        RecordOrderPending(&t);
        return t;
    }
    // The statuses of the record replies sent; every frame checked.
    static std::vector<int> Statuses(int id)
    {
        std::vector<int> out;
        std::string rest;
        // Bytes that do not form a frame end up in rest. A text reply such as ORDER_OK_TEXT would
        // fail the check at the end, so this suits handlers called through Run.
        for (const RecFrame &f : RecFramesCut(DrainReplies(), &rest)) {
            EXPECT_EQ(f.id, id);
            EXPECT_TRUE(f.header_ok && f.crc_ok);
            EXPECT_EQ(f.payload.size(), 5u);
            // The payload is one status byte followed by four zero bytes.
            EXPECT_EQ(f.payload.substr(1), std::string(4, '\0'));
            // Going through uint8_t keeps a status above 127 from turning negative where char is
            // signed.
            out.push_back((uint8_t)f.payload[0]);
        }
        EXPECT_TRUE(rest.empty()) << rest;
        return out;
    }
    // Builds the line with the second and seventh fields fixed at 0. SetLine("STA1", "1", "15",
    // "4", "0", "1") gives "set datarecord STA1 0 1 15 4 0 0 1". An empty argument leaves two
    // spaces side by side, which is an empty field.
    static std::string SetLine(const std::string &station, const std::string &sample, const std::string &minutes,
                               const std::string &type, const std::string &circular, const std::string &mode)
    {
        return "set datarecord " + station + " 0 " + sample + " " + minutes + " " + type + " " + circular + " 0 " +
               mode + "\r\n";
    }
    // Reading takes the bytes off the pseudo-terminal, so each call shows what was sent since the
    // previous one. An empty result means nothing arrived within the wait.
    std::string Board() { return SimReadFor(data_.master, 60); }
    std::string Usb() { return SimReadFor(usb_.master, 60); }
    // Uses lstat so that a symbolic link counts as itself. The delete test needs to see the link
    // gone while its target stays.
    bool Exists(const char *unit) const
    {
        struct stat st;
        return lstat(Real(unit).c_str(), &st) == 0;
    }
    SimPty data_, usb_;
};

// One set datarecord line and the pending values it should produce. When ok is false the remaining
// members are not compared.
struct SetCase {
    std::string line;
    bool ok;
    // Sampling in one signed byte: periods under a second become samples per second, so 0.2 gives
    // 5, and periods from one second up become negative seconds, so 5 gives -5. Zero stays 0.
    // Neither 300 seconds nor 0.001 (1000 per second) fits the byte, and both are refused.
    int8_t rate;
    // Hours before the decimal point and minutes as hundredths: 15 minutes is 0.15, 59 is 0.59, 60
    // is 1.0 and 1440 is 24.0. It is not a fraction of an hour, and 90 minutes is refused.
    double interval;
    uint8_t type, circular, mode;
};

// Fills the expected values with zeros; the loop leaves a refused case before it would compare
// them.
SetCase Refused(const std::string &line)
{
    return SetCase{line, false, 0, 0, 0, 0, 0};
}

// Checks that a line is either stored whole in its translated form or refused without touching
// what was pending.
TEST_F(RecordOrderTest, SetDataRecordStoresOnlyWhatItCan)
{
    const std::string base = SetLine("BASE", "1", "15", "4", "0", "1");
    // Each refused line spoils one field of an otherwise acceptable line, or drops the last field,
    // so the refusal can be put down to that field. Among the accepted ones, type 3 is stored as 2
    // and mode 7 as AUTO_REC. Numbers must be clean to the end: 15x is refused and not read as 15.
    const SetCase cases[] = {
        {SetLine("STA1", "1", "15", "4", "0", "1"), true, -1, 0.15, 4, 0, AUTO_REC},
        {SetLine("STA1", "1", "30", "1", "0", "0"), true, -1, 0.30, 1, 0, MANUAL_REC},
        {SetLine("STA1", "1", "59", "1", "0", "0"), true, -1, 0.59, 1, 0, MANUAL_REC},
        {SetLine("STA1", "1", "60", "2", "1", "7"), true, -1, 1.0, 2, 1, AUTO_REC},
        {SetLine("STA1", "1", "1440", "4", "0", "0"), true, -1, 24.0, 4, 0, MANUAL_REC},
        {SetLine("STA1", "1", "0", "4", "0", "0"), true, -1, 0, 4, 0, MANUAL_REC},
        {SetLine("STA1", "0.2", "15", "4", "0", "0"), true, 5, 0.15, 4, 0, MANUAL_REC},
        {SetLine("STA1", "5", "15", "4", "0", "0"), true, -5, 0.15, 4, 0, MANUAL_REC},
        {SetLine("STA1", "0", "15", "4", "0", "0"), true, 0, 0.15, 4, 0, MANUAL_REC},
        {SetLine("STA1", "1", "15", "3", "0", "0"), true, -1, 0.15, 2, 0, MANUAL_REC},
        {SetLine("sta_1-B", "1", "15", "1", "0", "0"), true, -1, 0.15, 1, 0, MANUAL_REC},
        Refused(SetLine("STA1", "1", "90", "4", "0", "0")),
        Refused(SetLine("STA1", "1", "-15", "4", "0", "0")),
        Refused(SetLine("STA1", "1", "15x", "4", "0", "0")),
        Refused(SetLine("STA1", "300", "15", "4", "0", "0")),
        Refused(SetLine("STA1", "0.001", "15", "4", "0", "0")),
        Refused(SetLine("STA1", "abc", "15", "4", "0", "0")),
        Refused(SetLine("STA1", "-1", "15", "4", "0", "0")),
        Refused(SetLine("STA1", "", "15", "4", "0", "0")),
        Refused(SetLine("STA1", "1", "15", "5", "0", "0")),
        Refused(SetLine("STA1", "1", "15", "0", "0", "0")),
        Refused(SetLine("STA1", "1", "15", "four", "0", "0")),
        Refused(SetLine("STA1", "1", "15", "4", "2", "0")),
        Refused(SetLine("STA1", "1", "15", "4", "0", "x")),
        Refused(SetLine("../x", "1", "15", "4", "0", "0")),
        Refused(SetLine("", "1", "15", "4", "0", "0")),
        Refused(SetLine(std::string(31, 'S'), "1", "15", "4", "0", "0")),
        Refused("set datarecord STA1 0 1 15 4 0 0\r\n"),
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.line);
        // Every case starts from an empty record and then a known good line, so earlier cases
        // cannot influence it and a refusal has something to leave unchanged.
        RecordOrderReset();
        ASSERT_EQ(Run(SetDataRecord, base), 0);
        RecordFileConfig before = Pending();
        // Removes the reply to the base line, which would otherwise be counted with the reply
        // under test.
        DrainReplies();
        EXPECT_EQ(Run(SetDataRecord, c.line), c.ok ? 0 : -1);
        // Exactly one text is expected, because Run bypasses the table and its acknowledgement.
        EXPECT_EQ(DrainReplies(), std::vector<std::string>{c.ok ? RECORD_OK_TEXT : RECORD_FAILED_TEXT});
        RecordFileConfig t = Pending();
        if (!c.ok) {
            // A byte comparison catches a handler that stores the first fields and then fails on a
            // later one.
            EXPECT_EQ(memcmp(&t, &before, sizeof(t)), 0) << "pending settings changed";
            continue;
        }
        EXPECT_EQ(t.RecDSPara.EPH[0].Interval, c.rate);
        EXPECT_DOUBLE_EQ(t.RecInterval, c.interval);
        EXPECT_EQ(t.FileType, c.type);
        EXPECT_EQ(t.RecCircular, c.circular);
        EXPECT_EQ(t.RecMode, c.mode);
        // This value is not in the line; it comes from the 7000 MiB partition reported by
        // Capacity.
        EXPECT_EQ(t.RecMaxSpace, 7000u);
    }
}

// RecMaxSpace is the whole partition when that is larger than 200 MiB, else a fixed 4088. Sizes of
// 150 and 200 both give 4088, so the limit itself counts as too small, while 7000 gives 7000.
TEST_F(RecordOrderTest, MaxSpaceFromThePartition)
{
    for (float cap : {150.0f, 200.0f, 7000.0f}) {
        g_capacity_mib = cap;
        ASSERT_EQ(Run(SetDataRecord, SetLine("STA1", "1", "15", "4", "0", "0")), 0);
        EXPECT_EQ(Pending().RecMaxSpace, cap > 200 ? (uint32_t)cap : 4088u);
        // The monitor item keeps the measured size even when the fallback is used: at 150 it holds
        // 150 although RecMaxSpace is 4088.
        float all = 0;
        GetMonitorParaFromSharedMemory(ENTRY_ALL_SPACE, &all);
        EXPECT_FLOAT_EQ(all, cap);
    }
}

// Follows one recording through start, a repeated start, stop and another start, checking replies,
// run flag, live settings and board commands at each step.
TEST_F(RecordOrderTest, StartAndStop)
{
    // Nothing pending: no reply at all, not even the acknowledgement.
    Dispatch("set datarecord start\r\n");
    EXPECT_TRUE(DrainReplies().empty());
    EXPECT_EQ(RunFlag(), 0);
    EXPECT_TRUE(Board().empty());

    RecordFileConfig cfg = Config();
    // Fills the old name up to its last byte, so any part of it that survives the shorter new name
    // shows up below.
    memset(cfg.StationName, 'Z', sizeof(cfg.StationName) - 1);
    cfg.RecDSPara.Custom[3].Interval = 9; // left alone
    SetConfig(cfg);
    // Expected after the start: 0.5 seconds becomes 2, 60 minutes becomes 1.0 and type 3 becomes
    // FILE_RINEX.
    ASSERT_EQ(Run(SetDataRecord, SetLine("S1", "0.5", "60", "3", "0", "1")), 0);
    DrainReplies();
    Dispatch("set datarecord start\r\n");
    std::vector<std::string> r = DrainReplies();
    // The handler's binary frame comes first and the table's text acknowledgement second.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], ORDER_OK_TEXT);
    std::vector<RecFrame> f = RecFramesCut({r[0]});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].id, 1313);
    EXPECT_TRUE(f[0].crc_ok && f[0].header_ok);
    // A zero status byte plus the four zero bytes that follow it, meaning the start was accepted.
    EXPECT_EQ(f[0].payload, std::string(5, '\0'));
    EXPECT_EQ(RunFlag(), 1);
    RecordFileConfig now = Config();
    EXPECT_STREQ(now.StationName, "S1");
    // Compares all 64 bytes of the field: two letters and 62 zeros, with none of the earlier Z
    // characters left.
    EXPECT_EQ(std::string(now.StationName, sizeof(now.StationName)), "S1" + std::string(62, '\0'));
    EXPECT_EQ(now.FileType, FILE_RINEX);
    EXPECT_DOUBLE_EQ(now.RecInterval, 1.0);
    EXPECT_EQ(now.RecDSPara.EPH[0].Interval, 2);
    EXPECT_EQ(now.RecMode, AUTO_REC);
    EXPECT_EQ(now.RecMaxSpace, 7000u);
    EXPECT_EQ(now.RecDSPara.Switch.Enable, 1);
    // Start merges the pending values into the live configuration, so entries that the command
    // does not carry keep their values.
    EXPECT_EQ(now.RecDSPara.Custom[3].Interval, 9);
    EXPECT_STREQ(now.RecFolderName, RECORD_DEFAULT_FOLDER);
    // The settings must also reach the config file and not just shared memory.
    EXPECT_NE(ReadFile(CONFIG_FILE_PATH).find("\"S1\""), std::string::npos);
    std::string board = Board();
    // rfind with position 0 is a prefix test: the first thing the board receives must be a log
    // command for com2.
    EXPECT_EQ(board.rfind("log com2 ", 0), 0u) << board;
    EXPECT_NE(board.find("saveconfig\r\n"), std::string::npos) << board;

    // Already recording: nothing.
    Dispatch("set datarecord start\r\n");
    EXPECT_TRUE(DrainReplies().empty());
    EXPECT_TRUE(Board().empty());

    Dispatch("set datarecord stop\r\n");
    EXPECT_EQ(DrainReplies(), (std::vector<std::string>{RECORD_OK_TEXT, ORDER_OK_TEXT}));
    EXPECT_EQ(RunFlag(), 0);
    now = Config();
    // Stop switches the live mode to manual although the pending record asked for automatic; the
    // station name is kept.
    EXPECT_EQ(now.RecMode, MANUAL_REC);
    EXPECT_EQ(now.RecDSPara.Switch.Enable, 0);
    EXPECT_STREQ(now.StationName, "S1");
    board = Board();
    EXPECT_EQ(board.rfind("unlog com2 ", 0), 0u) << board;
    EXPECT_NE(board.find("saveconfig\r\n"), std::string::npos);

    // The settings stay pending: the next start applies them again.
    EXPECT_EQ(Run(StartDataRecord, "set datarecord start\r\n"), 0);
    EXPECT_EQ(Statuses(1313), std::vector<int>{0});
    EXPECT_EQ(RunFlag(), 1);
}

// At the same low free space, a plain recording is refused and a circular one is allowed.
TEST_F(RecordOrderTest, NoStartWithoutSpaceUnlessCircular)
{
    RecordFileConfig cfg = Config();
    cfg.RecFreeSpace = 49.9;
    SetConfig(cfg);
    ASSERT_EQ(Run(SetDataRecord, SetLine("S1", "1", "15", "4", "0", "0")), 0);
    DrainReplies();
    EXPECT_EQ(Run(StartDataRecord, "set datarecord start\r\n"), -1);
    // Status 1 tells the controller that the start was refused.
    EXPECT_EQ(Statuses(1313), std::vector<int>{1});
    EXPECT_EQ(RunFlag(), 0);
    RecordFileConfig now = Config();
    // A refused start must not change a single byte of the live configuration, and nothing may go
    // to the board.
    EXPECT_EQ(memcmp(&now, &cfg, sizeof(cfg)), 0);
    EXPECT_TRUE(Board().empty());

    // The fifth SetLine argument turns circular recording on; all the other fields are the same as
    // before.
    ASSERT_EQ(Run(SetDataRecord, SetLine("S1", "1", "15", "4", "1", "0")), 0);
    DrainReplies();
    EXPECT_EQ(Run(StartDataRecord, "set datarecord start\r\n"), 0);
    EXPECT_EQ(Statuses(1313), std::vector<int>{0});
    EXPECT_EQ(RunFlag(), 1);
}

TEST_F(RecordOrderTest, StatusThroughTheTable)
{
    Dispatch("log datarecord\r\n");
    std::vector<std::string> r = DrainReplies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], ORDER_OK_TEXT);
    std::vector<RecFrame> f = RecFramesCut({r[0]});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].id, 1311);
    // Size of the whole reply as sent, not just of its payload, so any change to the frame layout
    // shows here.
    EXPECT_EQ(r[0].size(), 69u);
    EXPECT_TRUE(f[0].crc_ok && f[0].header_ok);
}

// Local standard time: in summer (CEST) the window starts at 00:00 CET,
// one hour after the wall clock's midnight.
TEST_F(RecordOrderTest, RecordFileWindowFromDates)
{
    // POSIX writes the offset with the sign reversed, so CET-1 is one hour ahead of UTC. tzset
    // makes the C library take up the new value.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const time_t start = 1719788400; // 2024-06-30 23:00:00 UTC = 2024-07-01 00:00 CET
    // Last second of the second day: 1719788400 + 172800 - 1 = 1719961199. Both ends of the window
    // are inclusive.
    const time_t end = start + 2 * 86400 - 1;
    // Two files sit exactly on the edges and two lie one second outside, so a window shifted by an
    // hour or off by one second changes the list.
    struct {
        const char *name;
        time_t t;
    } files[] = {{"before.tlb", start - 1}, {"first.tlb", start}, {"last.tlb", end}, {"after.tlb", end + 1}};
    for (const auto &file : files) {
        std::string unit = std::string(RECORD_ROOT "/1-record1/STA/") + file.name;
        WriteFile(unit.c_str(), "x");
        struct timespec ts[2] = {{file.t, 0}, {file.t, 0}};
        // The time is set after the file is written, because writing would replace it with the
        // current time.
        ASSERT_EQ(utimensat(AT_FDCWD, Real(unit.c_str()).c_str(), ts, 0), 0);
    }
    // Dates in reverse order, with dots, with single digits or with an upper-case command all
    // describe the same window.
    for (const char *line : {"log recordfile 2024-07-01 2024-07-02\r\n", "log recordfile 2024.07.02 2024.07.01\r\n",
                             "LOG RECORDFILE 2024-7-1 2024.7.2\r\n"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Run(LogRecordFile, line), 0);
        std::vector<RecFrame> f = RecFramesCut(DrainReplies());
        ASSERT_EQ(f.size(), 1u);
        EXPECT_TRUE(f[0].crc_ok && f[0].header_ok);
        RecFileList l = RecFileListDecode(f[0].payload);
        EXPECT_TRUE(l.whole);
        ASSERT_EQ(l.files.size(), 2u);
        EXPECT_EQ(l.files[0].name, "first.tlb");
        EXPECT_EQ(l.files[1].name, "last.tlb");
    }
    // A missing date, letters in a date, month 13 and day 32 each make the handler fail without
    // sending any frame.
    for (const char *line : {"log recordfile 2024-07-01\r\n", "log recordfile 2024-07-xx 2024-07-02\r\n",
                             "log recordfile 2024-13-01 2024-07-02\r\n", "log recordfile 2024-07-01 2024-07-32\r\n"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Run(LogRecordFile, line), -1);
        EXPECT_TRUE(DrainReplies().empty());
    }
}

// Checks that set delfile removes entries below a station folder and cannot be led elsewhere by
// dots, slashes or symbolic links.
TEST_F(RecordOrderTest, DeleteStaysInTheRecordFolder)
{
    const std::string folder = RECORD_ROOT "/1-record1";
    WriteFile((folder + "/STA1/a.tlb").c_str(), "a");
    WriteFile((folder + "/STA1/b.24O").c_str(), "b");
    WriteFile((folder + "/STA1/DIR/x.24N").c_str(), "x");
    WriteFile((folder + "/STA1/DIR/y/z.24G").c_str(), "z");
    WriteFile((folder + "/STA2/c.tlb").c_str(), "c");
    WriteFile(RECORD_ROOT "/outside/keep.txt", "keep");
    WriteFile(RECORD_ROOT "/outside/STA/keep.txt", "keep");
    WriteFile("/app/secret", "s");
    // Four links lead out of the station: to a file, from inside a subfolder, in place of a
    // station, and to another directory. Deleting may remove a link but must not touch what it
    // points to.
    ASSERT_EQ(symlink(Real(RECORD_ROOT "/outside/keep.txt").c_str(), Real((folder + "/STA1/lnk").c_str()).c_str()), 0);
    ASSERT_EQ(symlink(Real(RECORD_ROOT "/outside").c_str(), Real((folder + "/STA1/DIR/out").c_str()).c_str()), 0);
    ASSERT_EQ(symlink(Real(RECORD_ROOT "/outside").c_str(), Real((folder + "/LINKSTA").c_str()).c_str()), 0);
    ASSERT_EQ(symlink(Real("/app").c_str(), Real((folder + "/STA1/app").c_str()).c_str()), 0);

    // Status 0 means deleted, 1 that the station is not usable, and 2 that the entry is missing or
    // its name is not acceptable. The cases depend on their order: a.tlb is deleted by the first
    // one, so the second gets 2.
    struct Case {
        const char *line;
        int status;
        const char *gone;
    } cases[] = {
        {"set delfile STA1 a.tlb\r\n", 0, "STA1/a.tlb"},
        {"set delfile STA1 a.tlb\r\n", 2, nullptr},
        {"set delfile NOPE b.24O\r\n", 1, nullptr},
        {"set delfile .. 1-record1\r\n", 1, nullptr},
        {"set delfile . STA1\r\n", 1, nullptr},
        {"set delfile LINKSTA keep.txt\r\n", 1, nullptr},
        {"set delfile STA1 ..\r\n", 2, nullptr},
        {"set delfile STA1 .\r\n", 2, nullptr},
        {"set delfile STA1 ../STA2/c.tlb\r\n", 2, nullptr},
        {"set delfile STA1 app/secret\r\n", 2, nullptr},
        {"set delfile STA1 lnk\r\n", 0, "STA1/lnk"},
        {"set delfile STA1 DIR\r\n", 0, "STA1/DIR"},
        {"set delfile STA1 app\r\n", 0, "STA1/app"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Run(SetDelFile, c.line), c.status == 0 ? 0 : -1);
        EXPECT_EQ(Statuses(1314), std::vector<int>{c.status});
        if (c.gone != nullptr) {
            EXPECT_FALSE(Exists((folder + "/" + c.gone).c_str()));
        }
    }
    EXPECT_TRUE(Exists((folder + "/STA1/b.24O").c_str()));
    EXPECT_TRUE(Exists((folder + "/STA2/c.tlb").c_str()));
    // Nothing but the untouched file is left in the station: the deleted file, both links and the
    // subfolder are gone.
    EXPECT_EQ(FileNames((folder + "/STA1").c_str()), std::vector<std::string>{"b.24O"});
    // The deleted subfolder held a link to this folder, so following it would have emptied the
    // folder.
    EXPECT_EQ(ReadFile(RECORD_ROOT "/outside/keep.txt"), "keep");
    EXPECT_EQ(ReadFile(RECORD_ROOT "/outside/STA/keep.txt"), "keep");
    EXPECT_EQ(ReadFile("/app/secret"), "s");

    // Too few fields: nothing.
    EXPECT_EQ(Run(SetDelFile, "set delfile STA1\r\n"), -1);
    EXPECT_TRUE(DrainReplies().empty());

    // A record folder that is a link, or a folder name that is not plain.
    ASSERT_EQ(symlink(Real(RECORD_ROOT "/outside").c_str(), Real(RECORD_ROOT "/2-record").c_str()), 0);
    // Through the link, STA/keep.txt would lead to outside/STA/keep.txt, a file that exists.
    // Status 1 therefore shows that the record folder itself was turned down.
    for (const char *name : {"2-record", ".."}) {
        RecordFileConfig cfg = Config();
        // Cleared first because the new name is shorter than the one it replaces and strcpy leaves
        // the rest of the field as it was.
        memset(cfg.RecFolderName, 0, sizeof(cfg.RecFolderName));
        strcpy(cfg.RecFolderName, name);
        SetConfig(cfg);
        EXPECT_EQ(Run(SetDelFile, "set delfile STA keep.txt\r\n"), -1);
        EXPECT_EQ(Statuses(1314), std::vector<int>{1});
    }
    EXPECT_EQ(ReadFile(RECORD_ROOT "/outside/STA/keep.txt"), "keep");
}

// With the service port bridged to the board every line goes on after its
// handler: the rows that cut their line into fields leave it whole, and
// still take their fields.
TEST_F(RecordOrderTest, BridgedServiceLinesReachTheBoardWhole)
{
    SimPty com1;
    // Bridged lines leave on com1, a different port from the com2 one that SetUp opens.
    ASSERT_EQ(OpenUnitPort(&com1, root_, "/dev/ttyS1", &GNSSCOM1Info, 0), 0);
    const char *file = RECORD_ROOT "/" RECORD_DEFAULT_FOLDER "/STA1/a.tlb";
    WriteFile(file, "a");
    SetUsbSerialConnectChannel(USB_SER_GNSS);
    for (const std::string &text : {SetLine("STA1", "1", "15", "4", "0", "0"),
                                    std::string("log recordfile 2024-07-01 2024-07-02\r\n"),
                                    std::string("set delfile STA1 a.tlb\r\n")}) {
        SCOPED_TRACE(text);
        // The lines have to come from SOURCE_PC, since it is the service port that is bridged.
        Dispatch(text, SOURCE_PC);
        EXPECT_EQ(SimReadFor(com1.master, 100), text);
    }
    // The channel is process-wide and is put back before the checks that the handlers still did
    // their work.
    SetUsbSerialConnectChannel(USB_SER_OS);
    EXPECT_STREQ(Pending().StationName, "STA1");
    EXPECT_FALSE(Exists(file));
    CloseUnitPort(&com1, &GNSSCOM1Info);
}

TEST_F(RecordOrderTest, RecordInfoOnTheServicePort)
{
    RecordFileConfig cfg = Config();
    strcpy(cfg.StationName, "STA1");
    cfg.FileType = 4;
    cfg.RecMode = 1;
    cfg.RecInterval = 0.15;
    cfg.RecMaxSpace = 7000;
    cfg.RecFreeSpace = 6500.5;
    cfg.RecCircular = 1;
    cfg.RecDSPara.Switch.Enable = 1;
    cfg.RecDSPara.Switch.Type = 3;
    cfg.RecDSPara.EPH[0].Interval = -5;
    SetConfig(cfg);
    uint8_t run = 1;
    // The run state is a monitor item and not part of the configuration, so it is set separately.
    SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &run);
    RecUsr.StaticRecStatus.CreatFile_OK = 1;
    // Discards earlier output, because the comparison below covers the whole text.
    Usb();
    Dispatch("get record info\r\n");
    // An exact match fixes the labels, their order and the number format: 0.15 prints as 0.150000,
    // and the sampling value appears in its stored form, -5. The answer goes to the service port
    // even though the line came from Bluetooth.
    EXPECT_EQ(Usb(), "rec_state:1\r\n"
                     "RecFolderName:1-record1\r\n"
                     "StationName:STA1\r\n"
                     "FileType:4\r\n"
                     "RecMode:1\r\n"
                     "RecInterval:0.150000\r\n"
                     "RecMaxSpace:7000\r\n"
                     "RecFreeSpace:6500.500000\r\n"
                     "RecCircular:1\r\n"
                     "Enable:1\r\n"
                     "Interval:-5\r\n"
                     "RecDSPara.Switch.Type:3\r\n"
                     "CreateFile_OK:1\r\n");
}

} // namespace
