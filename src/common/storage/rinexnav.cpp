// RINEX navigation files: the ephemeris dispatch, the week bookkeeping and
// calendar, and the header and line steps every navigation writer shares.
#include "common/storage/rinexnav.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "common/config/product.h"
#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/storage.h"
#include "tools/byteorder/byteorder.h"

// Turns ephemeris frames from the board into RINEX navigation records and supplies the header and
// line helpers the writers are built on. bProcessEphemeris picks a Process function by log id;
// that one decodes the frame, updates the weeks in rec->Orbit and calls the writer of its system.
// The GPS writer starts with RinexNavRecordStart, which emits a pending header, and then adds
// clock and orbit lines. The Orbit weeks must be set before the writer runs, because it may read
// them. The version text and the header flags are guarded by mut_RinexFilePara, and all header
// lines share one leap second count.
#define GPS_WEEK_ROLLOVER 1024
#define BD2_WEEK_OFFSET 1356 // BeiDou week 0 in GPS weeks
#define BD2_EPH_LOG 412
#define GLO_EPH_LOG 723
#define GLO_RAW_EPH_LOG 792
#define GLO_SLOTS 213
#define GAL_PRN_MAX 36

// Printed in the headers by RinexNavLeapLine and copied into Orbit ahead of each GLONASS record.
int32_t m_gps_leap_seconds = RINEX_LEAP_SECONDS_START;

void RinexNavReset(void) { m_gps_leap_seconds = RINEX_LEAP_SECONDS_START; }

// ---- week bookkeeping and calendar ----

void SetWeek(int week, COrbit *orbit)
{
    // Weeks below 1024 are taken as one rollover short: 300 becomes 1324, while 2300 stays.
    int w = week < GPS_WEEK_ROLLOVER ? week + GPS_WEEK_ROLLOVER : week;
    // The first week stays fixed while later weeks only move m_iWeek: 2300 then 2301 leaves 2300
    // and 2301, the one-week gap OutRinexGPSEphemeris tests for. A week before the first, say
    // 2299, restarts both.
    if (orbit->m_iFirstWeek > 0 && w >= orbit->m_iFirstWeek) {
        orbit->m_iWeek = w;
    } else {
        orbit->m_iFirstWeek = w;
        orbit->m_iWeek = w;
    }
}

void SetSeconds(double seconds, COrbit *orbit) { orbit->m_seconds = seconds; }

// From the year 2000 on, a stored week below 900 must lack a rollover, so 300 becomes 1324. Weeks
// of 900 and more are left alone.
void AdjustWeek(int year, COrbit *orbit)
{
    if (year < 2000)
        return;
    // 0 is "no week yet": made 1024 it would stand as the first week.
    if (orbit->m_iWeek > 0 && orbit->m_iWeek < 900)
        orbit->m_iWeek += GPS_WEEK_ROLLOVER;
    if (orbit->m_iFirstWeek > 0 && orbit->m_iFirstWeek < 900)
        orbit->m_iFirstWeek += GPS_WEEK_ROLLOVER;
}

