#include "protocol/hardware_protocol/gpio/gpio.h"

#include <sys/stat.h>

#include <string>

#include "support/test_root.h"

namespace {

#define GPIO "/sys/class/gpio/"
#define PWM "/sys/class/pwm/pwmchip1/"

// A sysfs with an empty export file and line 33 exported (input, active
// low, reading 1); the kernel side that creates gpioN on export is absent.
class GpioTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        WriteFile(GPIO "export", "");
        WriteFile(GPIO "gpio33/direction", "in\n");
        WriteFile(GPIO "gpio33/active_low", "1\n");
        WriteFile(GPIO "gpio33/value", "1\n");
    }
    bool Exists(const char *unit_path) const
    {
        struct stat st;
        return stat(Real(unit_path).c_str(), &st) == 0;
    }
};

TEST_F(GpioTest, ValueOfAnExportedLineIsReadWithoutExporting)
{
    EXPECT_EQ(get_gpio_value(33), 1);
    WriteFile(GPIO "gpio33/value", "0\n");
    EXPECT_EQ(get_gpio_value(33), 0);
    EXPECT_EQ(ReadFile(GPIO "export"), "");
}

TEST_F(GpioTest, LineOutsideTheRangeTouchesNothing)
{
    // Were the range not checked, these would export or read a level.
    WriteFile(GPIO "gpio130/value", "1\n");
    EXPECT_EQ(get_gpio_value(130), -1);
    EXPECT_EQ(get_gpio_value(-1), -1);
    EXPECT_EQ(ReadFile(GPIO "export"), "");
}

TEST_F(GpioTest, LineNotYetExportedIsExportedFirst)
{
    // No gpio17 appears here, so the read after the export fails.
    EXPECT_EQ(get_gpio_value(17), -1);
    EXPECT_EQ(ReadFile(GPIO "export"), "17");
    EXPECT_FALSE(Exists(GPIO "gpio17"));

    EXPECT_EQ(export_gpio(33), 0);
    EXPECT_EQ(ReadFile(GPIO "export"), "17"); // exported lines are not written again
}

TEST_F(GpioTest, FailuresGiveNoLevel)
{
    RemoveTree(Real(GPIO "export"));
    EXPECT_EQ(export_gpio(17), -1);
    EXPECT_EQ(get_gpio_value(17), -1);
    EXPECT_FALSE(Exists(GPIO "export"));

    // Opens but cannot be read (a folder): not a level of 0.
    MakeDirs(GPIO "gpio40/value");
    EXPECT_EQ(get_gpio_value(40), -1);
}

TEST_F(GpioTest, BadLevelOrLineWritesNothing)
{
    const int cases[][2] = {{33, 2}, {33, -1}, {130, 1}, {-1, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(set_gpio_level(c[0], c[1]), -1) << c[0] << " " << c[1];
    }
    EXPECT_EQ(ReadFile(GPIO "gpio33/direction"), "in\n");
    EXPECT_EQ(ReadFile(GPIO "gpio33/active_low"), "1\n");
    EXPECT_EQ(ReadFile(GPIO "gpio33/value"), "1\n");
}

TEST_F(GpioTest, SetLevelDrivesTheLineAsActiveHighOutput)
{
    ASSERT_EQ(set_gpio_level(33, 0), 0);
    EXPECT_EQ(ReadFile(GPIO "gpio33/direction"), "out");
    EXPECT_EQ(ReadFile(GPIO "gpio33/active_low"), "0");
    EXPECT_EQ(ReadFile(GPIO "gpio33/value"), "0");
    ASSERT_EQ(set_gpio_level(33, 1), 0);
    EXPECT_EQ(ReadFile(GPIO "gpio33/value"), "1");
    EXPECT_EQ(ReadFile(GPIO "export"), ""); // not exported here

    // An unexported line has no attributes to write.
    EXPECT_LT(set_gpio_level(17, 1), 0);
}

TEST_F(GpioTest, PwmChannelIsExportedOnceAndSwitched)
{
    WriteFile(PWM "export", "");
    EXPECT_EQ(export_pwm(0), 0);
    EXPECT_EQ(ReadFile(PWM "export"), "0");

    WriteFile(PWM "export", "");
    WriteFile(PWM "pwm0/enable", "0\n");
    WriteFile(PWM "pwm0/period", "0\n");
    EXPECT_EQ(export_pwm(0), 0);
    EXPECT_EQ(ReadFile(PWM "export"), "");

    EXPECT_EQ(set_pwm_config(0, "period", "250000"), 0);
    EXPECT_EQ(ReadFile(PWM "pwm0/period"), "250000");
    EXPECT_EQ(set_pwm_level(0, 1), 0);
    EXPECT_EQ(ReadFile(PWM "pwm0/enable"), "1");
    EXPECT_EQ(set_pwm_level(0, 0), 0);
    EXPECT_EQ(ReadFile(PWM "pwm0/enable"), "0");

    RemoveTree(Real(PWM "export"));
    EXPECT_EQ(export_pwm(1), -1);
}

} // namespace
