/*
 * Brings up a receiver against board and modem models running in this process, then drives it
 * through a controller link as a phone would, over Wi-Fi or Bluetooth. BenchNtripUp must succeed
 * before a controller is opened, and the controller must be claimed before the NTRIP calls, which
 * send text lines and watch for binary answers. Two threads feed the shared state: the board's tap
 * fills the unit's record of port 2, and each controller's reader counts messages by id. Each side
 * has its own mutex, so callers poll through the locked accessors.
 */
#include "ntrip_unit.h"

#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include "simlib/devices.h"
#include "simlib/pty.h"

static const char kSppUuid[] = "00001101-0000-1000-8000-00805f9b34fb";
static const char kPhoneDevice[] = "/org/bluez/hci0/dev_11_22_33_44_55_66";
static const size_t kSentMax = 64u << 20; // of the board's data-port output kept

// Called on the board's thread with both directions of its ports.
static void OnBoardTap(void *ctx, int port, bool sent, const char *data, size_t len)
{
    BenchNtripUnit *u = (BenchNtripUnit *)ctx;
    // Both the recorded output and the awaited command line belong to port 2.
    if (port != 2)
        return;
    std::lock_guard<std::mutex> lock(u->mu);
    if (sent) {
        // A chunk that would pass the limit is dropped whole, so the bytes and their time marks
        // stay in step.
        if (u->sent2.size() + len > kSentMax)
            return;
        u->sent2.append(data, len);
        // A mark holds the offset just past its chunk: chunks of 100 and 50 bytes give marks at
        // 100 and 150.
        u->sent2_at.push_back({u->sent2.size(), SimNowUs()});
        return;
    }
    // Rebuilds the lines the receiver writes to the board. The loop stops at the match, so the LF
    // of a CR LF, which would compare an empty line, cannot set version_taken back to false.
    for (size_t i = 0; i < len && !u->version_taken; i++) {
        char ch = data[i];
        if (ch == '\r' || ch == '\n') {
            u->version_taken = u->line2 == "unlog versiona";
            u->line2.clear();
        } else if (ch >= 0x20 && ch < 0x7f && u->line2.size() < 256) {
            u->line2 += ch;
        }
    }
}

static bool VersionTaken(BenchNtripUnit *u)
{
    std::lock_guard<std::mutex> lock(u->mu);
    return u->version_taken;
}

// On failure, whatever has started is left running in u, and the caller takes it down with
// BenchNtripDown.
int BenchNtripUp(BenchNtripUnit *u, const char *prefix, const char *receiver_bin, const char *rtcm3_file,
                 bool bluetooth)
{
    if (BenchDeviceUp(prefix, &u->layout, &u->dev) != 0) {
        fprintf(stderr, "no device root\n");
        return -1;
    }
    const std::string &root = u->dev.root;
    // The Wi-Fi drivers' files: the order channel comes up with them.
    SimWriteFile(root + "/app/wifibt/uwe5622_bsp_sdio.ko", "");
    SimWriteFile(root + "/app/wifibt/sprdwl_ng.ko", "");
    GnssBoardConfig bc;
    bc.rtcm3_file = rtcm3_file;
    // The tap gets u as its context on the board's thread, so u must stay in place until the board
    // is stopped.
    u->board = GnssBoardRunStart(bc, &u->dev.ptys["gnss1"], &u->dev.ptys["gnss2"], OnBoardTap, u);
    SimModemConfig mc;
    mc.up_delay_ms = 300;
    u->modem = SimModemRunStart(mc, &u->dev.ptys["modem"], root);
    if (u->board == nullptr || u->modem == nullptr) {
        fprintf(stderr, "board or modem model did not start\n");
        return -1;
    }
    // The models serve three of the ports. The rest need a reader, or the receiver's writes would
    // fill their buffers.
    std::vector<int> others;
    for (auto &p : u->dev.ptys)
        if (p.first != "gnss1" && p.first != "gnss2" && p.first != "modem")
            others.push_back(p.second.master);
    u->drain = BenchDrainPorts(others, &u->drain_stop);
    if (bluetooth) {
        std::string err = u->bus.Start(root + "/host");
        u->have_bus = err.empty();
        if (!u->have_bus)
            fprintf(stderr, "no Bluetooth bus (%s): Wi-Fi only\n", err.c_str());
    }
    u->key_offset = SimOwnIpcKeyOffset();
    // Chosen so that the order port plus this offset is the free port just found;
    // BenchControllerWifi does the same sum to connect.
    u->port_offset = SimFreeLoopbackPort() - BENCH_WIFI_ORDER_PORT;
    std::vector<std::string> args = {"--ipc-key-offset", std::to_string(u->key_offset), "--port-offset",
                                     std::to_string(u->port_offset)};
    if (u->have_bus) {
        args.push_back("--dbus-address");
        args.push_back(u->bus.address);
    }
    if (u->rx.Start(receiver_bin, root, args) != 0) {
        fprintf(stderr, "receiver did not start\n");
        return -1;
    }
    if (u->have_bus) {
        u->rx_name = u->bus.NameOfProcess(u->rx.pid, 15000);
        // Without a bus name there is nobody to address, so BenchControllerBt will then refuse.
        u->have_bus = !u->rx_name.empty();
    }
    if (!BenchUntil([&] { return VersionTaken(u); }, 20000)) {
        fprintf(stderr, "the receiver did not set the board up (see %s/host)\n", root.c_str());
        return -1;
    }
    // The network is there once the reachability probe ran.
    std::string log;
    if (!BenchUntil(
            [&] {
                return SimReadFile(root + "/host/commands.log", &log) && log.find("ping -c 1") != std::string::npos;
            },
            30000)) {
        fprintf(stderr, "the data call did not come up (see %s/host)\n", root.c_str());
        return -1;
    }
    return 0;
}

