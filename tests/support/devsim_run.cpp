/*
 * Starts devsim as a process and connects phones to it over TCP. StartDevsimWithPhone builds on
 * StartDevsimRun and returns the port that ConnectDevsimPhone then takes.
 */
#include "support/devsim_run.h"

#include <sys/socket.h>
#include <unistd.h>

#include "simlib/util.h"
#include "support/peer_io.h"

int StartDevsimRun(SimReceiver *devsim, const std::string &root, const std::vector<std::string> &args,
                   std::vector<SimPortEntry> *ports)
{
    std::vector<std::string> argv = {DEVSIM_BIN, "run", "--root", root, "--base-port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (devsim->StartArgv(argv, root + "/devsim.out") != 0)
        return -1;
    std::vector<SimPortEntry> got;
    // A loaded machine with a sanitizer build may take a while to start it.
    for (uint64_t end = SimNowMs() + 60000; SimNowMs() < end && SimReadPorts(root, &got) != 0;)
        SimSleepMs(20);
    // Empty covers both a ports file that could not be read in time and one that listed no ports.
    if (got.empty())
        return -1;
    if (ports != nullptr)
        *ports = got;
    return 0;
}

int StartDevsimWithPhone(SimReceiver *devsim, const std::string &root, const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"--bluetooth"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<SimPortEntry> ports;
    if (StartDevsimRun(devsim, root, all, &ports) != 0)
        return -1;
    const SimPortEntry *phone = SimFindPort(ports, "btphone");
    return phone != nullptr ? phone->tcp_port : -1;
}

int ConnectDevsimPhone(int port, int ms)
{
    const std::string probe = "log os sn\r\n";
    for (uint64_t end = SimNowMs() + ms; SimNowMs() < end; SimSleepMs(200)) {
        // Each try opens a new connection and must get the answer through it: an accepted TCP
        // connection alone does not show that the receiver is behind it.
        int fd = SimConnectLoopback(port, 1);
        std::string got;
        // MSG_NOSIGNAL turns a connection closed meanwhile into a failed send instead of a SIGPIPE
        // that would end the test process.
        if (fd >= 0 && send(fd, probe.data(), probe.size(), MSG_NOSIGNAL) == (ssize_t)probe.size() &&
            PeerReadUntil(fd, &got, "OK!", 2000))
            return fd;
        if (fd >= 0)
            close(fd);
    }
    return -1;
}
