/*
 * Checks the outgoing status frames: switch events (message 1320), the feature list (1329) and the
 * component versions (1501). The tests put known settings into shared memory or identify a
 * product, call an encoder, and compare the result with bytes laid out here by hand. Frames sent
 * while CONNECT_TYPE_BT is set come back through DrainReplies, while the readable listings are
 * read from a simulated USB serial port. Shared memory must exist before a setter runs, and the
 * product must be identified before a check that depends on fitted hardware.
 */
#include "common/message/stateevent.h"

#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/init/pending_message.h"
#include "module/battery/battery.h"
#include "common/message/frame_check.h"
#include "common/message/message.h"
#include "common/sharedmemory/sharedmemory.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"
#include "support/product_id.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

// Fixture that gives each test fresh shared memory and a USB port whose far end is a
// pseudo-terminal, so listings can be read back as text.
class StateEventTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        InitSharedMemory();
        MakeDirs("/app");
        ASSERT_EQ(OpenUnitPort(&usb_, root_, "/dev/ttyGS0", &UsbVirtualUartInfo, 115200), 0);
    }
    void TearDown() override
    {
        CloseUnitPort(&usb_, &UsbVirtualUartInfo);
        TestRoot::TearDown();
    }
    // An empty string means that nothing was printed before the read window of 50 ran out, which
    // is how tests prove silence.
    std::string Usb() { return SimReadFor(usb_.master, 50); }
    // Stores a text in a fixed-width configuration item, padded with zeros. A text longer than the
    // item is cut, and one that fills it has no closing NUL. The item may be at most 64 bytes
    // wide, the size of the local field.
    static void SetText(int item, const char *text)
    {
        char field[64] = {0};
        memcpy(field, text, strnlen(text, ConfigItemWidth(item)));
        SetReceiverConfigParaToSharedMemory(item, field);
    }
    SimPty usb_;
};

// Builds the expected frame for a single event: 28 header bytes, a 4-byte body and a 4-byte CRC,
// 36 in total. The leading 1 in the body is the number of events that follow.
std::string Event1320(uint8_t id, uint8_t status, uint8_t count)
{
    uint8_t body[4] = {1, id, status, count};
    uint8_t f[36];
    EncodeSysNovatelMsg(1320, 0, body, 4, 0, 0, f);
    return RawBytes(f, 36);
}

// An event goes out when its status differs from the cached one or its count is not zero. So
// 50/1/1 is sent although the status is unchanged, and the following 50/1/0 is not, because a
// change of count alone does not matter.
TEST_F(StateEventTest, SwitchEventSendsOnChangeOrCount)
{
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    struct Step {
        uint8_t id, status, count;
        bool sent;
    } steps[] = {
        {53, 0, 0, false}, // the cache starts at 0
        {50, 255, 0, true}, {50, 1, 0, true}, {50, 1, 0, false}, {50, 1, 1, true}, {50, 1, 0, false},
        {87, 0, 2, true},
    };
    std::vector<std::string> want;
    for (const Step &s : steps) {
        // The casts make the trace show numbers; a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << (int)s.id << "," << (int)s.status << "," << (int)s.count);
        EXPECT_EQ(send_switch_event_msg(s.id, s.status, s.count), s.sent ? 36 : 0);
        if (s.sent)
            want.push_back(Event1320(s.id, s.status, s.count));
    }
    // Comparing the whole list also proves the order and that the calls returning 0 queued
    // nothing.
    EXPECT_EQ(DrainReplies(), want);
    // Whole frame, byte by byte, for one of them.
    EXPECT_EQ(want[1], std::string("\xAA\x44\x12\x1C\x28\x05\x00\x00\x04\x00", 10) + std::string(18, '\0') +
                           std::string("\x01\x32\x01\x00", 4) + want[1].substr(32));
    // The byte comparison above takes the last four bytes from the frame itself, so the CRC is
    // proved only here, by an independent walk that prints id, total length and result.
    EXPECT_EQ(PythonFrameWalk(root_, want[0] + want[1]), "1320 36 ok\n1320 36 ok\n");
}

