#include "analysis/oemanalysis/binarylog.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "analysis/demux_recorder.h"
#include "analysis/gnssdata.h"
#include "analysis/oemanalysis/stream_builders.h"
#include "common/config/product.h"
#include "common/init/pending_gnssdata.h"
#include "common/message/stateevent.h"
#include "common/sharedmemory/sharedmemory.h"
#include "support/product_id.h"
#include "support/test_root.h"
#include "tools/msg_process/msg_process.h"

namespace {

// A complete frame as the reader leaves it.
BinaryMsg *Framed(const Bytes &bytes)
{
    static BinaryMsg f;
    memset(&f, 0, sizeof(f));
    MessageType type = {};
    uint8_t window[4] = {0, 0, 0, 0};
    for (uint8_t c : bytes) {
        if (DecodeNovatelFormatMsg((char)c, &f, &type, window) < 0)
            return nullptr;
        window[0] = window[1];
        window[1] = window[2];
        window[2] = c;
    }
    return f.header.available ? &f : nullptr;
}

// The CRC field of a board ASCII text, checked over what it holds.
void ExpectTextCrc(const std::string &text)
{
    size_t star = text.rfind('*');
    ASSERT_NE(star, std::string::npos) << text;
    ASSERT_EQ(text[0], '#');
    char want[9];
    snprintf(want, sizeof(want), "%08x", RefCrc32((const uint8_t *)text.data() + 1, star - 1));
    EXPECT_EQ(text.substr(star + 1), std::string(want) + "\r\n") << text;
}

// The BESTPOSA text of a BESTPOSB frame in the board's ASCII layout,
// printf-formatted here from the frame's bytes.
std::string WantBestposA(const Bytes &frame)
{
    const uint8_t *b = frame.data() + 28;
    auto u32 = [](const uint8_t *p) {
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    };
    uint32_t sol = u32(b), type = u32(b + 4);
    char text[512];
    int n = snprintf(text, sizeof(text),
                     "#BESTPOSA,COM1,0,60.0,FINESTEERING,%04d,%010.3f,%08x,%04d,%04d;%s,%s,%.11f,%.11f,%.4f,%.4f,%s,"
                     "%.4f,%.4f,%.4f,\"%.4s\",%.3f,%.3f,%d,%d,%d,%d,%d,%d,%d,%d",
                     frame[14] | frame[15] << 8, u32(&frame[16]) / 1000.0, 0u, 0, 1114,
                     sol < SOL_STATUS_ROWS ? pSolStatusName[sol] : "", type < POS_TYPE_ROWS ? pPosTypeName[type] : "",
                     GetF64LE(b + 8), GetF64LE(b + 16), GetF64LE(b + 24), GetF32LE(b + 32),
                     u32(b + 36) == 61 ? "WGS84" : "CGCS2000", GetF32LE(b + 40), GetF32LE(b + 44), GetF32LE(b + 48),
                     (const char *)b + 52, GetF32LE(b + 56), GetF32LE(b + 60), b[64], b[65], b[66], b[67], b[68], b[69],
                     b[70], b[71]);
    snprintf(text + n, sizeof(text) - n, "*%08x\r\n", RefCrc32((const uint8_t *)text + 1, n - 1));
    return text;
}

std::vector<std::string> Fields(const std::string &text)
{
    std::vector<std::string> v;
    size_t semi = text.find(';');
    size_t star = text.rfind('*');
    std::string s = text.substr(0, semi) + "," + text.substr(semi + 1, star - semi - 1);
    size_t at = 0, c;
    while ((c = s.find(',', at)) != std::string::npos) {
        v.push_back(s.substr(at, c - at));
        at = c + 1;
    }
    v.push_back(s.substr(at));
    return v;
}

class BinaryLogTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
    }
    std::string GnssText(int item)
    {
        std::vector<char> buf(GNSSItemWidth(item) + 1, 0);
        GetGNSSInfoFromSharedMemory(item, buf.data());
        return std::string(buf.data());
    }
};

} // namespace

