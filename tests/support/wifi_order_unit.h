// The receiver's Wi-Fi order channel run in the test process.
#ifndef TESTS_SUPPORT_WIFI_ORDER_UNIT_H
#define TESTS_SUPPORT_WIFI_ORDER_UNIT_H

#include <string>

// On a laid-out device root: shared memory, and the platform's
// port offset pointed at a free loopback port for the channel. Its port, or -1.
int WifiOrderUnitInit(const std::string &root);
// Starts the channel's thread and the controller reply sender. 0 or -1.
int WifiOrderUnitStart(void);

#endif
