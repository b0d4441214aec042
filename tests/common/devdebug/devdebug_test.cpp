/*
 * Checks where debug text goes and how the debug switches are looked up. The first fixture opens
 * the USB and Lemo ports on pseudo terminals and reads what DebugInfo sent to each; the switch
 * test works on the global table through its getter and setter.
 */
#include "common/devdebug/devdebug.h"

#include <unistd.h>

#include <string>

#include "module/sounder/sounder.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

class DebugOutputTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
        ASSERT_EQ(OpenUnitPort(&lemo_, root_, "/dev/ttyS2", &LemoRadioCOM1Info, 115200), 0);
    }
    void TearDown() override
    {
        // Both ports are closed before the base class tears down the root they were opened under.
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        CloseUnitPort(&lemo_, &LemoRadioCOM1Info);
        TestRoot::TearDown();
    }
    SimPty usb_, lemo_;
};

TEST_F(DebugOutputTest, TextReachesUsbAndLemo)
{
    DebugInfo("Connect State:%d\r\n", 0);
    EXPECT_EQ(SimReadFor(usb_.master, 200), "Connect State:0\r\n");
    EXPECT_EQ(SimReadFor(lemo_.master, 200), "Connect State:0\r\n");
}

TEST_F(DebugOutputTest, EchoSounderKeepsTheLemoPort)
{
    SetSounderType(SOUNDER_HZTC);
    DebugInfo("abc");
    EXPECT_EQ(SimReadFor(usb_.master, 200), "abc");
    // With the echo sounder selected, debug text on this port would mix with its data.
    EXPECT_EQ(SimReadFor(lemo_.master, 200), "");
}

// The switches are process state: the case starts from the table at start.
using DebugSwitch = TestRoot;

TEST_F(DebugSwitch, TableRowsAndTheMissingId)
{
    EXPECT_EQ(DebugSwitchStateGet(Verify_Test), DebugOn);
    for (int id = 1; id <= 18; id++)
        EXPECT_EQ(DebugSwitchStateGet(id), DebugOff) << id;
    DebugSwitchStateSet(D_INSRTK_RAW, DebugOn); // no row: nothing changes
    // Walks the rows instead of the ids, so a write that landed in a wrong row would show; only
    // row 0 starts switched on.
    for (int i = 0; i < DEBUG_SWITCH_ROWS; i++)
        EXPECT_EQ(G_DebugBuf[i].DebugSWState, i == 0 ? DebugOn : DebugOff);
    EXPECT_EQ(DebugSwitchStateGet(D_INSRTK_RAW), DebugOff);
    DebugSwitchStateSet(D_Lcd, DebugOn);
    EXPECT_EQ(DebugSwitchStateGet(D_Lcd), DebugOn);
    // The setter must reach the row itself, here index 17, not just a value the getter reports.
    EXPECT_EQ(G_DebugBuf[17].DebugSWState, DebugOn);
}

} // namespace