static const int kMonthStartCommon[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
static const int kMonthStartLeap[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// Valid for the years 1901 to 2099, where every fourth year is a leap year.
void HMS_WEEK(long week, double seconds, HMS *out)
{
    // 44244 is the modified Julian date of 6 January 1980, the start of GPS week 0. For week 0 and
    // second 0, d is 28859, which is 19 cycles of 1461 days and r = 1100; k is 3, the year 76 +
    // 1901 + 3 = 1980 and the day of year 6.
    long mjd = (long)(7.0 * week + seconds / 86400.0 + 44244.0);
    double f = fmod(seconds, 86400.0) / 86400.0;
    long d = mjd - 15385; // days since 1 January 1901
    long r = d % 1461;
    // On the last day of a four-year cycle r is 1460 and r / 365 gives 4; the second term takes it
    // back to 3, so the day becomes number 366 of the leap year and not day 1 of the next.
    long k = r / 365 - r / 1460;
    out->year = (int32_t)(4 * (d / 1461) + 1901 + k);
    int doy = (int)(r - 365 * k + 1);
    // The small addend keeps a whole hour or minute from dropping to the one before when the
    // division by 86400 rounds down. The fabs below removes the tiny negative rest this can leave
    // in the seconds.
    out->h = (int32_t)(24.0 * f + 1e-6);
    out->m = (int32_t)(1440.0 * f - 60.0 * out->h + 1e-6);
    out->s = fabs(86400.0 * f - 3600.0 * out->h - 60.0 * out->m);
    const int *start = out->year % 4 == 0 ? kMonthStartLeap : kMonthStartCommon;
    // The product estimates the month counted from 0 and can be one too low; a corrects that. Day
    // 60 of a common year gives 1, and as 60 > 59 a is 1, so the result is month 3, day 60 - 59 =
    // 1.
    int j = (int)(doy * 0.032);
    if (j < 0)
        j = 0;
    else if (j > 11)
        j = 11;
    int a = doy > start[j + 1] ? 1 : 0;
    out->month = j + a + 1;
    out->day = doy - start[j + a];
}

// ---- text ----

void GetRinexVersion(RecordConfig *rec)
{
    // ReadHeadInfo and RinexNavHeaderDue call this with mut_RinexFilePara held, as it rewrites
    // shared text. An iVersion other than 0 or 1 leaves the stored text as it is.
    const char *text = NULL;
    if (rec->RinexFileHead.iVersion == 0)
        text = "     2.10           ";
    else if (rec->RinexFileHead.iVersion == 1)
        text = "     3.02           ";
    if (text != NULL)
        snprintf((char *)rec->RinexFileHead.version, sizeof(rec->RinexFileHead.version), "%s", text);
}

void stre2d(char *line)
{
    // The exponent sign is required so that an ordinary letter e is spared: 1.5e-09 becomes
    // 1.5D-09. The line keeps its length, and only the first 1023 characters are looked at.
    for (int i = 0; i < 1023 && line[i] != '\0'; i++) {
        if ((line[i] == 'e' || line[i] == 'E') && (line[i + 1] == '+' || line[i + 1] == '-'))
            line[i] = 'D';
    }
}

int RinexNavHeaderDue(RecordConfig *rec, int32_t *flag, char *version, size_t size)
{
    RinexFilePara *head = &rec->RinexFileHead;
    pthread_mutex_lock(&head->mut_RinexFilePara);
    // Testing and clearing within one lock makes each request yield one header, even if another
    // thread sets the flag again meanwhile.
    int due = *flag != 0;
    if (due)
        *flag = 0;
    GetRinexVersion(rec);
    // The precision bounds the read in case the array is full and has no terminator. The caller
    // works on this copy after the lock is gone.
    snprintf(version, size, "%.*s", (int)sizeof(head->version), (const char *)head->version);
    pthread_mutex_unlock(&head->mut_RinexFilePara);
    return due;
}

int RinexNavSync(const unsigned char *frame) { return frame[0] == 0xAA && frame[1] == 0x44 && frame[2] == 0x12; }

int RinexNavIsV3(const char *version) { return strstr(version, "3.") != NULL; }

int RinexNavRecordStart(RecordConfig *rec, int32_t *flag, RinexTmpBuf *buf, RinexNavHeaderFn header)
{
    char version[sizeof(rec->RinexFileHead.version) + 1];
    int due = RinexNavHeaderDue(rec, flag, version, sizeof(version));
    // Header and record layout both follow the copied text, so a version change in between cannot
    // split them.
    int v3 = RinexNavIsV3(version);
    if (due)
        header(buf, version, v3);
    return v3;
}

void RinexNavDate(char *out, size_t size)
{
    ZDAInfo zda;
    memset(&zda, 0, sizeof(zda));
    // A failed read may have left part of the structure filled; it is cleared again so that the
    // date prints as zeros.
    if (GetGNSSInfoFromSharedMemory(ENTRY_ZDA, &zda) != 0)
        memset(&zda, 0, sizeof(zda));
    long utc = (long)zda.utc;
    int hour = (int)(utc / 10000);
    int r = (int)(utc % 10000);
    snprintf(out, size, "%4d%02d%02d %02d%02d%02d UTC", zda.year, zda.month, zda.day, hour, r / 100, r % 100);
}

void RinexNavPgmLine(char *out, size_t size, const char *company, const char *date)
{
    // Program, company and date take 20 columns each, which puts the label at column 61.
    snprintf(out, size, "SOFT                %-20.20s%-20.20sPGM / RUN BY / DATE \r\n", company, date);
}

void RinexNavTypeLine(char *out, size_t size, const char *version, const char *values, const char *eol)
{
    snprintf(out, size, "%-20.20s%-40.40sRINEX VERSION / TYPE%s", version, values, eol);
}

static void AppendText(RinexTmpBuf *buf, char *text)
{
    StorageEphemeris2FileBuffer(buf, text, (uint32_t)strlen(text));
}

// type_line is a finished line with label and line end, as RinexNavTypeLine makes it. The header
// is left open, so a writer can add lines of its own before RinexNavHeaderEnd.
void RinexNavHeaderStart(RinexTmpBuf *buf, const char *type_line)
{
    char line[RINEX_NAV_LINE_LEN];
    snprintf(line, sizeof(line), "%s", type_line);
    AppendText(buf, line);
    char date[32];
    RinexNavDate(date, sizeof(date));
    RinexNavPgmLine(line, sizeof(line), DevCampanyTypeName(), date);
    AppendText(buf, line);
    RinexNavLeapLine(buf, "\r\n");
}

void RinexNavLeapLine(RinexTmpBuf *buf, const char *eol)
{
    // A count of more than six digits would push the label out of place.
    if (m_gps_leap_seconds <= 0 || m_gps_leap_seconds > 999999)
        return;
    char line[RINEX_NAV_LINE_LEN];
    // Six digits and 54 blanks make up the 60 value columns.
    snprintf(line, sizeof(line), "%6d%54sLEAP SECONDS        %s", (int)m_gps_leap_seconds, "", eol);
    AppendText(buf, line);
}

void RinexNavEndLine(RinexTmpBuf *buf, const char *eol)
{
    char line[RINEX_NAV_LINE_LEN];
    snprintf(line, sizeof(line), "%60sEND OF HEADER       %s", "", eol);
    AppendText(buf, line);
}

void RinexNavHeaderEnd(RinexTmpBuf *buf) { RinexNavEndLine(buf, "\r\n"); }

void RinexNavPlainHeader(RinexTmpBuf *buf, const char *version, const char *values)
{
    char line[RINEX_NAV_LINE_LEN];
    RinexNavTypeLine(line, sizeof(line), version, values, "\r\n");
    RinexNavHeaderStart(buf, line);
    RinexNavHeaderEnd(buf);
}

// The exponent change runs over the whole formatted line, text arguments included. A formatting
// error drops the line.
void RinexNavLine(RinexTmpBuf *buf, const char *fmt, ...)
{
    char line[RINEX_NAV_LINE_LEN];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    stre2d(line);
    AppendText(buf, line);
}

int RinexNavEphBody(unsigned char *frame, unsigned short len, uint16_t id, uint32_t size, uint32_t prn_max,
                    ServerEphemeris *eph, unsigned char **body)
{
    *body = NULL;
    // Callers have to test *body and not the result: a frame of another log returns 1 but leaves
    // *body NULL.
    if (!RinexNavSync(frame))
        return 0;
    eph->uMsgID = LeGetU16(frame + 4);
    if (eph->uMsgID != id)
        return 1;
    uint32_t h = frame[3];
    // frame[3] is the header length and the 4 stands for the bytes after the body. With a 28-byte
    // header, GPS log 41 needs len to be at least 28 + 102 + 4 = 134.
    if (h + size + 4 > len)
        return 0; // the body is shorter than the log
    uint32_t prn = LeGetU32(frame + h);
    if (prn < 1 || prn > prn_max)
        return 0;
    // ID has eight bits, so prn_max must not exceed 255.
    eph->ID = (uint8_t)prn;
    *body = frame + h;
    return 1;
}

void RinexNavClockLine(RinexTmpBuf *buf, int v3, char sys, unsigned long id, const HMS *t, double a, double b, double c)
{
    // RINEX 3 takes a four-digit year and whole seconds, 23 + 3 * 19 = 80 columns. Version 2.10
    // takes a two-digit year and seconds with one decimal, 22 + 3 * 19 = 79 columns.
    if (v3)
        RinexNavLine(buf, "%c%02lu %4u %2u %2u %2u %2u %2d% 19.12le% 19.12le% 19.12le\n", sys, id, (unsigned)t->year,
                     (unsigned)t->month, (unsigned)t->day, (unsigned)t->h, (unsigned)t->m, (int)t->s, a, b, c);
    else
        RinexNavLine(buf, "%02lu %2u %2u %2u %2u %2u %4.1lf % 18.11le % 18.11le % 18.11le\n", id,
                     (unsigned)(t->year % 100), (unsigned)t->month, (unsigned)t->day, (unsigned)t->h, (unsigned)t->m,
                     t->s, a, b, c);
}

void RinexNavOrbitLine(RinexTmpBuf *buf, int v3, double a, double b, double c, double d)
{
    // Four blanks and four values of 19 columns make 80 in version 3; in 2.10 the values are 18
    // wide with a blank between them, 79 in all.
    if (v3)
        RinexNavLine(buf, "    % 19.12le% 19.12le% 19.12le% 19.12le\n", a, b, c, d);
    else
        RinexNavLine(buf, "    % 18.11le % 18.11le % 18.11le % 18.11le\n", a, b, c, d);
}

// ---- dispatch ----

static void ProcessGpsEphemeris(unsigned char *frame, uint16_t len, int frame_week, int32_t frame_ms, RecordConfig *rec)
{
    ServerEphemeris eph;
    memset(&eph, 0, sizeof(eph));
    unsigned short done = 0;
    DecodeNovatelGpsEphemeris(frame, len, &eph, &done);
    // The decoder's result is no proof of a record, since it is 1 for a foreign log too; only done
    // tells that eph was filled.
    if (done != 1 || eph.ID >= RINEX_SAT_IDS)
        return;
    int week = eph.week;
    // With frame week 2300 and broadcast week 252 the difference 2048 is a multiple of 1024, so
    // week becomes 2300. Without a match the week keeps its 10-bit value, and the test against
    // 1024 below drops the ephemeris.
    if ((frame_week - week) % GPS_WEEK_ROLLOVER == 0)
        week = frame_week; // the full week replaces the 10-bit broadcast one
    if (fabs(eph.toe) < 1e-10) {
        double t = frame_ms / 1000.0;
        // In frame week 2300 at second 604000, a toe of 0 lies 604000 s back, more than a day, so
        // it is taken as the start of week 2301. At second 100 the week stays.
        if (fabs((week - frame_week) * (double)RINEX_SECONDS_PER_WEEK + (eph.toe - t)) > 86400.0 && frame_week == week) {
            week++; // toe 0 of the coming week
            eph.tow -= RINEX_SECONDS_PER_WEEK; // sent in the week before
        }
    }
    if (week <= GPS_WEEK_ROLLOVER)
        return;
    // The writer needs the full week, both for the calendar and for its comparison with the Orbit
    // weeks.
    eph.week = (uint16_t)week;
    // Only a healthy satellite may move the recording's weeks; the record is written either way.
    if (eph.bHealth == 0)
        SetWeek(week, &rec->Orbit);
    HMS cal;
    HMS_WEEK(week, eph.toc, &cal);
    AdjustWeek(cal.year, &rec->Orbit);
    OutRinexGPSEphemeris(rec, &eph);
}

static void ProcessBd2Ephemeris(unsigned char *frame, uint16_t len, RecordConfig *rec)
{
    ServerEphemeris eph;
    memset(&eph, 0, sizeof(eph));
    unsigned short done = 0;
    DecodeCompassEphemeris(frame, len, &eph, &done);
    if (done != 1 || eph.ID >= RINEX_SAT_IDS)
        return;
    // SetWeek counts in GPS weeks: BeiDou week 900 becomes 2256. eph.week itself goes to the
    // writer unchanged.
    if (eph.bHealth == 0)
        SetWeek(eph.week + BD2_WEEK_OFFSET, &rec->Orbit);
    int w = eph.week < BD2_WEEK_OFFSET ? eph.week + BD2_WEEK_OFFSET : eph.week;
    HMS cal;
    HMS_WEEK(w, eph.toc, &cal);
    AdjustWeek(cal.year, &rec->Orbit);
    OutRinexBd2Ephemeris(rec, &eph);
}

static void ProcessGloEphemeris(unsigned char *frame, uint16_t len, RecordConfig *rec)
{
    ServerGloEphemeris eph;
    memset(&eph, 0, sizeof(eph));
    unsigned short done = 0;
    DecodeNovatelGlonassEphemeris(frame, len, &eph, &done);
    if (done != 1 || eph.uSloto >= GLO_SLOTS)
        return;
    // The writer receives the count through Orbit, so it has to be refreshed before the call.
    rec->Orbit.m_gps_leap_seconds = m_gps_leap_seconds;
    if (eph.dwHealth == 0)
        SetWeek(eph.uRefWeek, &rec->Orbit);
    HMS cal;
    HMS_WEEK(eph.uRefWeek, eph.dRefTime, &cal);
    AdjustWeek(cal.year, &rec->Orbit);
    OutRinexGlonassEphemeris(rec, &eph);
}

static void ProcessGalEphemeris(unsigned char *frame, uint16_t len, int frame_week, int32_t frame_ms, RecordConfig *rec)
{
    GalileoEphemeris eph;
    memset(&eph, 0, sizeof(eph));
    unsigned short done = 0;
    DecodeNovatelGalileoEphemeris(frame, len, &eph, &done);
    // E36 flies and is observed: the numbers run from 1 to 36.
    if (done != 1 || eph.SatID < 1 || eph.SatID > GAL_PRN_MAX)
        return;
    // The Galileo body carries times of week but no week number, so week and seconds come from the
    // frame header and go into Orbit before the writer runs. Health plays no part here.
    SetWeek(frame_week, &rec->Orbit);
    SetSeconds(frame_ms / 1000.0, &rec->Orbit);
    OutRenixGalEphemeris(rec, &eph);
}

// The caller must pass a whole frame, as the length is computed from the frame's own fields. The
// result is 0 for NULL, missing sync bytes or an oversized body; otherwise it is 1, even if the
// log is unknown or no record was written.
int bProcessEphemeris(unsigned char *frame, RecordConfig *rec)
{
    if (frame == NULL || !RinexNavSync(frame))
        return 0;
    uint8_t h = frame[3];
    uint16_t id = LeGetU16(frame + 4);
    uint16_t n = LeGetU16(frame + 8);
    int week = LeGetU16(frame + 14);
    int32_t ms = (int32_t)LeGetU32(frame + 16);
    if (n > RINEX_MAX_MSG_LEN)
        return 0;
    // Header, body and four trailing bytes, the same sum RinexNavEphBody checks len against.
    uint16_t len = (uint16_t)(h + n + 4);
    switch (id) {
    case RINEX_GPS_EPH_LOG:
        ProcessGpsEphemeris(frame, len, week, ms, rec);
        break;
    case BD2_EPH_LOG:
        ProcessBd2Ephemeris(frame, len, rec);
        break;
    // Both GLONASS logs go through one decoder, and its done flag decides whether a record
    // follows.
    case GLO_EPH_LOG:
    case GLO_RAW_EPH_LOG:
        ProcessGloEphemeris(frame, len, rec);
        break;
    case RINEX_GAL_EPH_LOG:
        ProcessGalEphemeris(frame, len, week, ms, rec);
        break;
    default:
        break;
    }
    return 1;
}
