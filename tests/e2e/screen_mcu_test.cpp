// The receiver on a simulated unit with the screen MCU model behind the
// shared radio/screen port: the status record it gets every second, the
// version question and the lines of its menu.
#include <stdlib.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/test_root.h"
#include "support/web_peer.h"

namespace {

class ScreenMcu : public TestRoot {
protected:
    void TearDown() override
    {
        devsim_.Stop();
        TestRoot::TearDown();
    }
    void Start(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--receiver", RECEIVER_BIN};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_EQ(StartDevsimRun(&devsim_, root_, all), 0) << ReadWholeFile(root_ + "/devsim.out");
    }
    std::string Screen(const char *key) const
    {
        return SimStateValue(ReadWholeFile(root_ + "/host/sim/screen-mcu"), key);
    }
    long ScreenNumber(const char *key) const { return atol(Screen(key).c_str()); }
    // Whether the screen MCU counted at least n records within ms.
    bool Records(long n, int ms) const
    {
        for (uint64_t end = SimNowMs() + ms; SimNowMs() < end; SimSleepMs(100))
            if (ScreenNumber("records") >= n)
                return true;
        return ScreenNumber("records") >= n;
    }
    // The times the screen MCU took the next count records at (one entry
    // per record seen on its own), or fewer at the deadline.
    std::vector<long> RecordGaps(long count, int ms) const
    {
        std::vector<long> gaps;
        long seen = ScreenNumber("records"), at = ScreenNumber("last_ms"), end_n = seen + count;
        for (uint64_t end = SimNowMs() + ms; seen < end_n && SimNowMs() < end; SimSleepMs(20)) {
            long n = ScreenNumber("records"), t = ScreenNumber("last_ms");
            if (n == seen + 1)
                gaps.push_back(t - at);
            if (n != seen) {
                seen = n;
                at = t;
            }
        }
        return gaps;
    }
    bool Until(const std::function<bool()> &cond, int ms) const
    {
        for (uint64_t end = SimNowMs() + ms; SimNowMs() < end; SimSleepMs(20))
            if (cond())
                return true;
        return cond();
    }
    std::string Host(const char *name) const { return ReadWholeFile(root_ + "/host/" + name); }
    // The beeper switched on so far.
    size_t Beeps() const
    {
        std::string log = Host("outputs.log");
        size_t n = 0;
        for (size_t at = 0; (at = log.find("/pwm0/enable 1\n", at)) != std::string::npos; at++)
            n++;
        return n;
    }
    double FileNumber(const char *section, const char *key) const
    {
        cJSON *root = cJSON_Parse(Host("../app/ConfigFile.json").c_str());
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, section), key);
        double v = cJSON_IsNumber(item) ? item->valuedouble : -1000;
        cJSON_Delete(root);
        return v;
    }
    SimReceiver devsim_;
};

const int kDisplayVersion = 216; // device_info.display_version in the configuration segment

// The screen MCU answers in lower case; its menu starts a recording, then
// resets the unit; after the restart the version is not asked again; then
// its menu shuts the unit down.
TEST_F(ScreenMcu, StatusEverySecondVersionOnceAndTheMenuLines)
{
    Start({"--mcu-lower", "--mcu-version", "Lcd2b7"});
    ASSERT_TRUE(Records(1, 30000)) << ReadWholeFile(root_ + "/devsim.out") << Logs();
    // A record a second on a fixed schedule: the typical gap is the period,
    // and over a dozen records none is lost or added. One late wake-up of
    // either side moves a record, not the schedule.
    long first = ScreenNumber("records"), first_ms = ScreenNumber("last_ms");
    std::vector<long> gaps = RecordGaps(12, 30000);
    long n = ScreenNumber("records"), last_ms = ScreenNumber("last_ms");
    ASSERT_GE(n - first, 12);
    ASSERT_GE(gaps.size(), 6u);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_NEAR(gaps[gaps.size() / 2], 1000, 50) << n - first << " records";
    EXPECT_NEAR((double)(last_ms - first_ms) / 1000.0, (double)(n - first), 1.0) << n - first << " records";
    EXPECT_EQ(Screen("bad_crc"), "0");
    EXPECT_EQ(Screen("marker"), "204"); // 0xCC
    EXPECT_EQ(Screen("data_link"), "0");
    EXPECT_EQ(Screen("radio_frequency"), "4600500");
    EXPECT_EQ(Screen("radio_protocol"), std::to_string('3'));
    EXPECT_EQ(Screen("radio_switch"), "0");
    EXPECT_EQ(Screen("stopping"), "0");
    EXPECT_EQ(WebPeerGet("cfg", kDisplayVersion, "64s"), "LCD2B7");
    long asks = ScreenNumber("version_asks");
    EXPECT_GE(asks, 1);
    EXPECT_LE(asks, 2) << "asked until it answers, then no more";
    std::string log = Host("sim/radio.log");
    EXPECT_EQ(log.find("> radio \\xaaD\\x12"), std::string::npos) << "no record reached the radio";
    EXPECT_NE(log.find("> screen \\xaaD\\x12"), std::string::npos) << log.substr(0, 2000);

    // "set static on 5 3600 1": recording with its settings, one beep.
    size_t beeps = Beeps();
    ASSERT_EQ(SimFifoSend(root_ + "/host/radio.ctl", "screen static-on"), 0);
    ASSERT_TRUE(Until([&] { return FileNumber("RecordInfo", "RecordInterval") == 3600; }, 5000)) << Logs();
    EXPECT_EQ(FileNumber("RecordInfo", "RawMsgInterval"), -5);
    EXPECT_EQ(FileNumber("RecordInfo", "RecordCircular"), 1);
    ASSERT_TRUE(Until([&] { return Screen("last").substr(14, 2) == "01"; }, 3000)) << "byte 7: recording";
    SimSleepMs(700);
    EXPECT_EQ(Beeps(), beeps + 1);
    ASSERT_EQ(SimFifoSend(root_ + "/host/radio.ctl", "screen static-on"), 0);
    SimSleepMs(1000);
    EXPECT_EQ(Beeps(), beeps + 1) << "the same line while recording does nothing";

    // "freset": the record with stopping code 2 goes out, then the unit reboots.
    ASSERT_EQ(SimFifoSend(root_ + "/host/radio.ctl", "screen freset"), 0);
    ASSERT_TRUE(Until([&] { return Screen("stopping") == "2"; }, 3000));
    ASSERT_TRUE(Until([&] { return Host("stop.log").find("reboot") != std::string::npos; }, 10000));
    long after = ScreenNumber("records");
    ASSERT_TRUE(Until([&] { return Screen("stopping") == "0"; }, 30000)) << "started again";
    ASSERT_TRUE(Records(after + 4, 10000));
    EXPECT_EQ(ScreenNumber("version_asks"), asks) << "known across the restart";

    // "$$SG": stopping code 3 at once, "$$SG" to the screen MCU, power off.
    ASSERT_EQ(SimFifoSend(root_ + "/host/radio.ctl", "screen shutdown"), 0);
    ASSERT_TRUE(Until([&] { return Screen("stopping") == "3"; }, 3000));
    ASSERT_TRUE(Until([&] { return Host("stop.log").find("poweroff") != std::string::npos; }, 10000));
    EXPECT_EQ(Screen("last_line"), "$$SG");
}

} // namespace
