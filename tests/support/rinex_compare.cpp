/*
 * Reads RINEX 2 and 3 observation text into epochs of satellite values and compares two such texts
 * value by value. Both parsers take the header first, because the types listed there say which
 * column of a satellite's lines holds which observation. Values stay text, so CompareRinexObs
 * demands the same digits, not merely close numbers. Other helpers cut board bytes into frames,
 * run a tool as a child process and check header lines.
 */
#include "support/rinex_compare.h"

#include "support/rinex_frames.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

std::string RinexTrim(const std::string &s)
{
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    // A string of nothing but spaces comes out empty, which the callers use to recognise a blank
    // field.
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::string RinexCut(const std::string &l, size_t at, size_t n)
{
    // Lines may end early where trailing fields are blank, and substr would throw for a start
    // beyond the end.
    return at < l.size() ? l.substr(at, n) : "";
}

static void AddField(RinexSatObs *sat, const std::string &type, const std::string &l, size_t at)
{
    // A field is 14 columns of value, then the loss-of-lock indicator (LLI), then a signal
    // strength that is not read. A blank value stores nothing, so a missing observation is absent
    // from the map rather than present and empty.
    std::string v = RinexTrim(RinexCut(l, at, 14));
    if (v.empty())
        return;
    std::string f = RinexCut(l, at + 14, 1);
    (*sat)[type] = RinexObs{v, f.empty() ? ' ' : f[0]};
}

std::string RinexEpochTag(int y, int mo, int d, int h, int mi, double s)
{
    char b[64];
    // The year is reduced to two digits so that tags from version 2 and version 3 files agree:
    // 2026 and 26 both start the tag with "26".
    snprintf(b, sizeof(b), "%02d %02d %02d %02d %02d %010.7f", y % 100, mo, d, h, mi, s);
    return b;
}

// The header lines into r; the index of the first line after them.
static size_t ReadHeader(const std::vector<std::string> &lines, RinexText *r)
{
    for (size_t i = 0; i < lines.size(); i++) {
        r->header.push_back(lines[i]);
        if (RinexCut(lines[i], 60, 20).find("END OF HEADER") == 0)
            return i + 1;
    }
    // Without an end label every line counts as header, and the parsers find no epochs.
    return lines.size();
}

RinexText ParseRinexV3(const std::string &text, std::map<char, std::vector<std::string>> *types)
{
    RinexText r;
    std::vector<std::string> lines = RinexLines(text);
    size_t i = ReadHeader(lines, &r);
    for (const std::string &h : r.header) {
        if (RinexCut(h, 60, 19) == "SYS / # / OBS TYPES") {
            std::vector<std::string> &t = (*types)[h[0]];
            int n = atoi(RinexCut(h, 1, 5).c_str());
            // Each type takes 4 columns from offset 7 on, so k = 1 is read at offset 11. One line
            // has room for 13.
            for (int k = 0; k < n && k < 13; k++)
                t.push_back(RinexCut(h, 7 + 4 * k, 3));
        }
    }
    for (; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (l.empty() || l[0] != '>')
            continue;
        int y, mo, d, h, mi, flag, n;
        double s;
        // The epoch flag and the satellite count end the fields that must parse; a line with fewer
        // is passed over.
        if (sscanf(l.c_str() + 1, "%d %d %d %d %d %lf %d %d", &y, &mo, &d, &h, &mi, &s, &flag, &n) != 8)
            continue;
        RinexEpochObs e;
        for (int k = 0; k < n && i + 1 < lines.size(); k++) {
            // Advancing i here takes the satellite lines out of the outer loop, which goes on
            // behind the last of them.
            const std::string &sl = lines[++i];
            std::string sat = RinexCut(sl, 0, 3);
            RinexSatObs &so = e[sat];
            const std::vector<std::string> &t = (*types)[sat[0]];
            // Fields are 16 columns wide after the 3-column satellite name, in the order of the
            // header's types: the second starts at offset 19.
            for (size_t j = 0; j < t.size(); j++)
                AddField(&so, t[j], sl, 3 + 16 * j);
        }
        r.epochs.push_back({RinexEpochTag(y, mo, d, h, mi, s), e});
    }
    return r;
}

RinexText ParseRinexV2(const std::string &text, std::vector<std::string> *types)
{
    RinexText r;
    std::vector<std::string> lines = RinexLines(text);
    size_t i = ReadHeader(lines, &r);
    for (const std::string &h : r.header) {
        if (RinexCut(h, 60, 19) == "# / TYPES OF OBSERV") {
            // Up to nine types of 6 columns each stand on a line. Further lines with the same
            // label append to the list, so the order of the header is kept.
            for (int k = 0; k < 9; k++) {
                std::string t = RinexTrim(RinexCut(h, 6 + 6 * k, 6));
                if (!t.empty())
                    types->push_back(t);
            }
        }
    }
    // A satellite has five values to a line, rounded up to whole lines: 7 types give (7 + 4) / 5 =
    // 2 lines.
    size_t per_sat = (types->size() + 4) / 5;
    for (; i < lines.size(); i++) {
        const std::string &l = lines[i];
        int y, mo, d, h, mi, flag, n;
        double s;
        if (sscanf(l.c_str(), "%d %d %d %d %d %lf %d %d", &y, &mo, &d, &h, &mi, &s, &flag, &n) != 8)
            continue;
        std::vector<std::string> sats;
        std::string cur = l;
        for (int k = 0; k < n; k++) {
            // An epoch line names 12 satellites; the 13th (k = 12) is the first on the next line,
            // at offset 32 again.
            if (k > 0 && k % 12 == 0)
                cur = lines[++i];
            sats.push_back(RinexCut(cur, 32 + 3 * (k % 12), 3));
        }
        RinexEpochObs e;
        for (const std::string &sat : sats) {
            RinexSatObs &so = e[sat];
            for (size_t ln = 0; ln < per_sat; ln++) {
                // A line is taken for each group of five types even when its values are blank,
                // which keeps i in step with the satellites.
                const std::string &vl = lines[++i];
                for (size_t j = 0; j < 5 && ln * 5 + j < types->size(); j++)
                    AddField(&so, (*types)[ln * 5 + j], vl, 16 * j);
            }
        }
        r.epochs.push_back({RinexEpochTag(y, mo, d, h, mi, s), e});
    }
    return r;
}

std::vector<std::vector<uint8_t>> SplitBoardFrames(const std::string &bytes)
{
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    while (at + 28 <= bytes.size()) {
        const uint8_t *p = (const uint8_t *)bytes.data() + at;
        if (p[0] != 0xAA || p[1] != 0x44 || p[2] != 0x12) {
            // Bytes that start no frame are passed one at a time until the next sync.
            at++;
            continue;
        }
        // Header length from byte 3, payload length from bytes 8 and 9, and 4 bytes of CRC, which
        // is copied along but not checked.
        size_t len = p[3] + (p[8] | p[9] << 8) + 4;
        if (at + len > bytes.size())
            break;
        out.push_back(std::vector<uint8_t>(p, p + len));
        at += len;
    }
    return out;
}

int RunToolQuiet(const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        // Only the error output is silenced; standard output still goes where the test's own goes.
        dup2(null, 2);
        execvp(a[0], a.data());
        // Reached only if execvp failed. _exit leaves without running the exit handlers or
        // flushing the stdio buffers that the child inherited from the test.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A tool ended by a signal has no exit status and gives -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Our observation type -> convbin's, for the satellite's values in convbin.
static std::string MapType(const std::string &sat, const std::string &type, const RinexSatObs &ref)
{
    // Only band 2 is named differently on the two sides; other types are looked up as they are.
    if (type.size() != 3 || type[1] != '2')
        return type;
    if (sat[0] == 'C') // B1: band digit 2 in 3.02, convbin's 1
        return type.substr(0, 1) + "1" + type.substr(2);
    // For GPS and GLONASS the tracking letter may differ, so the first of these that convbin has
    // for the satellite is taken: C2P becomes C2X when C2W, C2P and C2S are missing there.
    const char *alts = sat[0] == 'G' ? "WPSX" : sat[0] == 'R' ? "PC" : "";
    for (const char *a = alts; *a; a++) {
        std::string t = type.substr(0, 2) + *a;
        if (ref.count(t))
            return t;
    }
    return type;
}

void CompareRinexObs(const RinexText &ours, const RinexText &ref, bool v3)
{
    // Both asserts end the comparison early, since epochs are paired by index and a shift would
    // make every later value differ.
    ASSERT_EQ(ours.epochs.size(), ref.epochs.size());
    std::map<std::string, std::set<std::string>> prev_phase; // sat -> phase types of the previous epoch
    int values = 0, llis = 0;
    for (size_t k = 0; k < ours.epochs.size(); k++) {
        const std::string &tag = ref.epochs[k].first;
        ASSERT_EQ(ours.epochs[k].first, tag) << k;
        const RinexEpochObs &o = ours.epochs[k].second, &r = ref.epochs[k].second;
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
            // Collects the reference types that found a partner, so the loop after this one can
            // report those that did not.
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
                    // The LLI is compared only if the satellite had this phase type in the epoch
                    // before, so the flag of a phase that has just appeared, or come back after a
                    // gap, is left out.
                    if (prev_phase[s.first].count(t)) {
                        // Only bit 0 counts, and a blank means 0: '1' and '3' give 1, '2' gives 0.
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
        // Replaced, not merged: a phase missing for one epoch counts as new when it returns.
        prev_phase = phase;
    }
    // These floors make the test fail when the files agree only because hardly anything was parsed
    // or compared.
    EXPECT_GT(values, 1000);
    EXPECT_GT(llis, 100);
}

// Every header line is 80 columns with its label at column 61.
void RinexHeaderShape(const std::vector<std::string> &h)
{
    for (const std::string &l : h)
        EXPECT_EQ(l.size(), 80u) << "[" << l << "]";
}

std::string RinexLabel(const std::vector<std::string> &h, const char *label)
{
    for (const std::string &l : h)
        if (RinexTrim(RinexCut(l, 60, 20)) == label)
            return l.substr(0, 60);
    return "";
}

void ExpectApproxPosition(const std::vector<std::string> &h, const double xyz[3], double tol)
{
    double v[3];
    // A missing label gives an empty string, from which sscanf reads no numbers, so that case
    // fails here before v is used.
    ASSERT_EQ(sscanf(RinexLabel(h, "APPROX POSITION XYZ").c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]), 3);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(v[i], xyz[i], tol) << i;
}
