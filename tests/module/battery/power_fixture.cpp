/*
 * Runs battery tests on a clock that moves when Sleep is called, so time passes without real
 * waiting. SetUp lays out the device and opens shared memory before it installs the clock; Board
 * then identifies the product and readies the charger maps ahead of InitChargeChip. The Set
 * methods change input files, lines or shared memory, while Map and Line read back the result.
 */
#include "module/battery/power_fixture.h"

#include <stdio.h>
#include <string.h>

#include "common/gpioctrl/gpioctrl.h"
#include "common/sharedmemory/sharedmemory.h"
#include "module/battery/battery.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "simlib/layout.h"
#include "support/product_id.h"

int64_t PowerTest::now_ms;
std::function<void()> PowerTest::on_step;

void PowerTest::Sleep(unsigned ms)
{
    int64_t end = now_ms + ms;
    // Starts at the next multiple of 100 after now_ms, so a mark already handled is not run twice.
    // From 250, Sleep(200) runs the passes at 300 and 400 and ends at 450.
    for (int64_t t = (now_ms / 100 + 1) * 100; t <= end; t += 100) {
        now_ms = t;
        GpioCtrlHandlePass();
        if (on_step)
            on_step();
    }
    now_ms = end;
}

static uint64_t StepMono(void)
{
    return (uint64_t)PowerTest::now_ms;
}

static const PlatClockOps kStepClock = {StepMono, PowerTest::Sleep, nullptr, nullptr};

void PowerTest::SetUp()
{
    TestRoot::SetUp();
    ASSERT_EQ(LayOutDevice(), 0);
    ASSERT_EQ(InitSharedMemory(), 0);
    now_ms = 0;
    on_step = nullptr;
    PlatSetClockOps(&kStepClock);
    StartUpLedFlag = 1; // the monitor acts once the start pattern played
}

void PowerTest::TearDown()
{
    // The static callback may hold references to the finished test's locals.
    on_step = nullptr;
    TestRoot::TearDown();
}

void PowerTest::Board(const char *hw, ChipSet chips)
{
    IdentifyProduct(hw);
    GpioCtrlCfgInit();
    if (chips & RT9492_ONLY)
        WriteFile("/host/i2c/i2c-2/0x53", std::string(256, (char)MAP_FILL));
    if (chips & SGM41574_ONLY)
        WriteFile("/host/i2c/i2c-2/0x6b", std::string(256, (char)MAP_FILL));
    // With NO_CHIP neither map is written, so the bus directory is made here.
    MakeDirs("/host/i2c/i2c-2");
    InitChargeChip();
}

int PowerTest::Map(int addr, int reg) const
{
    return HostI2cGetRegister(CHARGE_I2C_BUS, addr, reg);
}

int PowerTest::Line(int line) const
{
    return SimGpioRead(root_, line);
}

void PowerTest::SetLine(int line, int level) const
{
    ASSERT_EQ(SimGpioWrite(root_, line, level), 0);
}

// In place, as the fuel-gauge driver's file changes: the receiver keeps it open.
static void Rewrite(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "r+");
    if (f == nullptr)
        f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    // The text must leave the buffer before the length is set through the descriptor. The cut
    // removes an old tail: "9\n" over "100\n" would otherwise leave "9\n0\n".
    fflush(f);
    ASSERT_EQ(ftruncate(fileno(f), (off_t)text.size()), 0);
    fclose(f);
}

void PowerTest::SetCapacity(const std::string &text) const
{
    Rewrite(Real(BAT_CAPACITY_FILE), text);
}

void PowerTest::SetSupplyRaw(int raw) const
{
    Rewrite(Real(BAT_ADC_FILE), std::to_string(raw) + "\n");
}

void PowerTest::SetUsb(const char *state) const
{
    Rewrite(Real(USB_STATE_FILE), std::string(state) + "\n");
}

void PowerTest::SetSatellites(int n) const
{
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    gga.fix_status = n > 0 ? 1 : 0;
    gga.fix_satellite = (uint16_t)n;
    ASSERT_EQ(SetGNSSInfoToSharedMemory(ENTRY_GGA, &gga), 0);
}