// The real board stream: every frame comes out with a valid CRC, the counts
// per message id equal RTKLIB's, and each BESTPOS is published with the
// values its bytes hold.
TEST_F(BinaryLogTest, RealBoardStream)
{
    if (!HaveTool("convbin"))
        GTEST_SKIP() << "RTKLIB convbin not installed";
    std::string file = std::string(TESTDATA_DIR) + "/oemv_200911218.gps";
    Bytes input = ReadFileBytes(file);
    ASSERT_FALSE(input.empty());

    int bestpos = 0;
    DemuxRecorder rec;
    rec.each = [&](const Delivered &d) {
        if (d.kind != DEMUX_BINARY || d.msg_id != 42)
            return;
        bestpos++;
        const uint8_t *b = d.bytes.data() + 28;
        double lat = GetF64LE(b + 8), lon = GetF64LE(b + 16), hgt = GetF64LE(b + 24);
        float und = GetF32LE(b + 32);
        double pos[3], xyz[3];
        GetPosbPosition(&pos[0], &pos[1], &pos[2]);
        GetWgs84Xyz(xyz);
        EXPECT_EQ(pos[0], lat);
        EXPECT_EQ(pos[1], lon);
        EXPECT_EQ(pos[2], hgt);
        EXPECT_EQ(xyz[0], lat);
        EXPECT_EQ(xyz[2], hgt);
        EXPECT_EQ(GetGnssSearchNums().SVs, b[64]);
        EXPECT_EQ(GetGnssSearchNums().solnSVs, b[65]);
        EXPECT_EQ(Pos5003Info.pos_type, (uint32_t)(b[4] | (b[5] << 8)));
        EXPECT_EQ(Pos5003Info.Pos2Tilt[2], hgt + und);
        EXPECT_EQ(Pos5003Info.PosSD[0], (double)GetF32LE(b + 40));
        EXPECT_EQ(Pos5003Info.diff_age, GetF32LE(b + 56));
        EXPECT_EQ(insGnssPosVel.pos[0], lat);
        EXPECT_EQ(insGnssPosVel.nSm, b[65]);

        // As the data-port thread published it (the segment has it at the end of the chunk).
        char published[256] = {0};
        ASSERT_EQ(GnssInfoGet(ENTRY_BESTPOSA, published), 0);
        std::string text(published);
        ExpectTextCrc(text);
        std::vector<std::string> f = Fields(text);
        ASSERT_EQ(f.size(), 31u) << text;
        EXPECT_EQ(f[0], "#BESTPOSA");
        EXPECT_EQ(atoi(f[5].c_str()), d.bytes[14] | (d.bytes[15] << 8));
        EXPECT_NEAR(atof(f[6].c_str()) * 1000, (double)(d.bytes[16] | (d.bytes[17] << 8) | (d.bytes[18] << 16) |
                                                        ((uint32_t)d.bytes[19] << 24)),
                    0.5);
        // Names of the log definitions for the values this file holds.
        uint32_t sol = b[0], type = b[4];
        EXPECT_EQ(f[10], sol == 0 ? "SOL_COMPUTED" : sol == 1 ? "INSUFFICIENT_OBS" : "?") << sol;
        EXPECT_EQ(f[11], type == 0 ? "NONE" : type == 18 ? "WAAS" : type == 16 ? "SINGLE" : "?") << type;
        EXPECT_NEAR(atof(f[12].c_str()), lat, 1e-10);
        EXPECT_NEAR(atof(f[13].c_str()), lon, 1e-10);
        EXPECT_NEAR(atof(f[14].c_str()), hgt, 1e-4);
        EXPECT_EQ(f[16], "WGS84");
        std::string stn((const char *)b + 52, strnlen((const char *)b + 52, 4));
        EXPECT_EQ(f[20], "\"" + stn + "\"");
        EXPECT_EQ(atoi(f[23].c_str()), b[64]);
        EXPECT_EQ(atoi(f[24].c_str()), b[65]);
        EXPECT_EQ(text, WantBestposA(d.bytes)); // byte for byte
    };
    rec.Feed(input);

    std::map<int, int> ours;
    size_t at = 0;
    for (const Delivered &d : rec.out) {
        ASSERT_EQ(d.kind, DEMUX_BINARY);
        EXPECT_EQ(RefCrc32(d.bytes.data(), d.bytes.size()), 0u);
        EXPECT_EQ(d.bytes.size(), d.msg_len + 32u);
        auto it = std::search(input.begin() + at, input.end(), d.bytes.begin(), d.bytes.end());
        ASSERT_NE(it, input.end());
        at = (size_t)(it - input.begin()) + d.bytes.size();
        ours[d.msg_id]++;
    }
    EXPECT_EQ(rec.out.size(), 317u);

    // RTKLIB traces each message of the file as "decode_oem4: type=T len=L".
    char dir[] = "/tmp/convbin.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ShellOutput(std::string("cd ") + dir + " && convbin -r nov -trace 3 -d " + dir + "/none '" + file +
            "' >/dev/null 2>&1");
    std::map<int, int> ref;
    FILE *tf = fopen((std::string(dir) + "/convbin.trace").c_str(), "r");
    ASSERT_NE(tf, nullptr);
    char line[512];
    while (fgets(line, sizeof(line), tf) != nullptr) {
        const char *p = strstr(line, "decode_oem4: type=");
        if (p != nullptr)
            ref[atoi(p + strlen("decode_oem4: type="))]++;
    }
    fclose(tf);
    RemoveTree(dir);
    EXPECT_EQ(ours, ref);
    EXPECT_EQ(bestpos, ref[42]);
    EXPECT_GT(bestpos, 0);
}

