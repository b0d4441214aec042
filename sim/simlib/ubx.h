// u-blox UBX frames for reference streams: the navigation words a test's
// side stream hands RTKLIB's ubx reader (RXM-SFRBX), and the receiver time
// it needs before GLONASS strings (RXM-RAWX without measurements). Written
// from the public protocol description.
#ifndef SIM_SIMLIB_UBX_H
#define SIM_SIMLIB_UBX_H

#include <stdint.h>

#include <string>
#include <vector>

// UBX GNSS identifiers.
enum { UBX_GNSS_GPS = 0, UBX_GNSS_SBAS = 1, UBX_GNSS_GALILEO = 2, UBX_GNSS_BEIDOU = 3, UBX_GNSS_QZSS = 5,
       UBX_GNSS_GLONASS = 6 };

// B5 62, class, id, little-endian length, payload, 8-bit Fletcher checksum
// over class to payload.
std::string UbxFrame(uint8_t cls, uint8_t id, const std::string &payload);
// RXM-SFRBX (02 13), version 2: one subframe, page or string as 32-bit words.
// freq_id: GLONASS frequency number + 7, else 0.
std::string UbxRxmSfrbx(uint8_t gnss_id, uint8_t sv_id, uint8_t sig_id, uint8_t freq_id,
                        const std::vector<uint32_t> &words);
// RXM-RAWX (02 15), version 1, no measurements: the receiver's GPS time.
std::string UbxRxmRawx(double tow_s, uint16_t week, int8_t leap_s);

#endif
