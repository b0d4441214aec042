#include "gnss/gnss_setup.h"

#include "gnss/gnss_command.h"
#include "platform/platform.h"

int GNSS_InitUartPort(UartInfo *port, const char *dev)
{
    port->fd = Open_Uart_Port(dev);
    return port->fd < 0 ? -1 : 0;
}

// Both sides change speed together: the board is told twice at 115200, then
// the local port follows.
int GNSS_InitUartBaudRate(UartInfo *port, uint32_t baud, int com)
{
    if (port->fd < 0)
        return -1;
    int rc = Set_Uart_Port(port->fd, 115200, 8, 'N', 1);
    if (rc != 0)
        return rc;
    for (int i = 0; i < 2; i++) {
        PlatSleepMs(100);
        SendSetCOMCommandToOEMBoard((uint8_t)com, baud);
    }
    PlatSleepMs(100);
    Set_Uart_Port(port->fd, (int)baud, 8, 'N', 1);
    return rc;
}

// The standing log set comes with the board set-up; nothing is requested yet.
void GnssDefaultRequestMsg(void)
{
}

int GnssSaveConfig(void)
{
    return GNSS_WriteCMDToOEM(&GNSSCOM1Info, "saveconfig\r\n", 12);
}