TEST_F(StateEventTest, DebugListingNamesListedEventsOnly)
{
    // Each call below has count 1 and is therefore due whatever the cache holds, so the silence at
    // the end comes from the switch and not from an unchanged status.
    DebugSwitchStateSet(D_StateEvent, DebugOn);
    send_switch_event_msg(EVENT_ID_RADIO, 1, 1);
    EXPECT_EQ(Usb(), "\r\nStateEvent:\r\n050:EVENT_ID_RADIO" + std::string(35 - 14, ' ') +
                         "state:1    cnt:1\r\n\r\n");
    // An event without a name in the listing still prints the heading and the closing blank line.
    send_switch_event_msg(EVENT_ID_RESUME, 3, 1);
    EXPECT_EQ(Usb(), "\r\nStateEvent:\r\n\r\n");
    DebugSwitchStateSet(D_StateEvent, DebugOff);
    send_switch_event_msg(EVENT_ID_RADIO, 1, 1);
    EXPECT_EQ(Usb(), "");
}

TEST_F(StateEventTest, AllEventsInOrderFromTheirSources)
{
    // The sources get mostly different non-zero values, so that an event read from the wrong place
    // shows up: 80 and 70 for the batteries reappear in events 47 and 48, and the csq of 21 in
    // event 49.
    GGAInfo gga = {};
    gga.fix_status = 7;
    SetGNSSInfoToSharedMemory(ENTRY_GGA, &gga);
    uint8_t one = 1, two = 2, link = DATALINK_NTRIP_CLIENT;
    SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
    SetReceiverConfigParaToSharedMemory(ENTRY_AUTO_POWER_ON, &one);
    SetReceiverConfigParaToSharedMemory(ENTRY_RTKDEADRECKON, &one);
    SetReceiverConfigParaToSharedMemory(ENTRY_RTK_FIX_MODE, &two);
    SetReceiverConfigParaToSharedMemory(ENTRY_GNSS_DATA_SAVE, &one);
    SetMonitorParaToSharedMemory(ENTRY_RECORD_STATE, &one);
    RadioInfo_S radio = {};
    radio.sw = 1;
    radio.RelayStatus = 1;
    SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &radio);
    BoardPPPInfo ppp = {1, 3, 100};
    SetReceiverConfigParaToSharedMemory(ENTRY_BOARD_PPP, &ppp);
    BoardSBASInfo sbas = {1, 2};
    SetReceiverConfigParaToSharedMemory(ENTRY_BOARD_SBAS, &sbas);
    M1874Info m1874 = {};
    m1874.ppp2RTKTime = 5;
    m1874.delta_state = 4;
    SetGNSSInfoToSharedMemory(ENTRY_M1874, &m1874);
    DataCallInfo call = {};
    call.csq = 21;
    call.sim_state = 1;
    SetMonitorParaToSharedMemory(ENTRY_CALL_INFO, &call);
    BatStateMsg.bat1_percent = 80;
    BatStateMsg.bat2_percent = 70;
    BatStateMsg.bat_voltage_flag = 1;

    // Pairs of event id and status in sending order. The vectors are compared as a whole, so a
    // missing, extra or misplaced event fails too.
    std::vector<std::pair<int, int>> want = {
        {1, 0},  {45, 1}, {46, 4},  {47, 80}, {48, 70}, {50, 1}, {51, 1}, {52, 0}, {53, 0}, {54, 0},
        {56, 1}, {58, 1}, {59, 1},  {60, 0},  {61, 1},  {62, 1}, {64, 1}, {65, 1}, {66, 1}, {67, 0},
        {68, 1}, {69, 3}, {70, 1},  {71, 2},  {72, 4},  {73, 1}, {75, 0}, {76, 2}, {77, 0}, {78, 0},
        {79, 0}, {83, 1}, {85, 0},  {86, 1},  {87, 0},  {88, 0}, {93, 0}, {97, 0},
    };
    // Collects into a buffer of STATE_EVENT_ALL_MAX entries and reduces each event to its id and
    // status; the count must be 0 in a full collection.
    auto collect = [] {
        stateevent_s ev[STATE_EVENT_ALL_MAX];
        int k = CollectAllEvents(ev);
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < k; i++) {
            EXPECT_EQ(ev[i].EventCount, 0);
            got.push_back({ev[i].EventID, ev[i].EventStatus});
        }
        return got;
    };
    EXPECT_EQ(collect(), want); // no modem: no event 49

    // P53 has a modem, which adds event 49. It is inserted at index 5, between 48 and 50, and
    // moves the later entries up by one; the indexes 15 and 25 used below already include that
    // shift.
    IdentifyProduct("P53");
    ASSERT_TRUE(DevCheckNet());
    want.insert(want.begin() + 5, {49, 21});
    EXPECT_EQ(collect(), want);

    // Switching PPP off changes two events: 61 falls to 0, and 72 stops showing delta_state 4. The
    // status is a signed byte, so 255 reads as -1.
    ppp.Board_PPP_stat = 0;
    SetReceiverConfigParaToSharedMemory(ENTRY_BOARD_PPP, &ppp);
    want[15] = {61, 0};
    want[25] = {72, -1}; // 255: no PPP-to-RTK fusion
    EXPECT_EQ(collect(), want);

    // The request sends them all in one message and fills the cache.
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    // 28 header bytes, one count byte, 39 events of 3 bytes and 4 CRC bytes make 150.
    ASSERT_EQ(send_all_event_msg(), 3 * 39 + 33);
    std::vector<std::string> r = DrainReplies();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 3u * 39 + 33);
    EXPECT_EQ((uint8_t)r[0][28], 39);
    for (size_t i = 0; i < want.size(); i++) {
        // Event i starts at byte 29 + 3 * i, after the count byte at 28, and holds id, status and
        // count in that order.
        EXPECT_EQ((uint8_t)r[0][29 + 3 * i], want[i].first);
        EXPECT_EQ((int8_t)r[0][30 + 3 * i], want[i].second);
    }
    EXPECT_EQ(PythonFrameWalk(root_, r[0]), "1320 150 ok\n");
    // Repeating a status from the full message sends nothing, which shows that the request updated
    // the cache; only the new value 5 for event 46 goes out.
    EXPECT_EQ(send_switch_event_msg(46, 4, 0), 0);
    EXPECT_EQ(send_switch_event_msg(72, 255, 0), 0);
    EXPECT_EQ(send_switch_event_msg(46, 5, 0), 36);
}

