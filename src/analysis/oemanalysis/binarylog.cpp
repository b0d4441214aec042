/*
 * Assembles the board's binary frames byte by byte and turns the logs the receiver uses itself
 * into published values, shared items and ASCII texts. DecodeNovatelFormatMsg finds the sync bytes
 * and fills the frame, with BinaryFrameRun copying the middle in bulk; a complete frame then goes
 * to DecodeKorvoBinaryMsg or DecodeIntactBinaryMsg, which record it and look up its decoder in
 * kLogDecoders. The INS records leave earlier, from inside the frame reader. Decoders write the
 * static values under s_values_lock, and the getters copy them out under the same lock. Bytes of a
 * rejected frame pass through the BinaryReplay functions to be offered again.
 */
#include "analysis/oemanalysis/binarylog.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "analysis/gnssdata.h"
#include "analysis/orderanalysis/debugorder.h"
#include "common/config/product.h"
#include "common/devdebug/devdebug.h"
#include "common/init/pending_gnssdata.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timer.h"
#include "module/imu/imu.h"
#include "module/insrtk/insrtk.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "tools/byteorder/byteorder.h"
#include "tools/crc/crc.h"
#include "tools/log/log.h"

// Published values: written by the data-port thread, read by others whole
// under s_values_lock (see the accessors).
static pthread_mutex_t s_values_lock = PTHREAD_MUTEX_INITIALIZER;
static double posb_latitude;
static double posb_longitude;
static double posb_altitude;
// BestPosBody stores latitude, longitude and height here in that order, without converting them.
static double wgs84_xyz[3];
static double s_solved_llh[3]; // last BESTPOS with a computed solution, ellipsoidal height
// Stays 1 once a computed solution came, so s_solved_llh outlives later logs without one; only
// BinaryLogReset clears it.
static int s_solved;
static GnssDops s_dops; // Gdop .. Tdop
static StatinInfo station_msg;
static GnssSatNums GnssSearchNums;
std::atomic<uint8_t> g_BaseStation_Switch{0};

// Only the data-port thread uses these.
static BestInfo BestPosInfo;
// The previous REFSTATION record, against which RefstationBody measures whether the station moved.
static StatinInfo prev_station;
static std::atomic<uint8_t> m2364_cleared; // both board-port threads feed the INS

// The decoders' own state is cleared outside the lock, because the decoding thread uses it without
// one. Call this only while no decoder runs.
void BinaryLogReset(void)
{
    memset(&BestPosInfo, 0, sizeof(BestPosInfo));
    memset(&prev_station, 0, sizeof(prev_station));
    m2364_cleared = 0;
    pthread_mutex_lock(&s_values_lock);
    posb_latitude = posb_longitude = posb_altitude = 0;
    memset(wgs84_xyz, 0, sizeof(wgs84_xyz));
    memset(s_solved_llh, 0, sizeof(s_solved_llh));
    s_solved = 0;
    memset(&s_dops, 0, sizeof(s_dops));
    memset(&station_msg, 0, sizeof(station_msg));
    memset(&GnssSearchNums, 0, sizeof(GnssSearchNums));
    memset(&Pos5003Info, 0, sizeof(Pos5003Info));
    pthread_mutex_unlock(&s_values_lock);
    g_BaseStation_Switch = 0;
}

// pi as the board's single-precision value, for the course over ground.
#define TRACK_PI 3.141592502593994

// "*" + 8 hex digits + CR LF, and the closing NUL.
#define TEXT_TRAILER 12

// Indexed by the sol_stat number of the log, so the position of a name is its meaning: 0 gives
// SOL_COMPUTED, 18 gives PENDING. Inserting a name in the middle would shift those after it.
const char pSolStatusName[SOL_STATUS_ROWS][32] = {
    "SOL_COMPUTED", "INSUFFICIENT_OBS", "NO_CONVERGENCE", "SINGULARITY",
    "COV_TRACE", "TEST_DIST", "COLD_START", "V_H_LIMIT",
    "VARIANCE", "RESIDUALS", "DELTA_POS", "NEGATIVE_VAR",
    "Reserved", "INTEGRITY_WARNING", "INS", "INS",
    "INS", "INS", "PENDING", "INVALID_FIX",
    "UNAUTHORIZED", "ANTENNA_WARNING", "ERROR", "",
    "", "", "", "",
    "", "", "", "",
};

// Indexed by pos_type, for example 16 SINGLE and 50 NARROW_INT. The word NULL is printed text that
// fills gaps in the numbering, not a null pointer.
const char pPosTypeName[POS_TYPE_ROWS][64] = {
    "NONE", "FIXEDPOS", "FIXEDHEIGHT", "NULL", "NULL", "NULL",
    "NULL", "NULL", "DOPPLER_VELOCITY", "SMOOTHED_SINGLE", "NULL", "NULL",
    "NULL", "NULL", "NULL", "NULL", "SINGLE", "PSRDIFF",
    "WAAS", "PROPAGATED", "OMNISTAR", "NULL", "NULL", "NULL",
    "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
    "NULL", "NULL", "L1_FLOAT", "IONOFREE_FLOAT", "NARROW_FLOAT", "FIX_DERIVATION",
    "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
    "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
    "L1_INT", "WIDE_INT", "NARROW_INT", "SUPER_WIDE_INT", "NULL", "NULL",
    "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
    "NULL", "NULL", "NULL", "NULL", "OMNISTAR_HP", "OMNISTAR_XP",
    "NULL", "NULL", "PPP_CONVERGING", "PPP", "OPERATIONAL", "WARNING",
    "OUT_OF_BOUNDS", "", "", "", "", "",
    "", "", "", "", "", "",
    "", "", "", "", "", "",
    "", "", "", "", "", "",
    "", "", "", "",
};

