// The receiver binary watching its power on a simulated device whose supply,
// gadget state and fuel gauge the test changes in place, as the drivers do.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/host/host.h"
#include "support/sim_device.h"

namespace {

#define ADC_FILE "/sys/bus/iio/devices/iio:device0/in_voltage5_raw"
#define STATE_FILE "/sys/class/android_usb/android0/state"
#define UDC_FILE "/sys/kernel/config/usb_gadget/rockchip/UDC"
#define CAPACITY_FILE "/sys/devices/platform/ff400000.i2c/i2c-2/2-0064/power_supply/cw221X-bat/capacity"

class PowerE2E : public SimDeviceTest {
protected:
    void SetUp() override
    {
        SimDeviceTest::SetUp();
        WriteFile("/host/i2c/i2c-2/0x53", std::string(256, '\0')); // an RT9492
    }
    void StartAndSettle()
    {
        ASSERT_EQ(StartReceiver(), 0);
        const std::string com2 = "com com2 921600\r\ncom com2 921600\r\nsaveconfig\r\n";
        ASSERT_NE(ReadUntil("gnss1", com2 + com2, 5000).find(com2 + com2), std::string::npos);
        ReadFor("usb", 300);
    }
    // The receiver keeps these files open: same inode, new text.
    void Rewrite(const char *unit_path, const std::string &text)
    {
        FILE *f = fopen(Real(unit_path).c_str(), "r+");
        ASSERT_NE(f, nullptr) << unit_path;
        fwrite(text.data(), 1, text.size(), f);
        fflush(f);
        ASSERT_EQ(ftruncate(fileno(f), (off_t)text.size()), 0);
        fclose(f);
    }
    bool Answers(int ms)
    {
        Send("usb", "log connect state\r\n");
        return ReadUntil("usb", "No connect.\r\n", ms).find("No connect.\r\n") != std::string::npos;
    }
    bool Until(const std::function<bool()> &cond, int ms)
    {
        auto t0 = std::chrono::steady_clock::now();
        while (!cond() && Since(t0) * 1000 < ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return cond();
    }
    static double Since(std::chrono::steady_clock::time_point t0)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

// Pulled: the service port closes and the gadget is reset. A PC plugged
// again gets the port back about a second after it configured the gadget.
TEST_F(PowerE2E, SupplyPulledAndAPcPluggedAgain)
{
    StartAndSettle();
    ASSERT_TRUE(Answers(3000));
    // The handshake with the PC at start has settled on the 5 V current.
    ASSERT_TRUE(Until([] { return HostI2cGetRegister("/dev/i2c-2", 0x53, 0x04) == 0x50; }, 5000));
    ASSERT_EQ(HostI2cSetRegister("/dev/i2c-2", 0x53, 0x04, 0), 0);

    Rewrite(ADC_FILE, "0\n");
    Rewrite(STATE_FILE, "DISCONNECTED\n");
    EXPECT_TRUE(Until([this] { return ReadFile(UDC_FILE) == "none"; }, 3000)) << ReadFile(UDC_FILE);
    EXPECT_FALSE(Answers(500));
    EXPECT_EQ(SimGpioRead(root_, 88), 0); // USB lines on OTG

    // The system binds the gadget again; the PC enumerates and configures it.
    Rewrite(UDC_FILE, "ffd00000.dwc3\n");
    Rewrite(ADC_FILE, "150\n");
    Rewrite(STATE_FILE, "CONNECTED\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Rewrite(STATE_FILE, "CONFIGURED\n");
    auto t0 = std::chrono::steady_clock::now();
    bool back = false;
    while (!back && Since(t0) < 8)
        back = Answers(300);
    EXPECT_TRUE(back);
    EXPECT_GE(Since(t0), 0.9);
    // The handshake with a PC: no detect pulses, the 5 V current.
    EXPECT_TRUE(Until([] { return HostI2cGetRegister("/dev/i2c-2", 0x53, 0x04) == 0x50; }, 5000));
    EXPECT_EQ(SimGpioRead(root_, 56), 0);
    std::string log = Logs();
    EXPECT_NE(log.find("reset UDC\r\n-------------------close usb vritual uart\r\n"), std::string::npos);
    EXPECT_NE(log.find("-------------------open usb vritual uart fd = "), std::string::npos);
    EXPECT_TRUE(rx_.Running());
}

// At 1 % on a supply the unit stays on; pulled, it switches itself off.
TEST_F(PowerE2E, LowBatterySwitchesOffOnlyOnBattery)
{
    StartAndSettle();
    Rewrite(CAPACITY_FILE, "1\n");
    // The monitor acts once the start pattern has played.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_TRUE(HostStopLog().empty());
    EXPECT_TRUE(rx_.Running());

    Rewrite(ADC_FILE, "0\n");
    EXPECT_TRUE(Until([] { return !HostStopLog().empty(); }, 30000));
    EXPECT_EQ(HostStopLog(), std::vector<std::string>{"poweroff"});
    EXPECT_EQ(SimGpioRead(root_, 81), 1); // the power cut
    EXPECT_NE(Logs().find("battery low, system close !!!\r\n"), std::string::npos);
}

} // namespace
