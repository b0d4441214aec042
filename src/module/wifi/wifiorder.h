// The Wi-Fi order channel: a controller on TCP port 25001 of the access
// point, its bytes into a channel ring like a serial port's.
#ifndef MODULE_WIFI_WIFIORDER_H
#define MODULE_WIFI_WIFIORDER_H

#define WIFI_ORDER_PORT 25001

// Sets the channel up and serves controllers until a stop.
void WifiTcpMainWork(void);

#endif
