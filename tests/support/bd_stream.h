// The BeiDou range streams made from the real reference-station recording
// (GMSD, 2012-10-14): the board's own and RTKLIB's twin.
#ifndef TESTS_SUPPORT_BD_STREAM_H
#define TESTS_SUPPORT_BD_STREAM_H

#include <string>

#include "simlib/bd_obs.h"

// The recording's RTCM 3 file.
std::string GmsdRtcm3Path(void);
// Its BeiDou epochs; the station position, which the recording does not
// send, is the station's approximate one.
BdObs GmsdBeiDou(void);

#endif
