// Correction latency through the running receiver on a simulated device
// (pseudo-terminals, no line-rate limit), the board and the modem models in
// this process, a controller over Wi-Fi and over Bluetooth:
// - NTRIP client, 1 Hz and 10 Hz: the test caster sends the real RTCM 3
//   recording epoch by epoch and stamps each frame's last byte as it hands
//   it to the socket; the board notes when that byte, taken out of the
//   "$$VD" packages, arrived on its data port (matched by byte offset: the
//   packages' payload joined is the caster's stream).
// - NTRIP server: a frame's last byte queued by the board on its data port
//   (the base's MSM4 of four systems at 10 Hz) to its arrival at the caster.
// - The controller's "$$VD" frames (the recording's epochs cut into 55-byte
//   frames, an epoch back to back every 100 ms) over Wi-Fi and Bluetooth:
//   the controller's send of a frame to its last byte at the board's command
//   port.
// Usage: bench_correction_latency [frames] [runs]
//   frames: per run (default 3000); the 1 Hz client run takes about
//   frames / 4.4 s (11 to 12 minutes at the default), the others 1 to 2.
//   runs: a comma list of c1, c10, server, wifi, bt (default all).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ntrip_unit.h"
#include "simlib/gnss_stream.h"
#include "simlib/novatel.h"
#include "simlib/ntrip_caster.h"

