// The GNSS OEM board behind the unit's two board ports: "gnss1" (the board's
// COM1, command port) and "gnss2" (its COM2, data port) share one board.
// What it sends on each is copied to "<root>/host/sim/gnss1.sent" and
// "<root>/host/sim/gnss2.sent".
#ifndef SIM_DEVSIM_GNSS_BOARD_H
#define SIM_DEVSIM_GNSS_BOARD_H

#include "devsim/device.h"

extern const DevHandler g_DevGnssBoard;

// A "--gnss-..." option of "devsim run" (see g_GnssBoardOptionsHelp); read
// before the devices start. 0, or -1 with a message.
int GnssBoardOption(const char *name, const char *value);
// Those options, for the usage text.
void GnssBoardUsage(void);
// The board's power (VHQ31_BOARD: line 79 high switches it off): while off
// it neither answers nor sends anything, PPS included. Any thread.
void GnssBoardSetPowered(bool on);

#endif
