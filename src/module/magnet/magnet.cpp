/*
 * Drives the magnetometer from probe to queue: ist8308_Init opens the bus, checks the chip's
 * identity and starts continuous measurement, then each data-ready edge reads one sample, scales
 * it, stamps it with GPS time and pushes it into magQueue, from which GetMagdataFromQueue pops.
 * Register traffic goes through MagRead and MagWrite, which share one descriptor and one
 * replaceable operations table. The interrupt handler returns at once until the init has found the
 * chip, so the init has to run first.
 */
#include "module/magnet/magnet.h"

#include <string.h>
#include <unistd.h>

#include "common/devdebug/devdebug.h"
#include "common/init/pending_gnssdata.h"
#include "common/time/timesync.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/i2c/i2c.h"
#include "tools/byteorder/byteorder.h"

// Registers of the IST8308.
#define REG_WHO_AM_I 0x00
#define REG_STATUS 0x10 // bit 0: data ready
#define REG_DATA_X_L 0x11 // X, Y, Z, low byte first, up to 0x16
#define REG_OP_TYPE 0x30
#define REG_MODE 0x31 // low five bits the mode, top three kept
#define REG_SOFT_RESET 0x32
#define REG_RANGE 0x34
#define REG_CONTROL 0x35
#define REG_STANDBY_CTRL 0x40
#define REG_OVERSAMPLING 0x41

#define STATUS_DATA_READY 0x01
#define MODE_MASK 0x1F
#define CONTROL_BIT1 0x02
#define OP_TYPE_3 3

std::atomic<bool> magIst8308IsExist{false};
std::atomic<int> magnet_i2c_fd{-1};
std::atomic<uint8_t> modeType{MAGNET_MODE_STANDBY};
std::atomic<uint8_t> saveOperationMode{MAGNET_MODE_STANDBY};
std::atomic<uint8_t> saveOperationType{0};

// 101 slots of 68 bytes, 6868 in all; the element size here and in magQueue must stay the same.
static uint8_t magDataBuf[(MAGNET_QUEUE_KEEP + 1) * sizeof(MagnetMsg)];
QueueType magQueue = {PTHREAD_MUTEX_INITIALIZER, 0, 0, MAGNET_QUEUE_KEEP + 1, sizeof(MagnetMsg), magDataBuf, nullptr};

const MagnetI2cOps g_MagnetI2cDefault = {i2c_read_reg8_multi_data, i2c_write_reg8_data8};
static std::atomic<const MagnetI2cOps *> s_i2c_ops{&g_MagnetI2cDefault};

// Only the pointer is kept, so the table has to outlive its use. The next transfer already goes
// through it.
void SetMagnetI2cOps(const MagnetI2cOps *ops)
{
    s_i2c_ops = ops != NULL ? ops : &g_MagnetI2cDefault;
}

static int MagRead(uint8_t reg, uint8_t *buf, int count)
{
    int fd = magnet_i2c_fd.load();
    if (fd < 0)
        return -1;
    return s_i2c_ops.load()->read(fd, IST8308_ADDR, reg, buf, count);
}

static int MagWrite(uint8_t reg, uint8_t value)
{
    int fd = magnet_i2c_fd.load();
    if (fd < 0)
        return -1;
    return s_i2c_ops.load()->write(fd, IST8308_ADDR, reg, value);
}

// Only the bits of mask change. Nothing is written when the read fails:
// the value would be unknown and the write would program garbage.
static int MagUpdateBits(uint8_t reg, uint8_t mask, uint8_t bits)
{
    uint8_t v = 0;
    if (MagRead(reg, &v, 1) != 0)
        return -1;
    // With v = 0xE3, mask 0x1F and bits 8 the chip gets 0xE0 | 0x08 = 0xE8: the top three bits
    // survive.
    return MagWrite(reg, (uint8_t)((v & ~mask) | (bits & mask)));
}

static int MagSetMode(uint8_t mode)
{
    // Standby takes a write to a second register first. If that fails, the mode register and both
    // remembered modes stay as they were.
    if (mode == MAGNET_MODE_STANDBY && MagWrite(REG_STANDBY_CTRL, 0x04) != 0)
        return -1;
    if (MagUpdateBits(REG_MODE, MODE_MASK, mode) != 0)
        return -1;
    modeType = mode;
    saveOperationMode = mode;
    return 0;
}

static int MagSetOperationType3(void)
{
    // The writes stop at the first failure, and the type is remembered only when all three went
    // through.
    if (MagWrite(REG_OP_TYPE, 0x20) != 0 || MagWrite(REG_RANGE, 0x00) != 0 ||
        MagWrite(REG_OVERSAMPLING, 27) != 0)
        return -1;
    saveOperationType = OP_TYPE_3;
    return 0;
}

