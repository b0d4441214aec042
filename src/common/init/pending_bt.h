// Stand-ins for the Wi-Fi order channel until its module exists.
#ifndef COMMON_INIT_PENDING_BT_H
#define COMMON_INIT_PENDING_BT_H

// Writes a reply piece to the connected socket of the Wi-Fi order channel;
// the bytes written, or -1.
int WifiOrderChannelSend(const void *buf, int len);

#endif