// Lengths from the frame are checked before anything is read from it.
TEST(BinaryLogFrameTest, LengthsChecked)
{
    // A payload length that cannot fit the buffer fails at byte 10.
    BinaryMsg f;
    memset(&f, 0, sizeof(f));
    MessageType type = {};
    uint8_t window[4] = {0xAA, 0xAA, 0x44, 0};
    Bytes head = {0x12, 0x1C, 0x2A, 0x00, 0x00, 0x00, 0xFF}; // sync .. payload length low byte
    for (uint8_t c : head)
        EXPECT_EQ(DecodeNovatelFormatMsg((char)c, &f, &type, window), 0);
    EXPECT_EQ(DecodeNovatelFormatMsg(0x1B, &f, &type, window), 0); // 0x1BFF + 32 = 7199 fits
    EXPECT_EQ(f.header.t_len, 7199);
    memset(&f, 0, sizeof(f));
    type = {};
    for (uint8_t c : head)
        DecodeNovatelFormatMsg((char)c, &f, &type, window);
    EXPECT_EQ(DecodeNovatelFormatMsg(0x1C, &f, &type, window), -1); // 0x1CFF + 32 does not

    // A body shorter than the fields a decoder reads fails that decoder.
    EXPECT_EQ(DecodePsrvelBMessageInfo(Framed(NovFrame(100, Bytes(39, 0)))), -1);
    EXPECT_EQ(DecodePSRDOPBMessageInfo(Framed(NovFrame(174, Bytes(19, 0)))), -1);
    Bytes m911 = {3, 1, 0, 0, 0, 0}; // three satellites announced, none present
    EXPECT_EQ(DecodeM911BMessageInfo(Framed(NovFrame(911, m911 + Bytes(8, 0)))), -1);
    // A bad CRC.
    Bytes bad = NovFrame(174, Bytes(40, 1));
    bad[30] ^= 1;
    BinaryMsg *g = Framed(bad);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(DecodePSRDOPBMessageInfo(g), -1);
    EXPECT_EQ(DecodeKorvoBinaryMsg(nullptr), -1);
}

