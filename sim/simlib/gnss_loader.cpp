/*
 * Plays the board's loader on a byte stream: a reset arms it, framed commands lead through a
 * handshake to 128-byte image blocks, and a matching checksum stores the image and ends the
 * session. GnssLoaderInput cuts the bytes into frames, passes them to OnFrame and appends the
 * replies to the caller's string. Progress is kept in GnssLoader, so GnssLoaderReset must come
 * first, and GnssLoaderTick needs the same clock. Parsed faults alter single steps of the
 * exchange. A separate part counts falling edges of the reset line from the output log.
 */
#include "simlib/gnss_loader.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zlib.h>

#include <sstream>

#include "simlib/layout.h"
#include "simlib/util.h"

// ---- faults -------------------------------------------------------------------------

static bool Count(const std::string &text, unsigned long *v)
{
    char *end = nullptr;
    // strtoul would read empty text as 0 and wrap a negative number into a large one.
    if (text.empty() || text[0] == '-')
        return false;
    *v = strtoul(text.c_str(), &end, 10);
    // An overflow gives ULONG_MAX, which the upper bound refuses too.
    return *end == '\0' && *v <= 100000000ul;
}

// Starts from the defaults and skips empty items. On -1, the items before the bad one stay set in
// *f. "nak:3:2" refuses the block that follows three accepted ones, twice.
int GnssLoaderFaultsParse(const std::string &text, GnssLoaderFaults *f)
{
    *f = GnssLoaderFaults();
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        std::vector<std::string> p;
        std::stringstream parts(item);
        std::string part;
        while (std::getline(parts, part, ':'))
            p.push_back(part);
        unsigned long a = 0, b = 0;
        if (p.size() == 2 && p[0] == "ss-after" && Count(p[1], &a) && a >= 1) {
            f->ss_after = (unsigned)a;
        } else if (p.size() == 3 && p[0] == "nak" && Count(p[1], &a) && Count(p[2], &b)) {
            f->nak_block = (long)a;
            f->nak_times = (unsigned)b;
        } else if (p.size() == 2 && p[0] == "silent-after" && Count(p[1], &a)) {
            f->silent_after = (long)a;
        } else if (item == "no-sc") {
            f->no_sc = true;
        } else if (item == "bad-crc") {
            f->bad_crc = true;
        } else if (!item.empty()) {
            return -1;
        }
    }
    return 0;
}

// ---- frames -------------------------------------------------------------------------

uint32_t GnssLoaderChainCrc(uint32_t start, const uint8_t *block, size_t len)
{
    // zlib inverts before and after; the receiver's register does neither.
    uint32_t reg = ~(uint32_t)crc32(~start & 0xFFFFFFFFu, block, (uInt)len);
    // The swapped value is also the start for the next block, so the result depends on the
    // 128-byte split and is not the CRC of the whole image.
    return __builtin_bswap32(reg);
}

static uint8_t Xor(const std::string &s, size_t from, size_t to)
{
    uint8_t x = 0;
    for (size_t i = from; i < to; i++)
        x ^= (uint8_t)s[i];
    return x;
}

// "$$", letters, type, length, payload, XOR of bytes 2 .. 5+n, CR LF.
static std::string ShortFrame(const char *letters, uint8_t type, const std::string &payload)
{
    std::string f = "$$";
    f += letters;
    f += (char)type;
    f += (char)payload.size();
    f += payload;
    f += (char)Xor(f, 2, f.size());
    f += "\r\n";
    return f;
}

static std::string SxReply(bool ok)
{
    return ShortFrame("SX", 0x15, std::string(1, ok ? 1 : 0));
}

// ---- the loader -------------------------------------------------------------------------

void GnssLoaderReset(GnssLoader *l, uint64_t now_ms)
{
    // Pulses add up over resets for the ss-after fault: with ss-after:2, "SS" stays unanswered
    // after the first pulse and is answered from the second on. The last flashed image is kept as
    // well.
    l->pulses++;
    l->active = true;
    l->stage = 0;
    l->since_ms = now_ms;
    l->in.clear();
    l->image.clear();
    l->crc = 0;
    l->naks = 0;
}

// Counts accepted blocks: 0 means no answer from the very first frame, a negative value turns the
// fault off.
static bool Silent(const GnssLoader *l)
{
    return l->faults.silent_after >= 0 && l->image.size() / 128 >= (size_t)l->faults.silent_after;
}

static void WriteFlash(GnssLoader *l)
{
    // The image in memory and the count change even if the file can't be written. The rename lets
    // a reader of the path see only a finished file.
    l->flash = l->image;
    l->flashed++;
    if (l->flash_path.empty())
        return;
    std::string tmp = l->flash_path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, l->image.data(), l->image.size()) != (ssize_t)l->image.size() || close(fd) != 0 ||
        rename(tmp.c_str(), l->flash_path.c_str()) != 0)
        fprintf(stderr, "gnss loader: cannot write %s\n", l->flash_path.c_str());
}

