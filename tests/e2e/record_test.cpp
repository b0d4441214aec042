// Static recording on the running receiver: devsim's board replays a real
// binary log stream by its time tags, a Bluetooth controller sets up,
// starts and stops raw recording, and the files on the data partition are
// held against what the board sent (byte for byte, and through RTKLIB's
// convbin); the record messages and commands, corrupted board frames, and
// a partition that runs full.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/operate/operate.h"
#include "common/storage/nav_frames.h"
#include "common/sharedmemory/sharedmemory_types.h"
#include "e2e/record_unit.h"
#include "platform/host/host.h"
#include "simlib/devices.h"
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/util.h"
#include "support/bd_stream.h"
#include "support/record_frames.h"
#include "support/rinex_compare.h"
#include "support/shell.h"
#include "support/web_peer.h"

namespace {

const double kAntHigh = 1.6125;

// Corrupted binary logs of the recorded ids in a stream between two
// offsets: runs of bytes that form no frame but begin as one.
size_t CorruptedFrames(const std::string &s, size_t from, size_t to)
{
    size_t n = 0;
    for (const GnssChunk &c : GnssSplitStream(s))
        n += c.kind == GNSS_CHUNK_JUNK && c.off >= from && c.off + 6 <= to && c.len >= 6 &&
             s.compare(c.off, 3, "\xAA\x44\x12") == 0 && Recorded((uint8_t)s[c.off + 4] | (uint8_t)s[c.off + 5] << 8);
    return n;
}

// The raw file header the receiver writes for station ST1 on 2009-12-18.
std::string RawHeader(const std::string &ant_type, double high)
{
    char h[64];
    snprintf(h, sizeof(h), "%f\r\n", high);
    std::string height(h);
    height.resize(32, '\0');
    return std::string("COMPASS COLLECTED DATA FILE\r\nver 55.0\r\nReceiverID:") + kRecordSerial +
           "\r\nDate:2009/12/18\r\nMarkerName:ST1\r\nAntType:" + ant_type + "\r\nAntHigh:" + height;
}

// Seconds of the UTC day of a board log's time tag.
int DaySeconds(const std::string &frame)
{
    return (int)(NovUnixMsFromGpsMs(NovBinaryTime(frame)) / 1000 % 86400);
}

std::map<int, int> CountIds(const std::vector<std::string> &frames)
{
    std::map<int, int> n;
    for (const std::string &f : frames)
        n[NovBinaryId(f)]++;
    return n;
}

// One session over a minute boundary: a file set per minute, named by its
// opening minute and split on the minute, whose frames are those the board
// sent, none lost, none twice; RTKLIB reads the files as it reads the
// board's output; then the status, file list and delete messages, the
// service report and the web page's erase.
TEST_F(RecordUnit, SessionSplitsOnTheMinuteAndKeepsWhatTheBoardSent)
{
    ASSERT_NO_FATAL_FAILURE(StartUnit());
    char high[32];
    snprintf(high, sizeof(high), "%.4f", kAntHigh);
    WebPeer("set:cfg:" + std::to_string(offsetof(ReceiverConfig, antenna) + offsetof(AntennaConfig, High)) + ":<d:" +
            high);
    const std::string ant_type = AntType();
    const std::string header = RawHeader(ant_type, kAntHigh);

    size_t before_start = SentSize();
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    ASSERT_TRUE(Until([&] { return !RawNames().empty(); }, 30000)) << Logs();
    // The unit's clock came from the board before the set opened.
    EXPECT_NE(ReadFile("/host/clock.log").find("set 2009-12-18 23:0"), std::string::npos)
        << ReadFile("/host/clock.log");

    // The status while recording: raw files, 1 s epochs, 1 min files, no
    // loop, the published space, manual mode.
    RecFrame status = Ask("log datarecord\r\n", 1311);
    ASSERT_EQ(status.id, 1311);
    EXPECT_TRUE(status.header_ok && status.crc_ok);
    ASSERT_EQ(status.payload.size(), 37u);
    EXPECT_EQ(status.payload[0], 1);
    EXPECT_EQ(status.payload[1], 1);
    EXPECT_EQ(RecLeF32(status.payload, 2), 1.0f);
    EXPECT_EQ(RecLeU32(status.payload, 6), 1u);
    EXPECT_EQ(status.payload[10], 0);
    EXPECT_EQ(RecLeF32(status.payload, 11), 7000.0f);
    EXPECT_EQ(RecLeF32(status.payload, 15), 6500.0f);
    EXPECT_EQ(WebPeerGet("mon", offsetof(ReceiverMonitor, AllSpace), "<f"), "7000.0");
    EXPECT_EQ(WebPeerGet("mon", offsetof(ReceiverMonitor, FreeSpace), "<f"), "6500.0");
    EXPECT_EQ(status.payload.substr(19), std::string(18, '\0'));

    std::map<std::string, std::string> info = RecordInfo();
    const std::map<std::string, std::string> want = {
        {"rec_state", "1"},      {"RecFolderName", "1-record1"},    {"StationName", "ST1"},
        {"FileType", "1"},       {"RecMode", "0"},                  {"RecInterval", "0.010000"},
        {"RecMaxSpace", "7000"}, {"RecFreeSpace", "6500.000000"},   {"RecCircular", "0"},
        {"Enable", "1"},         {"Interval", "-1"},                {"RecDSPara.Switch.Type", "0"},
        {"CreateFile_OK", "1"}};
    EXPECT_EQ(info, want) << debug_;

    // On past the next minute, until the set opened there holds a few epochs.
    ASSERT_TRUE(Until([&] { return RawNames().size() >= 2; }, 75000)) << Logs();
    Pump(4000);
    std::vector<BoardFrame> sent_before = RecordedFrames(Sent());
    ASSERT_FALSE(sent_before.empty());
    std::string last_range_before; // the last epoch the board sent before the stop
    for (const BoardFrame &f : sent_before)
        if (NovBinaryId(f.bytes) == NOV_ID_RANGECMP)
            last_range_before = f.bytes;
    ASSERT_TRUE(AskText("set datarecord stop\r\n", kRecordOkText));
    // The recorder sees the stop at its next tick: what the board sent in
    // the second after the reply is the most it may still have kept.
    Pump(1000);
    size_t after_stop = SentSize();
    // Closed once the recorder saw the stop.
    ASSERT_TRUE(Until([&] { return RecordInfo()["CreateFile_OK"] == "0"; }, 5000)) << debug_;
    status = Ask("log datarecord\r\n", 1311);
    ASSERT_EQ(status.payload.size(), 37u);
    EXPECT_EQ(status.payload[0], 0);
    EXPECT_TRUE(status.crc_ok);

    // The files: the header, then whole frames with good CRCs.
    std::vector<std::string> names = RawNames();
    ASSERT_GE(names.size(), 2u);
    std::vector<RawFile> files;
    std::vector<std::string> run;
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        files.push_back(Raw(n, header));
        const RawFile &f = files.back();
        EXPECT_EQ(f.header, header);
        EXPECT_EQ(f.bad_crc, 0u);
        EXPECT_EQ(f.junk, 0u);
        ASSERT_NE(FirstRange(f.frames), nullptr);
        run.insert(run.end(), f.frames.begin(), f.frames.end());
    }

