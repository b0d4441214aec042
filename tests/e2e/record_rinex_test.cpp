// RINEX sessions on the running receiver: the controller records RINEX 3.02
// or 2.10 while devsim's board replays the real recording, and the files of
// the set are held against RTKLIB's convbin on the frames the receiver got
// while the set was open.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/storage/nav_frames.h"
#include "e2e/record_unit.h"
#include "simlib/bd_nav.h"
#include "simlib/novatel.h"
#include "simlib/rinex3_nav.h"
#include "simlib/util.h"
#include "support/bd_stream.h"
#include "support/rinex_compare.h"
#include "support/rinex_nav.h"
#include "support/shell.h"

namespace {

struct RinexKind {
    int file_type; // of "set datarecord"
    const char *version;
    bool v3;
    const char *obs_type; // columns 21-40 of the first header line
    const char *ref_obs, *ref_nav;
};

const RinexKind kKinds[] = {
    {2, "3.02", true, "O: GNSS OBS DATA    ", "ref.obs", "ref.nav"},
    {4, "2.10", false, "OBSERVATION DATA    ", "ref.10o", "ref.10n"},
};

// The RINEX time tag (GPS time) of a board log's header time.
std::string GpsTag(const std::string &frame)
{
    uint64_t ms = NovBinaryTime(frame) + kNovGpsEpochUnixMs;
    time_t s = (time_t)(ms / 1000);
    struct tm tm;
    gmtime_r(&s, &tm);
    return RinexEpochTag(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec + (ms % 1000) / 1000.0);
}

// Index among frames of the range log with that time tag; npos when none.
size_t RangeAt(const std::vector<BoardFrame> &frames, const std::string &tag)
{
    for (size_t i = 0; i < frames.size(); i++)
        if (NovBinaryId(frames[i].bytes) == NOV_ID_RANGECMP && GpsTag(frames[i].bytes) == tag)
            return i;
    return std::string::npos;
}

// Index of the first range log among frames that the board sent from
// offset from on; npos when none.
size_t FirstRangeFrom(const std::vector<BoardFrame> &frames, size_t from)
{
    for (size_t i = 0; i < frames.size(); i++)
        if (NovBinaryId(frames[i].bytes) == NOV_ID_RANGECMP && frames[i].off >= from)
            return i;
    return std::string::npos;
}

// The last range log among frames that the board sent before offset end.
const BoardFrame *LastRangeBefore(const std::vector<BoardFrame> &frames, size_t end)
{
    const BoardFrame *last = nullptr;
    for (const BoardFrame &f : frames)
        if (NovBinaryId(f.bytes) == NOV_ID_RANGECMP && f.off + f.bytes.size() <= end)
            last = &f;
    return last;
}

void Xyz(const std::vector<std::string> &header, double xyz[3])
{
    ASSERT_EQ(sscanf(RinexLabel(header, "APPROX POSITION XYZ").c_str(), "%lf %lf %lf", &xyz[0], &xyz[1], &xyz[2]), 3);
}

class RecordRinex : public RecordUnit, public ::testing::WithParamInterface<RinexKind> {
protected:
    // convbin on an input, its files in dir: the observation and the GPS
    // navigation text.
    void Convbin(const std::string &dir, const std::string &input, std::string *obs, std::string *nav)
    {
        const RinexKind &k = GetParam();
        std::vector<std::string> argv = {"convbin", "-r", "nov", "-v", k.version, "-od", "-os", "-y", "S",
                                         "-o", dir + "/" + k.ref_obs, "-n", dir + "/" + k.ref_nav};
        if (!k.v3) {
            argv.push_back("-g");
            argv.push_back(dir + "/ref.10g");
        }
        argv.push_back(input);
        ASSERT_EQ(RunToolQuiet(argv), 0) << input;
        *obs = ReadWholeFile(dir + "/" + k.ref_obs);
        *nav = ReadWholeFile(dir + "/" + k.ref_nav);
    }
    RinexText Parse(const std::string &text)
    {
        std::map<char, std::vector<std::string>> t3;
        std::vector<std::string> t2;
        return GetParam().v3 ? ParseRinexV3(text, &t3) : ParseRinexV2(text, &t2);
    }
};

// One set over about half a minute of replay: the five files of the set,
// the navigation and observation files each with one header, and their
// epochs, values and GPS ephemerides those convbin makes of the frames the
// receiver got while the set was open.
TEST_P(RecordRinex, SessionFilesMatchConvbinOnTheFramesOfTheSession)
{
    const RinexKind &k = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartUnit());
    // Mid-stream: the unit has its clock and a fix from the board, and a
    // few epochs went by.
    ASSERT_TRUE(Until([&] { return ReadFile("/host/clock.log").find("set 2009-12-18") != std::string::npos; }, 30000))
        << ReadFile("/host/clock.log");
    Pump(3000);
    // Station ST1, 1 s epochs, one set for the whole session.
    size_t before_start = SentSize();
    ASSERT_NO_FATAL_FAILURE(StartRecording("set datarecord ST1 0 1 0 " + std::to_string(k.file_type) + " 0 0 0\r\n"));
    size_t start_heard = SentSize();
    ASSERT_TRUE(Until([&] { return !StationFiles("O").empty(); }, 30000)) << Logs();
    Pump(33000);
    const size_t stop_said = SentSize();
    ASSERT_TRUE(AskText("set datarecord stop\r\n", kRecordOkText));
    Pump(1000);
    size_t after_stop = SentSize();
    ASSERT_TRUE(Until([&] { return RecordInfo()["CreateFile_OK"] == "0"; }, 5000)) << debug_;

