// What tests need around the NTRIP rovers they run (RTKLIB's str2str,
// gpsd): waiting for a server on 127.0.0.1, and gpsd's JSON
// reports of RTCM 3 frames.
#ifndef TESTS_SUPPORT_ROVER_TOOLS_H
#define TESTS_SUPPORT_ROVER_TOOLS_H

#include <string>
#include <vector>

// Whether something accepts connections on 127.0.0.1:port within ms.
bool TcpListening(int port, int ms);

// One RTCM 3 report of gpsd: the message number and length and, for the
// kinds it does not decode, the message bytes (between header and CRC).
struct GpsdFrame {
    int type = 0, length = 0;
    std::string data;
};
// The RTCM 3 reports among complete JSON lines (gpspipe -w, gpsdecode).
std::vector<GpsdFrame> GpsdRtcm3(const std::string &json);
// Whether a report is of a frame (whole, from 0xD3 to its CRC).
bool GpsdSameFrame(const std::string &frame, const GpsdFrame &f);

#endif