    // Together they are one run of the recorded logs the board sent, from
    // after the start up to the stop.
    std::string sent = Sent();
    std::vector<BoardFrame> recorded = RecordedFrames(sent);
    size_t first = RunStart(recorded, run);
    ASSERT_NE(first, std::string::npos) << run.size() << " frames are no run of the " << recorded.size() << " sent";
    EXPECT_GE(recorded[first].off, before_start);
    const BoardFrame &last = recorded[first + run.size() - 1];
    EXPECT_LE(last.off + last.bytes.size(), after_stop);
    // The other way the epoch the board sent last before the stop may still
    // have been on its way: a second of slack.
    ASSERT_FALSE(last_range_before.empty());
    EXPECT_GE(NovBinaryTime(*LastRange(run)) + 1000, NovBinaryTime(last_range_before));

    // Each set is named by its opening minute, and each split came on the
    // minute: the set before a later one ends, and the later one starts,
    // within the first five seconds of that minute, where the recorder
    // splits. (The first set may have opened in the last second of its
    // minute.)
    for (size_t k = 0; k < files.size(); k++) {
        SCOPED_TRACE(names[k]);
        int h = 0, m = 0;
        ASSERT_EQ(names[k].size(), strlen(kRecordSerial) + 3 + 4 + 4);
        ASSERT_EQ(names[k].compare(0, strlen(kRecordSerial) + 3, std::string(kRecordSerial) + "352"), 0);
        ASSERT_EQ(sscanf(names[k].c_str() + strlen(kRecordSerial) + 3, "%2d%2d", &h, &m), 2);
        int minute = (h * 60 + m) * 60, begin = DaySeconds(*FirstRange(files[k].frames));
        EXPECT_GE(begin, minute);
        EXPECT_LE(begin, minute + (k == 0 ? 60 : 5));
        if (k > 0) {
            EXPECT_LT(DaySeconds(*LastRange(files[k - 1].frames)), minute + 5);
        }
    }

