#include "support/devsim_run.h"

#include "simlib/devices.h"
#include "simlib/util.h"

int StartDevsimWithPhone(SimReceiver *devsim, const std::string &root, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {DEVSIM_BIN, "run", "--root", root, "--base-port", "0", "--bluetooth"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (devsim->StartArgv(argv, root + "/devsim.out") != 0)
        return -1;
    std::vector<SimPortEntry> ports;
    for (uint64_t end = SimNowMs() + 20000; SimNowMs() < end && SimReadPorts(root, &ports) != 0;)
        SimSleepMs(50);
    const SimPortEntry *phone = SimFindPort(ports, "btphone");
    return phone != nullptr ? phone->tcp_port : -1;
}