// ---- published values ------------------------------------------------------------

void GetPosbPosition(double *latitude, double *longitude, double *altitude)
{
    pthread_mutex_lock(&s_values_lock);
    if (latitude != NULL)
        *latitude = posb_latitude;
    if (longitude != NULL)
        *longitude = posb_longitude;
    if (altitude != NULL)
        *altitude = posb_altitude;
    pthread_mutex_unlock(&s_values_lock);
}

void GetWgs84Xyz(double xyz[3])
{
    if (xyz == NULL)
        return;
    pthread_mutex_lock(&s_values_lock);
    memcpy(xyz, wgs84_xyz, sizeof(wgs84_xyz));
    pthread_mutex_unlock(&s_values_lock);
}

// The flag and the coordinates are taken under one lock, so the return code belongs to the
// position copied. The copy is made even when -1 is returned, which gives the caller zeros.
int GetSolvedPosition(double llh[3])
{
    if (llh == NULL)
        return -1;
    pthread_mutex_lock(&s_values_lock);
    int rc = s_solved ? 0 : -1;
    memcpy(llh, s_solved_llh, sizeof(s_solved_llh));
    pthread_mutex_unlock(&s_values_lock);
    return rc;
}

void GetGnssDops(GnssDops *dops)
{
    if (dops == NULL)
        return;
    pthread_mutex_lock(&s_values_lock);
    *dops = s_dops;
    pthread_mutex_unlock(&s_values_lock);
}

void GetStationMsg(StatinInfo *station)
{
    if (station == NULL)
        return;
    pthread_mutex_lock(&s_values_lock);
    *station = station_msg;
    pthread_mutex_unlock(&s_values_lock);
}

void GetPos5003Info(InfoTo5003 *out)
{
    if (out == NULL)
        return;
    pthread_mutex_lock(&s_values_lock);
    *out = Pos5003Info;
    pthread_mutex_unlock(&s_values_lock);
}

GnssSatNums GetGnssSearchNums(void)
{
    pthread_mutex_lock(&s_values_lock);
    GnssSatNums v = GnssSearchNums;
    pthread_mutex_unlock(&s_values_lock);
    return v;
}

// BestPosBody writes the same pair from each BESTPOS log, so whichever of the two writes last is
// what GetGnssSearchNums returns.
void SetGnssSearchNums(uint8_t svs, uint8_t soln_svs)
{
    pthread_mutex_lock(&s_values_lock);
    GnssSearchNums.SVs = svs;
    GnssSearchNums.solnSVs = soln_svs;
    pthread_mutex_unlock(&s_values_lock);
}

// ---- frame reader -----------------------------------------------------------

uint32_t CalcBinaryMsgCRC(const BinaryMsg *frame)
{
    if (frame == NULL)
        return 0xFFFFFFFFu;
    uint32_t t = frame->header.t_len;
    // The lengths are checked before the CRC runs, so a corrupt t_len cannot make it read past the
    // buffer. A body of 72 bytes needs t_len 72 + 28 + 4 = 104. A frame whose length field has not
    // come yet has t_len 0 and is refused here too.
    if (t < BINARY_HEADER_LEN + BINARY_CRC_LEN || t > BINARY_FRAME_MAX ||
        t != frame->header.msg_len + (uint32_t)(BINARY_HEADER_LEN + BINARY_CRC_LEN))
        return 0xFFFFFFFFu;
    return CalCRC(frame->msg, (int)t);
}

// Runs within the frame reader, before the frame is handed on, and therefore tests the CRC itself.
// An INS_GNSS record goes to m2365Queue unless the INS is an INS_SMI230; what remains goes to
// insrtk_msg_queue under its log number. Since both board-port threads can get here, the records
// are built on the stack.
static void InsFeed(BinaryMsg *frame)
{
    uint16_t id = frame->header.msg_id;
    uint16_t t = frame->header.t_len;
    g_insrtk_timer.store(g_timer.load());
    if (!insrtk_init_ok || CalcBinaryMsgCRC(frame) != 0)
        return;
    if (DevInsType() != INS_SMI230 && id == LOG_ID_INS_GNSS) {
        Gnss2365Msg rec;
        memset(&rec, 0, sizeof(rec));
        rec.insrtktype = LOG_ID_INS_GNSS;
        // The fusion reads the header and body; the CRC may not fit.
        memcpy(rec.msgBuf, frame->msg, t < GNSS2365_BUF_LEN ? t : GNSS2365_BUF_LEN);
        PushDataToQueue(&m2365Queue, &rec);
        if (ImuTimeLogFlag)
            LogWrite(LOG_INFO, "*2365:%d,%d,%d\r\n", (int)m2365Queue.front, (int)m2365Queue.rear,
                     (int)LeGetU32(frame->msg + 16));
        // The first 2365 record after start or reset empties m2364Queue. The atomic exchange lets
        // exactly one thread see the 0, so the queue is not cleared again by the other one.
        if (m2364_cleared.exchange(1) == 0)
            ClearQueue(&m2364Queue);
        Get2365MsgFlag = 1;
        return;
    }
    // The whole frame has to fit the message buffer; unlike the 2365 path above, nothing is cut
    // here, a longer frame is dropped.
    if (t > INSRTK_BUF_LEN)
        return;
    InsrtkMsg rec;
    memset(&rec, 0, sizeof(rec));
    rec.insrtktype = id;
    memcpy(rec.Insrtk_buf, frame->msg, t);
    // An IMU record is rebuilt in place and may grow, so the buffer size is passed along and the
    // new length, not t, decides how much is sent.
    uint32_t len = id == LOG_ID_INS_IMU ? ReBuildImuMsg((uint8_t *)rec.Insrtk_buf, sizeof(rec.Insrtk_buf)) : t;
    if (len == 0)
        return; // would not fit once extended
    if (insrtk_msg_queue != NULL && insrtk_msg_queue->sendmsg != NULL)
        insrtk_msg_queue->sendmsg(insrtk_msg_queue, 0, 0, &rec, (int)(len + sizeof(rec.insrtktype)));
}