    // RTKLIB: convbin decodes in each file the logs the board sent in its
    // window, and makes of it the observations it makes of all the board
    // sent in that window.
    const std::string dir = root_ + "/rtk";
    ASSERT_EQ(SimMakeDirs(dir + "/trace"), 0);
    size_t at = first;
    for (size_t k = 0; k < files.size(); k++) {
        SCOPED_TRACE(names[k]);
        const RawFile &f = files[k];
        // convbin gets copies in a folder of the test's own.
        std::string tlb = dir + "/" + names[k];
        std::string data = ReadFile((std::string(kRecordStation) + "/" + names[k]).c_str());
        ASSERT_EQ(SimWriteFile(tlb, data), 0);
        size_t parsed = header.size();
        for (const std::string &fr : f.frames)
            parsed += fr.size();
        EXPECT_EQ(data.size(), parsed); // closed: nothing came after
        const BoardFrame &a = recorded[at], &b = recorded[at + f.frames.size() - 1];
        at += f.frames.size();
        std::string window = dir + "/window" + std::to_string(k) + ".gps";
        ASSERT_EQ(SimWriteFile(window, sent.substr(a.off, b.off + b.bytes.size() - a.off)), 0);

        unlink((dir + "/convbin.trace").c_str());
        ShellOutput("cd '" + dir + "' && (convbin -r nov -trace 3 -d '" + dir + "/trace' '" + tlb +
                    "' >/dev/null 2>&1; true) 2>/dev/null");
        std::map<int, int> decoded;
        for (const std::string &line : SimReadLines(dir + "/convbin.trace")) {
            int type = 0;
            if (sscanf(line.c_str(), "3 decode_oem4: type=%d", &type) == 1)
                decoded[type]++;
        }
        EXPECT_EQ(decoded, CountIds(f.frames));

        std::string obs[2];
        const std::string inputs[2] = {tlb, window};
        for (int i = 0; i < 2; i++) {
            std::string out = dir + "/o" + std::to_string(i);
            int st = 0;
            ShellOutput("cd '" + dir + "' && convbin -r nov -v 3.02 -od -os -y S -o '" + out + ".obs' -n '" + out +
                            ".nav' '" + inputs[i] + "' >/dev/null 2>&1",
                        &st);
            std::string text = ReadWholeFile(out + ".obs");
            size_t body = text.find("END OF HEADER");
            ASSERT_NE(body, std::string::npos) << inputs[i] << " status " << st;
            obs[i] = text.substr(text.find('\n', body) + 1);
            unlink((out + ".obs").c_str());
            unlink((out + ".nav").c_str());
        }
        EXPECT_EQ(obs[0].compare(0, 2, "> "), 0) << obs[0].substr(0, 200);
        EXPECT_TRUE(obs[0] == obs[1]) << obs[0].size() << " and " << obs[1].size() << " bytes of observations";
    }

