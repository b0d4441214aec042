// Pseudo-terminals that stand in for the unit's serial ports: the simulator
// keeps the master, the receiver opens the slave through a link under the
// device root.
#ifndef SIM_SIMLIB_PTY_H
#define SIM_SIMLIB_PTY_H

#include <stddef.h>

#include <string>

struct SimPty {
    int master = -1;
    int slave = -1; // held open so the master never reads EIO between openers
    std::string slave_path;
};

// Opens a master/slave pair with the slave in raw mode (no echo, no line
// editing, no output processing); both descriptors close on exec. 0 or -1.
int SimPtyOpen(SimPty *pty);
void SimPtyClose(SimPty *pty);
// Makes "<root><unit_dev>" a symbolic link to the slave, replacing an old
// link or file there and creating the folders. 0 or -1.
int SimPtyLink(const SimPty &pty, const std::string &root, const char *unit_dev);

// Writes all of data, waiting on a non-blocking descriptor while it is full
// (at most 5 s without progress). 0 or -1.
int SimWriteAll(int fd, const void *data, size_t len);
// Everything that arrives within ms milliseconds.
std::string SimReadFor(int fd, int ms);
// What arrives up to and including needle; everything read when the time
// runs out first. Reads byte by byte, so nothing after the needle is taken.
std::string SimReadUntil(int fd, const std::string &needle, int timeout_ms);

#endif
