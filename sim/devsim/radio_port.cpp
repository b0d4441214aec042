/*
 * Puts a switch between the receiver's serial port and two device models, each with a loopback TCP
 * bridge. RadioPortPrepare opens everything and reads the lines' present levels, Start ties the
 * state to the device, and RadioPortRelease must come after Stop. Bytes from the receiver go to
 * the selected model and its bridge client; what a device sends passes through FromDevice, which
 * delivers it or counts it as lost. Line changes arrive through the outputs log, and OnLevel takes
 * the pending serial bytes before it moves the switch, so that bytes and changes keep their order.
 */
#include "devsim/radio_port.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include "simlib/layout.h"
#include "simlib/radio_model.h"
#include "simlib/screen_mcu.h"
#include "simlib/tail.h"
#include "simlib/util.h"

enum { TO_RADIO = 0, TO_SCREEN = 1 };
static const char *const kDevNames[] = {"radio", "screen"};
static const char *const kBridgeNames[] = {"radio-mcu", "screen-mcu"};
static const char *const kStateNames[] = {"radio-mcu", "screen-mcu"};

#define LINE_SEL_MCU 74
#define LINE_RADIO_POWER 75

// A bridge holds one listener and at most one client; -1 means none. The port is the one really
// bound, also when any free port was asked for.
struct Bridge {
    int listen_fd = -1;
    int client_fd = -1;
    int port = 0;
};

// RadioPortPrepare creates it and RadioPortRelease deletes it; the device's state pointer only
// borrows it.
struct RadioPort {
    std::string root;
    bool power_line = false; // the board switches the radio's power with line 75
    int ifd = -1, ctl_fd = -1;
    int sync_fd[2] = {-1, -1}; // the receiver's writes to lines 74 and 75 wait on these
    SimTail outputs;
    std::string ctl_partial;
    Bridge bridge[2];
    SimRadio radio;
    SimMcu mcu;
    int select = TO_RADIO; // line 74
    bool powered = true;
    uint64_t received[2] = {0, 0}; // bytes the receiver sent each device
    uint64_t lost[2] = {0, 0};     // bytes a device sent while switched out
    std::string line[2];           // what the receiver sent, until the line ends
    std::string published[2];
    SimDevice *dev = nullptr;
};

static SimRadioConfig s_radio_cfg;
static SimMcuConfig s_mcu_cfg;
static RadioPort *s_port = nullptr;

int RadioPortOption(const std::string &name, const char *value, bool *used_value)
{
    int r = SimRadioOption(&s_radio_cfg, name, value, used_value);
    // The screen's options are tried only when the radio answers 1, not its option. A 0 or -1 from
    // the radio ends the search.
    return r == 1 ? SimMcuOption(&s_mcu_cfg, name, value, used_value) : r;
}

void RadioPortUsage(void)
{
    fputs(g_SimRadioOptionsHelp, stderr);
    fputs(g_SimMcuOptionsHelp, stderr);
    fprintf(stderr, "  control: echo 'screen NAME|TEXT' or 'radio TEXT' > DIR/host/radio.ctl; menu names:\n    %s\n",
            g_SimMcuMenuNames);
}

std::string RadioPortCtlPath(const std::string &root)
{
    return root + "/host/radio.ctl";
}

