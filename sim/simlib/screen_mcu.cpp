/*
 * Receives the byte stream meant for the screen and separates binary frames from text lines.
 * SimMcuInput collects bytes in pending and repeatedly tries TakeFrame at the front; what cannot
 * be a frame is treated as text or noise. Records with id 904 feed the timing figures and the
 * stored payload, while a text line may draw a version reply. SimMcuStateText reports the result,
 * and SimMcuMenuLine separately supplies the lines the screen itself would send.
 */
#include "simlib/screen_mcu.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "simlib/novatel.h"
#include "simlib/radio_model.h"

const char *const g_SimMcuOptionsHelp =
    "screen MCU (on \"radio\" while line 74 reads 1; state in DIR/host/sim/screen-mcu):\n"
    "  --mcu-version TEXT     six characters after \"VERSION:\" (default LCD106)\n"
    "  --mcu-lower            send them in lower case\n"
    "  --mcu-no-version       never answer \"log lcd version\"\n";

const char *const g_SimMcuMenuNames =
    "static-on static-off freset shutdown compversion setup datalink-on datalink-off hotspot-on hotspot-off";

int SimMcuOption(SimMcuConfig *cfg, const std::string &name, const char *value, bool *used_value)
{
    *used_value = false;
    // Both flags return here with *used_value false, so the following argument is not consumed.
    if (name == "--mcu-lower" || name == "--mcu-no-version") {
        (name == "--mcu-lower" ? cfg->lower : cfg->no_version) = true;
        return 0;
    }
    if (name != "--mcu-version")
        return 1;
    // A missing value and one of the wrong length share this message, and *used_value stays false
    // for both.
    if (value == nullptr || strlen(value) != 6 || strpbrk(value, " \r\n") != nullptr) {
        fprintf(stderr, "devsim: --mcu-version: six characters without blanks\n");
        return -1;
    }
    *used_value = true;
    cfg->version = value;
    return 0;
}

void SimMcuInit(SimMcu *m, const SimMcuConfig &cfg)
{
    *m = SimMcu();
    m->cfg = cfg;
}

std::string SimMcuMenuLine(const std::string &name)
{
    static const struct {
        const char *name, *line;
    } kMenu[] = {
        {"static-on", "set static on 5 3600 1"},
        {"static-off", "set static off"},
        {"freset", "freset"},
        {"shutdown", "$$SG"},
        {"compversion", "log compversion"},
        {"datalink-on", "set datalink radio on"},
        {"datalink-off", "set datalink radio off"},
        {"hotspot-on", "set hotspodrtcmmode on"},
        {"hotspot-off", "set hotspodrtcmmode off"},
    };
    // The set-up line is built instead of listed in the table because it carries a checksum; here
    // it becomes "$$0000A4635000032*44".
    if (name == "setup")
        return SimRadioSetupLine("4635000", '0', '3', '2'); // base, transparent
    for (const auto &row : kMenu)
        if (name == row.name)
            return std::string(row.line) + "\r\n";
    return "";
}

static const size_t kHeader = 28;
static const size_t kMaxPayload = 8192;
static const size_t kMaxLine = 2048;

// Little-endian; the caller makes sure that both bytes are there.
static uint16_t U16(const std::string &b, size_t at)
{
    return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8);
}

// The first record has no predecessor and gives no gap. The second sets min_gap outright, because
// its initial 0 would otherwise win every comparison. Arrivals at 1000, 2000 and 3005 ms leave
// min_gap 1000 and max_gap 1005.
static void CountRecord(SimMcu *m, uint64_t now_ms)
{
    if (m->records > 0) {
        uint64_t gap = now_ms - m->last_ms;
        if (m->records == 1 || gap < m->min_gap)
            m->min_gap = gap;
        if (gap > m->max_gap)
            m->max_gap = gap;
    }
    m->times[m->records % 10] = now_ms;
    m->records++;
    m->last_ms = now_ms;
}

// Records per second over the last ten (or fewer), one decimal.
static std::string Rate(const SimMcu *m)
{
    uint64_t n = m->records < 10 ? m->records : 10;
    if (n < 2)
        return "0.0";
    // After 12 records n is 10, so the oldest one kept is in slot 2 and the newest in slot 1.
    uint64_t first = m->times[(m->records - n) % 10], last = m->times[(m->records - 1) % 10];
    // Equal times would divide by zero, and a clock that went back would wrap the unsigned
    // difference.
    if (last <= first)
        return "0.0";
    char t[32];
    // n records span n - 1 gaps: ten of them one second apart cover 9000 ms and give 1.0.
    snprintf(t, sizeof(t), "%.1f", (double)(n - 1) * 1000.0 / (double)(last - first));
    return t;
}

static void OnLine(SimMcu *m, std::string l, std::string *out)
{
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n'))
        l.pop_back();
    m->lines++;
    m->last_line = l;
    // Matched anywhere in the line, so stray characters before the request do no harm.
    if (l.find("log lcd version") == std::string::npos)
        return;
    m->version_asks++;
    if (m->cfg.no_version)
        return;
    std::string v = m->cfg.version;
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (char &c : v)
        c = m->cfg.lower ? (char)tolower((unsigned char)c) : c;
    *out += "VERSION:" + v + "\r\n";
}

