// The unit's screen MCU on the shared serial port: it decodes the binary
// status record 904 the receiver sends it every second (AA 44 12 frame,
// 136-byte payload, CRC-32), answers "log lcd version" and, on request,
// sends the lines of its menu.
#ifndef SIM_SIMLIB_SCREEN_MCU_H
#define SIM_SIMLIB_SCREEN_MCU_H

#include <stddef.h>
#include <stdint.h>

#include <string>

struct SimMcuConfig {
    std::string version = "LCD106"; // six characters after "VERSION:"
    bool lower = false;             // ...sent in lower case
    bool no_version = false;        // version asks go unanswered
};

// A "--mcu-..." option of "devsim run" (see SimRadioOption).
int SimMcuOption(SimMcuConfig *cfg, const std::string &name, const char *value, bool *used_value);
extern const char *const g_SimMcuOptionsHelp;

#define SIM_MCU_904_LEN 136

struct SimMcu {
    SimMcuConfig cfg;
    std::string pending; // bytes not yet taken as a frame or a line
    uint64_t records = 0, bad_crc = 0, other_frames = 0, version_asks = 0, lines = 0;
    uint8_t last[SIM_MCU_904_LEN] = {0};
    bool have_last = false;
    uint64_t last_ms = 0;
    // Arrival times of the last records (a ring), and the gaps between
    // records since the start: the rate a test checks.
    uint64_t times[10] = {0};
    uint64_t min_gap = 0, max_gap = 0;
    std::string last_line;
};

void SimMcuInit(SimMcu *m, const SimMcuConfig &cfg);
// Bytes the receiver wrote to it at now_ms; its replies are appended to
// out. True when a 904 record (good or bad) came in.
bool SimMcuInput(SimMcu *m, const char *data, size_t len, uint64_t now_ms, std::string *out);
std::string SimMcuStateText(const SimMcu *m);

// Its menu lines by name ("static-on", "static-off", "freset", "shutdown",
// "compversion", "setup", "datalink-on", "datalink-off", "hotspot-on",
// "hotspot-off"), CR LF included; "" for an unknown name.
std::string SimMcuMenuLine(const std::string &name);
extern const char *const g_SimMcuMenuNames;

#endif