    // The file list of the day: the station folder and its files as stat
    // shows them, stamped by the unit's clock (2009-12-18); none the day before.
    size_t from = Say("log recordfile 2009-12-18 2009-12-18\r\n");
    ASSERT_TRUE(Until([&] { return !Heard(1312, from).empty(); }, 5000));
    Pump(300);
    std::vector<RecFrame> lists = Heard(1312, from);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists[0].header_ok && lists[0].crc_ok);
    RecFileList l = RecFileListDecode(lists[0].payload);
    EXPECT_TRUE(l.whole);
    EXPECT_EQ(l.total, 1);
    EXPECT_EQ(l.count, 1);
    EXPECT_EQ(l.folder, "1-record1");
    EXPECT_EQ(l.sta_num, 1);
    EXPECT_EQ(l.station, "ST1");
    struct stat st;
    ASSERT_EQ(stat(Real(kRecordStation).c_str(), &st), 0);
    EXPECT_EQ(l.sta_time, (int64_t)st.st_mtime * 1000);
    ASSERT_EQ(l.file_num, (int)names.size());
    ASSERT_EQ(l.files.size(), names.size());
    for (size_t k = 0; k < names.size(); k++) {
        SCOPED_TRACE(names[k]);
        ASSERT_EQ(stat((Real(kRecordStation) + "/" + names[k]).c_str(), &st), 0);
        EXPECT_EQ(l.files[k].name, names[k]);
        EXPECT_EQ(l.files[k].size, (uint32_t)st.st_size);
        EXPECT_EQ(l.files[k].time_ms, (int64_t)st.st_mtime * 1000);
        struct tm tm;
        gmtime_r(&st.st_mtime, &tm);
        EXPECT_EQ(tm.tm_year * 10000 + tm.tm_mon * 100 + tm.tm_mday, 109 * 10000 + 11 * 100 + 18);
    }
    RecFrame none = Ask("log recordfile 2009-12-17 2009-12-17\r\n", 1312);
    EXPECT_TRUE(none.crc_ok);
    l = RecFileListDecode(none.payload);
    EXPECT_TRUE(l.whole);
    EXPECT_EQ(l.total, 0);
    EXPECT_EQ(l.sta_num, 0);

    // Deleting: the named file alone; an unknown file 2, an unknown station 1.
    const struct {
        std::string line;
        int status;
    } dels[] = {{"set delfile ST1 " + names[0] + "\r\n", 0},
                {"set delfile ST1 nosuch.tlb\r\n", 2},
                {"set delfile NOPE x.tlb\r\n", 1}};
    for (const auto &d : dels) {
        RecFrame r = Ask(d.line, 1314);
        ASSERT_EQ(r.id, 1314) << d.line;
        EXPECT_TRUE(r.header_ok && r.crc_ok);
        EXPECT_EQ(r.payload, std::string(1, (char)d.status) + std::string(4, '\0')) << d.line;
    }
    std::vector<std::string> left(names.begin() + 1, names.end());
    EXPECT_EQ(RawNames(), left);

    // The web page's erase empties the partition.
    EXPECT_EQ(WebPeerRunOperation(ENTRY_FORMAT_OP), "0");
    EXPECT_TRUE(FileNames(kRecordRoot).empty()) << FileNames(kRecordRoot).size();

    // Every record message the controller heard was whole and checked.
    for (const RecFrame &f : RecFramesIn(heard_))
        EXPECT_TRUE(f.header_ok && f.crc_ok) << f.id;
}

// A board that corrupts every fifth output: no frame that fails its CRC
// reaches the file, and the good ones all do.
TEST_F(RecordUnit, CorruptedBoardFramesNeverReachTheFile)
{
    ASSERT_NO_FATAL_FAILURE(StartUnit({"--gnss-faults", "bitflip:5"}));
    const std::string header = RawHeader(AntType(), 1.8);
    size_t before_start = SentSize();
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    ASSERT_TRUE(Until([&] { return !RawNames().empty(); }, 30000)) << Logs();
    // The controller asks the board for its ephemerides again now and then
    // (a line the receiver passes on): bursts of recorded logs, a fifth of
    // them corrupted.
    for (int i = 0; i < 4; i++) {
        Pump(2000);
        Say("log com2 rawephemb onchanged\r\n");
    }
    Pump(2000);
    ASSERT_TRUE(AskText("set datarecord stop\r\n", kRecordOkText));
    ASSERT_TRUE(Until([&] { return RecordInfo()["CreateFile_OK"] == "0"; }, 5000)) << debug_;

    std::vector<std::string> run;
    for (const std::string &n : RawNames()) {
        RawFile f = Raw(n, header);
        EXPECT_EQ(f.header, header);
        EXPECT_EQ(f.bad_crc, 0u) << n;
        EXPECT_EQ(f.junk, 0u) << n;
        run.insert(run.end(), f.frames.begin(), f.frames.end());
    }
    ASSERT_GE(run.size(), 5u);
    std::string sent = Sent();
    std::vector<BoardFrame> recorded = RecordedFrames(sent);
    size_t first = RunStart(recorded, run);
    ASSERT_NE(first, std::string::npos) << run.size() << " frames are no run of the " << recorded.size() << " sent";
    EXPECT_GE(recorded[first].off, before_start);
    // Corrupted ones were among them.
    const BoardFrame &last = recorded[first + run.size() - 1];
    EXPECT_GT(CorruptedFrames(sent, recorded[first].off, last.off + last.bytes.size()), 0u);
}

