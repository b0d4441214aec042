/*
 * Reads the recording, decodes its BeiDou epochs and fills in a fixed station position if decoding
 * gave none.
 */
#include "support/bd_stream.h"

#include <gtest/gtest.h>

#include "simlib/util.h"

std::string GmsdRtcm3Path(void)
{
    return std::string(TESTDATA_DIR) + "/GMSD7_20121014.rtcm3";
}

BdObs GmsdBeiDou(void)
{
    static const uint64_t kWeek1710 = 1710ull * 604800000ull; // 2012-10-14 00:00 GPS
    std::string data;
    BdObs obs;
    // ASSERT needs a void function, so a failed read is recorded and decoding still runs.
    EXPECT_TRUE(SimReadFile(GmsdRtcm3Path(), &data));
    EXPECT_EQ(BdObsFromRtcm3(data, kWeek1710, &obs), 0);
    if (!obs.have_station) {
        // Nakatane, Japan: 30.56 N, 131.02 E.
        obs.station[0] = -3607665.6;
        obs.station[1] = 4147867.9;
        obs.station[2] = 3223717.3;
        obs.have_station = true;
    }
    return obs;
}
