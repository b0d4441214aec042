// The simulated GNSS board on the fixture's two board ports, like
// GnssBoardRunStart, but keeping what it received and what it sent on each
// port, so a test can see both sides of the line without reading the ptys.
#ifndef TESTS_SUPPORT_BOARD_TAP_H
#define TESTS_SUPPORT_BOARD_TAP_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simlib/gnss_board_model.h"
#include "simlib/pty.h"

struct TapLine {
    uint64_t ms; // monotonic (SimNowMs) when its end arrived
    std::string text;
};

class BoardTap {
public:
    // Ports 1 (command, COM1) and 2 (data, COM2). 0 or -1.
    int Start(const GnssBoardConfig &cfg, SimPty *com1, SimPty *com2);
    void Stop();
    ~BoardTap() { Stop(); }
    GnssBoard *board() { return board_; }
    // Printable lines the receiver wrote to a port, in order.
    std::vector<TapLine> Lines(int port);
    // Everything the board sent on a port from byte offset from on.
    std::string Sent(int port, size_t from = 0);
    size_t SentSize(int port);

private:
    static void OnSend(void *ctx, int port, const char *data, size_t len);
    void Loop();
    void Received(int port, const char *data, size_t len);

    GnssBoard *board_ = nullptr;
    SimPty *pty_[3] = {nullptr, nullptr, nullptr};
    std::string pending_[3];
    std::mutex mu_; // guards what follows
    std::string sent_[3];
    std::string partial_[3];
    std::vector<TapLine> lines_[3];
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

#endif
