// GPS navigation records: the raw subframes of board log 41 decoded after
// IS-GPS-200 and written as RINEX 3.02 or 2.10 navigation records.
#include <string.h>

#include "common/storage/rinexnav.h"
#include "common/storage/storage.h"
#include "tools/byteorder/byteorder.h"

#define GPS_PI 3.141592653589793
#define GPS_PRN_MAX 32
#define GPS_SUBFRAME_AT 12    // subframe 1 in the log body
#define GPS_SUBFRAME_LEN 30   // ten words of three bytes
#define GPS_WORDS_KEPT 8      // words 3 to 10 of each subframe
#define GPS_FIRST_WORD_KEPT 3

// URA index to metres.
static const int16_t kUraMetres[16] = {2, 3, 4, 6, 8, 12, 20, 36, 72, 150, 300, 600, 1200, 2200, 4500, 9000};

// Index of word (3 to 10) of subframe (1 to 3) among the gathered words.
static int Gw(int subframe, int word)
{
    return (subframe - 1) * GPS_WORDS_KEPT + word - GPS_FIRST_WORD_KEPT;
}

// width bits from bit (1 = most significant of 24) of a gathered word on,
// running on into the next words.
static uint32_t BitsU(unsigned char (*words)[3], int word, int bit, int width)
{
    uint32_t v = 0;
    int pos = word * 24 + bit - 1;
    for (int i = 0; i < width; i++, pos++) {
        const unsigned char *w = words[pos / 24];
        int in = pos % 24;
        v = (v << 1) | ((w[in / 8] >> (7 - in % 8)) & 1u);
    }
    return v;
}

static int32_t BitsS(unsigned char (*words)[3], int word, int bit, int width)
{
    uint32_t v = BitsU(words, word, bit, width);
    if (width < 32 && (v >> (width - 1)) & 1u)
        v |= ~0u << width;
    return (int32_t)v;
}

void vConvertFromHex(ServerEphemeris *eph, unsigned char (*words)[3])
{
    const double p2_5 = 1.0 / 32, p2_19 = 1.0 / 524288.0, p2_29 = 1.0 / 536870912.0;
    const double p2_31 = 1.0 / 2147483648.0, p2_33 = p2_31 / 4, p2_43 = p2_31 / 4096, p2_55 = p2_43 / 4096;
    // subframe 1
    eph->week = (uint16_t)BitsU(words, Gw(1, 3), 1, 10);
    eph->l2codes = (uint8_t)BitsU(words, Gw(1, 3), 11, 2);
    eph->accuracy = kUraMetres[BitsU(words, Gw(1, 3), 13, 4)];
    eph->bHealth = (uint8_t)BitsU(words, Gw(1, 3), 17, 6);
    eph->iodc = (int16_t)((BitsU(words, Gw(1, 3), 23, 2) << 8) | BitsU(words, Gw(1, 8), 1, 8));
    eph->l2pflag = (uint8_t)BitsU(words, Gw(1, 4), 1, 1);
    eph->tgd = BitsS(words, Gw(1, 7), 17, 8) * p2_31;
    eph->toc = BitsU(words, Gw(1, 8), 9, 16) * 16.0;
    eph->af2 = BitsS(words, Gw(1, 9), 1, 8) * p2_55;
    eph->af1 = BitsS(words, Gw(1, 9), 9, 16) * p2_43;
    eph->af0 = BitsS(words, Gw(1, 10), 1, 22) * p2_31;
    // subframe 2
    eph->iode = (int32_t)BitsU(words, Gw(2, 3), 1, 8);
    eph->Crs = BitsS(words, Gw(2, 3), 9, 16) * p2_5;
    eph->deltan = BitsS(words, Gw(2, 4), 1, 16) * p2_43 * GPS_PI;
    eph->Ms0 = BitsS(words, Gw(2, 4), 17, 32) * p2_31 * GPS_PI;
    eph->Cuc = BitsS(words, Gw(2, 6), 1, 16) * p2_29;
    eph->es = BitsU(words, Gw(2, 6), 17, 32) * p2_33;
    eph->Cus = BitsS(words, Gw(2, 8), 1, 16) * p2_29;
    eph->roota = BitsU(words, Gw(2, 8), 17, 32) * p2_19;
    eph->toe = BitsU(words, Gw(2, 10), 1, 16) * 16.0;
    // subframe 3
    eph->Cic = BitsS(words, Gw(3, 3), 1, 16) * p2_29;
    eph->omega0 = BitsS(words, Gw(3, 3), 17, 32) * p2_31 * GPS_PI;
    eph->Cis = BitsS(words, Gw(3, 5), 1, 16) * p2_29;
    eph->i0 = BitsS(words, Gw(3, 5), 17, 32) * p2_31 * GPS_PI;
    eph->Crc = BitsS(words, Gw(3, 7), 1, 16) * p2_5;
    eph->ws = BitsS(words, Gw(3, 7), 17, 32) * p2_31 * GPS_PI;
    eph->omegaot = BitsS(words, Gw(3, 9), 1, 24) * p2_43 * GPS_PI;
    eph->iode = (int32_t)BitsU(words, Gw(3, 10), 1, 8);
    eph->itoet = BitsS(words, Gw(3, 10), 9, 14) * p2_43 * GPS_PI;
    eph->blFlag = eph->bHealth == 0 ? 1 : 0;
    eph->bIonoValid = 0;
}

