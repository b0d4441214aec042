// The 4G modem behind "modem" (/dev/ttyUSB6) and "modem2" (/dev/ttyUSB2):
// one AT model on both ports (each reply goes back where its command came
// from, unsolicited lines to the port last used). Its data call belongs to
// the connection manager: the model follows "/app/quectel-CM &" and
// "killall /app/quectel-CM" in host/commands.log and keeps a block of
// host/commands.rules ("# devsim modem" markers) so that "ping" succeeds and
// "pidof quectel-CM" finds a pid only while the call is up. Control FIFO
// host/modem.ctl, or such a line on either port's bridge (other lines there
// go to the receiver as the modem's): "drop", "sim-out", "sim-in". State in
// host/sim/modem.
#ifndef SIM_DEVSIM_MODEM_H
#define SIM_DEVSIM_MODEM_H

#include <string>

#include "devsim/device.h"
#include "simlib/modem_run.h"

extern const DevHandler g_DevModem;

int ModemOption(const std::string &name, const char *value, bool *used_value);
void ModemUsage(void);
// Before the devices start. 0 or -1 with a message.
int ModemPrepare(const std::string &root, const std::string &hw);
// After the devices stopped.
void ModemRelease(void);


#endif