// The feature tags in the order they have on the wire. There are 59, which agrees with the payload
// length checked in Features(): 4 bytes for the number plus 59 * 4 gives 240.
const uint16_t kFeatureTags[FEATURE_COUNT] = {
    4,  5,  10, 11, 12, 13, 14, 19, 22, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
    39, 40, 41, 42, 43, 44, 45, 48, 49, 50, 51, 52, 53, 54, 55, 56, 59, 60, 61, 62,
    63, 64, 65, 66, 67, 68, 70, 71, 74, 75, 76, 79, 80, 81, 82, 87, 88, 89, 90,
};

// Encodes the feature list, checks its header and tag order, and returns status by tag. It uses
// EXPECT throughout because a fatal gtest assertion cannot be used in a function that returns a
// value.
std::map<int, int> Features()
{
    uint8_t f[FEATURES_FRAME_LEN + 1];
    // A guard byte just behind the frame reveals an encoder that writes one byte too many.
    f[FEATURES_FRAME_LEN] = 0x5A;
    EXPECT_EQ(EncodeFeaturesMessage(f, 0), FEATURES_FRAME_LEN);
    EXPECT_EQ(f[FEATURES_FRAME_LEN], 0x5A);
    EXPECT_EQ(LeGetU16(f + 4), 1329);
    EXPECT_EQ(LeGetU16(f + 8), 240);
    EXPECT_EQ(LeGetU16(f + 26), 1);
    EXPECT_EQ(LeGetU32(f + 28), (uint32_t)FEATURE_COUNT);
    std::map<int, int> out;
    for (int i = 0; i < FEATURE_COUNT; i++) {
        // Each feature takes 4 bytes from byte 32 on: a 16-bit tag, then its 16-bit status.
        EXPECT_EQ(LeGetU16(f + 32 + 4 * i), kFeatureTags[i]) << i;
        out[LeGetU16(f + 32 + 4 * i)] = LeGetU16(f + 34 + 4 * i);
    }
    return out;
}

