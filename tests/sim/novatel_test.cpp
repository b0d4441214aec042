// The board simulator's encoders against tools nobody here wrote: Python's
// zlib for CRC-32, RTKLIB's convbin for the binary logs and RTCM 3 frames,
// gpsd's gpsdecode for NMEA.
#include "simlib/novatel.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>

#include "simlib/gnss_stream.h"
#include "simlib/util.h"
#include "support/shell.h"
#include "support/test_root.h"

class NovatelTest : public TestRoot {
protected:
    // Output of a shell command (stdout and stderr).
    static std::string Run(const std::string &cmd) { return ShellOutput(cmd + " 2>&1"); }
    std::string Tmp(const char *name) const { return root_ + "/" + name; }
};

static std::string Hex(const std::string &s)
{
    std::string h;
    char b[3];
    for (unsigned char c : s) {
        snprintf(b, sizeof(b), "%02x", c);
        h += b;
    }
    return h;
}

static size_t Count(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        n++;
    return n;
}

static const uint64_t kT0 = 2300ull * kNovWeekMs + 345600000ull + 250; // a Thursday, .25 s

static NovBestPos SomePosition(int i)
{
    NovBestPos p;
    p.pos_type = 50;
    p.lat = 22.5 + i * 1e-7;
    p.lon = 113.9 - i * 1e-7;
    p.hgt = 50.25;
    p.undulation = -3.1f;
    p.lat_sd = 0.01f;
    p.svs = 20;
    p.soln_svs = 18;
    memcpy(p.stn_id, "0012", 4);
    return p;
}

// Binary logs of every kind the board sends, and a few ASCII logs.
static std::vector<std::string> SomeLogs(int epochs)
{
    std::vector<std::string> v;
    for (int i = 0; i < epochs; i++) {
        uint64_t t = kT0 + (uint64_t)i * 1000;
        v.push_back(NovBinaryLog(NOV_ID_BESTPOS, 2, t, NovBestPosBody(SomePosition(i))));
        NovPsrVel vel;
        vel.hor_spd = 0.03;
        vel.trk_gnd = 271.5;
        v.push_back(NovBinaryLog(NOV_ID_PSRVEL, 2, t, NovPsrVelBody(vel)));
        NovPsrDop dop;
        dop.pdop = 1.4f;
        dop.prns = {5, 7, 13, 141};
        v.push_back(NovBinaryLog(NOV_ID_PSRDOP, 2, t, NovPsrDopBody(dop)));
        NovRefStation ref;
        ref.x = -2418000.5, ref.y = 5386000.25, ref.z = 2430000.125;
        memcpy(ref.stn_id, "12", 2);
        v.push_back(NovBinaryLog(NOV_ID_REFSTATION, 2, t, NovRefStationBody(ref)));
        NovSatMsg m;
        m.f_flag = 0x12;
        m.sats.resize(3);
        m.sats[1].prn = 141;
        m.sats[1].azi = -5;
        v.push_back(NovBinaryLog(NOV_ID_SATMSG, 1, t, NovSatMsgBody(m)));
    }
    return v;
}

TEST_F(NovatelTest, Crc32AgreesWithZlib)
{
    std::vector<std::string> frames = SomeLogs(2);
    NovVersion ver;
    std::vector<std::string> ascii = {NovAsciiLog("VERSIONA", 2, kT0, NovVersionFields(ver)),
                                      NovAsciiLog("TIMEA", 1, kT0, NovTimeFields(kT0))};
    std::string list;
    for (const std::string &f : frames)
        list += "B " + Hex(f) + "\n";
    for (const std::string &a : ascii)
        list += "A " + Hex(a) + "\n";
    list += "R " + Hex("123456789") + " " + std::to_string(NovCrc32("123456789", 9)) + "\n";
    ASSERT_EQ(SimWriteFile(Tmp("frames.txt"), list), 0);
    ASSERT_EQ(SimWriteFile(Tmp("check.py"),
                           "import sys, zlib\n"
                           "def crc(d): return zlib.crc32(d, 0xFFFFFFFF) ^ 0xFFFFFFFF\n"
                           "for line in open(sys.argv[1]):\n"
                           "    k, h, *rest = line.split(); d = bytes.fromhex(h)\n"
                           "    if k == 'B': ok = crc(d[:-4]) == int.from_bytes(d[-4:], 'little')\n"
                           "    elif k == 'A':\n"
                           "        s = d.decode(); star = s.index('*')\n"
                           "        ok = s.endswith('\\r\\n') and '%08x' % crc(d[1:star]) == s[star+1:star+9]\n"
                           "    else: ok = crc(d) == int(rest[0])\n"
                           "    print('ok' if ok else 'BAD ' + line[:40])\n"),
              0);
    std::string out = Run("python3 " + Tmp("check.py") + " " + Tmp("frames.txt"));
    EXPECT_EQ(Count(out, "ok\n"), frames.size() + ascii.size() + 1) << out;
    EXPECT_EQ(out.find("BAD"), std::string::npos) << out;
    // The receiver keeps its field-14 parser and 300-character limit.
    EXPECT_LT(ascii[0].size(), 300u);
}