    // The set: its base name, then one letter per stream; "M" is never
    // opened. Of the ephemerides the recording set asks the board for, the
    // replay holds GPS and GLONASS ones: the BeiDou and Galileo files stay
    // empty, no header without a record.
    std::vector<std::string> names = FileNames(kRecordStation);
    ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
    const std::string base = names[0].substr(0, names[0].size() - 1);
    ASSERT_EQ(base.size(), strlen(kRecordSerial) + 3 + 4 + 3);
    EXPECT_EQ(base.compare(0, strlen(kRecordSerial) + 3, std::string(kRecordSerial) + "352"), 0) << base;
    EXPECT_EQ(base.substr(base.size() - 3), ".09");
    std::vector<std::string> want;
    for (char c : std::string("CGLNO"))
        want.push_back(base + c);
    EXPECT_EQ(names, want);
    std::map<char, std::string> text;
    for (char c : std::string("CGLNO"))
        text[c] = ReadFile((std::string(kRecordStation) + "/" + base + c).c_str());
    for (char c : std::string("CL"))
        EXPECT_EQ(text[c], "") << c;
    for (char c : std::string("GNO")) {
        SCOPED_TRACE(std::string(1, c));
        size_t end = text[c].find("END OF HEADER");
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(text[c].find("END OF HEADER", end + 1), std::string::npos);
        EXPECT_EQ(text[c].compare(60, 20, "RINEX VERSION / TYPE"), 0) << text[c].substr(0, 82);
    }

    // The window: the frames the board sent from the range log of our first
    // epoch to that of our last, found among what it sent while the
    // controller started and stopped the session.
    RinexText ours = Parse(text['O']);
    ASSERT_GE(ours.epochs.size(), 20u);
    const std::string sent = Sent();
    std::vector<BoardFrame> recorded = RecordedFrames(sent);
    size_t a = RangeAt(recorded, ours.epochs.front().first), b = RangeAt(recorded, ours.epochs.back().first);
    ASSERT_NE(a, std::string::npos) << ours.epochs.front().first;
    ASSERT_NE(b, std::string::npos) << ours.epochs.back().first;
    ASSERT_LE(a, b);
    EXPECT_GE(recorded[a].off, before_start);
    EXPECT_LE(recorded[b].off + recorded[b].bytes.size(), after_stop);
    // The edges. The set opens at the recorder tick the start wakes, as the
    // reply goes out: its first epoch is at the latest the first range log
    // the board sent after the controller heard the reply. It closes at the
    // tick the stop wakes; the epoch the board sent last before the stop may
    // still have been on its way to the receiver: one second of slack.
    size_t first_after_reply = FirstRangeFrom(recorded, start_heard);
    ASSERT_NE(first_after_reply, std::string::npos);
    EXPECT_LE(a, first_after_reply);
    const BoardFrame *before_stop = LastRangeBefore(recorded, stop_said);
    ASSERT_NE(before_stop, nullptr);
    EXPECT_GE(NovBinaryTime(recorded[b].bytes) + 1000, NovBinaryTime(before_stop->bytes));

