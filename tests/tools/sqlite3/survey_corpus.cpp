#include "tools/sqlite3/survey_corpus.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/shell.h"

std::vector<CorpusRing> OracleCorpus(const char *mode, int count)
{
    std::vector<CorpusRing> corpus;
    char dir[] = "/tmp/survey_oracle.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return corpus;
    std::string out = std::string(dir) + "/corpus.txt";
    int status = -1;
    ShellOutput("/usr/bin/python3 '" TESTS_DIR "/tools/sqlite3/survey_oracle.py' " + std::string(mode) + " " +
                    std::to_string(count) + " '" + out + "' 2>&1",
                &status);
    std::ifstream in(out);
    std::string ringLine, answerLine;
    while (status == 0 && std::getline(in, ringLine) && std::getline(in, answerLine)) {
        CorpusRing r;
        std::istringstream rs(ringLine), as(answerLine);
        size_t n = 0;
        rs >> n;
        std::string w;
        for (size_t i = 0; i < n; i++) {
            DrawPoint p;
            rs >> w;
            p.x = strtod(w.c_str(), nullptr);
            rs >> w;
            p.y = strtod(w.c_str(), nullptr);
            rs >> w;
            p.z = strtod(w.c_str(), nullptr);
            r.points.push_back(p);
        }
        while (as >> w)
            r.expect.push_back(strtod(w.c_str(), nullptr));
        corpus.push_back(r);
    }
    unlink(out.c_str());
    rmdir(dir);
    return corpus;
}
