// The external IMU module's two serial ports on the SPI-to-UART bridge.
#ifndef MODULE_IMU_IMU_H
#define MODULE_IMU_IMU_H

#include "protocol/hardware_protocol/uart/uart.h"

#define IMU_UART3_DEV "/dev/ttysWK0"
#define IMU_UART1_DEV "/dev/ttysWK1"

extern UartInfo ImuUart3Info;
extern UartInfo ImuUart1Info;

void ImuUartInit(void);
void ImuModuleInit(void);

#endif