TEST_F(NovatelTest, ConvbinDecodesTheBinaryLogsWithoutCrcErrors)
{
    std::string stream;
    for (const std::string &f : SomeLogs(5))
        stream += f;
    ASSERT_EQ(SimWriteFile(Tmp("logs.gps"), stream), 0);
    Run("cd " + root_ + " && convbin -r nov -trace 3 -o " + Tmp("logs.obs") + " logs.gps");
    std::string trace;
    ASSERT_TRUE(SimReadFile(Tmp("convbin.trace"), &trace));
    EXPECT_EQ(Count(trace, "crc error"), 0u) << trace.substr(0, 2000);
    EXPECT_EQ(Count(trace, "decode_oem4: type= 42 len=100"), 5u) << trace.substr(0, 2000);
    EXPECT_EQ(Count(trace, "decode_oem4: type=100 len=72"), 5u);
    EXPECT_EQ(Count(trace, "decode_oem4: type=175 len=72"), 5u);
    EXPECT_EQ(Count(trace, "decode_oem4: type="), 25u);
}

TEST_F(NovatelTest, GpsdecodeAcceptsTheNmeaSentences)
{
    NovFix f;
    std::string text;
    std::vector<std::string> good;
    // North-east and south-west, whole and fractional minutes, RTK and none.
    const double pos[][3] = {{22.5, 113.9, 50}, {-33.8688, -151.2093, -12.5}, {0.00001, -0.99999999, 8848}};
    for (int i = 0; i < 3; i++) {
        f.lat = pos[i][0], f.lon = pos[i][1], f.hgt = pos[i][2];
        f.quality = i == 0 ? 4 : 1;
        f.diff_age = i == 0 ? 1.2 : -1;
        f.station = i == 0 ? 12 : -1;
        f.sats = 17;
        f.speed_ms = 0.03 * i;
        uint64_t t = kT0 + (uint64_t)i * 200;
        for (const std::string &s : {NovGga("GP", t, f), NovRmc("GP", t, f), NovZda("GP", t)}) {
            good.push_back(s);
            text += s;
        }
    }
    std::string bad = good[0];
    bad[10] = bad[10] == '1' ? '2' : '1'; // the tool notices a wrong checksum
    ASSERT_EQ(SimWriteFile(Tmp("nmea.txt"), text + bad), 0);
    std::string out = Run("gpsdecode -D 1 < " + Tmp("nmea.txt"));
    for (const std::string &s : good)
        EXPECT_NE(out.find(s), std::string::npos) << s << out;
    EXPECT_EQ(Count(out, "bad checksum"), 1u) << out;
}

// RINEX 3 observations: "epoch sat" -> values by observation code.
typedef std::map<std::string, std::map<std::string, double>> Obs;

static Obs ReadObs(const std::string &path)
{
    Obs obs;
    std::string text;
    if (!SimReadFile(path, &text))
        return obs;
    std::istringstream in(text);
    std::string line, epoch;
    std::vector<std::string> codes;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            if (line.find("SYS / # / OBS TYPES") != std::string::npos && line[0] == 'G') {
                std::istringstream t(line.substr(7, 53));
                std::string c;
                while (t >> c)
                    codes.push_back(c);
            }
            header = line.find("END OF HEADER") == std::string::npos;
            continue;
        }
        if (line[0] == '>') {
            epoch = line.substr(2, 27);
            continue;
        }
        for (size_t k = 0; k < codes.size() && 3 + 16 * k + 14 <= line.size(); k++) {
            std::string v = line.substr(3 + 16 * k, 14);
            if (v.find_first_not_of(' ') != std::string::npos)
                obs[epoch + " " + line.substr(0, 3)][codes[k]] = atof(v.c_str());
        }
    }
    return obs;
}