static void MagQueueEmpty(void)
{
    MagnetMsg m;
    while (PopDataByQueue(&magQueue, &m) == 0) {
    }
}

// Kept open for the life of the process: the chip is read 100 times a second.
static void MagOpenBus(void)
{
    // The exchange hands the old descriptor to one caller only, so it cannot be closed twice, and
    // transfers starting meanwhile fail with -1.
    int old = magnet_i2c_fd.exchange(-1);
    if (old >= 0)
        close(old);
    magnet_i2c_fd = OpenI2cDevice(MAGNET_I2C_BUS);
}

int ist8308_Init(void)
{
    // Lowered before the queue is emptied and the bus reopened, so edges arriving during the setup
    // return early.
    magIst8308IsExist = false;
    MagQueueEmpty();
    MagOpenBus();
    PlatSleepMs(50);
    MagWrite(REG_SOFT_RESET, 0x01);
    PlatSleepMs(20);
    uint8_t id = 0;
    // This read decides whether a chip is fitted; the result of the reset write before it is not
    // looked at.
    if (MagRead(REG_WHO_AM_I, &id, 1) != 0 || id != IST8308_DEVICE_ID) {
        DebugInfo("No magnetometer detected!\r\n");
        return -1;
    }
    MagUpdateBits(REG_CONTROL, CONTROL_BIT1, CONTROL_BIT1);
    MagSetMode(MAGNET_MODE_STANDBY);
    MagSetOperationType3();
    MagSetMode(MAGNET_MODE_CONTINUOUS);
    magIst8308IsExist = true;
    return 0;
}

int GetMagIst8308IsExist(void)
{
    return magIst8308IsExist.load() ? 1 : 0;
}

int ist8308_GetXYZ(int16_t xyz[3], uint8_t raw[6])
{
    // Status and data in one transfer: this runs on every data-ready edge.
    uint8_t b[7];
    if (xyz == NULL || MagRead(REG_STATUS, b, sizeof(b)) != 0 || !(b[0] & STATUS_DATA_READY))
        return 0;
    // Bytes 0x6C 0xFD give 0xFD6C, which is -660 as int16_t and -1000 after MagnetScale.
    for (int i = 0; i < 3; i++)
        xyz[i] = (int16_t)LeGetU16(b + 1 + 2 * i);
    if (raw != NULL)
        memcpy(raw, b + 1, 6);
    return 1;
}

int32_t MagnetScale(int16_t raw)
{
    // raw / 0.66 exactly: a float quotient gives -999 for -660.
    return (int32_t)raw * 100 / 66;
}

static void MagBuildMsg(MagnetMsg *m, const int16_t xyz[3], uint32_t week_ms)
{
    // Zeroes the tail beyond the 17 bytes filled below. Negative axes keep their two's complement:
    // -1000 is stored as 0xFFFFFC18.
    memset(m, 0, sizeof(*m));
    m->magMsgType = MAGNET_MSG_TYPE;
    m->magnetBuf[0] = 1;
    LePutU32(m->magnetBuf + 1, week_ms);
    for (int i = 0; i < 3; i++)
        LePutU32(m->magnetBuf + 5 + 4 * i, (uint32_t)MagnetScale(xyz[i]));
}

void MagnetDataReadyInterruptHandle(const char *)
{
    if (!magIst8308IsExist || modeType == MAGNET_MODE_STOP)
        return;
    int16_t xyz[3];
    if (ist8308_GetXYZ(xyz, NULL) != 1)
        return;
    if (!insrtk_init_ok || !Get2365MsgFlag)
        return;
    GpsPPSTime_S t;
    GetPpsGpsTimeBySystem(&t);
    MagnetMsg m;
    MagBuildMsg(&m, xyz, (uint32_t)t.gpsWeekMs);
    // Nobody may be reading: a full ring keeps the latest samples.
    PushDataToQueueDropOldest(&magQueue, &m);
}

int GetMagdataFromQueue(MagnetMsg *msg)
{
    if (msg == NULL)
        return -1;
    return PopDataByQueue(&magQueue, msg);
}

int SetMagnetConfig(char *, int, Source_E)
{
    return 0;
}

void SetMagnetByConfigFile(void) {}
void SaveMagnetConfig2File(void) {}
void MagnetValidSwitchBeep(void) {}

// Resets the process's state only and writes no register, so ist8308_Init must run again before
// samples flow.
void MagnetReset(void)
{
    int fd = magnet_i2c_fd.exchange(-1);
    if (fd >= 0)
        close(fd);
    magIst8308IsExist = false;
    modeType = MAGNET_MODE_STANDBY;
    saveOperationMode = MAGNET_MODE_STANDBY;
    saveOperationType = 0;
    s_i2c_ops = &g_MagnetI2cDefault;
    ClearQueue(&magQueue);
}
