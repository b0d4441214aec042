// A simulated Bluetooth phone for devsim: a private D-Bus daemon with
// python-dbusmock's BlueZ template standing in for bluetoothd, and a loopback
// TCP port where every client becomes a phone that connects to the
// receiver's SPP service (AuthorizeService, then NewConnection with one end
// of a socket pair, the other end bridged to the client).
#ifndef SIM_DEVSIM_BT_PHONE_H
#define SIM_DEVSIM_BT_PHONE_H

#include <string>

#include "simlib/devices.h"

struct BtPhone;

// Daemon at "<root>/host/bus" (logs beside it), the BlueZ mock with adapter
// hci0, and the listener on port (0: any free port). NULL with a message on
// standard error when something does not start.
BtPhone *BtPhoneStart(const std::string &root, int port);
// The address the receiver is given with "--dbus-address".
std::string BtPhoneBusAddress(const BtPhone *phone);
// Its line of the ports file: "btphone spp - <port>".
SimPortEntry BtPhonePort(const BtPhone *phone);
// Ends the phones, the mock and the daemon; phone is freed.
void BtPhoneStop(BtPhone *phone);

#endif
