/*
 * Gives a test a laid-out device root whose serial ports are pseudo-terminals. The test reads and
 * writes the master ends, kept by port name in ptys_, while links under the root lead the receiver
 * to the other ends. Layout must have run before StartReceiver.
 */
#include "support/sim_device.h"


#include <chrono>
#include <thread>

#include "simlib/devices.h"

void SimDeviceTest::SetUp()
{
    TestRoot::SetUp();
    layout_.root = root_;
    Layout();
}

void SimDeviceTest::TearDown()
{
    // The receiver stops first, while its ports and root still exist.
    rx_.Stop();
    for (auto &p : ptys_)
        SimPtyClose(&p.second);
    TestRoot::TearDown();
}

void SimDeviceTest::Layout()
{
    ASSERT_EQ(SimLayoutDevice(layout_), 0);
    for (int i = 0; i < g_SimSerialDeviceCount; i++) {
        const SimSerialDevice &d = g_SimSerialDevices[i];
        // A repeated Layout keeps the terminals already open and only links them again.
        if (ptys_.count(d.name) == 0) {
            ASSERT_EQ(SimPtyOpen(&ptys_[d.name]), 0);
        }
        ASSERT_EQ(SimPtyLink(ptys_[d.name], root_, d.unit_path), 0);
    }
}

int SimDeviceTest::StartReceiver()
{
    return rx_.Start(RECEIVER_BIN, root_);
}

void SimDeviceTest::Send(const char *port, const std::string &bytes)
{
    ASSERT_EQ(SimWriteAll(ptys_[port].master, bytes.data(), bytes.size()), 0);
}

std::string SimDeviceTest::ReadUntil(const char *port, const std::string &needle, int ms)
{
    return SimReadUntil(ptys_[port].master, needle, ms);
}

std::string SimDeviceTest::ReadFor(const char *port, int ms)
{
    return SimReadFor(ptys_[port].master, ms);
}

bool SimDeviceTest::WaitFor(bool (*cond)(const SimDeviceTest *), int ms) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond(this))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A last look after the deadline catches a condition met during the final sleep.
    return cond(this);
}
