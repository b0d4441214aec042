#include "upgrade/gnss_upgrade.h"

#include <string.h>
#include <termios.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/gnssdata.h"
#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "gnss/gnss_command.h"
#include "simlib/gnss_board_model.h"
#include "simlib/pty.h"
#include "support/board_tap.h"
#include "support/fake_clock.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

std::string Image(size_t len)
{
    std::string s(len, '\0');
    for (size_t i = 0; i < len; i++)
        s[i] = (char)(i * 7 + 3 + i / 251);
    return s;
}

std::string Padded(const std::string &image)
{
    return image + std::string((128 - image.size() % 128) % 128, '\0');
}

size_t Count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}

// The frame header of every block ("$$SX", type 0x15, length 133, four
// zero bytes, block size 128) and of the end frame (type 0x11).
const std::string kBlockHead("$$SX\x15\x85\0\0\0\0\x80", 11);
const std::string kEndHead("$$SX\x11\x85\0\0\0\0\x80", 11);

// The receiver's two board ports on pseudo-terminals, with the board
// simulator (and its loader, started by pulses on GPIO 55) on the far side,
// the data port's reader and the board-stream decoder running as on the unit.
class GnssFlashTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
        ASSERT_EQ(InitSharedMemory(), 0);
        MakeDirs("/userdata/log");
        MakeDirs("/userdata/upgrade");
        ASSERT_EQ(OpenUnitPort(&cmd_, root_, "/dev/ttyS1", &GNSSCOM1Info, 115200), 0);
        ASSERT_EQ(OpenUnitPort(&data_, root_, "/dev/ttyS4", &GNSSCOM2Info, 460800), 0);
        GNSSCOM2Info.batch_ms = UART_COM2_BATCH_MS;
    }
    void TearDown() override
    {
        EndBoard();
        CloseUnitPort(&cmd_, &GNSSCOM1Info);
        CloseUnitPort(&data_, &GNSSCOM2Info);
        TestRoot::TearDown();
    }
    void StartBoard(const std::string &faults, bool check_baud = false)
    {
        GnssBoardConfig cfg;
        cfg.pps = false;
        cfg.reset_root = root_;
        cfg.sent_dir = Real("/host/sim");
        cfg.loader_faults = faults;
        cfg.check_baud = check_baud;
        tap_.reset(new BoardTap);
        ASSERT_EQ(tap_->Start(cfg, &cmd_, &data_), 0);
        ASSERT_EQ(StartWorkThread(UartReadHandleThread, &GNSSCOM2Info, 256 * 1024), 0);
        ASSERT_EQ(StartWorkThread(GnssCom2MessageHandleThread, nullptr, 1024 * 1024), 0);
    }
    // The board, its log of pulses and the threads go; a case may start anew.
    void EndBoard()
    {
        StopWorkThreads();
        tap_.reset();
        unlink(Real("/host/outputs.log").c_str());
    }
    std::vector<uint8_t> Flashed(unsigned *count = nullptr)
    {
        std::vector<uint8_t> img;
        unsigned n = GnssBoardFlashed(tap_->board(), &img);
        if (count != nullptr)
            *count = n;
        return img;
    }
    static std::string Str(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }
    // Reset pulses the receiver gave the board.
    size_t Pulses() { return Count(ReadFile("/host/outputs.log"), "/sys/class/gpio/gpio55/value 1"); }
    // Block frames written, and how often the frame of block i was among them.
    size_t Blocks() { return Count(tap_->Written(2), kBlockHead); }
    size_t Sends(const std::string &image, size_t i)
    {
        std::string payload = Padded(image).substr(i * 128, 128);
        return Count(tap_->Written(2), kBlockHead + payload);
    }
    SimPty cmd_, data_;
    std::unique_ptr<BoardTap> tap_;
};

