/*
 * Turns the states of the simulated power hardware into names, ADC values and register bits, and
 * names back into numbers. The name tables are indexed by the enums of the header, so their order
 * must match. SimChargeState decides the value that SimChargerStatus packs into a register map
 * held by the caller, and SimWriteInPlace puts text into the device files. Nothing is kept between
 * calls; the shared data are constant tables.
 */
#include "simlib/power_hw.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "simlib/util.h"

static const char *const kSupplies[] = {"none", "host", "charger", "qc"};
static const char *const kChargers[] = {"none", "rt9492", "sgm41574"};
static const char *const kTemps[] = {"normal", "hot", "cold"};
static const char *const kGadget[] = {"DISCONNECTED", "CONNECTED", "CONFIGURED"};

static const char *Name(const char *const *names, int n, int v)
{
    return v >= 0 && v < n ? names[v] : "?";
}

// The -1 for an unknown name lets the option and control parsers reject it by testing for >= 0.
static int ByName(const char *const *names, int n, const std::string &name)
{
    for (int i = 0; i < n; i++)
        if (name == names[i])
            return i;
    return -1;
}

const char *SimSupplyName(int supply) { return Name(kSupplies, 4, supply); }
int SimSupplyByName(const std::string &name) { return ByName(kSupplies, 4, name); }
const char *SimChargerName(int charger) { return Name(kChargers, 3, charger); }
int SimChargerByName(const std::string &name) { return ByName(kChargers, 3, name); }
const char *SimTempName(int temp) { return Name(kTemps, 3, temp); }
int SimTempByName(const std::string &name) { return ByName(kTemps, 3, name); }
const char *SimGadgetName(int state) { return Name(kGadget, 3, state); }

// Hardware-version prefixes of the product table and the board each has.
const SimBoardRow g_SimBoardRows[] = {
    {"TM5R04", SIM_BOARD_VKP52}, {"TM5R05", SIM_BOARD_VKP52}, {"TM5R06", SIM_BOARD_VKP52},
    {"TM5R10", SIM_BOARD_VKP52}, {"TM5R11", SIM_BOARD_VKP52}, {"TM5R12", SIM_BOARD_VKP52},
    {"TM5R14", SIM_BOARD_VKP52}, {"P31", SIM_BOARD_VKP47},    {"P52", SIM_BOARD_VKP47},
    {"P53", SIM_BOARD_VKP47},    {"P54", SIM_BOARD_VKP47},    {"TM5R09", SIM_BOARD_VKP47},
    {"TM5R08", SIM_BOARD_VKP47}, {"TM5W01", SIM_BOARD_VKP47}, {"TM5W02", SIM_BOARD_VKP47},
    {"TM5R15", SIM_BOARD_VKP47}, {"TM5R16", SIM_BOARD_VKP47}, {"TM5R17", SIM_BOARD_VKP47},
    {"TM5R18", SIM_BOARD_VKP47}, {"P77", SIM_BOARD_VHQ31},    {"TM5R13", SIM_BOARD_VHQ31},
    {"TM5Q01", SIM_BOARD_VHQ31}, {"TM5Q02", SIM_BOARD_VHQ31}, {"TM5R07", SIM_BOARD_VHQ31},
    {"TM5R01", SIM_BOARD_VKP52}, {"TM5R02", SIM_BOARD_VKP52}, {"TM5R03", SIM_BOARD_VKP52},
};
// Computed here because the header declares the array without its size.
const int g_SimBoardRowCount = (int)(sizeof(g_SimBoardRows) / sizeof(g_SimBoardRows[0]));

int SimBoardOfHw(const std::string &hw)
{
    for (int i = 0; i < g_SimBoardRowCount; i++) {
        const char *p = g_SimBoardRows[i].hw_prefix;
        // compare clips to the length of hw, so a version shorter than the prefix, or an empty
        // one, does not match. No prefix in the table begins another, so the row order does not
        // decide the result.
        if (hw.compare(0, strlen(p), p) == 0)
            return g_SimBoardRows[i].board;
    }
    return SIM_BOARD_NONE;
}

const char *SimBoardName(int board)
{
    switch (board) {
    case SIM_BOARD_VKP47: return "VKP47_BOARD";
    case SIM_BOARD_VHQ31: return "VHQ31_BOARD";
    case SIM_BOARD_VKP52: return "VKP52_BOARD";
    default: return "NULL_DEV";
    }
}

int SimSupplyAdc(int supply, bool nine_volt)
{
    if (supply == SIM_SUPPLY_NONE)
        return 0;
    // 9 V needs both a QC supply and nine_volt: 283 * 30 + 510 = 9000 mV, against 150 * 30 + 510 =
    // 5010 mV.
    return supply == SIM_SUPPLY_QC && nine_volt ? SIM_ADC_9V : SIM_ADC_5V;
}

int SimAdcMillivolts(int raw)
{
    // Raw 0 stands for no supply; the formula would turn it into 510 mV.
    return raw > 0 ? raw * 30 + 510 : 0;
}

int SimChargerAddr(int charger)
{
    return charger == SIM_CHARGER_RT9492 ? 0x53 : charger == SIM_CHARGER_SGM41574 ? 0x6b : -1;
}

int SimChargeState(bool supply, bool enabled, int temp, int capacity)
{
    if (!supply || !enabled || temp != SIM_TEMP_NORMAL)
        return 0;
    return capacity >= 100 ? 7 : 3;
}

void SimChargerStatus(uint8_t regs[SIM_I2C_REGS], int state, int temp)
{
    // The state goes into the top three bits and the other five are kept: 0x05 with state 3
    // becomes 0x65.
    regs[0x1c] = (uint8_t)((regs[0x1c] & 0x1f) | ((state & 7) << 5));
    regs[0x1f] = (uint8_t)((regs[0x1f] & ~0x09) | (temp == SIM_TEMP_COLD ? 0x08 : 0) | (temp == SIM_TEMP_HOT ? 0x01 : 0));
}

void SimMagPowerOn(uint8_t regs[SIM_I2C_REGS])
{
    memset(regs, 0, SIM_I2C_REGS);
    regs[0x00] = 0x08; // who-am-I
}

int SimWriteInPlace(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // A short write counts as a failure and skips the truncation. Between the two calls a reader
    // can see the old tail: "Full" written over "Discharging" is followed by "arging" until the
    // cut.
    int rc = pwrite(fd, text.data(), text.size(), 0) == (ssize_t)text.size() && ftruncate(fd, (off_t)text.size()) == 0
                 ? 0
                 : -1;
    close(fd);
    return rc;
}