    // convbin on the recorded logs of the window, in a folder of the test's own.
    const std::string dir = root_ + "/rtk";
    ASSERT_EQ(SimMakeDirs(dir), 0);
    // convbin scales a GLONASS phase by the wavelength of the satellite's
    // frequency channel, which it learns only from a GLONASS ephemeris (ours
    // is in cycles in the range log). The recording set asks the board for
    // the raw GLONASS ephemerides, which the recording does not hold: the
    // recording's decoded ones go first.
    std::string window;
    for (const std::vector<uint8_t> &f : SplitBoardFrames(ReadWholeFile(kRecordReal)))
        if ((f[4] | f[5] << 8) == NOV_ID_GLOEPHEMERIS)
            window.append(f.begin(), f.end());
    for (size_t i = a; i <= b; i++)
        window += recorded[i].bytes;
    ASSERT_EQ(SimWriteFile(dir + "/window.gps", window), 0);
    std::string ref_obs, ref_nav;
    ASSERT_NO_FATAL_FAILURE(Convbin(dir, dir + "/window.gps", &ref_obs, &ref_nav));
    RinexText ref = Parse(ref_obs);

    // Observations: every epoch and value alike (SBAS left out on both sides).
    CompareRinexObs(ours, ref, k.v3);
    RinexHeaderShape(ours.header);
    EXPECT_EQ(RinexLabel(ours.header, "RINEX VERSION / TYPE").substr(0, 20),
              RinexLabel(ref.header, "RINEX VERSION / TYPE").substr(0, 20));
    EXPECT_EQ(RinexLabel(ours.header, "RINEX VERSION / TYPE"),
              "     " + std::string(k.version) + "           " + k.obs_type + "M (MIXED)           ");
    int fo[5], fr[5];
    double so, sr;
    std::string lo = RinexLabel(ours.header, "TIME OF FIRST OBS"), lr = RinexLabel(ref.header, "TIME OF FIRST OBS");
    ASSERT_EQ(sscanf(lo.c_str(), "%d %d %d %d %d %lf", &fo[0], &fo[1], &fo[2], &fo[3], &fo[4], &so), 6) << lo;
    ASSERT_EQ(sscanf(lr.c_str(), "%d %d %d %d %d %lf", &fr[0], &fr[1], &fr[2], &fr[3], &fr[4], &sr), 6) << lr;
    EXPECT_EQ(std::vector<int>(fo, fo + 5), std::vector<int>(fr, fr + 5));
    EXPECT_DOUBLE_EQ(so, sr);
    EXPECT_EQ(RinexLabel(ours.header, "INTERVAL"), "     1.000" + std::string(50, ' '));
    EXPECT_EQ(RinexLabel(ours.header, "MARKER NAME"), "ST1" + std::string(57, ' '));
    // convbin's approximate position is a point solution of the last epoch
    // it scanned and stays zero on most windows of this replay; the station
    // is the same in every pass, so its position from the whole recording.
    std::string whole_obs, whole_nav;
    const std::string whole = root_ + "/whole";
    ASSERT_EQ(SimMakeDirs(whole), 0);
    ASSERT_NO_FATAL_FAILURE(Convbin(whole, kRecordReal, &whole_obs, &whole_nav));
    double xo[3], xr[3];
    ASSERT_NO_FATAL_FAILURE(Xyz(ours.header, xo));
    ASSERT_NO_FATAL_FAILURE(Xyz(Parse(whole_obs).header, xr));
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(xo[i], xr[i], 10.0) << i;

    // GPS navigation: every record convbin made is ours too.
    std::vector<NavRecord> nav_ours = NavParse(text['N'], k.v3 ? 3 : 2);
    std::vector<NavRecord> nav_ref = NavParse(ref_nav, k.v3 ? 3 : 2);
    ASSERT_TRUE(std::any_of(nav_ref.begin(), nav_ref.end(), [](const NavRecord &r) { return r.sys != 'R'; }))
        << "no GPS ephemeris in the window";
    EXPECT_EQ(GpsNavDifferences(nav_ours, nav_ref), std::vector<std::string>());

