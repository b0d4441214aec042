/*
 * Sends text command lines to a unit set up as one product and checks what each line leaves
 * behind: the print on the service port, the stored settings and files, the events, and the binary
 * replies. Reading a port or the event list also empties it, so a check sees what came since the
 * last read. In the table tests, settings carry over from one row to the next, so the rows depend
 * on their order. The last test decodes a whole binary message by body offset and compares its
 * fields with values set just before.
 */
#include "module/insrtk/insrtk_order.h"

#include <string.h>
#include <unistd.h>

#include <regex>

#include <string>
#include <vector>

#include "common/config/product.h"
#include "common/init/pending_ins.h"
#include "module/insrtk/insrtk.h"
#include "common/message/frame_check.h"
#include "common/message/message.h"
#include "common/message/stateevent.h"
#include "module/calib/calibfile.h"
#include "module/insrtk/ins_unit.h"
#include "module/insrtk/insrtk_init.h"

namespace {

typedef InsUnitTest InsrtkOrderTest;
// Event id and the value sent with it. Comparing whole lists checks order and count too, so an
// extra event fails the row.
typedef std::vector<std::pair<int, int>> EventList;

// The TM5R09 set-up as the service port shows it: the library's own print
// after "insrtk debug 1" and "get insrtk infor".
TEST_F(InsrtkOrderTest, Tm5r09SetUpOnTheServicePort)
{
    Product("TM5R09V1.0");
    GetImuExternPara();
    InsRtkInit();
    // Empties what the set-up printed; otherwise the config header could not be expected at
    // position 0 below.
    Usb();
    Run("insrtk debug 1\r\n");
    EXPECT_EQ(INSRTK_DebugOut.load(), 1u);
    // Two passes of the feed, yet the search from position 1 below allows just one config header:
    // the print must not repeat with each pass.
    Step();
    Step();
    std::string print = Usb();
    EXPECT_EQ(print.find("INSRTK config:"), 0u) << print;
    EXPECT_EQ(print.find("INSRTK config:", 1), std::string::npos) << print;
    EXPECT_NE(print.find("nConfig:0x333 PartNumber:11 ImuModel:1"), std::string::npos) << print;
    EXPECT_NE(print.find("Gyro:BLD DEG Acc:BLD G"), std::string::npos) << print;
    EXPECT_EQ(moduleType, 14);

    // The reply is compared as a whole, so the order of the fields, the six decimals and the CRLF
    // ends are part of what a reader of this port can count on.
    Run("get insrtk infor\r\n");
    EXPECT_EQ(Usb(), "Insrtk Infor:\r\nFast Init:0\r\nSPHeadingTH:2.800000(deg)\r\nSPAttTH:2.800000(deg)\r\n"
                     "FreeAlignment:1\r\nInit fast laser:1\r\nSPHeadingTH_Laser:2.800000\r\n"
                     "SPAttTH_Laser:2.800000\r\nPole_X:0.000000(m)\r\nPole_Y:0.000000(m)\r\nShakeCountTH:4\r\n"
                     "RotCountTH:4\r\nShakeCountOnceTH:5\r\ninsrtk_mode:0\r\n"
                     "LaserAngle0=0.000000, Angle1=0.000000\r\n");
    EXPECT_TRUE(DrainReplies().empty()); // nothing for the controller
}

TEST_F(InsrtkOrderTest, InsModeLines)
{
    // The rows show a prefix match without regard to case: "rods" and "Rod" select ROD, while "ro"
    // is too short. A word that does not match, or no word, is not refused but gives LASER.
    Product("TM5R09V1.0");
    struct Case {
        const char *line;
        uint8_t mode;
        bool rod_setup; // free alignment and the rod of the configuration
    } cases[] = {
        {"set insmode LASER\r\n", LASER, false}, {"set insmode rods\r\n", ROD, true},
        {"set insmode laser\r\n", LASER, false}, {"set insmode xyz\r\n", LASER, false},
        {"set insmode\r\n", LASER, false},       {"set insmode ro\r\n", LASER, false},
        {"SET INSMODE Rod\r\n", ROD, true},
    };
    for (const auto &c : cases) {
        // Puts both settings at values the rod set-up does not use. A rod line must then change 0
        // to 1 and 5 to INS_UNIT_ROD_MM, and a laser line must leave 0 and 5 alone.
        INSRTKFreeAlignment(0);
        CenteringRodConfigure(5);
        uint8_t before = insrtk_mode;
        Run(c.line);
        EXPECT_EQ(insrtk_mode.load(), c.mode) << c.line;
        // The mode must also reach the output of the next feed pass, not just the global.
        EXPECT_EQ(Step().PosMode, c.mode) << c.line;
        // 9 is neither expected result, so a getter that wrote nothing would fail the check.
        uint8_t free = 9;
        int rod = 0;
        GetFreeAlignmentConfig(&free);
        LogCenteringRodLength(&rod);
        EXPECT_EQ(free, c.rod_setup ? 1 : 0) << c.line;
        EXPECT_EQ(rod, c.rod_setup ? INS_UNIT_ROD_MM : 5) << c.line << " from " << (int)before;
    }
}

TEST_F(InsrtkOrderTest, SetInsrtkLines)
{
    Product("TM5R09V1.0");
    // Starts with fast init off, so that the first accepted pole line has something to switch on.
    // Non-finite or absent values change nothing, but "abc def" reads as 0,0, writes the file and
    // raises the event. The next pair finds fast init already at 1 and expects no event. "fastinit
    // off" removes the file, and "fastinit on" does not bring it back.
    INSRTKInitFast(0);
    struct Case {
        const char *line;
        const char *pole_file; // nullptr: none
        uint8_t fast;
        EventList events;
    } cases[] = {
        {"set insrtk polexy \r\n", nullptr, 0, {}},
        {"set insrtk polexy nan 1\r\n", nullptr, 0, {}},
        {"set insrtk polexy 1 inf\r\n", nullptr, 0, {}},
        {"set insrtk polexy 1e999 1\r\n", nullptr, 0, {}},
        {"set insrtk polexy abc def\r\n", "PoleXY:0.000000,0.000000\r\n", 1, {{EVENT_ID_INS_FASTINIT, 1}}},
        {"SET INSRTK POLEXY 1.5 -2.25\r\n", "PoleXY:1.500000,-2.250000\r\n", 1, {}},
        {"set insrtk fastinit off\r\n", nullptr, 0, {{EVENT_ID_INS_FASTINIT, 0}}},
        {"set insrtk fastinit maybe\r\n", nullptr, 0, {}},
        {"set insrtk fastinit on\r\n", nullptr, 1, {{EVENT_ID_INS_FASTINIT, 1}}},
        {"set insrtk on\r\n", nullptr, 1, {{EVENT_ID_INS, 1}}},
        {"set insrtk off\r\n", nullptr, 1, {}},
        {"set insrtk sideways\r\n", nullptr, 1, {}},
    };
    for (const auto &c : cases) {
        Run(c.line);
        EXPECT_EQ(c.pole_file ? ReadFile(POLE_XY_FILE) : "", c.pole_file ? c.pole_file : "") << c.line;
        // ReadFile() of a lost file and of an empty one could look alike, so presence is checked
        // separately from content.
        EXPECT_EQ(access(Real(POLE_XY_FILE).c_str(), F_OK) == 0, c.pole_file != nullptr) << c.line;
        uint8_t on = 9;
        double h, a;
        GetInitFastConfig(&on, &h, &a);
        EXPECT_EQ(on, c.fast) << c.line;
        EXPECT_EQ(Events(), c.events) << c.line;
    }
    EXPECT_EQ(InsRTK_sw, 1);
    double x, y;
    // The pole offsets in memory outlive the file: "fastinit off" removed it several rows ago, but
    // 1.5 and -2.25 are still returned.
    GetInsrtkPoleXY(&x, &y);
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(y, -2.25);

    // A non-finite value rejects the whole pair, so "inf 1" keeps 3.5 and 4.5 instead of storing
    // the 1. Letters are no error: "x 2" stores two zeros.
    struct Spath {
        const char *line;
        double heading, attitude;
    } spaths[] = {
        {"set insrtk spath 3.5 4.5\r\n", 3.5, 4.5},
        {"set insrtk spath inf 1\r\n", 3.5, 4.5},
        {"set insrtk spath 1 -nan\r\n", 3.5, 4.5},
        {"set insrtk spath \r\n", 3.5, 4.5},
        {"set insrtk spath x 2\r\n", 0, 0}, // reading stops at the letter
    };
    for (const auto &s : spaths) {
        Run(s.line);
        uint8_t on;
        double h = 0, a = 0;
        GetInitFastConfig(&on, &h, &a);
        EXPECT_EQ(h, s.heading) << s.line;
        EXPECT_EQ(a, s.attitude) << s.line;
        // Memory and file must agree after each row, also after a rejected one. For the first row
        // the text is "SPath:3.500000,4.500000".
        char text[64];
        snprintf(text, sizeof(text), "SPath:%lf,%lf\r\n", s.heading, s.attitude);
        EXPECT_EQ(ReadFile(SPATH_FILE), text) << s.line;
    }
}

TEST_F(InsrtkOrderTest, TstInsLines)
{
    Product("TM5R09V1.0");
    // The using state climbs one step at a time: "stat 2" is ignored at 0, "stat 3" at 1, and
    // "stat 1" once 3 is reached. Each accepted step n adds bit n-1, which gives 1, 3 and 7. The
    // sample flag may go back from 2 to 1, but 3 is ignored.
    struct Case {
        const char *line;
        uint32_t using_state, sample;
        int fake;
        uint8_t bits;
    } cases[] = {
        {"tst ins stat 2\r\n", 0, 0, 0, 0}, {"tst ins stat 1\r\n", 1, 0, 0, 1}, {"tst ins stat 3\r\n", 1, 0, 0, 1},
        {"tst ins stat 2\r\n", 2, 0, 0, 3}, {"TST INS STAT 3\r\n", 3, 0, 0, 7}, {"tst ins stat 1\r\n", 3, 0, 0, 7},
        {"tst ins sam 2\r\n", 3, 2, 0, 7},  {"tst ins sam 3\r\n", 3, 2, 0, 7},  {"tst ins sam 1\r\n", 3, 1, 0, 7},
        {"tst ins fake on\r\n", 3, 1, 1, 7}, {"tst ins fake maybe\r\n", 3, 1, 1, 7},
        {"TST INS FAKE OFF\r\n", 3, 1, 0, 7},
    };
    for (const auto &c : cases) {
        Run(c.line);
        SAMPLE_RECORD rec;
        InsSampleRecordGet(&rec);
        EXPECT_EQ(rec.UsingState, c.using_state) << c.line;
        EXPECT_EQ(rec.SampleFlag, c.sample) << c.line;
        EXPECT_EQ(INSFake.load(), c.fake) << c.line;
        EXPECT_EQ(IMUUsingStat.load(), c.bits) << c.line;
    }
    EXPECT_EQ(Usb(), ""); // no reply
}

TEST_F(InsrtkOrderTest, DebugRecordingSwitch)
{
    Product("TM5R09V1.0");
    Run("insrtk debug on\r\n");
    std::string text = Usb();
    std::smatch m;
    // The group captures the path alone, which the mode check below needs. The name must have at
    // least four digits before the underscore.
    ASSERT_TRUE(std::regex_match(text, m, std::regex("filepath:(/mnt/mmc/mmcblk0/insrtk[0-9]{4,}_[0-9]+\\.bin)\r\n")))
        << text;
    EXPECT_EQ(Mode(m[1].str().c_str()), 0644);
    // The recording opened above is still running, so the first "on" is refused. The second "off"
    // finds nothing open and says so.
    struct Case {
        const char *line, *printed;
    } cases[] = {
        {"insrtk debug on\r\n", "insrtk file is exist!\r\n"},
        {"insrtk debug off\r\n", "file close\r\n"},
        {"INSRTK DEBUG OFF\r\n", "send insrtk debug on first\r\n"},
    };
    for (const auto &c : cases) {
        Run(c.line);
        EXPECT_EQ(Usb(), c.printed) << c.line;
    }
    // No card: says why and stays off.
    RemoveTree(Real("/mnt/mmc/mmcblk0"));
    Run("insrtk debug on\r\n");
    text = Usb();
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    // A failed open must not count as a running recording, or this would print "file close".
    Run("insrtk debug off\r\n");
    EXPECT_EQ(Usb(), "send insrtk debug on first\r\n");

    // Text that is no number and negative values keep the level at 3. A plain 0 is accepted, so it
    // has to be told apart from a failed read.
    struct Level {
        const char *line;
        uint32_t level;
    } levels[] = {{"insrtk debug 3\r\n", 3}, {"insrtk debug x\r\n", 3}, {"insrtk debug -1\r\n", 3},
                  {"insrtk debug 0\r\n", 0}};
    for (const auto &l : levels) {
        Run(l.line);
        EXPECT_EQ(INSRTK_DebugOut.load(), l.level) << l.line;
    }
}

TEST_F(InsrtkOrderTest, InitAndResetLines)
{
    Product("TM5R09V1.0");
    Run("insrtk init\r\n");
    EXPECT_EQ(DataPort(), "set rtkfreq 10\r\n");
    // Cleared by hand so that the 1 below can come from the reset line alone and not from the init
    // line before it.
    ResetSINSLogic = 0;
    Run("INSRTK RESET\r\n");
    EXPECT_EQ(DataPort(), "set rtkfreq 10\r\n");
    EXPECT_EQ(ResetSINSLogic.load(), 1);
}

TEST_F(InsrtkOrderTest, StakePositionLines)
{
    Product("TM5R09V1.0");
    // Three fields are needed: "4 5" keeps the old point, while letters count as zeros and a
    // fourth number is ignored. One non-finite field rejects the line, so no point is ever half
    // updated.
    struct Case {
        const char *line;
        double p[3];
    } cases[] = {
        {"stake position 1 2 3\r\n", {1, 2, 3}},   {"stake position 4 5\r\n", {1, 2, 3}},
        {"stake position a b c\r\n", {0, 0, 0}},   {"stake position 7 8 9 10\r\n", {7, 8, 9}},
        {"stake position nan 2 3\r\n", {7, 8, 9}}, {"stake position 1 2 inf\r\n", {7, 8, 9}},
        {"stake position -1.5 2e3 0.25\r\n", {-1.5, 2000, 0.25}},
    };
    for (const auto &c : cases) {
        Run(c.line);
        double p[3];
        GetVisualTargetPoint(p);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(p[i], c.p[i]) << c.line << " field " << i;
    }
    EXPECT_NE(Logs().find("TargetPoint=1.000000, 2.000000, 3.000000"), std::string::npos);
}

// Copies the bytes because a body offset need not be aligned for a double. There is no bounds
// check: the caller must have checked the frame length first.
double At(const std::string &frame, size_t body_offset)
{
    double v;
    memcpy(&v, frame.data() + MSG_HEADER_LEN + body_offset, sizeof(v));
    return v;
}

int32_t I32At(const std::string &frame, size_t body_offset)
{
    int32_t v;
    memcpy(&v, frame.data() + MSG_HEADER_LEN + body_offset, sizeof(v));
    return v;
}

// Message 5006 as the controller gets it, its CRC checked by Python's zlib.
TEST_F(InsrtkOrderTest, ModulesParaMessage)
{
    struct Case {
        const char *hw;
        int dev;
        bool laser;
    } cases[] = {{"TM5R09V1.0", 14, true}, {"P52V1.0", 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hw);
        // Gives each product a fresh unit within one test body. The pair runs in this order
        // because the framework has already called SetUp() once and will call TearDown() once more
        // at the end.
        TearDown();
        SetUp();
        Product(c.hw);
        GetImuExternPara();
        InsRtkInit();
        // These values and the two angles are exact binary fractions, so they can be compared with
        // EXPECT_EQ after the trip through the message.
        SetPoleXYToFile(0.125, -0.5);
        ConfigLaserMisAngle(0.5, 0.75);
        // Drops earlier replies, so that exactly one frame can be expected from the command.
        DrainReplies();
        Run("log modulespara\r\n");
        std::vector<std::string> replies = DrainReplies();
        ASSERT_EQ(replies.size(), 1u);
        const std::string &f = replies[0];
        // 28 bytes of header, 240 of body and 4 of CRC. Asserted, since the reads by offset below
        // rely on it.
        ASSERT_EQ(f.size(), 272u);
        EXPECT_EQ(PythonFrameWalk(root_, f), "5006 272 ok\n");
        MsgHeader h;
        MsgHeaderRead((const uint8_t *)f.data(), &h);
        EXPECT_EQ(h.msg_id, 5006);
        EXPECT_EQ(h.msg_len, 240);
        EXPECT_EQ(h.reserved7, 2);
        EXPECT_EQ(I32At(f, 0), c.dev);
        EXPECT_EQ(At(f, 144), 0.125);
        EXPECT_EQ(At(f, 152), -0.5);
        EXPECT_EQ(At(f, 176), 0.5);
        EXPECT_EQ(At(f, 184), 0.75);
        // Two vectors of three doubles at 192 and 216; the last ends at 216 + 24 = 240, the end of
        // the body. A product without the laser must send zeros there, not the table's laser
        // offsets.
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(At(f, 192 + 8 * i), Smi230ParaVKP47Kest.Imu2AntCenter[i]);
            EXPECT_EQ(At(f, 216 + 8 * i), c.laser ? Smi230ParaVKP47Kest.Imu2Laser[i] : 0);
        }
    }
}

} // namespace
