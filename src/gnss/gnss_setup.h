// Board port set-up and the standing log requests.
#ifndef GNSS_GNSS_SETUP_H
#define GNSS_GNSS_SETUP_H

#include <stdint.h>

#include "protocol/hardware_protocol/uart/uart.h"

int GNSS_InitUartPort(UartInfo *port, const char *dev);
int GNSS_InitUartBaudRate(UartInfo *port, uint32_t baud, int com);
void GnssDefaultRequestMsg(void);
int GnssSaveConfig(void);

#endif