    // GLONASS navigation: each ephemeris the board sent as raw strings in
    // the session, as convbin reads it from the recording's decoded logs.
    std::vector<NavRecord> glo_ours = NavParse(text['G'], k.v3 ? 3 : 2, 3);
    std::vector<NavRecord> glo_ref;
    if (k.v3) {
        glo_ref = NavParse(ref_nav, 3);
    } else {
        glo_ref = NavParse(ReadWholeFile(dir + "/ref.10g"), 2, 3);
    }
    std::vector<NavRecord> sent_ref; // convbin's records of the ephemerides we hold
    for (const NavRecord &r : glo_ref) {
        bool held = std::any_of(glo_ours.begin(), glo_ours.end(), [&](const NavRecord &o) {
            return o.prn == r.prn && o.day == r.day && o.hour == r.hour && o.minute == r.minute;
        });
        if (held && r.sys != 'G')
            sent_ref.push_back(r);
    }
    ASSERT_FALSE(glo_ours.empty());
    std::set<std::pair<int, int>> held;
    for (const NavRecord &o : glo_ours)
        held.insert({o.prn, o.hour * 60 + o.minute});
    EXPECT_EQ(sent_ref.size(), held.size());
    EXPECT_EQ(GloNavDifferences(glo_ours, sent_ref), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Versions, RecordRinex, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<RinexKind> &i) {
                             return std::string("Rinex") + (i.param.v3 ? "302" : "210");
                         });

// A RINEX 2.10 session: the GLONASS navigation files hold every GLONASS
// ephemeris the board sent as raw strings, as RTKLIB reads the same
// ephemerides out of the recording's decoded logs, and the leap seconds the
// strings give.
TEST_F(RecordUnit, RinexSessionWritesTheGlonassEphemerides)
{
    if (!HaveTool("convbin"))
        GTEST_SKIP() << "convbin missing";
    ASSERT_NO_FATAL_FAILURE(StartUnit());
    ASSERT_TRUE(AskText("set datarecord ST1 0 1 1 4 0 0 0\r\n", kRecordOkText));
    ASSERT_EQ(Ask("set datarecord start\r\n", 1313).id, 1313);
    auto glonass = [&](std::string *headers) {
        std::vector<NavRecord> all;
        for (const std::string &n : FileNames(kRecordStation)) {
            if (n.size() < 4 || n.compare(n.size() - 4, 4, ".09G") != 0)
                continue;
            std::string text = ReadFile((std::string(kRecordStation) + "/" + n).c_str());
            std::vector<NavRecord> r = NavParse(text, 2, 3);
            all.insert(all.end(), r.begin(), r.end());
            *headers += text.substr(0, text.find("END OF HEADER"));
        }
        return all;
    };
    // The recording's five satellites come within a pass of the replay.
    std::string headers;
    auto slots = [&] {
        std::vector<int> prns;
        headers.clear();
        for (const NavRecord &r : glonass(&headers))
            if (std::find(prns.begin(), prns.end(), r.prn) == prns.end())
                prns.push_back(r.prn);
        return prns.size();
    };
    EXPECT_TRUE(Until([&] { return slots() >= 5; }, 70000)) << slots();
    ASSERT_TRUE(AskText("set datarecord stop\r\n", kRecordOkText));
    ASSERT_TRUE(Until([&] { return RecordInfo()["CreateFile_OK"] == "0"; }, 5000)) << debug_;
    headers.clear();
    std::vector<NavRecord> ours = glonass(&headers);
    EXPECT_NE(headers.find("    15" + std::string(54, ' ') + "LEAP SECONDS"), std::string::npos) << headers;

    const std::string dir = root_ + "/rtk";
    ASSERT_EQ(SimMakeDirs(dir), 0);
    ASSERT_EQ(SimWriteFile(dir + "/in.gps", ReadWholeFile(kRecordReal)), 0); // convbin gets a copy of its own
    ASSERT_EQ(RunToolQuiet({"convbin", "-r", "nov", "-v", "2.10", "-y", "G", "-y", "S", "-o", dir + "/ref.obs", "-n",
                            dir + "/ref.10n", "-g", dir + "/ref.10g", dir + "/in.gps"}),
              0);
    std::vector<NavRecord> ref = NavParse(ReadWholeFile(dir + "/ref.10g"), 2, 3);
    ASSERT_EQ(ref.size(), 5u);
    EXPECT_EQ(GloNavDifferences(ours, ref), std::vector<std::string>());
}

// Our 2.10 BeiDou types (B1 and B2; 2.10 has no place for B3) under the
// names convbin gives them in 3.02.
const std::map<std::string, std::string> kBdV2Types = {{"C1", "C1I"}, {"L1", "L1I"}, {"S1", "S1I"}, {"D1", "D1I"},
                                                       {"P2", "C7I"}, {"L2", "L7I"}, {"S2", "S7I"}, {"D2", "D7I"}};

