// Binary board logs in the AA 44 12 frame: the frame reader both board-port
// threads run, the hand-over of data-port frames to the recorder and the INS
// feed, and the decoders of the logs the receiver uses itself.
#ifndef ANALYSIS_OEMANALYSIS_BINARYLOG_H
#define ANALYSIS_OEMANALYSIS_BINARYLOG_H

#include <stdint.h>

#include <atomic>

#include "analysis/oemanalysis/oemframe.h"
#include "common/init/pending_gnssdata.h" // InfoTo5003
#include "common/sharedmemory/sharedmemory_types.h"

#define BINARY_SYNC1 0xAA
#define BINARY_SYNC2 0x44
#define BINARY_SYNC3 0x12
#define BINARY_HEADER_LEN 28
#define BINARY_CRC_LEN 4
// Longest frame the reader keeps (the buffer holds BINARY_MSG_MAX).
#define BINARY_FRAME_MAX 7199

// Board log numbers.
#define LOG_ID_BESTPOS 42
#define LOG_ID_PSRVEL 100
#define LOG_ID_PSRDOP 174
#define LOG_ID_REFSTATION 175
#define LOG_ID_M911 911
#define LOG_ID_M1874 1874
#define LOG_ID_INS_IMU 2364
#define LOG_ID_INS_GNSS 2365

typedef enum {
    DATUM_WGS84 = 61,
    DATUM_CGCS2000 = 100,
} DAT_VALUE;

// The BESTPOS payload in the board's order (72 bytes).
typedef struct tag_BestInfoHeader_s {
    uint32_t sol_stat;
    uint32_t pos_type;
    double lat; // degrees
    double lon; // degrees
    double hgt; // above mean sea level, m
    float undolation;
    uint32_t datum_id; // DAT_VALUE
    float lat_delta;
    float lon_delta;
    float hgt_delta;
    char station_ID[4];
    float diff_age;
    float sol_age;
    uint8_t SVs;
    uint8_t solnSVs;
    uint8_t obs;
    uint8_t multi;
    uint8_t reserved;
    uint8_t est_sol_stat;
    uint8_t reserved2;
    uint8_t sig_mask;
} BestInfoHeader;
static_assert(sizeof(BestInfoHeader) == 72, "BestInfoHeader");

typedef struct tag_BestInfo_s {
    GPSTime time;
    BestInfoHeader header;
} BestInfo;

// The REFSTATION payload (44 bytes on the wire: x at byte 4).
typedef struct tag_StationInfo_s {
    uint32_t status;
    double x, y, z; // ECEF, m
    uint32_t health;
    uint32_t stn_type;
    char stnId[8];
} StatinInfo;

#define REFSTATION_BODY_LEN 44

// Satellites of the last BESTPOSB: tracked and used in the solution.
typedef struct tag_GnssSatNums_s {
    uint8_t SVs;
    uint8_t solnSVs;
} GnssSatNums;

// The PSRDOPB values (Vdop holds the log's HTDOP field).
typedef struct tag_GnssDops_s {
    float Gdop, Pdop, Hdop, Vdop, Tdop;
} GnssDops;

// Values published for other subsystems. The data-port thread writes them
// (posb_latitude .. posb_altitude and wgs84_xyz from BESTPOSB, the DOPs,
// station_msg, GnssSearchNums); the 32-bit cores of the unit would let a
// reader see a double or a record half written, so readers take a whole
// group through these calls. Any pointer may be NULL.
void GetPosbPosition(double *latitude, double *longitude, double *altitude);
void GetWgs84Xyz(double xyz[3]);
// Latitude, longitude (degrees) and ellipsoidal height (m) of the last
// BESTPOS with a computed solution; -1 (zeros) when none came yet.
int GetSolvedPosition(double llh[3]);
void GetGnssDops(GnssDops *dops);
void GetStationMsg(StatinInfo *station);
// The last BESTPOSB position record for the INS messages, whole.
void GetPos5003Info(InfoTo5003 *out);
GnssSatNums GetGnssSearchNums(void);
void SetGnssSearchNums(uint8_t svs, uint8_t soln_svs);
// Set to 1 when the reference station moved; its reader clears it
// (exchange(0)), possibly from the other board-port thread.
extern std::atomic<uint8_t> g_BaseStation_Switch;

