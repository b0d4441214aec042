// Command lines for the GNSS board.
#ifndef GNSS_GNSS_COMMAND_H
#define GNSS_GNSS_COMMAND_H

#include <stdint.h>

#include "protocol/hardware_protocol/uart/uart.h"

int GNSS_WriteCMDToOEM(UartInfo *port, const char *cmd, unsigned len);
int SendSetCOMCommandToOEMBoard(uint8_t com, uint32_t baud);
void LogInsRawData(void);

#endif