// The epochs with each value under its 3.02 name, those of B3 left out.
RinexText AsBdV3(const RinexText &v2)
{
    RinexText out;
    for (const auto &e : v2.epochs) {
        RinexEpochObs sats;
        for (const auto &sat : e.second)
            for (const auto &ob : sat.second) {
                auto t = kBdV2Types.find(ob.first);
                EXPECT_NE(t, kBdV2Types.end()) << e.first << " " << sat.first << " " << ob.first;
                if (t != kBdV2Types.end())
                    sats[sat.first][t->second] = ob.second;
            }
        out.epochs.push_back({e.first, sats});
    }
    return out;
}

RinexText WithoutB3(const RinexText &v3)
{
    RinexText out = v3;
    for (auto &e : out.epochs)
        for (auto &sat : e.second)
            for (const char *t : {"C6I", "L6I", "S6I", "D6I"})
                sat.second.erase(t);
    return out;
}

// Our observation files against convbin's of the twin stream over the same
// epochs: each file's first line as version_line, BeiDou satellites only,
// every value alike. The twin stream is dir/twin.gps. convbin writes
// BeiDou in 3.02 only: our 2.10 values are held against its 3.02 ones.
void ExpectBdObsAsTwin(const std::vector<std::string> &texts, bool v3, const std::string &version_line,
                       const std::string &dir, size_t min_epochs)
{
    RinexText ours;
    for (const std::string &text : texts) {
        std::map<char, std::vector<std::string>> t3;
        std::vector<std::string> t2;
        RinexText f = v3 ? ParseRinexV3(text, &t3) : ParseRinexV2(text, &t2);
        EXPECT_EQ(RinexLabel(f.header, "RINEX VERSION / TYPE"), version_line);
        ours.epochs.insert(ours.epochs.end(), f.epochs.begin(), f.epochs.end());
    }
    ASSERT_GE(ours.epochs.size(), min_epochs);
    ASSERT_EQ(RunToolQuiet({"convbin", "-r", "nov", "-v", "3.02", "-od", "-os", "-o", dir + "/twin.obs",
                            dir + "/twin.gps"}),
              0);
    std::map<char, std::vector<std::string>> types;
    RinexText twin = ParseRinexV3(ReadWholeFile(dir + "/twin.obs"), &types);
    // convbin's epochs of the session's span.
    RinexText ref;
    for (const auto &e : twin.epochs)
        if (e.first >= ours.epochs.front().first && e.first <= ours.epochs.back().first)
            ref.epochs.push_back(e);
    for (const auto &e : ours.epochs)
        for (const auto &sat : e.second)
            EXPECT_EQ(sat.first[0], 'C') << e.first << " " << sat.first;
    if (v3)
        CompareRinexObs(ours, ref, true);
    else
        CompareRinexObs(AsBdV3(ours), WithoutB3(ref), false);
}

// A RINEX session on BeiDou alone: the board replays a reference station's
// B1, B2, B3 as its range logs. The observation files hold BeiDou
// satellites only, each value as convbin makes it of the same epochs of the
// twin stream.
TEST_F(RecordUnit, RinexSessionOnBeiDouObservations)
{
    BdObs bd = GmsdBeiDou();
    const std::string dir = root_ + "/bd";
    ASSERT_EQ(SimWriteFile(dir + "/board.gps", BdRangeStream(bd, BD_NUMBERING_BOARD)), 0);
    ASSERT_EQ(SimWriteFile(dir + "/twin.gps", BdRangeStream(bd, BD_NUMBERING_RTKLIB)), 0);
    ASSERT_NO_FATAL_FAILURE(StartUnit({}, dir + "/board.gps"));
    ASSERT_NO_FATAL_FAILURE(StartRecording("set datarecord ST1 0 1 1 2 0 0 0\r\n"));
    // Over a minute boundary: two sets.
    ASSERT_TRUE(Until([&] { return StationFiles(".12O").size() >= 2; }, 100000)) << Logs();
    Pump(15000);
    ASSERT_TRUE(AskText("set datarecord stop\r\n", kRecordOkText));
    ASSERT_TRUE(Until([&] { return RecordInfo()["CreateFile_OK"] == "0"; }, 5000)) << debug_;

    std::vector<std::string> texts;
    for (const std::string &name : StationFiles(".12O"))
        texts.push_back(ReadFile((std::string(kRecordStation) + "/" + name).c_str()));
    ExpectBdObsAsTwin(texts, true, "     3.02           O: GNSS OBS DATA    M (MIXED)           ", dir, 15);
}

