// One simulated serial device: the master of the pty that stands in for the
// unit's port, a log of what the receiver writes to it, a loopback TCP
// bridge for a person or a test, and a handler that gives it behaviour.
#ifndef SIM_DEVSIM_DEVICE_H
#define SIM_DEVSIM_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

struct pollfd;

#include "simlib/pty.h"

struct SimDevice;

// Behaviour of a device; any entry may be NULL.
typedef struct tag_DevHandler_s {
    const char *kind;
    int (*start)(SimDevice *dev);                                    // in the device thread, first
    void (*receive)(SimDevice *dev, const char *data, size_t len);   // bytes the receiver wrote
    void (*tick)(SimDevice *dev);                                    // every tick_ms
    unsigned tick_ms;
    void (*stop)(SimDevice *dev);                                    // in the device thread, last
    // More descriptors the device thread waits on (at most max; the count),
    // and what came on them.
    int (*poll_add)(SimDevice *dev, struct pollfd *fds, int max);
    void (*poll_ready)(SimDevice *dev, const struct pollfd *fds, int n);
    bool own_log; // the handler writes NAME.log itself
    // Bytes a client of the device's bridge typed (ended: it left), in place
    // of passing them to the receiver; the handler sends what it wants with
    // DevSend.
    void (*from_client)(SimDevice *dev, const char *data, size_t len, bool ended);
} DevHandler;

// A row of devsim's device table.
typedef struct tag_DevRow_s {
    const char *unit_path;
    const char *name;
    const DevHandler *handler;
} DevRow;

struct SimDevice {
    const DevRow *row = nullptr;
    std::string root;
    SimPty pty;
    int listen_fd = -1;
    int client_fd = -1;
    int waiting_fd = -1;        // a client that came while the last one was leaving
    uint64_t waiting_until = 0; // when it is turned away
    int tcp_port = 0;
    int log_fd = -1;
    size_t log_limit = 0; // NAME.log moves to NAME.log.1 past this (0: never)
    size_t log_size = 0;
    int wake[2] = {-1, -1};
    bool console = false; // show what the receiver writes on standard output
    void *state = nullptr; // the handler's own
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::string to_unit; // queued for the receiver, under mutex
    std::thread thread;
};

// Just holds the port open; everything else is the common machinery.
extern const DevHandler g_DevPassive;

// Default size of a port log before it is rotated.
#define DEV_LOG_LIMIT (1u << 20)

// Opens the pty, links it under the root, opens the log (rotated past
// log_limit bytes, 0: never) and the listener (port 0: any free port;
// tcp_port then tells which). 0 or -1 with a message.
int DevOpen(SimDevice *dev, const DevRow *row, const std::string &root, int port, size_t log_limit = DEV_LOG_LIMIT);
int DevStart(SimDevice *dev);
void DevStop(SimDevice *dev);
// Closes everything and removes the link when it is still ours.
void DevClose(SimDevice *dev);
// Queues bytes for the receiver; any thread. 0, or -1 when the queue is full.
int DevSend(SimDevice *dev, const void *data, size_t len);
// Whether a client holds the device's own bridge (device thread).
bool DevHasClient(const SimDevice *dev);
// Hands the handler what the unit has written so far, at once; for a level
// change that must not overtake bytes the unit wrote before it.
void DevTakeUnitBytes(SimDevice *dev);
// Printable ASCII as is (a backslash doubled), anything else as \xNN.
std::string DevEscape(const char *data, size_t len);
// Appends to NAME.log, moving it aside past its limit (device thread).
void DevLog(SimDevice *dev, const std::string &text);

#endif
