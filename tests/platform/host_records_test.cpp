// What the host platform records for tests and the simulators: every write
// to a GPIO or PWM attribute in host/outputs.log, every I2C write message in
// the device's write log, and the map lock that keeps a simulator's update
// and a combined transfer apart.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <linux/i2c.h>

#include "platform/host/host.h"
#include "platform/platform.h"
#include "protocol/hardware_protocol/gpio/gpio.h"
#include "protocol/hardware_protocol/i2c/i2c.h"
#include "simlib/i2c_map.h"
#include "simlib/layout.h"
#include "support/test_root.h"

namespace {

class HostRecordsTest : public TestRoot {
protected:
    void TearDown() override
    {
        HostSetOutputLogLimit(0);
        TestRoot::TearDown();
    }
};

struct OutLine {
    unsigned long long ms;
    std::string path, text;
};

static OutLine Parse(const std::string &l)
{
    OutLine o = {0, "", ""};
    char path[128];
    int used = 0;
    if (sscanf(l.c_str(), "%llu %127s %n", &o.ms, path, &used) >= 2) {
        o.path = path;
        o.text = l.substr((size_t)used);
    }
    return o;
}

static uint64_t s_fake_ms = 0;
static uint64_t FakeMs(void)
{
    return s_fake_ms;
}

TEST_F(HostRecordsTest, EveryOutputWriteIsRecordedWithItsTime)
{
    ASSERT_EQ(LayOutDevice(), 0);
    // A 1 ms pulse, as the GNSS reset is driven.
    ASSERT_EQ(set_gpio_level(55, 1), 0);
    PlatSleepMs(1);
    ASSERT_EQ(set_gpio_level(55, 0), 0);
    ASSERT_EQ(set_pwm_config(0, "duty_cycle", "190000"), 0);
    ASSERT_EQ(set_pwm_level(0, 1), 0);
    // Neither a file outside the GPIO and PWM classes nor a failed write.
    ASSERT_EQ(PlatWriteAttr("/sys/kernel/config/usb_gadget/rockchip/UDC", "none"), 0);
    EXPECT_EQ(set_gpio_config(300, "value", "1"), -1);
    EXPECT_EQ(ReadFile("/sys/class/gpio/gpio55/value"), "0");

    std::vector<std::string> log = HostOutputLog();
    const char *want[][2] = {
        {"/sys/class/gpio/gpio55/direction", "out"}, {"/sys/class/gpio/gpio55/active_low", "0"},
        {"/sys/class/gpio/gpio55/value", "1"},       {"/sys/class/gpio/gpio55/direction", "out"},
        {"/sys/class/gpio/gpio55/active_low", "0"},  {"/sys/class/gpio/gpio55/value", "0"},
        {"/sys/class/pwm/pwmchip1/pwm0/duty_cycle", "190000"}, {"/sys/class/pwm/pwmchip1/pwm0/enable", "1"},
    };
    ASSERT_EQ(log.size(), sizeof(want) / sizeof(want[0])) << ReadWholeFile(root_ + "/host/outputs.log");
    unsigned long long rise = 0;
    for (size_t i = 0; i < log.size(); i++) {
        OutLine o = Parse(log[i]);
        EXPECT_EQ(o.path, want[i][0]) << log[i];
        EXPECT_EQ(o.text, want[i][1]) << log[i];
        if (i == 2) {
            rise = o.ms;
        }
        if (i == 5) {
            EXPECT_GE(o.ms, rise + 1) << "the pulse lasted at least a millisecond";
        }
        if (i > 0) {
            EXPECT_GE(o.ms, Parse(log[i - 1]).ms);
        }
    }

    // The times are the process clock's, an injected one included.
    static const PlatClockOps ops = {FakeMs, nullptr, nullptr, nullptr};
    s_fake_ms = 123456789;
    PlatSetClockOps(&ops);
    ASSERT_EQ(set_pwm_level(0, 0), 0);
    PlatSetClockOps(nullptr);
    EXPECT_EQ(HostOutputLog().back(), "123456789 /sys/class/pwm/pwmchip1/pwm0/enable 0");
}

TEST_F(HostRecordsTest, OutputsLogMovesAsideWhenFullAndLosesNothingSince)
{
    ASSERT_EQ(LayOutDevice(), 0);
    HostSetOutputLogLimit(2000);
    const int writes = 300;
    for (int i = 0; i < writes; i++)
        ASSERT_EQ(set_gpio_config(77, "value", std::to_string(i).c_str()), 0);
    std::string now = ReadWholeFile(root_ + "/host/outputs.log");
    std::string old = ReadWholeFile(root_ + "/host/outputs.log.1");
    EXPECT_LT(now.size(), 2100u);
    EXPECT_GE(old.size(), 2000u);
    EXPECT_LT(old.size(), 2100u);
    // The two files hold the last writes, in order, none missing.
    std::vector<std::string> log = HostOutputLog();
    ASSERT_GT(log.size(), 40u);
    int first = atoi(Parse(log[0]).text.c_str());
    for (size_t i = 0; i < log.size(); i++)
        EXPECT_EQ(Parse(log[i]).text, std::to_string(first + (int)i));
    EXPECT_EQ(Parse(log.back()).text, std::to_string(writes - 1));
}

// As a register write on the unit, a write to a line that a simulator
// plays returns once the simulator took it; with no simulator, or with one
// that went away, it does not wait.
// A follower's take: how many lines of the log it has applied.
void TakeLog(void *ctx)
{
    *(size_t *)ctx = HostOutputLog().size();
}

TEST_F(HostRecordsTest, WriteToAFollowedLineReturnsOnceTheFollowerTookIt)
{
    ASSERT_EQ(LayOutDevice(), 0);
    const char *value = "/sys/class/gpio/gpio74/value";
    ASSERT_EQ(PlatWriteAttr(value, "1"), 0);
    int follower = SimGpioFollow(root_, 74);
    ASSERT_GE(follower, 0);
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        EXPECT_EQ(PlatWriteAttr(value, "0"), 0);
        returned = true;
    });
    struct pollfd pfd = {follower, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 20000), 1);
    // The line is in the log for the follower to take, the write waits.
    EXPECT_EQ(Parse(HostOutputLog().back()).path, value);
    EXPECT_EQ(Parse(HostOutputLog().back()).text, "0");
    EXPECT_FALSE(returned);
    size_t taken = 0;
    SimGpioTaken(follower, TakeLog, &taken);
    writer.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(taken, HostOutputLog().size());

    // A follower that ends without an answer ends the wait.
    std::thread orphan([&] { EXPECT_EQ(PlatWriteAttr(value, "1"), 0); });
    ASSERT_EQ(poll(&pfd, 1, 20000), 1);
    close(follower);
    orphan.join();
    // Its socket, left behind, refuses at once.
    EXPECT_EQ(PlatWriteAttr(value, "0"), 0);
    EXPECT_EQ(HostOutputLog().size(), 4u);
}