TEST_F(GnssFlashTest, FlashesAtTheBoardsSpeedWithTheStreamDecoderRunning)
{
    // Bytes at the wrong speed are lost: the board's side has to move first
    // and ours after it, or "unlogall" and the handshake go nowhere.
    StartBoard("", true);
    ASSERT_GT(SendSetCOMCommandToOEMBoard(2, 460800), 0);
    for (int i = 0; i < 200 && GnssBoardPortBaud(tap_->board(), 2) != 460800; i++)
        usleep(5000);
    ASSERT_EQ(GnssBoardPortBaud(tap_->board(), 2), 460800);
    size_t com1_before = tap_->Written(1).size();
    std::string image = Image(128 * 40 + 17);
    WriteFile(GNSS_UPDATE_FILE, image);

    EXPECT_EQ(UpgradeGNSS(), 0);
    EXPECT_EQ(g_UpgradeGnssState.load(), US_SUCCESS);
    EXPECT_EQ(Str(Flashed()), Padded(image));
    EXPECT_EQ(ReadFile("/host/sim/gnss_flash.bin"), Padded(image));
    EXPECT_EQ(Blocks(), 41u);
    EXPECT_EQ(Pulses(), 1u);
    EXPECT_NE(access(Real(GNSS_UPDATE_FILE).c_str(), F_OK), 0);

    const std::string set = "com com2 115200\r\ncom com2 115200\r\nsaveconfig\r\n";
    EXPECT_EQ(tap_->Written(1).substr(com1_before), set + set + set);
    // "unlogall" was understood, so both sides were at 115200 by then.
    EXPECT_EQ(tap_->Written(2).rfind("unlogall\r\n", 0), 0u);
    EXPECT_EQ(tap_->Sent(2).rfind("<OK", 0), 0u);
    struct termios tio;
    ASSERT_EQ(tcgetattr(data_.master, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), (speed_t)B115200);
    EXPECT_EQ(GnssBoardPortBaud(tap_->board(), 2), 115200);
    // The ring is the decoder's again, at its batch pace.
    EXPECT_EQ(GNSSCOM2Info.held.load(), 0);
    EXPECT_EQ(GNSSCOM2Info.batch_ms.load(), UART_COM2_BATCH_MS);
    std::string log = Logs();
    EXPECT_NE(log.find("update GNSS Read /userdata/upgrade/GNSS.bin done,file len:5137"), std::string::npos);
    EXPECT_NE(log.find("update GNSS sucess"), std::string::npos);
}

