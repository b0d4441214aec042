/*
 * Cuts recorded board bytes into frames whose checks hold and plays them back in one of two ways:
 * mixed from several sources at a byte rate, or as binary logs sent when the board's clock reaches
 * their time tags. Both ways start from the same splitter and keep offsets into their own copy of
 * the data, so a frame is cut out only when it is sent. The timed way also rewrites tags on later
 * passes and works cycle slips into range epochs. Fault injection stands apart and changes one
 * outgoing frame at a time. Progress is kept in the caller's structs, so sources must be added or
 * a recording loaded before pumping.
 */
#include "simlib/gnss_stream.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "simlib/glo_nav.h"
#include "simlib/novatel.h"
#include "simlib/util.h"

// ---- frame recognition -------------------------------------------------------

static const size_t kMaxJunkChunk = 512;
// The longest text line accepted, its LF included; a "$" with no LF within this many bytes is no
// frame.
static const size_t kMaxTextLine = 4096;

// The length comes from the header itself: header length in byte 3, body length in bytes 8 and 9
// (low byte first), plus 4 for the CRC. A 28-byte header with a 100-byte body gives 132. A log cut
// off by the end of the data returns 0.
static size_t NovatelAt(const uint8_t *p, size_t avail)
{
    if (avail < 28 || p[0] != 0xAA || p[1] != 0x44 || p[2] != 0x12 || p[3] < 28)
        return 0;
    size_t len = (size_t)p[3] + ((size_t)p[8] | ((size_t)p[9] << 8)) + 4;
    if (len > avail)
        return 0;
    uint32_t crc = (uint32_t)p[len - 4] | ((uint32_t)p[len - 3] << 8) | ((uint32_t)p[len - 2] << 16) |
                   ((uint32_t)p[len - 1] << 24);
    return NovCrc32(p, len - 4) == crc ? len : 0;
}

// Text has no check of its own here: a "*hh" is not verified, just that the bytes up to the LF are
// printable or CR.
static size_t TextAt(const uint8_t *p, size_t avail)
{
    if (avail < 1 || (p[0] != '$' && p[0] != '#'))
        return 0;
    for (size_t i = 1; i < avail && i < kMaxTextLine; i++) {
        if (p[i] == '\n')
            return i + 1;
        if (p[i] != '\r' && (p[i] < 0x20 || p[i] > 0x7E))
            return 0;
    }
    return 0;
}

// RTCM 2 word parity (RTCM 2.3 / ICD-GPS-200): word holds D29*, D30* of the
// previous word in bits 31 and 30, then D1..D30. 1 and the three data bytes
// when the parity holds.
static int Rtcm2DecodeWord(uint32_t word, uint8_t data[3])
{
    static const uint32_t hamming[6] = {0xBB1F3480, 0x5D8F9A40, 0xAEC7CD00, 0x5763E680, 0x6BB1F340, 0x8B7A89C0};
    // A set D30* means the 24 data bits were sent inverted; they are turned back before the parity
    // is taken, while the parity bits stay as received.
    if (word & 0x40000000u)
        word ^= 0x3FFFFFC0u;
    uint32_t parity = 0;
    for (int i = 0; i < 6; i++) {
        parity <<= 1;
        // Each mask selects the bits of one parity bit, D25 first. The shift by 6 drops the word's
        // own parity bits, which no mask includes.
        for (uint32_t w = (word & hamming[i]) >> 6; w; w >>= 1)
            parity ^= w & 1u;
    }
    if (parity != (word & 0x3Fu))
        return 0;
    for (int i = 0; i < 3; i++)
        data[i] = (uint8_t)(word >> (22 - i * 8));
    return 1;
}