static void CloseBridge(Bridge *b)
{
    for (int *fd : {&b->listen_fd, &b->client_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void RadioPortRelease(void)
{
    RadioPort *p = s_port;
    if (p == nullptr)
        return;
    s_port = nullptr;
    for (Bridge &b : p->bridge)
        CloseBridge(&b);
    SimTailClose(&p->outputs);
    for (int *fd : {&p->ifd, &p->ctl_fd, &p->sync_fd[0], &p->sync_fd[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    unlink(RadioPortCtlPath(p->root).c_str());
    delete p;
}

int RadioPortPrepare(const std::string &root, const std::string &hw, int radio_port, int screen_port,
                     std::vector<SimPortEntry> *ports)
{
    RadioPortRelease();
    RadioPort *p = new RadioPort;
    // Set first, so that the failure paths below can release whatever is open by then.
    s_port = p;
    p->root = root;
    int board = SimBoardOfHw(hw);
    p->power_line = board == SIM_BOARD_VKP47 || board == SIM_BOARD_VKP52;
    SimRadioInit(&p->radio, s_radio_cfg);
    SimMcuInit(&p->mcu, s_mcu_cfg);
    int ports_wanted[2] = {radio_port, screen_port};
    for (int i = 0; i < 2; i++) {
        Bridge &b = p->bridge[i];
        b.listen_fd = SimListenLoopback(ports_wanted[i], &b.port);
        if (b.listen_fd < 0) {
            fprintf(stderr, "devsim: %s: listen on 127.0.0.1:%d: %s\n", kBridgeNames[i], ports_wanted[i],
                    strerror(errno));
            RadioPortRelease();
            return -1;
        }
        SimPortEntry e;
        e.name = kBridgeNames[i];
        e.unit_path = "/dev/ttyS5";
        e.pty_path = "-";
        e.tcp_port = b.port;
        ports->push_back(e);
    }
    p->ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    p->ctl_fd = SimFifoOpen(RadioPortCtlPath(root));
    // The lines are followed before their levels are read below, so a change in between is not
    // missed.
    p->sync_fd[0] = SimGpioFollow(root, LINE_SEL_MCU);
    if (p->power_line)
        p->sync_fd[1] = SimGpioFollow(root, LINE_RADIO_POWER);
    if (p->ifd < 0 || p->ctl_fd < 0 || p->sync_fd[0] < 0 || (p->power_line && p->sync_fd[1] < 0) ||
        SimTailOpen(&p->outputs, root + "/host/outputs.log", p->ifd) != 0) {
        fprintf(stderr, "devsim: radio port on %s: %s\n", root.c_str(), strerror(errno));
        RadioPortRelease();
        return -1;
    }
    // What an earlier run left there is history; the lines' files tell
    // their levels now.
    std::vector<std::string> old;
    SimTailRead(&p->outputs, &old);
    // Any result other than 1 selects the radio. For the power line, any result other than 1 means
    // off.
    p->select = SimGpioRead(root, LINE_SEL_MCU) == 1 ? TO_SCREEN : TO_RADIO;
    p->powered = !p->power_line || SimGpioRead(root, LINE_RADIO_POWER) == 1;
    return 0;
}

// ---- the log and the state files ----

static void LogLine(RadioPort *p, const char *dir, int dev, const std::string &bytes)
{
    // A record has the time in ms, the direction, the device and the escaped bytes, for example
    // "81234 < lost screen" and then the text.
    DevLog(p->dev, std::to_string(SimNowMs()) + " " + dir + " " + kDevNames[dev] + " " +
                       DevEscape(bytes.data(), bytes.size()) + "\n");
}

// Receiver to device: one log line per line, or per run of bytes up to a
// switch.
static void FlushLine(RadioPort *p, int dev)
{
    if (p->line[dev].empty())
        return;
    LogLine(p, ">", dev, p->line[dev]);
    p->line[dev].clear();
}

static void Publish(RadioPort *p)
{
    // Both state files start with this common part, so a changed counter of one device rewrites
    // both.
    std::string port = "select=" + std::string(kDevNames[p->select]) + "\nradio_powered=" + (p->powered ? "1" : "0") +
                       "\nlost_radio=" + std::to_string(p->lost[TO_RADIO]) +
                       "\nlost_screen=" + std::to_string(p->lost[TO_SCREEN]) +
                       "\nto_radio=" + std::to_string(p->received[TO_RADIO]) +
                       "\nto_screen=" + std::to_string(p->received[TO_SCREEN]) + "\n";
    std::string text[2] = {port + SimRadioStateText(&p->radio), port + SimMcuStateText(&p->mcu)};
    for (int i = 0; i < 2; i++) {
        if (text[i] == p->published[i])
            continue;
        // The text is remembered only after a successful write; otherwise the next Publish tries
        // again.
        if (SimPublishFile(p->root + "/host/sim/" + kStateNames[i], text[i]) == 0)
            p->published[i] = text[i];
    }
}

// ---- the switch ----

// A device's output: to the receiver while it is switched in (and the
// radio powered), else lost.
static void FromDevice(RadioPort *p, int dev, const std::string &bytes)
{
    if (bytes.empty())
        return;
    // The screen needs only the switch, the radio needs power as well. If the radio sends 12 bytes
    // while the screen is selected, they are logged as lost and lost[TO_RADIO] grows by 12.
    bool through = p->select == dev && (dev != TO_RADIO || p->powered);
    LogLine(p, through ? "<" : "< lost", dev, bytes);
    if (through)
        DevSend(p->dev, bytes.data(), bytes.size());
    else
        p->lost[dev] += bytes.size();
}

static void ToClient(Bridge *b, const char *data, size_t len)
{
    if (b->client_fd < 0)
        return;
    // A client that cannot keep up loses bytes rather than stall the port.
    ssize_t n = send(b->client_fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full socket buffer costs the client these bytes but keeps it connected. Another error
    // closes it, and from then on the model answers by itself again.
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        close(b->client_fd);
        b->client_fd = -1;
    }
}

static void Receive(SimDevice *dev, const char *data, size_t len)
{
    RadioPort *p = (RadioPort *)dev->state;
    if (p == nullptr)
        return;
    // One target holds for the whole chunk, because OnLevel has pending bytes taken before it
    // changes the selection.
    int to = p->select;
    p->received[to] += len;
    for (size_t i = 0; i < len; i++) {
        p->line[to] += data[i];
        // The size limit gets binary data without line feeds into the log too. Of 1300 such bytes,
        // two records of 512 are written and 276 wait for more bytes, a switch or Stop.
        if (data[i] == '\n' || p->line[to].size() >= 512)
            FlushLine(p, to);
    }
    Bridge *b = &p->bridge[to];
    ToClient(b, data, len);
    std::string reply;
    // An unpowered radio's model sees nothing, although the bytes were counted, logged and shown
    // to the bridge client above.
    if (to == TO_SCREEN) {
        SimMcuInput(&p->mcu, data, len, SimNowMs(), &reply);
    } else if (p->powered) {
        SimRadioInput(&p->radio, data, len, &reply);
    }
    // With a client attached the model still takes the input, so its state keeps up, but its reply
    // is thrown away because the client answers in its place.
    if (b->client_fd < 0)
        FromDevice(p, to, reply);
    Publish(p);
}

// The receiver's write to a line returns only once it was taken here (see
// SimGpioFollow), so every byte pending on the port was written before it:
// those go through the switch as it was.
static void TakeBytesBefore(RadioPort *p)
{
    if (p->dev != nullptr)
        DevTakeUnitBytes(p->dev);
}

static void OnLevel(RadioPort *p, int gpio, int level)
{
    if (gpio == LINE_SEL_MCU) {
        int sel = level ? TO_SCREEN : TO_RADIO;
        if (sel != p->select) {
            // The old selection must still be in force here, as the pending bytes were written for
            // the old device. Its unfinished log line is then closed, so that it does not join
            // text sent after a later switch back.
            TakeBytesBefore(p);
            FlushLine(p, p->select);
        }
        p->select = sel;
    } else if (gpio == LINE_RADIO_POWER && p->power_line) {
        bool on = level == 1;
        // Bytes written before the change meet the radio in its old state: they reach the model if
        // it was on and are ignored if it was off.
        if (on != p->powered)
            TakeBytesBefore(p);
        if (on && !p->powered) {
            // Set before the boot line is sent, since FromDevice would otherwise count that line
            // as lost. It is lost all the same if the screen is selected, and is not sent at all
            // while a bridge client plays the radio.
            p->powered = true;
            p->radio.line.clear(); // its settings stay, as in its flash
            p->radio.copies = 0;
            if (p->bridge[TO_RADIO].client_fd < 0)
                FromDevice(p, TO_RADIO, SimRadioBootLine(&p->radio));
        }
        p->powered = on;
    }
}

static void ReadOutputs(RadioPort *p)
{
    std::vector<std::string> lines;
    SimTailRead(&p->outputs, &lines);
    // Changes are applied one by one in log order, so a quick 0, 1, 0 passes through every step
    // instead of only the last. Lines that SimOutputLevel does not accept are skipped.
    for (const std::string &l : lines) {
        int gpio, level;
        uint64_t ms;
        if (SimOutputLevel(l, &gpio, &level, &ms) == 0)
            OnLevel(p, gpio, level);
    }
}

// Lets SimGpioTaken read the log before the waiting writer goes on. The log is also read on
// inotify events; a repeated level changes nothing in OnLevel.
static void ReadOutputsOf(void *ctx) { ReadOutputs((RadioPort *)ctx); }

static void OnOutputsEvent(const struct inotify_event *ev, void *ctx)
{
    RadioPort *p = (RadioPort *)ctx;
    if (SimTailEvent(&p->outputs, p->ifd, ev))
        ReadOutputs(p);
}

static void OnControl(void *ctx, const std::string &line)
{
    RadioPort *p = (RadioPort *)ctx;
    // Splits at the first space only: "radio HELLO 1" makes the radio send "HELLO 1" with a line
    // end. The text still goes through the switch and can be lost.
    size_t sp = line.find(' ');
    std::string who = line.substr(0, sp), what = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (who == "screen") {
        std::string menu = SimMcuMenuLine(what);
        // When the text is no known menu line, SimMcuMenuLine gives an empty string and the text
        // is sent as typed.
        FromDevice(p, TO_SCREEN, menu.empty() ? what + "\r\n" : menu);
    } else if (who == "radio") {
        FromDevice(p, TO_RADIO, what + "\r\n");
    } else {
        fprintf(stderr, "devsim: radio.ctl: unknown line \"%s\"\n", line.c_str());
    }
}

// ---- the bridges ----

static void AcceptClient(Bridge *b)
{
    int fd = SimAcceptClient(b->listen_fd);
    if (fd < 0)
        return;
    // A second client is accepted just to be told so and closed. Left waiting, it would keep the
    // listener readable and poll would return at once each time.
    if (b->client_fd >= 0) {
        static const char busy[] = "devsim: this bridge has a client already\r\n";
        ssize_t w = send(fd, busy, sizeof(busy) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)w;
        close(fd);
        return;
    }
    b->client_fd = fd;
}

static void FromClient(RadioPort *p, int dev)
{
    Bridge *b = &p->bridge[dev];
    char buf[4096];
    // Takes at most 4096 bytes per wake; poll reports the rest again. A result of 0 means the
    // client closed its side.
    ssize_t n = recv(b->client_fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) {
        FromDevice(p, dev, std::string(buf, (size_t)n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(b->client_fd);
        b->client_fd = -1;
    }
}

// fds: inotify, control FIFO, listener and client of each bridge, then
// the writers waiting on lines 74 and 75.
static int PollAdd(SimDevice *dev, struct pollfd *fds, int max)
{
    RadioPort *p = (RadioPort *)dev->state;
    if (p == nullptr || max < 8)
        return 0;
    fds[0] = {p->ifd, POLLIN, 0};
    fds[1] = {p->ctl_fd, POLLIN, 0};
    for (int i = 0; i < 2; i++) {
        fds[2 + 2 * i] = {p->bridge[i].listen_fd, POLLIN, 0};
        fds[3 + 2 * i] = {p->bridge[i].client_fd, POLLIN, 0};
        fds[6 + i] = {p->sync_fd[i], POLLIN, 0};
    }
    return 8;
}

static void PollReady(SimDevice *dev, const struct pollfd *fds, int n)
{
    RadioPort *p = (RadioPort *)dev->state;
    if (p == nullptr || n < 8)
        return;
    // The switch first: the receiver sets the line, then writes.
    if (fds[0].revents & POLLIN)
        SimInotifyDrain(p->ifd, OnOutputsEvent, p);
    // The line writers are served before the control FIFO and the bridges, so what a device sends
    // in this pass meets the switch in its new position.
    for (int i = 0; i < 2; i++) {
        if (fds[6 + i].revents & POLLIN)
            SimGpioTaken(p->sync_fd[i], ReadOutputsOf, p);
    }
    if (fds[1].revents & POLLIN)
        SimFifoLines(p->ctl_fd, &p->ctl_partial, OnControl, p);
    for (int i = 0; i < 2; i++) {
        // The slots were filled before poll, and taking pending bytes above may have closed the
        // client since. Comparing the descriptors keeps an old event from being used on a socket
        // that is gone. Hangups and errors are handled too, so that a broken client gets closed.
        if (p->bridge[i].client_fd >= 0 && fds[3 + 2 * i].fd == p->bridge[i].client_fd &&
            (fds[3 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)))
            FromClient(p, i);
        // Comes after the client's own event, so a client that has just left makes room for one
        // waiting to connect.
        if (fds[2 + 2 * i].revents & POLLIN)
            AcceptClient(&p->bridge[i]);
    }
    Publish(p);
}

static int Start(SimDevice *dev)
{
    RadioPort *p = s_port;
    if (p == nullptr)
        return -1;
    p->dev = dev;
    dev->state = p;
    // A radio without a power line runs from the start.
    if (!p->power_line && p->powered)
        FromDevice(p, TO_RADIO, SimRadioBootLine(&p->radio));
    Publish(p);
    return 0;
}

static void Stop(SimDevice *dev)
{
    RadioPort *p = (RadioPort *)dev->state;
    if (p == nullptr)
        return;
    // Unfinished lines are logged now, while the device is still attached.
    for (int i = 0; i < 2; i++)
        FlushLine(p, i);
    dev->state = nullptr;
}

const DevHandler g_DevRadioPort = {"radio and screen MCU", Start, Receive, NULL, 0, Stop, PollAdd, PollReady, true, NULL};
