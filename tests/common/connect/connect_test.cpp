/*
 * Checks who owns the controller link and which device the shared serial port is switched to. The
 * link tests take and release the single connection slot, also from two threads at once. The port
 * and mode tests first identify a product, because the switch functions act according to its
 * radio, screen and board kind, and then read the result from the simulated GPIO lines or the
 * getters.
 */
#include "common/connect/connect.h"

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "protocol/hardware_protocol/gpio/gpio.h"
#include "common/time/timer.h"
#include "simlib/layout.h"
#include "support/product_id.h"
#include "support/test_root.h"

namespace {

class ConnectTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
    }
    // Identifies the unit as the product of a hardware version.
    void Identify(const char *hw)
    {
        ASSERT_EQ(InitSharedMemory(), 0);
        IdentifyProduct(hw);
        // A version without a row would leave the feature checks with no product behind them, so
        // the test stops here.
        ASSERT_NE(DevProductName(), nullptr);
    }
};

TEST_F(ConnectTest, FirstControllerLinkWins)
{
    ASSERT_EQ(GetConnectType(), CONNECT_TYPE_NULL);
    EXPECT_EQ(SetConnectType(CONNECT_TYPE_WIFI), 0);
    // A non-zero mark, so that a reset becomes visible: a refused disconnect keeps 1234, the
    // owner's disconnect clears it to 0.
    sounder_heartbeat_timer = 1234;
    EXPECT_EQ(SetConnectType(CONNECT_TYPE_BT), -1);
    EXPECT_EQ(SetDisConnectType(CONNECT_TYPE_BT), -1); // Wi-Fi keeps the link, nothing is reset
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_WIFI);
    EXPECT_EQ(sounder_heartbeat_timer.load(), 1234u);
    EXPECT_EQ(SetDisConnectType(CONNECT_TYPE_WIFI), 0);
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_NULL);
    EXPECT_EQ(sounder_heartbeat_timer.load(), 0u);
}

TEST_F(ConnectTest, TwoLinksAtOnceCannotBothWin)
{
    // The race window is short, so one round would prove little.
    for (int round = 0; round < 200; round++) {
        std::atomic<int> wins{0};
        std::thread a([&] { wins += SetConnectType(CONNECT_TYPE_WIFI) == 0; });
        std::thread b([&] { wins += SetConnectType(CONNECT_TYPE_BT) == 0; });
        a.join();
        b.join();
        ASSERT_EQ(wins.load(), 1);
        // Releases whichever type won, so the next round starts with a free slot.
        SetDisConnectType(GetConnectType());
    }
}

TEST_F(ConnectTest, SkipSilencesTheControllerLink)
{
    EXPECT_EQ(SetConnectType(CONNECT_TYPE_SKIP), 0);
    EXPECT_EQ(SetConnectType(CONNECT_TYPE_BT), -1);
    EXPECT_EQ(SendMsgToConnected("x", 1), -1);
    // Returns 0 but changes nothing, so a 0 alone does not prove that the requested type now holds
    // the link.
    EXPECT_EQ(SetConnectType(7), 0);
    EXPECT_EQ(GetConnectType(), CONNECT_TYPE_SKIP);
}

// The shared radio/screen-MCU port: sticky choices hold against plain switches.
TEST_F(ConnectTest, StickySwitchHoldsUntilReleased)
{
    Identify("TM5R08"); // radio and screen MCU
    ASSERT_TRUE(DevCheckRadio() && DevCheckLcd());
    Uart5SwitchConnect(USB_SER_RADIO, 1);
    EXPECT_EQ(SimGpioRead(root_, GPIO_SEL_MCU), 0);
    Uart5SwitchConnect(USB_SER_LCD, 0); // the supervisor's switch-back
    EXPECT_EQ(GpioGetUart5Connected(), USB_SER_RADIO);
    // Mode 2 switches and also ends the hold set by mode 1, so the plain switch back to the radio
    // below works again.
    Uart5SwitchConnect(USB_SER_LCD, 2);
    EXPECT_EQ(GpioGetUart5Connected(), USB_SER_LCD);
    Uart5SwitchConnect(USB_SER_RADIO, 0);
    EXPECT_EQ(GpioGetUart5Connected(), USB_SER_RADIO);
    Uart5SwitchConnect(USB_SER_GNSS, 1); // not a device of this port
    EXPECT_EQ(GpioGetUart5Connected(), USB_SER_RADIO);
}

TEST_F(ConnectTest, OneDeviceProductsKeepTheLineOnIt)
{
    Identify("P31"); // radio, no screen MCU
    // Starts from the opposite level, so the 0 below shows that the request for the absent screen
    // drove the line to the radio.
    ASSERT_EQ(set_gpio_level(GPIO_SEL_MCU, 1), 0);
    Uart5SwitchConnect(USB_SER_LCD, 1);
    EXPECT_EQ(SimGpioRead(root_, GPIO_SEL_MCU), 0);
}

TEST_F(ConnectTest, ReceiverModeChangesOnlyOnTheScreenBoard)
{
    Identify("TM5R08");
    SetReceiverModeType(RECEIVER_NORMAL_MODE);
    EXPECT_EQ(GetReceiverModeType(), RECEIVER_TOOL_MODE);
    Identify("P77");
    SetReceiverModeType(RECEIVER_NORMAL_MODE);
    EXPECT_EQ(GetReceiverModeType(), RECEIVER_NORMAL_MODE);
}

} // namespace
