// Corpora of random rings with the answers of peer libraries (shapely,
// mapbox earcut), written by survey_oracle.py in one run.
#ifndef TESTS_TOOLS_SQLITE3_SURVEY_CORPUS_H
#define TESTS_TOOLS_SQLITE3_SURVEY_CORPUS_H

#include <string>
#include <vector>

#include "tools/sqlite3/survey_types.h"

struct CorpusRing {
    std::vector<DrawPoint> points;
    std::vector<double> expect;   // the numbers of the answer line
};

// Runs the oracle in a temporary folder; empty when it cannot run.
std::vector<CorpusRing> OracleCorpus(const char *mode, int count);

#endif