// Five six-of-eight bytes as one 30-bit word after the previous two bits.
static int Rtcm2Word(const uint8_t *p, uint32_t prev2, uint32_t *word, uint8_t data[3])
{
    uint32_t w = prev2 & 3u;
    for (int k = 0; k < 5; k++) {
        // The top two bits of a six-of-eight byte must be 01; the other six carry the data.
        if ((p[k] & 0xC0) != 0x40)
            return 0;
        // The lowest bit of a byte was sent first, so it goes in first and ends up highest.
        for (int i = 0; i < 6; i++)
            w = (w << 1) | ((p[k] >> i) & 1u);
    }
    *word = w;
    return Rtcm2DecodeWord(w, data);
}

// Tries a frame with prev2 as the last two bits before it. Every word's raw value is handed to the
// next, since its D29 and D30 decide the next word's parity and inversion; one bad word refuses
// the whole frame.
static size_t Rtcm2With(const uint8_t *p, size_t avail, uint32_t prev2)
{
    uint32_t w;
    uint8_t d[3];
    if (avail < 10 || !Rtcm2Word(p, prev2, &w, d) || d[0] != 0x66)
        return 0;
    if (!Rtcm2Word(p + 5, w, &w, d))
        return 0;
    // The second header word's third byte holds the count of data words in its top five bits. A
    // count of 5 makes 7 words with the two header words, 35 bytes in all.
    size_t words = (size_t)(d[2] >> 3) + 2;
    if (avail < 5 * words)
        return 0;
    for (size_t i = 2; i < words; i++)
        if (!Rtcm2Word(p + 5 * i, w, &w, d))
            return 0;
    return 5 * words;
}

// The first six bits of the preamble 0x66, sent low bit first, make the byte 0x66, or 0x59 when
// the word is inverted, so other bytes are turned away cheaply.
static size_t Rtcm2At(const uint8_t *p, size_t avail, const uint8_t *before)
{
    if (avail < 10 || (p[0] != 0x66 && p[0] != 0x59))
        return 0;
    // A six-of-eight byte just before holds the two bits needed, D29 in bit 4 and D30 in bit 5.
    // Without one, as at the start of the data, all four pairs are tried.
    if (before != NULL && (*before & 0xC0) == 0x40)
        return Rtcm2With(p, avail, (uint32_t)(((*before >> 4) & 1) << 1 | ((*before >> 5) & 1)));
    for (uint32_t prev = 0; prev < 4; prev++) {
        size_t n = Rtcm2With(p, avail, prev);
        if (n > 0)
            return n;
    }
    return 0;
}

// off must not lie past the end of data. The kinds are tried in a fixed order and the first match
// wins; *kind is left alone when nothing matches.
size_t GnssFrameAt(const std::string &data, size_t off, int *kind)
{
    const uint8_t *p = (const uint8_t *)data.data() + off;
    size_t avail = data.size() - off;
    size_t n;
    if ((n = NovatelAt(p, avail)) > 0) {
        *kind = GNSS_CHUNK_NOVATEL;
        return n;
    }
    int r3 = Rtcm3FrameLength(p, avail);
    if (r3 > 0) {
        *kind = GNSS_CHUNK_RTCM3;
        return (size_t)r3;
    }
    if ((n = TextAt(p, avail)) > 0) {
        *kind = GNSS_CHUNK_TEXT;
        return n;
    }
    if ((n = Rtcm2At(p, avail, off > 0 ? p - 1 : NULL)) > 0) {
        *kind = GNSS_CHUNK_RTCM2;
        return n;
    }
    return 0;
}

std::vector<GnssChunk> GnssSplitStream(const std::string &data)
{
    std::vector<GnssChunk> out;
    size_t pos = 0, junk = 0;
    bool in_junk = false;
    while (pos < data.size()) {
        int kind = GNSS_CHUNK_JUNK;
        size_t n = GnssFrameAt(data, pos, &kind);
        // A run of junk is closed when a frame begins or when it is full. 1300 stray bytes thus
        // come out as chunks of 512, 512 and 276.
        if (n > 0 || (in_junk && pos - junk >= kMaxJunkChunk)) {
            if (in_junk) {
                GnssChunk c;
                c.off = junk;
                c.len = pos - junk;
                out.push_back(c);
                in_junk = false;
            }
        }
        if (n == 0) {
            if (!in_junk) {
                in_junk = true;
                junk = pos;
            }
            // Moving on by a single byte lets a frame be found right after a damaged one, or
            // inside what looked like its body.
            pos++;
            continue;
        }
        GnssChunk c;
        c.kind = kind;
        c.off = pos;
        c.len = n;
        out.push_back(c);
        pos += n;
    }
    if (in_junk) {
        GnssChunk c;
        c.off = junk;
        c.len = pos - junk;
        out.push_back(c);
    }
    return out;
}

