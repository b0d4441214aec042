/*
 * Runs an NTRIP caster on the loopback interface from one thread, with faults that can be switched
 * on to test clients and sources. That thread holds one mutex except while it waits in poll; the
 * public calls take the same mutex to change settings or copy out records, and wake the thread
 * through an eventfd when a change must act at once. Each pass queues due feed epochs, flushes
 * what may be sent, polls, then accepts and reads. Received bytes either complete a request, which
 * fixes the connection's kind, or are relayed from a source to the clients of its mountpoint.
 * Every position in a connection's output counts from its first byte, so holds, faults and stamps
 * compare directly with the bytes sent.
 */
#include "simlib/ntrip_caster.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "simlib/novatel.h"
#include "simlib/rtcm_tap.h"
#include "simlib/util.h"

static const size_t kRequestMax = 4096;    // a request longer than this is no request
static const size_t kLineMax = 1024;       // a GGA line
static const size_t kOutMax = 4u << 20;    // a client this far behind is dropped
static const size_t kRecordMax = 1u << 20;   // entries of a list of the record (a long devsim run)
static const uint64_t kSplitPauseUs = 200000; // between the two writes of a split answer

// A name's position here is the fault number SimCasterFaultByName returns, and that number is
// compared with the SIM_CASTER_FAULT constants, so the order must follow theirs.
static const char *const kFaultNames[SIM_CASTER_FAULT_KINDS] = {"none", "refuse", "close", "silent",
                                                                "split", "stall", "cut", "no-read"};

int SimCasterFaultByName(const std::string &name)
{
    for (int i = 0; i < SIM_CASTER_FAULT_KINDS; i++)
        if (name == kFaultNames[i])
            return i;
    return -1;
}

// A feed file cut into epochs and played in a loop. Epoch i covers the frames from epoch_end[i -
// 1] (0 for the first) up to but not including epoch_end[i]. With epoch_end {3, 5}, the second
// epoch is frames 3 and 4.
struct Feed {
    std::vector<std::string> frames;
    std::vector<size_t> epoch_end; // index after the last frame of each epoch
    size_t next_epoch = 0;
    uint64_t seq = 0; // frames sent so far, across loops
    uint64_t due_ms = 0;
};

// A mountpoint's settings with what it has sent and received. Connections refer to it by index,
// and the list is complete before the thread starts, so those indexes stay valid.
struct Mount {
    SimCasterMount cfg;
    Feed feed;
    std::string upload;    // kept with keep_bytes
    size_t upload_total = 0;
    std::vector<SimCasterArrival> arrivals;
    // Stays -1 unless there is a record directory and the mountpoint has a source password.
    int upload_fd = -1;
};

// A live connection. Between calls queued equals sent plus out.size(), which lets hold_at,
// answer_len and the marks be compared with sent however much of out has been erased.
struct Conn {
    int fd = -1;
    int id = 0; // index in the record
    std::string in;
    bool answered = false, reading = true, close_when_sent = false;
    int mount = -1;
    // Copied from the settings when the request is handled, so a later SimCasterSetFault leaves
    // this copy alone.
    int fault = SIM_CASTER_FAULT_NONE;
    // Counted from the first byte of the connection, so the answer uses up part of it.
    size_t fault_bytes = 0;
    std::string out;         // not sent yet
    uint64_t sent = 0;       // bytes sent so far
    uint64_t queued = 0;     // bytes queued so far
    uint64_t answer_len = 0; // the first this many bytes are the answer
    uint64_t hold_at = 0, hold_until_us = 0; // nothing past hold_at before hold_until_us
    std::vector<std::pair<uint64_t, uint64_t>> marks; // (end offset, frame) of fed frames
};

// The caster's whole state. Closed connections leave conns but stay in record, which only grows;
// that keeps Conn::id a valid index into it.
struct SimCaster {
    std::mutex mu; // guards what follows
    SimCasterConfig cfg;
    int listen_fd = -1, port = 0;
    int wake_fd = -1;
    bool stop = false;
    uint64_t resume_ms = 0; // listening again at; 0: listening
    int hold_fd = -1;       // keeps the port while not listening
    std::vector<Mount> mounts;
    std::vector<Conn> conns;
    std::vector<uint64_t> attempts;
    std::vector<SimCasterConn> record;
    std::vector<SimCasterGga> ggas;
    std::vector<SimCasterStamp> stamps;
    std::thread thread;
};

// ---- feed ----------------------------------------------------------------------------------

static uint32_t Bits(const std::string &f, size_t pos, int len)
{
    // The position counts from after the frame's 3-byte header, highest bit first: position 54 is
    // byte 3 + 6 = 9, shifted right by 7 - 6 = 1. Bits past the end read as 0, so a short frame
    // can't cause a read outside the string.
    uint32_t v = 0;
    for (int i = 0; i < len; i++, pos++) {
        size_t byte = 3 + pos / 8;
        int bit = byte < f.size() ? ((uint8_t)f[byte] >> (7 - pos % 8)) & 1 : 0;
        v = (v << 1) | (uint32_t)bit;
    }
    return v;
}

