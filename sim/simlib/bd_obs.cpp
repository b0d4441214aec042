#include "bd_obs.h"

#include <math.h>

#include <map>

#include "gnss_stream.h"
#include "novatel.h"

static const double kLight = 299792458.0;
static const double kRangeMs = kLight * 0.001; // metres in one millisecond of range
static const int64_t kWeekMs = (int64_t)kNovWeekMs;
static const int kMsmBeiDou = 1127;

double BdWavelength(int band)
{
    static const double f[3] = {1561.098e6, 1207.14e6, 1268.52e6};
    return band >= 0 && band < 3 ? kLight / f[band] : 0;
}

// Band of an MSM BeiDou signal id: 2 = B1I, 14 = B2I, 8 = B3I.
static int MsmBand(int sig)
{
    return sig == 2 ? 0 : sig == 14 ? 1 : sig == 8 ? 2 : -1;
}

// GPS ms of a BeiDou time of week (ms) in the week nearest to near.
static uint64_t GpsMsOfBdt(uint64_t bdt_tow_ms, uint64_t near)
{
    int64_t tow = (int64_t)((bdt_tow_ms + 14000u) % (uint64_t)kWeekMs);
    int64_t w = ((int64_t)near - tow + kWeekMs / 2) / kWeekMs;
    return (uint64_t)(w * kWeekMs + tow);
}

struct MsmCells {
    uint32_t bdt_ms = 0;
    std::vector<BdCell> cells;
    std::vector<uint64_t> lock_min; // ms, what the indicator says, per cell
};

// The valid B1I/B2I/B3I cells of one BeiDou MSM7 frame; -1 when it is none.
static int ReadMsm7(const std::string &frame, MsmCells *out)
{
    Rtcm3Msm7 m;
    if (Rtcm3ReadMsm7(frame, &m) != 0 || m.msg != kMsmBeiDou)
        return -1;
    out->bdt_ms = m.epoch;
    // Stations send the fine rate of one signal only (B1 here); the range
    // rate is the satellite's, so every band's Doppler follows from it.
    const int64_t kNoRate = -(1 << 14);
    std::vector<int64_t> sat_rate(m.sats.size(), kNoRate);
    for (size_t i = 0; i < m.cells.size(); i++)
        if (sat_rate[(size_t)m.cells[i].first] == kNoRate)
            sat_rate[(size_t)m.cells[i].first] = m.frate[i];
    for (size_t i = 0; i < m.cells.size(); i++) {
        size_t sat = (size_t)m.cells[i].first;
        int band = MsmBand(m.sigs[(size_t)m.cells[i].second]);
        int64_t fine = m.frate[i] != kNoRate ? m.frate[i] : sat_rate[sat];
        if (band < 0 || m.rint[sat] == 255 || m.rrate[sat] == -8192 || m.fpr[i] == -(1 << 19) ||
            m.fph[i] == -(1 << 23) || fine == kNoRate)
            continue;
        double rough = (double)m.rint[sat] + (double)m.rmod[sat] / 1024.0; // ms
        double lambda = BdWavelength(band);
        BdCell c;
        c.prn = m.sats[sat];
        c.band = band;
        c.psr = (rough + (double)m.fpr[i] * ldexp(1, -29)) * kRangeMs;
        c.phase = (rough + (double)m.fph[i] * ldexp(1, -31)) * kRangeMs / lambda;
        c.doppler = -((double)m.rrate[sat] + (double)fine * 0.0001) / lambda;
        c.cno = (double)m.cnr[i] / 16.0;
        out->cells.push_back(c);
        out->lock_min.push_back(Rtcm3MsmLockMs((unsigned)m.lock[i]));
    }
    return 0;
}

// A board's lock time runs on with the epochs for as long as the signal
// stays locked; the MSM indicator only gives a lower bound that grows in
// ever coarser steps. A bound that falls is a loss of lock.
struct LockTrack {
    uint64_t bound = 0, lock = 0, at = 0; // at: GPS ms of the last epoch with the cell
};

static void BoardLock(std::map<int, LockTrack> *tracks, uint64_t prev_ms, uint64_t now_ms, BdCell *c,
                      uint64_t bound)
{
    LockTrack &t = (*tracks)[c->prn * 4 + c->band];
    uint64_t lock = bound;
    if (t.at != 0 && t.at == prev_ms && bound >= t.bound && t.lock + (now_ms - prev_ms) > lock)
        lock = t.lock + (now_ms - prev_ms);
    t.bound = bound;
    t.lock = lock;
    t.at = now_ms;
    c->lock_ms = lock;
}

