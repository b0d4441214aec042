/*
 * Decodes record messages independently of the receiver's own code. RecFramesCut walks frames that
 * follow each other without gaps and checks each one, while RecFramesIn searches mixed traffic and
 * passes every candidate to it. RecFileListDecode then takes a payload apart, and its whole flag
 * tells whether the fields fitted exactly.
 */
#include "support/record_frames.h"

#include <string.h>

// CRC-32 of the board's log format, bit by bit (reflected 0xEDB88320, no
// initial or final inversion).
static uint32_t Crc32(const std::string &s, size_t from, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = from; i < from + n; i++) {
        crc ^= (uint8_t)s[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

uint32_t RecLeU32(const std::string &s, size_t at)
{
    // Each byte goes through uint8_t first; a plain char may be signed, and 0x80 or above would
    // then spread ones over the higher bits.
    return (uint32_t)(uint8_t)s[at] | (uint32_t)(uint8_t)s[at + 1] << 8 | (uint32_t)(uint8_t)s[at + 2] << 16 |
           (uint32_t)(uint8_t)s[at + 3] << 24;
}

float RecLeF32(const std::string &s, size_t at)
{
    uint32_t v = RecLeU32(s, at);
    float f;
    memcpy(&f, &v, sizeof(f));
    return f;
}

static int64_t LeI64(const std::string &s, size_t at)
{
    return (int64_t)((uint64_t)RecLeU32(s, at) | (uint64_t)RecLeU32(s, at + 4) << 32);
}

std::vector<RecFrame> RecFramesCut(const std::vector<std::string> &pieces, std::string *rest)
{
    std::string s;
    for (const std::string &p : pieces)
        s += p;
    std::vector<RecFrame> out;
    size_t i = 0;
    while (i + 28 <= s.size() && (uint8_t)s[i] == 0xAA && (uint8_t)s[i + 1] == 0x44 && (uint8_t)s[i + 2] == 0x12) {
        size_t n = (uint8_t)s[i + 8] | (size_t)(uint8_t)s[i + 9] << 8;
        if (i + 28 + n + 4 > s.size())
            break;
        RecFrame f;
        f.id = (uint8_t)s[i + 4] | (uint8_t)s[i + 5] << 8;
        f.payload = s.substr(i + 28, n);
        // A wrong header is reported, not skipped: the frame is still cut as if its header had 28
        // bytes.
        f.header_ok = (uint8_t)s[i + 3] == 28;
        // Bytes 0 to 5 are sync, header length and id, and 8 and 9 the payload length; the others
        // have to be zero.
        for (size_t k = 6; k < 28; k++)
            if (k != 8 && k != 9 && s[i + k] != 0)
                f.header_ok = false;
        // The CRC covers header and payload and follows them directly.
        f.crc_ok = Crc32(s, i, 28 + n) == RecLeU32(s, i + 28 + n);
        out.push_back(f);
        i += 28 + n + 4;
    }
    if (rest != nullptr)
        *rest = s.substr(i);
    return out;
}

std::vector<RecFrame> RecFramesIn(const std::string &heard)
{
    static const std::string kSync("\xAA\x44\x12\x1C", 4);
    std::vector<RecFrame> out;
    for (size_t at = heard.find(kSync); at != std::string::npos && at + 28 <= heard.size();
         at = heard.find(kSync, at + 1)) {
        int id = (uint8_t)heard[at + 4] | (uint8_t)heard[at + 5] << 8;
        size_t total = 28 + ((uint8_t)heard[at + 8] | (size_t)(uint8_t)heard[at + 9] << 8) + 4;
        // An id outside the record range or a frame cut short moves the search on by one byte
        // only, so a real frame behind a chance match is still found.
        if (id < 1311 || id > 1314 || at + total > heard.size())
            continue;
        for (RecFrame &f : RecFramesCut({heard.substr(at, total)}))
            out.push_back(f);
        // The next search starts at at + 1, right behind this frame: with a 10-byte payload at 0,
        // total is 42, at becomes 41 and the search goes on from 42.
        at += total - 1;
    }
    return out;
}

RecFileList RecFileListDecode(const std::string &p)
{
    RecFileList l{};
    size_t i = 0;
    auto u8 = [&]() -> int { return i < p.size() ? (uint8_t)p[i++] : -1; };
    auto text = [&](int n) {
        // A length beyond the payload gives an empty text but still moves i past the end, so later
        // reads fail and whole stays false.
        std::string t = n > 0 && i + (size_t)n <= p.size() ? p.substr(i, (size_t)n) : std::string();
        i += n > 0 ? (size_t)n : 0;
        return t;
    };
    l.total = u8();
    l.count = u8();
    l.folder = text(u8());
    l.sta_num = u8();
    // With no station the payload has to end here.
    if (l.sta_num == 0) {
        l.whole = i == p.size();
        return l;
    }
    l.station = text(u8());
    l.file_num = u8();
    if (i + 8 > p.size())
        return l;
    l.sta_time = LeI64(p, i);
    i += 8;
    for (int k = 0; k < l.file_num && i < p.size(); k++) {
        RecListFile f;
        f.name = text(u8());
        // An entry's name is followed by 12 bytes: a 4-byte size and an 8-byte time.
        if (i + 12 > p.size())
            return l;
        f.size = RecLeU32(p, i);
        f.time_ms = LeI64(p, i + 4);
        i += 12;
        l.files.push_back(f);
    }
    l.whole = i == p.size() && (int)l.files.size() == l.file_num;
    return l;
}
