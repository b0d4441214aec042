#include "nav_frames.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/rinexnav.h"
#include "common/storage/storage.h"
#include "support/test_root.h"

std::vector<std::string> NavGpsFrames() { return NavLogFrames(41); }

std::vector<std::string> NavLogFrames(unsigned id)
{
    std::string d = ReadWholeFile(std::string(TESTDATA_DIR) + "/oemv_200911218.gps");
    std::vector<std::string> out;
    for (size_t i = 0; i + 28 <= d.size(); i++) {
        if ((uint8_t)d[i] != 0xAA || (uint8_t)d[i + 1] != 0x44 || (uint8_t)d[i + 2] != 0x12)
            continue;
        size_t h = (uint8_t)d[i + 3];
        unsigned at = (uint8_t)d[i + 4] | (uint8_t)d[i + 5] << 8;
        size_t n = (uint8_t)d[i + 8] | (uint8_t)d[i + 9] << 8;
        if (at == id && i + h + n + 4 <= d.size()) {
            out.push_back(d.substr(i, h + n + 4));
            i += h + n + 3;
        }
    }
    return out;
}

static size_t BodyAt(const std::string &frame) { return (uint8_t)frame[3]; }

void NavSetPrn(std::string *frame, uint32_t prn)
{
    size_t b = BodyAt(*frame);
    for (int i = 0; i < 4; i++)
        (*frame)[b + i] = (char)(prn >> (8 * i));
}

static size_t BitAt(const std::string &frame, int subframe, int word, int bit)
{
    return (BodyAt(frame) + 12 + (subframe - 1) * 30 + (word - 1) * 3) * 8 + bit - 1;
}

void NavSetBits(std::string *frame, int subframe, int word, int bit, int width, uint32_t value)
{
    size_t pos = BitAt(*frame, subframe, word, bit);
    for (int i = 0; i < width; i++, pos++) {
        uint8_t mask = (uint8_t)(0x80 >> (pos % 8));
        bool on = (value >> (width - 1 - i)) & 1u;
        char &c = (*frame)[pos / 8];
        c = (char)(on ? ((uint8_t)c | mask) : ((uint8_t)c & ~mask));
    }
}

uint32_t NavGetBits(const std::string &frame, int subframe, int word, int bit, int width)
{
    size_t pos = BitAt(frame, subframe, word, bit);
    uint32_t v = 0;
    for (int i = 0; i < width; i++, pos++)
        v = (v << 1) | (((uint8_t)frame[pos / 8] >> (7 - pos % 8)) & 1u);
    return v;
}

void NavSetFrameTime(std::string *frame, uint16_t week, int32_t ms)
{
    (*frame)[14] = (char)week;
    (*frame)[15] = (char)(week >> 8);
    for (int i = 0; i < 4; i++)
        (*frame)[16 + i] = (char)((uint32_t)ms >> (8 * i));
}

void NavSetBodyLength(std::string *frame, uint16_t n)
{
    (*frame)[8] = (char)n;
    (*frame)[9] = (char)(n >> 8);
    frame->resize(BodyAt(*frame) + n + 4, '\0');
}

void NavSetBoardDate(int year, int month, int day, float utc)
{
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    zda.year = (uint16_t)year;
    zda.month = (uint8_t)month;
    zda.day = (uint8_t)day;
    zda.utc = utc;
    SetGNSSInfoToSharedMemory(ENTRY_ZDA, &zda);
}

static double Field(const std::string &line, size_t at)
{
    if (line.size() <= at)
        return 0;
    std::string f = line.substr(at, 19);
    for (char &c : f)
        if (c == 'D' || c == 'd')
            c = 'E';
    return strtod(f.c_str(), nullptr);
}

std::vector<NavRecord> NavParse(const std::string &text, int version, int orbit_lines)
{
    std::vector<NavRecord> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
    }
    size_t first = version >= 3 ? 23 : 22, orbit = version >= 3 ? 4 : 3;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        NavRecord r{};
        r.sys = version >= 3 ? line[0] : ' ';
        const char *p = line.c_str() + (version >= 3 ? 1 : 0);
        if (sscanf(p, "%d %d %d %d %d %d %lf", &r.prn, &r.year, &r.month, &r.day, &r.hour, &r.minute, &r.second) != 7)
            continue;
        if (r.year < 100)
            r.year += r.year < 80 ? 2000 : 1900;
        for (int i = 0; i < 3; i++)
            r.v.push_back(Field(line, first + 19 * i));
        for (int l = 0; l < orbit_lines && std::getline(in, line); l++)
            for (int i = 0; i < 4; i++)
                r.v.push_back(Field(line, orbit + 19 * i));
        out.push_back(r);
    }
    return out;
}