// The "more messages of this epoch follow" bit of an observation frame; -1
// for a frame that is no observation.
static int MoreFollow(const std::string &f)
{
    // The flag follows the 12-bit message number, the 12-bit station and the epoch time. That time
    // has 30 bits in the first group, giving 54, and 27 bits in the GLONASS group below, giving
    // 51.
    int type = Rtcm3MessageNumber(f);
    if ((type >= 1001 && type <= 1004) || (type >= 1071 && type <= 1137 && type != 1230))
        return (int)Bits(f, 54, 1);
    if (type >= 1009 && type <= 1012)
        return (int)Bits(f, 51, 1);
    return -1;
}

// Other frames go with the epoch they stand in.
bool SimCasterFileEpochs(const std::string &path, std::vector<std::string> *frames, std::vector<size_t> *epoch_end)
{
    std::string data;
    frames->clear();
    epoch_end->clear();
    if (!SimReadFile(path, &data))
        return false;
    SimRtcmTap tap;
    SimRtcmTapInput(&tap, data.data(), data.size(), frames);
    if (frames->empty())
        return false;
    // An epoch ends at an observation frame whose flag is 0. For frames 1005, 1074 (flag 1), 1084
    // (flag 0), 1005, 1074 (flag 0) this gives the ends 3 and 5.
    for (size_t i = 0; i < frames->size(); i++)
        if (MoreFollow((*frames)[i]) == 0)
            epoch_end->push_back(i + 1);
    // Frames left after the last flagged end form an epoch of their own. On success epoch_end is
    // therefore never empty and its last entry is the frame count; FeedDue relies on this when it
    // indexes the list and takes the remainder by its size.
    if (epoch_end->empty() || epoch_end->back() != frames->size())
        epoch_end->push_back(frames->size());
    return true;
}

static int LoadFeed(Feed *feed, const std::string &path)
{
    return SimCasterFileEpochs(path, &feed->frames, &feed->epoch_end) ? 0 : -1;
}

// ---- record --------------------------------------------------------------------------------

static void Note(SimCaster *c, const std::string &line)
{
    // Without a record directory there is no log file; the records in memory are kept all the
    // same.
    if (c->cfg.record_dir.empty())
        return;
    std::string path = c->cfg.record_dir + "/ntrip-caster.log";
    // Opened and closed for each line and written with a single append, so no descriptor or
    // unwritten buffer is left between events.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string text = std::to_string(SimNowMs()) + " " + line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
        // a lost line of the record is no reason to stop
    }
    close(fd);
}

// The request's first line as the file record shows it: a source's password
// is masked, other control bytes are dots.
static std::string Shown(const std::string &request)
{
    std::string line = request.substr(0, request.find("\r\n"));
    if (line.compare(0, 7, "SOURCE ") == 0) {
        // "SOURCE secret /SIM" becomes "SOURCE *** /SIM". If no second space follows, everything
        // after the verb may be the password, so all of it is dropped.
        size_t end = line.find(' ', 7);
        line = "SOURCE ***" + (end == std::string::npos ? std::string() : line.substr(end));
    }
    for (char &ch : line)
        if ((uint8_t)ch < 0x20 || (uint8_t)ch > 0x7e)
            ch = '.';
    return line.substr(0, 200);
}

// ---- output --------------------------------------------------------------------------------

static void Queue(Conn *k, const std::string &bytes)
{
    k->out += bytes;
    k->queued += bytes.size();
}

// True once a stall or cut has used up its byte count. FeedDue skips such clients, so a stalled
// one doesn't pile up feed frames it will not be sent.
static bool Stopped(const Conn &k)
{
    return (k.fault == SIM_CASTER_FAULT_STALL || k.fault == SIM_CASTER_FAULT_CUT) && k.sent >= k.fault_bytes;
}

// How many of the waiting bytes may go now.
static size_t Sendable(const Conn &k, uint64_t now_us)
{
    uint64_t n = k.out.size();
    // A split with hold_at 2 lets 2 bytes go at first. With sent at 2 the difference is 0, so
    // nothing more leaves until the pause is over. Once sent has passed hold_at the hold no longer
    // matters, and this test also keeps the subtraction from wrapping.
    if (k.hold_at >= k.sent && now_us < k.hold_until_us)
        n = std::min<uint64_t>(n, k.hold_at - k.sent);
    // The fault limit applies on top of the hold: with fault_bytes 100 and 90 sent, at most 10
    // more bytes go out.
    if (k.fault == SIM_CASTER_FAULT_STALL || k.fault == SIM_CASTER_FAULT_CUT)
        n = std::min<uint64_t>(n, k.fault_bytes > k.sent ? k.fault_bytes - k.sent : 0);
    return (size_t)n;
}

// Only marks the connection as closed. The entry stays in conns until the end of the loop's pass,
// so callers may close connections while iterating or while holding a pointer to one. A second
// call does nothing.
static void CloseConn(SimCaster *c, Conn *k)
{
    if (k->fd < 0)
        return;
    close(k->fd);
    k->fd = -1;
    c->record[k->id].close_ms = SimNowMs();
    Note(c, "close " + std::to_string(k->id));
}