TEST_F(BinaryLogTest, BestposDatumAndTexts)
{
    Bytes body(72, 0);
    PutLE(body, 0, 0, 4);
    PutLE(body, 4, 50, 4);
    PutF64(body, 8, 31.51311);
    PutF64(body, 16, 117.19878);
    PutF64(body, 24, 42.125);
    PutLE(body, 36, 100, 4); // CGCS2000
    memcpy(&body[52], "ABCD", 4); // four characters, no NUL
    body[64] = 30;
    body[65] = 24;
    ASSERT_EQ(DecodeBestPosBMessageInfo(Framed(NovFrame(42, body))), 0);
    std::string text = GnssText(ENTRY_BESTPOSA);
    ExpectTextCrc(text);
    std::vector<std::string> f = Fields(text);
    ASSERT_EQ(f.size(), 31u);
    EXPECT_EQ(f[11], "NARROW_INT");
    EXPECT_EQ(f[16], "CGCS2000");
    EXPECT_EQ(f[20], "\"ABCD\"");
    PutLE(body, 36, 7, 4); // any value but 61
    PutLE(body, 4, 99, 4);
    ASSERT_EQ(DecodeBestPosBMessageInfo(Framed(NovFrame(42, body))), 0);
    f = Fields(GnssText(ENTRY_BESTPOSA));
    EXPECT_EQ(f[16], "CGCS2000");
    EXPECT_EQ(f[11], ""); // row without a name

    // The DOP text carries the CRC of its own content.
    Bytes dop(40, 0);
    PutF32(dop, 4, 1.25f);
    PutF32(dop, 8, 0.75f);
    PutF32(dop, 16, 0.5f);
    ASSERT_EQ(DecodePSRDOPBMessageInfo(Framed(NovFrame(174, dop))), 0);
    GnssDops dops;
    GetGnssDops(&dops);
    EXPECT_EQ(dops.Pdop, 1.25f);
    char full[PSRDOPA_TEXT_MAX];
    int n = PsrDopBtoA(dops.Pdop, dops.Hdop, dops.Tdop, full);
    ASSERT_EQ((size_t)n, strlen(full));
    ExpectTextCrc(full);
    EXPECT_NE(std::string(full).find(",1.2500,0.7500,0.5977,0.5000,10.0,48,"), std::string::npos);
    EXPECT_EQ(GnssText(ENTRY_PSRDOPA), std::string(full).substr(0, 255)); // the item holds 255
}

// Satellite status: the count is capped at 100; present bands by f_flag.
TEST_F(BinaryLogTest, SatelliteStatusLog)
{
    auto sats = [](int n, uint8_t f_flag, int bands) {
        Bytes body = {(uint8_t)n, 1, 2, 3, 4, f_flag};
        for (int i = 0; i < n; i++) {
            body = body + Bytes{(uint8_t)(i + 1), (uint8_t)(i * 3), 0, 45};
            for (int b = 0; b < bands; b++)
                body = body + Bytes{(uint8_t)(0x81 + b), (uint8_t)(40 + b), (uint8_t)b, (uint8_t)(10 * b)};
        }
        return body;
    };
    ASSERT_EQ(DecodeM911BMessageInfo(Framed(NovFrame(911, sats(120, 0, 1)))), 0);
    static M911Info info;
    GetGNSSInfoFromSharedMemory(ENTRY_M911, &info);
    EXPECT_EQ(info.msg_header.sat_num, 100);
    EXPECT_EQ(info.sat_para[99].prn, 100);
    std::string text = GnssText(ENTRY_M925A);
    ExpectTextCrc(text);

    // Bits 1 and 3: L1, L2, L4 in that order; L3, L5, L6 stay zero.
    ASSERT_EQ(DecodeM911BMessageInfo(Framed(NovFrame(911, sats(2, 0x0A, 3)))), 0);
    GetGNSSInfoFromSharedMemory(ENTRY_M911, &info);
    const M911Sattilite &s = info.sat_para[1];
    EXPECT_EQ(s.prn, 2);
    EXPECT_EQ(s.azi, 3);
    EXPECT_EQ(s.ele, 45);
    EXPECT_EQ(s.l1_snr, 40);
    EXPECT_EQ(s.l2_snr, 41);
    EXPECT_EQ(s.l4_snr, 42);
    EXPECT_EQ(s.l4_lost_no, 20);
    EXPECT_EQ(s.l3_snr + s.l5_snr + s.l6_snr, 0);
    text = GnssText(ENTRY_M925A);
    ExpectTextCrc(text);
    // Status with bit 7 taken from bit 0 (no RTK fix): 0x81 -> 129, 0x82 -> 2.
    EXPECT_NE(text.find(";1,0,45,129,40,0,0,2,41,1,10,131,42,2,20,2,3,45,"), std::string::npos) << text;
}

