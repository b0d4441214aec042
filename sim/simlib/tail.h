// Follows a log that another process appends to and may move aside
// ("NAME" renamed to "NAME.1", then a new "NAME"): complete lines only, none
// lost across the move. With an inotify descriptor it keeps a watch on the
// file (IN_MODIFY) and one on its folder for a new file of that name, so the
// follower wakes on appends only.
#ifndef SIM_SIMLIB_TAIL_H
#define SIM_SIMLIB_TAIL_H

#include <sys/inotify.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct SimTail {
    std::string path;
    int fd = -1;
    ino_t ino = 0;
    std::string partial;
    int dir_wd = -1, file_wd = -1;
};

// Starts following path (which may not exist yet) from its start; ifd < 0:
// no watches. 0 or -1.
int SimTailOpen(SimTail *t, const std::string &path, int ifd);
// Whether an inotify event may bring lines (a new file of the name gets
// its watch here).
bool SimTailEvent(SimTail *t, int ifd, const struct inotify_event *ev);
// Appends the complete lines written since the last call.
void SimTailRead(SimTail *t, std::vector<std::string> *lines);
// Closes the file; the watches go with the inotify descriptor.
void SimTailClose(SimTail *t);

// Reads the pending events of an inotify descriptor and calls fn on each.
typedef void (*SimInotifyFn)(const struct inotify_event *ev, void *ctx);
void SimInotifyDrain(int ifd, SimInotifyFn fn, void *ctx);

#endif