// Searches for the sync bytes while type->Novatel is 0 and collects the frame while it is 1. The
// flag is only ever set here: after a complete frame or a -1 the caller has to clear it, or the
// search does not start again.
int DecodeNovatelFormatMsg(char ch, BinaryMsg *frame, MessageType *type, const uint8_t *window)
{
    if (frame == NULL || type == NULL || window == NULL)
        return -1;
    uint8_t c = (uint8_t)ch;
    if (!type->Novatel) {
        // The two bytes before ch are expected at window[1] and window[2]. Nothing is stored
        // before the third sync byte matches, so the first two are written into the buffer from
        // the constants.
        if (c == BINARY_SYNC3 && window[1] == BINARY_SYNC1 && window[2] == BINARY_SYNC2) {
            // Clearing the header sets t_len to 0 and available to 0; a length left from the
            // previous frame could otherwise end this one early or let BinaryFrameRun copy too
            // much.
            memset(&frame->header, 0, sizeof(frame->header));
            frame->msg[0] = BINARY_SYNC1;
            frame->msg[1] = BINARY_SYNC2;
            frame->msg[2] = BINARY_SYNC3;
            frame->w_index = 3;
            frame->time = 0;
            frame->available = 0;
            type->Novatel = 1;
        }
        return 0;
    }
    if (frame->header.available)
        return 0; // complete: waits to be handed on and cleared
    // On this path ch has not been stored, while the bad-length return further down comes after
    // storing it. BinaryReplayPush takes that difference as its kept argument.
    if (frame->w_index >= BINARY_FRAME_MAX) {
        DebugInfo("Decode Novatel message failed!\r\n");
        return -1;
    }
    frame->msg[frame->w_index++] = c;
    // Ten bytes are the least that hold both the log number (bytes 4 and 5) and the body length
    // (bytes 8 and 9). The sum is formed in 32 bits, since a length near 65535 would wrap in 16
    // bits and pass the limit. The largest body accepted is 7199 - 32 = 7167 bytes.
    if (frame->w_index == 10) {
        frame->header.msg_id = LeGetU16(frame->msg + 4);
        frame->header.msg_len = LeGetU16(frame->msg + 8);
        uint32_t t = (uint32_t)frame->header.msg_len + BINARY_HEADER_LEN + BINARY_CRC_LEN;
        if (t > BINARY_FRAME_MAX) {
            DebugInfo("Decode Novatel message failed! %d\r\n", (int)t);
            return -1;
        }
        frame->header.t_len = (uint16_t)t;
    }
    // t_len is at least 32 once set, so the test cannot hold before the length is known. Both
    // available flags are set before InsFeed, which sees the frame as complete.
    if (frame->w_index > 10 && frame->w_index == frame->header.t_len) {
        frame->time = GetTimestamp();
        frame->header.time = frame->time;
        frame->header.available = 1;
        frame->available = 1;
        uint16_t id = frame->header.msg_id;
        if (id == LOG_ID_INS_IMU || id == LOG_ID_INS_GNSS)
            InsFeed(frame);
    }
    return 0;
}

// A shortcut for the plain storing step of DecodeNovatelFormatMsg. It must leave the frame in the
// same state as single bytes would, so it covers only the stretch where the reader does nothing
// but store.
uint32_t BinaryFrameRun(BinaryMsg *frame, const MessageType *type, const uint8_t *p, uint32_t n)
{
    if (frame == NULL || type == NULL || p == NULL || !type->Novatel || frame->header.available ||
        frame->w_index < 10 || frame->header.t_len > BINARY_FRAME_MAX || frame->header.t_len <= frame->w_index + 1u)
        return 0;
    // The last byte is held back, because DecodeNovatelFormatMsg has to see it to stamp and
    // complete the frame. With t_len 104 and w_index 10 at most 93 bytes are copied, w_index
    // becomes 103 and one byte is left.
    uint32_t k = frame->header.t_len - frame->w_index - 1u;
    if (k > n)
        k = n;
    memcpy(frame->msg + frame->w_index, p, k);
    frame->w_index = (uint16_t)(frame->w_index + k);
    return k;
}

