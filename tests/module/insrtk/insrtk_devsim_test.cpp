// A simulated TM5R09 under devsim, watched from its USB service port: the
// set-up the fusion got, its own configuration print and the debug
// recording of the board's raw INS logs.
#include <dirent.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/message/frame_check.h"
#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/peer_io.h"
#include "support/test_root.h"
#include "support/wait.h"

namespace {

// Runs the receiver program under the simulator and talks to it over a loopback socket connected
// to the simulated USB port. Start has to succeed before Send or Ask, which write to the socket it
// leaves in usb_.
class InsrtkDevsim : public TestRoot {
protected:
    void TearDown() override
    {
        devsim_.Stop();
        if (usb_ >= 0)
            close(usb_);
        TestRoot::TearDown();
    }
    void Start()
    {
        std::vector<SimPortEntry> ports;
        ASSERT_EQ(StartDevsimRun(&devsim_, root_, {"--receiver", RECEIVER_BIN, "--hw", "TM5R09V1.0"}, &ports), 0)
            << ReadWholeFile(root_ + "/devsim.out");
        const SimPortEntry *usb = SimFindPort(ports, "usb");
        ASSERT_NE(usb, nullptr);
        // The port may not accept connections at once, so connecting is retried for up to 5 s; the
        // lambda leaves the socket in usb_, which stays negative on failure so that TearDown skips
        // the close.
        ASSERT_TRUE(WaitUntil([&] { return (usb_ = SimConnectLoopback(usb->tcp_port, 1)) >= 0; }, 5000));
    }
    void Send(const std::string &line) { ASSERT_EQ(write(usb_, line.data(), line.size()), (ssize_t)line.size()); }
    // Sends line until needle comes back (the unit may still be starting).
    std::string Ask(const std::string &line, const std::string &needle, int tries = 20)
    {
        std::string got;
        // With tries of 1 the line goes out once, which matters for commands that change state,
        // such as switching the recording on.
        for (int i = 0; i < tries && got.find(needle) == std::string::npos; i++) {
            Send(line);
            PeerReadUntil(usb_, &got, needle, 1000);
        }
        return got;
    }
    // Path of the recording on the simulated card, or an empty string when the folder or the file
    // is missing. With several matches the last one read wins.
    std::string Recording() const
    {
        std::string dir = root_ + "/mnt/mmc/mmcblk0";
        std::string found;
        DIR *d = opendir(dir.c_str());
        if (d == nullptr)
            return found;
        for (struct dirent *e; (e = readdir(d)) != nullptr;)
            if (strncmp(e->d_name, "insrtk", 6) == 0)
                found = dir + "/" + e->d_name;
        closedir(d);
        return found;
    }
    SimReceiver devsim_;
    int usb_ = -1;
};

TEST_F(InsrtkDevsim, Tm5r09SetUpPrintAndRecording)
{
    Start();
    // The board IMU with free alignment and the default thresholds.
    std::string info = Ask("get insrtk infor\r\n", "ShakeCountTH:4\r\n");
    PeerReadUntil(usb_, &info, "LaserAngle0=", 1000);
    // Ask may have sent the command several times, so the text is cut to the last answer; an
    // earlier one cannot satisfy the checks below.
    info = info.substr(info.rfind("Insrtk Infor:") == std::string::npos ? 0 : info.rfind("Insrtk Infor:"));
    for (const char *t : {"Fast Init:0\r\n", "FreeAlignment:1\r\n", "Init fast laser:1\r\n", "ShakeCountTH:4\r\n",
                          "RotCountTH:4\r\n", "ShakeCountOnceTH:5\r\n", "insrtk_mode:0\r\n"})
        EXPECT_NE(info.find(t), std::string::npos) << t << "\n" << info;
    // The library's own print, once the board's raw logs flow.
    std::string print = Ask("insrtk debug 1\r\n", "ShakeRotation:", 1);
    // The print depends on raw logs arriving, so it gets 15 s instead of a repeat of the command.
    PeerReadUntil(usb_, &print, "ShakeRotation:", 15000);
    EXPECT_NE(print.find("nConfig:0x333 PartNumber:11 ImuModel:1 GnssModel:1 SurveyModel:0"), std::string::npos)
        << print;
    EXPECT_NE(print.find("Gyro:BLD DEG Acc:BLD G"), std::string::npos) << print;
    EXPECT_NE(print.find("Rod:1800"), std::string::npos) << print;

    std::string on = Ask("insrtk debug on\r\n", "filepath:", 1);
    ASSERT_NE(on.find("filepath:/mnt/mmc/mmcblk0/insrtk"), std::string::npos) << on;
    // A second "on" while the recording runs must be refused, which also shows that the first one
    // really opened a file.
    on = Ask("insrtk debug on\r\n", "insrtk file is exist!\r\n", 1);
    EXPECT_NE(on.find("insrtk file is exist!\r\n"), std::string::npos) << on;
    // Lets the recording gather enough frames for the minimum counts checked at the end.
    SimSleepMs(1500);
    std::string off = Ask("insrtk debug off\r\n", "file close\r\n", 1);
    EXPECT_NE(off.find("file close\r\n"), std::string::npos) << off;

    // Every frame of the recording is a whole, CRC-valid 2364 or 2365.
    std::string frames = ReadWholeFile(Recording());
    ASSERT_FALSE(frames.empty()) << Recording();
    std::string walk = PythonFrameWalk(root_, frames);
    int imu = 0, epochs = 0, other = 0;
    size_t at = 0;
    for (size_t nl; (nl = walk.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = walk.substr(at, nl - at);
        // The length test comes first because size() - 3 would wrap on a shorter line and make
        // compare throw.
        bool ok = line.size() > 3 && line.compare(line.size() - 3, 3, " ok") == 0;
        if (ok && line.compare(0, 5, "2364 ") == 0)
            imu++;
        else if (ok && line.compare(0, 5, "2365 ") == 0)
            epochs++;
        else
            other++;
    }
    // A frame with a bad check or another message number lands in other, so zero here covers both.
    EXPECT_EQ(other, 0) << walk;
    EXPECT_GT(imu, 50) << walk;
    EXPECT_GT(epochs, 5) << walk;
}

} // namespace