// ---- replay -------------------------------------------------------------------

void GnssReplayAddData(GnssReplay *r, const std::string &name, const std::string &data)
{
    GnssReplaySource s;
    s.name = name;
    s.data = data;
    s.chunks = GnssSplitStream(s.data);
    r->sources.push_back(std::move(s));
}

// An empty file is refused like one that can't be read.
int GnssReplayAddFile(GnssReplay *r, const std::string &path)
{
    std::string data;
    if (!SimReadFile(path, &data) || data.empty())
        return -1;
    GnssReplayAddData(r, path, data);
    return 0;
}

bool GnssReplayDone(const GnssReplay &r)
{
    if (r.loop && !r.sources.empty())
        return false;
    for (const GnssReplaySource &s : r.sources)
        if (s.next < s.chunks.size())
            return false;
    return true;
}

// The next source with a chunk left, in turn; -1 when none.
static int NextSource(GnssReplay *r)
{
    size_t n = r->sources.size();
    for (size_t k = 0; k < n; k++) {
        size_t i = (r->turn + k) % n;
        GnssReplaySource &s = r->sources[i];
        // A looping source is wound back here, when its turn comes, so a short source repeats
        // while a longer one is still running.
        if (s.next >= s.chunks.size() && r->loop && !s.chunks.empty())
            s.next = 0;
        if (s.next < s.chunks.size()) {
            // The next search starts after this source, which is what mixes them frame by frame.
            // turn may equal the number of sources; the modulo above brings it back to 0. The
            // chunk itself is taken by the caller.
            r->turn = i + 1;
            return (int)i;
        }
    }
    return -1;
}

void GnssReplayPump(GnssReplay *r, uint64_t now_ms, std::vector<std::pair<int, std::string>> *out)
{
    if (r->sources.empty())
        return;
    // The first call, or a clock that went back, just sets the time base: no time has passed, so
    // nothing is earned and the unsigned difference below can't wrap.
    if (r->last_ms == 0 || now_ms < r->last_ms)
        r->last_ms = now_ms;
    if (r->rate > 0) {
        // Bytes earned since the last call: at 20000 bytes per second, 50 ms give 1000.
        r->budget += r->rate * (double)(now_ms - r->last_ms) / 1000.0;
        if (r->budget > r->rate) // no burst after a stall
            r->budget = r->rate;
    } else {
        // Without a rate the budget is set anew on each call, which also ends the loop below when
        // the sources repeat forever.
        r->budget = 65536;
    }
    r->last_ms = now_ms;
    // A chunk goes out whole while any budget is left, and the overdraft is carried on. With 100
    // left, a 300-byte chunk leaves -200, which takes 10 ms at 20000 bytes per second to earn
    // back.
    while (r->budget > 0) {
        int i = NextSource(r);
        if (i < 0)
            break;
        GnssReplaySource &s = r->sources[(size_t)i];
        const GnssChunk &c = s.chunks[s.next++];
        out->emplace_back(c.kind, s.data.substr(c.off, c.len));
        r->budget -= (double)c.len;
    }
}

// ---- timed replay --------------------------------------------------------------

