// The charger chip on I2C bus 2. Every register access, the external output
// included, goes through s_charger_mutex: the command threads, the
// supervisor, the link release and the stopping routines switch the output
// while the quick-charge thread reads the chip.
#include "module/battery/battery.h"

#include <pthread.h>
#include <unistd.h>

#include "common/config/product.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/message/stateevent.h"
#include "protocol/hardware_protocol/i2c/i2c.h"
#include "tools/log/log.h"

std::atomic<char> g_ext_power_supply_status{0};

static pthread_mutex_t s_charger_mutex = PTHREAD_MUTEX_INITIALIZER;
static int charge_type = CHARGE_CHIP_RT9492; // under s_charger_mutex
static int g_i2c2_fd = -1;                   // under s_charger_mutex
// A chip acknowledged at start-up; without one the bus is left alone
// rather than failing ten transfers a second.
static int s_charger_found;                  // under s_charger_mutex

#define REG_CHARGE_CURRENT 0x03
#define REG_EXT_OUTPUT 0x12
#define REG_CHARGE_STATE 0x1C
#define REG_TEMPERATURE 0x1F
#define EXT_OUTPUT_ON 0x40
#define TEMP_COLD_BIT 0x08
#define TEMP_HOT_BIT 0x01

// One register write of the set-up: one byte, or two when n is 2.
typedef struct {
    uint8_t reg;
    uint8_t n;
    uint8_t first;
    uint8_t second;
} ChargerWrite;

static const ChargerWrite kInitRt9492[] = {
    {0x0A, 1, 0x63, 0}, {0x08, 1, 0xC3, 0}, {0x0F, 1, 0xA2, 0}, {0x10, 1, 0x00, 0},    {0x11, 1, 0x08, 0},
    {0x17, 1, 0xFE, 0}, {0x00, 1, 0x12, 0}, {0x01, 2, 0x03, 0x48}, {0x03, 2, 0x00, CHARGE_CURRENT_0A4},
};

static const ChargerWrite kInitSgm41574[] = {
    {0x08, 1, 0xC3, 0},    {0x0F, 1, 0xA2, 0},    {0x10, 1, 0x00, 0}, {0x11, 1, 0x00, 0},
    {0x17, 1, 0xFE, 0},    {0x06, 2, 0x01, 0x4A}, {0x01, 2, 0x03, 0x48}, {0x03, 2, 0x00, 0x00},
};

static const ChargerWrite kExtOutputOn[] = {
    {REG_EXT_OUTPUT, 1, EXT_OUTPUT_ON, 0},
    {0x13, 1, 0x81, 0},
    {0x0B, 2, 0x03, 0x98},
};

static const ChargerWrite kExtOutputOff[] = {
    {REG_EXT_OUTPUT, 1, 0x00, 0},
};

typedef struct {
    uint8_t addr;
    const char *name; // as the log lines spell it
    const char *range_name;
    const ChargerWrite *init;
    int init_rows;
} ChargerChip;

static const ChargerChip kChips[] = {
    {CHARGE_ADDR_RT9492, "RT9492", "rt9492", kInitRt9492, (int)(sizeof(kInitRt9492) / sizeof(kInitRt9492[0]))},
    {CHARGE_ADDR_SGM41574, "SGM41574", "SGM41574", kInitSgm41574,
     (int)(sizeof(kInitSgm41574) / sizeof(kInitSgm41574[0]))},
};

// Under the lock.
static const ChargerChip *ChipLocked(void)
{
    return &kChips[charge_type == CHARGE_CHIP_SGM41574 ? 1 : 0];
}

// Under the lock: the rows in order, stopping at the first that fails.
// How many went through.
static int WriteRowsCounted(const ChargerWrite *rows, int n)
{
    uint8_t addr = ChipLocked()->addr;
    for (int i = 0; i < n; i++) {
        const ChargerWrite &w = rows[i];
        int rc = w.n == 2 ? i2c_write_reg8_data16(g_i2c2_fd, addr, w.reg, w.first, w.second)
                          : i2c_write_reg8_data8(g_i2c2_fd, addr, w.reg, w.first);
        if (rc != 0)
            return i;
    }
    return n;
}

// Under the lock; 0 or -1.
static int WriteRowsLocked(const ChargerWrite *rows, int n)
{
    if (!s_charger_found)
        return -1;
    return WriteRowsCounted(rows, n) == n ? 0 : -1;
}

static int ReadRegister(uint8_t reg, uint8_t *value)
{
    pthread_mutex_lock(&s_charger_mutex);
    int rc = s_charger_found ? i2c_read_reg8_data8(g_i2c2_fd, ChipLocked()->addr, reg, value) : -1;
    pthread_mutex_unlock(&s_charger_mutex);
    return rc;
}

