// A simulated unit for the NTRIP benches: the board model and the modem
// model served in this process on the unit's ports (so their time is not
// the receiver's), the receiver on the device root with the data call up,
// a controller over Wi-Fi or Bluetooth, and the commands that point the
// receiver's NTRIP client or server at a caster.
#ifndef BENCH_NTRIP_UNIT_H
#define BENCH_NTRIP_UNIT_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "simlib/gnss_board_model.h"
#include "simlib/modem_run.h"
#include "simlib/process.h"
#include "simlib/sim_bus.h"
#include "simlib/util.h"

#define BENCH_WIFI_ORDER_PORT 25001

struct BenchNtripUnit {
    SimLayout layout;
    BenchDevice dev;
    GnssBoardRun *board = nullptr;
    SimModemRun *modem = nullptr;
    SimBus bus;
    bool have_bus = false;
    std::string rx_name; // the receiver's unique name on the bus
    SimReceiver rx;
    int key_offset = 0, port_offset = 0;
    std::atomic<bool> drain_stop{false};
    std::thread drain; // the ports nobody else serves

    std::mutex mu; // guards what follows (the board's thread writes it)
    std::string sent2; // what the board sent on its data port
    std::vector<std::pair<size_t, uint64_t>> sent2_at; // (end offset in sent2, SimNowUs when queued)
    std::string line2;  // the receiver's current line to the data port
    bool version_taken = false; // the receiver answered the version ("unlog versiona")
};

// Lays out the root, starts the board (its base output from rtcm3_file),
// the modem, the Bluetooth bus (when bluetooth and it can be had) and the
// receiver, and waits until the board is configured and the network is up.
// 0, or -1 with a message.
int BenchNtripUp(BenchNtripUnit *u, const char *prefix, const char *receiver_bin, const char *rtcm3_file,
                 bool bluetooth);
void BenchNtripDown(BenchNtripUnit *u);
// The board's data-port output from offset from on, with the chunk stamps.
void BenchNtripSent2(BenchNtripUnit *u, size_t from, std::string *bytes,
                     std::vector<std::pair<size_t, uint64_t>> *at);

// The controller's end of its link; it reads what the receiver sends and
// counts the receiver's binary messages by id.
struct BenchController {
    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread reader;
    std::mutex mu;
    std::string partial;
    std::map<int, size_t> messages;
};

// Over Wi-Fi or over Bluetooth (a phone's socket handed over by the BlueZ
// stand-in). 0 or -1.
int BenchControllerWifi(BenchNtripUnit *u, BenchController *c);
int BenchControllerBt(BenchNtripUnit *u, BenchController *c);
void BenchControllerClose(BenchController *c);
// Sends one command line (CR LF added). 0 or -1.
int BenchSay(BenchController *c, const std::string &line);
size_t BenchMessages(BenchController *c, int id);

// The client on the caster at 127.0.0.1:port: the source table is asked
// for and awaited, then the login to mount as "USER" with "PASS". 0 or -1.
int BenchNtripClientTo(BenchController *c, int port, const std::string &mount);
// The server to the caster at 127.0.0.1:port, mount with password pass. 0 or -1.
int BenchNtripServerTo(BenchController *c, int port, const std::string &mount, const std::string &pass);

// Waits until cond holds (polled every 50 ms) or ms pass.
template <typename F>
bool BenchUntil(F cond, int ms)
{
    for (uint64_t end = SimNowMs() + (uint64_t)ms; SimNowMs() < end; SimSleepMs(50))
        if (cond())
            return true;
    return cond();
}

#endif
