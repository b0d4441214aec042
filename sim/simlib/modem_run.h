// The 4G modem model served in-process on a pseudo-terminal, for tests and
// benches that hold the unit's ports themselves: its data call comes up as
// if the connection manager had started, and the command rules of the root
// make "ping" and "pidof quectel-CM" succeed from then on. devsim keeps the
// same rules block for its modem.
#ifndef SIM_SIMLIB_MODEM_RUN_H
#define SIM_SIMLIB_MODEM_RUN_H

#include <string>

#include "simlib/at_modem.h"
#include "simlib/pty.h"

#define MODEM_RULES_BEGIN "# devsim modem begin"
#define MODEM_RULES_END "# devsim modem end"
// The pid "pidof" reports for the manager while the call is up.
#define MODEM_MANAGER_PID "2345"

// Puts the block last in root's host/commands.rules (so it wins over the
// defaults; a rule added later still wins over it): call up or down. 0 or -1.
int SimModemWriteRules(const std::string &root, bool up);
// Takes the block out, when there is one.
void SimModemRemoveRules(const std::string &root);

struct SimModemRun;
// Serves pty's master in a thread until stopped. NULL when it cannot start.
SimModemRun *SimModemRunStart(const SimModemConfig &cfg, SimPty *pty, const std::string &root);
void SimModemRunStop(SimModemRun *r);

#endif
