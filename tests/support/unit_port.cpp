/*
 * Ties a pseudo-terminal to a port record; the pty is linked first because the port is opened
 * through that link.
 */
#include "support/unit_port.h"

#include <unistd.h>

int OpenUnitPort(SimPty *pty, const std::string &root, const char *unit_path, UartInfo *port, int baud)
{
    if (SimPtyOpen(pty) != 0 || SimPtyLink(*pty, root, unit_path) != 0)
        return -1;
    if (baud == 0) {
        port->fd = Open_Uart_Port(unit_path);
        return port->fd < 0 ? -1 : 0;
    }
    return UartInit(port, unit_path, baud);
}

void CloseUnitPort(SimPty *pty, UartInfo *port)
{
    if (port->fd >= 0)
        close(port->fd);
    // A repeated close then skips the descriptor.
    port->fd = -1;
    SimPtyClose(pty);
}