void BenchNtripDown(BenchNtripUnit *u)
{
    // The receiver goes first, while the models and the drain still serve the ports it has open.
    u->rx.Stop();
    SimModemRunStop(u->modem);
    u->modem = nullptr;
    GnssBoardRunStop(u->board);
    u->board = nullptr;
    u->bus.Stop();
    u->drain_stop = true;
    if (u->drain.joinable())
        u->drain.join();
    if (u->key_offset != 0)
        SimRemoveReceiverIpc(u->key_offset);
    BenchDeviceDown(&u->dev);
}

// Hands out the output from offset from on, with marks moved to match: with from at 120, marks at
// 100 and 150 leave one at 30. A from at or past the end gives empty results.
void BenchNtripSent2(BenchNtripUnit *u, size_t from, std::string *bytes, std::vector<std::pair<size_t, uint64_t>> *at)
{
    std::lock_guard<std::mutex> lock(u->mu);
    *bytes = from < u->sent2.size() ? u->sent2.substr(from) : std::string();
    at->clear();
    for (const auto &a : u->sent2_at)
        if (a.first > from)
            at->push_back({a.first - from, a.second});
}

// ---- controller -------------------------------------------------------------------

static uint32_t Le(const std::string &s, size_t at, int bytes)
{
    // Least significant byte first: 31 05 in hex gives 0x0531, which is 1329.
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | (uint8_t)s[at + i];
    return v;
}

// Counts the whole binary messages (AA 44 12, 28-byte header, CRC) in what
// has come; other bytes (texts, relayed board output) are passed over.
static void CountMessages(BenchController *c)
{
    std::string &b = c->partial;
    size_t pos = 0;
    for (;;) {
        size_t s = b.find("\xAA\x44\x12\x1C", pos);
        if (s == std::string::npos) {
            // The last three bytes may be the start of a four-byte sync pattern split between two
            // reads, so they are kept.
            pos = b.size() > 3 ? b.size() - 3 : 0;
            break;
        }
        // The length field ends ten bytes into the header and cannot be read before that.
        if (s + 10 > b.size()) {
            pos = s;
            break;
        }
        // A body of 100 bytes makes 132 in all. The message is counted only once all of it is
        // here; until then it waits in partial.
        size_t total = 28 + Le(b, s + 8, 2) + 4;
        if (s + total > b.size()) {
            pos = s;
            break;
        }
        c->messages[(int)Le(b, s + 4, 2)]++;
        pos = s + total;
    }
    b.erase(0, pos);
}

