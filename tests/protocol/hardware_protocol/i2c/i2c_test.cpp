/*
 * Drives the I2C register helpers through an opened bus and checks their effect on a register map
 * kept by the host platform, which the tests fill and inspect directly with the HostI2c calls. The
 * fixture puts one device on the bus and opens it for each test. A second address has no map, so
 * transfers to it show the failure path.
 */
#include "protocol/hardware_protocol/i2c/i2c.h"

#include <string.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "support/test_root.h"

namespace {

const char kBus[] = "/dev/i2c-2";
const int kCharger = 0x53; // present
const int kAbsent = 0x6B;  // no register map: does not answer

class I2cTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(HostI2cAddDevice(kBus, kCharger), 0);
        fd_ = OpenI2cDevice(kBus);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        // gtest runs TearDown even when an assertion stopped SetUp, so the bus may never have been
        // opened.
        if (fd_ >= 0)
            close(fd_);
        TestRoot::TearDown();
    }
    int fd_ = -1;
};

TEST_F(I2cTest, WrittenRegisterReadsBackAndNeighboursStay)
{
    // A neighbour with a value of its own shows whether a one-byte write spills into the next
    // register.
    ASSERT_EQ(HostI2cSetRegister(kBus, kCharger, 0x09, 0x5A), 0);
    ASSERT_EQ(i2c_write_reg8_data8(fd_, kCharger, 0x08, 0xC3), 0);
    EXPECT_EQ(HostI2cGetRegister(kBus, kCharger, 0x08), 0xC3);
    EXPECT_EQ(HostI2cGetRegister(kBus, kCharger, 0x07), 0x00);
    EXPECT_EQ(HostI2cGetRegister(kBus, kCharger, 0x09), 0x5A);

    uint8_t v = 0;
    ASSERT_EQ(i2c_read_reg8_data8(fd_, kCharger, 0x08, &v), 0);
    EXPECT_EQ(v, 0xC3);
}

TEST_F(I2cTest, MultiReadRunsAcrossRegisters)
{
    const uint8_t want[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(HostI2cSetRegister(kBus, kCharger, 0x10 + i, want[i]), 0);
    // Reading one byte too many would put 0x77 into buf[6], where the check below expects the 0xEE
    // fill.
    ASSERT_EQ(HostI2cSetRegister(kBus, kCharger, 0x16, 0x77), 0);

    uint8_t buf[8];
    memset(buf, 0xEE, sizeof(buf));
    ASSERT_EQ(i2c_read_reg8_multi_data(fd_, kCharger, 0x10, buf, 6), 0);
    EXPECT_EQ(0, memcmp(buf, want, 6));
    EXPECT_EQ(buf[6], 0xEE); // nothing past count
    EXPECT_EQ(i2c_read_reg8_multi_data(fd_, kCharger, 0x10, buf, 0), -1);
}

TEST_F(I2cTest, SixteenBitWriteStoresFirstByteAtTheRegister)
{
    ASSERT_EQ(HostI2cSetRegister(kBus, kCharger, 0x06, 0xEE), 0);
    ASSERT_EQ(i2c_write_reg8_data16(fd_, kCharger, 0x04, 0x12, 0x34), 0);
    EXPECT_EQ(HostI2cGetRegister(kBus, kCharger, 0x04), 0x12);
    EXPECT_EQ(HostI2cGetRegister(kBus, kCharger, 0x05), 0x34);
    EXPECT_EQ(HostI2cGetRegister(kBus, kCharger, 0x06), 0xEE);
}

TEST_F(I2cTest, DeviceThatDoesNotAnswerFailsAndLeavesOutputAlone)
{
    // A non-zero preset shows a failed read that still stores something.
    uint8_t v = 0xA5;
    EXPECT_EQ(i2c_read_reg8_data8(fd_, kAbsent, 0x00, &v), -1);
    EXPECT_EQ(v, 0xA5);

    uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(i2c_read_reg8_multi_data(fd_, kAbsent, 0x00, buf, 4), -1);
    EXPECT_EQ(buf[0], 1);

    // The charger probe relies on this write failing.
    EXPECT_EQ(i2c_write_reg8_data8(fd_, kAbsent, 0x08, 0xC3), -1);
    EXPECT_EQ(i2c_write_reg8_data16(fd_, kAbsent, 0x08, 1, 2), -1);
    EXPECT_EQ(HostI2cGetRegister(kBus, kAbsent, 0x08), -1); // still absent
}

TEST_F(I2cTest, MissingBusCannotBeOpened)
{
    EXPECT_EQ(OpenI2cDevice("/dev/i2c-7"), -1);
    // With the dots resolved this would name the bus that exists, yet it is refused.
    EXPECT_EQ(OpenI2cDevice("/dev/../i2c-2"), -1);
    // A descriptor that is no bus is refused rather than written to.
    EXPECT_EQ(i2c_write_reg8_data8(-1, kCharger, 0x08, 0xC3), -1);
}

} // namespace
