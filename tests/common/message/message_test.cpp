/*
 * Checks the binary messages sent to the controller byte by byte and again with outside decoders.
 * Most tests first put known values into shared memory, then call an encoder or sender and compare
 * the result with a frame built by hand. Messages that are sent rather than encoded into a buffer
 * need a connect type first and are then read back from the reply queue. The CRC is left out of
 * the hand-built frames and checked by the Python walk or convbin.
 */
#include "common/message/message.h"

#include <string.h>

#include <string>
#include <vector>

#include "analysis/oemanalysis/binarylog.h"
#include "common/config/product.h"
#include "common/connect/connect.h"
#include "common/init/init.h"
#include "common/init/pending.h"
#include "common/init/pending_message.h"
#include "module/battery/battery.h"
#include "common/message/frame_check.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timesync.h"
#include "support/product_id.h"
#include "support/test_root.h"

namespace {

class MessageTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        InitSharedMemory();
        MakeDirs("/app");
    }
    // Cuts the text at the item's own width and leaves the rest of the field zero. A text that
    // fills the width therefore gets no terminator within it, and a width above 64 would not fit
    // the local field.
    static void SetText(int item, const char *text)
    {
        char field[64] = {0};
        memcpy(field, text, strnlen(text, ConfigItemWidth(item)));
        SetReceiverConfigParaToSharedMemory(item, field);
    }
};

// Makes mismatches readable as byte lists. The unsigned loop variable matters: a signed 0xAA would
// be widened to FFFFFFAA and cut off in the 4-byte buffer.
std::string Hex(const std::string &s)
{
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof(b), "%02X ", c);
        out += b;
    }
    return out;
}

