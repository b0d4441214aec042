// The charger chip through its register maps: which chip is taken and what
// it is set up with, its state and temperature range, and the external 5 V
// output with its event, also when several threads switch it at once.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/connect/connect.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/message/frame_check.h"
#include "common/message/stateevent.h"
#include "module/battery/battery.h"
#include "module/battery/power_fixture.h"
#include "platform/host/host.h"

namespace {

struct Reg {
    int reg, value;
};

class ChargerTest : public PowerTest {
protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        SetConnectType(CONNECT_TYPE_BT);
        DrainReplies();
    }
    void TearDown() override
    {
        SetDisConnectType(CONNECT_TYPE_BT);
        DrainReplies();
        PowerTest::TearDown();
    }
    void ExpectMap(int addr, const std::vector<Reg> &written)
    {
        for (int r = 0; r < 256; r++) {
            int want = MAP_FILL;
            for (const Reg &w : written)
                if (w.reg == r)
                    want = w.value;
            EXPECT_EQ(Map(addr, r), want) << "0x" << std::hex << addr << " register 0x" << r;
        }
    }
    // Status events 88 among the replies queued since the last call.
    std::vector<int> Events88()
    {
        std::vector<int> out;
        for (const std::string &f : DrainReplies()) {
            if (f.size() < 36 || (uint8_t)f[4] != 0x28 || (uint8_t)f[5] != 0x05)
                continue;
            for (int i = 0; i < (uint8_t)f[28]; i++)
                if ((uint8_t)f[29 + 3 * i] == EVENT_ID_EXT_PWR_SUPPLY)
                    out.push_back((int8_t)f[30 + 3 * i]);
        }
        return out;
    }
};

const std::vector<Reg> kRt9492SetUp = {{0x0A, 0x63}, {0x08, 0xC3}, {0x0F, 0xA2}, {0x10, 0x00}, {0x11, 0x08},
                                       {0x17, 0xFE}, {0x00, 0x12}, {0x01, 0x03}, {0x02, 0x48}, {0x03, 0x00},
                                       {0x04, 0x28}};
const std::vector<Reg> kSgm41574SetUp = {{0x08, 0xC3}, {0x0F, 0xA2}, {0x10, 0x00}, {0x11, 0x00},
                                         {0x17, 0xFE}, {0x06, 0x01}, {0x07, 0x4A}, {0x01, 0x03},
                                         {0x02, 0x48}, {0x03, 0x00}, {0x04, 0x00}};

TEST_F(ChargerTest, TheAnsweringChipIsTakenAndSetUp)
{
    struct Case {
        ChipSet chips;
        int type;
    } cases[] = {
        {RT9492_ONLY, CHARGE_CHIP_RT9492},
        {SGM41574_ONLY, CHARGE_CHIP_SGM41574},
        {BOTH_CHIPS, CHARGE_CHIP_RT9492}, // 0x53 answers first
        {NO_CHIP, CHARGE_CHIP_SGM41574},  // nothing answers the probe
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chips);
        unlink(Real("/host/i2c/i2c-2/0x53").c_str());
        unlink(Real("/host/i2c/i2c-2/0x6b").c_str());
        Board("TM5R08", c.chips);
        EXPECT_EQ(GetChargeChipType(), c.type);
        if (c.chips & RT9492_ONLY)
            ExpectMap(CHARGE_ADDR_RT9492, kRt9492SetUp);
        if (c.chips & SGM41574_ONLY)
            ExpectMap(CHARGE_ADDR_SGM41574, c.type == CHARGE_CHIP_SGM41574 ? kSgm41574SetUp : std::vector<Reg>{});
        EXPECT_EQ(SetChargeCurrent(CHARGE_CURRENT_0A8), c.chips == NO_CHIP ? -1 : 0);
        EXPECT_EQ(GetChargeState(), c.chips == NO_CHIP ? 0 : MAP_FILL >> 5);
    }
    EXPECT_NE(Logs().find(" No charge chip answers \r\n"), std::string::npos);
    std::string logs = Logs();
    EXPECT_NE(logs.find(" Init charge chip RT9492 \r\n"), std::string::npos);
    EXPECT_NE(logs.find(" Init Charge SGM41574 end \r\n"), std::string::npos);
}

