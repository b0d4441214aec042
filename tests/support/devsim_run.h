// devsim run as a process on a test's device root.
#ifndef TESTS_SUPPORT_DEVSIM_RUN_H
#define TESTS_SUPPORT_DEVSIM_RUN_H

#include <string>
#include <vector>

#include "simlib/devices.h"
#include "simlib/process.h"

// Starts "devsim run --root ROOT --base-port 0 ARGS" (output in
// ROOT/devsim.out) and waits up to 20 s for its ports file, read into
// *ports when given. 0, or -1 when it did not start or publish its ports.
int StartDevsimRun(SimReceiver *devsim, const std::string &root, const std::vector<std::string> &args,
                   std::vector<SimPortEntry> *ports = nullptr);

// The same with the Bluetooth phone; the phones' TCP port, or -1.
int StartDevsimWithPhone(SimReceiver *devsim, const std::string &root, const std::vector<std::string> &args);

// A controller on the phones' port once the receiver's Bluetooth profile
// takes it: connects and sends "log os sn" until "OK!" comes back, for up to
// ms; the socket, or -1.
int ConnectDevsimPhone(int port, int ms);

#endif
