// A unit with its power hardware as files: charger register maps on bus 2,
// the fuel gauge, the supply ADC, the USB gadget state and the output lines,
// on a step clock that runs the blink engine every 100 ms.
#ifndef TESTS_MODULE_BATTERY_POWER_FIXTURE_H
#define TESTS_MODULE_BATTERY_POWER_FIXTURE_H

#include <stdint.h>

#include <functional>
#include <string>

#include "support/blink_pattern.h"
#include "support/test_root.h"

// Which charger chips answer.
enum ChipSet { NO_CHIP = 0, RT9492_ONLY = 1, SGM41574_ONLY = 2, BOTH_CHIPS = 3 };

// A register map byte nobody wrote.
#define MAP_FILL 0xEE

class PowerTest : public TestRoot {
protected:
    void SetUp() override;
    void TearDown() override;
    // Identifies the product, sets up the lines and the chips' maps
    // (every byte MAP_FILL), then InitChargeChip.
    void Board(const char *hw, ChipSet chips = RT9492_ONLY);
    int Map(int addr, int reg) const;
    int Line(int line) const;
    void SetLine(int line, int level) const;
    void SetCapacity(const std::string &text) const;
    void SetSupplyRaw(int raw) const; // mV = raw * 30 + 510
    void SetUsb(const char *state) const;
    void SetSatellites(int n) const;

public:
    // Advances the step clock; the engine and on_step run at each 100 ms.
    static void Sleep(unsigned ms);
    static int64_t now_ms;
    static std::function<void()> on_step;
};


#endif
