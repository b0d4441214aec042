#include "support/board_tap.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "simlib/novatel.h"
#include "simlib/util.h"

static int BaudOf(speed_t s)
{
    switch (s) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
    }
}

// The speed the receiver set on its end of the line, 0 when unknown.
static int LineBaud(const SimPty *pty)
{
    struct termios tio;
    return tcgetattr(pty->master, &tio) == 0 ? BaudOf(cfgetospeed(&tio)) : 0;
}

int BoardTap::Start(const GnssBoardConfig &cfg, SimPty *com1, SimPty *com2)
{
    board_ = GnssBoardNew(cfg, OnSend, this);
    if (board_ == nullptr)
        return -1;
    pty_[1] = com1;
    pty_[2] = com2;
    for (int p = 1; p <= 2; p++)
        fcntl(pty_[p]->master, F_SETFL, fcntl(pty_[p]->master, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread(&BoardTap::Loop, this);
    return 0;
}

void BoardTap::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (board_ != nullptr)
        GnssBoardFree(board_);
    board_ = nullptr;
}

// Called by the board on the loop thread.
void BoardTap::OnSend(void *ctx, int port, const char *data, size_t len)
{
    BoardTap *t = (BoardTap *)ctx;
    if (t->pending_[port].size() + len <= (1u << 20))
        t->pending_[port].append(data, len);
    std::lock_guard<std::mutex> lock(t->mu_);
    t->sent_[port].append(data, len);
}

void BoardTap::Received(int port, const char *data, size_t len)
{
    std::lock_guard<std::mutex> lock(mu_);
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

void BoardTap::Loop()
{
    char buf[4096];
    uint64_t next_tick = SimNowMs();
    while (!stop_) {
        struct pollfd fds[2];
        for (int p = 1; p <= 2; p++)
            fds[p - 1] = {pty_[p]->master, (short)(POLLIN | (pending_[p].empty() ? 0 : POLLOUT)), 0};
        uint64_t now = SimNowMs();
        int n = poll(fds, 2, next_tick > now ? (int)(next_tick - now) : 0);
        if (n < 0 && errno != EINTR)
            break;
        for (int p = 1; p <= 2; p++) {
            if (n > 0 && (fds[p - 1].revents & POLLIN)) {
                ssize_t got = read(pty_[p]->master, buf, sizeof(buf));
                if (got > 0) {
                    Received(p, buf, (size_t)got);
                    GnssBoardInput(board_, p, buf, (size_t)got, LineBaud(pty_[p]));
                }
            }
        }
        if (SimNowMs() >= next_tick) {
            for (int p = 1; p <= 2; p++) {
                GnssBoardInput(board_, p, "", 0, LineBaud(pty_[p]));
                GnssBoardTick(board_, p, NovGpsNowMs(), SimNowMs());
            }
            next_tick = SimNowMs() + 10;
        }
        for (int p = 1; p <= 2; p++) {
            while (!pending_[p].empty()) {
                ssize_t w = write(pty_[p]->master, pending_[p].data(), pending_[p].size());
                if (w <= 0)
                    break;
                pending_[p].erase(0, (size_t)w);
            }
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
    return from < sent_[port].size() ? sent_[port].substr(from) : std::string();
}

size_t BoardTap::SentSize(int port)
{
    std::lock_guard<std::mutex> lock(mu_);
    return sent_[port].size();
}
