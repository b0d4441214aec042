#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "analysis/orderanalysis/orderanalysis.h"
#include "analysis/orderanalysis/settingsorder.h"
#include "common/connect/connect.h"
#include "common/gpioctrl/gpioctrl.h"
#include "common/message/frame_check.h"
#include "common/message/stateevent.h"
#include "common/time/timer.h"
#include "module/battery/battery.h"
#include "module/battery/power_fixture.h"
#include "module/sounder/sounder.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/unit_port.h"
#include "support/wait.h"

namespace {

// The charger models on bus 2, a Bluetooth controller and the LEMO port as
// a pseudo-terminal.
class ExtPowerOrderTest : public PowerTest {
protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        SetConnectType(CONNECT_TYPE_BT);
        ASSERT_EQ(OpenUnitPort(&lemo_, root_, LEMO_UART_DEV, &LemoRadioCOM1Info, 115200), 0);
        DrainReplies();
    }
    void TearDown() override
    {
        StopSounderProbe();
        CloseUnitPort(&lemo_, &LemoRadioCOM1Info);
        SetDisConnectType(CONNECT_TYPE_BT);
        DrainReplies();
        PowerTest::TearDown();
    }
    static void Run(const char *text)
    {
        std::vector<char> line(text, text + strlen(text) + 1);
        OrderAnalysis(line.data(), (int)strlen(text), SOURCE_BT);
    }
    // Status events (id, status) among the replies since the last call.
    static std::vector<std::pair<int, int>> Events()
    {
        std::vector<std::pair<int, int>> out;
        for (const std::string &f : DrainReplies()) {
            if (f.size() < 36 || (uint8_t)f[4] != 0x28 || (uint8_t)f[5] != 0x05)
                continue;
            for (int i = 0; i < (uint8_t)f[28]; i++)
                out.push_back({(uint8_t)f[29 + 3 * i], (int8_t)f[30 + 3 * i]});
        }
        return out;
    }
    static size_t Count(const std::string &text, const char *what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    SimPty lemo_;
};

const std::pair<int, int> kOn88{EVENT_ID_EXT_PWR_SUPPLY, 1};
const std::pair<int, int> kOff88{EVENT_ID_EXT_PWR_SUPPLY, 0};
const std::pair<int, int> kType87{EVENT_ID_SOUNDER_TYPE, 0};

TEST_F(ExtPowerOrderTest, SupplyOnProbesTheLemoPortUntilOff)
{
    Board("TM5R16");
    Run("SET EXTERNAL POWER SUPPLY ON\r\n");
    EXPECT_EQ(Map(CHARGE_ADDR_RT9492, 0x12), 0x40);
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{kOn88}));
    EXPECT_EQ(SounderProbeRunning(), 1);
    // Both queries at once, then again a second later.
    std::string first = SimReadUntil(lemo_.master, SOUNDER_QUERY_SIC, 500);
    EXPECT_EQ(first, SOUNDER_QUERY_SONAR SOUNDER_QUERY_SIC);
    std::string second = SimReadUntil(lemo_.master, SOUNDER_QUERY_SIC, 1500);
    EXPECT_EQ(second, SOUNDER_QUERY_SONAR SOUNDER_QUERY_SIC);

    // A repeated "on" starts no second thread: still one pair a second.
    Run("set external power supply on\r\n");
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{})); // no change to report
    std::string more = SimReadFor(lemo_.master, 2300);
    EXPECT_LE(Count(more, SOUNDER_QUERY_SONAR), 3u);
    EXPECT_EQ(Count(more, SOUNDER_QUERY_SONAR), Count(more, SOUNDER_QUERY_SIC));

    send_switch_event_msg(EVENT_ID_SOUNDER_TYPE, 0x55, 0); // so a type 0 shows as sent
    Events();
    Run("set external power supply off\r\n");
    EXPECT_EQ(Map(CHARGE_ADDR_RT9492, 0x12), 0x00);
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{kOff88, kType87}));
    EXPECT_EQ(SounderProbeRunning(), 0); // gone before the handler returns
    SimReadFor(lemo_.master, 50);
    EXPECT_EQ(SimReadFor(lemo_.master, 1300), "");
}