// Flat value indexes: GPS SV accuracy, and the fit interval from which on
// the values are not compared; Galileo spare field and transmission time.
static const int kAccuracy = 23, kFit = 28, kGalSpare = 22, kGalTtr = 27;

// Index of the IS-GPS-200 URA interval that holds a value in metres.
static int UraIndex(double m)
{
    const double upper[15] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
    for (int i = 0; i < 15; i++)
        if (m <= upper[i])
            return i;
    return 15;
}

static bool Same(double a, double b) { return fabs(a - b) <= 1e-11 * fmax(fabs(a), fabs(b)); }

// Whether value i of ours stands for the same as in ref (true when not compared).
typedef std::function<bool(int i, double ours, double ref)> NavSameValue;

static bool GpsSame(int i, double ours, double ref)
{
    if (i >= kFit)
        return true;
    return i == kAccuracy ? UraIndex(ours) == UraIndex(ref) : Same(ours, ref);
}

static bool GalSame(int i, double ours, double ref) { return i == kGalSpare || i == kGalTtr || Same(ours, ref); }

// What is wrong with ours as a copy of ref; empty when nothing.
static std::string Mismatch(const NavRecord &ours, const NavRecord &ref, const NavSameValue &same)
{
    if (ours.v.size() != ref.v.size())
        return "short record";
    for (int i = 0; i < (int)ref.v.size(); i++) {
        if (!same(i, ours.v[i], ref.v[i]))
            return "value " + std::to_string(i) + ": " + std::to_string(ours.v[i]) + " vs " + std::to_string(ref.v[i]);
    }
    return "";
}

static bool SameEpoch(const NavRecord &a, const NavRecord &b)
{
    return a.prn == b.prn && a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && (int)a.second == (int)b.second;
}

static std::vector<std::string> Differences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref,
                                            const char *letter, const NavSameValue &same)
{
    std::vector<std::string> out;
    for (const NavRecord &r : ref) {
        std::string why = "no record";
        for (const NavRecord &o : ours) {
            if (!SameEpoch(o, r))
                continue;
            why = Mismatch(o, r, same);
            if (why.empty())
                break;
        }
        if (!why.empty())
            out.push_back(letter + std::to_string(r.prn) + ": " + why);
    }
    return out;
}

std::vector<std::string> GpsNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref)
{
    return Differences(ours, ref, "G", GpsSame);
}

std::vector<std::string> GalNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref)
{
    return Differences(ours, ref, "E", GalSame);
}

std::vector<std::string> BdNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref,
                                          const std::vector<int> &skip)
{
    return Differences(ours, ref, "C", [&skip](int i, double o, double r) {
        return std::find(skip.begin(), skip.end(), i) != skip.end() || Same(o, r);
    });
}

void NavStartRecording(int version, int32_t *header_flag)
{
    RecordReset();
    RecUsr.RinexFileHead.iVersion = version;
    *header_flag = 1;
}

int NavProcess(const std::string &frame)
{
    std::vector<unsigned char> b(frame.begin(), frame.end());
    return bProcessEphemeris(b.data(), &RecUsr);
}

std::vector<std::string> GloNavDifferences(const std::vector<NavRecord> &ours, const std::vector<NavRecord> &ref)
{
    return Differences(ours, ref, "R", [](int, double o, double r) { return Same(o, r); });
}

void NavWriterTest::SetUp()
{
    TestRoot::SetUp();
    ASSERT_EQ(InitSharedMemory(), 0);
    NavSetBoardDate(2024, 5, 3, 101530.0f);
    RecordReset();
}

void NavWriterTest::TearDown()
{
    RecordReset();
    TestRoot::TearDown();
}

void NavWriterTest::Start(int version, int32_t RinexFilePara::*first)
{
    NavStartRecording(version, &(RecUsr.RinexFileHead.*first));
}

std::string NavWriterTest::Text(const RinexRecInfo &s)
{
    return std::string((const char *)s.TmpBuf.Buffer, s.TmpBuf.WriteIndex);
}