void InitChargeChip(void)
{
    pthread_mutex_lock(&s_charger_mutex);
    if (g_i2c2_fd >= 0)
        close(g_i2c2_fd);
    g_i2c2_fd = OpenI2cDevice(CHARGE_I2C_BUS);
    bool rt9492 = i2c_write_reg8_data8(g_i2c2_fd, CHARGE_ADDR_RT9492, 0x08, 0xC3) == 0;
    charge_type = rt9492 ? CHARGE_CHIP_RT9492 : CHARGE_CHIP_SGM41574;
    const ChargerChip *chip = ChipLocked();
    LogWrite(LOG_INFO, " Init charge chip %s \r\n", chip->name);
    int written = WriteRowsCounted(chip->init, chip->init_rows);
    s_charger_found = rt9492 || written > 0;
    if (!s_charger_found)
        LogWrite(LOG_ERROR, " No charge chip answers \r\n");
    else if (written != chip->init_rows)
        LogWrite(LOG_ERROR, " Init charge %s: register write failed \r\n", chip->name);
    LogWrite(LOG_INFO, " Init Charge %s end \r\n", chip->name);
    pthread_mutex_unlock(&s_charger_mutex);
}

int GetChargeChipType(void)
{
    pthread_mutex_lock(&s_charger_mutex);
    int t = charge_type;
    pthread_mutex_unlock(&s_charger_mutex);
    return t;
}

static bool ChargerBoard(void)
{
    int t = GetDevType();
    return t == VKP47_BOARD || t == VHQ31_BOARD || t == VKP52_BOARD;
}

int GetChargeState(void)
{
    uint8_t reg = 0;
    if (!ChargerBoard() || ReadRegister(REG_CHARGE_STATE, &reg) != 0)
        reg = 0;
    int state = (reg >> 5) & 0x07;
    BatStateMsg.charge_status = state == 0 ? 0 : state == 7 ? 3 : 1;
    return state;
}

// The hot or cold range shown while the unit only charges. The VKP47_BOARD
// form clears the all-LED flag again: left set, it would freeze the charging
// LEDs until restart.
static void TemperatureFlash(void)
{
    int t = GetDevType();
    if (t == VKP47_BOARD) {
        GpioCtrlLedAllStartOff(1000, 100); // waits for the flash itself
        return;
    }
    if (t == VKP52_BOARD) {
        GpioCtrlBlinking(GPIO_CTRL_LED_RIGHT_RED, 1000, 100, 1);
        GpioCtrlBlinking(GPIO_CTRL_LED_LEFT_RED, 1000, 100, 1);
    }
    ChargePause(1000);
}

// The range is logged when it is entered, not on every 100 ms pass.
static std::atomic<int> s_last_range{0};

bool GetChargeTemperatureState(void)
{
    uint8_t reg = 0;
    if (!ChargerBoard() || ReadRegister(REG_TEMPERATURE, &reg) != 0)
        reg = 0;
    int range = reg & (TEMP_COLD_BIT | TEMP_HOT_BIT);
    if (range != 0 && s_last_range.exchange(range) != range) {
        pthread_mutex_lock(&s_charger_mutex);
        const char *name = ChipLocked()->range_name;
        pthread_mutex_unlock(&s_charger_mutex);
        if (range & TEMP_COLD_BIT)
            LogWrite(LOG_INFO, " %s in cold range \r\n", name);
        if (range & TEMP_HOT_BIT)
            LogWrite(LOG_INFO, " %s in hot range \r\n", name);
    } else if (range == 0) {
        s_last_range = 0;
    }
    if (range == 0)
        return false;
    if (GetGpioCtrlGnssONDet() == 1)
        TemperatureFlash();
    return true;
}

int SetChargeCurrent(uint8_t units)
{
    const ChargerWrite w = {REG_CHARGE_CURRENT, 2, 0x00, units};
    pthread_mutex_lock(&s_charger_mutex);
    int rc = WriteRowsLocked(&w, 1);
    pthread_mutex_unlock(&s_charger_mutex);
    return rc;
}

int GetExtPowerSupplyStatus(void)
{
    return g_ext_power_supply_status;
}

int SetExternalPowerSupply_RT9492(int on)
{
    if (!DevCheckSounderSupport())
        return -1;
    pthread_mutex_lock(&s_charger_mutex);
    if (charge_type != CHARGE_CHIP_RT9492) {
        pthread_mutex_unlock(&s_charger_mutex);
        return -1;
    }
    int rc = on ? WriteRowsLocked(kExtOutputOn, 3) : WriteRowsLocked(kExtOutputOff, 1);
    char state = on ? 1 : 0;
    if (rc != 0) {
        // Report what the chip has; unread, what it had.
        uint8_t reg;
        state = i2c_read_reg8_data8(g_i2c2_fd, CHARGE_ADDR_RT9492, REG_EXT_OUTPUT, &reg) == 0
                    ? (reg == EXT_OUTPUT_ON ? 1 : 0)
                    : g_ext_power_supply_status.load();
    }
    g_ext_power_supply_status = state;
    send_switch_event_msg(EVENT_ID_EXT_PWR_SUPPLY, (uint8_t)state, 0);
    pthread_mutex_unlock(&s_charger_mutex);
    return rc;
}

void ChargerReset(void)
{
    pthread_mutex_lock(&s_charger_mutex);
    if (g_i2c2_fd >= 0)
        close(g_i2c2_fd);
    g_i2c2_fd = -1;
    charge_type = CHARGE_CHIP_RT9492;
    s_charger_found = 0;
    g_ext_power_supply_status = 0;
    pthread_mutex_unlock(&s_charger_mutex);
    s_last_range = 0;
}