// Takes one frame off the front when one is there: 1 taken, 0 wait for
// more, -1 no frame starts here.
static int TakeFrame(SimMcu *m, uint64_t now_ms, bool *record)
{
    const std::string &b = m->pending;
    static const char kSync[3] = {(char)0xAA, 0x44, 0x12};
    // Compares as many sync bytes as have arrived, so a buffer ending in AA 44 waits for its third
    // byte instead of being thrown away as text. The caller never passes an empty buffer.
    size_t have = b.size() < 3 ? b.size() : 3;
    if (memcmp(b.data(), kSync, have) != 0)
        return -1;
    if (b.size() < kHeader)
        return 0;
    size_t n = U16(b, 8);
    // The payload limit bounds the wait: a chance sync pattern with a huge length would otherwise
    // hold back everything behind it. At most 28 + 8192 + 4 = 8224 bytes are awaited.
    if ((uint8_t)b[3] != kHeader || n > kMaxPayload)
        return -1;
    if (b.size() < kHeader + n + 4)
        return 0;
    // The checksum follows the payload, low byte first. The top byte is widened to uint32_t before
    // the shift so that it cannot run into the sign bit of an int.
    uint32_t crc = (uint8_t)b[kHeader + n] | (uint8_t)b[kHeader + n + 1] << 8 | (uint8_t)b[kHeader + n + 2] << 16 |
                   (uint32_t)(uint8_t)b[kHeader + n + 3] << 24;
    bool good = NovCrc32(b.data(), kHeader + n) == crc;
    if (U16(b, 4) == 904) {
        *record = true;
        // bad_crc also counts a 904 of the wrong length. In both cases the last good payload is
        // kept, and the arrival still enters the timing below.
        if (!good || n != SIM_MCU_904_LEN) {
            m->bad_crc++;
        } else {
            memcpy(m->last, b.data() + kHeader, SIM_MCU_904_LEN);
            m->have_last = true;
        }
        CountRecord(m, now_ms);
    } else {
        m->other_frames++;
    }
    // A complete 904 takes 28 + 136 + 4 = 168 bytes off the front. Frames are removed even when
    // their checksum is wrong.
    m->pending.erase(0, kHeader + n + 4);
    return 1;
}

// Records completed by one call share now_ms and so give a gap of 0; bytes should be passed on as
// they arrive if the gaps are to mean anything.
bool SimMcuInput(SimMcu *m, const char *data, size_t len, uint64_t now_ms, std::string *out)
{
    bool record = false;
    m->pending.append(data, len);
    std::string &b = m->pending;
    for (;;) {
        if (b.empty())
            break;
        int r = TakeFrame(m, now_ms, &record);
        if (r == 1)
            continue;
        if (r == 0)
            break;
        // Text up to a line end or the next frame's sync byte.
        size_t nl = b.find('\n');
        // The search starts at 1 because byte 0 has just been refused as a frame start; starting
        // at 0 could find it again and loop forever.
        size_t sync = b.find((char)0xAA, 1);
        if (sync != std::string::npos && (nl == std::string::npos || sync < nl)) {
            b.erase(0, sync); // noise before a frame
            continue;
        }
        if (nl == std::string::npos) {
            // Text that never ends in a line feed is discarded once it exceeds 2048 bytes, so
            // pending cannot grow without bound.
            if (b.size() > kMaxLine)
                b.clear();
            break;
        }
        OnLine(m, b.substr(0, nl + 1), out);
        b.erase(0, nl + 1);
    }
    return record;
}

static std::string Hex(const uint8_t *p, size_t n)
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(t, sizeof(t), "%02X", p[i]);
        s += t;
    }
    return s;
}

std::string SimMcuStateText(const SimMcu *m)
{
    std::string s;
    auto kv = [&s](const char *k, const std::string &v) { s += std::string(k) + "=" + v + "\n"; };
    kv("records", std::to_string(m->records));
    kv("bad_crc", std::to_string(m->bad_crc));
    kv("per_second", Rate(m));
    kv("min_gap_ms", std::to_string(m->min_gap));
    kv("max_gap_ms", std::to_string(m->max_gap));
    kv("last_ms", std::to_string(m->last_ms));
    kv("other_frames", std::to_string(m->other_frames));
    kv("version_asks", std::to_string(m->version_asks));
    kv("lines", std::to_string(m->lines));
    kv("last_line", m->last_line);
    // Without a good 904 there is no payload to decode, so the keys below are absent rather than
    // zero.
    if (!m->have_last)
        return s;
    // Offsets count from the start of the payload, not of the frame. Single bytes print as decimal
    // numbers, so a character '0' would show as 48.
    const uint8_t *p = m->last;
    kv("fix", std::to_string(p[4]));
    kv("data_link", std::to_string(p[91]));
    // strnlen stops at seven characters, since the field need not end in a zero byte.
    kv("radio_frequency", std::string((const char *)p + 96, strnlen((const char *)p + 96, 7)));
    kv("radio_mode", std::to_string(p[104]));
    kv("radio_protocol", std::to_string(p[105]));
    kv("radio_power", std::to_string(p[106]));
    kv("stopping", std::to_string(p[122]));
    kv("radio_switch", std::to_string(p[123]));
    kv("marker", std::to_string(p[127]));
    kv("radio_feature", std::to_string(p[130]));
    kv("last", Hex(p, SIM_MCU_904_LEN));
    return s;
}
