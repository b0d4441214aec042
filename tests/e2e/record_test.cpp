// Static recording on the running receiver: devsim's board replays a real
// binary log stream by its time tags, a Bluetooth controller sets up,
// starts and stops raw recording, and the files on the data partition are
// held against what the board sent (byte for byte, and through RTKLIB's
// convbin); the record messages and commands, corrupted board frames, and
// a partition that runs full.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/operate/operate.h"
#include "common/storage/nav_frames.h"
#include "common/sharedmemory/sharedmemory_types.h"
#include "platform/host/host.h"
#include "simlib/devices.h"
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/peer_io.h"
#include "support/bd_stream.h"
#include "support/record_frames.h"
#include "support/rinex_compare.h"
#include "support/shell.h"
#include "support/test_root.h"
#include "support/web_peer.h"

namespace {

const char kReal[] = TESTDATA_DIR "/oemv_200911218.gps";
const char kSerial[] = "SIM000001"; // devsim's unit
const char kOkText[] = "command datarecord ok\r\n";
const char kRoot[] = "/mnt/mmc/mmcblk0";
const char kStation[] = "/mnt/mmc/mmcblk0/1-record1/ST1";
const double kAntHigh = 1.6125;

// The board logs the recorder keeps.
bool Recorded(uint16_t id)
{
    static const uint16_t kIds[] = {41, 71, 72, 140, 412, 712, 723, 792, 919, 1122, 1177, 1322, 1432};
    return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

struct BoardFrame {
    size_t off; // in the stream
    std::string bytes;
};

// The whole binary logs of the recorded ids in a board stream (their CRC
// good), in order.
std::vector<BoardFrame> RecordedFrames(const std::string &stream)
{
    std::vector<BoardFrame> out;
    for (const GnssChunk &c : GnssSplitStream(stream)) {
        if (c.kind != GNSS_CHUNK_NOVATEL)
            continue;
        std::string f = stream.substr(c.off, c.len);
        if (Recorded(NovBinaryId(f)))
            out.push_back({c.off, f});
    }
    return out;
}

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

// A raw record file taken apart: the frames behind the header, each with
// its CRC-32 checked.
struct RawFile {
    std::string header;
    std::vector<std::string> frames;
    size_t bad_crc = 0;
    size_t junk = 0; // bytes at the end that form no frame
};

RawFile ParseRaw(const std::string &data, size_t header_len)
{
    RawFile r;
    r.header = data.substr(0, header_len);
    size_t at = header_len;
    while (at + 28 <= data.size() && data.compare(at, 3, "\xAA\x44\x12") == 0) {
        size_t body = (uint8_t)data[at + 3] + ((uint8_t)data[at + 8] | (size_t)(uint8_t)data[at + 9] << 8);
        if (at + body + 4 > data.size())
            break;
        r.frames.push_back(data.substr(at, body + 4));
        r.bad_crc += NovCrc32(data.data() + at, body) != RecLeU32(data, at + body);
        at += body + 4;
    }
    r.junk = data.size() - std::min(at, data.size());
    return r;
}

// The raw file header the receiver writes for station ST1 on 2009-12-18.
std::string RawHeader(const std::string &ant_type, double high)
{
    char h[64];
    snprintf(h, sizeof(h), "%f\r\n", high);
    std::string height(h);
    height.resize(32, '\0');
    return std::string("COMPASS COLLECTED DATA FILE\r\nver 55.0\r\nReceiverID:") + kSerial +
           "\r\nDate:2009/12/18\r\nMarkerName:ST1\r\nAntType:" + ant_type + "\r\nAntHigh:" + height;
}

// Seconds of the UTC day of a board log's time tag.
int DaySeconds(const std::string &frame)
{
    return (int)(NovUnixMsFromGpsMs(NovBinaryTime(frame)) / 1000 % 86400);
}

// The first and the last range epoch of a run of frames.
const std::string *FirstRange(const std::vector<std::string> &frames)
{
    for (const std::string &f : frames)
        if (NovBinaryId(f) == NOV_ID_RANGECMP)
            return &f;
    return nullptr;
}
const std::string *LastRange(const std::vector<std::string> &frames)
{
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        if (NovBinaryId(*it) == NOV_ID_RANGECMP)
            return &*it;
    return nullptr;
}

std::map<int, int> CountIds(const std::vector<std::string> &frames)
{
    std::map<int, int> n;
    for (const std::string &f : frames)
        n[NovBinaryId(f)]++;
    return n;
}

// The values of the thirteen "get record info" lines of the last report in
// a debug stream, by key; empty when the report is not whole yet.
std::map<std::string, std::string> RecordInfoOf(const std::string &debug)
{
    static const char *const kKeys[] = {"rec_state",    "RecFolderName", "StationName", "FileType",
                                        "RecMode",      "RecInterval",   "RecMaxSpace", "RecFreeSpace",
                                        "RecCircular",  "Enable",        "Interval",    "RecDSPara.Switch.Type",
                                        "CreateFile_OK"};
    std::map<std::string, std::string> out;
    size_t at = debug.rfind("rec_state:");
    if (at == std::string::npos)
        return out;
    size_t k = 0;
    while (k < sizeof(kKeys) / sizeof(kKeys[0])) {
        size_t end = debug.find("\r\n", at);
        if (end == std::string::npos)
            return {};
        std::string line = debug.substr(at, end - at), key = std::string(kKeys[k]) + ":";
        if (line.compare(0, key.size(), key) == 0)
            out[kKeys[k++]] = line.substr(key.size());
        at = end + 2;
    }
    return out;
}

class RecordUnit : public TestRoot {
protected:
    void TearDown() override
    {
        for (int fd : {phone_, usb_})
            if (fd >= 0)
                close(fd);
        devsim_.Stop();
        TestRoot::TearDown();
    }
    // devsim with the receiver on the timed replay of the real recording, a
    // partition with 6500 of 7000 MiB free, the debug port and the phone.
    void StartUnit(const std::vector<std::string> &args = {}, const std::string &replay = kReal)
    {
        ASSERT_EQ(HostScriptSpace(kRoot, 6500.0, 7000.0), 0);
        // The window of "log recordfile" is the receiver's local time.
        setenv("TZ", "UTC0", 1);
        std::vector<std::string> all = {"--receiver", RECEIVER_BIN, "--gnss-replay-timed", replay};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<SimPortEntry> ports;
        int port = StartDevsimWithPhone(&devsim_, root_, all);
        ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");
        ASSERT_EQ(SimReadPorts(root_, &ports), 0);
        const SimPortEntry *usb = SimFindPort(ports, "usb");
        ASSERT_NE(usb, nullptr);
        usb_ = SimConnectLoopback(usb->tcp_port, 50);
        ASSERT_GE(usb_, 0);
        for (uint64_t end = SimNowMs() + 20000; phone_ < 0 && SimNowMs() < end; SimSleepMs(200)) {
            int fd = SimConnectLoopback(port, 1);
            std::string got;
            const std::string probe = "log os sn\r\n";
            if (fd >= 0 && send(fd, probe.data(), probe.size(), MSG_NOSIGNAL) == (ssize_t)probe.size() &&
                PeerReadUntil(fd, &got, "OK!", 2000))
                phone_ = fd;
            else if (fd >= 0)
                close(fd);
        }
        ASSERT_GE(phone_, 0) << "no phone";
    }
    void Pump(int ms)
    {
        heard_ += SimReadFor(phone_, ms);
        debug_ += SimReadFor(usb_, 1);
    }
    bool Until(const std::function<bool()> &cond, int ms)
    {
        for (uint64_t end = SimNowMs() + ms; SimNowMs() < end;) {
            Pump(50);
            if (cond())
                return true;
        }
        return cond();
    }
    // Sends a controller line; where what it answers starts in heard_.
    size_t Say(const std::string &line)
    {
        size_t from = heard_.size();
        EXPECT_EQ(send(phone_, line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
        return from;
    }
    // The record messages of id heard from from on.
    std::vector<RecFrame> Heard(int id, size_t from) const
    {
        std::vector<RecFrame> out;
        for (const RecFrame &f : RecFramesIn(heard_.substr(from)))
            if (f.id == id)
                out.push_back(f);
        return out;
    }
    // Sends line and waits for its first record message of id.
    RecFrame Ask(const std::string &line, int id)
    {
        size_t from = Say(line);
        RecFrame none{-1, "", false, false};
        if (!Until([&] { return !Heard(id, from).empty(); }, 5000))
            return none;
        return Heard(id, from)[0];
    }
    bool AskText(const std::string &line, const std::string &answer)
    {
        size_t from = Say(line);
        return Until([&] { return heard_.find(answer, from) != std::string::npos; }, 5000);
    }
    // "get record info" on the debug port, once its report is whole.
    std::map<std::string, std::string> RecordInfo()
    {
        debug_.clear();
        Say("get record info\r\n");
        std::map<std::string, std::string> info;
        Until([&] { return !(info = RecordInfoOf(debug_)).empty(); }, 5000);
        return info;
    }
    // The record settings (file type 1 raw, 2 RINEX 3.02) and start,
    // answered by 1313 with status 0.
    void StartRecording(int type = 1)
    {
        ASSERT_TRUE(AskText("set datarecord ST1 0 1 1 " + std::to_string(type) + " 0 0 0\r\n", kOkText))
            << heard_.size();
        RecFrame started = Ask("set datarecord start\r\n", 1313);
        ASSERT_EQ(started.id, 1313);
        EXPECT_TRUE(started.header_ok && started.crc_ok);
        ASSERT_EQ(started.payload, std::string(5, '\0'));
    }
    // The files of the station folder ending in ext.
    std::vector<std::string> NamesEndingIn(const std::string &ext) const
    {
        std::vector<std::string> out;
        for (const std::string &n : FileNames(kStation))
            if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0)
                out.push_back(n);
        return out;
    }
    std::vector<std::string> RawNames() const { return NamesEndingIn(".tlb"); }
    RawFile Raw(const std::string &name, const std::string &header) const
    {
        std::string data = ReadFile((std::string(kStation) + "/" + name).c_str());
        return ParseRaw(data, std::min(header.size(), data.size()));
    }
    std::string Sent() const { return ReadWholeFile(root_ + "/host/sim/gnss2.sent"); }
    size_t SentSize() const
    {
        struct stat st;
        return stat((root_ + "/host/sim/gnss2.sent").c_str(), &st) == 0 ? (size_t)st.st_size : 0;
    }
    std::string AntType()
    {
        return WebPeerGet("cfg", (int)(offsetof(ReceiverConfig, antenna) + offsetof(AntennaConfig, CurAntType)),
                          "21s");
    }
    // Where the frames of the files start as one run among the recorded
    // frames the board sent; npos when they are no such run.
    static size_t RunStart(const std::vector<BoardFrame> &sent, const std::vector<std::string> &run)
    {
        for (size_t i = 0; i < sent.size() && !run.empty(); i++) {
            if (sent[i].bytes != run[0] || i + run.size() > sent.size())
                continue;
            size_t k = 0;
            while (k < run.size() && sent[i + k].bytes == run[k])
                k++;
            if (k == run.size())
                return i;
        }
        return std::string::npos;
    }

    SimReceiver devsim_;
    int phone_ = -1, usb_ = -1;
    std::string heard_, debug_;
};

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
    ASSERT_TRUE(AskText("set datarecord stop\r\n", kOkText));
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
        ASSERT_EQ(names[k].size(), strlen(kSerial) + 3 + 4 + 4);
        ASSERT_EQ(names[k].compare(0, strlen(kSerial) + 3, std::string(kSerial) + "352"), 0);
        ASSERT_EQ(sscanf(names[k].c_str() + strlen(kSerial) + 3, "%2d%2d", &h, &m), 2);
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
        std::string data = ReadFile((std::string(kStation) + "/" + names[k]).c_str());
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
    ASSERT_EQ(stat(Real(kStation).c_str(), &st), 0);
    EXPECT_EQ(l.sta_time, (int64_t)st.st_mtime * 1000);
    ASSERT_EQ(l.file_num, (int)names.size());
    ASSERT_EQ(l.files.size(), names.size());
    for (size_t k = 0; k < names.size(); k++) {
        SCOPED_TRACE(names[k]);
        ASSERT_EQ(stat((Real(kStation) + "/" + names[k]).c_str(), &st), 0);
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
    EXPECT_TRUE(FileNames(kRoot).empty()) << FileNames(kRoot).size();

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
    ASSERT_TRUE(AskText("set datarecord stop\r\n", kOkText));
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
    ASSERT_EQ(HostScriptSpace(kRoot, 50.0, 7000.0), 0);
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
        return stat((Real(kStation) + "/" + n).c_str(), &st) == 0 ? st.st_size : (off_t)-1;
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

// A RINEX 2.10 session: the GLONASS navigation files hold every GLONASS
// ephemeris the board sent as raw strings, as RTKLIB reads the same
// ephemerides out of the recording's decoded logs, and the leap seconds the
// strings give.
TEST_F(RecordUnit, RinexSessionWritesTheGlonassEphemerides)
{
    if (!HaveTool("convbin"))
        GTEST_SKIP() << "convbin missing";
    ASSERT_NO_FATAL_FAILURE(StartUnit());
    ASSERT_TRUE(AskText("set datarecord ST1 0 1 1 4 0 0 0\r\n", kOkText));
    ASSERT_EQ(Ask("set datarecord start\r\n", 1313).id, 1313);
    auto glonass = [&](std::string *headers) {
        std::vector<NavRecord> all;
        for (const std::string &n : FileNames(kStation)) {
            if (n.size() < 4 || n.compare(n.size() - 4, 4, ".09G") != 0)
                continue;
            std::string text = ReadFile((std::string(kStation) + "/" + n).c_str());
            std::vector<NavRecord> r = NavParse(text, 2, 3);
            all.insert(all.end(), r.begin(), r.end());
            *headers += text.substr(0, text.find("END OF HEADER"));
        }
        return all;
    };
    // The recording's five satellites come within a pass of the replay.
    std::string headers;
    auto slots = [&] {
        std::vector<int> prns;
        headers.clear();
        for (const NavRecord &r : glonass(&headers))
            if (std::find(prns.begin(), prns.end(), r.prn) == prns.end())
                prns.push_back(r.prn);
        return prns.size();
    };
    EXPECT_TRUE(Until([&] { return slots() >= 5; }, 70000)) << slots();
    ASSERT_TRUE(AskText("set datarecord stop\r\n", kOkText));
    ASSERT_TRUE(Until([&] { return RecordInfo()["CreateFile_OK"] == "0"; }, 5000)) << debug_;
    headers.clear();
    std::vector<NavRecord> ours = glonass(&headers);
    EXPECT_NE(headers.find("    15" + std::string(54, ' ') + "LEAP SECONDS"), std::string::npos) << headers;

    const std::string dir = root_ + "/rtk";
    ASSERT_EQ(SimMakeDirs(dir), 0);
    ASSERT_EQ(SimWriteFile(dir + "/in.gps", ReadWholeFile(kReal)), 0); // convbin gets a copy of its own
    ASSERT_EQ(RunToolQuiet({"convbin", "-r", "nov", "-v", "2.10", "-y", "G", "-y", "S", "-o", dir + "/ref.obs", "-n",
                            dir + "/ref.10n", "-g", dir + "/ref.10g", dir + "/in.gps"}),
              0);
    std::vector<NavRecord> ref = NavParse(ReadWholeFile(dir + "/ref.10g"), 2, 3);
    ASSERT_EQ(ref.size(), 5u);
    EXPECT_EQ(GloNavDifferences(ours, ref), std::vector<std::string>());
}

} // namespace

// A RINEX session on BeiDou alone: the board replays a reference station's
// B1, B2, B3 as its range logs. The observation files hold BeiDou
// satellites only, each value as convbin makes it of the same epochs of the
// twin stream.
TEST_F(RecordUnit, RinexSessionOnBeiDouObservations)
{
    BdObs bd = GmsdBeiDou();
    const std::string dir = root_ + "/bd";
    ASSERT_EQ(SimWriteFile(dir + "/board.gps", BdRangeStream(bd, BD_NUMBERING_BOARD)), 0);
    ASSERT_EQ(SimWriteFile(dir + "/twin.gps", BdRangeStream(bd, BD_NUMBERING_RTKLIB)), 0);
    ASSERT_NO_FATAL_FAILURE(StartUnit({}, dir + "/board.gps"));
    ASSERT_NO_FATAL_FAILURE(StartRecording(2));
    // Over a minute boundary: two sets.
    ASSERT_TRUE(Until([&] { return NamesEndingIn(".12O").size() >= 2; }, 100000)) << Logs();
    Pump(15000);
    ASSERT_TRUE(AskText("set datarecord stop\r\n", kOkText));
    ASSERT_TRUE(Until([&] { return RecordInfo()["CreateFile_OK"] == "0"; }, 5000)) << debug_;

    RinexText ours;
    for (const std::string &name : NamesEndingIn(".12O")) {
        std::map<char, std::vector<std::string>> types;
        RinexText f = ParseRinexV3(ReadFile((std::string(kStation) + "/" + name).c_str()), &types);
        EXPECT_EQ(RinexLabel(f.header, "RINEX VERSION / TYPE"),
                  "     3.02           O: GNSS OBS DATA    M (MIXED)           ")
            << name;
        ours.epochs.insert(ours.epochs.end(), f.epochs.begin(), f.epochs.end());
    }
    ASSERT_GE(ours.epochs.size(), 15u);
    std::map<char, std::vector<std::string>> types;
    ASSERT_EQ(RunToolQuiet({"convbin", "-r", "nov", "-v", "3.02", "-od", "-os", "-o", dir + "/twin.obs",
                            dir + "/twin.gps"}),
              0);
    RinexText twin = ParseRinexV3(ReadWholeFile(dir + "/twin.obs"), &types);
    // convbin's epochs of the session's span.
    RinexText ref;
    for (const auto &e : twin.epochs)
        if (e.first >= ours.epochs.front().first && e.first <= ours.epochs.back().first)
            ref.epochs.push_back(e);
    for (const auto &e : ours.epochs)
        for (const auto &sat : e.second)
            EXPECT_EQ(sat.first[0], 'C') << e.first << " " << sat.first;
    CompareRinexObs(ours, ref, true);
}