// Makes one send attempt for the bytes allowed now, records what was accepted and then decides
// whether the connection is finished. The rest waits for the next pass.
static void Flush(SimCaster *c, Conn *k)
{
    if (k->fd < 0)
        return;
    uint64_t now = SimNowUs();
    size_t n = Sendable(*k, now);
    if (n > 0) {
        // Stamped as the bytes are handed over: a reader may have them (and
        // pass them on) before send returns here.
        uint64_t handed = SimNowUs();
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process. A full socket buffer is not a failure: the bytes stay in out.
        ssize_t w = send(k->fd, k->out.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            CloseConn(c, k);
            return;
        }
        if (w > 0) {
            uint64_t from = k->sent, to = k->sent + (uint64_t)w;
            // The kept stream leaves out the answer. With the 12-byte "ICY 200 OK" line and a
            // first send of 20 bytes, s is 12 and the last 8 bytes are kept. This must happen
            // before the erase below, because the offsets are relative to the old start of out.
            if (c->cfg.keep_bytes && to > k->answer_len) {
                uint64_t s = std::max(from, k->answer_len);
                c->record[k->id].stream.append(k->out, (size_t)(s - from), (size_t)(to - s));
            }
            k->out.erase(0, (size_t)w);
            k->sent = to;
            // A frame is stamped when its last byte has been accepted. With marks ending at 112
            // and 212 and 150 bytes sent, only the first is stamped; the second waits for a later
            // send.
            size_t done = 0;
            while (done < k->marks.size() && k->marks[done].first <= to) {
                if (c->stamps.size() < kRecordMax)
                    c->stamps.push_back({k->id, k->marks[done].second, handed});
                done++;
            }
            k->marks.erase(k->marks.begin(), k->marks.begin() + (long)done);
        }
    }
    // Tested even when nothing was sent, so a cut with a count of 0 closes the connection without
    // sending a byte of the answer.
    if (k->fault == SIM_CASTER_FAULT_CUT && k->sent >= k->fault_bytes)
        CloseConn(c, k);
    else if (k->close_when_sent && k->out.empty())
        CloseConn(c, k);
}

// ---- requests ------------------------------------------------------------------------------

std::string SimCasterStrRecord(const std::string &mount)
{
    return "STR;" + mount + ";" + mount +
           ";RTCM 3.2;1005(10),1074(1);2;GPS;SIM;XXX;22.50;113.90;0;0;sim;none;B;N;0;\r\n";
}

// Answers with the configured table, or with one generated line per mountpoint. With table_no_end
// the answer has neither a length nor an end line and the connection stays open, so the client
// gets no sign that the table is complete.
static void AnswerTable(SimCaster *c, Conn *k)
{
    std::string body;
    if (c->cfg.table_given)
        body = c->cfg.table;
    else
        for (const Mount &m : c->mounts)
            body += SimCasterStrRecord(m.cfg.name);
    std::string end = c->cfg.table_no_end ? "" : "ENDSOURCETABLE\r\n";
    std::string head = "SOURCETABLE 200 OK\r\nServer: NTRIP SimCaster/1.0\r\nContent-Type: text/plain\r\n";
    if (!c->cfg.table_no_end)
        head += "Content-Length: " + std::to_string(body.size() + end.size()) + "\r\n";
    head += "\r\n";
    std::string all = head + body + end;
    if (c->cfg.table_split_end && !end.empty()) {
        k->hold_at = k->queued + all.size() - 7; // "ENDSOURCE" | "TABLE\r\n"
        k->hold_until_us = SimNowUs() + kSplitPauseUs;
    }
    k->answer_len = all.size();
    c->record[k->id].answer = all;
    c->record[k->id].kind = SIM_CASTER_TABLE;
    Queue(k, all);
    k->close_when_sent = !c->cfg.table_no_end;
}

// Sets the connection's kind as well as queueing the text. Relay and FeedDue send data only to
// connections of the client kind, so none can be queued ahead of the answer.
static void Answer(SimCaster *c, Conn *k, const std::string &text, int kind, bool close_after)
{
    k->answer_len = k->queued + text.size();
    c->record[k->id].answer = text;
    c->record[k->id].kind = kind;
    Queue(k, text);
    k->close_when_sent = close_after;
}

static int FindMount(SimCaster *c, std::string name)
{
    if (!name.empty() && name[0] == '/')
        name.erase(0, 1);
    // An empty name matches nothing, so "GET /" yields -1 and ends in the table. Names are
    // compared exactly after one leading slash is removed.
    for (size_t i = 0; i < c->mounts.size(); i++)
        if (!name.empty() && c->mounts[i].cfg.name == name)
            return (int)i;
    return -1;
}

static void Relay(SimCaster *c, int mount, const char *data, size_t len);

