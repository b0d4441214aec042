// The board's text lines: collection from the byte stream and the decoder
// of the data port, checked against the GNSS segment and the board ports.
#include "analysis/oemanalysis/nmealog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timer.h"
#include "module/imu/imu.h"
#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/novatel.h"
#include "simlib/pty.h"
#include "support/product_id.h"
#include "support/test_root.h"
#include "support/unit_port.h"

namespace {

// Bit-at-a-time CRC-32 (reflected 0xEDB88320, register from 0, no final
// inversion), independent of the firmware's table.
uint32_t RefCrc(const std::string &s)
{
    // The register is updated least significant bit first, so each byte is XORed into the low
    // eight bits and the loop shifts right once per bit. Reading the text as unsigned char keeps a
    // byte of 0x80 or more from sign-extending into the upper register bits.
    uint32_t c = 0;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return c;
}

// ASCII log with its CRC-32 over what lies between '#' and '*'.
std::string AsciiLog(const std::string &body)
{
    char tail[16];
    // The tail needs 12 bytes: the star, eight hex digits, CR, LF and the terminating NUL. The CRC
    // is taken from body before '#' is put in front, because that character is outside the checked
    // range.
    snprintf(tail, sizeof(tail), "*%08x\r\n", RefCrc(body));
    return "#" + body + tail;
}

// Fourteen commas come before the quoted 3.603, the field the tests expect to be stored as the
// board version. Adding or removing a field ahead of it changes what the decoder picks up.
const char kVersionBody[] =
    "VERSIONA,COM1,0,55.5,FINESTEERING,1562,256000.000,00000000,3681,4296;1,GPSCARD,"
    "\"G2SB0G0NNR\",\"BMHR12345678\",\"OEMV2G-3.00-2T\",\"3.603\",\"3.000\",\"2009/Jun/23\",\"14:43:04\"";

const char kGgaBody[] = "GNGGA,072736.00,3150.7827,N,11711.9292,E,4,3,0.9,30.5,M,-2.1,M,1.5,0005";

class NmeaLogTest : public TestRoot {
protected:
    // The COM ports are opened along with the segment because some lines make the decoder answer
    // the board, and the tests read those answers from the pty masters. The collector state is
    // zeroed so that no half-collected line reaches the next test.
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
        OpenPort(&com1_, &GNSSCOM1Info, "/dev/ttyS1");
        OpenPort(&com2_, &GNSSCOM2Info, "/dev/ttyS4");
        memset(&line_, 0, sizeof(line_));
        memset(&type_, 0, sizeof(type_));
        memset(window_, 0, sizeof(window_));
    }
    // The ports are closed before the base class tears down the root they were opened under. imu_
    // is closed here even though a single test opens it, so CloseUnitPort has to accept a pair
    // that was not opened.
    void TearDown() override
    {
        CloseUnitPort(&com1_, &GNSSCOM1Info);
        CloseUnitPort(&com2_, &GNSSCOM2Info);
        CloseUnitPort(&imu_, &ImuUart3Info);
        TestRoot::TearDown();
    }
    void OpenPort(SimPty *pty, UartInfo *chan, const char *dev)
    {
        // A failed ASSERT returns from this helper alone; the calling test records the failure but
        // carries on with its next statement.
        ASSERT_EQ(OpenUnitPort(pty, root_, dev, chan, 460800), 0);
    }
    // Runs bytes through the collector as the data-port thread does; every
    // completed line goes to the decoder. The results, one per line.
    std::vector<int> Feed(const std::string &stream)
    {
        std::vector<int> results;
        for (unsigned char c : stream) {
            // A byte of 0x80 or above is not offered to the collector, yet it still moves into the
            // window below, so it separates the characters on either side of it when a sync is
            // looked for.
            if (c < 0x80) {
                int rc = DecodeNMEAFormatMsg((char)c, &line_, &type_, window_);
                if (rc < 0) {
                    // An abandoned line adds nothing to the results, so dropped_ is the one trace
                    // of it. Rewinding the write index and clearing the ASCII mark lets the
                    // collector look for a new sync.
                    line_.w_index = 0;
                    type_.ASCII = 0;
                    dropped_++;
                } else if (line_.available == 1) {
                    results.push_back(DecodeNMEAMessageInfo(&line_));
                    // The line is rewound for the next one, but msg_id is left as the decoder set
                    // it, so a test can check the kind after Feed returns.
                    line_.w_index = 0;
                    line_.available = 0;
                    memset(&type_, 0, sizeof(type_));
                }
            }
            // The window is shifted after the call, so the collector gets the current character as
            // its argument and the three bytes before it in the window.
            window_[0] = window_[1];
            window_[1] = window_[2];
            window_[2] = c;
        }
        return results;
    }
    std::string GnssText(int item)
    {
        // The getter is not told the buffer size, so buf must be at least as wide as any text item
        // read through it. The zero fill ends the string when the stored text brings no
        // terminator.
        char buf[8192] = {0};
        GetGNSSInfoFromSharedMemory(item, buf);
        return buf;
    }
    GGAInfo Gga()
    {
        GGAInfo g;
        GetGNSSInfoFromSharedMemory(ENTRY_GGA, &g);
        return g;
    }
    ZDAInfo Zda()
    {
        ZDAInfo z;
        GetGNSSInfoFromSharedMemory(ENTRY_ZDA, &z);
        return z;
    }
    SimPty com1_, com2_, imu_;
    NMEAMsg line_;
    MessageType type_;
    SyncWindow window_;
    int dropped_ = 0;
};

