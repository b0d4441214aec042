// BeiDou observations for the simulated board: the MSM7 cells of a real
// reference station's RTCM 3 stream (B1, B2, B3) turned into the board's
// compressed range log (log 140), one log per epoch with a position log, so
// the recorder has real BeiDou epochs to convert. A twin stream carries the
// same values in the numbering RTKLIB's NovAtel reader expects, as the
// reference for the conversion.
#ifndef SIM_SIMLIB_BD_OBS_H
#define SIM_SIMLIB_BD_OBS_H

#include <stdint.h>

#include <string>
#include <vector>

// One tracked signal of one satellite at one epoch.
struct BdCell {
    int prn = 0;        // 1..63
    int band = 0;       // 0 B1, 1 B2, 2 B3
    double psr = 0;     // m
    double phase = 0;   // cycles
    double doppler = 0; // Hz
    double cno = 0;     // dB-Hz
    uint64_t lock_ms = 0; // as a board counts it: on from the first lock until a loss
};

struct BdEpoch {
    uint64_t gps_ms = 0; // GPS time of the epoch since the GPS epoch
    std::vector<BdCell> cells;
};

struct BdObs {
    std::vector<BdEpoch> epochs;
    bool have_station = false;
    double station[3] = {0, 0, 0}; // ECEF of the 1005/1006, m
};

// B1, B2, B3 carrier wavelengths, m.
double BdWavelength(int band);

// The BeiDou MSM7 (1127) cells and the station position of an RTCM 3
// stream. BeiDou time of week becomes GPS time in the week that puts the
// first epoch nearest near_gps_ms. A cell without its own fine range rate
// takes its satellite's (stations send it with one signal only); cells
// with an invalid range, phase or rate, or of signals other than B1I, B2I,
// B3I are left out. 0, or -1 when the stream holds no BeiDou MSM7.
int BdObsFromRtcm3(const std::string &rtcm, uint64_t near_gps_ms, BdObs *out);

// Numbering of the channel records: the board's own (PRN + 140, signal
// types 0, 17, 2) or RTKLIB's reading of the log (PRN, signal types 0, 1, 2).
enum { BD_NUMBERING_BOARD = 0, BD_NUMBERING_RTKLIB = 1 };

// One 24-byte channel record of the compressed range log.
std::string BdRangeRecord(const BdCell &c, int numbering);
// The whole compressed range log of an epoch.
std::string BdRangeLog(const BdEpoch &e, int numbering);
// Per epoch a position log (the station, computed solution) and the range
// log, both tagged with the epoch's GPS time.
std::string BdRangeStream(const BdObs &obs, int numbering);

#endif
