/*
 * Checks the periodic messages that a client subscribes to with "log ... ontime" lines. The parser
 * turns such a line into an interval in one row of SysDiyMsgManageBuf, and a manage pass sends the
 * rows that are due, with payloads taken from the INS structures and the sounder. Tests either
 * feed command lines or set a row's interval directly, run a pass or the real thread, and read the
 * frames with DrainReplies. The INS structures are shared with threads and are accessed under
 * InsMsgMutex. A fake clock makes the timing exact where a test needs it.
 */
#include "common/message/sysdiymsg.h"

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "analysis/orderanalysis/orderanalysis.h"
#include "common/connect/connect.h"
#include "common/init/pending_ins.h"
#include "common/message/frame_check.h"
#include "common/message/message.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/insrtk/insrtk_message/insrtk_message.h"
#include "module/sounder/sounder.h"
#include "protocol/software_protocol/taleso.h"
#include "support/fake_clock.h"
#include "support/test_root.h"
#include "support/wait.h"

namespace {

// Fixture that starts each test with zeroed INS structures, so a field that later holds -1 was
// really written by the code under test.
class SysDiyMsgTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        InitSharedMemory();
        pthread_mutex_lock(&InsMsgMutex);
        memset(&CmptMsgPara, 0, sizeof(CmptMsgPara));
        memset(&M177info, 0, sizeof(M177info));
        memset(&M178info, 0, sizeof(M178info));
        memset(&M5009info, 0, sizeof(M5009info));
        pthread_mutex_unlock(&InsMsgMutex);
        INSSRTK_VER = 4;
        // EncodeDefaultInsMsgThread ends once this flag is set, so a 1 left by an earlier test
        // would stop it early.
        insrtk_msg_encode_ok = 0;
    }
    void TearDown() override
    {
        FakeClock::Uninstall();
        TestRoot::TearDown();
    }
    // Copies the text into a writable buffer, as the parser takes a plain char pointer, and passes
    // the length without the closing NUL.
    static void Order(const char *text)
    {
        char line[256];
        snprintf(line, sizeof(line), "%s", text);
        SysDiyMsgOrderAnalysis(line, (int)strlen(line), SOURCE_BT);
    }
    static uint32_t Interval(int row) { return SysDiyMsgManageBuf[row].interval_ms; }
};

TEST_F(SysDiyMsgTest, IntervalParsing)
{
    struct {
        const char *line;
        uint32_t ms;
    } cases[] = {
        {"log insrtkstatusb ontime 0.2", 200},
        {"LOG INSRTKSTATUSB ONTIME 0.7", 700}, // not the 699 of single precision
        {"log insrtkstatusb ontime 0.29\r\n", 290},
        {"log insrtkstatusb ontime 2.01", 2010},
        {"log insrtkstatusb ontime 1e10", UINT32_MAX},
        {"log insrtkstatusb ontime 0.0004", 0}, // under 1 ms is off
        {"log insrtkstatusb ontime -1", 0},
        {"log insrtkstatusb ontime nan", 0},
        {"log insrtkstatusb ontime inf", 0},
        {"log insrtkstatusb ontime fast", 0},
        {"log insrtkstatusb", 0},
        {"log insrtkstatusb ontime ", 0},
    };
    for (const auto &c : cases) {
        // The odd start value separates "set to 0" from "left alone": a line without a usable
        // interval must switch the row off, not keep the old rate.
        SysDiyMsgManageBuf[2].interval_ms = 12345;
        Order(c.line);
        EXPECT_EQ(Interval(2), c.ms) << c.line;
    }
    // The first row whose text occurs, and no other.
    Order("log laserinsrtkstatusb ontime 1");
    EXPECT_EQ(Interval(3), 1000u);
    Order("log sounderdepthb ontime 0.05");
    EXPECT_EQ(Interval(8), 50u);
    // The last case above left row 2 at 0, so this shows that the laser order, whose name contains
    // that of row 2, did not reach it.
    EXPECT_EQ(Interval(2), 0u);
    Order("unlog laserinsrtkstatusb");
    EXPECT_EQ(Interval(3), 0u);
    EXPECT_EQ(Interval(8), 50u);
}

// An older, longer line still in the buffer must not lend its value.
TEST_F(SysDiyMsgTest, IntervalOnlyFromInsideTheLine)
{
    char buf[64] = "log insrtkstatusb ontime 0.5";
    SysDiyMsgOrderAnalysis(buf, (int)strlen(buf), SOURCE_BT);
    ASSERT_EQ(Interval(2), 500u);
    // The buffer now reads "LOG INSRTKSTATUSB ontime 0.5", but the given length ends after the
    // name. The old 0.5 lies outside the line, so the interval must become 0 and not 500.
    memcpy(buf, "LOG INSRTKSTATUSB", 17); // the new line, 17 bytes, over the old
    SysDiyMsgOrderAnalysis(buf, 17, SOURCE_BT);
    EXPECT_EQ(Interval(2), 0u);
}

