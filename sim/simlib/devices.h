// The unit's serial devices as the simulators see them, and the ports file
// ("<root>/host/ports") through which devsim publishes where they are.
#ifndef SIM_SIMLIB_DEVICES_H
#define SIM_SIMLIB_DEVICES_H

#include <string>
#include <vector>

struct SimSerialDevice {
    const char *unit_path; // path the receiver opens, e.g. "/dev/ttyS1"
    const char *name;      // short name: log file, ports file, handler table
};

extern const SimSerialDevice g_SimSerialDevices[];
extern const int g_SimSerialDeviceCount;

const SimSerialDevice *SimDeviceByName(const char *name);
const SimSerialDevice *SimDeviceByPath(const char *unit_path);

// One line of the ports file: "<name> <unit path> <pty path> <tcp port>".
struct SimPortEntry {
    std::string name;
    std::string unit_path;
    std::string pty_path;
    int tcp_port = 0;
};

std::string SimPortsPath(const std::string &root);
// Written to a temporary file and renamed, so a reader sees all or nothing.
int SimWritePorts(const std::string &root, const std::vector<SimPortEntry> &ports);
// 0 and the entries, or -1 when the file is missing or malformed.
int SimReadPorts(const std::string &root, std::vector<SimPortEntry> *ports);
const SimPortEntry *SimFindPort(const std::vector<SimPortEntry> &ports, const char *name);

#endif
