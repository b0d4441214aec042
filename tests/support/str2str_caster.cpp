/*
 * Start opens a loopback listener, has a thread serve the data there, and runs str2str to fetch it
 * and offer it as a caster on a second port. Feed serves a single client and ends when the data is
 * sent.
 */
#include "support/str2str_caster.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "simlib/util.h"

void Str2strCaster::Feed()
{
    int c = -1;
    while (!stop_ && c < 0) {
        struct pollfd p = {listen_fd_, POLLIN, 0};
        // The 100 ms limit lets the loop see stop_ when nobody connects, so that Stop's join
        // returns.
        if (poll(&p, 1, 100) == 1)
            c = SimAcceptClient(listen_fd_);
    }
    for (size_t off = 0; !stop_ && c >= 0 && off < data_.size(); off += 2000) {
        size_t n = std::min<size_t>(2000, data_.size() - off);
        if (write(c, data_.data() + off, n) != (ssize_t)n)
            break;
        usleep(100 * 1000); // the feed's pace, not a wait for an event
    }
    if (c >= 0)
        close(c);
}

int Str2strCaster::Start(const std::string &dir, const std::string &data, const std::string &auth)
{
    data_ = data;
    int feed = 0;
    listen_fd_ = SimListenLoopback(0, &feed);
    port_ = SimFreeLoopbackPort();
    if (listen_fd_ < 0 || port_ <= 0)
        return -1;
    feeder_ = std::thread([this] { Feed(); });
    std::string out = "ntripc://" + auth + ":" + std::to_string(port_) +
                      "/MOUNT:MOUNT;RTCM 3.2;1005(10),1074(1);2;GPS;NET;XXX;0.00;0.00;0;0;sim;none;B;N;0;";
    return proc_.StartArgv({"str2str", "-in", "tcpcli://127.0.0.1:" + std::to_string(feed), "-out", out},
                           dir + "/str2str.out");
}

void Str2strCaster::Stop()
{
    proc_.Stop();
    // The flag must precede the join, and the listener is closed only afterwards because Feed
    // polls it. The destructor repeats Stop, hence the checks.
    stop_ = true;
    if (feeder_.joinable())
        feeder_.join();
    if (listen_fd_ >= 0)
        close(listen_fd_);
    listen_fd_ = -1;
}