// Handles the one request of a connection. The order of the checks matters: the verb comes first,
// then the faults that give no answer, then the login.
static void Request(SimCaster *c, Conn *k, size_t head_len)
{
    std::string req = k->in.substr(0, head_len);
    // Bytes that arrived in the same read as the header already belong to the upload or to the
    // client's lines, so they are set aside and not lost when the input is cleared.
    std::string rest = k->in.substr(head_len);
    k->in.clear();
    k->answered = true;
    // This reference stays valid throughout because only Accept adds to record, and it does not
    // run during a request.
    SimCasterConn &rec = c->record[k->id];
    rec.request = req;
    Note(c, "request " + std::to_string(k->id) + " " + Shown(req));
    std::string first = req.substr(0, req.find("\r\n"));
    char verb[16] = "", a[256] = "", b[256] = "";
    // The widths leave room for the terminating zero. "GET /SIM HTTP/1.0" puts the mountpoint in
    // a, while "SOURCE pw /SIM" puts the password in a and the mountpoint in b.
    int n = sscanf(first.c_str(), "%15s %255s %255s", verb, a, b);
    bool get = n >= 2 && strcmp(verb, "GET") == 0;
    bool source = n >= 3 && strcmp(verb, "SOURCE") == 0;
    int mount = get ? FindMount(c, a) : source ? FindMount(c, b) : -1;
    k->mount = mount;
    if (mount >= 0)
        rec.mount = c->mounts[mount].cfg.name;
    k->fault = c->cfg.fault;
    k->fault_bytes = c->cfg.fault_bytes;
    // A fault set for the whole caster wins over the mountpoint's own, which is used only when the
    // former is none.
    if (k->fault == SIM_CASTER_FAULT_NONE && mount >= 0) {
        k->fault = c->mounts[mount].cfg.fault;
        k->fault_bytes = c->mounts[mount].cfg.fault_bytes;
    }
    if (!get && !source) {
        Answer(c, k, "HTTP/1.0 400 Bad Request\r\n\r\n", SIM_CASTER_BAD, true);
        return;
    }
    if (k->fault == SIM_CASTER_FAULT_CLOSE) {
        rec.kind = SIM_CASTER_REFUSED;
        CloseConn(c, k);
        return;
    }
    // The connection stays open without an answer. What the peer sends later is read and dropped,
    // since a refused connection is neither source nor client.
    if (k->fault == SIM_CASTER_FAULT_SILENT) {
        rec.kind = SIM_CASTER_REFUSED;
        return;
    }
    if (k->fault == SIM_CASTER_FAULT_SPLIT) {
        // The first two bytes of the answer leave at once and the rest after the pause, so the
        // peer has to join two reads.
        k->hold_at = k->queued + 2;
        k->hold_until_us = SimNowUs() + kSplitPauseUs;
    }
    bool refuse = k->fault == SIM_CASTER_FAULT_REFUSE;
    if (source) {
        const Mount *m = mount >= 0 ? &c->mounts[mount] : nullptr;
        // An empty source password in the settings turns uploads off, so it must be tested on its
        // own: comparing alone could let an empty value match.
        if (refuse || m == nullptr || m->cfg.source_pass.empty() || m->cfg.source_pass != a) {
            Answer(c, k, "ERROR - Bad Password\r\n", SIM_CASTER_REFUSED, true);
            return;
        }
        // The kind has to be set before the leftover bytes are relayed; as a source, this
        // connection is passed over by Relay and doesn't get its own upload back.
        Answer(c, k, "ICY 200 OK\r\n", SIM_CASTER_SOURCE, false);
        if (!rest.empty())
            Relay(c, mount, rest.data(), rest.size());
        if (c->cfg.keep_bytes)
            rec.uploaded += rest;
        return;
    }
    // A GET for an unknown mountpoint gets the table instead of an error, before any login is
    // looked at.
    if (mount < 0) {
        AnswerTable(c, k);
        return;
    }
    const SimCasterMount &m = c->mounts[mount].cfg;
    std::string auth = SimHeaderValue(req, "Authorization");
    // The whole header value is compared. User "u" with password "p" must arrive as "Basic dTpw";
    // an empty configured user accepts any login or none.
    bool good = m.user.empty() || auth == "Basic " + SimBase64Encode(m.user + ":" + m.pass);
    if (refuse || !good) {
        Answer(c, k, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/" + m.name + "\"\r\n\r\n",
               SIM_CASTER_REFUSED, true);
        return;
    }
    Answer(c, k, "ICY 200 OK\r\n", SIM_CASTER_CLIENT, false);
    k->in = rest; // a GGA sent with the request
}

// The GGA lines (any '$' line) a client sends after its request.
static void ClientLines(SimCaster *c, Conn *k)
{
    size_t nl;
    // Takes out complete lines only; a partial one stays in the input until a later read brings
    // its newline.
    while ((nl = k->in.find('\n')) != std::string::npos) {
        std::string line = k->in.substr(0, nl);
        k->in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (c->ggas.size() < kRecordMax)
            c->ggas.push_back({k->id, SimNowMs(), line});
        Note(c, "gga " + std::to_string(k->id) + " " + Shown(line));
    }
    // Bounds the memory a peer can use by sending without a newline: past 1024 bytes the
    // unfinished line is discarded and the connection goes on.
    if (k->in.size() > kLineMax)
        k->in.clear();
}

// Records a piece of an upload and queues it for the clients of the same mountpoint. Relayed bytes
// get no marks, so they produce no frame stamps.
static void Relay(SimCaster *c, int mount, const char *data, size_t len)
{
    Mount &m = c->mounts[mount];
    if (c->cfg.keep_bytes)
        m.upload.append(data, len);
    m.upload_total += len;
    // Each entry holds the total after this piece and its time. Pieces of 500 and 300 bytes give
    // totals 500 and 800, so a byte's arrival is found at the first total greater than its offset.
    if (m.arrivals.size() < kRecordMax)
        m.arrivals.push_back({m.upload_total, SimNowUs()});
    if (m.upload_fd >= 0 && write(m.upload_fd, data, len) < 0) {
        // the in-memory record still has it
    }
    for (Conn &k : c->conns) {
        if (k.fd < 0 || k.mount != mount || c->record[k.id].kind != SIM_CASTER_CLIENT)
            continue;
        Queue(&k, std::string(data, len));
        // A client that doesn't keep up is dropped here, so one slow reader can't grow the process
        // without limit or hold back the source.
        if (k.out.size() > kOutMax)
            CloseConn(c, &k);
    }
}