// Writes in a row: each returns only once the follower applied its line,
// never on the answer to an earlier one.
TEST_F(HostRecordsTest, EachWriteInARowWaitsForItsOwnLine)
{
    ASSERT_EQ(LayOutDevice(), 0);
    int follower = SimGpioFollow(root_, 74);
    ASSERT_GE(follower, 0);
    std::atomic<bool> done{false};
    std::atomic<size_t> taken{0};
    std::thread writer([&] {
        for (int i = 0; i < 200; i++) {
            ASSERT_EQ(PlatWriteAttr("/sys/class/gpio/gpio74/value", i % 2 ? "1" : "0"), 0);
            ASSERT_GE(taken.load(), HostOutputLog().size()) << "write " << i;
        }
        done = true;
    });
    struct pollfd pfd = {follower, POLLIN, 0};
    while (!done)
        if (poll(&pfd, 1, 100) == 1)
            SimGpioTaken(follower, [](void *ctx) { *(std::atomic<size_t> *)ctx = HostOutputLog().size(); }, &taken);
    writer.join();
    close(follower);
}

TEST_F(HostRecordsTest, WriteMessagesAreLoggedReadsAreNot)
{
    ASSERT_EQ(HostI2cAddDevice("i2c-2", 0x53), 0);
    int fd = OpenI2cDevice("/dev/i2c-2");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(i2c_write_reg8_data8(fd, 0x53, 0x0a, 0x63), 0);
    ASSERT_EQ(i2c_write_reg8_data16(fd, 0x53, 0x03, 0x00, 0x28), 0);
    uint8_t v = 0, buf[4];
    ASSERT_EQ(i2c_read_reg8_data8(fd, 0x53, 0x03, &v), 0);
    ASSERT_EQ(i2c_read_reg8_multi_data(fd, 0x53, 0x03, buf, 2), 0);
    EXPECT_EQ(buf[1], 0x28);
    EXPECT_EQ(i2c_write_reg8_data8(fd, 0x6b, 0x08, 0xc3), -1); // nobody at 0x6b
    // A run across the end of the map wraps to register 0.
    uint8_t wrap[3] = {0xff, 0x11, 0x22};
    struct i2c_msg m = {0x53, 0, 3, wrap};
    ASSERT_EQ(PlatI2cTransfer(fd, &m, 1), 0);
    EXPECT_EQ(HostI2cGetRegister("i2c-2", 0x53, 0xff), 0x11);
    EXPECT_EQ(HostI2cGetRegister("i2c-2", 0x53, 0x00), 0x22);
    close(fd);

    std::vector<std::string> log = HostI2cWriteLog("/dev/i2c-2", 0x53);
    ASSERT_EQ(log.size(), 3u);
    const char *want[] = {" W 0x0a 63", " W 0x03 00 28", " W 0xff 11 22"};
    for (size_t i = 0; i < log.size(); i++) {
        size_t sp = log[i].find(' ');
        ASSERT_NE(sp, std::string::npos);
        EXPECT_EQ(log[i].substr(sp), want[i]);
        EXPECT_GT(strtoull(log[i].c_str(), nullptr, 10), 0u);
    }
    EXPECT_TRUE(HostI2cWriteLog("i2c-2", 0x6b).empty());
    int reg, count;
    uint8_t bytes[8];
    ASSERT_TRUE(SimI2cParseWrite(log[1], &reg, bytes, &count, 8));
    EXPECT_EQ(reg, 0x03);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(bytes[1], 0x28);
}