// The most common step between successive distinct tags; a whole second when
// there is none.
static uint64_t EpochOf(std::vector<uint64_t> tags)
{
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    std::map<uint64_t, unsigned> steps;
    for (size_t i = 1; i < tags.size(); i++)
        steps[tags[i] - tags[i - 1]]++;
    uint64_t best = 1000;
    unsigned seen = 0;
    // Steps come in rising order and only a higher count replaces the best, so a tie goes to the
    // shorter step. Tags 0, 1000, 2000 and 5000 give steps of 1000 twice and 3000 once: the result
    // is 1000.
    for (const auto &s : steps)
        if (s.second > seen)
            best = s.first, seen = s.second;
    return best;
}

// ---- injected cycle slips ------------------------------------------------------

// A whole decimal number in [lo, hi]; 0 or -1.
static int SlipNumber(const std::string &t, long lo, long hi, long *v)
{
    char *e = NULL;
    // strtol would skip leading blanks and take a "+", so the first character is checked
    // beforehand. A lone "-" passes here but fails below, as nothing is converted.
    if (t.empty() || (t[0] != '-' && (t[0] < '0' || t[0] > '9')))
        return -1;
    errno = 0;
    long n = strtol(t.c_str(), &e, 10);
    if (*e != '\0' || errno != 0 || n < lo || n > hi)
        return -1;
    *v = n;
    return 0;
}

