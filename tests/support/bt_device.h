// A simulated unit whose Bluetooth service runs on a private D-Bus with the
// BlueZ stand-in, and phones that connect to its SPP profile with one end
// of a socket pair.
#ifndef TESTS_SUPPORT_BT_DEVICE_H
#define TESTS_SUPPORT_BT_DEVICE_H

#include <string>
#include <vector>

#include "simlib/sim_bus.h"
#include "support/peer_io.h"
#include "support/sim_device.h"

class BtDeviceTest : public SimDeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the receiver on the private bus and waits for its bus name. 0 or -1.
    int StartReceiverOnBus();
    // A phone connecting: AuthorizeService, then NewConnection with one end
    // of a socket pair (retried while the service is still registering).
    // The phone's end, or -1 with *err set to the error name.
    int ConnectPhone(std::string *err);
    SimBus bus_;
    std::string receiver_; // its unique bus name
    std::vector<int> phones_;
};

#endif
