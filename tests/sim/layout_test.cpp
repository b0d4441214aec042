/*
 * Builds the simulated device's file tree with SimLayoutDevice and checks what a receiver would
 * find in it. The tests mostly work by laying out the same root more than once, changing fields of
 * a SimLayout in between, because a new layout must both write its own state and clear what the
 * previous one left. State is read back as plain files, through the GPIO helpers, or through
 * PlatRun, which answers from the rules under /host. Two cases go further and start a real
 * receiver on the tree, or check the screen board's assets.
 */
#include "simlib/layout.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/host/host.h"
#include "platform/platform.h"
#include "simlib/util.h"
#include "support/sim_device.h"
#include "support/test_root.h"

class SimLayoutTest : public TestRoot {
protected:
    // Returns a fresh object with default fields except the root, so a test that needs several
    // layouts keeps its own copy and changes that.
    SimLayout Layout() const
    {
        SimLayout l;
        l.root = root_;
        return l;
    }
    // PlatRun needs a null-terminated argv; the vector is taken by value so the terminator stays
    // local. Status 0 is required, so a command that matches nothing must still succeed with empty
    // output, as mountpoint does for /somewhere.
    std::string Run(std::vector<const char *> argv) const
    {
        argv.push_back(nullptr);
        char out[2048];
        EXPECT_EQ(PlatRun(argv.data(), out, sizeof(out)), 0);
        return out;
    }
};

// nftw hands its callback no user pointer, so the map travels through this static. It points at a
// local of Snapshot and is valid only during that walk.
static std::map<std::string, std::string> *s_snapshot;

// Folds content and mode into one string, so a changed permission shows up as well as a changed
// byte: "0\n" with mode 0100644 becomes "0\n#33188". Returning 0 keeps the walk going.
static int TakeOne(const char *path, const struct stat *st, int type, struct FTW *)
{
    (*s_snapshot)[path] = type == FTW_F ? ReadWholeFile(path) + "#" + std::to_string(st->st_mode) : "dir";
    return 0;
}

static std::map<std::string, std::string> Snapshot(const std::string &root)
{
    std::map<std::string, std::string> snap;
    s_snapshot = &snap;
    // FTW_PHYS reports symbolic links themselves instead of following them out of the tree; 16
    // limits the directories held open at once.
    nftw(root.c_str(), TakeOne, 16, FTW_PHYS);
    return snap;
}

TEST_F(SimLayoutTest, IdempotentAndShadowOnlyWhenProvisioned)
{
    SimLayout l = Layout();
    ASSERT_EQ(SimLayoutDevice(l), 0);
    auto first = Snapshot(root_);
    ASSERT_EQ(SimLayoutDevice(l), 0);
    EXPECT_EQ(Snapshot(root_), first);
    EXPECT_EQ(ReadFile("/app/shadow.txt"), "{\"DeviceInfo\":{\"SN\":\"SIM000001\",\"HW\":\"TM5R08V1.0\"}}");
    for (const char *dir : {"/userdata/bin", "/userdata/ftp", "/userdata/upgrade", "/mnt/mmc/mmcblk0", "/dev"})
        EXPECT_EQ(access(Real(dir).c_str(), X_OK), 0) << dir;

    // The receiver leaves the file read-only; a new layout still replaces it.
    ASSERT_EQ(chmod(Real("/app/shadow.txt").c_str(), 0444), 0);
    // The quote in the serial number must come out escaped, or the file would no longer be valid
    // JSON.
    l.sn = "AB\"C";
    l.hw = "P77";
    ASSERT_EQ(SimLayoutDevice(l), 0);
    EXPECT_EQ(ReadFile("/app/shadow.txt"), "{\"DeviceInfo\":{\"SN\":\"AB\\\"C\",\"HW\":\"P77\"}}");

    // Turning provisioning off has to delete the file written above, and the second run must
    // succeed with nothing left to delete.
    l.provisioned = false;
    ASSERT_EQ(SimLayoutDevice(l), 0);
    EXPECT_NE(access(Real("/app/shadow.txt").c_str(), F_OK), 0);
    ASSERT_EQ(SimLayoutDevice(l), 0);
}

