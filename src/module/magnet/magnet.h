// The IST8308 three-axis magnetometer on I2C bus 4: set up for continuous
// measurement at start, one sample read on each data-ready edge (GPIO 107)
// and, while the INS fusion runs, kept with its GPS time for the fusion.
#ifndef MODULE_MAGNET_MAGNET_H
#define MODULE_MAGNET_MAGNET_H

#include <stdint.h>

#include <atomic>

#include "analysis/orderanalysis/orderanalysis.h"
#include "tools/msg_process/msg_process.h"

#define MAGNET_I2C_BUS "/dev/i2c-4"
#define IST8308_ADDR 0x0C
#define IST8308_DEVICE_ID 0x08

#define MAGNET_MSG_TYPE 2366
#define MAGNET_BUF_LEN 64
// Samples the ring keeps; it has one slot more, which always stays free.
#define MAGNET_QUEUE_KEEP 100

// Mode written to the low five bits of register 0x31.
#define MAGNET_MODE_STANDBY 0
#define MAGNET_MODE_CONTINUOUS 8
#define MAGNET_MODE_STOP 5 // stops the reading; nothing sets it

typedef struct tag_MagnetMsg_s {
    int32_t magMsgType; // MAGNET_MSG_TYPE
    // [0] 1, [1..4] ms of the GPS week, [5..16] X, Y, Z int32 in 0.1 uT;
    // all little-endian, the rest 0.
    uint8_t magnetBuf[MAGNET_BUF_LEN];
} MagnetMsg;
static_assert(sizeof(MagnetMsg) == 68, "the fusion takes 68-byte records");

extern std::atomic<bool> magIst8308IsExist;
extern std::atomic<int> magnet_i2c_fd;
extern std::atomic<uint8_t> modeType;
extern std::atomic<uint8_t> saveOperationMode;
extern std::atomic<uint8_t> saveOperationType;
extern QueueType magQueue;

// Register access of the chip; a table so a test can fail one transfer.
typedef struct {
    int (*read)(int fd, uint8_t addr, uint8_t reg, uint8_t *buf, int count);
    int (*write)(int fd, uint8_t addr, uint8_t reg, uint8_t value);
} MagnetI2cOps;
extern const MagnetI2cOps g_MagnetI2cDefault;
void SetMagnetI2cOps(const MagnetI2cOps *ops); // NULL restores the default

// Probes and sets the chip up; 0 when it is fitted, else -1.
int ist8308_Init(void);
int GetMagIst8308IsExist(void);
// 1 with a sample in xyz (raw counts) and raw (the six data bytes), else 0.
int ist8308_GetXYZ(int16_t xyz[3], uint8_t raw[6]);
// Raw counts at 6.6 LSB/uT to 0.1 uT, truncated toward zero.
int32_t MagnetScale(int16_t raw);
void MagnetDataReadyInterruptHandle(const char *value);
// The oldest kept sample; the pop's result, -1 for a NULL record.
int GetMagdataFromQueue(MagnetMsg *msg);

// Settings of the chip: accepted, nothing to do.
int SetMagnetConfig(char *line, int len, Source_E source);
void SetMagnetByConfigFile(void);
void SaveMagnetConfig2File(void);
void MagnetValidSwitchBeep(void);
// Back to the state at process start: no chip known, the bus closed, the
// queue empty.
void MagnetReset(void);

#endif
