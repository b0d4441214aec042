// The battery, the charger and the USB supply: the fuel gauge and supply
// readings, the charger chip on I2C bus 2 (RT9492 or SGM41574) with its
// external 5 V output, and the three threads that watch the power.
#ifndef MODULE_BATTERY_BATTERY_H
#define MODULE_BATTERY_BATTERY_H

#include <stdint.h>

#include <atomic>

// Every field is read by other threads (events, the 904 record, screens).
typedef struct tag_BatteryStatus_s {
    std::atomic<int> bat_voltage_flag; // 1 while external power is present
    std::atomic<int> bat1_value;
    std::atomic<int> bat1_percent; // 101 while the fuel gauge cannot be read
    std::atomic<int> bat2_value;
    std::atomic<int> bat2_percent;
    std::atomic<int> charge_status; // 0 not charging, 1 charging, 3 done
    std::atomic<int> is_charging;
} BatteryStatus_t;
extern BatteryStatus_t BatStateMsg;

// ---- charger ---------------------------------------------------------------------------

typedef enum {
    CHARGE_CHIP_RT9492 = 0,
    CHARGE_CHIP_SGM41574 = 1,
} ChargeChipType;

#define CHARGE_I2C_BUS "/dev/i2c-2"
#define CHARGE_ADDR_RT9492 0x53
#define CHARGE_ADDR_SGM41574 0x6B

// Charge currents, register 0x03's second byte in units of 10 mA.
#define CHARGE_CURRENT_0A4 0x28
#define CHARGE_CURRENT_0A8 0x50
#define CHARGE_CURRENT_1A5 0x96

// 1 while the external 5 V output is on.
extern std::atomic<char> g_ext_power_supply_status;

// Finds the fitted chip (RT9492 when 0x53 answers) and sets it up.
void InitChargeChip(void);
int GetChargeChipType(void);
// The chip's charge state 0..7; refreshes BatStateMsg.charge_status.
int GetChargeState(void);
// True while the charger reports its cold or hot range.
bool GetChargeTemperatureState(void);
// Register 0x03 := 0x00, units (10 mA each). 0 or -1.
int SetChargeCurrent(uint8_t units);
int GetExtPowerSupplyStatus(void);
// The RT9492's 5 V output for an echo sounder; -1 when the chip or the
// product cannot, or a register write failed (the status then tells what
// the chip has).
int SetExternalPowerSupply_RT9492(int on);

// ---- supply, fuel gauge and USB state --------------------------------------------------

#define BAT_CAPACITY_FILE "/sys/devices/platform/ff400000.i2c/i2c-2/2-0064/power_supply/cw221X-bat/capacity"
#define BAT_ADC_FILE "/sys/bus/iio/devices/iio:device0/in_voltage5_raw"
#define USB_STATE_FILE "/sys/class/android_usb/android0/state"
#define USB_UDC_FILE "/sys/kernel/config/usb_gadget/rockchip/UDC"

#define BAT_CAPACITY_UNREADABLE 101

typedef enum {
    USB_STATE_CONNECTED = 0,
    USB_STATE_DISCONNECTED = 1,
    USB_STATE_CONFIGURED = 2,
} UsbState_e;

extern std::atomic<int> usb_state;
extern std::atomic<unsigned> usb_cnt; // polls in the same state
extern std::atomic<char> check_usb;   // the USB state has settled
extern std::atomic<int> flag_qc;      // 0 no handshake yet, 1 5 V, 2 9 V
extern std::atomic<int> search_flag;  // more than 3 satellites used
extern std::atomic<uint8_t> bat_temp_protect;

// Fuel-gauge capacity in %, BAT_CAPACITY_UNREADABLE when it cannot be read.
int GetBatteryCapacity(void);
// Supply voltage at the USB input in mV; 0 when it cannot be read.
int GetADC(void);
int GetUsbState(void);

// ---- threads ---------------------------------------------------------------------------

// A pause of the power threads on the platform clock, ended early by a stop;
// -1 when stopping.
int ChargePause(unsigned ms);

// The longest wait of the handshake for the USB state to settle.
#define QC_SETTLE_WAIT_MS 15000

// One 10 ms poll of the USB state; the extra pause it asks for, in ms.
int UsbChargeDetPass(void);
// The quick-charge handshake and the charge current it leads to; waits at
// most settle_ms for the USB state. 0, or -1 when a stop cut it short.
int HandleChargingStatus(unsigned settle_ms);
// One 100 ms pass of the quick-charge thread (the product is identified);
// a handshake it starts waits at most settle_ms for the USB state.
void QuickChargePass(unsigned settle_ms);

// What the battery monitor remembers from one pass to the next.
typedef struct {
    int last_external; // -1 before the first pass of a powered unit
    int low_readings;  // consecutive readings below 2 % on battery
    int shutdown_asked;
    int warn_passes; // passes below 5 %: the beeper sounds every twelfth
    int charging_flash_done;
} BatteryMonitor;
#define BATTERY_MONITOR_INIT {-1, 0, 0, 0, 0}

// One 1 s pass of the battery monitor; the extra pause it asks for, in ms.
int BatteryHandlePass(BatteryMonitor *m);

void *UsbChargeDetThread(void *arg);
void *BatteryHandleThread(void *arg);
void *QuickChargeThread(void *arg);

// Back to the state at process start: kept files and the charger's bus
// closed, nothing detected or measured yet.
void BatteryReset(void);
void ChargerReset(void);

#endif