TEST_F(GnssFlashTest, ImageSizesGiveWholeBlocksZeroFilled)
{
    FakeClock::Install(); // the fixed pauses of the set-up
    StartBoard("");
    struct Case {
        size_t len, blocks;
    } cases[] = {{128 * 3, 3}, {128 * 3 + 1, 4}, {1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        size_t before = Blocks();
        std::string image = Image(c.len);
        WriteFile(GNSS_UPDATE_FILE, image);
        ASSERT_EQ(UpgradeGNSS(), 0);
        EXPECT_EQ(Blocks() - before, c.blocks);
        std::string flashed = Str(Flashed());
        EXPECT_EQ(flashed.size(), c.blocks * 128);
        EXPECT_EQ(flashed, Padded(image));
    }
}

TEST_F(GnssFlashTest, BoardThatAnswersOnlyAfterTheSecondPulseIsFlashedInTheFirstAttempt)
{
    FakeClock::Install();
    StartBoard("ss-after:2");
    std::string image = Image(300);
    WriteFile(GNSS_UPDATE_FILE, image);
    EXPECT_EQ(UpgradeGNSS(), 0);
    EXPECT_EQ(Pulses(), 2u);
    EXPECT_EQ(Count(Logs(), "update GNSS step1"), 1u);
    EXPECT_EQ(Str(Flashed()), Padded(image));
}

TEST_F(GnssFlashTest, RefusedBlocksAreSentAgainUpToTenTimes)
{
    FakeClock::Install();
    std::string image = Image(128 * 3);
    struct Case {
        const char *faults;
        int rc;
        size_t sends_of_1, sends_of_2, pulses;
        unsigned flashed;
    } cases[] = {
        {"nak:1:10", 0, 11, 1, 1, 1},
        // The eleventh refusal ends each attempt; all three fail alike, as
        // the image stays until the last one.
        {"nak:1:11", -1, 33, 0, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.faults);
        StartBoard(c.faults);
        g_UpgradeGnssState = US_NONE;
        WriteFile(GNSS_UPDATE_FILE, image);
        EXPECT_EQ(UpgradeGNSS(), c.rc);
        EXPECT_EQ(Sends(image, 0), c.pulses);
        EXPECT_EQ(Sends(image, 1), c.sends_of_1);
        EXPECT_EQ(Sends(image, 2), c.sends_of_2);
        EXPECT_EQ(Pulses(), c.pulses);
        unsigned flashed = 0;
        Flashed(&flashed);
        EXPECT_EQ(flashed, c.flashed);
        EXPECT_EQ(g_UpgradeGnssState.load(), c.rc == 0 ? US_SUCCESS : US_FAIL);
        EXPECT_NE(access(Real(GNSS_UPDATE_FILE).c_str(), F_OK), 0);
        EndBoard();
    }
    std::string log = Logs();
    EXPECT_EQ(Count(log, "Checksum error \\File received error!"), 10u + 33u);
    EXPECT_EQ(Count(log, "Trans failed too many times!"), 3u);
    EXPECT_NE(log.find("update GNSS failed"), std::string::npos);
}

TEST_F(GnssFlashTest, EndOfTheTransfer)
{
    FakeClock::Install();
    std::string image = Image(128 * 2 + 5);
    struct Case {
        const char *faults;
        int rc;
        const char *logged;
        size_t end_frames;
        unsigned flashed;
        uint64_t min_slept_ms;
    } cases[] = {
        // Flashed, but the board never says so: taken as done after 100 s.
        {"no-sc", 0, "no SC in 100 s after a complete transfer, taken as flashed", 1, 1, 100000},
        // The board refuses the CRC: each attempt ends at once.
        {"bad-crc", -1, "end frame refused", 3, 0, 0},
        // Silent from the second block on: each attempt ends after the
        // bounded wait for the reply, without an end frame.
        {"silent-after:1", -1, "Wait too long time!", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.faults);
        StartBoard(c.faults);
        WriteFile(GNSS_UPDATE_FILE, image);
        uint64_t slept = FakeClock::slept_ms;
        EXPECT_EQ(UpgradeGNSS(), c.rc);
        EXPECT_GE(FakeClock::slept_ms - slept, c.min_slept_ms);
        EXPECT_EQ(Count(tap_->Written(2), kEndHead), c.end_frames);
        unsigned flashed = 0;
        std::vector<uint8_t> img = Flashed(&flashed);
        EXPECT_EQ(flashed, c.flashed);
        if (c.flashed != 0) {
            EXPECT_EQ(Str(img), Padded(image));
        }
        EXPECT_NE(Logs().find(c.logged), std::string::npos);
        EndBoard();
    }
}

TEST_F(GnssFlashTest, ImageRefusedBeforeTheBoardIsTouched)
{
    FakeClock::Install();
    StartBoard("");
    struct Case {
        const char *what;
        long len; // -1: no file
    } cases[] = {{"missing", -1}, {"empty", 0}, {"above 5 MiB", GNSS_IMAGE_MAX + 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.len >= 0)
            WriteFile(GNSS_UPDATE_FILE, std::string((size_t)c.len, 'x'));
        EXPECT_EQ(UpgradeGNSS(), -1);
        EXPECT_EQ(g_UpgradeGnssState.load(), US_FAIL);
        EXPECT_NE(access(Real(GNSS_UPDATE_FILE).c_str(), F_OK), 0);
    }
    EXPECT_EQ(Pulses(), 0u);
    EXPECT_EQ(tap_->Written(1), "");
    EXPECT_EQ(tap_->Written(2), "");
}

TEST(GnssReplyTest, Classification)
{
    struct Case {
        const char *what;
        std::string bytes;
        int result;
    } cases[] = {
        {"nothing", "<OK\r\n", GNSS_RES_NONE},
        {"no end yet", std::string("$$SX\x15\x01\x01", 7), GNSS_RES_PART},
        {"accepted block", std::string("$$SX\x15\x01\x01\x1E\r\n", 10), GNSS_RES_OK},
        {"refused block", std::string("$$SX\x15\x01\x00\x1F\r\n", 10), GNSS_RES_ERROR},
        {"bad check byte", std::string("$$SX\x15\x01\x01\x1F\r\n", 10), GNSS_RES_ERROR},
        {"handshake answer", std::string("$$SS\x18\x02" "16\x1D\r\n", 11), GNSS_RES_OK},
        // The frame is the last "$$" before the end: a cut-off start counts not.
        {"restart within", std::string("$$S$$SX\x15\x01\x01\x1E\r\n", 13), GNSS_RES_OK},
        {"completion after noise", std::string("xx$$SC\x01\x01\x8E\x9E\r\n", 12), GNSS_RES_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WaitGnssResMsg((const uint8_t *)c.bytes.data(), (uint8_t)c.bytes.size()), c.result);
    }
    const std::string sc("$$SC\x01\x01\x8E\x9E\r\n", 10);
    std::string around = "ab" + sc + "cd";
    EXPECT_EQ(findSCcmd((const uint8_t *)around.data(), (uint8_t)around.size()), 1);
    EXPECT_EQ(findSCcmd((const uint8_t *)sc.data(), 9), 0);
}

} // namespace
