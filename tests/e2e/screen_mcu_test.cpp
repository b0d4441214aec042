// The receiver on a simulated unit with the screen MCU model behind the
// shared radio/screen port: the status record it gets every second and the
// version question.
#include <string>
#include <vector>

#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/test_root.h"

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
    SimReceiver devsim_;
};

TEST_F(ScreenMcu, GetsAValidStatusRecordEverySecond)
{
    Start({});
    ASSERT_TRUE(Records(1, 30000)) << ReadWholeFile(root_ + "/devsim.out") << Logs();
    long first = ScreenNumber("records");
    ASSERT_TRUE(Records(first + 10, 15000));
    EXPECT_EQ(Screen("per_second"), "1.0");
    EXPECT_EQ(Screen("bad_crc"), "0");
    EXPECT_EQ(Screen("marker"), "204"); // 0xCC
    EXPECT_EQ(Screen("data_link"), "0");
    EXPECT_EQ(Screen("radio_frequency"), "4600500");
    EXPECT_EQ(Screen("radio_protocol"), std::to_string('3'));
    EXPECT_EQ(Screen("radio_switch"), "0");
    EXPECT_EQ(Screen("stopping"), "0");
    EXPECT_GE(ScreenNumber("version_asks"), 10) << "asked every second until it answers";
    std::string log = ReadWholeFile(root_ + "/host/sim/radio.log");
    EXPECT_EQ(log.find("> radio \\xaaD\\x12"), std::string::npos) << "no record reached the radio";
    EXPECT_NE(log.find("> screen \\xaaD\\x12"), std::string::npos) << log.substr(0, 2000);
}

} // namespace
