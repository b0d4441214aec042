// The power hardware of the simulated unit as files under the device root:
// fuel gauge, supply ADC, USB gadget, charger and magnetometer register
// maps, and the names and values the power model, the layout and the panel
// share.
#ifndef SIM_SIMLIB_POWER_HW_H
#define SIM_SIMLIB_POWER_HW_H

#include <stdint.h>

#include <string>

#include "simlib/i2c_map.h"

#define SIM_FUEL_GAUGE_DIR "/sys/devices/platform/ff400000.i2c/i2c-2/2-0064/power_supply/cw221X-bat"
#define SIM_CAPACITY_PATH SIM_FUEL_GAUGE_DIR "/capacity"
#define SIM_GAUGE_STATUS_PATH SIM_FUEL_GAUGE_DIR "/status"
#define SIM_ADC_PATH "/sys/bus/iio/devices/iio:device0/in_voltage5_raw"
#define SIM_USB_STATE_PATH "/sys/class/android_usb/android0/state"
#define SIM_UDC_PATH "/sys/kernel/config/usb_gadget/rockchip/UDC"
#define SIM_UDC_NAME "ffd00000.dwc3"

#define SIM_CHARGER_BUS "i2c-2"
#define SIM_MAG_BUS "i2c-4"
#define SIM_MAG_ADDR 0x0c
#define SIM_MAG_LINE 107 // data ready

// Output lines the model watches.
#define SIM_LINE_SGM_CE 109 // charger enable, active low
#define SIM_LINE_QCDET 56
#define SIM_LINE_USB_SEL 88
#define SIM_LINE_GNSS_ON 89
#define SIM_LINE_GNSS_DET 80
#define SIM_LINE_SYS_OFF 81
#define SIM_LINE_WATCHDOG 79 // the GNSS power-off line on VHQ31_BOARD

enum SimSupply { SIM_SUPPLY_NONE = 0, SIM_SUPPLY_HOST, SIM_SUPPLY_CHARGER, SIM_SUPPLY_QC };
enum SimCharger { SIM_CHARGER_NONE = 0, SIM_CHARGER_RT9492, SIM_CHARGER_SGM41574 };
enum SimTemp { SIM_TEMP_NORMAL = 0, SIM_TEMP_HOT, SIM_TEMP_COLD };
// The product table's board kinds (same numbers as the receiver's).
enum SimBoard { SIM_BOARD_NONE = 0, SIM_BOARD_VKP47 = 1, SIM_BOARD_VHQ31 = 2, SIM_BOARD_VKP52 = 3 };
// Gadget states of the USB state file.
enum SimGadget { SIM_USB_DISCONNECTED = 0, SIM_USB_CONNECTED, SIM_USB_CONFIGURED };

const char *SimSupplyName(int supply);    // "none", "host", "charger", "qc"
int SimSupplyByName(const std::string &name); // -1 when unknown
const char *SimChargerName(int charger);  // "none", "rt9492", "sgm41574"
int SimChargerByName(const std::string &name);
const char *SimTempName(int temp);        // "normal", "hot", "cold"
int SimTempByName(const std::string &name);
const char *SimGadgetName(int state);     // "DISCONNECTED", "CONNECTED", "CONFIGURED"

// The board kind of a hardware version (by the product table's prefixes);
// SIM_BOARD_NONE for an unknown one.
int SimBoardOfHw(const std::string &hw);
const char *SimBoardName(int board); // "VKP47_BOARD", ...; "NULL_DEV"
struct SimBoardRow {
    const char *hw_prefix;
    int board;
};
extern const SimBoardRow g_SimBoardRows[];
extern const int g_SimBoardRowCount;

// ADC raw value of a supply (the receiver computes raw * 30 + 510 mV).
#define SIM_ADC_5V 150
#define SIM_ADC_9V 283
int SimSupplyAdc(int supply, bool nine_volt);
int SimAdcMillivolts(int raw); // 0 for raw 0

// The charger's I2C address, -1 for none.
int SimChargerAddr(int charger);
// The charge state the chip reports in bits 7..5 of register 0x1C: 0 with no
// supply, charging disabled or out of temperature range, 7 when full, else 3.
int SimChargeState(bool supply, bool enabled, int temp, int capacity);
// Writes state and temperature range (0x1F bit 3 cold, bit 0 hot) into a map.
void SimChargerStatus(uint8_t regs[SIM_I2C_REGS], int state, int temp);
// The magnetometer's registers after power-on or a soft reset.
void SimMagPowerOn(uint8_t regs[SIM_I2C_REGS]);

// Rewrites a file on the same inode, for readers that keep it open: the new
// text first, then the truncation, so no reader sees it empty. Creates it
// when missing. 0 or -1.
int SimWriteInPlace(const std::string &path, const std::string &text);

#endif