// The keep-alive and the link release switch the supply off without the
// command: the thread sees it at its next round and ends without a query.
TEST_F(ExtPowerOrderTest, ProbeEndsWhenTheSupplyGoesOffElsewhere)
{
    Board("TM5R16");
    Run("set external power supply on\r\n");
    ASSERT_EQ(SimReadUntil(lemo_.master, SOUNDER_QUERY_SIC, 500), SOUNDER_QUERY_SONAR SOUNDER_QUERY_SIC);
    ASSERT_EQ(SetExternalPowerSupply_RT9492(0), 0);
    EXPECT_TRUE(WaitUntil([] { return SounderProbeRunning() == 0; }, 2000));
    EXPECT_EQ(SimReadFor(lemo_.master, 200), "");
    // And a new "on" probes again.
    Run("set external power supply on\r\n");
    EXPECT_EQ(SimReadUntil(lemo_.master, SOUNDER_QUERY_SIC, 500), SOUNDER_QUERY_SONAR SOUNDER_QUERY_SIC);
}

TEST_F(ExtPowerOrderTest, RefusedWithoutTheOutput)
{
    struct Case {
        const char *hw;
        ChipSet chips;
    } cases[] = {
        {"TM5R16", SGM41574_ONLY}, // the SGM41574 has no such output
        {"TM5R08", RT9492_ONLY},   // no echo sounder on this product
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hw);
        unlink(Real("/host/i2c/i2c-2/0x53").c_str());
        unlink(Real("/host/i2c/i2c-2/0x6b").c_str());
        Board(c.hw, c.chips);
        DrainReplies();
        for (const char *line : {"set external power supply on\r\n", "set external power supply off\r\n"}) {
            SCOPED_TRACE(line);
            Run(line);
            EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{}));
            EXPECT_EQ(SounderProbeRunning(), 0);
        }
        EXPECT_EQ(SimReadFor(lemo_.master, 200), "");
        if (c.chips == RT9492_ONLY) {
            EXPECT_EQ(Map(CHARGE_ADDR_RT9492, 0x12), MAP_FILL);
        }
    }
    // Neither on nor off: nothing.
    Board("TM5R16");
    DrainReplies();
    Run("set external power supply maybe\r\n");
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{}));
    EXPECT_EQ(Map(CHARGE_ADDR_RT9492, 0x12), MAP_FILL);
}

// The supervisor's keep-alive: a minute after the last "on" with no sounder
// heard, the output goes off and the detection ends with it.
TEST_F(ExtPowerOrderTest, KeepAliveSwitchesTheSupplyOffAfterAMinute)
{
    const TimerRow_S *row = nullptr;
    for (int i = 0; i < G_TimerTableRows; i++)
        if (G_TimerTable[i].timer == &sounder_heartbeat_timer)
            row = &G_TimerTable[i];
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->period, 60000u);
    Board("TM5R16");
    SetLine(GPIO_GNSS_ON_DET, 0); // powered: the row runs
    g_timer = 5000;
    Run("set external power supply on\r\n");
    ASSERT_EQ(SimReadUntil(lemo_.master, SOUNDER_QUERY_SIC, 500), SOUNDER_QUERY_SONAR SOUNDER_QUERY_SIC);
    Events();
    g_timer = 5000 + 59900;
    TimerControlPassTable(row, 1);
    EXPECT_EQ(Map(CHARGE_ADDR_RT9492, 0x12), 0x40);
    g_timer = 5000 + 60000;
    TimerControlPassTable(row, 1);
    EXPECT_EQ(Map(CHARGE_ADDR_RT9492, 0x12), 0x00);
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{kOff88}));
    EXPECT_EQ(sounder_heartbeat_timer.load(), 0u);
    EXPECT_TRUE(WaitUntil([] { return SounderProbeRunning() == 0; }, 2000));
    SimReadFor(lemo_.master, 50);
    EXPECT_EQ(SimReadFor(lemo_.master, 1300), "");
}

} // namespace