namespace {

const char kRtcm3File[] = RECEIVER_TESTDATA "/GMSD7_20121014.rtcm3";
const size_t kVdData = 55; // data bytes of a full "$$VD" frame

struct Row {
    std::string name;
    std::vector<double> ms; // sorted
    size_t differ = 0, lost = 0;
    double aim_p99 = 0, aim_max = 0; // 0: none
    std::string note;
};

void PrintHeader(void)
{
    printf("%-26s %7s %8s %8s %8s  %s\n", "run", "frames", "p50 ms", "p99 ms", "max ms", "aim / remarks");
}

void PrintRow(const Row &r)
{
    std::string aim;
    char buf[96];
    if (r.aim_p99 > 0) {
        snprintf(buf, sizeof(buf), "p99<=%g", r.aim_p99);
        aim += buf;
    }
    if (r.aim_max > 0) {
        snprintf(buf, sizeof(buf), " max<=%g", r.aim_max);
        aim += buf;
    }
    bool met = !r.ms.empty() && (r.aim_p99 <= 0 || BenchPct(r.ms, 0.99) <= r.aim_p99) &&
               (r.aim_max <= 0 || r.ms.back() <= r.aim_max);
    aim += met ? " met" : " MISSED";
    if (r.differ != 0 || r.lost != 0) {
        snprintf(buf, sizeof(buf), "; %zu frames differ, %zu lost", r.differ, r.lost);
        aim += buf;
    }
    if (!r.note.empty())
        aim += "; " + r.note;
    printf("%-26s %7zu %8.2f %8.2f %8.2f  %s\n", r.name.c_str(), r.ms.size(), BenchPct(r.ms, 0.5),
           BenchPct(r.ms, 0.99), r.ms.empty() ? 0.0 : r.ms.back(), aim.c_str());
    fflush(stdout);
}

// Index of the first entry whose end offset reaches end, from *i on.
template <typename T, typename E>
bool Reach(const std::vector<T> &v, size_t *i, uint64_t end, E end_of)
{
    while (*i < v.size() && (uint64_t)end_of(v[*i]) < end)
        (*i)++;
    return *i < v.size();
}

// ---- NTRIP client ---------------------------------------------------------------

Row ClientRun(BenchNtripUnit *u, BenchController *c, unsigned epoch_ms, size_t want)
{
    Row r;
    r.name = epoch_ms >= 1000 ? "NTRIP client 1 Hz" : "NTRIP client 10 Hz";
    r.aim_p99 = 5;
    r.aim_max = 50;
    SimCasterConfig cfg;
    SimCasterMount m;
    m.name = "MOUNT";
    m.user = "USER";
    m.pass = "PASS";
    m.feed_file = kRtcm3File;
    m.epoch_ms = epoch_ms;
    cfg.mounts.push_back(m);
    SimCaster *caster = SimCasterStart(cfg);
    if (caster == nullptr) {
        r.note = "no caster";
        return r;
    }
    GnssBoard *board = GnssBoardRunBoard(u->board);
    size_t from = GnssBoardVdPieces(board, 2).size();
    if (BenchNtripClientTo(c, SimCasterPort(caster), "MOUNT") != 0) {
        r.note = "client not set up";
        SimCasterStop(caster);
        return r;
    }
    std::vector<std::string> frames = SimCasterFeedFrames(caster, "MOUNT"), file;
    std::vector<size_t> ends;
    SimCasterFileEpochs(kRtcm3File, &file, &ends);
    double per_epoch = (double)file.size() / (double)std::max<size_t>(ends.size(), 1);
    uint64_t limit = SimNowMs() + 60000 + (uint64_t)((double)want / per_epoch * epoch_ms * 1.3);
    int conn = -1;
    size_t stamped = 0;
    for (uint64_t next_note = SimNowMs() + 60000; SimNowMs() < limit && stamped < want; SimSleepMs(500)) {
        if (conn < 0)
            for (const SimCasterConn &k : SimCasterConns(caster))
                if (k.kind == SIM_CASTER_CLIENT) {
                    conn = k.id;
                    break;
                }
        stamped = 0;
        for (const SimCasterStamp &s : SimCasterStamps(caster))
            stamped += s.conn == conn;
        if (SimNowMs() >= next_note) {
            fprintf(stderr, "%s: %zu of %zu frames\n", r.name.c_str(), stamped, want);
            next_note += 60000;
        }
    }
    SimSleepMs(500); // the last frames reach the board
    std::vector<SimCasterStamp> stamps;
    for (const SimCasterStamp &s : SimCasterStamps(caster))
        if (s.conn == conn)
            stamps.push_back(s);
    size_t clients = 0;
    for (const SimCasterConn &k : SimCasterConns(caster))
        clients += k.kind == SIM_CASTER_CLIENT;
    if (clients > 1)
        r.note = std::to_string(clients) + " client connections (measured the first)";
    std::vector<GnssVdPiece> pieces = GnssBoardVdPieces(board, 2, from);
    std::string payload;
    for (const GnssVdPiece &p : pieces)
        payload += p.data;
    // Each frame's end offset in the connection's stream, which the joined
    // payload repeats byte for byte.
    uint64_t end = 0;
    size_t pi = 0, pend = 0; // piece index, its end offset
    std::vector<size_t> piece_end;
    for (const GnssVdPiece &p : pieces)
        piece_end.push_back(pend += p.data.size());
    for (const SimCasterStamp &s : stamps) {
        const std::string &f = frames[s.frame % frames.size()];
        end += f.size();
        if (!Reach(piece_end, &pi, end, [](size_t e) { return e; })) {
            r.lost++;
            continue;
        }
        if (payload.compare(end - f.size(), f.size(), f) != 0)
            r.differ++;
        r.ms.push_back(((double)pieces[pi].us - (double)s.us) / 1000.0);
    }
    std::sort(r.ms.begin(), r.ms.end());
    BenchSay(c, "tst setcors disconn");
    SimSleepMs(500);
    SimCasterStop(caster);
    return r;
}

// ---- NTRIP server ---------------------------------------------------------------

const char *const kBaseLogs[] = {"rtcm1074b", "rtcm1084b", "rtcm1114b", "rtcm1124b"};

Row ServerRun(BenchNtripUnit *u, BenchController *c, size_t want)
{
    Row r;
    r.name = "NTRIP server 10 Hz";
    r.aim_p99 = 5;
    SimCasterConfig cfg;
    SimCasterMount m;
    m.name = "MOUNT";
    m.source_pass = "PASS";
    cfg.mounts.push_back(m);
    SimCaster *caster = SimCasterStart(cfg);
    if (caster == nullptr) {
        r.note = "no caster";
        return r;
    }
    GnssBoard *board = GnssBoardRunBoard(u->board);
    BenchSay(c, "fix auto"); // a base needs a fixed position
    if (!BenchUntil([&] { return GnssBoardFixMode(board) == 1; }, 5000)) {
        r.note = "board did not become a base";
        SimCasterStop(caster);
        return r;
    }
    size_t from = 0;
    {
        std::lock_guard<std::mutex> lock(u->mu);
        from = u->sent2.size();
    }
    BenchNtripServerTo(c, SimCasterPort(caster), "MOUNT", "PASS");
    SimSleepMs(300);
    for (const char *log : kBaseLogs) {
        BenchSay(c, std::string("log gprs ") + log + " ontime 0.1");
        SimSleepMs(100);
    }
    auto uploaded = [&] {
        std::string up = SimCasterUpload(caster, "MOUNT");
        size_t n = 0;
        for (size_t at = 0;;) {
            int len = Rtcm3FrameLength((const uint8_t *)up.data() + at, up.size() - at);
            if (len <= 0)
                break;
            at += (size_t)len;
            n++;
        }
        return n;
    };
    uint64_t limit = SimNowMs() + 60000 + want * 100;
    while (SimNowMs() < limit && uploaded() < want)
        SimSleepMs(500);
    for (const char *log : kBaseLogs)
        BenchSay(c, std::string("unlog gprs ") + log);
    BenchSay(c, "tst setcors disconn");
    SimSleepMs(500);

    // The board's frames with when their last byte was queued.
    std::string sent;
    std::vector<std::pair<size_t, uint64_t>> at;
    BenchNtripSent2(u, from, &sent, &at);
    std::vector<std::string> bframes;
    std::vector<uint64_t> bus;
    size_t ai = 0;
    for (const GnssChunk &ch : GnssSplitStream(sent)) {
        if (ch.kind != GNSS_CHUNK_RTCM3)
            continue;
        if (!Reach(at, &ai, ch.off + ch.len, [](const std::pair<size_t, uint64_t> &a) { return a.first; }))
            break;
        bframes.push_back(sent.substr(ch.off, ch.len));
        bus.push_back(at[ai].second);
    }
    // The caster's frames with when their last byte arrived.
    std::string up = SimCasterUpload(caster, "MOUNT");
    std::vector<SimCasterArrival> arr = SimCasterUploadArrivals(caster, "MOUNT");
    SimCasterStop(caster);
    size_t bi = 0, ri = 0, off = 0;
    for (bool first = true;; first = false) {
        int len = Rtcm3FrameLength((const uint8_t *)up.data() + off, up.size() - off);
        if (len <= 0)
            break;
        std::string f = up.substr(off, (size_t)len);
        off += (size_t)len;
        if (!Reach(arr, &ri, off, [](const SimCasterArrival &a) { return a.end; }))
            break;
        // In step with the board's frames; the ring starts at the login, and
        // a frame that does not match is looked for a little further on.
        size_t look = first ? bframes.size() : std::min(bframes.size(), bi + 50);
        size_t j = bi;
        while (j < look && bframes[j] != f)
            j++;
        if (j >= look) {
            r.differ++;
            continue;
        }
        if (!first)
            r.lost += j - bi;
        bi = j + 1;
        r.ms.push_back(((double)arr[ri].us - (double)bus[j]) / 1000.0);
    }
    std::sort(r.ms.begin(), r.ms.end());
    return r;
}

// ---- the controller's "$$VD" frames ----------------------------------------------

std::string VdFrame(const std::string &data)
{
    std::string f = "$$VD";
    f += (char)0x18;
    f += (char)data.size();
    f += data;
    uint8_t x = 0;
    for (size_t i = 2; i < f.size(); i++)
        x ^= (uint8_t)f[i];
    f += (char)x;
    f += "\r\n";
    return f;
}

Row PhoneRun(BenchNtripUnit *u, BenchController *c, const char *name, size_t want)
{
    Row r;
    r.name = name;
    r.aim_p99 = 15;
    std::vector<std::string> frames;
    std::vector<size_t> ends;
    if (!SimCasterFileEpochs(kRtcm3File, &frames, &ends)) {
        r.note = "no recording";
        return r;
    }
    GnssBoard *board = GnssBoardRunBoard(u->board);
    size_t from = GnssBoardVdPieces(board, 1).size();
    std::vector<std::string> data;
    std::vector<uint64_t> sent_us;
    auto tick = std::chrono::steady_clock::now();
    for (size_t e = 0; data.size() < want; e++) {
        size_t first = e % ends.size() == 0 ? 0 : ends[e % ends.size() - 1];
        std::string epoch;
        for (size_t i = first; i < ends[e % ends.size()]; i++)
            epoch += frames[i];
        for (size_t at = 0; at < epoch.size(); at += kVdData) {
            data.push_back(epoch.substr(at, kVdData));
            std::string f = VdFrame(data.back());
            sent_us.push_back(SimNowUs()); // before: the receiver may have it before send returns
            if (send(c->fd, f.data(), f.size(), MSG_NOSIGNAL) != (ssize_t)f.size()) {
                r.note = "send failed";
                data.pop_back();
                sent_us.pop_back();
                break;
            }
        }
        if (!r.note.empty())
            break;
        tick += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(tick);
    }
    BenchUntil([&] { return GnssBoardVdPieces(board, 1, from).size() >= data.size(); }, 5000);
    std::vector<GnssVdPiece> pieces = GnssBoardVdPieces(board, 1, from);
    for (size_t k = 0; k < data.size(); k++) {
        if (k >= pieces.size()) {
            r.lost++;
            continue;
        }
        if (pieces[k].data != data[k])
            r.differ++;
        r.ms.push_back(((double)pieces[k].us - (double)sent_us[k]) / 1000.0);
    }
    std::sort(r.ms.begin(), r.ms.end());
    return r;
}

bool Wanted(const std::string &runs, const char *name)
{
    if (runs == "all")
        return true;
    std::string list = "," + runs + ",";
    return list.find(std::string(",") + name + ",") != std::string::npos;
}

} // namespace