// Tags 65, 68, 74, 88 and 89 stand in neither table below, so for them only the position in the
// frame is checked.
TEST_F(StateEventTest, FeaturesFollowTheProduct)
{
    // Statuses that no product changes.
    const std::map<int, int> fixed = {
        {5, 1},  {13, 1}, {19, 38}, {28, 1}, {29, 0},  {31, 1}, {32, 101}, {33, 1}, {34, 1},  {35, 1},
        {36, 1}, {37, 1}, {38, 0},  {39, 1}, {41, 1},  {42, 1}, {45, 101}, {48, 0}, {49, 10}, {50, 1},
        {51, 1}, {52, 1}, {55, 101}, {56, 0}, {60, 0}, {61, 1}, {62, 1},   {63, 1}, {66, 0},  {70, 7},
        {71, 1}, {75, 1}, {76, 0},  {80, 1}, {81, 1},
    };
    // Product-dependent statuses: base, radio, modem, external radio, IMU,
    // laser, cameras, board kind, IMU kind, echo sounder.
    const int tags[] = {4, 10, 11, 12, 14, 22, 30, 40, 43, 44, 53, 54, 59, 64, 67, 79, 82, 87, 90};
    // status[i] belongs to tags[i]. For P53 that means tag 14 gives 7, tag 22 gives 107 and tag 90
    // gives 31. The row without a product must stay first, because an identification lasts into
    // the rounds after it.
    struct Case {
        const char *hw;
        int status[19];
    } cases[] = {
        {nullptr, {0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}}, // not identified yet
        {"P53", {1, 1, 1, 1, 7, 107, 1, 2, 1, 0, 1, 2, 1, 8, 1, 3, 0, 0, 31}},
        {"TM5R04", {0, 1, 0, 0, 5, 107, 0, 0, 1, 1, 0, 2, 0, 0, 0, 1, 1, 0, 1}},
        {"P77", {1, 0, 1, 0, 7, 107, 0, 1, 1, 0, 0, 0, 0, 8, 1, 0, 1, 0, 3}},
        {"TM5R15", {1, 1, 1, 1, 7, 107, 1, 0, 1, 0, 1, 0, 0, 0, 0, 3, 1, 1, 31}},
        {"TM5R10", {0, 1, 0, 0, 5, 107, 0, 2, 1, 1, 0, 2, 0, 16, 1, 1, 1, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hw != nullptr ? c.hw : "none");
        if (c.hw != nullptr)
            IdentifyProduct(c.hw);
        std::map<int, int> got = Features();
        // A tag that appeared twice would overwrite its map entry and make the map smaller than
        // FEATURE_COUNT.
        ASSERT_EQ(got.size(), (size_t)FEATURE_COUNT);
        for (auto &kv : fixed)
            EXPECT_EQ(got[kv.first], kv.second) << "feature " << kv.first;
        for (size_t i = 0; i < sizeof(tags) / sizeof(tags[0]); i++)
            EXPECT_EQ(got[tags[i]], c.status[i]) << "feature " << tags[i];
    }
    // The listing, one line per feature.
    uint8_t f[FEATURES_FRAME_LEN];
    EncodeFeaturesMessage(f, 1);
    std::string out = Usb();
    // The name is padded to 28 characters: 12 for FEA_RTK_BASE and 16 spaces. The status is 0
    // because TM5R10, the last product identified, has 0 for tag 4.
    EXPECT_EQ(out.substr(0, out.find("\r\n") + 2), "ID:004\tNAME:FEA_RTK_BASE" + std::string(16, ' ') + "\tSTATUS:00\r\n");
    size_t lines = 0;
    for (size_t p = 0; (p = out.find("\r\n", p)) != std::string::npos; p += 2)
        lines++;
    EXPECT_EQ(lines, (size_t)FEATURE_COUNT);
}

// Dotted versions lose their dots, and a three-part one gains two zeros: 2.1.2 becomes 21200. In
// board versions letters count from A = 10 to Z = 35, so 500A9 gives 500, 10, 09, 00. Unusable
// texts give 0, and a number too large stays at UINT32_MAX.
TEST(VersionCode, TextsToCodes)
{
    struct Case {
        std::string text;
        int n;
        uint32_t code;
    } cases[] = {
        {"V1.0.5.18", 9, 10518}, {"V2.1.2", 5, 21200}, {"V2.1.2", 3, 21},      {"V1.2", 10, 12},
        {"500A9-RX", 8, 500100900}, {"123ZZ", 5, 123353500}, {"123ab", 5, 0}, {"123A", 4, 0},
        {"v1.0.3", 6, 0}, {"", 5, 0}, {"V" + std::string(30, '9'), 30, UINT32_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetVerCode(c.text.c_str(), c.n), c.code) << c.text << " " << c.n;
}

// One version entry: 16-bit product id, 32-bit version code, 16-bit text length, then the text
// without a closing NUL. The length comes from the string object, so zero bytes inside the text
// are kept.
std::string Entry(uint16_t pid, uint32_t code, const std::string &text)
{
    uint8_t h[8];
    LePutU16(h, pid);
    LePutU32(h + 2, code);
    LePutU16(h + 6, (uint16_t)text.size());
    return RawBytes(h, 8) + text;
}

TEST_F(StateEventTest, ComponentVersionsByteExactAndListing)
{
    IdentifyProduct("P53"); // radio and screen MCU fitted
    SetText(ENTRY_GNSS_VERSION, "500A9-RX");
    SetText(ENTRY_RADIO_VERSION, "2.1.2");
    SetText(ENTRY_DISPLAY_VERSION, "V1.0.3");
    WriteFile("/WEBSERVER/www/web_version.txt", "V2.3.4\n");

    // The body opens with the number of entries, 6. The screen text keeps its full 10-byte width
    // with trailing zeros, while the web text loses its V and its line end.
    std::string body = std::string(1, '\x06') + Entry(14006, 10518, "1.0.5.18") +
                       Entry(1043, 500100900, "500A9-RX") + Entry(2011, 10518, "1.0.5.18") +
                       Entry(3005, 21200, "2.1.2") + Entry(4006, 10300, std::string("1.0.3\0\0\0\0\0", 10)) +
                       Entry(5804, 23400, "2.3.4");
    uint8_t want[COMPVERSION_FRAME_MAX];
    int n = EncodeSysNovatelMsg(1501, 1, body.data(), (uint16_t)body.size(), 0, 0, want);

    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    EXPECT_EQ(EncodeCompversionMessage(SOURCE_BT), n);
    std::vector<std::string> r = DrainReplies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], RawBytes(want, n));

    // From the USB serial port: the listing instead of the frame.
    EncodeCompversionMessage(SOURCE_PC);
    EXPECT_TRUE(DrainReplies().empty());
    EXPECT_EQ(Usb(), "\r\nProject Pid : 14006\r\nProject Version : V1.0.5.18\r\nProduct VersionCode : 10518\r\n"
                     "Gnss Pid : 1043\r\nGnss Version : 500A9-RX\r\nGnss VersionCode : 500100900\r\n"
                     "Os Pid : 2011\r\nOs Version : V1.0.5.18\r\nOs VersionCode : 10518\r\n"
                     "Uhf Pid : 3005\r\nUhf Version : V2.1.2\r\nUhf VersionCode : 21200\r\n"
                     "Screen Pid : 4006\r\nScreen Version : V1.0.3\r\nScreen VersionCode : 10300\r\n"
                     "Web Pid : 5804\r\nWeb Version : V2.3.4\r\nWeb VersionCode : 23400\r\n");

    // An RM418K radio has its own product id; without the web file the default stands.
    SetText(ENTRY_RADIO_VERSION, "RM418K-1.0");
    unlink(Real("/WEBSERVER/www/web_version.txt").c_str());
    uint8_t f[COMPVERSION_FRAME_MAX];
    int m = BuildCompversionMessage(f);
    std::string got = RawBytes(f + 28, LeGetU16(f + 8));
    // A text that is not a version in the known form is still reported, with code 0.
    EXPECT_NE(got.find(Entry(3009, 0, "RM418K-1.0")), std::string::npos);
    // The web entry comes last: 8 bytes of entry header and the 5 characters of the default text
    // make 13.
    EXPECT_EQ(got.substr(got.size() - 13), Entry(5804, 0, "1.0.3"));
    EXPECT_EQ(m, (int)got.size() + 32);
}