// Reads once per pass, up to 16 KiB. Anything left makes the next poll return at once, so other
// connections get their turn in between.
static void Readable(SimCaster *c, Conn *k)
{
    char buf[16384];
    ssize_t got = recv(k->fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // Zero means that the peer has closed its side; other errors end the connection in the same
    // way.
    if (got <= 0) {
        CloseConn(c, k);
        return;
    }
    SimCasterConn &rec = c->record[k->id];
    if (!k->answered) {
        k->in.append(buf, (size_t)got);
        size_t end = k->in.find("\r\n\r\n");
        // The 4 covers the blank line's own bytes, so the header passed on includes its
        // terminator.
        if (end != std::string::npos)
            Request(c, k, end + 4);
        else if (k->in.size() > kRequestMax) {
            rec.request = k->in.substr(0, kRequestMax);
            rec.kind = SIM_CASTER_BAD;
            CloseConn(c, k);
        }
        // A request may have closed the connection or made it something other than a client. Only
        // a client's leftover bytes are lines to parse.
        if (k->fd >= 0 && rec.kind == SIM_CASTER_CLIENT)
            ClientLines(c, k);
        return;
    }
    if (rec.kind == SIM_CASTER_SOURCE) {
        if (c->cfg.keep_bytes)
            rec.uploaded.append(buf, (size_t)got);
        Relay(c, k->mount, buf, (size_t)got);
    } else if (rec.kind == SIM_CASTER_CLIENT) {
        k->in.append(buf, (size_t)got);
        ClientLines(c, k);
    }
}

// ---- the thread ----------------------------------------------------------------------------

static void Accept(SimCaster *c)
{
    // placeholder
    int fd = SimAcceptClient(c->listen_fd);
    if (fd < 0)
        return;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Conn k;
    k.fd = fd;
    // The id is the index the record entry is about to get, so it must be taken before the entry
    // is added.
    k.id = (int)c->record.size();
    SimCasterConn rec;
    rec.id = k.id;
    rec.accept_ms = SimNowMs();
    c->record.push_back(rec);
    if (c->attempts.size() < kRecordMax)
        c->attempts.push_back(rec.accept_ms);
    // This may move the elements of conns, so a reference to a connection must not be held across
    // this call. Indexes stay correct because the new entry goes to the end.
    c->conns.push_back(k);
    Note(c, "accept " + std::to_string(k.id));
}

// Queues at most one epoch per call. The feed advances even when nobody is connected, so a client
// joins at the current epoch and not at the start of the file.
static void FeedDue(SimCaster *c, Mount *m, uint64_t now_ms)
{
    Feed &f = m->feed;
    if (f.frames.empty() || now_ms < f.due_ms)
        return;
    size_t from = f.next_epoch == 0 ? 0 : f.epoch_end[f.next_epoch - 1];
    size_t to = f.epoch_end[f.next_epoch];
    int mount = (int)(m - c->mounts.data());
    for (Conn &k : c->conns) {
        if (k.fd < 0 || k.mount != mount || c->record[k.id].kind != SIM_CASTER_CLIENT || Stopped(k))
            continue;
        for (size_t i = from; i < to; i++) {
            Queue(&k, f.frames[i]);
            // The mark is placed after queueing, so it holds the offset just past this frame.
            // Numbers go on across loops: in a file of 5 frames, the first frame of the second
            // round is number 5.
            k.marks.push_back({k.queued, f.seq + (i - from)});
        }
        if (k.out.size() > kOutMax)
            CloseConn(c, &k);
    }
    f.seq += to - from;
    f.next_epoch = (f.next_epoch + 1) % f.epoch_end.size();
    // Stepping from the planned time, not from now, keeps small delays from adding up. At a period
    // of 1000 ms a feed 3 seconds late catches up over the next passes; one more than 10 seconds
    // late starts afresh.
    f.due_ms += m->cfg.epoch_ms;
    if (f.due_ms + 10u * m->cfg.epoch_ms < now_ms) // far behind (a stopped clock): no burst
        f.due_ms = now_ms + m->cfg.epoch_ms;
}

// A socket bound to the port without listening: attempts are refused, and
// neither another listener nor a client's own port can take it meanwhile.
static int HoldPort(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
                    bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Ends a pause set by SimCasterPauseListening once its time has come.
static void Relisten(SimCaster *c, uint64_t now_ms)
{
    if (c->resume_ms == 0 || now_ms < c->resume_ms)
        return;
    // The placeholder socket occupies the port, so it has to be closed before the listener can
    // bind there.
    if (c->hold_fd >= 0)
        close(c->hold_fd);
    c->hold_fd = -1;
    int bound = 0;
    c->listen_fd = SimListenLoopback(c->port, &bound);
    // If the port can't be taken now, another attempt follows in 100 ms.
    c->resume_ms = c->listen_fd >= 0 ? 0 : now_ms + 100;
    if (c->listen_fd >= 0)
        fcntl(c->listen_fd, F_SETFL, fcntl(c->listen_fd, F_GETFL) | O_NONBLOCK);
}

// Finds the earliest time at which work falls due without socket activity: a feed epoch, the end
// of a listening pause or the end of a hold. With none of these it returns -1, and poll waits for
// a socket or a wake-up.
static int Timeout(SimCaster *c, uint64_t now_ms, uint64_t now_us)
{
    uint64_t next = UINT64_MAX;
    for (const Mount &m : c->mounts)
        if (!m.feed.frames.empty())
            next = std::min(next, m.feed.due_ms);
    if (c->resume_ms != 0)
        next = std::min(next, c->resume_ms);
    for (const Conn &k : c->conns)
        if (k.fd >= 0 && k.hold_at >= k.sent && now_us < k.hold_until_us && !k.out.empty())
            next = std::min(next, now_ms + (k.hold_until_us - now_us + 999) / 1000);
    if (next == UINT64_MAX)
        return -1;
    // Overdue work gives 0, so poll only checks the sockets. The cap of 60000 keeps the value
    // within an int; waking early just costs one idle pass.
    return next > now_ms ? (int)std::min<uint64_t>(next - now_ms, 60000) : 0;
}

// The thread's body. All work is done under the mutex, which is released for poll alone, so
// settings can change only at that point.
static void Loop(SimCaster *c)
{
    std::unique_lock<std::mutex> lock(c->mu);
    std::vector<struct pollfd> fds;
    std::vector<int> which; // conn index of fds[i], -1 wake, -2 listener
    while (!c->stop) {
        uint64_t now = SimNowMs();
        Relisten(c, now);
        for (Mount &m : c->mounts)
            FeedDue(c, &m, now);
        for (Conn &k : c->conns)
            Flush(c, &k);
        fds.clear();
        which.clear();
        fds.push_back({c->wake_fd, POLLIN, 0});
        which.push_back(-1);
        if (c->listen_fd >= 0) {
            fds.push_back({c->listen_fd, POLLIN, 0});
            which.push_back(-2);
        }
        uint64_t now_us = SimNowUs();
        for (size_t i = 0; i < c->conns.size(); i++) {
            const Conn &k = c->conns[i];
            if (k.fd < 0)
                continue;
            short ev = 0;
            // Unlike the other faults, no-read is looked up in the current settings on each pass,
            // so it starts and stops on uploads already running. Unread data fills the socket
            // buffers until the source's own sends stall.
            bool no_read = c->record[k.id].kind == SIM_CASTER_SOURCE &&
                           (c->cfg.fault == SIM_CASTER_FAULT_NO_READ ||
                            (k.mount >= 0 && c->mounts[k.mount].cfg.fault == SIM_CASTER_FAULT_NO_READ));
            if (!no_read)
                ev |= POLLIN;
            // Write readiness is asked for only when something may be sent. Asking during a hold
            // or a stall would make poll return at once, over and over.
            if (Sendable(k, now_us) > 0)
                ev |= POLLOUT;
            fds.push_back({k.fd, ev, 0});
            which.push_back((int)i);
        }
        int timeout = Timeout(c, now, now_us);
        lock.unlock();
        int n = poll(fds.data(), fds.size(), timeout);
        lock.lock();
        if (n < 0 && errno != EINTR)
            break;
        for (size_t i = 0; n > 0 && i < fds.size(); i++) {
            if (fds[i].revents == 0)
                continue;
            // Reading resets the eventfd's counter; otherwise it would stay readable and poll
            // would stop waiting.
            if (which[i] == -1) {
                uint64_t v;
                if (read(c->wake_fd, &v, sizeof(v)) < 0) {
                    // nothing waited after all
                }
            } else if (which[i] == -2) {
                // SimCasterPauseListening may have closed the listener while the mutex was free,
                // so the result of the poll can be out of date.
                if (c->listen_fd >= 0)
                    Accept(c);
            } else {
                Conn &k = c->conns[(size_t)which[i]];
                // Write readiness needs no handling here: its purpose is to end the wait, and the
                // flush at the top of the next pass sends the bytes. The descriptor is tested
                // again because an earlier event in this pass, such as a relay, may have closed
                // this client.
                if (k.fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    Readable(c, &k);
            }
        }
        // Closed connections leave the table; the record keeps them.
        for (size_t i = c->conns.size(); i-- > 0;)
            if (c->conns[i].fd < 0)
                c->conns.erase(c->conns.begin() + (long)i);
    }
}

// The counter keeps its value until it is read, so a wake-up sent just before the thread enters
// poll is not lost.
static void Wake(SimCaster *c)
{
    uint64_t one = 1;
    if (write(c->wake_fd, &one, sizeof(one)) < 0) {
        // an eventfd that is already readable wakes the thread anyway
    }
}

// ---- life ----------------------------------------------------------------------------------

SimCaster *SimCasterStart(const SimCasterConfig &cfg)
{
    SimCaster *c = new SimCaster;
    c->cfg = cfg;
    uint64_t now = SimNowMs();
    for (size_t i = 0; i < cfg.mounts.size(); i++) {
        Mount m;
        // A period given for the caster overrides each mountpoint's own, and 1000 ms applies when
        // both are 0.
        m.cfg = cfg.mounts[i];
        if (cfg.epoch_ms != 0)
            m.cfg.epoch_ms = cfg.epoch_ms;
        if (m.cfg.epoch_ms == 0)
            m.cfg.epoch_ms = 1000;
        if (!m.cfg.feed_file.empty() && LoadFeed(&m.feed, m.cfg.feed_file) != 0) {
            fprintf(stderr, "ntrip caster: no RTCM 3 in %s\n", m.cfg.feed_file.c_str());
            delete c;
            return nullptr;
        }
        m.feed.due_ms = now + m.cfg.epoch_ms;
        if (!cfg.record_dir.empty() && !m.cfg.source_pass.empty()) {
            // Named by the mountpoint's index and not its name, so the name's characters don't
            // matter to the file system.
            std::string path = cfg.record_dir + "/ntrip-upload-" + std::to_string(i);
            m.upload_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        c->mounts.push_back(m);
    }
    c->listen_fd = SimListenLoopback(cfg.port, &c->port);
    c->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (c->listen_fd < 0 || c->wake_fd < 0) {
        fprintf(stderr, "ntrip caster: cannot listen on 127.0.0.1:%d: %s\n", cfg.port, strerror(errno));
        // Stopping copes with a half-built caster: it tests each descriptor and joins only a
        // thread that was started.
        SimCasterStop(c);
        return nullptr;
    }
    fcntl(c->listen_fd, F_SETFL, fcntl(c->listen_fd, F_GETFL) | O_NONBLOCK);
    // Started last, since everything above is set without the mutex.
    c->thread = std::thread(Loop, c);
    return c;
}

// Stops the thread before anything is closed or freed. The pointer is invalid afterwards, so no
// other thread may still be inside a call with it.
void SimCasterStop(SimCaster *c)
{
    if (c == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(c->mu);
        c->stop = true;
    }
    if (c->wake_fd >= 0)
        Wake(c);
    if (c->thread.joinable())
        c->thread.join();
    // With the thread joined the mutex is no longer needed. Closing this way also puts the closing
    // times in the log.
    for (Conn &k : c->conns)
        CloseConn(c, &k);
    for (Mount &m : c->mounts)
        if (m.upload_fd >= 0)
            close(m.upload_fd);
    if (c->listen_fd >= 0)
        close(c->listen_fd);
    if (c->hold_fd >= 0)
        close(c->hold_fd);
    if (c->wake_fd >= 0)
        close(c->wake_fd);
    delete c;
}

int SimCasterPort(const SimCaster *c)
{
    // Needs no lock because the port is set before the thread starts and not changed later. For a
    // configured port of 0 it holds the one actually bound.
    return c->port;
}

// An empty mount sets the fault for the whole caster. Requests handled from now on use it; open
// connections keep the fault they copied, apart from no-read.
void SimCasterSetFault(SimCaster *c, const std::string &mount, int fault, size_t bytes)
{
    std::lock_guard<std::mutex> lock(c->mu);
    if (mount.empty()) {
        c->cfg.fault = fault;
        c->cfg.fault_bytes = bytes;
    }
    for (Mount &m : c->mounts) {
        if (m.cfg.name == mount) {
            m.cfg.fault = fault;
            m.cfg.fault_bytes = bytes;
        }
    }
    // Makes the thread rebuild its poll set now, so that a change to or from no-read doesn't wait
    // for other activity.
    Wake(c);
}

void SimCasterPauseListening(SimCaster *c, unsigned ms)
{
    std::lock_guard<std::mutex> lock(c->mu);
    // The caster's thread may hold the socket in its poll: a close alone
    // leaves it listening until that poll returns; a shutdown stops it now.
    if (c->listen_fd >= 0) {
        shutdown(c->listen_fd, SHUT_RDWR);
        close(c->listen_fd);
    }
    c->listen_fd = -1;
    // Done after the listener is closed, as both need the same port. A second pause during the
    // first keeps the existing socket and only moves the time of resuming.
    if (c->hold_fd < 0)
        c->hold_fd = HoldPort(c->port);
    c->resume_ms = SimNowMs() + ms;
    Wake(c);
}

// No wake-up is needed: the table is read when a request is answered, so the change applies from
// the next one.
void SimCasterSetTable(SimCaster *c, const std::string &table, bool split_end, bool no_end)
{
    std::lock_guard<std::mutex> lock(c->mu);
    c->cfg.table_given = true;
    c->cfg.table = table;
    c->cfg.table_split_end = split_end;
    c->cfg.table_no_end = no_end;
}

std::vector<uint64_t> SimCasterAttempts(SimCaster *c)
{
    std::lock_guard<std::mutex> lock(c->mu);
    return c->attempts;
}

// Returns a copy, like the other getters, so the caller can inspect it while the thread goes on.
// Entries are in the order of acceptance and include closed connections.
std::vector<SimCasterConn> SimCasterConns(SimCaster *c)
{
    std::lock_guard<std::mutex> lock(c->mu);
    return c->record;
}

std::vector<SimCasterGga> SimCasterGgas(SimCaster *c)
{
    std::lock_guard<std::mutex> lock(c->mu);
    return c->ggas;
}

std::vector<SimCasterStamp> SimCasterStamps(SimCaster *c)
{
    std::lock_guard<std::mutex> lock(c->mu);
    return c->stamps;
}

// Empty for an unknown mountpoint, and also when keep_bytes is off; the arrivals below are
// recorded either way.
std::string SimCasterUpload(SimCaster *c, const std::string &mount)
{
    std::lock_guard<std::mutex> lock(c->mu);
    int i = FindMount(c, mount);
    return i >= 0 ? c->mounts[i].upload : std::string();
}

std::vector<SimCasterArrival> SimCasterUploadArrivals(SimCaster *c, const std::string &mount)
{
    std::lock_guard<std::mutex> lock(c->mu);
    int i = FindMount(c, mount);
    return i >= 0 ? c->mounts[i].arrivals : std::vector<SimCasterArrival>();
}

// The frame number in a stamp, taken modulo the size of this list, gives the frame that was sent:
// with 5 frames, number 7 is frame 2 in its second round.
std::vector<std::string> SimCasterFeedFrames(SimCaster *c, const std::string &mount)
{
    std::lock_guard<std::mutex> lock(c->mu);
    int i = FindMount(c, mount);
    return i >= 0 ? c->mounts[i].feed.frames : std::vector<std::string>();
}

// ---- devsim options ------------------------------------------------------------------------

const char *const g_SimCasterOptionsHelp =
    "--ntrip-caster PORT: an NTRIP 1.0 caster on 127.0.0.1:PORT (0: any free port), \"ntrip-caster\"\n"
    "     in the ports file, its record in DIR/host/sim/ntrip-caster.log (passwords masked) and\n"
    "     the uploads to the Nth mountpoint in DIR/host/sim/ntrip-upload-N.\n"
    "--ntrip-mount NAME:USER:PASS:SOURCEPASS[:FILE]: a mountpoint (repeatable; none given: \"SIM\"\n"
    "     taking any login). Empty USER: any login; empty SOURCEPASS: no uploads; FILE: RTCM 3 fed\n"
    "     to its clients epoch by epoch, looped.\n"
    "--ntrip-epoch-ms N: the feeds' period (default 1000).\n"
    "--ntrip-fault KIND[:BYTES]: none, refuse, close, silent, split, stall, cut, no-read for every request.\n";

static std::vector<std::string> Fields(const std::string &s)
{
    std::vector<std::string> v;
    size_t at = 0;
    for (;;) {
        size_t colon = s.find(':', at);
        v.push_back(s.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        // Stops at five fields and puts the remaining text back: "SIM:u:p:s:a:b" gives "SIM", "u",
        // "p", "s" and "a:b". Empty fields are kept, as they have a meaning of their own.
        if (colon == std::string::npos || v.size() == 5) {
            if (colon != std::string::npos)
                v.back() += s.substr(colon); // a file name may hold ':'
            return v;
        }
        at = colon + 1;
    }
}

// Returns 1 for an option that is not one of these, 0 when it was taken and -1 after printing an
// error. used_value tells the caller whether the following argument was consumed.
int SimCasterOption(SimCasterConfig *cfg, const std::string &name, const char *value, bool *used_value)
{
    *used_value = false;
    if (name != "--ntrip-caster" && name != "--ntrip-mount" && name != "--ntrip-epoch-ms" &&
        name != "--ntrip-fault")
        return 1;
    if (value == nullptr) {
        fprintf(stderr, "devsim: %s needs a value\n", name.c_str());
        return -1;
    }
    *used_value = true;
    std::string v = value;
    char *end = nullptr;
    if (name == "--ntrip-caster" || name == "--ntrip-epoch-ms") {
        long n = strtol(value, &end, 10);
        // Port 0 is valid and asks for any free one, but a period of 0 is refused because in the
        // settings it means that none was given.
        if (*value == '\0' || *end != '\0' || n < 0 || n > 65535 || (name == "--ntrip-epoch-ms" && n == 0)) {
            fprintf(stderr, "devsim: bad %s %s\n", name.c_str(), value);
            return -1;
        }
        if (name == "--ntrip-caster")
            cfg->port = (int)n;
        else
            cfg->epoch_ms = (unsigned)n;
        return 0;
    }
    if (name == "--ntrip-fault") {
        // "stall:200" gives the stall fault with 200 bytes. Without a colon the whole text is the
        // name and the count is 0.
        size_t colon = v.find(':');
        int f = SimCasterFaultByName(v.substr(0, colon));
        if (f < 0) {
            fprintf(stderr, "devsim: bad --ntrip-fault %s\n", value);
            return -1;
        }
        cfg->fault = f;
        cfg->fault_bytes = colon == std::string::npos ? 0 : strtoul(v.c_str() + colon + 1, nullptr, 10);
        return 0;
    }
    std::vector<std::string> f = Fields(v);
    // A name with a space, a line break or a slash couldn't be matched reliably against the single
    // word taken from a request line. The file field may be missing, the other four may not.
    if (f.size() < 4 || f[0].empty() || f[0].find_first_of(" /\r\n") != std::string::npos) {
        fprintf(stderr, "devsim: bad --ntrip-mount %s (NAME:USER:PASS:SOURCEPASS[:FILE])\n", value);
        return -1;
    }
    SimCasterMount m;
    m.name = f[0];
    m.user = f[1];
    m.pass = f[2];
    m.source_pass = f[3];
    if (f.size() > 4)
        m.feed_file = f[4];
    cfg->mounts.push_back(m);
    return 0;
}
