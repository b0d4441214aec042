// The web-configuration process's stand-in (shm_peer.py) run against the
// segments on this test process's keys (RECEIVER_IPC_KEY_OFFSET), those of a
// receiver it started included.
#ifndef TESTS_SUPPORT_WEB_PEER_H
#define TESTS_SUPPORT_WEB_PEER_H

#include <sys/types.h>

#include <string>
#include <vector>

struct WebPeerProc {
    pid_t pid;
    int out; // its output, to read
};

// Starts a run with ops ("get:cfg:0:15s", "lock:mon", ...); its standard
// output (and error, when with_stderr) on out. pid -1 when it did not start.
WebPeerProc WebPeerStart(const std::vector<std::string> &ops, bool with_stderr = false);
// Collects the rest of the output; the exit status, or -1.
int WebPeerFinish(WebPeerProc p, std::string *out);
// One run that must end with status 0 (checked); its output.
std::string WebPeerRun(const std::vector<std::string> &ops, bool with_stderr = false);

// One run with blank-separated ops ("get:cfg:0:15s set:mon:1:b:2"); its
// output and errors, the status not checked.
std::string WebPeer(const std::string &ops);
// The value printed for a single get op ("" when it failed).
std::string WebPeerGet(const std::string &seg, int off, const std::string &fmt);
// Every number a run printed for seg:off, in order, repeats dropped.
std::vector<int> WebPeerSeries(const std::string &out, const std::string &seg, int off);
// Posts an operation into the monitor segment's mailbox: entry, then state 2.
void WebPeerPostOperation(int entry);
// Posts an operation and waits up to 10 s for the main loop to finish it;
// its final state ("2" when it did not).
std::string WebPeerRunOperation(int entry);

#endif