TEST_F(NovatelTest, ConvbinReadsStationAndConvertedMsmFrames)
{
    std::string data;
    ASSERT_TRUE(SimReadFile(std::string(TESTDATA_DIR) + "/GMSD7_20121014.rtcm3", &data));
    double xyz[3];
    NovGeodToEcef(22.5, 113.9, 46.9, xyz);
    const std::string station = Rtcm3Station(7, xyz, -1) + Rtcm3Descriptors(7, "ADVNULLANTENNA", "SIM", "1.0", "1") +
                                Rtcm3GloBiases(7);
    std::map<int, std::string> streams; // MSM kind -> GPS-only stream
    int frames = 0;
    for (const GnssChunk &c : GnssSplitStream(data)) {
        std::string f = data.substr(c.off, c.len);
        if (c.kind != GNSS_CHUNK_RTCM3 || Rtcm3MessageNumber(f) != 1077)
            continue;
        frames++;
        for (int kind : {4, 5, 7}) {
            std::string out;
            ASSERT_EQ(Rtcm3MsmFromMsm7(f, kind, 7, 0, false, &out), 0);
            ASSERT_EQ(Rtcm3MessageNumber(out), 1070 + kind);
            // Station frames now and then, as a base sends them: convbin
            // takes the header position from one seen among observations.
            streams[kind] += (frames % 10 == 1 ? station : "") + out;
        }
    }
    ASSERT_GT(frames, 100);
    std::string dummy;
    EXPECT_EQ(Rtcm3MsmFromMsm7(station.substr(0, 25), 4, 7, 0, false, &dummy), -1); // a 1005 is no MSM7

    Obs ref;
    for (int kind : {7, 5, 4}) {
        std::string name = "msm" + std::to_string(kind);
        ASSERT_EQ(SimWriteFile(Tmp((name + ".rtcm3").c_str()), streams[kind]), 0);
        // (convbin's trace output crashes on RTCM 3; a frame with a bad
        // CRC-24Q shows as a missing epoch instead.)
        Run("cd " + root_ + " && convbin -r rtcm3 -tr 2012/10/14 00:00:00 -od -os -o " + name + ".obs " + name +
            ".rtcm3");
        std::string header;
        ASSERT_TRUE(SimReadFile(Tmp((name + ".obs").c_str()), &header));
        EXPECT_EQ(Count(header, "\n> "), (size_t)frames) << name;
        header = header.substr(0, header.find("END OF HEADER"));
        // The 1005 position comes back from the RINEX header.
        double x = 0, y = 0, z = 0;
        size_t at = header.find("APPROX POSITION XYZ");
        ASSERT_NE(at, std::string::npos);
        sscanf(header.c_str() + header.rfind('\n', at) + 1, "%lf %lf %lf", &x, &y, &z);
        EXPECT_NEAR(x, xyz[0], 0.00051) << name;
        EXPECT_NEAR(y, xyz[1], 0.00051) << name;
        EXPECT_NEAR(z, xyz[2], 0.00051) << name;

        Obs obs = ReadObs(Tmp((name + ".obs").c_str()));
        if (kind == 7) {
            ref = obs;
            ASSERT_GT(ref.size(), 1000u);
            continue;
        }
        // Same epochs and satellites; values within the coarser resolution.
        ASSERT_EQ(obs.size(), ref.size()) << name;
        int compared = 0;
        for (auto &sat : obs)
            for (auto &v : sat.second) {
                ASSERT_TRUE(ref.count(sat.first) && ref[sat.first].count(v.first)) << sat.first << v.first;
                double tol = v.first[0] == 'C' ? 0.0101 : v.first[0] == 'L' ? 0.004 : v.first[0] == 'S' ? 0.51 : 0.0011;
                EXPECT_NEAR(v.second, ref[sat.first][v.first], tol) << name << " " << sat.first << " " << v.first;
                compared++;
            }
        EXPECT_GT(compared, 5000) << name;
    }
}

TEST(NovatelMsmEpoch, SystemsKeepTheirOwnTimeScales)
{
    // Thursday 00:00:30 GPS: UTC 00:00:12, Moscow 03:00:12; BDT 00:00:16.
    const uint64_t t = 2300ull * kNovWeekMs + 4 * 86400000ull + 30000;
    EXPECT_EQ(Rtcm3MsmEpoch(1074, t), 4 * 86400000u + 30000u);
    EXPECT_EQ(Rtcm3MsmEpoch(1124, t), 4 * 86400000u + 16000u);
    EXPECT_EQ(Rtcm3MsmEpoch(1084, t), (4u << 27) | (3 * 3600000u + 12000u));
    // Saturday 23:00 GPS is already Sunday in Moscow.
    const uint64_t sat = 2300ull * kNovWeekMs + 6 * 86400000ull + 23 * 3600000ull;
    EXPECT_EQ(Rtcm3MsmEpoch(1084, sat), (0u << 27) | (2 * 3600000u - 18000u));
}
