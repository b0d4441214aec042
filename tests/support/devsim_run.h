// devsim run as a process on a test's device root, with its Bluetooth phone.
#ifndef TESTS_SUPPORT_DEVSIM_RUN_H
#define TESTS_SUPPORT_DEVSIM_RUN_H

#include <string>
#include <vector>

#include "simlib/process.h"

// Starts "devsim run --root ROOT --base-port 0 --bluetooth ARGS" (output in
// ROOT/devsim.out) and waits for its ports file; the phones' TCP port, or -1.
int StartDevsimWithPhone(SimReceiver *devsim, const std::string &root, const std::vector<std::string> &args);

#endif