// The supply check needs a raw reading of at least 117, since 117 * 30 + 510 = 4020 while 116
// gives 3990.
TEST_F(SimLayoutTest, PowerOnLevels)
{
    SimLayout l = Layout();
    ASSERT_EQ(SimLayoutDevice(l), 0);
    const struct {
        int line, level;
    } idle[] = {{80, 0}, {84, 1}, {85, 1}, {117, 0}, {52, 0}, {89, 0}};
    for (const auto &c : idle)
        EXPECT_EQ(SimGpioRead(root_, c.line), c.level) << c.line;
    EXPECT_EQ(ReadFile("/sys/class/gpio/gpio84/direction"), "in\n");
    EXPECT_EQ(ReadFile("/sys/class/pwm/pwmchip1/pwm0/polarity"), "normal\n");
    EXPECT_EQ(ReadFile("/sys/class/android_usb/android0/state"), "CONFIGURED\n");
    // A supply above 4000 mV: raw * 30 + 510.
    EXPECT_GT(atoi(ReadFile("/sys/bus/iio/devices/iio:device0/in_voltage5_raw").c_str()) * 30 + 510, 4000);

    l.charging_only = true;
    ASSERT_EQ(SimLayoutDevice(l), 0);
    EXPECT_EQ(SimGpioRead(root_, 80), 1);
    ASSERT_EQ(SimGpioWrite(root_, 84, 0), 0);
    EXPECT_EQ(ReadFile("/sys/class/gpio/gpio84/value"), "0\n");
    EXPECT_EQ(SimGpioWrite(root_, 84, 2), -1);
}