int BdObsFromRtcm3(const std::string &rtcm, uint64_t near_gps_ms, BdObs *out)
{
    out->epochs.clear();
    out->have_station = false;
    std::map<int, LockTrack> tracks;
    for (const GnssChunk &ch : GnssSplitStream(rtcm)) {
        if (ch.kind != GNSS_CHUNK_RTCM3)
            continue;
        std::string f = rtcm.substr(ch.off, ch.len);
        int id = 0;
        if (!out->have_station && Rtcm3ReadStation(f, &id, out->station) == 0) {
            out->have_station = true;
            continue;
        }
        MsmCells m;
        if (ReadMsm7(f, &m) != 0)
            continue;
        uint64_t near = out->epochs.empty() ? near_gps_ms : out->epochs.back().gps_ms;
        uint64_t t = GpsMsOfBdt(m.bdt_ms, near);
        if (out->epochs.empty() || out->epochs.back().gps_ms != t) { // else more of the same epoch
            BdEpoch e;
            e.gps_ms = t;
            out->epochs.push_back(e);
        }
        size_t n = out->epochs.size();
        uint64_t prev = n > 1 ? out->epochs[n - 2].gps_ms : 0;
        for (size_t i = 0; i < m.cells.size(); i++) {
            BoardLock(&tracks, prev, t, &m.cells[i], m.lock_min[i]);
            out->epochs.back().cells.push_back(m.cells[i]);
        }
    }
    return out->epochs.empty() ? -1 : 0;
}

// Little-endian bit field: bit 0 is bit 0 of byte 0.
static void PutBits(uint8_t *r, int pos, int n, uint64_t v)
{
    for (int k = 0; k < n; k++)
        if ((v >> k) & 1)
            r[(pos + k) / 8] |= (uint8_t)(1u << ((pos + k) % 8));
}

std::string BdRangeRecord(const BdCell &c, int numbering)
{
    static const int kBoardSignal[3] = {0, 17, 2}, kRtklibSignal[3] = {0, 1, 2};
    bool board = numbering == BD_NUMBERING_BOARD;
    uint8_t r[24] = {0};
    // Phase locked, parity known, code locked; system 4 is BeiDou.
    uint32_t status = 4u | 1u << 10 | 1u << 11 | 1u << 12 | 4u << 16 |
                      (uint32_t)(board ? kBoardSignal[c.band] : kRtklibSignal[c.band]) << 21;
    PutBits(r, 0, 32, status);
    PutBits(r, 32, 28, (uint64_t)llround(c.doppler * 256.0));
    PutBits(r, 60, 36, (uint64_t)llround(c.psr * 128.0));
    // ADR is the negative phase; the field keeps its low 32 bits.
    PutBits(r, 96, 32, (uint64_t)llround(-c.phase * 256.0));
    PutBits(r, 136, 8, (uint64_t)(board ? c.prn + 140 : c.prn));
    uint64_t lock = c.lock_ms * 32 / 1000;
    PutBits(r, 144, 21, lock > 0x1FFFFF ? 0x1FFFFF : lock);
    long cno = lround(c.cno) - 20;
    PutBits(r, 165, 5, (uint64_t)(cno < 0 ? 0 : cno > 31 ? 31 : cno));
    return std::string((const char *)r, sizeof(r));
}

std::string BdRangeLog(const BdEpoch &e, int numbering)
{
    std::string body(4, '\0');
    uint32_t n = (uint32_t)e.cells.size();
    for (int i = 0; i < 4; i++)
        body[(size_t)i] = (char)(n >> (8 * i));
    for (const BdCell &c : e.cells)
        body += BdRangeRecord(c, numbering);
    return NovBinaryLog(NOV_ID_RANGECMP, 1, e.gps_ms, body);
}

std::string BdRangeStream(const BdObs &obs, int numbering)
{
    NovBestPos pos;
    pos.sol_stat = 0;  // solution computed
    pos.pos_type = 16; // single point
    NovEcefToGeod(obs.station, &pos.lat, &pos.lon, &pos.hgt);
    std::string out;
    for (const BdEpoch &e : obs.epochs) {
        std::map<int, int> sats;
        for (const BdCell &c : e.cells)
            sats[c.prn]++;
        pos.svs = pos.soln_svs = pos.soln_l1_svs = (uint8_t)sats.size();
        if (obs.have_station)
            out += NovBinaryLog(NOV_ID_BESTPOS, 1, e.gps_ms, NovBestPosBody(pos));
        out += BdRangeLog(e, numbering);
    }
    return out;
}
