// geodetic: WGS84 ECEF to latitude, longitude and ellipsoidal height.
#include <stdio.h>

#include "survey_tool/survey_tool.h"
#include "tools/coordconvert/TLCoordinateConvert.h"

int SurveyGeodetic(int argc, char **argv)
{
    char line[512];
    int lineno = 0, status = 0;
    while (fgets(line, sizeof(line), stdin)) {
        double v[3], B, L, H;
        // A line with too few numbers is reported and skipped, so the output can hold fewer lines
        // than the input. The exit status then stays 1 even when later lines convert.
        if (SurveyToolReadLine(line, ++lineno, v, 3) != 0) {
            status = 1;
            continue;
        }
        Taleso::WGS84XYZToWGS84BLH(v[0], v[1], v[2], &B, &L, &H);
        printf("%.11f %.11f %.6f\n", B, L, H);
    }
    return status;
}
