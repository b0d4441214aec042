// Binary board logs in the AA 44 12 frame: the frame reader both board-port
// threads run, the hand-over of data-port frames to the recorder and the INS
// feed, and the decoders of the logs the receiver uses itself.
#ifndef ANALYSIS_OEMANALYSIS_BINARYLOG_H
#define ANALYSIS_OEMANALYSIS_BINARYLOG_H

#include <stdint.h>

#include "analysis/oemanalysis/oemframe.h"
#include "common/init/pending_message.h" // GnssSatNums, GnssSearchNums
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

// Values published for other subsystems; single writer, the data-port thread.
extern double posb_latitude;
extern double posb_longitude;
extern double posb_altitude;
extern float Gdop, Pdop, Hdop, Vdop, Tdop;
extern StatinInfo station_msg;
extern uint8_t g_BaseStation_Switch;
extern double wgs84_xyz[3];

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
// Every complete data-port frame: recorder first, then the log's decoder.
// 0, -1 for a missing frame.
int DecodeKorvoBinaryMsg(BinaryMsg *frame);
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
// Back to the state at process start for what the decoders keep between
// frames: no position, no earlier station, the IMU ring not yet emptied.
void BinaryLogReset(void);

// ASCII texts in the board's style, CRC of what they hold; the text length.
// buf holds BESTPOSA_TEXT_MAX, PSRDOPA_TEXT_MAX and M925A_TEXT_MAX bytes.
int BestposBtoA(uint16_t week, uint32_t ms, const BestInfoHeader *pos, char *buf, int *len);
int PsrDopBtoA(float pdop, float hdop, float tdop, char *buf);
int M911Bto925A(uint16_t week, uint32_t ms, const M911Header *head, const M911Sattilite *sats, char *buf,
                int *len);

#endif
