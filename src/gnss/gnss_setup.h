// Board port set-up, the standing log requests and the board's role as rover
// or base station.
#ifndef GNSS_GNSS_SETUP_H
#define GNSS_GNSS_SETUP_H

#include <stdint.h>

#include "gnss/gnss_command.h"
#include "protocol/hardware_protocol/uart/uart.h"

// Work mode value of no mode at all (the others are WORKMODE_TYPE).
#define NULL_MODE 99

typedef enum {
    STATION_NULL = 0,    // no base started; a station request starts one
    STATION_STARTUP = 1, // base started
    STATION_STOP = 2,    // rover or single
} STATION_STATE;

int GNSS_InitUartPort(UartInfo *port, const char *dev);
int GNSS_InitUartBaudRate(UartInfo *port, uint32_t baud, int com);

// The standing log set on the data port (with the PPP, SBAS and PPS set-up
// while the board has not reported its version yet).
void GnssDefaultRequestMsg(void);
// "saveconfig" to the command port.
int GnssSaveConfig(void);

// Fixes the base at the stored station position (height + h). A stored
// position is used once. 0, or -1 when no usable position is stored
// (nothing is sent then).
int GnssStartupStationMode(double h);
// Stops the base output, releases the fixed position, default requests.
void GnssCancelStationMode(void);
// Applies the stored work mode and reports it with status event 45. 0, or -1
// when a station start was refused for want of a stored position (the unit
// then stays a rover and says so).
int GnssWorkModeHandle(void);
// The last GGA position as the current position for the web pages. 0 / -1.
int GNSS_SetCurPosition(void);

#endif