#define SOL_STATUS_ROWS 32
#define POS_TYPE_ROWS 100
extern const char pSolStatusName[SOL_STATUS_ROWS][32];
extern const char pPosTypeName[POS_TYPE_ROWS][64];

// Text sizes: the GNSS information items they are stored in.
#define BESTPOSA_TEXT_MAX 256
#define PSRDOPA_TEXT_MAX 512
#define M925A_TEXT_MAX 8192

// One byte into the frame reader. 0 = go on (the frame is complete when
// frame->header.available is 1), -1 = frame abandoned or missing buffer.
// No CRC test here, except for the INS records it feeds.
int DecodeNovatelFormatMsg(char ch, BinaryMsg *frame, MessageType *type, const uint8_t *window);
// Inside a frame, past its length field and before its last byte, a byte
// only goes into the frame buffer: stores as many of p[0..n) as that holds
// for at once; the count, 0 when the reader is not in such a run.
uint32_t BinaryFrameRun(BinaryMsg *frame, const MessageType *type, const uint8_t *p, uint32_t n);

// Bytes of a binary frame that turned out false (bad length or CRC), to be
// offered again: a false sync must not hide a real frame or line after it.
typedef struct tag_BinaryReplay_s {
    uint8_t bytes[BINARY_MSG_MAX];
    uint16_t at;  // pending: bytes[at .. BINARY_MSG_MAX)
    uint8_t sync; // the first pending byte is the sync byte already tried
} BinaryReplay;

void BinaryReplayInit(BinaryReplay *replay);
// The frame's bytes from its sync byte 0x12 on, and ch when the reader did
// not keep it, go in front of what is still pending.
void BinaryReplayPush(BinaryReplay *replay, const BinaryMsg *frame, uint8_t ch, int kept);
// 1 with the next pending byte, 0 when none is left. *try_binary is 0 for
// the sync byte, which must not start the same false frame again.
int BinaryReplayNext(BinaryReplay *replay, uint8_t *ch, int *try_binary);

// Every complete data-port frame: recorder first, then the log's decoder.
// 0, -1 for a missing frame.
int DecodeKorvoBinaryMsg(BinaryMsg *frame);
// The same for a frame whose CRC the caller found good already.
int DecodeIntactBinaryMsg(BinaryMsg *frame);
// CRC-32 over the whole frame with its stored CRC: 0 when intact (nonzero
// also for a frame whose lengths do not fit its buffer).
uint32_t CalcBinaryMsgCRC(const BinaryMsg *frame);

// Per-log decoders: 0, -1 for a missing frame, a bad CRC or a body too
// short for the fields read.
int DecodeBestPosBMessageInfo(BinaryMsg *frame);
int DecodePsrvelBMessageInfo(BinaryMsg *frame);
int DecodePSRDOPBMessageInfo(BinaryMsg *frame);
int DecodeRefstationBMessageInfo(BinaryMsg *frame);
int DecodeM911BMessageInfo(BinaryMsg *frame);
int DecodeM1874BMessageInfo(BinaryMsg *frame);
// Back to the state at process start for what the decoders keep: no
// position, DOPs or station, no earlier station, the IMU ring not emptied.
void BinaryLogReset(void);

// ASCII texts in the board's style, CRC of what they hold; the text length.
// buf holds BESTPOSA_TEXT_MAX, PSRDOPA_TEXT_MAX and M925A_TEXT_MAX bytes.
int BestposBtoA(uint16_t week, uint32_t ms, const BestInfoHeader *pos, char *buf, int *len);
int PsrDopBtoA(float pdop, float hdop, float tdop, char *buf);
int M911Bto925A(uint16_t week, uint32_t ms, const M911Header *head, const M911Sattilite *sats, char *buf,
                int *len);

#endif