TEST_F(ChargerTest, ChargeStateAndTemperatureRangeFromTheRegisters)
{
    Board("TM5R08");
    struct Case {
        int reg1c, state, status;
    } states[] = {{0x00, 0, 0}, {0x20, 1, 1}, {0x60, 3, 1}, {0xE0, 7, 3}, {0x1F, 0, 0}, {0xFF, 7, 3}};
    for (const auto &c : states) {
        ASSERT_EQ(HostI2cSetRegister(CHARGE_I2C_BUS, CHARGE_ADDR_RT9492, 0x1C, c.reg1c), 0);
        EXPECT_EQ(GetChargeState(), c.state) << c.reg1c;
        EXPECT_EQ(BatStateMsg.charge_status.load(), c.status) << c.reg1c;
    }
    struct Range {
        int reg1f;
        bool protect;
    } ranges[] = {{0x00, false}, {0x08, true}, {0x01, true}, {0x09, true}, {0x06, false}, {0xF6, false}};
    for (const auto &c : ranges) {
        ASSERT_EQ(HostI2cSetRegister(CHARGE_I2C_BUS, CHARGE_ADDR_RT9492, 0x1F, c.reg1f), 0);
        EXPECT_EQ(GetChargeTemperatureState(), c.protect) << c.reg1f;
    }
    // Each entry into a range is logged once, not on every 100 ms pass.
    ASSERT_EQ(HostI2cSetRegister(CHARGE_I2C_BUS, CHARGE_ADDR_RT9492, 0x1F, 0x01), 0);
    for (int i = 0; i < 5; i++)
        GetChargeTemperatureState();
    std::string logs = Logs();
    size_t hot = 0;
    for (size_t p = logs.find(" rt9492 in hot range \r\n"); p != std::string::npos;
         p = logs.find(" rt9492 in hot range \r\n", p + 1))
        hot++;
    EXPECT_EQ(hot, 3u); // 0x01, 0x09 (both ranges), then the last entry
    EXPECT_NE(logs.find(" rt9492 in cold range \r\n"), std::string::npos);
}

// While the unit only charges, a hot charger flashes the LEDs once; on
// VKP47_BOARD that flash must give the LEDs back to the charging pattern.
TEST_F(ChargerTest, HotRangeFlashWhileOnlyChargingLeavesTheLedsFree)
{
    struct Case {
        const char *hw;
        std::vector<int> flashed; // lines lit by the flash
    } cases[] = {
        {"P31", {GPIO_LED_PWN, GPIO_LED_BAT, GPIO_LED_DL, GPIO_LED_SAT, GPIO_LED_RTK}}, // VKP47_BOARD
        {"TM5R01", {GPIO_LED_SAT, GPIO_LED_DL}}, // VKP52_BOARD: left and right red
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hw);
        Board(c.hw);
        SetLine(GPIO_GNSS_ON_DET, 1);
        ASSERT_EQ(HostI2cSetRegister(CHARGE_I2C_BUS, CHARGE_ADDR_RT9492, 0x1F, 0x01), 0);
        std::vector<std::string> seen(c.flashed.size());
        on_step = [&] {
            for (size_t k = 0; k < c.flashed.size(); k++)
                seen[k] += (char)('0' + Line(c.flashed[k]));
        };
        int64_t start = now_ms;
        EXPECT_TRUE(GetChargeTemperatureState());
        EXPECT_GE(now_ms - start, 1000); // the call waits for its flash
        Sleep(300);
        on_step = nullptr;
        for (size_t k = 0; k < seen.size(); k++)
            EXPECT_EQ(seen[k].substr(0, 11), "11111111110") << c.flashed[k] << " " << seen[k];
        EXPECT_EQ(GetGpioCtrlAllFlag(), 0);
        GpioCtrlOnOff(GPIO_CTRL_LED_PWN, GPIO_CTRL_ON);
        Sleep(100);
        EXPECT_EQ(Line(GPIO_LED_PWN), 1);
    }
}