// A partition that runs full during a session stops the recording within a
// few seconds: run flag 0, manual mode, the set closed with all it held.
TEST_F(RecordUnit, FullPartitionStopsTheRecordingAndClosesTheFiles)
{
    ASSERT_NO_FATAL_FAILURE(StartUnit());
    const std::string header = RawHeader(AntType(), 1.8);
    size_t before_start = SentSize();
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    ASSERT_TRUE(Until([&] { return !RawNames().empty(); }, 30000)) << Logs();
    Pump(3000);
    std::string last_range_before;
    for (const BoardFrame &f : RecordedFrames(Sent()))
        if (NovBinaryId(f.bytes) == NOV_ID_RANGECMP)
            last_range_before = f.bytes;
    ASSERT_FALSE(last_range_before.empty());
    ASSERT_EQ(HostScriptSpace(kRecordRoot, 50.0, 7000.0), 0);
    uint64_t full_at = SimNowMs();
    RecFrame status;
    ASSERT_TRUE(Until(
        [&] {
            status = Ask("log datarecord\r\n", 1311);
            return status.payload.size() == 37 && status.payload[0] == 0;
        },
        5000));
    EXPECT_LT(SimNowMs() - full_at, 5000u);
    EXPECT_EQ(status.payload[19], 0); // manual mode
    EXPECT_EQ(RecLeF32(status.payload, 15), 50.0f);
    EXPECT_EQ(WebPeerGet("cfg",
                         (int)(offsetof(ReceiverConfig, record_file_config) +
                               offsetof(RecordFileConfig, RecDSPara.Switch.Enable)),
                         "B"),
              "0");
    EXPECT_EQ(WebPeerGet("mon", offsetof(ReceiverMonitor, RecordState), "B"), "0");

    // Closed: nothing more comes, and what is there is whole, one run of
    // what the board sent up to the full partition at least (the epoch sent
    // last before it may have been on its way).
    std::vector<std::string> names = RawNames();
    ASSERT_FALSE(names.empty());
    std::vector<off_t> sizes;
    auto size_of = [&](const std::string &n) {
        struct stat st;
        return stat((Real(kRecordStation) + "/" + n).c_str(), &st) == 0 ? st.st_size : (off_t)-1;
    };
    for (const std::string &n : names)
        sizes.push_back(size_of(n));
    Pump(2500);
    EXPECT_EQ(RawNames(), names);
    std::vector<std::string> run;
    for (size_t k = 0; k < names.size(); k++) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(size_of(names[k]), sizes[k]);
        RawFile f = Raw(names[k], header);
        EXPECT_EQ(f.header, header);
        EXPECT_EQ(f.bad_crc, 0u);
        EXPECT_EQ(f.junk, 0u);
        run.insert(run.end(), f.frames.begin(), f.frames.end());
    }
    ASSERT_FALSE(run.empty());
    std::vector<BoardFrame> recorded = RecordedFrames(Sent());
    size_t first = RunStart(recorded, run);
    ASSERT_NE(first, std::string::npos) << run.size() << " frames are no run of the " << recorded.size() << " sent";
    EXPECT_GE(recorded[first].off, before_start);
    ASSERT_NE(LastRange(run), nullptr);
    EXPECT_GE(NovBinaryTime(*LastRange(run)) + 1000, NovBinaryTime(last_range_before));
}

} // namespace
