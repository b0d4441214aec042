// The unit's shared serial port "radio" (/dev/ttyS5): a multiplexer on GPIO
// line 74 between the UHF radio (0) and the screen MCU (1). Each byte the
// receiver writes goes to the device the line selects at that moment; a
// device's output reaches the receiver only while it is switched in, the
// other's is lost and counted. host/sim/radio.log tells which device each
// line went to; host/sim/radio-mcu and host/sim/screen-mcu hold the models'
// state. Each model has a bridge ("radio-mcu", "screen-mcu" in the ports
// file): a client sees what the receiver sent to that device and what it
// types is sent by the device (subject to the switch); without a client the
// model answers by itself. Control FIFO host/radio.ctl: "screen NAME|TEXT"
// (a menu line of the screen MCU, or any text), "radio TEXT".
#ifndef SIM_DEVSIM_RADIO_PORT_H
#define SIM_DEVSIM_RADIO_PORT_H

#include <string>
#include <vector>

#include "devsim/device.h"
#include "simlib/devices.h"

extern const DevHandler g_DevRadioPort;

// A "--radio-..." or "--mcu-..." option: 0 taken, 1 not one of them, -1 bad.
int RadioPortOption(const std::string &name, const char *value, bool *used_value);
void RadioPortUsage(void);
// Before the devices start: the bridges' listeners (port 0: any free) and
// the control FIFO of root, for a unit of hardware version hw. Their lines
// of the ports file are appended to ports. 0 or -1 with a message.
int RadioPortPrepare(const std::string &root, const std::string &hw, int radio_port, int screen_port,
                     std::vector<SimPortEntry> *ports);
// After the devices stopped.
void RadioPortRelease(void);
std::string RadioPortCtlPath(const std::string &root);

#endif