static void ReadController(BenchController *c)
{
    char buf[65536];
    while (!c->stop) {
        // The 100 ms limit lets the thread notice stop on a silent link.
        struct pollfd p = {c->fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = recv(c->fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0)
            break;
        if (n < 0)
            continue;
        // Covers the counts too, which BenchMessages reads from other threads.
        std::lock_guard<std::mutex> lock(c->mu);
        c->partial.append(buf, (size_t)n);
        CountMessages(c);
    }
}

// The link is the controller's once the receiver answers it: the features
// message comes whatever the data link is.
static int Claimed(BenchController *c)
{
    static const int kFeatures = 1329;
    // Cleared before the reader exists, so no lock is needed, and an answer counted on an earlier
    // link cannot pass for this one.
    c->messages.clear();
    c->partial.clear();
    c->stop = false;
    c->reader = std::thread(ReadController, c);
    if (BenchSay(c, "log modelfeaturesb") != 0 || !BenchUntil([&] { return BenchMessages(c, kFeatures) > 0; }, 5000)) {
        BenchControllerClose(c);
        return -1;
    }
    return 0;
}

int BenchControllerWifi(BenchNtripUnit *u, BenchController *c)
{
    c->fd = SimConnectLoopback(BENCH_WIFI_ORDER_PORT + u->port_offset, 100);
    return c->fd >= 0 ? Claimed(c) : -1;
}

int BenchControllerBt(BenchNtripUnit *u, BenchController *c)
{
    if (!u->have_bus)
        return -1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    std::string err;
    // The profile is registered a moment after the bus name appears.
    for (uint64_t end = SimNowMs() + 10000;; SimSleepMs(100)) {
        err = SimBusAuthorizeService(u->bus.conn, u->rx_name, kPhoneDevice, kSppUuid);
        if (err.empty())
            err = SimBusNewConnection(u->bus.conn, u->rx_name, kPhoneDevice, sv[1]);
        // Only these two errors mean that the profile is not there yet. Any other error, or
        // success, ends the loop at once.
        bool early = err.find("UnknownMethod") != std::string::npos || err.find("UnknownObject") != std::string::npos;
        if (!early || SimNowMs() >= end)
            break;
    }
    // The receiver holds its own descriptor by now. With this one left open, sv[0] would not see
    // the end of the stream when the receiver closes.
    close(sv[1]);
    if (!err.empty()) {
        fprintf(stderr, "Bluetooth phone: %s\n", err.c_str());
        close(sv[0]);
        return -1;
    }
    c->fd = sv[0];
    return Claimed(c);
}

void BenchControllerClose(BenchController *c)
{
    // The reader must be gone before the descriptor is closed, as it still polls it. Setting fd to
    // -1 allows a second call, which happens when Claimed has failed and the caller cleans up as
    // well.
    c->stop = true;
    if (c->reader.joinable())
        c->reader.join();
    if (c->fd >= 0)
        close(c->fd);
    c->fd = -1;
}

int BenchSay(BenchController *c, const std::string &line)
{
    std::string l = line + "\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // bench. A partly sent line counts as failed.
    return send(c->fd, l.data(), l.size(), MSG_NOSIGNAL) == (ssize_t)l.size() ? 0 : -1;
}

size_t BenchMessages(BenchController *c, int id)
{
    std::lock_guard<std::mutex> lock(c->mu);
    auto it = c->messages.find(id);
    return it == c->messages.end() ? 0 : it->second;
}

// ---- NTRIP ---------------------------------------------------------------------------

static const int kSourceListMessage = 318;

int BenchNtripClientTo(BenchController *c, int port, const std::string &mount)
{
    // Counted before asking, so that a source table from an earlier call does not end the wait.
    size_t tables = BenchMessages(c, kSourceListMessage);
    if (BenchSay(c, "set datalink gprs cors param NAME 127.0.0.1 " + std::to_string(port) + " x Client") != 0 ||
        !BenchUntil([&] { return BenchMessages(c, kSourceListMessage) > tables; }, 20000)) {
        fprintf(stderr, "no source table from the caster on port %d\n", port);
        return -1;
    }
    return BenchSay(c, "set datalink gprs cors srctable " + mount + " USER PASS");
}

// Does not wait for a source table as the client call does. A 0 means that both lines were sent,
// not that the upload runs; NtripMode watches the caster for that.
int BenchNtripServerTo(BenchController *c, int port, const std::string &mount, const std::string &pass)
{
    if (BenchSay(c, "set datalink gprs cors param NAME 127.0.0.1 " + std::to_string(port) + " x Server") != 0)
        return -1;
    SimSleepMs(300); // one line after the other, as a controller sends them
    return BenchSay(c, "set datalink gprs cors srctable " + mount + " USER " + pass);
}