// Nothing is written to *s unless the whole text is good. "R:05:100" gives system 1, PRN 42, epoch
// 100 and 7 cycles.
int GnssSlipParse(const std::string &text, GnssSlip *s)
{
    std::vector<std::string> f;
    for (size_t at = 0;;) {
        size_t end = text.find(':', at);
        f.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    static const char kSys[] = "GRSEC"; // in the order of the board's system codes
    // strchr also finds the terminating zero of its string, so a NUL character is ruled out first.
    const char *sys = f[0].size() == 1 && f[0][0] != '\0' ? strchr(kSys, f[0][0]) : NULL;
    long prn = 0, epoch = 0, cycles = 7;
    if ((f.size() != 3 && f.size() != 4) || sys == NULL || SlipNumber(f[1], 1, 99, &prn) != 0 ||
        SlipNumber(f[2], 0, 100000000, &epoch) != 0 ||
        (f.size() == 4 && SlipNumber(f[3], -1000000, 1000000, &cycles) != 0))
        return -1;
    s->sys = (int)(sys - kSys);
    s->prn = (int)prn + (f[0][0] == 'R' ? 37 : f[0][0] == 'S' ? 100 : 0);
    s->epoch = (uint64_t)epoch;
    s->cycles = (int32_t)cycles;
    return 0;
}

// The casts to uint8_t keep a byte of 0x80 or more from being sign-extended into the higher bytes.
static uint32_t LeU32(const std::string &f, size_t at)
{
    return (uint32_t)(uint8_t)f[at] | (uint32_t)(uint8_t)f[at + 1] << 8 | (uint32_t)(uint8_t)f[at + 2] << 16 |
           (uint32_t)(uint8_t)f[at + 3] << 24;
}

static void SetLeU32(std::string *f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        (*f)[at + i] = (char)(v >> (8 * i));
}

// One channel record at p of a range epoch tagged tag: the slips due begin
// (lock time counted again from this epoch, ADR moved), then the channel
// carries what its slips left. Where the recording itself loses lock (its
// lock time goes back, as at the seam of a new pass) the lock time sent goes
// back too, so that reacquisition shows as well.
static void SlipChannel(GnssTimedReplay *r, std::string *f, size_t p, uint64_t tag)
{
    uint32_t status = LeU32(*f, p);
    int sys = (int)(status >> 16 & 7), prn = (uint8_t)(*f)[p + 17];
    // System, PRN and signal together name a channel, so each signal of a satellite keeps its own
    // lock time offset, though one slip hits them all.
    uint32_t key = (uint32_t)sys << 16 | (uint32_t)prn << 8 | (status >> 21 & 0x1F);
    auto it = r->slipped.find(key);
    uint32_t lockw = LeU32(*f, p + 18), lock = lockw & 0x1FFFFF;
    for (size_t i = 0; i < r->slips.size(); i++) {
        const GnssSlip &s = r->slips[i];
        // tag already includes the shift of later passes, so a slip's epoch counts on across the
        // seam. With a 1000 ms epoch, slip epoch 10 is due 10 s after start.
        if (s.sys != sys || s.prn != prn || tag < r->start + s.epoch * r->epoch)
            continue;
        if (it == r->slipped.end())
            it = r->slipped.emplace(key, GnssSlipChannel()).first;
        GnssSlipChannel &c = it->second;
        // A slip begins once per channel, remembered by its index in slips; that list must
        // therefore keep its order while a replay runs.
        if (std::find(c.begun.begin(), c.begun.end(), i) != c.begun.end())
            continue;
        c.begun.push_back(i);
        // Taking the present lock time as the offset makes the time sent 0 in this epoch. Setting
        // last_in as well keeps the loss-of-lock test below from firing on the same record.
        c.lock_off = lock;
        c.last_in = lock;
        // ADR counts in 1/256 cycles, so 7 cycles add 1792; further slips on the channel add up.
        c.adr_off += (int64_t)s.cycles * 256;
    }
    if (it == r->slipped.end())
        return;
    GnssSlipChannel &c = it->second;
    // The offset is redone so that the time sent is the smaller of the recorded one and the last
    // one sent. After 3200 recorded and 200 sent, a recorded 50 makes the offset 0 and sends 50.
    if (lock < c.last_in)
        c.lock_off = lock - std::min(lock, c.last_out);
    uint32_t out = lock - std::min(lock, c.lock_off);
    c.last_in = lock;
    c.last_out = out;
    // Lock time takes the low 21 bits of this word; the upper 11 pass through unchanged.
    SetLeU32(f, p + 18, (lockw & ~0x1FFFFFu) | out);
    SetLeU32(f, p + 12, LeU32(*f, p + 12) + (uint32_t)c.adr_off); // the 32-bit field rolls over as the board's
}

// The body is a 4-byte count and then 24-byte channel records, with the CRC last. A 28-byte header
// and 10 records make 276 bytes, and (276 - 28 - 8) / 24 allows just those 10; a larger count
// leaves the frame as it is.
static void SlipRange(GnssTimedReplay *r, std::string *f, uint64_t tag)
{
    size_t h = (uint8_t)(*f)[3];
    if (r->slips.empty() || tag == 0 || f->size() < h + 4 + 4)
        return;
    uint32_t n = LeU32(*f, h);
    if (n > (f->size() - h - 8) / 24)
        return;
    for (uint32_t i = 0; i < n; i++)
        SlipChannel(r, f, h + 4 + 24 * i, tag);
    // Sealing comes after the last record, since the records lie in the part the CRC covers.
    NovBinarySeal(f);
}

// Replaces the recording and rewinds the replay, but keeps slips and loop as the caller set them.
// The old recording is gone even when -1 is returned.
int GnssTimedReplayLoad(GnssTimedReplay *r, const std::string &name, const std::string &data)
{
    r->name = name;
    r->data = data;
    r->frames.clear();
    r->start = 0;
    r->next = 0;
    r->pass = 0;
    r->slipped.clear();
    std::vector<uint64_t> tags;
    uint64_t last = 0;
    std::string twins; // raw GLONASS strings beside each decoded ephemeris, kept after the data
    for (const GnssChunk &c : GnssSplitStream(r->data)) {
        if (c.kind != GNSS_CHUNK_NOVATEL)
            continue;
        GnssTimedFrame f;
        f.off = c.off;
        f.len = c.len;
        f.tag = NovBinaryTime(r->data.substr(c.off, 28));
        if (f.tag != 0) {
            if (r->start == 0)
                r->start = f.tag;
            last = std::max(last, f.tag);
            tags.push_back(f.tag);
        }
        r->frames.push_back(f);
        std::string raw = GloRawFrameFrom(r->data.substr(c.off, c.len));
        if (!raw.empty()) {
            // Built frames will lie behind the recorded bytes, so their offsets start at the
            // recording's size. The copy keeps the ephemeris's tag and follows it directly in the
            // list, so both go out together.
            f.off = data.size() + twins.size();
            f.len = raw.size();
            twins += raw;
            r->frames.push_back(f);
        }
    }
    r->data += twins;
    if (r->start == 0)
        return -1;
    // A running maximum keeps the file's order: tags 5000, 3000, 6000 are due at 5000, 5000, 6000.
    // Frames without a time take the due time reached so far, at least start.
    uint64_t due = r->start;
    for (GnssTimedFrame &f : r->frames) {
        due = std::max(due, f.tag);
        f.due = due;
    }
    r->epoch = EpochOf(tags);
    // One epoch is added so that the new pass doesn't repeat the last tag. Tags 1000 to 10000 in
    // steps of 1000 span 10000, and the second pass begins at 11000.
    r->span = last - r->start + r->epoch;
    return 0;
}

int GnssTimedReplayOpen(GnssTimedReplay *r, const std::string &path)
{
    std::string data;
    if (!SimReadFile(path, &data))
        return -1;
    return GnssTimedReplayLoad(r, path, data);
}

// Needs a load that returned 0: in later passes it is a frame with a time, not yet due, that ends
// the loop. A clock that jumps ahead gets everything due up to then in one call.
void GnssTimedReplayPump(GnssTimedReplay *r, uint64_t gps_ms, std::vector<GnssTimedOut> *out)
{
    while (!r->frames.empty()) {
        if (r->next >= r->frames.size()) {
            if (!r->loop)
                return;
            r->next = 0;
            r->pass++;
        }
        const GnssTimedFrame &f = r->frames[r->next];
        uint64_t shift = r->pass * r->span;
        if (r->pass > 0 && f.tag == 0) {
            r->next++;
            continue;
        }
        if (f.due + shift > gps_ms)
            return;
        r->next++;
        GnssTimedOut o;
        o.frame = r->data.substr(f.off, f.len);
        o.id = NovBinaryId(o.frame);
        o.tag = f.tag == 0 ? 0 : f.tag + shift;
        // Frames of the first pass keep their recorded header. The new time is set before the
        // slips are applied, which go by the shifted tag.
        if (shift != 0)
            NovBinarySetTime(&o.frame, o.tag);
        if (o.id == NOV_ID_RANGECMP)
            SlipRange(r, &o.frame, o.tag);
        out->push_back(std::move(o));
    }
}

// ---- faults -------------------------------------------------------------------

static const char *const kFaultNames[GNSS_FAULT_KINDS] = {"bitflip", "truncate", "falsesync", "longline"};
// Default spacing when no ":N" is given, in the order of the fault names.
static const unsigned kFaultEvery[GNSS_FAULT_KINDS] = {10, 10, 1, 20};

const char *GnssFaultName(int kind)
{
    return kind >= 0 && kind < GNSS_FAULT_KINDS ? kFaultNames[kind] : "";
}

// Old rules are dropped first; on -1 the rules read before the bad item stay in f. A name given
// twice makes two rules that count separately.
int GnssFaultsParse(const std::string &list, GnssFaults *f)
{
    f->rules.clear();
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string item = list.substr(start, end - start);
        start = end + 1;
        if (item.empty() || item == "none")
            continue;
        std::string name = item.substr(0, item.find(':'));
        GnssFaultRule rule;
        rule.kind = -1;
        for (int k = 0; k < GNSS_FAULT_KINDS; k++)
            if (name == kFaultNames[k])
                rule.kind = k;
        if (rule.kind < 0)
            return -1;
        rule.every = kFaultEvery[rule.kind];
        if (name.size() < item.size()) {
            char *e = NULL;
            long n = strtol(item.c_str() + name.size() + 1, &e, 10);
            // "bitflip:" with no number converts to 0 and is refused by the lower bound.
            if (e == NULL || *e != '\0' || n < 1 || n > 1000000)
                return -1;
            rule.every = (unsigned)n;
        }
        f->rules.push_back(rule);
    }
    return 0;
}