// PPP/RTK log: stored as it is; event 72 carries the delta state only while
// the board's PPP is on and the log reports a switch-over time.
TEST_F(BinaryLogTest, PppRtkLog)
{
    Bytes body(105, 0);
    body[0] = 4;
    body[2] = 3; // delta_state
    PutLE(body, 5, 60, 4);
    PutF64(body, 9, 31.5);
    BoardPPPInfo ppp = {1, 0, 0};
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_BOARD_PPP, &ppp), 0);
    ASSERT_EQ(DecodeM1874BMessageInfo(Framed(NovFrame(1874, body))), 0);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_PPP_RTK_FUSION), 3);
    M1874Info rec;
    GetGNSSInfoFromSharedMemory(ENTRY_M1874, &rec);
    uint32_t switch_time = rec.ppp2RTKTime; // packed record: read by value
    double rtk_lat = rec.rtk_pos[0];
    EXPECT_EQ(rec.rtk_state, 4);
    EXPECT_EQ(switch_time, 60u);
    EXPECT_EQ(rtk_lat, 31.5);
    ppp.Board_PPP_stat = 0;
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_BOARD_PPP, &ppp), 0);
    ASSERT_EQ(DecodeM1874BMessageInfo(Framed(NovFrame(1874, body))), 0);
    EXPECT_EQ(GetLastEventStatus(EVENT_ID_PPP_RTK_FUSION), (int8_t)255);
}

// A base whose id is empty never raises the switch; a move of 2 mm does.
TEST_F(BinaryLogTest, ReferenceStationMoves)
{
    auto ref = [](double x, const char *id) {
        Bytes body(44, 0);
        PutF64(body, 4, x);
        PutF64(body, 12, 2.0);
        PutF64(body, 20, 3.0);
        PutLE(body, 32, 4, 4);
        memcpy(&body[36], id, strlen(id));
        return NovFrame(175, body);
    };
    g_BaseStation_Switch = 0;
    StatinInfo st;
    ASSERT_EQ(DecodeRefstationBMessageInfo(Framed(ref(1.0, ""))), 0);
    EXPECT_EQ(g_BaseStation_Switch, 0); // moved from all zero, but no id
    GetStationMsg(&st);
    EXPECT_EQ(st.x, 1.0);
    EXPECT_EQ(st.y, 2.0);
    EXPECT_EQ(st.stn_type, 4u);
    ASSERT_EQ(DecodeRefstationBMessageInfo(Framed(ref(1.0009, "0042"))), 0);
    EXPECT_EQ(g_BaseStation_Switch, 0);
    ASSERT_EQ(DecodeRefstationBMessageInfo(Framed(ref(1.0029, "0042"))), 0);
    EXPECT_EQ(g_BaseStation_Switch.exchange(0), 1); // its reader takes and clears it
    EXPECT_EQ(g_BaseStation_Switch, 0);
    GetStationMsg(&st);
    EXPECT_STREQ(st.stnId, "0042");
}

// The INS feed copies a board IMU record only when it still fits its
// 256-byte buffer after the 12-byte extension; the queue payload is the
// 32-bit type and the frame.
TEST_F(BinaryLogTest, ImuRecordCopyBounded)
{
    insrtk_msg_queue = msg_buffer_init();
    ASSERT_NE(insrtk_msg_queue, nullptr);
    insrtk_init_ok = 1;
    ASSERT_EQ(DevInsType(), INS_SMI230); // unidentified: the board's own IMU
    ASSERT_NE(Framed(NovFrame(2364, Bytes(256 - 12 - 32 + 1, 7))), nullptr); // 245 bytes: too long
    EXPECT_EQ(get_msg_num(insrtk_msg_queue), 0);
    ASSERT_NE(Framed(NovFrame(2364, Bytes(256 - 12 - 32, 7))), nullptr); // 244: fits
    ASSERT_NE(Framed(NovFrame(2365, Bytes(126, 9))), nullptr);
    ASSERT_EQ(get_msg_num(insrtk_msg_queue), 2);
    tmsg_element *e = insrtk_msg_queue->get(insrtk_msg_queue, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dt_len, 4 + 256);
    int32_t type;
    memcpy(&type, e->dt, 4);
    EXPECT_EQ(type, 2364);
    EXPECT_EQ(RefCrc32((const uint8_t *)e->dt + 4, 255), 0u) << "rebuilt frame keeps a valid CRC";
    free_tmsg_element(e);
    e = insrtk_msg_queue->get(insrtk_msg_queue, 0);
    EXPECT_EQ(e->dt_len, 4 + 158);
    free_tmsg_element(e);

    // A bad CRC is not passed on.
    Bytes bad = NovFrame(2365, Bytes(126, 9));
    bad[40] ^= 1;
    ASSERT_NE(Framed(bad), nullptr);
    EXPECT_EQ(get_msg_num(insrtk_msg_queue), 0);

    // External IMU module: the board's 2365 goes to its ring, header and body.
    static uint8_t ring2365[10 * sizeof(Gnss2365Msg)];
    static uint8_t ring2364[4 * 112];
    ASSERT_EQ(InitQueue(&m2365Queue, ring2365, 10, sizeof(Gnss2365Msg)), 0);
    ASSERT_EQ(InitQueue(&m2364Queue, ring2364, 4, 112), 0);
    uint8_t one[112] = {1};
    PushDataToQueue(&m2364Queue, one);
    ASSERT_EQ(LayOutDevice(), 0);
    IdentifyProduct("TM5R08");
    ASSERT_EQ(DevInsType(), INS_FORSENSE_610P_PRO);
    Bytes g = NovFrame(2365, Bytes(126, 9));
    ASSERT_NE(Framed(g), nullptr);
    Gnss2365Msg m;
    ASSERT_EQ(PopDataByQueue(&m2365Queue, &m), 0);
    EXPECT_EQ(m.insrtktype, 2365);
    EXPECT_EQ(Bytes(m.msgBuf, m.msgBuf + 154), Bytes(g.begin(), g.begin() + 154));
    EXPECT_EQ(Get2365MsgFlag, 1);
    EXPECT_EQ(GetQueueSize(&m2364Queue), 0); // emptied the first time
    dispose_msg_buffer(insrtk_msg_queue);
    insrtk_msg_queue = nullptr;
    insrtk_init_ok = 0;
}