// ---- replay of a false frame's bytes --------------------------------------------

void BinaryReplayInit(BinaryReplay *replay)
{
    // Pending bytes sit at the end of the buffer, so at equal to BINARY_MSG_MAX means empty, and
    // bytes can be put in front without moving those still waiting.
    replay->at = BINARY_MSG_MAX;
    replay->sync = 0;
}

// Copies from index 2, the sync byte 0x12, since AA 44 passed before the reader was inside the
// frame. Each false frame thus gives back at least two bytes fewer than it held, which keeps
// repeated replays finite. A frame rejected at its length field has w_index 10 and ch kept, so 8
// bytes go back and at drops by 8.
void BinaryReplayPush(BinaryReplay *replay, const BinaryMsg *frame, uint8_t ch, int kept)
{
    uint32_t n = frame->w_index > 2 ? frame->w_index - 2u : 0;
    uint32_t total = n + (kept ? 0u : 1u);
    // Pending bytes never outgrow one frame: what a frame took from them is
    // no longer pending when it goes back.
    if (total > replay->at)
        return;
    uint16_t at = (uint16_t)(replay->at - total);
    memcpy(replay->bytes + at, frame->msg + 2, n);
    if (!kept)
        replay->bytes[at + n] = ch;
    replay->at = at;
    replay->sync = 1;
}

// The sync mark applies to one byte only: it is cleared as soon as that byte is delivered, so the
// bytes after it may start a real frame.
int BinaryReplayNext(BinaryReplay *replay, uint8_t *ch, int *try_binary)
{
    if (replay->at >= BINARY_MSG_MAX)
        return 0;
    *ch = replay->bytes[replay->at++];
    *try_binary = !replay->sync;
    replay->sync = 0;
    return 1;
}

// ---- log decoders -------------------------------------------------------------

static void ForwardToImu(const BinaryMsg *frame)
{
    if (g_UpgradeImuStat != 1 && DevInsType() != INS_KEST_IMU)
        Write_Msg_To_Uart(&ImuUart3Info, frame->msg, frame->header.t_len);
}

// Appends "*", the CRC of text[1..n) and CR LF; the text is cut first when
// the trailer would not fit in size bytes. The final length.
static int TextCrcClose(char *text, int n, int size)
{
    // At least the leading "#" is kept, so the CRC length n - 1 is never negative. The upper cut
    // also handles snprintf returning the length it wanted rather than what it wrote: a
    // 300-character text in a 256-byte buffer is closed at 244.
    if (n < 1)
        n = 1;
    if (n > size - TEXT_TRAILER)
        n = size - TEXT_TRAILER;
    uint32_t crc = CalCRC(text + 1, n - 1);
    return n + snprintf(text + n, (size_t)(size - n), "*%08x\r\n", crc);
}

static const char *SolStatusName(uint32_t v)
{
    // The number comes straight from the log, so one beyond the table gives an empty name instead
    // of reading past it.
    return v < SOL_STATUS_ROWS ? pSolStatusName[v] : "";
}

static const char *PosTypeName(uint32_t v)
{
    return v < POS_TYPE_ROWS ? pPosTypeName[v] : "";
}

int BestposBtoA(uint16_t week, uint32_t ms, const BestInfoHeader *pos, char *buf, int *len)
{
    if (pos == NULL || buf == NULL)
        return 0;
    // The time is padded to ten characters with three decimals: 5000 ms prints as 000005.000. The
    // station ID is limited to four characters by the format because the field has no room for a
    // NUL when full. A datum other than DATUM_WGS84 prints as CGCS2000.
    int n = snprintf(buf, BESTPOSA_TEXT_MAX,
                     "#BESTPOSA,COM1,0,60.0,FINESTEERING,%04d,%010.3f,%08x,%04d,%04d;"
                     "%s,%s,%.11f,%.11f,%.4f,%.4f,%s,%.4f,%.4f,%.4f,\"%.4s\",%.3f,%.3f,"
                     "%d,%d,%d,%d,%d,%d,%d,%d",
                     week, ms / 1000.0, 0u, 0, 1114, SolStatusName(pos->sol_stat), PosTypeName(pos->pos_type),
                     pos->lat, pos->lon, pos->hgt, pos->undolation,
                     pos->datum_id == DATUM_WGS84 ? "WGS84" : "CGCS2000", pos->lat_delta, pos->lon_delta,
                     pos->hgt_delta, pos->station_ID, pos->diff_age, pos->sol_age, pos->SVs, pos->solnSVs, pos->obs,
                     pos->multi, pos->reserved, pos->est_sol_stat, pos->reserved2, pos->sig_mask);
    n = TextCrcClose(buf, n, BESTPOSA_TEXT_MAX);
    if (len != NULL)
        *len = n;
    return n;
}

int PsrDopBtoA(float pdop, float hdop, float tdop, char *buf)
{
    if (buf == NULL)
        return 0;
    // Only the three DOPs passed in vary; the week, the time, the other numbers and the satellite
    // list are fixed text.
    int n = snprintf(buf, PSRDOPA_TEXT_MAX,
                     "#PSRDOPA,COM1,0,60.0,FINESTEERING,2265,374800.000,00000000,0000,1114;0.8720,"
                     "%.4f,%.4f,%.4f,%.4f,"
                     "10.0,48,133,7,5,30,6,20,29,134,137,11,15,13,141,142,143,144,146,147,148,156,150,145,152,"
                     "153,151,154,180,179,184,183,178,199,182,200,173,161,174,38,55,54,39,40,61,0,0,0,0,0",
                     pdop, hdop, 0.5977, tdop);
    return TextCrcClose(buf, n, PSRDOPA_TEXT_MAX);
}