TEST_F(NmeaLogTest, GgaFillsTheSegmentRecord)
{
    std::string gga = NovNmea(kGgaBody);
    ASSERT_EQ(Feed("junk" + gga), std::vector<int>{0});
    EXPECT_EQ(line_.msg_id, 218);
    EXPECT_EQ(GnssText(ENTRY_NMEA), gga);

    // Read through the segment's own layout: the record at 9088.
    const uint8_t *rec = (const uint8_t *)KorvoGNSS.para + 9088;
    float f;
    double d;
    uint16_t u16;
    uint32_t u32;
    memcpy(&f, rec + 0, 4);
    // The time stays the plain number written in the sentence: 072736.00 reads as 72736, not as
    // seconds of the day (26856).
    EXPECT_FLOAT_EQ(f, 72736.0f);
    memcpy(&d, rec + 8, 8);
    // Latitude and longitude keep the sentence's degrees-and-minutes form: 3150.7827 means 31
    // degrees 50.7827 minutes and is not converted to decimal degrees.
    EXPECT_DOUBLE_EQ(d, 3150.7827);
    EXPECT_EQ(rec[16], 'N');
    memcpy(&d, rec + 24, 8);
    EXPECT_DOUBLE_EQ(d, 11711.9292);
    EXPECT_EQ(rec[32], 'E');
    EXPECT_EQ(rec[33], 4);
    memcpy(&u16, rec + 34, 2);
    EXPECT_EQ(u16, 5); // 3 satellites are reported as 5
    memcpy(&f, rec + 36, 4);
    EXPECT_FLOAT_EQ(f, 0.9f);
    memcpy(&d, rec + 40, 8);
    EXPECT_DOUBLE_EQ(d, 30.5);
    EXPECT_EQ(rec[48], 'M');
    memcpy(&f, rec + 52, 4);
    EXPECT_FLOAT_EQ(f, -2.1f);
    EXPECT_EQ(rec[56], 'M');
    EXPECT_EQ(rec[57], 1);
    memcpy(&u32, rec + 60, 4);
    EXPECT_EQ(u32, (uint32_t)'0');
    EXPECT_EQ(rec[64], 0);
    EXPECT_EQ(rec[65], 0);
}

