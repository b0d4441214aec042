// The whole simulated unit as devsim runs it, with the Bluetooth phone: the
// receiver binary with the power model, the magnetometer and the board
// simulator. What the receiver drives is read back from the device root as
// a person or the hardware would see it.
#ifndef TESTS_SUPPORT_POWERED_UNIT_H
#define TESTS_SUPPORT_POWERED_UNIT_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "simlib/process.h"
#include "support/test_root.h"

struct Edge {
    long ms;
    int line; // -1: the beeper
    int level;
};

// A line of the blink engine's account ("host/blink.log"): a level it
// drove ("0", "1") at its grid step, a blink it started ("start") or a
// start-pattern step ("due"), in process milliseconds.
struct BlinkRecord {
    long ms;
    int output; // GPIO_CTRL_*
    std::string what;
};

class PoweredUnit : public TestRoot {
protected:
    void TearDown() override;
    // devsim with the receiver and the phone; the phone's TCP port, or -1.
    int StartDevsim(const std::vector<std::string> &args);
    bool Until(const std::function<bool()> &cond, int ms);
    std::string Host(const char *name) const;
    std::string Power() const { return Host("sim/power"); }
    bool LogHas(const std::string &text) const { return Logs().find(text) != std::string::npos; }
    // A register of an I2C device's map under host/ ("i2c/i2c-2/0x53"); -1
    // past its end.
    int MapByte(const char *map, int reg) const;
    // The receiver's writes to a GPIO value or the beeper's enable, as
    // changes of level, in process milliseconds.
    std::vector<Edge> OutputEdges(const std::vector<int> &lines) const;
    std::vector<BlinkRecord> BlinkLog() const;
    // Connects the phone once the receiver's profile takes it.
    bool ConnectPhone(int port);
    // Reads the phone until a status event with value has come (10 s);
    // heard_ keeps every byte, items_ the events in it.
    bool Hears(int event, int value);
    // The event frames heard so far checked by Python's zlib and by convbin.
    void EventFramesCheck();
    // The status-event frames (1320) in what the phone received, and the
    // (event, value) pairs they carry.
    static std::string EventFrames(const std::string &s, std::vector<std::pair<int, int>> *items);

    SimReceiver devsim_;
    std::string heard_;
    std::vector<std::pair<int, int>> items_;
    int phone_ = -1;
};

#endif
