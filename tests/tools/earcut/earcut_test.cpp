#include "tools/earcut/earcut.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/sqlite3/survey_corpus.h"

namespace {

std::vector<uint32_t> Cut(const std::vector<double> &xy)
{
    std::vector<uint32_t> idx;
    earcut(xy.data(), (uint32_t)(xy.size() / 2), idx);
    return idx;
}

TEST(Earcut, ConcaveRingAsTheLibraryCutsIt)
{
    EXPECT_EQ(Cut({0, 0, 10, 0, 10, 10, 5, 2, 0, 10}), (std::vector<uint32_t>{3, 4, 0, 1, 2, 3, 3, 0, 1}));
}

TEST(Earcut, NothingToCut)
{
    const std::vector<std::vector<double>> rings = {
        {},
        {1, 1, 2, 2},
        {0, 0, 1, 1, 2, 2},      // collinear
        {0, 0, 5, 5, 0, 0},      // closing repeat leaves two points
        {3, 3, 3, 3, 3, 3, 3, 3},
    };
    for (const auto &r : rings)
        EXPECT_TRUE(Cut(r).empty()) << r.size() / 2 << " points";
}

// Rings of 3 to 300 points (z-order hashing above 80), crossing walks that
// need the local cure and the split, integer grids with repeated and
// collinear points: the index list must be the library's, element for
// element.
TEST(Earcut, SameIndicesAsTheLibrary)
{
    std::vector<CorpusRing> corpus = OracleCorpus("earcut", 2000);
    ASSERT_EQ(corpus.size(), 2000u);
    int hashed = 0, differ = 0;
    for (size_t k = 0; k < corpus.size(); k++) {
        const CorpusRing &r = corpus[k];
        std::vector<double> xy;
        for (const DrawPoint &p : r.points) {
            xy.push_back(p.x);
            xy.push_back(p.y);
        }
        std::vector<uint32_t> want(r.expect.begin(), r.expect.end());
        hashed += r.points.size() > 80;
        if (Cut(xy) != want && ++differ <= 5)
            ADD_FAILURE() << "ring " << k << " of " << r.points.size() << " points";
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(hashed, 500);
}

}  // namespace