// "%d" of v at out (at most 11 characters, no NUL); the length. The
// satellite list has up to 2500 numbers per log.
static int PutInt(char *out, int v)
{
    char tmp[12];
    int n = 0;
    // Negating as unsigned also covers the smallest int, whose positive value an int cannot hold.
    // Digits come out lowest first and are reversed below: -305 is collected as 5, 0, 3 and
    // written as "-305".
    unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
    do {
        tmp[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    int k = 0;
    if (v < 0)
        out[k++] = '-';
    while (n > 0)
        out[k++] = tmp[--n];
    return k;
}

// Band status as shown: bit 7 carries bit 0 unless the fix is RTK fixed.
static int BandStatus(uint8_t sta, int rtk_fixed)
{
    // Without a fixed solution 0x01 becomes 0x81 (129) and 0x80 becomes 0: the old bit 7 is
    // dropped and bit 0 is copied into its place.
    return rtk_fixed ? sta : ((sta & 0x7F) | ((sta & 1) << 7));
}

// The status is printed as it is only while the GGA fix is RTK fixed.
static int RtkFixed(void)
{
    GGAInfo gga;
    // Cleared first, so a read that leaves the record untouched counts as not fixed. GnssInfoGet
    // also sees a GGA set earlier in the pass that is still open.
    memset(&gga, 0, sizeof(gga));
    GnssInfoGet(ENTRY_GGA, &gga);
    return gga.fix_status == 4;
}

// Takes the fix as an argument instead of reading it, so that a text built later still shows the
// state that belonged to its log.
static int Build925A(uint16_t week, uint32_t ms, const M911Header *head, const M911Sattilite *sats, int fixed,
                     char *buf)
{
    int n = snprintf(buf, M925A_TEXT_MAX,
                     "#M925A,COM2,0,60.0,UNKNOWN,%04d,%010.3f,%08x,%04d,%04d;"
                     "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,"
                     "%.1f,%.1f,,%.7f,%.7f,%.4f,%.4f,%.2f,%.2f,%.2f,%d,%d,%d,%d,%d,,,;",
                     week, ms / 1000.0, 0u, 0, 1114, head->sat_num, head->gprs_ss, head->bt_ss, head->bat_sts, 0,
                     head->f_flag, 0, 4, 1, 0, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 0, 0, 0);
    int count = head->sat_num < M911_SATELLITES ? head->sat_num : M911_SATELLITES;
    for (int i = 0; i < count && n < M925A_TEXT_MAX - TEXT_TRAILER; i++) {
        const M911Sattilite *s = &sats[i];
        const uint8_t band[6][4] = {
            {s->l1_sta, s->l1_snr, s->l1_rms, s->l1_lost_no}, {s->l2_sta, s->l2_snr, s->l2_rms, s->l2_lost_no},
            {s->l3_sta, s->l3_snr, s->l3_rms, s->l3_lost_no}, {s->l4_sta, s->l4_snr, s->l4_rms, s->l4_lost_no},
            {s->l5_sta, s->l5_snr, s->l5_rms, s->l5_lost_no}, {s->l6_sta, s->l6_snr, s->l6_rms, s->l6_lost_no},
        };
        // One satellite needs at most 132 characters: a leading comma, three numbers of up to 11
        // with two commas between them, and 24 band values of a comma and three digits.
        char one[160];
        int k = 0;
        if (i > 0)
            one[k++] = ',';
        k += PutInt(one + k, s->prn);
        one[k++] = ',';
        k += PutInt(one + k, s->azi);
        one[k++] = ',';
        k += PutInt(one + k, s->ele);
        for (int b = 0; b < 6; b++) {
            // The first band is printed whatever the flags say; each other one needs its bit. An
            // f_flag of 0x06 gives bands 0, 1 and 2, so 12 values follow the elevation.
            if (b > 0 && !(head->f_flag & (1 << b)))
                continue;
            int v[4] = {BandStatus(band[b][0], fixed), band[b][1], band[b][2], band[b][3]};
            for (int j = 0; j < 4; j++) {
                one[k++] = ',';
                k += PutInt(one + k, v[j]);
            }
        }
        // Each satellite is put together in one[] first, so the list ends after a whole satellite
        // and leaves room for the CRC trailer.
        if (n + k > M925A_TEXT_MAX - TEXT_TRAILER)
            break;
        memcpy(buf + n, one, (size_t)k);
        n += k;
    }
    return TextCrcClose(buf, n, M925A_TEXT_MAX);
}

// Uses the fix at the moment of the call, whereas M925Text uses the one kept with the log.
int M911Bto925A(uint16_t week, uint32_t ms, const M911Header *head, const M911Sattilite *sats, char *buf,
                int *len)
{
    if (head == NULL || sats == NULL || buf == NULL)
        return 0;
    int n = Build925A(week, ms, head, sats, RtkFixed(), buf);
    if (len != NULL)
        *len = n;
    return n;
}

// Texts are built from these when they are published or read (GnssInfoSetText).
typedef struct {
    float pdop, hdop, tdop;
} PsrDopSource;

typedef struct {
    M911Info info;
    int fixed; // the GGA fix when the log came
} M925Source;

// Like the two builders below, it works from the kept bytes alone. A source must therefore hold
// its data itself, not pointers to values that change before the text is built.
static int BestposText(const void *arg, char *text)
{
    const BestInfo *b = (const BestInfo *)arg;
    return BestposBtoA(b->time.gps_w, b->time.gps_s, &b->header, text, NULL);
}

static int PsrDopText(const void *arg, char *text)
{
    const PsrDopSource *d = (const PsrDopSource *)arg;
    return PsrDopBtoA(d->pdop, d->hdop, d->tdop, text);
}

static int M925Text(const void *arg, char *text)
{
    const M925Source *m = (const M925Source *)arg;
    return Build925A(m->info.time.gps_w, m->info.time.gps_s, &m->info.msg_header, m->info.sat_para, m->fixed,
                     text);
}

// GnssInfoSetText keeps a copy of the source in a fixed array. Enlarging a record beyond it stops
// the build here.
static_assert(sizeof(BestInfo) <= GNSS_TEXT_ARG_MAX && sizeof(PsrDopSource) <= GNSS_TEXT_ARG_MAX &&
                  sizeof(M925Source) <= GNSS_TEXT_ARG_MAX,
              "text sources fit the publisher");
static_assert(BESTPOSA_TEXT_MAX <= GNSS_TEXT_BUILD_MAX && PSRDOPA_TEXT_MAX <= GNSS_TEXT_BUILD_MAX &&
                  M925A_TEXT_MAX <= GNSS_TEXT_BUILD_MAX,
              "texts fit the publisher's buffer");

static int BestPosBody(BinaryMsg *frame, const uint8_t *body)
{
    // The lock is held across the test and the write, so the descriptor cannot be changed between
    // them by a thread that takes imu_mutex.
    pthread_mutex_lock(&imu_mutex);
    if (fd_imu_debug1 >= 0) {
        ssize_t w = write(fd_imu_debug1, frame->msg, frame->header.t_len);
        (void)w;
    }
    pthread_mutex_unlock(&imu_mutex);
    ForwardToImu(frame);

    BestInfoHeader pos;
    memset(&pos, 0, sizeof(pos));
    uint16_t len = frame->header.msg_len;
    // A body shorter than the record leaves the remaining fields zero; a longer one is cut to the
    // record.
    memcpy(&pos, body, len < sizeof(pos) ? len : sizeof(pos));
    BestPosInfo.time.gps_w = LeGetU16(frame->msg + 14);
    BestPosInfo.time.gps_s = LeGetU32(frame->msg + 16);
    BestPosInfo.header = pos;

    pthread_mutex_lock(&s_values_lock);
    posb_latitude = pos.lat;
    posb_longitude = pos.lon;
    posb_altitude = pos.hgt;
    wgs84_xyz[0] = pos.lat;
    wgs84_xyz[1] = pos.lon;
    wgs84_xyz[2] = pos.hgt;
    // Only a computed solution replaces this position, while the posb_ values above follow every
    // log. The log's height is above sea level, and adding undolation makes it ellipsoidal: 50.0 +
    // 10.5 gives 60.5 m.
    if (pos.sol_stat == 0) {
        s_solved_llh[0] = pos.lat;
        s_solved_llh[1] = pos.lon;
        s_solved_llh[2] = pos.hgt + pos.undolation;
        s_solved = 1;
    }
    GnssSearchNums.SVs = pos.SVs;
    GnssSearchNums.solnSVs = pos.solnSVs;
    Pos5003Info.pos_type = pos.pos_type;
    Pos5003Info.diff_age = pos.diff_age;
    Pos5003Info.Pos2Tilt[0] = pos.lat;
    Pos5003Info.Pos2Tilt[1] = pos.lon;
    Pos5003Info.Pos2Tilt[2] = pos.hgt + pos.undolation;
    Pos5003Info.PosSD[0] = pos.lat_delta;
    Pos5003Info.PosSD[1] = pos.lon_delta;
    Pos5003Info.PosSD[2] = pos.hgt_delta;
    pthread_mutex_unlock(&s_values_lock);

    // Taken after s_values_lock is released, so the two locks are never nested here and no lock
    // order has to be kept.
    pthread_mutex_lock(&insGnssPosVel.msg_mutex);
    insGnssPosVel.pos[0] = pos.lat;
    insGnssPosVel.pos[1] = pos.lon;
    insGnssPosVel.pos[2] = pos.hgt + pos.undolation;
    insGnssPosVel.nSm = pos.solnSVs;
    pthread_mutex_unlock(&insGnssPosVel.msg_mutex);

    GnssInfoSetText(ENTRY_BESTPOSA, BestposText, &BestPosInfo, sizeof(BestPosInfo));
    return 0;
}

static int PsrvelBody(BinaryMsg *frame, const uint8_t *body)
{
    ForwardToImu(frame);
    double hor = LeGetF64(body + 16);
    // The course is turned from degrees to radians and the speed split along it, with the vertical
    // part negated to point down. A speed of 10 on a course of 90 degrees gives about 0 and 10,
    // and a climb of 0.5 becomes -0.5.
    double trk = LeGetF64(body + 24) * TRACK_PI / 180.0;
    double vert = LeGetF64(body + 32);
    pthread_mutex_lock(&insGnssPosVel.msg_mutex);
    insGnssPosVel.vel[0] = cos(trk) * hor;
    insGnssPosVel.vel[1] = sin(trk) * hor;
    insGnssPosVel.vel[2] = -vert;
    pthread_mutex_unlock(&insGnssPosVel.msg_mutex);
    return 0;
}

static int PsrDopBody(BinaryMsg *frame, const uint8_t *body)
{
    GnssDops d;
    d.Gdop = LeGetF32(body);
    d.Pdop = LeGetF32(body + 4);
    d.Hdop = LeGetF32(body + 8);
    d.Vdop = LeGetF32(body + 12);
    d.Tdop = LeGetF32(body + 16);
    pthread_mutex_lock(&s_values_lock);
    s_dops = d;
    pthread_mutex_unlock(&s_values_lock);
    PsrDopSource src = {d.Pdop, d.Hdop, d.Tdop};
    GnssInfoSetText(ENTRY_PSRDOPA, PsrDopText, &src, sizeof(src));
    return 0;
}

// The fields are read one by one from a zeroed copy, because x starts at byte 4 on the wire while
// the compiler may place the double at 8.
static int RefstationBody(BinaryMsg *frame, const uint8_t *body)
{
    // A short body leaves the rest zero.
    uint8_t raw[REFSTATION_BODY_LEN];
    memset(raw, 0, sizeof(raw));
    uint16_t len = frame->header.msg_len;
    memcpy(raw, body, len < sizeof(raw) ? len : sizeof(raw));
    StatinInfo st;
    memset(&st, 0, sizeof(st));
    st.status = LeGetU32(raw);
    st.x = LeGetF64(raw + 4);
    st.y = LeGetF64(raw + 12);
    st.z = LeGetF64(raw + 20);
    st.health = LeGetU32(raw + 28);
    st.stn_type = LeGetU32(raw + 32);
    memcpy(st.stnId, raw + 36, sizeof(st.stnId));
    pthread_mutex_lock(&s_values_lock);
    station_msg = st;
    pthread_mutex_unlock(&s_values_lock);
    // A change of more than 1 mm on one axis counts as a move, but only for a record that names
    // its station. After a reset prev_station is zero, so the first named station with real
    // coordinates sets the switch.
    if (st.stnId[0] != '\0' && (fabs(st.x - prev_station.x) > 0.001 || fabs(st.y - prev_station.y) > 0.001 ||
                                fabs(st.z - prev_station.z) > 0.001)) {
        g_BaseStation_Switch = 1;
        LogWrite(LOG_INFO, "g_BaseStation_Switch = %d\r\n", 1);
    }
    // Replaced by every record, so moves are measured from one log to the next: steps of 0.5 mm do
    // not add up to a switch.
    prev_station = st;
    return 0;
}

// The static source makes this usable by one thread at a time. Counts and flags are settled before
// the satellites are read, and nothing is published when the body turns out too short.
static int M911Body(BinaryMsg *frame, const uint8_t *body)
{
    static M925Source src; // 3.6 KiB: kept off the thread's stack
    M911Info *info = &src.info;
    memset(info, 0, sizeof(*info));
    info->time.gps_w = LeGetU16(frame->msg + 14);
    info->time.gps_s = LeGetU32(frame->msg + 16);
    M911Header *h = &info->msg_header;
    h->sat_num = body[0];
    h->ver_num = body[1];
    h->gprs_ss = body[2];
    h->bt_ss = body[3];
    h->bat_sts = body[4];
    h->f_flag = body[5];
    // Limits the count to the size of sat_para before it is used as a loop bound and in the length
    // check.
    if (h->sat_num > M911_SATELLITES)
        h->sat_num = M911_SATELLITES;
    int bands = 1;
    for (int b = 1; b <= 5; b++)
        bands += (h->f_flag >> b) & 1;
    // Each satellite takes 4 bytes plus 4 per band. An f_flag of 0x06 means three bands, so 16
    // bytes, and 20 satellites need 320 bytes after the header.
    uint32_t per_sat = 4u + 4u * (uint32_t)bands;
    uint32_t need = sizeof(M911Header) + per_sat * h->sat_num;
    if (frame->header.msg_len < need)
        return -1; // the count does not fit the body
    uint32_t code_type = 0;
    if (frame->header.msg_len > 15)
        code_type = (body[15] & 0x40) ? 0 : 2;
    const uint8_t *p = body + sizeof(M911Header);
    for (int i = 0; i < h->sat_num; i++) {
        M911Sattilite *s = &info->sat_para[i];
        s->prn = p[0];
        s->azi = (int16_t)LeGetU16(p + 1);
        s->ele = p[3];
        p += 4;
        uint8_t *dst[6] = {&s->l1_sta, &s->l2_sta, &s->l3_sta, &s->l4_sta, &s->l5_sta, &s->l6_sta};
        for (int b = 0; b < 6; b++) {
            if (b > 0 && !(h->f_flag & (1 << b)))
                continue;
            // Copies status, SNR, RMS and lost count in one go, so these four must stay adjacent
            // single bytes in this order in M911Sattilite. A band without its flag takes no bytes
            // in the body and stays zero.
            memcpy(dst[b], p, 4);
            p += 4;
        }
        s->code_type = code_type;
    }
    GnssInfoSet(ENTRY_M911, info);
    // The fix is read now and stored with the log, since the text may be built only after the GGA
    // item has changed.
    src.fixed = RtkFixed();
    GnssInfoSetText(ENTRY_M925A, M925Text, &src, sizeof(src));
    return 0;
}

static int M1874Body(BinaryMsg *frame, const uint8_t *body)
{
    M1874Info info;
    memset(&info, 0, sizeof(info));
    uint16_t len = frame->header.msg_len;
    memcpy(&info, body, len < sizeof(info) ? len : sizeof(info));
    GnssInfoSet(ENTRY_M1874, &info);
    BoardPPPInfo ppp;
    memset(&ppp, 0, sizeof(ppp));
    GetReceiverConfigParaFromSharedMemory(ENTRY_BOARD_PPP, &ppp);
    // The log's delta_state is reported only when ppp2RTKTime is set and the board's PPP is on;
    // otherwise the event carries 255.
    uint8_t status = (info.ppp2RTKTime != 0 && ppp.Board_PPP_stat != 0) ? info.delta_state : 255;
    send_switch_event_msg(EVENT_ID_PPP_RTK_FUSION, status, 0);
    return 0;
}

// ---- decoders by log ----------------------------------------------------------

typedef int (*LogBodyFn)(BinaryMsg *frame, const uint8_t *body);

typedef struct {
    uint16_t id;
    // A row with 0 belongs to a decoder that fills a zeroed record from whatever length came.
    // Decoders that read fixed offsets depend on this number: PsrvelBody reads its last double at
    // 32, hence 40.
    uint16_t need; // body bytes the decoder reads at least
    LogBodyFn decode;
    const char *crc_error;
} LogDecoder;

static const LogDecoder kLogDecoders[] = {
    {LOG_ID_BESTPOS, 0, BestPosBody, "BestPosB Binary message CRC error!\r\n"},
    {LOG_ID_PSRVEL, 40, PsrvelBody, "Psrvel Binary message CRC error!\r\n"},
    {LOG_ID_PSRDOP, 20, PsrDopBody, "PsrDopB Binary message CRC error!\r\n"},
    {LOG_ID_REFSTATION, 0, RefstationBody, "RefstationB Binary message CRC error!\r\n"},
    {LOG_ID_M911, sizeof(M911Header), M911Body, "M911 Binary message CRC error!\r\n"},
    {LOG_ID_M1874, 0, M1874Body, "M1874B Binary message CRC error!\r\n"},
};

static const LogDecoder *FindLogDecoder(uint16_t id)
{
    for (size_t i = 0; i < sizeof(kLogDecoders) / sizeof(kLogDecoders[0]); i++) {
        if (kLogDecoders[i].id == id)
            return &kLogDecoders[i];
    }
    return NULL;
}

// The CRC is tested unless the caller has done it (crc_good); a bad one is
// printed and logged with the log's own line.
static int DecodeLog(BinaryMsg *frame, uint16_t id, int crc_good)
{
    // The id given by the caller picks the decoder and is not compared with the one in the frame
    // header, so the per-log calls below expect a frame of their own log.
    const LogDecoder *d = FindLogDecoder(id);
    if (frame == NULL || d == NULL)
        return -1;
    if (!crc_good && CalcBinaryMsgCRC(frame) != 0) {
        printf("%s", d->crc_error);
        LogWrite(LOG_ERROR, "%s", d->crc_error);
        return -1;
    }
    if (frame->header.msg_len < d->need)
        return -1;
    return d->decode(frame, frame->msg + BINARY_HEADER_LEN);
}

int DecodeBestPosBMessageInfo(BinaryMsg *frame)
{
    return DecodeLog(frame, LOG_ID_BESTPOS, 0);
}

int DecodePsrvelBMessageInfo(BinaryMsg *frame)
{
    return DecodeLog(frame, LOG_ID_PSRVEL, 0);
}

int DecodePSRDOPBMessageInfo(BinaryMsg *frame)
{
    return DecodeLog(frame, LOG_ID_PSRDOP, 0);
}

int DecodeRefstationBMessageInfo(BinaryMsg *frame)
{
    return DecodeLog(frame, LOG_ID_REFSTATION, 0);
}

int DecodeM911BMessageInfo(BinaryMsg *frame)
{
    return DecodeLog(frame, LOG_ID_M911, 0);
}

int DecodeM1874BMessageInfo(BinaryMsg *frame)
{
    return DecodeLog(frame, LOG_ID_M1874, 0);
}

static int DecodeFrame(BinaryMsg *frame, int crc_good)
{
    if (frame == NULL)
        return -1;
    RecordRawDataHandle(frame);
    // The lookup comes first, so logs without a decoder are recorded and otherwise ignored. The
    // decoder's result is dropped: the 0 returned means that a frame was there, not that it was
    // decoded.
    if (FindLogDecoder(frame->header.msg_id) != NULL)
        DecodeLog(frame, frame->header.msg_id, crc_good);
    return 0;
}

int DecodeKorvoBinaryMsg(BinaryMsg *frame)
{
    return DecodeFrame(frame, 0);
}

int DecodeIntactBinaryMsg(BinaryMsg *frame)
{
    return DecodeFrame(frame, 1);
}