// One whole frame; false when the loader ends with it.
static bool OnFrame(GnssLoader *l, const std::string &f, std::string *out)
{
    size_t n = (uint8_t)f[5];
    // The XOR byte follows the payload. A damaged frame is answered only if it still reads "SX" in
    // the block stage; otherwise it is dropped without a reply.
    if (Xor(f, 2, 6 + n) != (uint8_t)f[6 + n]) {
        if (l->stage == 2 && f.compare(2, 2, "SX") == 0)
            *out += SxReply(false);
        return true;
    }
    std::string cmd = f.substr(2, 2);
    if (cmd == "SS" && l->stage <= 1) {
        if (l->pulses < l->faults.ss_after)
            return true;
        l->stage = 1;
        *out += ShortFrame("SS", 0x18, "16");
    } else if (cmd == "AT" && l->stage >= 1 && l->stage <= 2 && l->image.empty()) {
        l->stage = 2;
        *out += ShortFrame("AT", 0x18, "");
    } else if (cmd == "SX" && l->stage == 2 && f.size() == 142 && f[4] == 0x15) {
        // The index is the number of blocks held, not a number taken from the frame: 384 bytes
        // means block 3.
        long block = (long)(l->image.size() / 128);
        if (block == l->faults.nak_block && l->naks < l->faults.nak_times) {
            l->naks++;
            *out += SxReply(false);
            return true;
        }
        // 142 bytes are 9 of framing and 133 of payload; 5 payload bytes precede the 128 of data,
        // which so start at 6 + 5 = 11.
        const uint8_t *data = (const uint8_t *)f.data() + 11;
        l->image.insert(l->image.end(), data, data + 128);
        l->crc = GnssLoaderChainCrc(l->crc, data, 128);
        *out += SxReply(true);
    } else if (cmd == "SX" && l->stage == 2 && f.size() == 142 && f[4] == 0x11) {
        const uint8_t *p = (const uint8_t *)f.data() + 11;
        // The checksum comes low byte first. On a mismatch the image and stage stay, so the sender
        // can try this frame again.
        uint32_t theirs = p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        uint32_t ours = l->faults.bad_crc ? ~l->crc : l->crc;
        if (theirs != ours || l->image.empty()) {
            *out += SxReply(false);
            return true;
        }
        WriteFlash(l);
        if (!l->faults.no_sc)
            *out += ShortFrame("SC", 0x01, std::string(1, (char)0x8E));
        l->active = false;
        return false;
    }
    return true;
}

bool GnssLoaderInput(GnssLoader *l, const char *data, size_t len, uint64_t now_ms, std::string *out)
{
    if (!l->active)
        return false;
    for (size_t i = 0; i < len && l->active; i++) {
        char c = data[i];
        if (l->in.empty() && c != '$')
            continue;
        if (l->in.size() == 1 && c != '$') {
            l->in.clear();
            continue;
        }
        l->in += c;
        // The size test must come first, since byte 5 holds the payload length. A whole frame is
        // that length plus 9.
        if (l->in.size() < 6 || l->in.size() < 9u + (uint8_t)l->in[5])
            continue;
        std::string frame;
        frame.swap(l->in);
        // Any frame of full length restarts the window, even one that is then ignored or damaged.
        l->since_ms = now_ms;
        if (Silent(l))
            continue;
        if (frame.compare(frame.size() - 2, 2, "\r\n") != 0) {
            // Out of step: look for the next frame start within it.
            size_t at = frame.find("$$", 1);
            if (at != std::string::npos)
                l->in = frame.substr(at);
            continue;
        }
        OnFrame(l, frame, out);
    }
    return l->active;
}

bool GnssLoaderTick(GnssLoader *l, uint64_t now_ms)
{
    // The window applies only before "SS" is answered; later stages have no time limit here.
    if (l->active && l->stage == 0 && now_ms - l->since_ms > GNSS_LOADER_WINDOW_MS)
        l->active = false;
    return l->active;
}

// ---- the reset line -----------------------------------------------------------------------

int GnssResetWatchOpen(GnssResetWatch *w, const std::string &root)
{
    w->ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w->ifd < 0)
        return -1;
    std::string value = root + "/sys/class/gpio/gpio" + std::to_string(GNSS_RESET_LINE) + "/value";
    w->value_wd = inotify_add_watch(w->ifd, value.c_str(), IN_CLOSE_WRITE | IN_MODIFY);
    if (w->value_wd < 0 || SimTailOpen(&w->outputs, root + "/host/outputs.log", w->ifd) != 0) {
        GnssResetWatchClose(w);
        return -1;
    }
    // Lines already in the log are read and thrown away, so earlier pulses are not counted.
    std::vector<std::string> old;
    SimTailRead(&w->outputs, &old);
    w->high = SimGpioRead(root, GNSS_RESET_LINE) == 1;
    return 0;
}

static void OnWatchEvent(const struct inotify_event *ev, void *ctx)
{
    GnssResetWatch *w = (GnssResetWatch *)ctx;
    SimTailEvent(&w->outputs, w->ifd, ev);
}

unsigned GnssResetWatchPulses(GnssResetWatch *w)
{
    if (w->ifd < 0)
        return 0;
    SimInotifyDrain(w->ifd, OnWatchEvent, w);
    std::vector<std::string> lines;
    SimTailRead(&w->outputs, &lines);
    unsigned pulses = 0;
    for (const std::string &line : lines) {
        int gpio, level;
        uint64_t ms;
        if (SimOutputLevel(line, &gpio, &level, &ms) != 0 || gpio != GNSS_RESET_LINE)
            continue;
        // Only a change from high to low counts, and the level carries over between calls: from
        // high, the levels 0, 0, 1, 0 make two pulses.
        if (w->high && level == 0)
            pulses++;
        w->high = level == 1;
    }
    return pulses;
}

void GnssResetWatchClose(GnssResetWatch *w)
{
    SimTailClose(&w->outputs);
    if (w->ifd >= 0)
        close(w->ifd);
    // With -1 here, GnssResetWatchPulses returns 0 after closing.
    w->ifd = -1;
    w->value_wd = -1;
}
