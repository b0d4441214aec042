// A pseudo-terminal standing in for one of the unit's serial ports: linked
// at its unit path under the test's root, with the firmware's port record
// opened on the slave and the test holding the master.
#ifndef TESTS_SUPPORT_UNIT_PORT_H
#define TESTS_SUPPORT_UNIT_PORT_H

#include <string>

#include "protocol/hardware_protocol/uart/uart.h"
#include "simlib/pty.h"

// Opens pty, links it at unit_path and opens port there at baud (0: the line
// left as it is, as GNSS_InitUartPort opens the board's ports). 0 or -1.
int OpenUnitPort(SimPty *pty, const std::string &root, const char *unit_path, UartInfo *port, int baud);
// Closes the port record's descriptor and the pty.
void CloseUnitPort(SimPty *pty, UartInfo *port);

#endif
