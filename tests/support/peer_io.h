// The far end of a socket in tests: a phone, a controller, a link's client
// (what arrives within a time: SimReadFor).
#ifndef TESTS_SUPPORT_PEER_IO_H
#define TESTS_SUPPORT_PEER_IO_H

#include <string>

// Appends what arrives to *got until it holds needle or ms pass; whether it does.
bool PeerReadUntil(int fd, std::string *got, const std::string &needle, int ms);
// Whether the other side closed within ms; what arrives meanwhile is dropped.
bool PeerClosedWithin(int fd, int ms);

#endif
