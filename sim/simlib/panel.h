// The live view of the simulated unit for a person: its LEDs and beeper as
// the receiver drives them ("host/outputs.log") and the power model's state
// ("host/sim/power"), as one line.
#ifndef SIM_SIMLIB_PANEL_H
#define SIM_SIMLIB_PANEL_H

#include <stdint.h>

#include <map>
#include <string>

// One output's recent transitions: a pattern that repeated over the last
// two cycles is a blink with those times, anything else steady.
struct SimBlink {
    int level = -1;         // -1: never driven
    uint64_t t[5] = {0};    // the last transitions, t[4] the latest
    int count = 0;          // transitions seen (up to 5 count)
};
void SimBlinkSet(SimBlink *b, int level, uint64_t ms);
// "on", "off" or "blink ON/OFF" (ms, to 50 ms) at time now; *recheck is when the text
// may change without a new transition (0: not before one).
std::string SimBlinkText(const SimBlink &b, uint64_t now, uint64_t *recheck);

struct SimPanel {
    std::map<int, SimBlink> lines; // GPIO value writes
    SimBlink beep;                 // the beeper's PWM enable
    std::map<std::string, std::string> power;
};
// A line of "host/outputs.log".
void SimPanelOutput(SimPanel *p, const std::string &line);
// The text of "host/sim/power".
void SimPanelPower(SimPanel *p, const std::string &text);
// The LEDs of the board kind the power state names (VKP47_BOARD: PWR BAT
// DL SAT RTK; VKP52_BOARD: left and right as green, red or orange;
// VHQ31_BOARD: none), the beeper and the power state.
std::string SimPanelLine(const SimPanel &p, uint64_t now, uint64_t *recheck);

#endif
