// RTKLIB's str2str as an NTRIP caster on 127.0.0.1 with one mountpoint
// "MOUNT", fed a byte stream (2000 bytes every 100 ms) by a thread of the
// test through a TCP connection.
#ifndef TESTS_SUPPORT_STR2STR_CASTER_H
#define TESTS_SUPPORT_STR2STR_CASTER_H

#include <atomic>
#include <string>
#include <thread>

#include "simlib/process.h"

class Str2strCaster {
public:
    // auth: "USER:PASS@" or "" (any credentials taken). Its output goes to
    // dir/str2str.out. 0 or -1.
    int Start(const std::string &dir, const std::string &data, const std::string &auth);
    int port() const { return port_; }
    void Stop();
    ~Str2strCaster() { Stop(); }

private:
    void Feed();
    SimReceiver proc_;
    std::string data_;
    int listen_fd_ = -1;
    int port_ = -1;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

#endif
