// A simulated unit for end-to-end tests: a laid-out device root, one
// pseudo-terminal per serial port held by the test, and the receiver binary.
#ifndef TESTS_SUPPORT_SIM_DEVICE_H
#define TESTS_SUPPORT_SIM_DEVICE_H

#include <map>
#include <string>

#include "simlib/layout.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "support/test_root.h"

class SimDeviceTest : public TestRoot {
public:
    using TestRoot::Logs;
    SimReceiver rx_;

protected:
    void SetUp() override;
    void TearDown() override;
    // Lays out the root (call again after changing layout_) and links the ports.
    void Layout();
    int StartReceiver();
    // Writes bytes to the far end of a port ("usb", "gnss1", "lemo", ...).
    void Send(const char *port, const std::string &bytes);
    std::string ReadUntil(const char *port, const std::string &needle, int ms);
    std::string ReadFor(const char *port, int ms);
    bool WaitFor(bool (*cond)(const SimDeviceTest *), int ms) const;
    SimLayout layout_;
    std::map<std::string, SimPty> ptys_;
};

#endif