TEST_F(NmeaLogTest, IntegrityAndKinds)
{
    std::string gga = NovNmea(kGgaBody);
    std::string bad_xor = gga;
    // The line ends in two hex digits, CR and LF, so size - 3 is the last checksum digit. Swapping
    // it between '0' and '1' guarantees a different value.
    bad_xor[bad_xor.size() - 3] = bad_xor[bad_xor.size() - 3] == '0' ? '1' : '0';
    std::string lower = gga;
    for (size_t i = lower.size() - 4; i < lower.size() - 2; i++)
        lower[i] = (char)tolower(lower[i]);
    std::string bad_crc = AsciiLog(kVersionBody);
    // size - 4 is the second-last CRC digit; flipping its low bit turns a '4' into a '5', for
    // example.
    bad_crc[bad_crc.size() - 4] ^= 1;
    struct {
        std::string line;
        int rc;
        int id;
    } cases[] = {
        {gga, 0, 218},
        {lower, 0, 218},                      // hex digits in either case
        {bad_xor, -1, 0},                     // wrong XOR, no CRC form
        {NovNmea("GNGGA,1,2") + "", 0, 218},     // too few fields: kind only
        {"$GNGGA,072736.00,3150.7827\r\n", -1, 0}, // no checksum at all
        {AsciiLog(kVersionBody), 0, 9999},
        {bad_crc, -1, 0},
        {NovNmea("GNGSA,A,3,01,02,,,,,,,,,,,1.0,0.9,0.5"), 0, 221},
        {NovNmea("GPGSV,1,1,01,01,40,083,46,ZDA"), 0, 227}, // "ZDA" anywhere wins
        {NovNmea("GNZDA,072736.00,18,12,2009,00,00"), 0, 227},
        {NovNmea("GNRMC,072736.00,V,,,,,,,181209,,,N"), 0, 225},
        {NovNmea("GNVTG,0.0,T,,M,0.01,N,0.02,K,D"), 0, 226},
        {NovNmea("GNHDT,123.4,T"), 0, 228},
        {NovNmea("PTNL,PJK,072736.00,121809,+1.0,N,+2.0,E,4,10,1.0,EHT+30.5,M"), 0, 229},
        {NovNmea("PTNL,AVR,072736.00,+1.0,Yaw,,,,,3,10,1.0,12"), 0, 224},
        {NovNmea("KSXT,20091218072736.00,117.1,31.8,30.5"), 0, 233},
        {NovNmea("HEADING,1,2,3"), 0, 971},
        {NovNmea("GPGST,072736.00,1.0,2.0,3.0,4.0,5.0,6.0,7.0"), 0, 222},
        {NovNmea("GPGLL,3150.7827,N,11711.9292,E,072736.00,A,D"), 0, 219},
        {NovNmea("GPTXT,01,01,02,hello"), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Feed does not clear msg_id, so without this reset a row could pass on the kind left by
        // the row before it. The GPTXT row also relies on it, since its expected kind is 0.
        line_.msg_id = 0;
        EXPECT_EQ(Feed(c.line), std::vector<int>{c.rc});
        if (c.rc == 0) {
            EXPECT_EQ(line_.msg_id, c.id);
        }
    }
    EXPECT_EQ(DecodeNMEAMessageInfo(nullptr), -1);
}

TEST_F(NmeaLogTest, ChecksumHelpersStayInsideTheText)
{
    // True means the checksum failed. The XOR of the single character 'A' is 0x41, so "$A*41"
    // matches and gives false.
    EXPECT_TRUE(CalcNMEAMsgCheckSum("$"));
    EXPECT_TRUE(CalcNMEAMsgCheckSum("$GPGGA*4"));   // one digit only
    EXPECT_FALSE(CalcNMEAMsgCheckSum("$A*41"));
    std::string body = "BESTPOSA,COM1";
    std::string text = body + "*" + [&] {
        char b[9];
        snprintf(b, sizeof(b), "%08x", RefCrc(body));
        return std::string(b);
    }();
    // This helper answers the other way round: 1 is a match. The text is passed without its '#',
    // so the second argument, 13 here, is both the length checked and the offset of the star.
    EXPECT_EQ(CalcNMEAMsgCrc(text.c_str(), (int)body.size()), 1);
    EXPECT_EQ(CalcNMEAMsgCrc(text.c_str(), -1), 0);
    std::string cut = text.substr(0, text.size() - 1); // CRC one character short
    EXPECT_EQ(CalcNMEAMsgCrc(cut.c_str(), (int)body.size()), 0);
}

TEST_F(NmeaLogTest, RmcSetsTimeOnlyWhenValid)
{
    // Pinning the zone to UTC keeps the expected epoch value the same on any machine, should the
    // conversion go through local time.
    setenv("TZ", "UTC0", 1);
    tzset();
    utc = 7;
    ASSERT_EQ(Feed(NovNmea("GNRMC,072736.00,V,3150.7827,N,11711.9292,E,0.01,0.0,181209,,,N")), std::vector<int>{0});
    EXPECT_EQ(utc.load(), 7);
    EXPECT_EQ(Zda().available, 0);

    ASSERT_EQ(Feed(NovNmea("GNRMC,072736.00,A,3150.7827,N,11711.9292,E,0.01,0.0,181209,,,D")), std::vector<int>{0});
    // 181209 and 072736.00 give 2009-12-18 07:27:36 UTC: 14596 days of 86400 seconds plus 26856
    // seconds.
    EXPECT_EQ(utc.load(), 1261121256);
    ZDAInfo z = Zda();
    EXPECT_FLOAT_EQ(z.utc, 72736.0f);
    EXPECT_EQ(z.day, 18);
    EXPECT_EQ(z.month, 12);
    EXPECT_EQ(z.year, 2009);
    EXPECT_EQ(z.available, 1);

    // A valid status without a date leaves both alone.
    ASSERT_EQ(Feed(NovNmea("GNRMC,080000.00,A,3150.7827,N")), std::vector<int>{0});
    EXPECT_EQ(utc.load(), 1261121256);
    EXPECT_EQ(Zda().day, 18);

    // A ZDA sentence is classed, not decoded.
    ASSERT_EQ(Feed(NovNmea("GNZDA,090000.00,19,12,2009,00,00")), std::vector<int>{0});
    EXPECT_EQ(Zda().day, 18);
}

TEST_F(NmeaLogTest, VersionLogStoresTheBoardVersion)
{
    // The timer starts nonzero in each case, so a 0 afterwards shows that the decoder cleared it,
    // and an unchanged 55 in the last case shows that it did not.
    g_gnssmsg_timer = 1234;
    std::string v = AsciiLog(kVersionBody);
    ASSERT_EQ(Feed(v), std::vector<int>{0});
    char version[64] = {0};
    GetReceiverConfigParaFromSharedMemory(ENTRY_GNSS_VERSION, version);
    EXPECT_STREQ(version, "3.603");
    EXPECT_EQ(g_gnssmsg_timer.load(), 0u);
    EXPECT_EQ(SimReadUntil(com2_.master, "\r\n", 1000), "unlog versiona\r\n");
    char stored[LOGVERSIONA_SIZE];
    GetLogVersionA(stored, sizeof(stored));
    EXPECT_EQ(std::string(stored), v.substr(0, 255));

    // A log longer than the indexed 300 characters still gives the version
    // from its first fields, never a piece of the line.
    g_gnssmsg_timer = 99;
    std::string longer = std::string(kVersionBody);
    // A new version number is used because 3.603 is still stored from the first log and would hide
    // a failed decode.
    longer.replace(longer.find("3.603"), 5, "7.123");
    longer += std::string(40, ',') + std::string(300, 'x');
    ASSERT_EQ(Feed(AsciiLog(longer)), std::vector<int>{0});
    GetReceiverConfigParaFromSharedMemory(ENTRY_GNSS_VERSION, version);
    EXPECT_STREQ(version, "7.123");
    EXPECT_EQ(g_gnssmsg_timer.load(), 0u);
    EXPECT_EQ(SimReadUntil(com2_.master, "\r\n", 1000), "unlog versiona\r\n");

    // Too few fields: nothing is learnt and the retry stays armed.
    g_gnssmsg_timer = 55;
    ASSERT_EQ(Feed(AsciiLog("VERSIONA,COM1,0,\"1.0\"")), std::vector<int>{0});
    EXPECT_EQ(g_gnssmsg_timer.load(), 55u);
}

TEST_F(NmeaLogTest, UncheckedLinesAndBoardReplies)
{
    std::string bestpos = AsciiLog("BESTPOSA,COM1,0,60.0,FINESTEERING;SOL_COMPUTED,SINGLE");
    bestpos[bestpos.size() - 4] ^= 1; // stored even with a wrong CRC
    std::string timea = "#TIMEA,COM1,0,60.0;VALID,0.0*00000000\r\n";
    // The last two lines carry neither a sync character nor a checksum, but they are still
    // collected and accepted with result 0.
    ASSERT_EQ(Feed(bestpos + timea + "Fixed position is not correct!\r\n" + "Function: log\r\n"),
              (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(GnssText(ENTRY_BESTPOSA), bestpos);
    EXPECT_EQ(GnssText(ENTRY_TIMEA), timea);
    EXPECT_EQ(SimReadUntil(com1_.master, "\r\n", 1000), "fix auto\r\n");
    EXPECT_EQ(SimReadFor(com2_.master, 100), "");
}

TEST_F(NmeaLogTest, CollectorStartsOnlyOnSyncAndDropsOverlongLines)
{
    // "[SN" is in the table but never starts a line; "<BE" is not in it.
    EXPECT_EQ(Feed("[SN] 12345\r\n<BESTXYZ,1\r\nGPGGA\r\n"), std::vector<int>{});
    // 0 is a hit here; a header that is not found gives -1, so callers must not test the result
    // for truth.
    EXPECT_EQ(FindASCIIMessageSynHeader((const uint8_t *)"$BD"), 0);
    EXPECT_EQ(FindASCIIMessageSynHeader((const uint8_t *)"$GL"), -1);
    EXPECT_EQ(DecodeNMEAFormatMsg('x', nullptr, &type_, window_), 1);

    // 2048 bytes fit; one more abandons the line, whole.
    std::string gga = NovNmea(kGgaBody);
    std::string fits = "$GPTXT," + std::string(2048 - 7 - 2, 'a') + "\r\n";
    ASSERT_EQ(fits.size(), 2048u);
    std::string over = "$GPTXT," + std::string(2048 - 7, 'a') + "\r\n";
    // The -1 comes from the decoder, not the collector: dropped_ stays 0, which shows that the
    // full 2048 bytes were taken.
    EXPECT_EQ(Feed(fits), std::vector<int>{-1}); // collected, fails its checksum
    EXPECT_EQ(dropped_, 0);
    EXPECT_EQ(Feed(over + gga), std::vector<int>{0});
    EXPECT_EQ(dropped_, 1);
    EXPECT_EQ(GnssText(ENTRY_NMEA), gga);
}

TEST_F(NmeaLogTest, MoreThanFortySeparators)
{
    // 40 index entries are filled, the rest of the line is left alone and
    // the record behind the table is untouched.
    std::string gga = NovNmea(std::string(kGgaBody) + std::string(45, ','));
    // The short line makes sure the table size is what stops the indexing: 14 separators of the
    // sentence plus 45 added make 59 for 40 entries.
    ASSERT_LT(gga.size(), 300u);
    NMEAMsg m;
    memset(&m, 0, sizeof(m));
    // The zeros left by memset end the text, which matters because the count in w_index is
    // deliberately wrong.
    memcpy(m.msg, gga.data(), gga.size());
    m.w_index = 0xBEEF; // the decoder reads the text, not the count
    m.time = 0x12345678;
    ASSERT_EQ(DecodeNMEAMessageInfo(&m), 0);
    EXPECT_EQ(m.msg_id, 218);
    EXPECT_EQ(m.w_index, 0xBEEF);
    EXPECT_EQ(m.time, 0x12345678u);
    EXPECT_NE(m.comma[NMEA_COMMA_MAX - 1], 0);
    EXPECT_DOUBLE_EQ(Gga().latitude, 3150.7827);
    EXPECT_EQ(Gga().fix_status, 4);

    // Same past offset 255: the separators there are not indexed.
    std::string wide = std::string(kGgaBody) + "," + std::string(230, '9') + std::string(30, ',');
    // With '$' at offset 0, the 71-character sentence, a comma and 230 digits put the first of the
    // 30 extra commas at offset 303.
    ASSERT_EQ(Feed(NovNmea(wide)), std::vector<int>{0});
    EXPECT_EQ(Gga().station_id, (uint32_t)'0');
}

TEST_F(NmeaLogTest, GgaAndRmcGoToTheKestImu)
{
    ASSERT_EQ(LayOutDevice(), 0);
    IdentifyProduct("TM5R14");
    ASSERT_EQ(DevInsType(), INS_KEST_IMU);
    OpenPort(&imu_, &ImuUart3Info, "/dev/ttysWK0");
    std::string gga = NovNmea(kGgaBody);
    std::string rmc = NovNmea("GNRMC,072736.00,A,3150.7827,N,11711.9292,E,0.01,0.0,181209,,,D");
    // GSA is decoded like the others but must not be forwarded, so it sits between the two
    // sentences that are. The exact comparison below also checks their order and that they arrive
    // unchanged.
    std::string gsa = NovNmea("GNGSA,A,3,01,02,,,,,,,,,,,1.0,0.9,0.5");
    ASSERT_EQ(Feed(gga + gsa + rmc), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(SimReadFor(imu_.master, 300), gga + rmc);
}

} // namespace
