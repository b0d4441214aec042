/*
 * Maps the short names of the simulated unit's serial devices to the paths the receiver opens, and
 * stores where each one can be reached in a ports file under a root directory. The writer turns
 * entries into one text line each and the reader parses the same four fields back, so the two
 * formats must change together. Lookups scan in order and return a pointer into the table or the
 * caller's vector, or NULL.
 */
#include "simlib/devices.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "simlib/util.h"

const SimSerialDevice g_SimSerialDevices[] = {
    {"/dev/ttyS0", "bt"},
    {"/dev/ttyGS0", "usb"},
    {"/dev/ttyS5", "radio"}, // radio and screen MCU, switched by GPIO 74
    {"/dev/ttyS2", "lemo"},
    {"/dev/ttyS1", "gnss1"}, // board command port
    {"/dev/ttyS4", "gnss2"}, // board data port
    {"/dev/ttyS3", "laser"},
    {"/dev/ttysWK0", "imu3"},
    {"/dev/ttysWK1", "imu1"},
    {"/dev/ttyUSB6", "modem"},
    {"/dev/ttyUSB2", "modem2"}, // the modem's AT port on the screen board
};
const int g_SimSerialDeviceCount = (int)(sizeof(g_SimSerialDevices) / sizeof(g_SimSerialDevices[0]));

const SimSerialDevice *SimDeviceByName(const char *name)
{
    for (int i = 0; i < g_SimSerialDeviceCount; i++)
        if (strcmp(g_SimSerialDevices[i].name, name) == 0)
            return &g_SimSerialDevices[i];
    return NULL;
}

const SimSerialDevice *SimDeviceByPath(const char *unit_path)
{
    for (int i = 0; i < g_SimSerialDeviceCount; i++)
        if (strcmp(g_SimSerialDevices[i].unit_path, unit_path) == 0)
            return &g_SimSerialDevices[i];
    return NULL;
}

std::string SimPortsPath(const std::string &root)
{
    return root + "/host/ports";
}

// Fields are separated by single spaces without quoting, so an empty name or path, or one
// containing whitespace, would not read back.
int SimWritePorts(const std::string &root, const std::vector<SimPortEntry> &ports)
{
    std::string text;
    for (const SimPortEntry &p : ports)
        text += p.name + " " + p.unit_path + " " + p.pty_path + " " + std::to_string(p.tcp_port) + "\n";
    std::string path = SimPortsPath(root);
    // The temporary file sits beside its target because rename only replaces a file atomically
    // within one filesystem.
    std::string tmp = path + ".tmp";
    if (SimWriteFile(tmp, text) != 0)
        return -1;
    return rename(tmp.c_str(), path.c_str());
}

int SimReadPorts(const std::string &root, std::vector<SimPortEntry> *ports)
{
    std::string text;
    if (!SimReadFile(SimPortsPath(root), &text))
        return -1;
    // Cleared only once the file is read: a missing file leaves the caller's entries alone, while
    // a malformed line leaves those parsed before it.
    ports->clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        if (line.empty())
            continue;
        char name[64], unit[256], pty[256];
        int port;
        // Each width is one less than its buffer, leaving room for the terminating zero.
        if (sscanf(line.c_str(), "%63s %255s %255s %d", name, unit, pty, &port) != 4)
            return -1;
        SimPortEntry e;
        e.name = name;
        e.unit_path = unit;
        e.pty_path = pty;
        e.tcp_port = port;
        ports->push_back(e);
    }
    return 0;
}

const SimPortEntry *SimFindPort(const std::vector<SimPortEntry> &ports, const char *name)
{
    for (const SimPortEntry &p : ports)
        if (p.name == name)
            return &p;
    return NULL;
}
