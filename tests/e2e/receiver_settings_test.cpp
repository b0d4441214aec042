// Receiver settings from the Bluetooth phone on the running simulated unit:
// the configuration file read by jq, the lines the board took in the
// simulator's port logs.
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/peer_io.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {

const char kOkText[] = "\r\nOK!\r\nCommand accepted! Port: COM2.\r\n";

class ReceiverSettingsUnit : public TestRoot {
protected:
    void TearDown() override
    {
        if (phone_ >= 0)
            close(phone_);
        devsim_.Stop();
        TestRoot::TearDown();
    }
    bool Until(const std::function<bool()> &cond, int ms)
    {
        for (uint64_t end = SimNowMs() + ms; SimNowMs() < end; SimSleepMs(50))
            if (cond())
                return true;
        return cond();
    }
    std::string Host(const std::string &name) const { return ReadWholeFile(root_ + "/host/" + name); }
    void Say(const std::string &line)
    {
        ASSERT_EQ(send(phone_, line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
    }
    // The line as the board's port log shows it, once it is there.
    bool Reached(const char *log, const std::string &line)
    {
        return Until([&] { return Host(log).find(line + "\\x0d\\x0a") != std::string::npos; }, 8000);
    }
    std::string Jq(const char *expr)
    {
        return ShellOutput(std::string("jq -c '") + expr + "' " + Real("/app/ConfigFile.json"));
    }
    SimReceiver devsim_;
    int phone_ = -1;
};

TEST_F(ReceiverSettingsUnit, PhoneSettingsReachFileAndBoard)
{
    ASSERT_TRUE(HaveTool("jq"));
    int port = StartDevsimWithPhone(&devsim_, root_, {"--receiver", RECEIVER_BIN, "--hw", "TM5R08V1.0"});
    ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");
    phone_ = ConnectDevsimPhone(port, 20000);
    ASSERT_GE(phone_, 0);

    // Board rows: passed on (lower-cased where the handler does so), no OK text.
    Say("set antheight 2.01\r\n");
    EXPECT_TRUE(Reached("sim/gnss1.log", "set antheight 2.01")) << Host("sim/gnss1.log");
    Say("RtkQualityLevel Quick\r\n");
    EXPECT_TRUE(Reached("sim/gnss1.log", "rtkqualitylevel quick")) << Host("sim/gnss1.log");
    Say("lockout gal\r\n");
    EXPECT_TRUE(Reached("sim/gnss1.log", "lockout gal"));
    Say("fix none\r\n");
    EXPECT_TRUE(Reached("sim/gnss1.log", "fix none"));
    // Receiver rows: acknowledged; the rate goes to the data port.
    std::string got;
    Say("set rtkfreq 25\r\n");
    EXPECT_TRUE(PeerReadUntil(phone_, &got, kOkText, 8000)) << got;
    EXPECT_TRUE(Reached("sim/gnss2.log", "set rtkfreq 20")) << Host("sim/gnss2.log");
    got.clear();
    Say("gnss off\r\n");
    EXPECT_TRUE(PeerReadUntil(phone_, &got, kOkText, 8000)) << got;
    EXPECT_EQ(Host("sim/gnss1.log").find("gnss off"), std::string::npos);

    EXPECT_TRUE(Until([&] { return Jq(".GnssConfig.AutoPowerOn") == "0\n"; }, 5000));
    EXPECT_EQ(Jq("[.GnssConfig.Antheight, .AntennaInfo.High, .GnssConfig.RtkFixMode, .GnssConfig.GAL_Enable, "
                 ".DeviceStatus.WorkMode]"),
              "[2010,2.01,4,0,0]\n");
    EXPECT_TRUE(devsim_.Running());
}

} // namespace
