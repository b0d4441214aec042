// A unit identified as one product, with its USB service port and the
// board's data port on pseudo-terminals and a Bluetooth controller
// connected, for the fusion set-up and the INS commands.
#ifndef TESTS_MODULE_INSRTK_INS_UNIT_H
#define TESTS_MODULE_INSRTK_INS_UNIT_H

#include <string>
#include <utility>
#include <vector>

#include "analysis/orderanalysis/orderanalysis.h"
#include "module/insrtk/DR_IF.h"
#include "simlib/pty.h"
#include "support/test_root.h"

// The rod length the unit is configured with (ENTRY_ANTHEIGHT, mm).
#define INS_UNIT_ROD_MM 1750

class InsUnitTest : public TestRoot {
protected:
    void SetUp() override;
    void TearDown() override;
    // Identifies the product (hardware version hw) with the rod of
    // INS_UNIT_ROD_MM; camera >= 0 replaces the product's camera bits.
    void Product(const char *hw, int camera = -1);
    // The line through the command table as the USB service port hands it.
    static void Run(const std::string &text, Source_E source = SOURCE_PC);
    // What the USB service port printed within ms, the interpreter's
    // acceptance of each line left out.
    std::string Usb(int ms = 150);
    // What reached the board's data port within ms.
    std::string DataPort(int ms = 150);
    // Status events (id, status) the controller got since the last call.
    static std::vector<std::pair<int, int>> Events();
    // One IMU sample through the stand-in: its state out.
    static NAVI_STATE_OUT Step();
    // File mode bits at a unit path, -1 when missing.
    int Mode(const char *unit_path) const;
    SimPty usb_, data_;
};

#endif
