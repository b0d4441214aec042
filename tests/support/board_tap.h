// The simulated GNSS board on the fixture's two board ports (GnssBoardRunStart),
// keeping what it received and what it sent on each port, so a test can see
// both sides of the line without reading the ptys.
#ifndef TESTS_SUPPORT_BOARD_TAP_H
#define TESTS_SUPPORT_BOARD_TAP_H

#include <stdint.h>

#include <mutex>
#include <string>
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
    GnssBoard *board() { return run_ != nullptr ? GnssBoardRunBoard(run_) : nullptr; }
    // Printable lines the receiver wrote to a port, in order.
    std::vector<TapLine> Lines(int port);
    // Everything the board sent on a port from byte offset from on.
    std::string Sent(int port, size_t from = 0);
    size_t SentSize(int port);
    // Every byte the receiver wrote to a port, from byte offset from on.
    std::string Written(int port, size_t from = 0);
    size_t WrittenSize(int port);
    // The payloads the board took out of "$$VD" packages on a port, joined,
    // and package by package with their arrival times.
    std::string VdPayload(int port);
    std::vector<GnssVdPiece> VdPieces(int port, size_t from = 0);
    // When the receiver answered the board's version with "unlog versiona"
    // (its start-up is over then); 0 before.
    uint64_t VersionTakenAt();

private:
    static void OnTap(void *ctx, int port, bool sent, const char *data, size_t len);
    void Received(int port, const char *data, size_t len);

    GnssBoardRun *run_ = nullptr;
    std::mutex mu_; // guards what follows
    std::string sent_[3];
    std::string written_[3];
    std::string partial_[3];
    std::vector<TapLine> lines_[3];
};

#endif
