// GLONASS immediate information as the satellites send it: strings 1 to 4
// of a navigation frame built after the GLONASS ICD (fields, Hamming check
// bits) from the values of a board's decoded ephemeris (GLOEPHEMERIS, log
// 723), carried as the board's raw strings log (GLORAWEPHEM, log 792) or as
// u-blox RXM-SFRBX words. Written from the public documents alone.
#ifndef SIM_SIMLIB_GLO_NAV_H
#define SIM_SIMLIB_GLO_NAV_H

#include <stdint.h>

#include <string>
#include <vector>

// GLOEPHEMERIS body (144 bytes), in its field order; SI units.
struct GloEphemeris {
    uint16_t slot_ord = 0, freq_ord = 0; // slot + 37, frequency channel + 7
    uint8_t sat_type = 0;
    uint8_t spare[3] = {0, 0, 0}; // bytes 5, 18 and 19, as the board left them
    uint16_t week = 0;     // GPS reference week
    uint32_t time_ms = 0;  // GPS reference time, ms of week
    uint32_t t_offset = 0; // GLONASS - GPS, whole seconds
    uint16_t nt = 0;       // day in the four-year interval
    uint32_t issue = 0;    // tb, 15-minute interval of the reference time
    uint32_t health = 0;
    double pos[3] = {0, 0, 0}, vel[3] = {0, 0, 0}, acc[3] = {0, 0, 0}; // m, m/s, m/s2
    double tau = 0, delta_tau = 0, gamma = 0;
    uint32_t tk = 0; // frame start, GLONASS seconds of day
    uint32_t p = 0, ft = 0, age = 0, flags = 0;
};

enum { GLO_EPH_BODY = 144, GLO_STRING_BYTES = 11 };
typedef uint8_t GloString[GLO_STRING_BYTES]; // 85 bits right-aligned (bit 85 = 4th bit of byte 0)

// 0, or -1 when the body is short.
int GloEphemerisRead(const std::string &body, GloEphemeris *e);
std::string GloEphemerisBody(const GloEphemeris &e);

// Bits hi down to lo (ICD numbering) of a string.
void GloPutBits(GloString s, int hi, int lo, uint32_t value);
uint32_t GloGetBits(const GloString s, int hi, int lo);
// Check bits 8 to 1 from the data bits 85 to 9; and whether they hold.
void GloSetCheckBits(GloString s);
bool GloCheckBitsHold(const GloString s);
// Strings 1 to 4 of the ephemeris, check bits set.
void GloImmediateStrings(const GloEphemeris &e, GloString out[4]);

// GLORAWEPHEM body: slot and frequency ordinals, reference week and time,
// the four strings.
std::string GloRawBody(const GloEphemeris &e);
// The GLORAWEPHEM frame beside a whole GLOEPHEMERIS frame (same header but
// the id and length); empty when it is none.
std::string GloRawFrameFrom(const std::string &gloephemeris_frame);
// A string as the four RXM-SFRBX words: bits 85 to 54, 53 to 22, 21 to 1
// (top-aligned), then superframe and frame numbers (0: unknown).
std::vector<uint32_t> GloUbxWords(const GloString s);

#endif
