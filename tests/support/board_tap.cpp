/*
 * Records the traffic of a running board, per port and in both directions, for tests to query
 * while it runs. The run's thread delivers data through OnTap, and the accessors read it under the
 * same mutex.
 */
#include "support/board_tap.h"

#include "simlib/util.h"

int BoardTap::Start(const GnssBoardConfig &cfg, SimPty *com1, SimPty *com2)
{
    // The run keeps this object as its callback context, so the object must outlive the run.
    run_ = GnssBoardRunStart(cfg, com1, com2, OnTap, this);
    return run_ != nullptr ? 0 : -1;
}

void BoardTap::Stop()
{
    GnssBoardRunStop(run_);
    run_ = nullptr;
}

// Called by the board's run on its thread.
void BoardTap::OnTap(void *ctx, int port, bool sent, const char *data, size_t len)
{
    BoardTap *t = (BoardTap *)ctx;
    if (!sent) {
        // Received takes the mutex itself, and std::mutex is not recursive, so the lock below
        // comes only after this branch.
        t->Received(port, data, len);
        return;
    }
    std::lock_guard<std::mutex> lock(t->mu_);
    t->sent_[port].append(data, len);
}

// Keeps the raw bytes and also cuts them into lines, which may span several calls. CR LF yields
// one line because the empty piece between them is dropped; other unprintable bytes are left out
// of the text. A line's time is that of its terminator.
void BoardTap::Received(int port, const char *data, size_t len)
{
    std::lock_guard<std::mutex> lock(mu_);
    written_[port].append(data, len);
    for (size_t i = 0; i < len; i++) {
        char c = data[i];
        if (c == '\r' || c == '\n') {
            if (!partial_[port].empty())
                lines_[port].push_back({SimNowMs(), partial_[port]});
            partial_[port].clear();
        } else if (c >= 0x20 && c < 0x7f) {
            partial_[port] += c;
        }
    }
}

std::vector<TapLine> BoardTap::Lines(int port)
{
    std::lock_guard<std::mutex> lock(mu_);
    return lines_[port];
}

std::string BoardTap::Sent(int port, size_t from)
{
    std::lock_guard<std::mutex> lock(mu_);
    // substr throws when the offset lies past the end, hence the check.
    return from < sent_[port].size() ? sent_[port].substr(from) : std::string();
}

size_t BoardTap::SentSize(int port)
{
    std::lock_guard<std::mutex> lock(mu_);
    return sent_[port].size();
}

std::string BoardTap::Written(int port, size_t from)
{
    std::lock_guard<std::mutex> lock(mu_);
    return from < written_[port].size() ? written_[port].substr(from) : std::string();
}

size_t BoardTap::WrittenSize(int port)
{
    std::lock_guard<std::mutex> lock(mu_);
    return written_[port].size();
}

uint64_t BoardTap::VersionTakenAt()
{
    // Lines returns a copy, so the loop runs without the lock; 0 means the command has not
    // arrived.
    for (const TapLine &l : Lines(2))
        if (l.text == "unlog versiona")
            return l.ms;
    return 0;
}

std::string BoardTap::VdPayload(int port)
{
    std::string all;
    for (const GnssVdPiece &p : VdPieces(port))
        all += p.data;
    return all;
}

std::vector<GnssVdPiece> BoardTap::VdPieces(int port, size_t from)
{
    GnssBoard *b = board();
    return b != nullptr ? GnssBoardVdPieces(b, port, from) : std::vector<GnssVdPiece>();
}
