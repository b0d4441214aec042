// The RINEX observation converter set up as on a unit with every system on,
// fed board frames as the recorder feeds them, and RTKLIB's convbin on the
// same bytes.
#ifndef TESTS_SUPPORT_RINEX_CONVERT_H
#define TESTS_SUPPORT_RINEX_CONVERT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support/test_root.h"

class RinexConvertTest : public TestRoot {
protected:
    void SetUp() override;
    void TearDown() override;
    // The BESTPOS frames through the board-log decoder, then every frame
    // through the converter (version 1: 3.02, 0: 2.10); the observation
    // text. The converter starts afresh each time.
    std::string Convert(const std::vector<std::vector<uint8_t>> &frames, int version);
    // convbin on a recording into the test's folder (version "3.02" or
    // "2.10"); the observation file.
    std::string Convbin(const std::string &input, const char *version, const char *obs, const char *nav);
};

#endif