TEST_F(SysDiyMsgTest, UnlogallThroughTheCommandTable)
{
    // Builds the command from each row's own text, so a row that the general command table does
    // not pass on is found here.
    for (int i = 0; i < SYS_DIY_MSG_ROWS; i++) {
        std::string line = std::string(SysDiyMsgManageBuf[i].cmd) + " ontime 1\r\n";
        std::vector<char> b(line.begin(), line.end());
        b.push_back('\0');
        OrderAnalysis(b.data(), (int)line.size(), SOURCE_PC);
        EXPECT_EQ(Interval(i), 1000u) << line;
    }
    char unlog[] = "unlog receiver zyr mode\r\n";
    OrderAnalysis(unlog, (int)strlen(unlog), SOURCE_PC);
    // Only the row that was named is cleared; its neighbour keeps its interval until
    // UnlogallSysMsg clears the whole table.
    EXPECT_EQ(Interval(7), 0u);
    EXPECT_EQ(Interval(8), 1000u);
    UnlogallSysMsg();
    for (int i = 0; i < SYS_DIY_MSG_ROWS; i++)
        EXPECT_EQ(Interval(i), 0u) << i;
}

// Every row once: length, header version, time, payload; CRCs by Python's
// zlib and the family-A frames by RTKLIB's decoder.
TEST_F(SysDiyMsgTest, FramesOfEveryRow)
{
    // With the clock standing still, the time read after the pass equals the time in the frames
    // and can be compared exactly.
    FakeClock::Install();
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    SetCurrentDepth(12.25);
    SetZyrStartStatus(2);
    pthread_mutex_lock(&InsMsgMutex);
    CmptMsgPara.high = 1.8;
    M177info.ColibState = -1;
    pthread_mutex_unlock(&InsMsgMutex);
    for (int i = 0; i < SYS_DIY_MSG_ROWS; i++)
        SysDiyMsgManageBuf[i].interval_ms = 1000;
    SysDiyMsgManagePass();
    GpsPPSTime_S t;
    GetInsTime(&t);

    struct {
        // len is the whole frame with header and CRC. Message 4, for example, has 28 + 8 + 4 = 40
        // bytes, its payload being the depth as one double.
        int id, len, version, sync1;
    } want[] = {
        {12, 120, 4, 0xAA},  {5003, 184, 2, 0xAA}, {177, 44, 4, 0xAA}, {178, 48, 4, 0xAA},
        {5002, 40, 0, 0xAA}, {5009, 112, 0, 0xAA}, {3, 37, 0, 0xBB},   {4, 40, 1, 0xBB},
    };
    std::vector<std::string> r = DrainReplies();
    ASSERT_EQ(r.size(), 8u); // 5005 goes to the INS-position server, not here
    std::string all, a, walk;
    for (size_t i = 0; i < r.size(); i++) {
        const uint8_t *f = (const uint8_t *)r[i].data();
        ASSERT_EQ((int)r[i].size(), want[i].len) << want[i].id;
        EXPECT_EQ(f[0], want[i].sync1);
        EXPECT_EQ(LeGetU16(f + 4), want[i].id);
        EXPECT_EQ(LeGetU16(f + 26), want[i].version) << want[i].id;
        EXPECT_EQ(LeGetU16(f + 14), t.gpsWeek);
        EXPECT_EQ(LeGetU32(f + 16), (uint32_t)t.gpsWeekMs);
        all += r[i];
        if (want[i].sync1 == 0xAA)
            a += r[i];
        walk += std::to_string(want[i].id) + " " + std::to_string(want[i].len) + " ok\n";
    }
    // The height is the last double of the 88-byte payload, at offset 80.
    EXPECT_EQ(LeGetF64((const uint8_t *)r[0].data() + 28 + 80), 1.8);
    EXPECT_EQ((int8_t)r[2][28 + 2], -1);
    EXPECT_EQ(r[6][28], 2); // cloud-service status
    EXPECT_EQ(LeGetF64((const uint8_t *)r[7].data() + 28), 12.25);
    EXPECT_EQ(PythonFrameWalk(root_, all), walk);

    // The decoder is given only the frames that start with 0xAA. Its lengths leave out the CRC, so
    // the 120-byte frame shows as 116.
    std::string trace = ConvbinTrace(root_, a);
    for (const char *seen : {"type= 12 len=116", "type=5003 len=180", "type=177 len=40", "type=178 len=44",
                             "type=5002 len=36", "type=5009 len=108"})
        EXPECT_NE(trace.find(std::string("decode_oem4: ") + seen), std::string::npos) << seen << "\n" << trace;
    EXPECT_EQ(trace.find("crc error"), std::string::npos) << trace;
}