int main(int argc, char **argv)
{
    size_t want = argc > 1 ? (size_t)atol(argv[1]) : 3000;
    std::string runs = argc > 2 ? argv[2] : "all";
    if (want == 0) {
        fprintf(stderr, "usage: bench_correction_latency [frames] [c1,c10,server,wifi,bt]\n");
        return 2;
    }
    BenchNtripUnit unit;
    std::vector<Row> rows;
    int status = 1;
    BenchController wifi, bt;
    if (BenchNtripUp(&unit, "latency-bench", RECEIVER_BIN, kRtcm3File, Wanted(runs, "bt")) != 0)
        goto out;
    if (Wanted(runs, "c10") || Wanted(runs, "c1") || Wanted(runs, "server") || Wanted(runs, "wifi")) {
        if (BenchControllerWifi(&unit, &wifi) != 0) {
            fprintf(stderr, "no Wi-Fi controller link\n");
            goto out;
        }
        PrintHeader();
        if (Wanted(runs, "c10"))
            PrintRow(rows.emplace_back(ClientRun(&unit, &wifi, 100, want)));
        if (Wanted(runs, "c1"))
            PrintRow(rows.emplace_back(ClientRun(&unit, &wifi, 1000, want)));
        if (Wanted(runs, "server"))
            PrintRow(rows.emplace_back(ServerRun(&unit, &wifi, want)));
        if (Wanted(runs, "wifi")) {
            // The controller's socket as a phone app has it: Nagle's rule on.
            PrintRow(rows.emplace_back(PhoneRun(&unit, &wifi, "controller $$VD Wi-Fi", want)));
        }
        BenchControllerClose(&wifi);
        SimSleepMs(1500); // the link is released
    } else {
        PrintHeader();
    }
    if (Wanted(runs, "bt")) {
        if (BenchControllerBt(&unit, &bt) == 0) {
            PrintRow(rows.emplace_back(PhoneRun(&unit, &bt, "controller $$VD Bluetooth", want)));
            BenchControllerClose(&bt);
        } else {
            printf("%-26s no Bluetooth link: %s\n", "controller $$VD Bluetooth",
                   unit.have_bus ? "the phone was not taken" : "no private bus (dbus-daemon, python3-dbusmock)");
        }
    }
    status = 0;
    if (rows.size() > 1) {
        printf("\n");
        PrintHeader();
        for (const Row &r : rows)
            PrintRow(r);
    }
    printf("%s\n", BenchLoadLine().c_str());
out:
    BenchControllerClose(&wifi);
    BenchControllerClose(&bt);
    BenchNtripDown(&unit);
    return status;
}
