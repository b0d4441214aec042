/*
 * Checks the RINEX 3 navigation reader against a real mixed-system file and against short texts
 * built in place. The first test compares record counts per system and then single fields of one
 * Galileo record; the second pins down which inputs are an error and which merely give few or no
 * records.
 */
#include <gtest/gtest.h>

#include <map>

#include "simlib/rinex3_nav.h"

static const std::string kMojn = std::string(TESTDATA_DIR) + "/MOJN00DNK_R_20201770000_01D_MN.rnx.gz";

TEST(Rinex3Nav, ReadsEverySystemOfTheRealFile)
{
    std::vector<Rinex3NavRecord> recs;
    ASSERT_EQ(Rinex3NavRead(kMojn, &recs), 0);
    std::map<char, int> per;
    for (const Rinex3NavRecord &r : recs)
        per[r.sys]++;
    // Counted with zcat and awk on the file.
    EXPECT_EQ(per['G'], 240);
    EXPECT_EQ(per['R'], 464);
    EXPECT_EQ(per['E'], 1662);
    EXPECT_EQ(per['C'], 344);
    EXPECT_EQ(per['J'], 20);
    EXPECT_EQ(per['S'], 2168);

    const Rinex3NavRecord *e01 = nullptr;
    // Stops at the first E01 record in file order, as the satellite may have several and the
    // values below belong to that one.
    for (const Rinex3NavRecord &r : recs)
        if (r.sys == 'E' && r.prn == 1) {
            e01 = &r;
            break;
        }
    ASSERT_NE(e01, nullptr);
    EXPECT_EQ(e01->year, 2020);
    EXPECT_EQ(e01->hour, 23);
    EXPECT_EQ(e01->minute, 10);
    // Three clock values, then seven orbit lines of four, 31 in all. Orbit line n, counted from 0,
    // starts at 3 + 4n, so 3 + 4 * 4 + 1 = 20 is the second field of the fifth line.
    ASSERT_EQ(e01->v.size(), 3u + 7 * 4);
    EXPECT_DOUBLE_EQ(e01->v[0], -8.846832206473e-04);
    EXPECT_DOUBLE_EQ(e01->v[3], 59);         // IODnav
    EXPECT_DOUBLE_EQ(e01->v[3 + 4 * 4 + 1], 258); // data sources: F/NAV
    EXPECT_DOUBLE_EQ(e01->v[3 + 6 * 4], 3.4334e5); // transmission time
    EXPECT_TRUE(e01->present[3 + 6 * 4]);
    EXPECT_FALSE(e01->present[3 + 6 * 4 + 1]); // blank fit-interval field
}

TEST(Rinex3Nav, RefusesWhatIsNotVersion3NavigationOrIsMalformed)
{
    const char *head = "     3.05           NAVIGATION DATA     MIXED               RINEX VERSION / TYPE\n"
                       "                                                            END OF HEADER\n";
    const char *obs = "     3.02           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE\n"
                      "                                                            END OF HEADER\n";
    // A header alone is valid with no records, and a record cut short after one orbit line still
    // counts as one.
    const struct {
        std::string text;
        int result;
        size_t records;
    } cases[] = {
        {head, 0, 0},
        {std::string(head) + "G01 2020 06 25 00 00 00 1.000000000000D-04 2.000000000000D-12 0.000000000000D+00\n"
                               "     1.000000000000D+00\n",
         0, 1},
        {obs, -1, 0},
        {"no header at all\n", -1, 0},
        {std::string(head) + "G01 2020 06 25 00 00 00 1.0X-04\n", -1, 0},
        {std::string(head) + "     1.0D+00\n", -1, 0}, // an orbit line with no record
    };
    for (const auto &c : cases) {
        std::vector<Rinex3NavRecord> recs;
        EXPECT_EQ(Rinex3NavParse(c.text, &recs), c.result) << c.text;
        // The record count is compared only on success; what a failed parse leaves in the vector
        // is not tested.
        if (c.result == 0) {
            EXPECT_EQ(recs.size(), c.records) << c.text;
        }
    }
    std::vector<Rinex3NavRecord> recs;
    EXPECT_EQ(Rinex3NavRead("/nonexistent/file.rnx", &recs), -1);
}