// Version 4 has an 88-byte payload, versions 3 and 2 have 80 bytes, and version 1 sends header and
// CRC only: 28 + 4 = 32.
TEST_F(SysDiyMsgTest, TiltPayloadFollowsTheInsVersion)
{
    FakeClock::Install();
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    struct {
        uint8_t ver;
        size_t len;
    } cases[] = {{4, 120}, {3, 112}, {2, 112}, {1, 32}};
    for (const auto &c : cases) {
        INSSRTK_VER = c.ver;
        // The fake clock does not advance between rounds, so the record of the previous sending
        // has to be cleared for row 0 to be due again.
        SysDiyMsgReset();
        SysDiyMsgManageBuf[0].interval_ms = 1000;
        SysDiyMsgManagePass();
        std::vector<std::string> r = DrainReplies();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].size(), c.len) << (int)c.ver;
        EXPECT_EQ(r[0][26], (char)c.ver);
    }
}

// Due when the interval has passed on the GPS clock, not on the walk count.
TEST_F(SysDiyMsgTest, SchedulingOnTheGpsClock)
{
    FakeClock::Install();
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    char line[] = "log insrtkstatusb ontime 2";
    SysDiyMsgOrderAnalysis(line, (int)strlen(line), SOURCE_BT);
    std::string sent;
    for (int s = 0; s < 7; s++) {
        // Three passes within the same second must give one frame at most. With an interval of 2
        // s, frames appear at seconds 0, 2, 4 and 6, hence "1010101".
        for (int walk = 0; walk < 3; walk++)
            SysDiyMsgManagePass();
        sent += std::to_string(DrainReplies().size());
        FakeClock::wall_s += 1;
    }
    EXPECT_EQ(sent, "1010101");
    char unlog[] = "unlog insrtkstatusb";
    SysDiyMsgOrderAnalysis(unlog, (int)strlen(unlog), SOURCE_BT);
    // Far more than the old interval goes by, so silence here means that the row is off and not
    // merely waiting.
    FakeClock::wall_s += 10;
    SysDiyMsgManagePass();
    EXPECT_TRUE(DrainReplies().empty());
}

TEST_F(SysDiyMsgTest, ThreadSendsAtTheRequestedRate)
{
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    SysDiyMsgManageBuf[2].interval_ms = 50;
    ASSERT_EQ(StartWorkThread(MessageManageThread, nullptr, 262144), 0);
    std::vector<std::string> got;
    // Draining empties the queue, so the frames are gathered over several polls until four have
    // arrived.
    ASSERT_TRUE(WaitUntil([&] {
        for (auto &s : DrainReplies())
            got.push_back(s);
        return got.size() >= 4;
    }));
    for (auto &f : got)
        EXPECT_EQ(LeGetU16((const uint8_t *)f.data() + 4), 177);
}

TEST_F(SysDiyMsgTest, DefaultFieldsOfSubscribedMessages)
{
    insrtk_mode = LASER;
    InsRTK_sw = 1;
    SysDiyMsgManageBuf[3].interval_ms = 100;
    SysDiyMsgManageBuf[6].interval_ms = 100;
    EncodeDefaultInsMsgOnce();
    pthread_mutex_lock(&InsMsgMutex);
    // These checks run with the mutex held and must stay non-fatal: an ASSERT would return from
    // the test and leave it locked.
    EXPECT_EQ(M177info.ColibState, 0); // not subscribed: left alone
    EXPECT_EQ(M178info.ColibState, -1);
    EXPECT_EQ(M178info.Insmode, 0);
    EXPECT_EQ(M178info.IMUEnable, 1);
    EXPECT_EQ(M5009info.CalibState, -1);
    EXPECT_EQ(M5009info.PosMode, 2);
    pthread_mutex_unlock(&InsMsgMutex);
    // The mode decides PosMode: LASER gave 2 above, and ROD must give 1 below. The change also
    // proves that the thread wrote the value itself.
    insrtk_mode = ROD;

    // The thread fills until the fusion takes over, then ends.
    SysDiyMsgManageBuf[2].interval_ms = 100;
    std::thread th(EncodeDefaultInsMsgThread, nullptr);
    // Must not be an ASSERT: returning early would destroy a thread that has not been joined,
    // which ends the whole process.
    EXPECT_TRUE(WaitUntil([] {
        pthread_mutex_lock(&InsMsgMutex);
        bool done = M177info.ColibState == -1 && M5009info.PosMode == 1;
        pthread_mutex_unlock(&InsMsgMutex);
        return done;
    }));
    insrtk_msg_encode_ok = 1;
    th.join();
}

} // namespace