struct Torn {
    std::string map;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    int value = 0;
};

// Three separate writes per update, as a simulator's sample may need.
static void Spread(uint8_t regs[SIM_I2C_REGS], void *ctx)
{
    int v = ((Torn *)ctx)->value;
    regs[0x11] = regs[0x13] = regs[0x15] = (uint8_t)v;
}

static void Updater(Torn *t)
{
    int fd = open(t->map.c_str(), O_RDWR | O_CLOEXEC);
    // Enough updates, and on a slow machine as many as the reader needs.
    for (int i = 1; fd >= 0 && (i <= 4000 || t->reads < 200) && i < 1000000; i++) {
        t->value = i & 0xff;
        SimI2cMapUpdate(fd, Spread, t);
    }
    if (fd >= 0)
        close(fd);
    t->done = true;
}

// A combined transfer that reads two registers in two read messages sees
// them from one update: the map stays locked from its first message on.
TEST_F(HostRecordsTest, ATransferNeverSeesHalfAnUpdate)
{
    ASSERT_EQ(HostI2cAddDevice("i2c-4", 0x0c), 0);
    Torn t;
    t.map = SimI2cMapPath(root_, "i2c-4", 0x0c);
    int fd = OpenI2cDevice("/dev/i2c-4");
    ASSERT_GE(fd, 0);
    std::thread updater(Updater, &t);
    int reads = 0, torn = 0;
    while (!t.done) {
        uint8_t r1 = 0x11, r2 = 0x15, a = 0, b = 0, c[5] = {0};
        struct i2c_msg msgs[4] = {{0x0c, 0, 1, &r1}, {0x0c, I2C_M_RD, 1, &a}, {0x0c, 0, 1, &r2}, {0x0c, I2C_M_RD, 1, &b}};
        ASSERT_EQ(PlatI2cTransfer(fd, msgs, 4), 0);
        ASSERT_EQ(i2c_read_reg8_multi_data(fd, 0x0c, 0x11, c, 5), 0);
        torn += a != b || c[0] != c[2] || c[2] != c[4];
        t.reads = ++reads;
    }
    updater.join();
    close(fd);
    EXPECT_GT(reads, 50);
    EXPECT_EQ(torn, 0) << "of " << reads << " transfers";
}

} // namespace

