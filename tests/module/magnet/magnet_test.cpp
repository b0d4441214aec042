// The magnetometer against register maps prepared here: the probe, the
// set-up writes, the samples of the data-ready edges and the ring the INS
// fusion reads.
#include "module/magnet/magnet.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/init/pending_gnssdata.h"
#include "common/interrupt/interrupt.h"
#include "common/thread/thread.h"
#include "common/time/timesync.h"
#include "platform/host/host.h"
#include "protocol/hardware_protocol/i2c/i2c.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/layout.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/fake_clock.h"
#include "support/test_root.h"
#include "support/unit_port.h"
#include "support/wait.h"
#include "tools/byteorder/byteorder.h"

namespace {

const char kBus[] = "/dev/i2c-4";
const char kNoChip[] = "No magnetometer detected!\r\n";
// 2026-01-01 00:00:00 UTC, a Thursday: day 4 of the GPS week.
const int64_t kWallUtc = 1767225600;

// Register whose one-byte reads fail, as a chip that does not acknowledge them.
int g_fail_read_reg = -1;

int ReadFailingOne(int fd, uint8_t addr, uint8_t reg, uint8_t *buf, int count)
{
    if (reg == g_fail_read_reg && count == 1)
        return -1;
    return i2c_read_reg8_multi_data(fd, addr, reg, buf, count);
}

const MagnetI2cOps kFailOneRead = {ReadFailingOne, i2c_write_reg8_data8};

class MagnetTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        FakeClock::Install(kWallUtc); // the set-up waits return at once
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
        insrtk_init_ok = 1;
        Get2365MsgFlag = 1;
    }
    void TearDown() override
    {
        SetMagnetI2cOps(nullptr);
        g_fail_read_reg = -1;
        insrtk_init_ok = 0;
        Get2365MsgFlag = 0;
        StopWorkThreads(); // the interrupt thread may still read the chip
        magIst8308IsExist = false;
        int fd = magnet_i2c_fd.exchange(-1);
        if (fd >= 0)
            close(fd);
        MagnetMsg m;
        while (GetMagdataFromQueue(&m) == 0) {
        }
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        TestRoot::TearDown();
    }
    // The chip's registers at power-on, with bits set that the set-up must keep.
    void FitChip()
    {
        ASSERT_EQ(HostI2cAddDevice(kBus, IST8308_ADDR), 0);
        Reg(0x00, IST8308_DEVICE_ID);
        Reg(0x31, 0xE3); // top three bits kept, the mode replaced
        Reg(0x35, 0x41); // bit 1 added to the others
    }
    void Reg(int reg, int value) { ASSERT_EQ(HostI2cSetRegister(kBus, IST8308_ADDR, reg, value), 0); }
    int Map(int reg) { return HostI2cGetRegister(kBus, IST8308_ADDR, reg); }
    // A new sample as the chip stores it: data, then the data-ready bit.
    void Sample(int16_t x, int16_t y, int16_t z)
    {
        const int16_t v[3] = {x, y, z};
        for (int i = 0; i < 3; i++) {
            Reg(0x11 + 2 * i, (uint16_t)v[i] & 0xff);
            Reg(0x12 + 2 * i, (uint16_t)v[i] >> 8);
        }
        Reg(0x10, 0x01);
    }
    void Edge() { MagnetDataReadyInterruptHandle("1\n"); }
    std::string DebugOut() { return SimReadFor(usb_.master, 100); }
    SimPty usb_;
};

TEST_F(MagnetTest, ProbeSetsUpContinuousMeasurementAndKeepsOtherBits)
{
    FitChip();
    ASSERT_EQ(ist8308_Init(), 0);
    EXPECT_EQ(GetMagIst8308IsExist(), 1);
    EXPECT_EQ(Map(0x32), 0x01); // soft reset (no model here to clear it)
    EXPECT_EQ(Map(0x35), 0x43);
    EXPECT_EQ(Map(0x40), 0x04);
    EXPECT_EQ(Map(0x30), 0x20);
    EXPECT_EQ(Map(0x34), 0x00); // +-500 uT
    EXPECT_EQ(Map(0x41), 27);
    EXPECT_EQ(Map(0x31), 0xE8); // continuous, top bits as they were
    EXPECT_EQ(modeType.load(), MAGNET_MODE_CONTINUOUS);
    EXPECT_EQ(saveOperationType.load(), 3);
    EXPECT_EQ(DebugOut().find(kNoChip), std::string::npos);
}