TEST(MessageFrame, HeaderFieldsLittleEndianAtAnyAlignment)
{
    // The expected headers are written out low byte first: id 1320 is 0x0528 and gives 28 05, week
    // 2300 is 0x08FC and gives FC 08, and 123456789 ms is 0x075BCD15 and gives 15 CD 5B 07. The
    // strings carry explicit lengths because they contain zero bytes.
    struct Case {
        int family; // 0 A, 1 B
        uint16_t id, version, week;
        uint32_t ms;
        std::string payload;
        std::string header;
    } cases[] = {
        {0, 1320, 0, 2300, 123456789, std::string("\x01\x32\x01\x00", 4),
         std::string("\xAA\x44\x12\x1C\x28\x05\x00\x00\x04\x00\x00\x00\x00\x00\xFC\x08\x15\xCD\x5B\x07"
                     "\x00\x00\x00\x00\x00\x00\x00\x00", 28)},
        {1, 2, 0x0107, 0xFFFF, 0xFFFFFFFF, std::string("\x01", 1),
         std::string("\xBB\x33\x12\x1C\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"
                     "\x00\x00\x00\x00\x00\x00\x07\x01", 28)},
        {0, 904, 0, 0, 0, "", // no payload: 32 bytes, the CRC covers the header
         std::string("\xAA\x44\x12\x1C\x88\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                     "\x00\x00\x00\x00\x00\x00\x00\x00", 28)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Offsets 1 and 3 put the 16 and 32-bit fields at odd addresses, where an encoder that
        // stored them through wider pointers could go wrong.
        for (int offset : {0, 1, 3}) {
            // A frame adds 32 bytes to its payload, 28 of header and 4 of CRC. With an offset of
            // up to 3, the 40 spare bytes leave at least 5 bytes of 0xEE behind the frame to show
            // an overrun.
            std::vector<uint8_t> buf(c.payload.size() + 40, 0xEE);
            uint8_t *out = buf.data() + offset;
            uint16_t n = (uint16_t)c.payload.size();
            const void *payload = n > 0 ? c.payload.data() : nullptr;
            int len = c.family == 0 ? EncodeSysNovatelMsg(c.id, c.version, payload, n, c.week, c.ms, out)
                                    : EncodeNewSysNovatelMsg(c.id, c.version, payload, n, c.week, c.ms, out);
            ASSERT_EQ(len, n + 32);
            EXPECT_EQ(Hex(RawBytes(out, 28)), Hex(c.header));
            EXPECT_EQ(RawBytes(out + 28, n), c.payload);
            EXPECT_EQ(out[len], 0xEE) << "wrote past the frame";
            MsgHeader h;
            MsgHeaderRead(out, &h);
            EXPECT_EQ(h.msg_id, c.id);
            EXPECT_EQ(h.ms, c.ms);
        }
    }
    // A payload built in place behind the header stays as it is.
    uint8_t frame[40] = {0};
    memcpy(frame + 28, "abcd", 4);
    // The payload pointer lies inside the output buffer, so the encoder must not clear or shift
    // that area before it has used it.
    EncodeSysNovatelMsg(7, 0, frame + 28, 4, 0, 0, frame);
    EXPECT_EQ(RawBytes(frame + 28, 4), "abcd");
}

// Fills each source of the status record once, then varies only the PPP mode and the fix quality,
// and compares the complete payload each time.
TEST_F(MessageTest, StatusRecord904)
{
    GGAInfo gga = {};
    M911Info m911 = {};
    m911.msg_header.sat_num = 23;
    SetGNSSInfoToSharedMemory(ENTRY_M911, &m911);
    RecordFileConfig rec = {};
    rec.RecDSPara.Switch.Enable = 1;
    SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &rec);
    uint8_t link = DATALINK_NTRIP_CLIENT;
    SetReceiverConfigParaToSharedMemory(ENTRY_DATA_LINK, &link);
    RadioInfo_S radio = {};
    memcpy(radio.frequency_buf, "463.1250", 8);
    radio.WorkMode = 2;
    radio.Protocol = 3;
    radio.Power = 1;
    radio.sw = 1;
    SetReceiverConfigParaToSharedMemory(ENTRY_RADIO_CONFIG, &radio);
    BatStateMsg.bat1_percent = 80;
    BatStateMsg.bat2_percent = 70;
    BatStateMsg.bat_voltage_flag = 1;
    BatStateMsg.charge_status = 3;
    // Of this pair only the second number, 19, is expected in the record, at byte 5; byte 6 takes
    // the 23 satellites from the M911 header.
    SetGnssSearchNums(30, 19);
    SetSystemInitFlag(1);

    struct Case {
        // In mode 2 the qualities 16 and 15 are reported as the letters 'D' and 'E'; in modes 1
        // and 0 the same numbers pass through unchanged. Quality 7 also sets byte 3 to 1.
        uint8_t ppp_mode, quality, byte3, byte4;
    } cases[] = {
        {2, 16, 0, 'D'}, {2, 15, 0, 'E'}, {1, 16, 0, 16}, {0, 15, 0, 15}, {2, 7, 1, 7}, {1, 4, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.ppp_mode << " " << (int)c.quality);
        BoardPPPInfo ppp = {};
        ppp.Board_PPP_stat = c.ppp_mode;
        SetReceiverConfigParaToSharedMemory(ENTRY_BOARD_PPP, &ppp);
        gga.fix_status = c.quality;
        SetGNSSInfoToSharedMemory(ENTRY_GGA, &gga);

        // Starts all zero, so a value the encoder puts at a place not listed below fails the
        // comparison as well.
        uint8_t want[MSG904_PAYLOAD_LEN] = {0};
        want[3] = c.byte3;
        want[4] = c.byte4;
        want[5] = 19;
        want[6] = 23;
        want[7] = 1;
        want[89] = 80;
        want[90] = 70;
        want[91] = DATALINK_NTRIP_CLIENT;
        want[92] = 3;
        // The record holds seven characters of the frequency: "463.1250" loses its last digit.
        memcpy(want + 96, "463.125", 7);
        want[104] = 2;
        want[105] = 3;
        want[106] = 1;
        want[108] = 3;
        want[109] = 1;
        want[123] = 1;
        want[127] = 0xCC;
        want[130] = 33; // a LoRa radio product: VANTOR and W38 transparent

        // One byte more than the frame, preset to 0x5A, shows a write past the end.
        uint8_t frame[MSG904_FRAME_LEN + 1];
        frame[MSG904_FRAME_LEN] = 0x5A;
        ASSERT_EQ(Encode904BinaryMsg(frame), MSG904_FRAME_LEN);
        EXPECT_EQ(frame[MSG904_FRAME_LEN], 0x5A);
        EXPECT_EQ(LeGetU16(frame + 4), 904);
        EXPECT_EQ(LeGetU16(frame + 8), MSG904_PAYLOAD_LEN);
        EXPECT_EQ(Hex(RawBytes(frame + 28, MSG904_PAYLOAD_LEN)), Hex(RawBytes(want, MSG904_PAYLOAD_LEN)));
    }
}

// With no controller connected nothing is sent and the call returns -1. Once one is connected, the
// reply is a single 33-byte piece: 28 bytes of header, 1 of payload and 4 of CRC.
TEST_F(MessageTest, TimeStatusGoesToTheControllerOnly)
{
    EXPECT_EQ(Send2BinaryMsg(), -1); // nobody connected
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    // Read just before sending, so that the week in the frame has a value to be compared with.
    GpsPPSTime_S now;
    GetPpsGpsTimeBySystem(&now);
    ASSERT_EQ(Send2BinaryMsg(), 33);
    std::vector<std::string> r = DrainReplies();
    ASSERT_EQ(r.size(), 1u);
    const uint8_t *f = (const uint8_t *)r[0].data();
    ASSERT_EQ(r[0].size(), 33u);
    EXPECT_EQ(Hex(r[0].substr(0, 10)), Hex(std::string("\xBB\x33\x12\x1C\x02\x00\x00\x00\x01\x00", 10)));
    EXPECT_EQ(LeGetU16(f + 14), now.gpsWeek);
    EXPECT_EQ(f[28], 1); // time set neither by the PPS nor by the network
    EXPECT_EQ(PythonFrameWalk(root_, r[0]), "2 33 ok\n");
}

// Builds the 144-byte frame by hand: the length field 0x70 is 112 payload bytes, which with the
// 28-byte header end at 140. The last four bytes, the CRC, stay zero here, so callers compare the
// first 140 only.
std::string VersionbExpected()
{
    std::string b(144, '\0');
    std::string head("\xAA\x44\x12\x1C\x25\x00\x00\x20\x70\x00\x00\x00\xC6\x14\x8A\x07\x26\xB2\x04\x00"
                     "\x00\x00\x10\x00\x00\x00\xEB\x03\x01\x00\x00\x00\x01\x00\x00\x00", 36);
    b.replace(0, head.size(), head);
    // The first texts are padded with spaces to their 16 bytes, while the shorter ones further
    // down are followed by zeros.
    b.replace(36, 16, "RV_Ardent" + std::string(7, ' '));
    b.replace(52, 16, "A12345678" + std::string(7, ' '));
    b.replace(68, 16, "V1.0.5_000000000");
    b.replace(84, 13, "OM7MR0810RN00");
    b.replace(100, 5, "7.3.4");
    b.replace(116, 11, "2023/Feb/ 6");
    b.replace(128, 8, "13:50:27");
    return b;
}

TEST_F(MessageTest, VersionLogFilledOnceAndSentAsItStands)
{
    IdentifyProduct("P53");
    ASSERT_STREQ(DevProductName(), "Ardent");
    SetText(ENTRY_SERIAL_NUMBER, "A12345678XYZ"); // only 9 characters reach the log
    // Only the first 13 characters, "OM7MR0810RN00", are expected in the log.
    SetText(ENTRY_GNSS_VERSION, "OM7MR0810RN0000XYZ");
    ASSERT_EQ(SetConnectType(CONNECT_TYPE_BT), 0);
    ASSERT_EQ(SendVERSIONBMessageToBT(), 144);
    // A changed version between two sends must leave the second frame equal to the first, because
    // the log is not filled again.
    SetText(ENTRY_GNSS_VERSION, "OM7MR0900RN0000");
    ASSERT_EQ(SendVERSIONBMessageToBT(), 144);
    std::vector<std::string> r = DrainReplies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], r[1]);
    ASSERT_EQ(r[0].size(), 144u);
    EXPECT_EQ(Hex(r[0].substr(0, 140)), Hex(VersionbExpected().substr(0, 140)));
    EXPECT_EQ(PythonFrameWalk(root_, r[0]), "37 144 ok\n");
}

