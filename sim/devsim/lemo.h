// The LEMO connector (/dev/ttyS2): the service console on its bridge, and a
// tap of the external radio behind it. The tap takes the RTCM 3 frames out
// of everything the receiver writes there (debug text and relayed board
// bytes share the line) into host/sim/extradio.rtcm3 and counts them by
// type in host/sim/extradio. A "$$RJ..."/"$$RI..." line typed on the bridge
// reaches the receiver as the external radio's.
#ifndef SIM_DEVSIM_LEMO_H
#define SIM_DEVSIM_LEMO_H

#include "devsim/device.h"

extern const DevHandler g_DevLemo;

#endif
