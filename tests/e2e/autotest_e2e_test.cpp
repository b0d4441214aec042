// The factory self test run from the USB service port of a running unit.
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "support/sim_device.h"

namespace {

class AutoTestE2E : public SimDeviceTest {};

TEST_F(AutoTestE2E, ServicePortRunsTheReport)
{
    ASSERT_EQ(StartReceiver(), 0);
    const std::string com2 = "com com2 921600\r\ncom com2 921600\r\nsaveconfig\r\n";
    ASSERT_NE(ReadUntil("gnss1", com2 + com2, 5000).find(com2 + com2), std::string::npos);
    ReadFor("usb", 300);

    // Refused with its text until the unit has finished starting.
    std::string out;
    for (int i = 0; i < 20 && out.find("Auto test start.\r\n") == std::string::npos; i++) {
        Send("usb", "log autotest\r\n");
        out = ReadUntil("usb", "Auto test start.\r\n", 1500);
    }
    size_t start = out.find("Auto test start.\r\n");
    ASSERT_NE(start, std::string::npos) << out;
    out = out.substr(start);
    Send("usb", "log autotest\r\n");
    out += ReadUntil("usb", "Auto test done.\r\n", 40000);
    EXPECT_NE(out.find("Auto test is running! Please try again later!\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Auto test start.\r\n", 1), std::string::npos) << out; // one run only
    for (const char *t : {"3.GNSS:\r\n", "4.EMMC:\r\n", "/dev/mmcblk0p9  7.3G  100M  7.2G   2% /mnt/mmc/mmcblk0\n",
                          "Charge state detecting...\r\n", "Auto test done.\r\n"})
        EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;

    std::vector<std::string> emmc;
    for (const std::string &c : HostCommandLog())
        if (c == "mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0/" || c == "df -h" || c == "umount -lf /dev/mmcblk0p9")
            emmc.push_back(c);
    EXPECT_EQ(emmc, (std::vector<std::string>{"mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0/", "df -h",
                                              "umount -lf /dev/mmcblk0p9",
                                              "mount /dev/mmcblk0p9 /mnt/mmc/mmcblk0/"}));
}

} // namespace
