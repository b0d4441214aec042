/*
 * Sets up the IMU's two serial ports and sends its start command on one.
 */
#include "module/imu/imu.h"

UART_CHANNEL(ImuUart3Info);
UART_CHANNEL(ImuUart1Info);

void ImuUartInit(void)
{
    UartInit(&ImuUart3Info, IMU_UART3_DEV, 460800);
    UartInit(&ImuUart1Info, IMU_UART1_DEV, 460800);
}

void ImuModuleInit(void)
{
    Write_Msg_To_Uart(&ImuUart1Info, "AT+START_INIT\r\n", 15);
}