// Version texts of any length: entries are cut so the frame keeps to 256
// bytes and stays well formed.
TEST_F(StateEventTest, ComponentVersionsFitWhateverTheTexts)
{
    IdentifyProduct("P53");
    std::string longtext(63, 'V');
    SetText(ENTRY_GNSS_VERSION, longtext.c_str());
    SetText(ENTRY_RADIO_VERSION, longtext.c_str());
    SetText(ENTRY_DISPLAY_VERSION, longtext.c_str());
    WriteFile("/WEBSERVER/www/web_version.txt", std::string(4000, 'W'));
    // The room behind the limit is filled with 0xEE, so a write past the maximum is seen without
    // damaging the stack.
    uint8_t f[COMPVERSION_FRAME_MAX + 16];
    memset(f, 0xEE, sizeof(f));
    int n = BuildCompversionMessage(f);
    EXPECT_EQ(n, COMPVERSION_FRAME_MAX);
    EXPECT_EQ(f[COMPVERSION_FRAME_MAX], 0xEE);
    int len = LeGetU16(f + 8);
    ASSERT_EQ(len + 32, n);
    // Walks the entries by their own length fields, starting after the count byte at 28. Each
    // header must lie inside the payload before its length is read, and the walk must end exactly
    // at the payload's end.
    int off = 29, entries = 0;
    while (off < 28 + len) {
        ASSERT_LE(off + 8, 28 + len);
        off += 8 + LeGetU16(f + off + 6);
        entries++;
    }
    EXPECT_EQ(off, 28 + len);
    EXPECT_EQ(entries, f[28]);
    EXPECT_GE(entries, 4); // project, board and OS always find room
    EXPECT_EQ(PythonFrameWalk(root_, RawBytes(f, n)), "1501 256 ok\n");
}

} // namespace