// Flat value indexes of a BeiDou navigation record.
enum {
    BD_V_AODE = 3,
    BD_V_ACCURACY = 23,
    BD_V_TGD2 = 26, // 3.02: orbit 6, third value; 2.10 writes IODC there
    BD_V_TTR = 27,
    BD_V_AODC = 28,
    BD_V_V2_TGD2 = 29, // 2.10: orbit 7, third value
};

// The PRN a raw BeiDou ephemeris log starts its body with.
uint32_t Log412Prn(const std::string &frame) { return RecLeU32(frame, (uint8_t)frame[3]); }

struct BdEphAt {
    size_t epoch; // index among the replayed epochs
    BdNavMessage msg;
};

// The board's range stream with raw BeiDou ephemerides behind the range
// log of their epochs. Their words are those of the 2020 records; the
// header time is the epoch's, so that the timed replay sends them then.
std::string WithBdEphemerides(const BdObs &bd, const std::vector<BdEphAt> &ephs)
{
    std::string out;
    for (const std::vector<uint8_t> &f : SplitBoardFrames(BdRangeStream(bd, BD_NUMBERING_BOARD))) {
        std::string frame(f.begin(), f.end());
        out += frame;
        if (NovBinaryId(frame) != NOV_ID_RANGECMP)
            continue;
        for (const BdEphAt &e : ephs)
            if (bd.epochs[e.epoch].gps_ms == NovBinaryTime(frame))
                out += BdNavLog412(e.msg, bd.epochs[e.epoch].gps_ms);
    }
    return out;
}

// A RINEX session on the BeiDou-only product: of the set only the BeiDou
// navigation and the observation files, the observations as convbin makes
// them of the twin stream, and every raw BeiDou ephemeris the board sent
// in the session as convbin decodes the same words.
class RecordBeiDouOnly : public RecordUnit, public ::testing::WithParamInterface<RinexKind> {};