// Without the chip nothing is written, the probe says so on the debug
// output, and data-ready edges read and queue nothing.
TEST_F(MagnetTest, WithoutTheChipEdgesAreIgnored)
{
    struct {
        const char *what;
        int id; // -1: no map on the bus; -2: no bus
    } cases[] = {
        {"no bus", -2},
        {"nothing at 0x0c", -1},
        {"another chip", 0x10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(Real("/host/i2c"));
        if (c.id == -1) {
            ASSERT_EQ(HostI2cAddDevice(kBus, 0x0d), 0);
        }
        if (c.id >= 0) {
            FitChip();
            Reg(0x00, c.id);
            Sample(100, 200, 300);
        }
        EXPECT_EQ(ist8308_Init(), -1);
        EXPECT_EQ(GetMagIst8308IsExist(), 0);
        EXPECT_EQ(DebugOut(), kNoChip);
        if (c.id >= 0) {
            EXPECT_EQ(Map(0x31), 0xE3);
            EXPECT_EQ(Map(0x35), 0x41);
            EXPECT_EQ(Map(0x30), 0x00);
        }
        Edge();
        EXPECT_EQ(GetQueueSize(&magQueue), 0);
    }
}

// A read-modify-write whose read fails leaves its register alone; the rest
// of the set-up goes on.
TEST_F(MagnetTest, FailedReadOfAModifiedRegisterWritesNothingBack)
{
    for (int reg : {0x35, 0x31}) {
        SCOPED_TRACE(reg);
        RemoveTree(Real("/host/i2c"));
        FitChip();
        g_fail_read_reg = reg;
        SetMagnetI2cOps(&kFailOneRead);
        EXPECT_EQ(ist8308_Init(), 0);
        EXPECT_EQ(Map(0x35), reg == 0x35 ? 0x41 : 0x43);
        EXPECT_EQ(Map(0x31), reg == 0x31 ? 0xE3 : 0xE8);
        EXPECT_EQ(Map(0x30), 0x20);
        EXPECT_EQ(Map(0x41), 27);
        EXPECT_EQ(Map(0x40), 0x04);
    }
}

// A sample is read on every edge but queued only while the INS fusion is
// initialised and the board has queued a 2365 epoch.
TEST_F(MagnetTest, SamplesQueuedOnlyWhileTheFusionTakesThem)
{
    FitChip();
    ASSERT_EQ(ist8308_Init(), 0);
    struct {
        int init_ok;
        uint8_t got2365;
        bool ready; // data-ready bit of the status
        int queued;
    } cases[] = {
        {0, 0, true, 0}, {1, 0, true, 0}, {0, 1, true, 0}, {1, 1, true, 1}, {1, 1, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.init_ok << " " << (int)c.got2365 << " " << c.ready);
        insrtk_init_ok = c.init_ok;
        Get2365MsgFlag = c.got2365;
        Sample(1, 2, 3);
        if (!c.ready)
            Reg(0x10, 0x00);
        Edge();
        EXPECT_EQ(GetQueueSize(&magQueue), c.queued);
        MagnetMsg m;
        while (GetMagdataFromQueue(&m) == 0) {
        }
    }
    EXPECT_EQ(GetMagdataFromQueue(nullptr), -1);
}

TEST_F(MagnetTest, RecordCarriesGpsTimeAndScaledAxesLittleEndian)
{
    FitChip();
    ASSERT_EQ(ist8308_Init(), 0);
    Sample(-660, 330, 32767);
    Edge();
    MagnetMsg m;
    ASSERT_EQ(GetMagdataFromQueue(&m), 0);
    uint8_t bytes[68];
    static_assert(sizeof(m) == sizeof(bytes), "68-byte record");
    memcpy(bytes, &m, sizeof(bytes));
    EXPECT_EQ(LeGetU32(bytes), 2366u);
    EXPECT_EQ(bytes[4], 1);
    // Thursday 00:00:00 UTC, plus the leap seconds and the PPS correction.
    uint32_t week_ms = 4u * 86400000u + GPS_LEAP_SECONDS * 1000u + (uint32_t)GetPpsDiffTimeValue();
    EXPECT_EQ(LeGetU32(bytes + 5), week_ms);
    EXPECT_EQ((int32_t)LeGetU32(bytes + 9), -1000);
    EXPECT_EQ((int32_t)LeGetU32(bytes + 13), 500);
    EXPECT_EQ((int32_t)LeGetU32(bytes + 17), 49646);
    for (int i = 21; i < 68; i++)
        ASSERT_EQ(bytes[i], 0) << i;
}

// Counts at 6.6 LSB/uT to 0.1 uT; single precision would give -999 and 499.
TEST(MagnetScaleTest, CountsToTenthsOfMicrotesla)
{
    const struct {
        int16_t raw;
        int32_t scaled;
    } cases[] = {
        {-660, -1000}, {330, 500}, {132, 200}, {1, 1}, {-1, -1}, {0, 0}, {32767, 49646}, {-32768, -49648},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MagnetScale(c.raw), c.scaled) << c.raw;
}

// Nobody takes the samples: the ring keeps the latest 100, oldest first.
TEST_F(MagnetTest, RingKeepsTheLatestHundred)
{
    FitChip();
    ASSERT_EQ(ist8308_Init(), 0);
    for (int i = 0; i < 250; i++) {
        Sample((int16_t)(i * 66), 0, 0); // X comes out as i * 100
        Edge();
    }
    EXPECT_EQ(GetQueueSize(&magQueue), MAGNET_QUEUE_KEEP);
    for (int i = 150; i < 250; i++) {
        MagnetMsg m;
        ASSERT_EQ(GetMagdataFromQueue(&m), 0) << i;
        ASSERT_EQ((int32_t)LeGetU32(m.magnetBuf + 5), i * 100) << i;
    }
    MagnetMsg m;
    EXPECT_EQ(GetMagdataFromQueue(&m), -1);
}

// Row 5 of the interrupt table: an edge on line 107 reaches the magnetometer
// in the interrupt thread.
TEST_F(MagnetTest, DataReadyLineEdgeQueuesASample)
{
    ASSERT_EQ(LayOutDevice(), 0);
    FitChip();
    ASSERT_EQ(ist8308_Init(), 0);
    ASSERT_EQ(StartWorkThread(InterruptThread, nullptr, 256 * 1024), 0); // ended by the teardown
    // The rows are opened in turn: an edge before line 107 has its reader
    // would find nobody watching.
    std::string fifo = root_ + "/host/gpio/edge107";
    auto watched = [&] {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    };
    ASSERT_TRUE(WaitUntil(watched, 20000));
    EXPECT_GE(InterruptEdgeCount(4), 1u); // the hall row's first read, done while opening
    MagnetMsg m;
    while (GetMagdataFromQueue(&m) == 0) {
    }
    uint32_t before = InterruptEdgeCount(5);
    Sample(-132, 0, 66);
    ASSERT_EQ(SimGpioEdge(root_, 107, 1), 0);
    for (uint64_t end = SimNowMs() + 20000; InterruptEdgeCount(5) == before && SimNowMs() < end;)
        usleep(2000);
    ASSERT_EQ(InterruptEdgeCount(5), before + 1);
    ASSERT_EQ(GetMagdataFromQueue(&m), 0);
    EXPECT_EQ((int32_t)LeGetU32(m.magnetBuf + 5), -200);
    EXPECT_EQ((int32_t)LeGetU32(m.magnetBuf + 13), 100);
}

} // namespace
