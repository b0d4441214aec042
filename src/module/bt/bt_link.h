// Between the Bluetooth service's D-Bus side and its link and queue side.
#ifndef MODULE_BT_BT_LINK_H
#define MODULE_BT_BT_LINK_H

#include <stddef.h>

// Takes a new SPP socket as the one connection: claims the controller link,
// starts the receive and sniff threads. Owns fd in every case: on -1 (a
// connection is open, or no thread) it is closed.
int BtLinkOpen(int fd, const char *device);
// 1 while a connection is open or its receive thread still runs.
int BtLinkBusy(void);
// The serial number (configuration item 0) as text; 0 or -1.
int BtSerialNumber(char *out, size_t len);

#endif
