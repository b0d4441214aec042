// The web-configuration process's stand-in (shm_peer.py) run against the
// segments of a receiver started by this test process, and a shell helper.
#ifndef TESTS_SUPPORT_WEB_PEER_H
#define TESTS_SUPPORT_WEB_PEER_H

#include <string>

// Output of a shell command line (stderr included when the line says so).
std::string ShellOutput(const std::string &cmd);

// One run of shm_peer.py with blank-separated ops ("get:cfg:0:15s
// set:mon:1:b:2"), on the keys of RECEIVER_IPC_KEY_OFFSET; its output.
std::string WebPeer(const std::string &ops);
// The value printed for a single get op ("" when it failed).
std::string WebPeerGet(const std::string &seg, int off, const std::string &fmt);
// Posts an operation into the monitor segment's mailbox: entry, then state 2.
void WebPeerPostOperation(int entry);

#endif
