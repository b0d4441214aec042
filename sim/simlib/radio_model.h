// The unit's internal UHF radio as the receiver sees it on its shared serial
// port: text lines ending in CR LF. It answers the information request with
// its version and board type, acknowledges a set-up line whose checksum is
// right with "$$SR" and its word commands with "Command OK", and keeps the
// settings they carry.
#ifndef SIM_SIMLIB_RADIO_MODEL_H
#define SIM_SIMLIB_RADIO_MODEL_H

#include <stddef.h>

#include <string>
#include <vector>

enum SimRadioBoard { SIM_RADIO_SILENT = 0, SIM_RADIO_W38, SIM_RADIO_W38G, SIM_RADIO_W38E, SIM_RADIO_RM418K };

struct SimRadioConfig {
    int board = SIM_RADIO_W38G;
    std::string version = "V2.16"; // five characters follow "Version:"
    int sr_from = 1;               // "$$SR" from the Nth good copy of a set-up line on; 0: never
    bool cmd_ok = true;            // "Command OK" to the word commands
};

// A "--radio-..." option of "devsim run": 0 when taken, 1 when name is no
// radio option, -1 for a bad value (with a message). *used_value tells
// whether value was consumed.
int SimRadioOption(SimRadioConfig *cfg, const std::string &name, const char *value, bool *used_value);
extern const char *const g_SimRadioOptionsHelp;
const char *SimRadioBoardName(int board); // "W38", ..., "silent"

struct SimRadio {
    SimRadioConfig cfg;
    std::string line; // a line being received
    // Settings the receiver gave it.
    std::string frequency; // seven characters
    char mode = '1', protocol = '3', power = '2';
    int air_rate = 9600;
    int modulation = 0; // 0 FSK, 1 LoRa
    int relay = 0;
    // What happened.
    int info_requests = 0, setups = 0, bad_setups = 0, sr_sent = 0, commands = 0, cmd_ok_sent = 0;
    int copies = 0; // good copies of the set-up line since the last "$$SR"
    std::string last_setup;
};

void SimRadioInit(SimRadio *r, const SimRadioConfig &cfg);
// The line it sends when its power comes on ("" for a silent one).
std::string SimRadioBootLine(const SimRadio *r);
// Bytes the receiver wrote to it; its replies are appended to out.
void SimRadioInput(SimRadio *r, const char *data, size_t len, std::string *out);
// "key=value" lines of its state.
std::string SimRadioStateText(const SimRadio *r);
// The set-up line of the radio protocol: "$$0000A" + seven frequency
// characters, mode, protocol, power, "*", the XOR of bytes 6..16 in two
// upper-case hexadecimal digits, CR LF.
std::string SimRadioSetupLine(const std::string &freq7, char mode, char protocol, char power);

#endif
