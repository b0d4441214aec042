// The unit's 4G modem as its AT port shows it: echo on at start, CR LF
// framing, "OK"/"ERROR", the few commands the receiver uses, and a data
// call that the connection manager brings up. Time comes in as now_ms, and
// NextDeadline tells when the model wants to be called again.
#ifndef SIM_SIMLIB_AT_MODEM_H
#define SIM_SIMLIB_AT_MODEM_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct SimModemConfig {
    bool sim = true;
    int sim_pull_s = 0;      // the SIM is pulled this long after the start (0: never)
    bool silent = false;     // no answer at all
    bool garbled = false;    // each reply line turned into noise of its length
    bool long_line = false;  // a 3000-byte line ahead of each reply; over-long ICCID and time text
    bool lower = false;      // replies in lower case
    int csq = 20;            // 99: unknown
    int up_delay_ms = 3000;  // from the manager's start to the call being up
    int drop_s = 0;          // the call drops this long after it came up (0: never)
    int answer_delay_ms = 0; // each command's answer comes this long after it (the echo at once)
    std::string ntp_time;    // "YYYY/MM/DD,hh:mm:ss" ("": the UTC time now)
    std::string ntp_zone = "+00"; // quarter hours with a sign
    std::string iccid = "89860321045610328712";
};

// A "--modem-..." option of "devsim run" (see SimRadioOption).
int SimModemOption(SimModemConfig *cfg, const std::string &name, const char *value, bool *used_value);
extern const char *const g_SimModemOptionsHelp;

struct SimModemAnswer {
    uint64_t at;
    std::string text;
};

struct SimModem {
    SimModemConfig cfg;
    std::string line;
    bool echo = true;
    bool sim = true;
    std::string apn = "CMNET", user, pwd;
    bool manager = false; // the connection manager runs
    bool call = false;    // the data call is up
    uint64_t start_ms = 0, up_at = 0, drop_at = 0, pull_at = 0, ntp_at = 0;
    int calls = 0, commands = 0, errors = 0, ntp_asks = 0;
    bool changed = false; // the call or the SIM changed since the last look
    std::vector<SimModemAnswer> answers; // delayed answers, in order
};

void SimModemInit(SimModem *m, const SimModemConfig &cfg, uint64_t now_ms);
// Bytes the receiver wrote; the modem's answer is appended to out.
void SimModemInput(SimModem *m, const char *data, size_t len, uint64_t now_ms, std::string *out);
// Timed events due at now_ms (call up or down, SIM pulled, network time,
// delayed answers); their lines are appended to out.
void SimModemTime(SimModem *m, uint64_t now_ms, std::string *out);
// The next time SimModemTime has something to do, 0 for none.
uint64_t SimModemNextDeadline(const SimModem *m);
// The connection manager started or was killed (the receiver's commands).
void SimModemManager(SimModem *m, bool running, uint64_t now_ms, std::string *out);
// The call is taken down from outside (a control line).
void SimModemDrop(SimModem *m, std::string *out);
// The SIM pulled or put back.
void SimModemSetSim(SimModem *m, bool present, uint64_t now_ms, std::string *out);
std::string SimModemStateText(const SimModem *m);

#endif