// The buffer must hold the same 64-byte frame twice and then a 27-byte one. The third frame
// carries the hardware version only if that is longer than three characters: "VKP5" adds the '#'
// block, "VKP" does not.
TEST_F(MessageTest, IdentificationFrames)
{
    struct Case {
        const char *hw;
        bool block;
    } cases[] = {{"VKP", false}, {"VK", false}, {"VKP52A01", true}, {"VKP5", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hw);
        SetText(ENTRY_HARDWARE_VERSION, c.hw);
        uint8_t buf[SI_BUF_LEN];
        // The preset 0xEE shows up any byte that the encoder leaves unwritten, since the expected
        // frames have zeros there.
        memset(buf, 0xEE, sizeof(buf));
        ASSERT_EQ(Encode$$SIInfo(buf), SI_FRAME_LEN);

        std::string first(64, '\0');
        // The last byte is the payload length: 0x37 is 55, for bytes 6 to 60. In the third frame
        // 0x12 is 18, for bytes 6 to 23.
        first.replace(0, 6, "$$SI\x81\x37");
        std::string hw(c.hw);
        first.replace(29, std::min<size_t>(3, hw.size()), hw.substr(0, 3));
        uint8_t x = 0;
        // The check byte is the XOR from the 'S' up to the end of the payload; the two '$' are
        // left out.
        for (int i = 2; i <= 60; i++)
            x ^= (uint8_t)first[i];
        first[61] = (char)x;
        first.replace(62, 2, "\r\n");
        std::string third(27, '\0');
        third.replace(0, 6, "$$SI\x81\x12");
        if (c.block) {
            third[15] = '#';
            third[16] = 0x01;
            // This block takes up to seven characters, so "VKP52A01" appears as "VKP52A0", whereas
            // the first frame takes three.
            third.replace(17, std::min<size_t>(7, hw.size()), hw.substr(0, 7));
        }
        x = 0;
        for (int i = 2; i <= 23; i++)
            x ^= (uint8_t)third[i];
        third[24] = (char)x;
        third.replace(25, 2, "\r\n");
        if (!c.block) {
            // A value worked out by hand guards the loop above: without the block only 0x53, 0x49,
            // 0x81 and 0x12 are not zero, and their XOR is 0x89.
            EXPECT_EQ((uint8_t)third[24], 0x89);
        }
        EXPECT_EQ(Hex(RawBytes(buf, SI_FRAME_LEN)), Hex(first + first + third));
    }
}

