// The converter on the real board recording against RTKLIB's convbin on the
// same frames: the same epochs, satellites and values.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/oemanalysis/binarylog.h"
#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/storage.h"
#include "support/product_id.h"
#include "support/rinex_frames.h"
#include "support/test_root.h"

namespace {

struct Obs {
    std::string value;
    char lli;
};
typedef std::map<std::string, Obs> SatObs;        // observation type -> value
typedef std::map<std::string, SatObs> EpochObs;   // satellite -> values
struct Rinex {
    std::vector<std::string> header;              // lines up to END OF HEADER
    std::vector<std::pair<std::string, EpochObs>> epochs; // time tag, in file order
};

std::string Trim(const std::string &s)
{
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string Cut(const std::string &l, size_t at, size_t n)
{
    return at < l.size() ? l.substr(at, n) : "";
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string l = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        out.push_back(l);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

void AddField(SatObs *sat, const std::string &type, const std::string &l, size_t at)
{
    std::string v = Trim(Cut(l, at, 14));
    if (v.empty())
        return;
    std::string f = Cut(l, at + 14, 1);
    (*sat)[type] = Obs{v, f.empty() ? ' ' : f[0]};
}

std::string Tag(int y, int mo, int d, int h, int mi, double s)
{
    char b[64];
    snprintf(b, sizeof(b), "%02d %02d %02d %02d %02d %010.7f", y % 100, mo, d, h, mi, s);
    return b;
}

Rinex ParseV3(const std::string &text, std::map<char, std::vector<std::string>> *types)
{
    Rinex r;
    std::vector<std::string> lines = SplitLines(text);
    size_t i = 0;
    for (; i < lines.size(); i++) {
        r.header.push_back(lines[i]);
        if (Cut(lines[i], 60, 20).find("END OF HEADER") == 0)
            break;
        if (Cut(lines[i], 60, 19) == "SYS / # / OBS TYPES") {
            std::vector<std::string> &t = (*types)[lines[i][0]];
            int n = atoi(Cut(lines[i], 1, 5).c_str());
            for (int k = 0; k < n && k < 13; k++)
                t.push_back(Cut(lines[i], 7 + 4 * k, 3));
        }
    }
    for (i++; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (l.empty() || l[0] != '>')
            continue;
        int y, mo, d, h, mi, flag, n;
        double s;
        if (sscanf(l.c_str() + 1, "%d %d %d %d %d %lf %d %d", &y, &mo, &d, &h, &mi, &s, &flag, &n) != 8)
            continue;
        EpochObs e;
        for (int k = 0; k < n && i + 1 < lines.size(); k++) {
            const std::string &sl = lines[++i];
            std::string sat = Cut(sl, 0, 3);
            SatObs &so = e[sat];
            const std::vector<std::string> &t = (*types)[sat[0]];
            for (size_t j = 0; j < t.size(); j++)
                AddField(&so, t[j], sl, 3 + 16 * j);
        }
        r.epochs.push_back({Tag(y, mo, d, h, mi, s), e});
    }
    return r;
}

Rinex ParseV2(const std::string &text, std::vector<std::string> *types)
{
    Rinex r;
    std::vector<std::string> lines = SplitLines(text);
    size_t i = 0;
    for (; i < lines.size(); i++) {
        r.header.push_back(lines[i]);
        if (Cut(lines[i], 60, 20).find("END OF HEADER") == 0)
            break;
        if (Cut(lines[i], 60, 19) == "# / TYPES OF OBSERV") {
            for (int k = 0; k < 9; k++) {
                std::string t = Trim(Cut(lines[i], 6 + 6 * k, 6));
                if (!t.empty())
                    types->push_back(t);
            }
        }
    }
    size_t per_sat = (types->size() + 4) / 5;
    for (i++; i < lines.size(); i++) {
        const std::string &l = lines[i];
        int y, mo, d, h, mi, flag, n;
        double s;
        if (sscanf(l.c_str(), "%d %d %d %d %d %lf %d %d", &y, &mo, &d, &h, &mi, &s, &flag, &n) != 8)
            continue;
        std::vector<std::string> sats;
        std::string cur = l;
        for (int k = 0; k < n; k++) {
            if (k > 0 && k % 12 == 0)
                cur = lines[++i];
            sats.push_back(Cut(cur, 32 + 3 * (k % 12), 3));
        }
        EpochObs e;
        for (const std::string &sat : sats) {
            SatObs &so = e[sat];
            for (size_t ln = 0; ln < per_sat; ln++) {
                const std::string &vl = lines[++i];
                for (size_t j = 0; j < 5 && ln * 5 + j < types->size(); j++)
                    AddField(&so, (*types)[ln * 5 + j], vl, 16 * j);
            }
        }
        r.epochs.push_back({Tag(y, mo, d, h, mi, s), e});
    }
    return r;
}

std::vector<std::vector<uint8_t>> Frames(const std::string &bytes)
{
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    while (at + 28 <= bytes.size()) {
        const uint8_t *p = (const uint8_t *)bytes.data() + at;
        if (p[0] != 0xAA || p[1] != 0x44 || p[2] != 0x12) {
            at++;
            continue;
        }
        size_t len = p[3] + (p[8] | p[9] << 8) + 4;
        if (at + len > bytes.size())
            break;
        out.push_back(std::vector<uint8_t>(p, p + len));
        at += len;
    }
    return out;
}

int RunTool(const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execvp(a[0], a.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class RinexRealTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(InitSharedMemory(), 0);
        ASSERT_EQ(LayOutDevice(), 0);
        IdentifyProduct("TM5R01");
        uint8_t on = 1;
        for (int item : {ENTRY_GPS_ENABLE, ENTRY_GLO_ENABLE, ENTRY_GAL_ENABLE, ENTRY_BD2_ENABLE})
            SetReceiverConfigParaToSharedMemory(item, &on);
        RecordFileConfig cfg;
        memset(&cfg, 0, sizeof(cfg));
        snprintf(cfg.StationName, sizeof(cfg.StationName), "ST01");
        SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
        AntennaConfig ant;
        memset(&ant, 0, sizeof(ant));
        snprintf(ant.CurAntType, sizeof(ant.CurAntType), "HX-CSX601A");
        ant.High = 1.5;
        SetReceiverConfigParaToSharedMemory(ENTRY_ANTENNA_INFO, &ant);
        RecordReset();
        input_ = std::string(TESTDATA_DIR) + "/oemv_200911218.gps";
        frames_ = Frames(ReadWholeFile(input_));
        ASSERT_EQ(frames_.size(), 317u);
    }
    void TearDown() override
    {
        RecordReset();
        TestRoot::TearDown();
    }
    // The BESTPOS frames through the board-log decoder, then every frame
    // through the converter; the observation text.
    std::string Convert(int version)
    {
        for (const std::vector<uint8_t> &f : frames_) {
            if ((f[4] | f[5] << 8) != LOG_ID_BESTPOS)
                continue;
            BinaryMsg m;
            memset(&m, 0, sizeof(m));
            memcpy(m.msg, f.data(), f.size());
            m.header.h_len = f[3];
            m.header.msg_id = LOG_ID_BESTPOS;
            m.header.msg_len = (uint16_t)(f[8] | f[9] << 8);
            m.header.t_len = (uint16_t)f.size();
            m.header.available = 1;
            DecodeIntactBinaryMsg(&m);
        }
        RecUsr.RinexFileHead.iVersion = version;
        RecUsr.RinexFileHead.dInterval = 1.0;
        RecUsr.RinexFileHead.bObsfirst = 1;
        for (std::vector<uint8_t> f : frames_)
            EXPECT_EQ(Storage_bProcessTLBData(f.data(), &RecUsr), 1);
        return RinexStreamText(&RecUsr.obs);
    }
    std::string Convbin(const char *version, const char *obs, const char *nav)
    {
        std::string dir = root_ + "/convbin";
        mkdir(dir.c_str(), 0755);
        std::vector<std::string> argv = {"convbin", "-r", "nov", "-v", version, "-od", "-os", "-y", "S",
                                         "-o", dir + "/" + obs, "-n", dir + "/" + nav};
        if (std::string(version) == "2.10") {
            argv.push_back("-g");
            argv.push_back(dir + "/ref.10g");
        }
        argv.push_back(input_);
        EXPECT_EQ(RunTool(argv), 0);
        return ReadWholeFile(dir + "/" + obs);
    }
    std::string input_;
    std::vector<std::vector<uint8_t>> frames_;
};

// Our observation type -> convbin's, for the satellite's values in convbin.
std::string MapType(const std::string &sat, const std::string &type, const SatObs &ref)
{
    if (type.size() != 3 || type[1] != '2')
        return type;
    const char *alts = sat[0] == 'G' ? "WPSX" : sat[0] == 'R' ? "PC" : "";
    for (const char *a = alts; *a; a++) {
        std::string t = type.substr(0, 2) + *a;
        if (ref.count(t))
            return t;
    }
    return type;
}

void Compare(const Rinex &ours, const Rinex &ref, bool v3)
{
    ASSERT_EQ(ours.epochs.size(), ref.epochs.size());
    std::map<std::string, std::set<std::string>> prev_phase; // sat -> phase types of the previous epoch
    int values = 0, llis = 0;
    for (size_t k = 0; k < ours.epochs.size(); k++) {
        const std::string &tag = ref.epochs[k].first;
        ASSERT_EQ(ours.epochs[k].first, tag) << k;
        const EpochObs &o = ours.epochs[k].second, &r = ref.epochs[k].second;
        std::set<std::string> os, rs;
        for (const auto &s : o)
            os.insert(s.first);
        for (const auto &s : r)
            rs.insert(s.first);
        EXPECT_EQ(os, rs) << tag;
        std::map<std::string, std::set<std::string>> phase;
        for (const auto &s : o) {
            auto rit = r.find(s.first);
            if (rit == r.end())
                continue;
            std::set<std::string> matched;
            for (const auto &ob : s.second) {
                std::string t = v3 ? MapType(s.first, ob.first, rit->second) : ob.first;
                auto v = rit->second.find(t);
                if (v == rit->second.end()) {
                    ADD_FAILURE() << tag << " " << s.first << " " << ob.first << " only in ours";
                    continue;
                }
                matched.insert(t);
                EXPECT_EQ(ob.second.value, v->second.value) << tag << " " << s.first << " " << ob.first;
                values++;
                if (ob.first[0] == 'L') {
                    phase[s.first].insert(t);
                    if (prev_phase[s.first].count(t)) {
                        int a = ob.second.lli == ' ' ? 0 : (ob.second.lli - '0') & 1;
                        int b = v->second.lli == ' ' ? 0 : (v->second.lli - '0') & 1;
                        EXPECT_EQ(a, b) << tag << " " << s.first << " " << ob.first << " LLI";
                        llis++;
                    }
                }
            }
            for (const auto &rv : rit->second)
                if (!matched.count(rv.first))
                    ADD_FAILURE() << tag << " " << s.first << " " << rv.first << " only in convbin";
        }
        prev_phase = phase;
    }
    EXPECT_GT(values, 1000);
    EXPECT_GT(llis, 100);
}

// Every header line is 80 columns with its label at column 61.
void HeaderShape(const std::vector<std::string> &h)
{
    for (const std::string &l : h)
        EXPECT_EQ(l.size(), 80u) << "[" << l << "]";
}

std::string Label(const std::vector<std::string> &h, const char *label)
{
    for (const std::string &l : h)
        if (Trim(Cut(l, 60, 20)) == label)
            return l.substr(0, 60);
    return "";
}

void CommonHeader(const Rinex &ours, const Rinex &ref, const char *type)
{
    HeaderShape(ours.header);
    EXPECT_EQ(Label(ours.header, "RINEX VERSION / TYPE").substr(0, 20),
              Label(ref.header, "RINEX VERSION / TYPE").substr(0, 20));
    EXPECT_EQ(Label(ours.header, "RINEX VERSION / TYPE").substr(20, 40), std::string(type) + "M (MIXED)           ");
    int a[5], b[5];
    double sa, sb;
    std::string fo = Label(ours.header, "TIME OF FIRST OBS"), fr = Label(ref.header, "TIME OF FIRST OBS");
    ASSERT_EQ(sscanf(fo.c_str(), "%d %d %d %d %d %lf", &a[0], &a[1], &a[2], &a[3], &a[4], &sa), 6);
    ASSERT_EQ(sscanf(fr.c_str(), "%d %d %d %d %d %lf", &b[0], &b[1], &b[2], &b[3], &b[4], &sb), 6);
    EXPECT_EQ(std::vector<int>(a, a + 5), std::vector<int>(b, b + 5));
    EXPECT_DOUBLE_EQ(sa, sb);
    EXPECT_EQ(Trim(fo.substr(43)), "GPS");
    EXPECT_EQ(Label(ours.header, "INTERVAL"), "     1.000" + std::string(50, ' '));
    EXPECT_EQ(Label(ours.header, "MARKER NAME"), "ST01" + std::string(56, ' '));
    EXPECT_EQ(Label(ours.header, "REC # / TYPE / VERS"),
              "SIM000001           Z36                 55.0                ");
    EXPECT_EQ(Label(ours.header, "ANT # / TYPE"), std::string(20, ' ') + "HX-CSX601A" + std::string(30, ' '));
    EXPECT_EQ(Label(ours.header, "ANTENNA: DELTA H/E/N").substr(0, 42), "        1.5000        0.0000        0.0000");
    double x, y, z;
    ASSERT_EQ(sscanf(Label(ours.header, "APPROX POSITION XYZ").c_str(), "%lf %lf %lf", &x, &y, &z), 3);
    EXPECT_NEAR(x, -3869295.978, 10);
    EXPECT_NEAR(y, 3436570.113, 10);
    EXPECT_NEAR(z, 3717374.125, 10);
}

TEST_F(RinexRealTest, Rinex302LikeConvbin)
{
    std::string ours = Convert(1);
    std::string ref = Convbin("3.02", "ref.obs", "ref.nav");
    std::map<char, std::vector<std::string>> ot, rt;
    Rinex o = ParseV3(ours, &ot), r = ParseV3(ref, &rt);
    ASSERT_FALSE(o.epochs.empty());
    CommonHeader(o, r, "O: GNSS OBS DATA    ");
    EXPECT_EQ(Label(o.header, "RINEX VERSION / TYPE").substr(0, 20), "     3.02           ");
    std::vector<std::string> sys;
    for (const std::string &l : o.header)
        if (Cut(l, 60, 19) == "SYS / # / OBS TYPES")
            sys.push_back(l.substr(0, 60));
    EXPECT_EQ(sys, (std::vector<std::string>{
                       "G   12 C1C L1C S1C D1C C2P L2P S2P D2P C5I L5I S5I D5I      ",
                       "R    8 C1C L1C S1C D1C C2C L2C S2C D2C                      ",
                       "C   12 C2I L2I S2I D2I C7I L7I S7I D7I C6I L6I S6I D6I      ",
                       "E   12 C1X L1X S1X D1X C7X L7X S7X D7X C5X L5X S5X D5X      "}));
    Compare(o, r, true);
}

TEST_F(RinexRealTest, Rinex210LikeConvbin)
{
    std::string ours = Convert(0);
    std::string ref = Convbin("2.10", "ref.10o", "ref.10n");
    std::vector<std::string> ot, rt;
    Rinex o = ParseV2(ours, &ot), r = ParseV2(ref, &rt);
    ASSERT_FALSE(o.epochs.empty());
    CommonHeader(o, r, "OBSERVATION DATA    ");
    EXPECT_EQ(Label(o.header, "RINEX VERSION / TYPE").substr(0, 20), "     2.10           ");
    EXPECT_EQ(Label(o.header, "# / TYPES OF OBSERV"),
              "     8    C1    L1    S1    D1    L2    S2    D2    P2      ");
    EXPECT_EQ(Label(o.header, "PGM / RUN BY / DATE"), "KESTGEO" + std::string(53, ' '));
    Compare(o, r, false);
}

} // namespace