int DecodeNovatelGpsEphemeris(unsigned char *frame, unsigned short len, ServerEphemeris *eph, unsigned short *done)
{
    *done = 0;
    unsigned char *body;
    int rc = RinexNavEphBody(frame, len, RINEX_GPS_EPH_LOG, RINEX_GPS_EPH_BODY, GPS_PRN_MAX, eph, &body);
    if (body == NULL)
        return rc;
    unsigned char words[3 * GPS_WORDS_KEPT][3];
    for (int sf = 1; sf <= 3; sf++) {
        const unsigned char *sub = body + GPS_SUBFRAME_AT + (sf - 1) * GPS_SUBFRAME_LEN;
        for (int w = GPS_FIRST_WORD_KEPT; w <= 10; w++)
            memcpy(words[Gw(sf, w)], sub + 3 * (w - 1), 3);
    }
    vConvertFromHex(eph, words);
    // Transmission time: the TOW count of subframe 1's HOW word.
    const unsigned char *how = body + GPS_SUBFRAME_AT + 3;
    eph->tow = (int32_t)(((uint32_t)how[0] << 9 | (uint32_t)how[1] << 1 | how[2] >> 7) * 6);
    *done = 1;
    return 1;
}

static void OutGpsHeader(RinexTmpBuf *buf, const char *version, int v3)
{
    RinexNavPlainHeader(buf, version, v3 ? "N: GNSS NAV DATA    G: GPS" : "N: GPS NAV DATA");
}

void OutRinexGPSEphemeris(RecordConfig *rec, ServerEphemeris *eph)
{
    RinexTmpBuf *buf = &rec->gps.TmpBuf;
    int v3 = RinexNavRecordStart(rec, &rec->RinexFileHead.bGpsfirst, buf, OutGpsHeader);
    COrbit *orbit = &rec->Orbit;
    // The recording crossed one week boundary: a start-of-week ephemeris
    // still carrying the first week belongs to the new one.
    if (orbit->m_iFirstWeek + 1 == orbit->m_iWeek && eph->week == orbit->m_iFirstWeek && eph->toc < 60 && eph->toe < 60)
        eph->week++;
    HMS t;
    HMS_WEEK(eph->week, eph->toc, &t);
    RinexNavClockLine(buf, v3, 'G', eph->ID, &t, eph->af0, eph->af1, eph->af2);
    // IODE and IODC as broadcast: IODC has ten bits, its low eight equal IODE.
    RinexNavOrbitLine(buf, v3, eph->iode, eph->Crs, eph->deltan, eph->Ms0);
    RinexNavOrbitLine(buf, v3, eph->Cuc, eph->es, eph->Cus, eph->roota);
    RinexNavOrbitLine(buf, v3, eph->toe, eph->Cic, eph->omega0, eph->Cis);
    RinexNavOrbitLine(buf, v3, eph->i0, eph->Crc, eph->ws, eph->omegaot);
    RinexNavOrbitLine(buf, v3, eph->itoet, eph->l2codes, eph->week, eph->l2pflag);
    RinexNavOrbitLine(buf, v3, eph->accuracy, eph->bHealth, eph->tgd, eph->iodc);
    RinexNavOrbitLine(buf, v3, eph->tow, 0, 0, 0);
}
