/*
 * Turns RINEX 3 navigation text into a flat list of records. Rinex3NavRead loads the file into
 * memory and hands it to Rinex3NavParse, which skips through the header and then lets a line with
 * a non-blank first column open a record and an indented one extend the latest. Both append to
 * *out without clearing it, and after -1 it may hold earlier records and a partly filled last one.
 */
#include "simlib/rinex3_nav.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

namespace {

// gzread takes plain files as they are.
int ReadWholeFile(const std::string &path, std::string *text)
{
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == NULL)
        return -1;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0)
        text->append(buf, (size_t)n);
    // A gzip file cut short can end without a negative gzread, so the stream's error state is
    // asked as well. This must come before gzclose, which frees f.
    int err = 0;
    gzerror(f, &err);
    gzclose(f);
    return n < 0 || err < 0 ? -1 : 0;
}

// One 19-column field; "D" exponents as FORTRAN writes them.
int ParseField(const std::string &line, size_t col, double *v, bool *present)
{
    *v = 0;
    *present = false;
    if (col >= line.size())
        return 0;
    // Nineteen characters and the terminator fit exactly.
    char field[20];
    size_t n = 0;
    for (size_t i = col; i < col + 19 && i < line.size(); i++) {
        char c = line[i];
        if (c == ' ')
            continue;
        // strtod does not know the D exponent: "-1.234567890123D-04" is read as
        // "-1.234567890123E-04".
        field[n++] = (c == 'D' || c == 'd') ? 'E' : c;
    }
    field[n] = '\0';
    if (n == 0)
        return 0;
    char *end = NULL;
    *v = strtod(field, &end);
    if (end == field || *end != '\0')
        return -1;
    *present = true;
    return 0;
}

// Blank or cut-off fields still add an entry to both vectors, so positions stay fixed: the clock
// line fills v[0] to v[2], and the second orbit line starts at v[7].
int AddFields(const std::string &line, size_t first, int count, Rinex3NavRecord *r)
{
    for (int k = 0; k < count; k++) {
        double v;
        bool present;
        if (ParseField(line, first + 19 * (size_t)k, &v, &present) != 0)
            return -1;
        r->v.push_back(v);
        r->present.push_back(present);
    }
    return 0;
}

int ParseFirstLine(const std::string &line, Rinex3NavRecord *r)
{
    // "G01 2023 01 05 02 00 00" takes exactly 23 characters, and the first clock value starts
    // right after it.
    if (line.size() < 23 || strchr("GRECJSI", line[0]) == NULL)
        return -1;
    r->sys = line[0];
    if (sscanf(line.c_str() + 1, "%2d %4d %2d %2d %2d %2d %2d", &r->prn, &r->year, &r->month, &r->day, &r->hour,
               &r->minute, &r->second) != 7)
        return -1;
    return AddFields(line, 23, 3, r);
}

} // namespace

int Rinex3NavParse(const std::string &text, std::vector<Rinex3NavRecord> *out)
{
    size_t pos = 0;
    bool body = false;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!body) {
            // The length is tested first because compare throws when its start lies beyond the end
            // of the string.
            if (line.size() >= 80 && line.compare(60, 20, "RINEX VERSION / TYPE") == 0) {
                double version = atof(line.substr(0, 9).c_str());
                if (version < 3 || version >= 4 || line[20] != 'N')
                    return -1;
            }
            if (line.size() >= 73 && line.compare(60, 13, "END OF HEADER") == 0)
                body = true;
            continue;
        }
        if (line.empty())
            continue;
        // An indented line before the first record has nothing to extend and fails the parse.
        if (line[0] != ' ') {
            out->push_back(Rinex3NavRecord());
            if (ParseFirstLine(line, &out->back()) != 0)
                return -1;
        } else if (out->empty() || AddFields(line, 4, 4, &out->back()) != 0) {
            return -1;
        }
    }
    return body ? 0 : -1;
}

int Rinex3NavRead(const std::string &path, std::vector<Rinex3NavRecord> *out)
{
    std::string text;
    if (ReadWholeFile(path, &text) != 0)
        return -1;
    return Rinex3NavParse(text, out);
}
