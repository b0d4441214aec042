// The tilt-compensated survey on a simulated TM5R09: the board streams its
// raw INS logs, the receiver fuses them with the stand-in library, and a
// controller on the Bluetooth phone port gets the INS messages; the pole's
// tip stays put while the antenna circles around it.
#include <math.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/message/frame_check.h"
#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/peer_io.h"
#include "support/receiver_frames.h"
#include "support/test_root.h"
#include "tools/byteorder/byteorder.h"
#include "tools/sqlite3/sql_model_cs.h"

namespace {

const double kPole = 1.8581; // the default 1800 mm rod plus the VKP47 antenna
const double kLat = 30.5, kLon = 114.25, kMsl = 20, kUndulation = -3.1; // the board's default undulation
const char kPosition[] = "30.5,114.25,20";
const int kCircleS = 30; // the antenna's circle, sped up from 2 minutes

class InsFusionUnit : public TestRoot {
protected:
    void TearDown() override
    {
        StopUnit();
        TestRoot::TearDown();
    }
    void StartUnit()
    {
        std::vector<std::string> args = {"--receiver",  RECEIVER_BIN, "--hw",        "TM5R09V1.0", "--gnss-pole",
                                         "1.8581",      "--gnss-rtk", "--gnss-position", kPosition,   "--gnss-circle",
                                         std::to_string(kCircleS)};
        started_ms_ = SimNowMs();
        int port = StartDevsimWithPhone(&devsim_, root_, args);
        ASSERT_GT(port, 0) << ReadWholeFile(root_ + "/devsim.out");
        phone_ = ConnectDevsimPhone(port, 30000);
        ASSERT_GE(phone_, 0) << "no phone";
        for (const char *row : {"log inscalculationresultb ontime 1", "log insrtkstatusb ontime 1",
                                "log laserinsrtkstatusb ontime 1", "log tiltcompensationparab ontime 1",
                                "log possensorstatusb ontime 0.5"})
            Phone(std::string(row) + "\r\n");
    }
    // The alignments the receiver logged, each in ms from the library's
    // set-up (or reset) to stage 5 on its own clock: the time devsim, the
    // receiver and the phone take to start on a loaded machine is not in
    // it, nor when the phone heard of it.
    std::vector<long> StageFiveMs() const
    {
        std::vector<long> v;
        const std::string logs = Logs(), head = "insrtk stage 5 after ";
        for (size_t at = logs.find(head); at != std::string::npos; at = logs.find(head, at + 1))
            v.push_back(atol(logs.c_str() + at + head.size()));
        return v;
    }
    // Seconds of the alignment logged after the first `before` ones.
    double AlignmentSeconds(size_t before)
    {
        std::vector<long> v;
        EXPECT_TRUE(Until([&] { return (v = StageFiveMs()).size() > before; }, 10000)) << "no stage 5 logged";
        return v.size() > before ? v.back() / 1000.0 : -1;
    }
    void StopUnit()
    {
        if (phone_ >= 0)
            close(phone_);
        phone_ = -1;
        devsim_.Stop();
        heard_.clear();
        frames_.clear();
    }
    void Phone(const std::string &line)
    {
        ASSERT_EQ(send(phone_, line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
    }
    void Hear(int ms)
    {
        std::string got = SimReadFor(phone_, ms);
        all_ += got;
        heard_ += got;
        RxFramesCut(&heard_, &frames_);
    }
    bool Until(const std::function<bool()> &cond, int ms)
    {
        for (uint64_t end = SimNowMs() + ms; SimNowMs() < end;) {
            Hear(100);
            if (cond())
                return true;
        }
        return cond();
    }
    // The latest frame of a message, or null.
    const RxFrame *Last(int id) const
    {
        for (size_t i = frames_.size(); i-- > 0;)
            if (frames_[i].sync2 == 0x44 && frames_[i].id == id)
                return &frames_[i];
        return nullptr;
    }
    std::vector<const RxFrame *> Since(int id, uint64_t from_ms) const
    {
        std::vector<const RxFrame *> out;
        for (const RxFrame &f : frames_)
            if (f.sync2 == 0x44 && f.id == id && f.at_ms >= from_ms)
                out.push_back(&f);
        return out;
    }
    // 5009 reports the alignment done: CalibProcess 100, CalibState 0.
    bool Aligned() const
    {
        const RxFrame *f = Last(5009);
        return f != nullptr && (uint8_t)f->payload[0] == 100 && (int8_t)f->payload[1] == 0;
    }
    std::string Host(const char *name) const { return ReadWholeFile(root_ + "/host/" + name); }
    int Count(const std::string &text, const std::string &line) const
    {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            n++;
        return n;
    }

    SimReceiver devsim_;
    int phone_ = -1;
    uint64_t started_ms_ = 0;
    std::string heard_, all_;
    std::vector<RxFrame> frames_;
};

// The whole frames of a controller's stream, the text between them left out.
std::string FramesOnly(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i + 28 <= s.size();) {
        bool start = (s.compare(i, 3, "\xAA\x44\x12", 3) == 0 || s.compare(i, 3, "\xBB\x33\x12", 3) == 0);
        size_t len = 28 + ((uint8_t)s[i + 8] | (uint8_t)s[i + 9] << 8) + 4;
        if (!start || i + len > s.size()) {
            i++;
            continue;
        }
        out += s.substr(i, len);
        i += len;
    }
    return out;
}

double F64(const RxFrame *f, size_t at) { return LeGetF64((const uint8_t *)f->payload.data() + at); }

// Messages, their rates and defaults, the alignment, the ground point over a
// whole circle, and the pole file with its event.
TEST_F(InsFusionUnit, AlignsAndKeepsTheGroundPointOnThePoleTip)
{
    StartUnit();
    ASSERT_TRUE(Until([&] { return Last(177) != nullptr; }, 10000));
    uint64_t subscribed = SimNowMs();
    // The board streams before the phone can subscribe: the alignment is
    // under way by the first frame.
    const RxFrame *first = Last(177);
    EXPECT_LT((uint8_t)first->payload[3], 100) << "StepProcess";

    // At the asked rates, with their lengths.
    ASSERT_TRUE(Until([&] { return Aligned(); }, 60000)) << Host("receiver.out");
    double to_stage5_s = (SimNowMs() - started_ms_) / 1000.0;
    const RxFrame *s177 = Last(177);
    ASSERT_TRUE(Until([&] { return Last(177) != s177; }, 3000));
    EXPECT_EQ((int8_t)Last(177)->payload[2], 4);
    EXPECT_EQ((uint8_t)Last(177)->payload[3], 100);
    uint64_t window = SimNowMs();
    Hear(4000);
    struct {
        int id;
        size_t len;
        int lo, hi;
    } rates[] = {{5003, 152, 3, 5}, {177, 12, 3, 5}, {178, 16, 3, 5}, {12, 88, 3, 5}, {5009, 80, 7, 9}};
    for (const auto &r : rates) {
        std::vector<const RxFrame *> got = Since(r.id, window);
        EXPECT_GE((int)got.size(), r.lo) << r.id;
        EXPECT_LE((int)got.size(), r.hi) << r.id;
        for (const RxFrame *f : got)
            EXPECT_EQ(f->payload.size(), r.len) << r.id;
    }
    EXPECT_EQ((int8_t)Last(178)->payload[2], 4);
    EXPECT_EQ(Last(178)->payload[5], 1); // rod mode

    // The pole file and its event.
    EXPECT_EQ(ReadFile("/app/Pole_XY.ini"), "PoleXY:0.000000,0.000000\r\n");
    EXPECT_FALSE(RxEventTimes(frames_, 60, 1).empty());

    // One whole circle of the antenna.
    uint64_t circle = SimNowMs();
    Hear(kCircleS * 1000 + 1500);
    std::vector<const RxFrame *> pos = Since(5003, circle);
    ASSERT_GE((int)pos.size(), kCircleS - 2);
    double tip_hgt = kMsl + kUndulation - sqrt(kPole * kPole - 0.25);
    double min_e = 1e9, max_e = -1e9, min_n = 1e9, max_n = -1e9, worst_h = 0, worst_v = 0;
    const double re = 6378137.0, deg = M_PI / 180;
    for (const RxFrame *f : pos) {
        ASSERT_EQ(f->payload[0], 1) << "DataValid";
        EXPECT_NEAR(F64(f, 40), asin(0.5 / kPole) / deg, 0.2) << "Tilt_Angle";
        EXPECT_NEAR(F64(f, 32), 0.5, 0.01) << "td";
        double lbh[3] = {F64(f, 96), F64(f, 88), F64(f, 104)};
        double delta[3] = {F64(f, 16), F64(f, 8), F64(f, 24)};
        double ground[3];
        GetRtkPositionCompensation(lbh, delta, ground);
        double dn = (ground[1] - kLat) * deg * re, de = (ground[0] - kLon) * deg * re * cos(kLat * deg);
        worst_h = fmax(worst_h, hypot(dn, de));
        worst_v = fmax(worst_v, fabs(ground[2] - tip_hgt));
        double an = (lbh[1] - kLat) * deg * re, ae = (lbh[0] - kLon) * deg * re * cos(kLat * deg);
        min_e = fmin(min_e, ae), max_e = fmax(max_e, ae), min_n = fmin(min_n, an), max_n = fmax(max_n, an);
    }
    EXPECT_LT(worst_h, 0.02);
    EXPECT_LT(worst_v, 0.02);
    EXPECT_GT(max_e - min_e, 0.95) << "the antenna swings 1 m";
    EXPECT_GT(max_n - min_n, 0.95);

    // Every frame heard, CRC by Python's zlib.
    std::string walk = PythonFrameWalk(root_, FramesOnly(all_));
    EXPECT_EQ(walk.find(" bad"), std::string::npos) << walk;
    EXPECT_EQ(walk.find("junk"), std::string::npos) << walk;
    for (const char *seen : {"5003 184 ok", "177 44 ok", "178 48 ok", "12 120 ok", "5009 112 ok"})
        EXPECT_NE(walk.find(seen), std::string::npos) << seen;
    // Fast init off: the pole file goes, and the controller hears it.
    Phone("set insrtk fastinit off\r\n");
    EXPECT_TRUE(Until([&] { return !RxEventTimes(frames_, 60, 0).empty(); }, 5000));
    EXPECT_NE(access(Real("/app/Pole_XY.ini").c_str(), F_OK), 0);
    RecordProperty("seconds_to_stage5", std::to_string(to_stage5_s));
    printf("time to stage 5: %.1f s from the start; first 177 after %.1f s; ground point within %.1f mm, %.1f mm\n",
           to_stage5_s, (subscribed - started_ms_) / 1000.0, worst_h * 1000, worst_v * 1000);
}

// The pole file written at stage 5 gives the fast path after a restart.
TEST_F(InsFusionUnit, PoleFileGivesTheFastPathAfterARestart)
{
    StartUnit();
    ASSERT_TRUE(Until([&] { return Aligned(); }, 60000)) << Host("receiver.out");
    double first_s = AlignmentSeconds(0);
    ASSERT_TRUE(Until([&] { return !RxEventTimes(frames_, 60, 1).empty(); }, 10000));
    ASSERT_EQ(ReadFile("/app/Pole_XY.ini"), "PoleXY:0.000000,0.000000\r\n");

    StopUnit();
    size_t before = StageFiveMs().size();
    StartUnit();
    ASSERT_TRUE(Until([&] { return Last(5009) != nullptr; }, 30000));
    ASSERT_TRUE(Until([&] { return Aligned(); }, 60000)) << Host("receiver.out");
    double fast_s = AlignmentSeconds(before);
    EXPECT_LT(fast_s + 2, first_s) << "free alignment " << first_s << " s, fast path " << fast_s << " s";
    printf("set-up to stage 5: %.1f s free alignment, %.1f s fast path after the restart\n", first_s, fast_s);

}

// A library that keeps reporting an error gets reset at most once per 2 s;
// the alignment resumes once it stops. Event 77 goes out only when its
// status changes, and with the board's IMU it stays 0 from the start: the
// resets show on the board's data port. The survey mode shows in 178 and 5009.
TEST_F(InsFusionUnit, FakeErrorsAndSurveyModes)
{
    StartUnit();
    ASSERT_TRUE(Until([&] { return Aligned(); }, 60000)) << Host("receiver.out");
    // Each reset asks the board for 10 Hz epochs again: when that line
    // reaches the board's data port is when the reset happened.
    int seen = Count(Host("sim/gnss2.log"), "set rtkfreq 10");
    std::vector<uint64_t> resets;
    bool restarted = false;
    Phone("tst ins fake on\r\n");
    for (uint64_t end = SimNowMs() + 7000; SimNowMs() < end;) {
        Hear(100);
        int n = Count(Host("sim/gnss2.log"), "set rtkfreq 10");
        for (; seen < n; seen++)
            resets.push_back(SimNowMs());
        restarted |= Last(177) != nullptr && (int8_t)Last(177)->payload[2] == -1;
    }
    Phone("tst ins fake off\r\n");
    EXPECT_GE(resets.size(), 3u);
    EXPECT_LE(resets.size(), 4u);
    for (size_t i = 1; i < resets.size(); i++)
        EXPECT_GE(resets[i] - resets[i - 1], 1800u) << "at most one reset per 2 s";
    EXPECT_TRUE(restarted) << "177 ColibState -1 after a reset";
    int logged = Count(Logs(), "insrtk error 0x00000010 (bits 0x0010), reset"); // with the bits that caused it
    EXPECT_GE(logged, (int)resets.size());
    EXPECT_LE(logged, (int)resets.size() + 1);
    ASSERT_TRUE(Until([&] { return Last(5009) != nullptr && (uint8_t)Last(5009)->payload[0] < 100; }, 3000));
    EXPECT_TRUE(Until([&] { return Aligned(); }, 30000)) << "the alignment resumes";

    struct {
        const char *line;
        uint8_t insmode, posmode;
    } modes[] = {{"set insmode LASER\r\n", 0, 2}, {"set insmode rods\r\n", 1, 1}};
    for (const auto &m : modes) {
        Phone(m.line);
        EXPECT_TRUE(Until(
            [&] {
                return Last(178) != nullptr && Last(178)->payload[5] == m.insmode && Last(5009)->payload[8] == m.posmode;
            },
            5000))
            << m.line;
    }
}

// The set-up of the product as the service port shows it: the settings the
// receiver keeps and the stand-in's own print of its configuration.
TEST_F(InsFusionUnit, ConfigurationOnTheServicePort)
{
    StartUnit();
    std::vector<SimPortEntry> ports;
    ASSERT_EQ(SimReadPorts(root_, &ports), 0);
    const SimPortEntry *usb = SimFindPort(ports, "usb");
    ASSERT_NE(usb, nullptr);
    int fd = SimConnectLoopback(usb->tcp_port, 50);
    ASSERT_GE(fd, 0);
    // The library is configured by the INS thread after start-up: until
    // then it reports zeros.
    std::string got;
    for (uint64_t end = SimNowMs() + 30000; got.find("FreeAlignment:1") == std::string::npos && SimNowMs() < end;) {
        if (!got.empty())
            SimSleepMs(200);
        got.clear();
        ASSERT_EQ(SimWriteAll(fd, "get insrtk infor\r\n", 18), 0);
        EXPECT_TRUE(PeerReadUntil(fd, &got, "Pole_Y:", 3000)) << got;
    }
    EXPECT_NE(got.find("FreeAlignment:1"), std::string::npos) << got;
    got.clear();
    ASSERT_EQ(SimWriteAll(fd, "insrtk debug 1\r\n", 16), 0);
    EXPECT_TRUE(PeerReadUntil(fd, &got, "PoleXY:", 3000)) << got;
    for (const char *want : {"nConfig:0x333 PartNumber:11 ImuModel:1", "Gyro:BLD", "Acc:BLD", "Rod:1800"})
        EXPECT_NE(got.find(want), std::string::npos) << want << "\n" << got;
    close(fd);
}

} // namespace
