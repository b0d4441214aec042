// devsim run as a process on the test's device root, with the test playing
// the receiver on the unit's ports.
#ifndef TESTS_SIM_DEVSIM_FIXTURE_H
#define TESTS_SIM_DEVSIM_FIXTURE_H

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "simlib/devices.h"
#include "simlib/process.h"
#include "simlib/pty.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/test_root.h"

class DevsimFixture : public TestRoot {
protected:
    void TearDown() override
    {
        for (int fd : ttys_)
            close(fd);
        ttys_.clear();
        if (devsim_.pid > 0) {
            kill(devsim_.pid, SIGTERM);
            devsim_.Wait(10000);
        }
        TestRoot::TearDown();
    }
    // "devsim run --root ROOT --base-port 0 ARGS" until its ports are out.
    void Start(const std::vector<std::string> &args)
    {
        ASSERT_EQ(StartDevsimRun(&devsim_, root_, args, &ports_), 0) << ReadWholeFile(root_ + "/devsim.out");
    }
    // The unit side of a port, opened as the receiver opens it.
    int Open(const char *unit_path)
    {
        int fd = open(Real(unit_path).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0)
            ttys_.push_back(fd);
        return fd;
    }
    int TcpPort(const char *name) const
    {
        const SimPortEntry *e = SimFindPort(ports_, name);
        return e != nullptr ? e->tcp_port : -1;
    }
    std::string StateText(const char *name) const
    {
        std::string t;
        SimReadFile(root_ + "/host/sim/" + name, &t);
        return t;
    }
    std::string State(const char *name, const char *key) const { return SimStateValue(StateText(name), key); }
    // Whether key of a state file reads value within ms.
    bool WaitState(const char *name, const char *key, const std::string &value, int ms = 3000) const
    {
        for (uint64_t end = SimNowMs() + ms;; SimSleepMs(20)) {
            if (State(name, key) == value)
                return true;
            if (SimNowMs() >= end)
                return false;
        }
    }
    std::string Log(const char *name) const
    {
        std::string t;
        SimReadFile(root_ + "/host/sim/" + name + ".log", &t);
        return t;
    }
    SimReceiver devsim_;
    std::vector<SimPortEntry> ports_;
    std::vector<int> ttys_;
};

#endif