// The power start state: files a receiver keeps open change on their inode,
// the fitted chips have maps (with empty write logs), the others none.
TEST_F(SimLayoutTest, PowerStartState)
{
    SimLayout l = Layout();
    ASSERT_EQ(SimLayoutDevice(l), 0);
    const std::string cap = Real(SIM_CAPACITY_PATH);
    // Opened before the second layout on purpose: the pread below sees the new capacity only if
    // the file is rewritten in place, as a replaced file would leave this descriptor on the old
    // inode.
    int held = open(cap.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    const std::string rt = SimI2cMapPath(root_, "i2c-2", 0x53), sgm = SimI2cMapPath(root_, "i2c-2", 0x6b),
                      mag = SimI2cMapPath(root_, "i2c-4", 0x0c);
    EXPECT_EQ(ReadWholeFile(rt).size(), 256u);
    // The top three bits hold the value, so 3 means a byte from 0x60 to 0x7f. The cast stops a
    // signed char from shifting in ones.
    EXPECT_EQ((uint8_t)ReadWholeFile(rt)[0x1c] >> 5, 3); // charging from the PC
    EXPECT_EQ(ReadWholeFile(mag)[0], 0x08);
    EXPECT_NE(access(sgm.c_str(), F_OK), 0);
    // A non-empty log shows that removing a chip's map takes its log along.
    ASSERT_EQ(SimWriteFile(rt + ".log", "1 W 0x03 00 28\n"), 0);

    l.supply = SIM_SUPPLY_NONE;
    l.capacity = 100;
    l.charger = SIM_CHARGER_SGM41574;
    l.magnetometer = false;
    ASSERT_EQ(SimLayoutDevice(l), 0);
    char buf[16] = {0};
    ASSERT_GT(pread(held, buf, sizeof(buf) - 1, 0), 0);
    EXPECT_STREQ(buf, "100\n");
    close(held);
    EXPECT_EQ(ReadFile(SIM_ADC_PATH), "0\n");
    EXPECT_EQ(ReadFile(SIM_USB_STATE_PATH), "DISCONNECTED\n");
    EXPECT_EQ(ReadFile(SIM_GAUGE_STATUS_PATH), "Discharging\n");
    EXPECT_NE(access(rt.c_str(), F_OK), 0);
    EXPECT_NE(access((rt + ".log").c_str(), F_OK), 0);
    EXPECT_NE(access(mag.c_str(), F_OK), 0);
    EXPECT_EQ((uint8_t)ReadWholeFile(sgm)[0x1c] >> 5, 0); // no supply
    EXPECT_EQ(ReadWholeFile(sgm + ".log"), "");
}

TEST_F(SimLayoutTest, RulesAnswerThroughThePlatformAndKeepAddedOnes)
{
    ASSERT_EQ(SimLayoutDevice(Layout()), 0);
    EXPECT_NE(Run({"hciconfig"}).find("\tBD Address: 00:11:22:33:44:55 "), std::string::npos);
    EXPECT_EQ(Run({"mountpoint", "/mnt/mmc/mmcblk0/"}), "/mnt/mmc/mmcblk0/ is a mountpoint\n");
    EXPECT_EQ(Run({"mountpoint", "/somewhere"}), "");
    EXPECT_NE(Run({"df"}).find("/dev/mmcblk0p9 "), std::string::npos);

    // A rule added by a test must win over the laid-out one and survive the next layout, which
    // rewrites only its own block.
    ASSERT_EQ(HostScriptCommand("hciconfig", 0, "BD Address: AA:BB:CC:DD:EE:FF"), 0);
    ASSERT_EQ(SimLayoutDevice(Layout()), 0);
    EXPECT_EQ(Run({"hciconfig"}), "BD Address: AA:BB:CC:DD:EE:FF");
    std::string rules = ReadFile("/host/commands.rules");
    // First and last position being equal means a repeated layout did not add a second block.
    EXPECT_EQ(rules.find(SIM_RULES_BEGIN), rules.rfind(SIM_RULES_BEGIN));
}

// The receiver on a laid-out root writes where the unit's image has folders
// it does not create itself.
class SimLayoutReceiverTest : public SimDeviceTest {};

TEST_F(SimLayoutReceiverTest, SetAdbWritesTheUsbGadgetChoice)
{
    ASSERT_EQ(StartReceiver(), 0);
    // The receiver sends this block twice on gnss1 while starting; waiting for both puts the
    // commands below after that point.
    const std::string com2 = "com com2 921600\r\ncom com2 921600\r\nsaveconfig\r\n";
    ASSERT_NE(ReadUntil("gnss1", com2 + com2, 5000).find(com2 + com2), std::string::npos);
    const struct {
        const char *line, *config;
    } cases[] = {
        {"set adb on\r\n", "usb_adb_en\nusb_acm_en\nusb_ums_en\nums_block=/dev/mmcblk0p9\n"},
        {"set adb off\r\n", "usb_acm_en\nusb_ums_en\nums_block=/dev/mmcblk0p9\n"},
    };
    for (const auto &c : cases) {
        Send("usb", c.line);
        std::string got;
        // The file is written some time after the command is sent, so it is polled every 50 ms for
        // up to 3 s.
        for (uint64_t end = SimNowMs() + 3000; SimNowMs() < end && got != c.config; SimSleepMs(50))
            got = ReadWholeFile(Real("/etc/init.d/.usb_config"));
        EXPECT_EQ(got, c.config) << c.line;
    }
}

// Compares the eight-byte PNG signature; an empty or shorter string is simply not equal.
static bool IsPng(const std::string &bytes)
{
    return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

// The screen board gets the fonts its pages load, the icons they name and
// the live view; a unit without a screen gets none of them.
TEST_F(SimLayoutTest, ScreenBoardFontsIconsAndLiveView)
{
    struct Case {
        const char *hw;
        bool screen;
    } cases[] = {{"TM5R13V1.0", true}, {"TM5R09V1.0", false}};
    for (const Case &c : cases) {
        SimLayout l = Layout();
        l.hw = c.hw;
        ASSERT_EQ(SimLayoutDevice(l), 0) << c.hw;
        EXPECT_EQ(access(Real("/host/ui/live").c_str(), F_OK) == 0, c.screen) << c.hw;
        for (const char *font : {"/app/icon/simsun.ttc", "/app/icon/bigblack.ttf"})
            EXPECT_EQ(ReadFile(font).size() > 1000000, c.screen) << c.hw << " " << font;
        for (const char *icon : {"sat.png", "Devinfo.png", "battery_low.png", "laser_eye.png", "target2.png"})
            EXPECT_EQ(IsPng(ReadFile((std::string("/app/icon/") + icon).c_str())), c.screen) << c.hw << " " << icon;
        // Both cases share one root, so the icons and fonts are removed here or the board without
        // a screen would find them. The live view is left in place, so the next layout has to
        // remove it itself.
        if (c.screen)
            RemoveTree(Real("/app/icon"));
    }
}