// ---- external 5 V output -------------------------------------------------------------

TEST_F(ChargerTest, ExternalOutputOnlyOnTheRt9492OfASounderProduct)
{
    struct Case {
        const char *hw;
        ChipSet chips;
        int rc;
    } cases[] = {
        {"TM5R16", RT9492_ONLY, 0},     // VKP47_BOARD with echo-sounder support
        {"TM5R16", SGM41574_ONLY, -1},  // the SGM41574 has no such output
        {"TM5R08", RT9492_ONLY, -1},    // no echo sounder on this product
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hw) + " " + std::to_string(c.chips));
        unlink(Real("/host/i2c/i2c-2/0x53").c_str());
        unlink(Real("/host/i2c/i2c-2/0x6b").c_str());
        Board(c.hw, c.chips);
        Events88();
        int addr = c.chips == RT9492_ONLY ? CHARGE_ADDR_RT9492 : CHARGE_ADDR_SGM41574;
        std::vector<Reg> setup = c.chips == RT9492_ONLY ? kRt9492SetUp : kSgm41574SetUp;
        send_switch_event_msg(EVENT_ID_EXT_PWR_SUPPLY, 0, 0); // the last sent is "off"
        Events88();

        EXPECT_EQ(SetExternalPowerSupply_RT9492(1), c.rc);
        std::vector<Reg> on = setup;
        if (c.rc == 0) {
            for (Reg r : {Reg{0x12, 0x40}, Reg{0x13, 0x81}, Reg{0x0B, 0x03}, Reg{0x0C, 0x98}})
                on.push_back(r);
        }
        ExpectMap(addr, on);
        EXPECT_EQ(GetExtPowerSupplyStatus(), c.rc == 0 ? 1 : 0);
        EXPECT_EQ(Events88(), c.rc == 0 ? std::vector<int>{1} : std::vector<int>{});

        EXPECT_EQ(SetExternalPowerSupply_RT9492(0), c.rc);
        if (c.rc == 0)
            on.push_back({0x12, 0x00});
        ExpectMap(addr, on);
        EXPECT_EQ(GetExtPowerSupplyStatus(), 0);
        EXPECT_EQ(Events88(), c.rc == 0 ? std::vector<int>{0} : std::vector<int>{});
    }
}

// A write that fails leaves the status at what the chip has.
TEST_F(ChargerTest, ExternalOutputFailureReportsTheChipsState)
{
    Board("TM5R16");
    ASSERT_EQ(SetExternalPowerSupply_RT9492(1), 0);
    Events88();
    // The chip stops answering: it was left on.
    ASSERT_EQ(unlink(Real("/host/i2c/i2c-2/0x53").c_str()), 0);
    EXPECT_EQ(SetExternalPowerSupply_RT9492(0), -1);
    EXPECT_EQ(GetExtPowerSupplyStatus(), 1);
    EXPECT_EQ(Events88(), std::vector<int>{});
}

// The command threads, the supervisor, the link release and the stopping
// routines switch at once: after each round of simultaneous calls, status,
// register and last event agree.
TEST_F(ChargerTest, ConcurrentSwitchesKeepStatusRegisterAndEventTogether)
{
    Board("TM5R16");
    const int kThreads = 4, kRounds = 150;
    std::atomic<int> go{-1}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                while (go.load() < r)
                    std::this_thread::yield();
                SetExternalPowerSupply_RT9492((r + t) % 2);
                GetChargeState();
                done++;
            }
        });
    }
    int mismatches = 0;
    for (int r = 0; r < kRounds; r++) {
        go = r;
        while (done.load() < kThreads * (r + 1))
            std::this_thread::yield();
        int on = Map(CHARGE_ADDR_RT9492, 0x12) == 0x40 ? 1 : 0;
        mismatches += GetExtPowerSupplyStatus() != on || GetLastEventStatus(EVENT_ID_EXT_PWR_SUPPLY) != on;
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(mismatches, 0);
    DrainReplies();
}

} // namespace