TEST_P(RecordBeiDouOnly, OnlyBeiDouFilesMatchConvbin)
{
    if (!HaveTool("convbin"))
        GTEST_SKIP() << "convbin missing";
    const RinexKind &k = GetParam();
    std::vector<Rinex3NavRecord> all;
    ASSERT_EQ(Rinex3NavRead(std::string(TESTDATA_DIR) + "/MOJN00DNK_R_20201770000_01D_MN.rnx.gz", &all), 0);
    // A GEO (D2), an IGSO and a MEO (D1) satellite.
    std::map<int, BdNavMessage> msgs;
    for (const Rinex3NavRecord &r : all)
        if (r.sys == 'C' && (r.prn == 5 || r.prn == 6 || r.prn == 11) && msgs.count(r.prn) == 0) {
            ASSERT_EQ(BdNavBuild(r, BdNavIono(), &msgs[r.prn]), 0) << r.prn;
        }
    ASSERT_EQ(msgs.size(), 3u);
    BdObs bd = GmsdBeiDou();
    ASSERT_GT(bd.epochs.size(), 50u);
    const std::string dir = root_ + "/bd";
    ASSERT_EQ(SimWriteFile(dir + "/board.gps", WithBdEphemerides(bd, {{40, msgs[5]}, {45, msgs[6]}, {45, msgs[11]}})),
              0);
    ASSERT_EQ(SimWriteFile(dir + "/twin.gps", BdRangeStream(bd, BD_NUMBERING_RTKLIB)), 0);

    ASSERT_NO_FATAL_FAILURE(StartUnit({"--hw", "TM5Q01"}, dir + "/board.gps"));
    size_t before_start = SentSize();
    // One set for the whole session.
    ASSERT_NO_FATAL_FAILURE(StartRecording("set datarecord ST1 0 1 0 " + std::to_string(k.file_type) + " 0 0 0\r\n"));
    ASSERT_TRUE(Until([&] { return !StationFiles("O").empty(); }, 40000)) << Logs();
    const size_t opened = SentSize();
    auto sent412 = [&] {
        std::vector<BoardFrame> out;
        for (const BoardFrame &f : RecordedFrames(Sent()))
            if (NovBinaryId(f.bytes) == NOV_ID_BD2RAWEPHEM && f.off >= before_start)
                out.push_back(f);
        return out;
    };
    ASSERT_TRUE(Until([&] { return sent412().size() >= msgs.size(); }, 60000)) << sent412().size();
    Pump(5000);
    ASSERT_TRUE(AskText("set datarecord stop\r\n", kRecordOkText));
    ASSERT_TRUE(Until([&] { return RecordInfo()["CreateFile_OK"] == "0"; }, 5000)) << debug_;

    // The set: "C" and "O" of one base name, nothing else.
    std::vector<std::string> names = FileNames(kRecordStation);
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    const std::string base = names[0].substr(0, names[0].size() - 1);
    EXPECT_EQ(base.size(), strlen(kRecordSerial) + 3 + 4 + 3) << base;
    EXPECT_EQ(base.compare(0, strlen(kRecordSerial), kRecordSerial), 0) << base;
    EXPECT_EQ(base.substr(base.size() - 3), ".12");
    EXPECT_EQ(names, std::vector<std::string>({base + "C", base + "O"}));
    std::map<char, std::string> text;
    for (char c : std::string("CO")) {
        SCOPED_TRACE(std::string(1, c));
        text[c] = ReadFile((std::string(kRecordStation) + "/" + base + c).c_str());
        size_t end = text[c].find("END OF HEADER");
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(text[c].find("END OF HEADER", end + 1), std::string::npos);
    }

    // Observations.
    const std::string obs_line = "     " + std::string(k.version) + "           " + k.obs_type + "C" +
                                 std::string(19, ' ');
    ASSERT_NO_FATAL_FAILURE(ExpectBdObsAsTwin({text['O']}, k.v3, obs_line, dir, 20));
    std::map<char, std::vector<std::string>> t3;
    std::vector<std::string> t2;
    RinexText ours = k.v3 ? ParseRinexV3(text['O'], &t3) : ParseRinexV2(text['O'], &t2);
    EXPECT_EQ(RinexLabel(ours.header, "TIME OF FIRST OBS").substr(48, 12), "BDS         ");

    // Navigation: each raw ephemeris the board sent once the set was open,
    // none before, as convbin decodes the same words.
    const std::string nav_line =
        k.v3 ? "     3.02           N: GNSS NAV DATA    C: BeiDou/BDS       RINEX VERSION / TYPE"
             : "     2.10           C: COMPASS/BDS NAV DATA                 RINEX VERSION / TYPE";
    EXPECT_EQ(text['C'].substr(0, 80), nav_line);
    std::set<int> prns;
    std::string side;
    for (const BoardFrame &f : sent412()) {
        EXPECT_GE(f.off, opened) << "a raw ephemeris went out before the set was open";
        uint32_t prn = Log412Prn(f.bytes);
        ASSERT_EQ(msgs.count((int)prn), 1u) << prn;
        if (prns.insert((int)prn).second)
            for (const std::string &s : BdNavSfrbx(msgs[(int)prn]))
                side += s;
    }
    EXPECT_EQ(prns.size(), msgs.size());
    ASSERT_EQ(SimWriteFile(dir + "/side.ubx", side), 0);
    ASSERT_EQ(RunToolQuiet({"convbin", "-r", "ubx", "-v", "3.02", "-n", dir + "/ref.nav", "-o", dir + "/side.obs",
                            dir + "/side.ubx"}),
              0);
    std::vector<NavRecord> ref = NavParse(ReadWholeFile(dir + "/ref.nav"), 3);
    std::vector<NavRecord> nav = NavParse(text['C'], k.v3 ? 3 : 2);
    if (!k.v3)
        for (NavRecord &r : nav) {
            EXPECT_EQ(r.v[BD_V_TGD2], 0);
            r.v[BD_V_TGD2] = r.v[BD_V_V2_TGD2];
            r.v[BD_V_V2_TGD2] = 0;
        }
    ASSERT_EQ(ref.size(), prns.size());
    EXPECT_EQ(nav.size(), ref.size());
    EXPECT_EQ(BdNavDifferences(nav, ref, {BD_V_AODE, BD_V_ACCURACY, BD_V_TTR, BD_V_AODC}), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Versions, RecordBeiDouOnly, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<RinexKind> &i) {
                             return std::string("Rinex") + (i.param.v3 ? "302" : "210");
                         });

} // namespace
