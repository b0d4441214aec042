/*
 * Drives a simulated receiver through a recording and takes the results apart for comparison. The
 * free functions cut board streams, raw files and debug text into frames or values. The fixture
 * sends command lines on the phone socket, while Pump gathers the replies into heard_ and the
 * debug port into debug_. Waiting goes through Until, which pumps between checks, and Say hands
 * back the offset in heard_ from which a reply is searched. StartUnit has to run first, since it
 * opens both sockets.
 */
#include "e2e/record_unit.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/sharedmemory/sharedmemory_types.h"
#include "platform/host/host.h"
#include "simlib/devices.h"
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/web_peer.h"

bool Recorded(uint16_t id)
{
    static const uint16_t kIds[] = {41, 71, 72, 140, 412, 712, 723, 792, 919, 1122, 1177, 1322, 1432};
    return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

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

RawFile ParseRaw(const std::string &data, size_t header_len)
{
    RawFile r;
    r.header = data.substr(0, header_len);
    size_t at = header_len;
    // The 28 bytes guarantee that the length fields at 3, 8 and 9 can be read. There is no search
    // for a later sync, so the first position that starts no whole frame ends the walk.
    while (at + 28 <= data.size() && data.compare(at, 3, "\xAA\x44\x12") == 0) {
        // Header length plus the little-endian message length: 28 with bytes 2C 01 gives 28 + 300
        // = 328, and the four CRC bytes make the frame 332 long.
        size_t body = (uint8_t)data[at + 3] + ((uint8_t)data[at + 8] | (size_t)(uint8_t)data[at + 9] << 8);
        // A frame cut off by the end of the file leaves at on its first byte, so all of it counts
        // as junk.
        if (at + body + 4 > data.size())
            break;
        r.frames.push_back(data.substr(at, body + 4));
        // The comparison adds 0 or 1. A frame with a wrong CRC still stays in frames.
        r.bad_crc += NovCrc32(data.data() + at, body) != RecLeU32(data, at + body);
        at += body + 4;
    }
    // A header_len beyond the data would make the subtraction wrap; min turns that case into 0.
    r.junk = data.size() - std::min(at, data.size());
    return r;
}

// The pointer refers into frames, so it lasts only as long as that vector stays alive and
// unchanged. Null means no such frame.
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

std::map<std::string, std::string> RecordInfoOf(const std::string &debug)
{
    static const char *const kKeys[] = {"rec_state",    "RecFolderName", "StationName", "FileType",
                                        "RecMode",      "RecInterval",   "RecMaxSpace", "RecFreeSpace",
                                        "RecCircular",  "Enable",        "Interval",    "RecDSPara.Switch.Type",
                                        "CreateFile_OK"};
    std::map<std::string, std::string> out;
    // Starting at the last report means that a newer, half-received one gives an empty result even
    // when an older whole one precedes it.
    size_t at = debug.rfind("rec_state:");
    if (at == std::string::npos)
        return out;
    size_t k = 0;
    while (k < sizeof(kKeys) / sizeof(kKeys[0])) {
        size_t end = debug.find("\r\n", at);
        if (end == std::string::npos)
            return {};
        std::string line = debug.substr(at, end - at), key = std::string(kKeys[k]) + ":";
        // Keys are expected in table order. Any other line is skipped without advancing k, so
        // foreign output between the report's lines does no harm.
        if (line.compare(0, key.size(), key) == 0)
            out[kKeys[k++]] = line.substr(key.size());
        at = end + 2;
    }
    return out;
}

void RecordUnit::TearDown()
{
    // A descriptor is still -1 when StartUnit stopped at a failed assertion before opening it.
    for (int fd : {phone_, usb_})
        if (fd >= 0)
            close(fd);
    devsim_.Stop();
    TestRoot::TearDown();
}

void RecordUnit::StartUnit(const std::vector<std::string> &args, const std::string &replay)
{
    ASSERT_EQ(HostScriptSpace(kRecordRoot, 6500.0, 7000.0), 0);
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
    phone_ = ConnectDevsimPhone(port, 20000);
    ASSERT_GE(phone_, 0) << "no phone";
}

void RecordUnit::Pump(int ms)
{
    heard_ += SimReadFor(phone_, ms);
    debug_ += SimReadFor(usb_, 1);
}

// Pumps before each check and checks once more after the deadline, so cond sees whatever the last
// read brought.
bool RecordUnit::Until(const std::function<bool()> &cond, int ms)
{
    for (uint64_t end = SimNowMs() + ms; SimNowMs() < end;) {
        Pump(50);
        if (cond())
            return true;
    }
    return cond();
}

size_t RecordUnit::Say(const std::string &line)
{
    // Taken before sending, so the reply cannot lie ahead of it. Bytes that arrived earlier but
    // were not yet pumped also land behind it.
    size_t from = heard_.size();
    // MSG_NOSIGNAL turns a closed connection into a failed expectation instead of a SIGPIPE that
    // ends the test process.
    EXPECT_EQ(send(phone_, line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
    return from;
}

std::vector<RecFrame> RecordUnit::Heard(int id, size_t from) const
{
    std::vector<RecFrame> out;
    for (const RecFrame &f : RecFramesIn(heard_.substr(from)))
        if (f.id == id)
            out.push_back(f);
    return out;
}

// On a timeout the returned frame has id -1, which callers must check before using the payload.
RecFrame RecordUnit::Ask(const std::string &line, int id)
{
    size_t from = Say(line);
    RecFrame none{-1, "", false, false};
    if (!Until([&] { return !Heard(id, from).empty(); }, 5000))
        return none;
    return Heard(id, from)[0];
}

bool RecordUnit::AskText(const std::string &line, const std::string &answer)
{
    size_t from = Say(line);
    return Until([&] { return heard_.find(answer, from) != std::string::npos; }, 5000);
}

std::map<std::string, std::string> RecordUnit::RecordInfo()
{
    // Old reports must go first, or RecordInfoOf could return one from before this request.
    debug_.clear();
    Say("get record info\r\n");
    std::map<std::string, std::string> info;
    Until([&] { return !(info = RecordInfoOf(debug_)).empty(); }, 5000);
    return info;
}

void RecordUnit::StartRecording(const std::string &settings)
{
    ASSERT_TRUE(AskText(settings, kRecordOkText)) << heard_.size();
    RecFrame started = Ask("set datarecord start\r\n", 1313);
    ASSERT_EQ(started.id, 1313);
    EXPECT_TRUE(started.header_ok && started.crc_ok);
    // Built by count because a literal of NUL characters would convert to an empty string.
    ASSERT_EQ(started.payload, std::string(5, '\0'));
}

std::vector<std::string> RecordUnit::StationFiles(const std::string &suffix) const
{
    std::vector<std::string> out;
    // The strict size comparison keeps the subtraction from wrapping and drops a name that is
    // nothing but the suffix.
    for (const std::string &n : FileNames(kRecordStation))
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(n);
    return out;
}

RawFile RecordUnit::Raw(const std::string &name, const std::string &header) const
{
    std::string data = ReadFile((std::string(kRecordStation) + "/" + name).c_str());
    // Only the length of header matters here; comparing its content with the file's is left to the
    // caller.
    return ParseRaw(data, std::min(header.size(), data.size()));
}

std::string RecordUnit::Sent() const { return ReadWholeFile(root_ + "/host/sim/gnss2.sent"); }

size_t RecordUnit::SentSize() const
{
    struct stat st;
    return stat((root_ + "/host/sim/gnss2.sent").c_str(), &st) == 0 ? (size_t)st.st_size : 0;
}

std::string RecordUnit::AntType()
{
    return WebPeerGet("cfg", (int)(offsetof(ReceiverConfig, antenna) + offsetof(AntennaConfig, CurAntType)), "21s");
}

// Returns an index into sent, not a byte offset, and the earliest match wins. With sent A B A C
// and run A C, index 0 fails at B and index 2 is returned. An empty run gives npos.
size_t RecordUnit::RunStart(const std::vector<BoardFrame> &sent, const std::vector<std::string> &run)
{
    for (size_t i = 0; i < sent.size() && !run.empty(); i++) {
        // The size check also keeps sent[i + k] below within bounds.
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