// Every frame kind, checked by tools written elsewhere: Python's zlib for
// the CRC of both families, RTKLIB's decoder for the family-A frames.
TEST_F(MessageTest, FramesPassForeignCrcChecks)
{
    IdentifyProduct("P53"); // radio and screen MCU: all six version entries
    ASSERT_TRUE(DevCheckRadio() && DevCheckLcd());
    // Long texts push the component version message towards its largest size, which the test then
    // holds to 256 bytes.
    std::string longtext(63, '7');
    SetText(ENTRY_GNSS_VERSION, longtext.c_str());
    SetText(ENTRY_RADIO_VERSION, longtext.c_str());
    SetText(ENTRY_DISPLAY_VERSION, longtext.c_str());
    WriteFile("/WEBSERVER/www/web_version.txt", "V" + std::string(200, '9'));

    std::string a, expect;
    uint8_t buf[1024];
    // Takes the frame from buf, so the encoder has to write there first; in the calls below it
    // does, because the argument is evaluated before the body runs. The stream and the expected
    // report grow together, one line per frame.
    auto add = [&](int n, int id) {
        a += RawBytes(buf, n);
        expect += std::to_string(id) + " " + std::to_string(n) + " ok\n";
    };
    stateevent_s ev[255];
    // The three members run differently, up, up from -128 and down, so swapped fields would not go
    // unnoticed in a dump.
    for (int i = 0; i < 255; i++)
        ev[i] = {(uint8_t)i, (int8_t)(i - 128), (uint8_t)(255 - i)};
    add(EncodeStateEventMsg(ev, 1, buf), 1320);
    add(EncodeStateEventMsg(ev, 255, buf), 1320);
    add(EncodeFeaturesMessage(buf, 0), 1329);
    int n1501 = BuildCompversionMessage(buf);
    EXPECT_LE(n1501, 256);
    add(n1501, 1501);
    // GetVERSIONBMessage returns the stored frame itself, so it is copied into buf for add to pick
    // up.
    memcpy(buf, GetVERSIONBMessage(), VERSIONB_FRAME_LEN);
    add(VERSIONB_FRAME_LEN, 37);
    add(Encode904BinaryMsg(buf), 904);
    add(EncodeSysNovatelMsg(5, 1, nullptr, 0, 0, 0, buf), 5);
    // Family B: RTKLIB does not know its sync, Python walks it with the rest.
    std::string b = a;
    // 5 payload bytes plus 32 give the length 37, which only happens to equal the id of the
    // version log.
    ASSERT_EQ(EncodeNewSysNovatelMsg(3, 1, "\x01\x02\x03\x04\x05", 5, 2300, 1000, buf), 37);
    b += RawBytes(buf, 37);
    expect += "3 37 ok\n";

    EXPECT_EQ(PythonFrameWalk(root_, b), expect);

    std::string trace = ConvbinTrace(root_, a);
    for (int id : {1320, 1329, 1501, 37, 904, 5}) {
        char seen[40];
        // The width of 3 matters for the short ids: 37 is searched with one leading space and 5
        // with two, as the trace prints them.
        snprintf(seen, sizeof(seen), "decode_oem4: type=%3d ", id);
        EXPECT_NE(trace.find(seen), std::string::npos) << id;
    }
    EXPECT_EQ(trace.find("crc error"), std::string::npos) << trace;

    // The check itself catches a damaged frame.
    a[40] ^= 1;
    EXPECT_NE(ConvbinTrace(root_, a).find("crc error"), std::string::npos);
}

} // namespace