namespace {

class HostFilesTest : public TestRoot {};

// Files take the unit's time once it was set, as on the unit; mounts are
// what host/mounts lists.
TEST_F(HostFilesTest, StampsAndMounts)
{
    WriteFile("/mnt/mmc/mmcblk0/a.tlb", "x");
    int fd = PlatOpen("/mnt/mmc/mmcblk0/a.tlb", O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(PlatStampFile(fd), 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_GT(st.st_mtime, 1700000000);
    struct timespec unit = {1261177635, 0}; // 2009-12-18 23:07:15 UTC
    ASSERT_EQ(PlatSetWallClock(&unit), 0);
    ASSERT_EQ(PlatStampFile(fd), 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_NEAR((double)st.st_mtime, 1261177635.0, 5.0);
    close(fd);

    EXPECT_EQ(PlatIsMountPoint("/mnt/mmc/mmcblk0"), 0);
    ASSERT_EQ(HostSetMounted("/mnt/mmc/mmcblk0/", true), 0);
    ASSERT_EQ(HostSetMounted("/userdata/ftp/1-record1", true), 0);
    EXPECT_EQ(PlatIsMountPoint("/mnt/mmc/mmcblk0"), 1);
    EXPECT_EQ(PlatIsMountPoint("/mnt/mmc/mmcblk0/"), 1);
    EXPECT_EQ(PlatIsMountPoint("/mnt/mmc"), 0);
    ASSERT_EQ(HostSetMounted("/mnt/mmc/mmcblk0", false), 0);
    EXPECT_EQ(PlatIsMountPoint("/mnt/mmc/mmcblk0"), 0);
    EXPECT_EQ(PlatIsMountPoint("/userdata/ftp/1-record1"), 1);
}

static uint64_t s_slept_ms = 0;
static void FakeSleep(unsigned ms)
{
    s_slept_ms += ms;
}

// A scripted command answers as its last matching rule says, and takes as
// long as the rule's fourth field, as a real script would run.
TEST_F(HostFilesTest, ScriptedCommandTakesItsTime)
{
    static const PlatClockOps ops = {nullptr, FakeSleep, nullptr, nullptr};
    PlatSetClockOps(&ops);
    s_slept_ms = 0;
    WriteFile("/host/commands.rules", "3\t/bin/sh /userdata/upgrade/upgrade.sh\tdone\\n\t1500\n"
                                      "0\tdf\tsize\\tused\n");
    const char *const script[] = {"/bin/sh", "/userdata/upgrade/upgrade.sh", nullptr};
    const char *const df[] = {"df", "-h", nullptr};
    char out[64];
    EXPECT_EQ(PlatRun(script, out, sizeof(out)), 3 << 8);
    EXPECT_STREQ(out, "done\n");
    EXPECT_EQ(s_slept_ms, 1500u);
    EXPECT_EQ(PlatRun(df, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "size\tused");
    EXPECT_EQ(s_slept_ms, 1500u) << "no time without the field";
    PlatSetClockOps(nullptr);
}

} // namespace
