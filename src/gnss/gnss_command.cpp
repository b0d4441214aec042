#include "gnss/gnss_command.h"

#include <stdio.h>

int GNSS_WriteCMDToOEM(UartInfo *port, const char *cmd, unsigned len)
{
    if (port == NULL)
        return -1;
    return Write_Msg_To_Uart(port, cmd, (int)len);
}

int SendSetCOMCommandToOEMBoard(uint8_t com, uint32_t baud)
{
    if (baud > 921600)
        return -1;
    char cmd[96];
    int n = snprintf(cmd, sizeof(cmd), "com com%d %u\r\ncom com%d %u\r\nsaveconfig\r\n", com, baud, com, baud);
    return GNSS_WriteCMDToOEM(&GNSSCOM1Info, cmd, (unsigned)n);
}

// The INS raw-data switches come with the INS support.
void LogInsRawData(void)
{
}