// A linear congruential generator: the same seed gives the same faults in every run. Its lowest 8
// bits, which repeat soonest, are dropped.
static uint32_t Rand(GnssFaults *f)
{
    f->rng = f->rng * 1103515245u + 12345u;
    return (f->rng >> 8) & 0xFFFFFFu;
}

static std::string LongLine(void)
{
    std::string body = "GPTXT,01,01,02,";
    while (body.size() < 3000 - 6)
        body += "0123456789";
    body.resize(3000 - 6);
    return NovNmea(body); // 3000 characters with "$", "*hh" and CR LF
}

static bool Applies(int fault, int kind, const std::string &frame)
{
    if (kind == GNSS_CHUNK_JUNK)
        return false;
    switch (fault) {
    case GNSS_FAULT_FALSESYNC:
        // Three header bytes and three of CRC, around a payload with room for a 2-byte message
        // number and the 3-byte pattern.
        return kind == GNSS_CHUNK_RTCM3 && frame.size() >= 6 + 5;
    case GNSS_FAULT_BITFLIP:
    case GNSS_FAULT_TRUNCATE:
        return frame.size() >= 8;
    default:
        return true;
    }
}

void GnssFaultsApply(GnssFaults *f, int kind, std::string *frame, std::string *before)
{
    for (GnssFaultRule &rule : f->rules) {
        // Frames the rule doesn't fit are not counted, as the || stops before ++. With every at 10
        // it strikes the 10th, 20th and so on of those that fit. Rules run in list order, each on
        // the frame the one before left.
        if (!Applies(rule.kind, kind, *frame) || ++rule.seen % rule.every != 0)
            continue;
        size_t n = frame->size();
        switch (rule.kind) {
        case GNSS_FAULT_BITFLIP: {
            // Past the sync bytes so the frame is still found and then refused.
            size_t skip = kind == GNSS_CHUNK_TEXT ? 1 : 3;
            size_t end = kind == GNSS_CHUNK_TEXT && n > 3 ? n - 2 : n; // keep CR LF
            size_t at = skip + Rand(f) % (end - skip);
            int bit = (int)(Rand(f) % (kind == GNSS_CHUNK_TEXT ? 7 : 8)); // text stays 7-bit
            (*frame)[at] = (char)((uint8_t)(*frame)[at] ^ (1u << bit));
            // A flip that makes a CR, LF or NUL would split or end the line, so it is undone and
            // bit 0 flipped instead: "M" (0x4D) with bit 6 flipped is a CR, and becomes "L".
            if (kind == GNSS_CHUNK_TEXT && ((*frame)[at] == '\r' || (*frame)[at] == '\n' || (*frame)[at] == 0))
                (*frame)[at] = (char)((uint8_t)(*frame)[at] ^ (1u << bit) ^ 0x01);
            break;
        }
        case GNSS_FAULT_TRUNCATE:
            // Keeps at least half and drops at least 2 bytes: a 100-byte frame ends up 50 to 98
            // long.
            frame->resize(n / 2 + Rand(f) % (n - n / 2 - 1));
            break;
        case GNSS_FAULT_FALSESYNC: {
            // Inside the payload, after the message number.
            size_t plen = n - 6;
            // The highest position puts the pattern's last byte on the last payload byte. With a
            // 20-byte payload, at runs from 5 to 20 and the CRC starts at 23.
            size_t at = 3 + 2 + Rand(f) % (plen - 4);
            frame->replace(at, 3, "\xAA\x44\x12", 3);
            uint32_t crc = NovCrc24q(frame->data(), n - 3);
            (*frame)[n - 3] = (char)(crc >> 16);
            (*frame)[n - 2] = (char)(crc >> 8);
            (*frame)[n - 1] = (char)crc;
            break;
        }
        case GNSS_FAULT_LONGLINE:
            *before += LongLine();
            break;
        }
        f->injected[rule.kind]++;
    }
}