// The values other threads read (BESTPOS position and WGS84 copy, DOPs,
// station record, satellite counts) come whole from one log: a reader
// polling while the data-port thread decodes sees each group as one log
// made it, never parts of two (nor, on 32-bit cores, half a double).
TEST_F(BinaryLogTest, PublishedValuesReadWhole)
{
    Bytes first, stream;
    const int kLogs = 400;
    for (int k = 0; k <= kLogs; k++) {
        Bytes pos(72, 0);
        PutF64(pos, 8, k + 0.25);
        PutF64(pos, 16, -(k + 0.25));
        PutF64(pos, 24, 2.0 * k);
        pos[64] = (uint8_t)k;
        pos[65] = (uint8_t)k;
        Bytes dop(40, 0);
        for (int i = 0; i < 5; i++)
            PutF32(dop, 4 * i, (float)k);
        Bytes ref(44, 0);
        for (int i = 0; i < 3; i++)
            PutF64(ref, 4 + 8 * i, 1000.5 * k);
        PutLE(ref, 32, k, 4); // no station id: the moves are not logged
        (k == 0 ? first : stream) = (k == 0 ? first : stream) + NovFrame(42, pos) + NovFrame(174, dop) +
                                    NovFrame(175, ref);
    }
    DemuxRecorder rec;
    GnssDemuxBytes(rec.demux.get(), first.data(), (uint32_t)first.size());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (size_t at = 0; at < stream.size(); at += 256)
            GnssDemuxBytes(rec.demux.get(), stream.data() + at, (uint32_t)std::min<size_t>(256, stream.size() - at));
        done = true;
    });
    long reads = 0, torn = 0;
    double last_lat = 0;
    while (!done || reads < 1000) {
        double lat, lon, alt, xyz[3];
        GetPosbPosition(&lat, &lon, &alt);
        GetWgs84Xyz(xyz);
        GnssDops d;
        GetGnssDops(&d);
        StatinInfo st;
        GetStationMsg(&st);
        GnssSatNums n = GetGnssSearchNums();
        bool whole = lat == -lon && (lat == 0 || alt == 2 * (lat - 0.25)) && xyz[0] == -xyz[1] &&
                     (xyz[0] == 0 || xyz[2] == 2 * (xyz[0] - 0.25)) && d.Gdop == d.Pdop && d.Pdop == d.Hdop &&
                     d.Hdop == d.Vdop && d.Vdop == d.Tdop && st.x == st.y && st.y == st.z &&
                     st.x == 1000.5 * st.stn_type && n.SVs == n.solnSVs && lat >= last_lat;
        torn += !whole;
        last_lat = lat;
        reads++;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    double lat;
    GetPosbPosition(&lat, nullptr, nullptr);
    EXPECT_EQ(lat, kLogs + 0.25);
}
