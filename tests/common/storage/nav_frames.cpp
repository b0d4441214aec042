/*
 * Cuts whole binary frames out of a board recording and rewrites single fields in them, so that a
 * test can feed the converter an altered but otherwise real ephemeris. The setters work in place,
 * whole fields little-endian and subframe bits most significant first, and do not recompute the
 * CRC. A test starts a recording, processes frames and then reads the text from the stream's
 * buffer.
 */
#include "nav_frames.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/rinexnav.h"
#include "common/storage/storage.h"
#include "support/test_root.h"

std::vector<std::string> NavGpsFrames() { return NavLogFrames(41); }

std::vector<std::string> NavLogFrames(unsigned id)
{
    std::string d = ReadWholeFile(std::string(TESTDATA_DIR) + "/oemv_200911218.gps");
    std::vector<std::string> out;
    // Asking for 28 bytes keeps the header reads below in range. A frame of another id is not
    // skipped as a block: the scan goes on from its next byte.
    for (size_t i = 0; i + 28 <= d.size(); i++) {
        if ((uint8_t)d[i] != 0xAA || (uint8_t)d[i + 1] != 0x44 || (uint8_t)d[i + 2] != 0x12)
            continue;
        size_t h = (uint8_t)d[i + 3];
        unsigned at = (uint8_t)d[i + 4] | (uint8_t)d[i + 5] << 8;
        size_t n = (uint8_t)d[i + 8] | (uint8_t)d[i + 9] << 8;
        if (at == id && i + h + n + 4 <= d.size()) {
            out.push_back(d.substr(i, h + n + 4));
            // The loop's own i++ adds the last step, so the scan resumes right behind the CRC.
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
    // Subframes start 12 bytes into the body, 30 bytes each; subframe, word and bit count from 1.
    // With a 28-byte header, subframe 2, word 3, bit 1 is bit (28 + 12 + 30 + 6) * 8 = 608.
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
    // Lengthening appends zeros behind the old CRC, whose bytes then start to count as body.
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
