/*
 * Turns the growth of a log into complete lines. SimTailOpen records the path and sets the
 * watches, SimInotifyDrain hands each event to a callback, SimTailEvent tells whether an event
 * concerns the file, and SimTailRead opens the file when needed and collects its lines. The
 * unfinished end of the text waits in partial between reads, and the inode noted at opening shows
 * when the name has passed to another file.
 */
#include "simlib/tail.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string Dir(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

static std::string Base(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static void WatchFile(SimTail *t, int ifd)
{
    if (ifd < 0)
        return;
    int wd = inotify_add_watch(ifd, t->path.c_str(), IN_MODIFY);
    if (wd >= 0)
        t->file_wd = wd;
}

int SimTailOpen(SimTail *t, const std::string &path, int ifd)
{
    t->path = path;
    t->fd = -1;
    t->ino = 0;
    t->partial.clear();
    t->file_wd = -1;
    t->dir_wd = -1;
    if (ifd >= 0) {
        // Followers of files in one folder share a single watch per inotify descriptor, so
        // IN_MASK_ADD extends its mask instead of replacing it. The folder is watched before the
        // file, so a file created in between is still noticed.
        t->dir_wd = inotify_add_watch(ifd, Dir(path).c_str(), IN_CREATE | IN_MOVED_TO | IN_MASK_ADD);
        if (t->dir_wd < 0)
            return -1;
        WatchFile(t, ifd);
    }
    return 0;
}

bool SimTailEvent(SimTail *t, int ifd, const struct inotify_event *ev)
{
    // A queue overflow event has wd -1, which must not match a file without a watch.
    if (ev->wd == t->file_wd && t->file_wd >= 0)
        return true;
    if (ev->wd != t->dir_wd || ev->len == 0 || Base(t->path) != ev->name)
        return false;
    WatchFile(t, ifd);
    return true;
}

static void ReadAll(SimTail *t, std::vector<std::string> *lines)
{
    char buf[8192];
    for (;;) {
        ssize_t n = read(t->fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        t->partial.append(buf, (size_t)n);
    }
    size_t start = 0;
    for (size_t nl; (nl = t->partial.find('\n', start)) != std::string::npos; start = nl + 1)
        lines->push_back(t->partial.substr(start, nl - start));
    // With "ab\ncd" the line "ab" is handed out and "cd" stays for the next read.
    t->partial.erase(0, start);
}

static bool OpenPath(SimTail *t)
{
    t->fd = open(t->path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (t->fd < 0 || fstat(t->fd, &st) != 0)
        return false;
    t->ino = st.st_ino;
    // An unfinished line of the previous file must not run into this one.
    t->partial.clear();
    return true;
}

void SimTailRead(SimTail *t, std::vector<std::string> *lines)
{
    if (t->fd < 0 && !OpenPath(t))
        return;
    struct stat st;
    // Emptied in place: from the start again.
    off_t at = lseek(t->fd, 0, SEEK_CUR);
    if (fstat(t->fd, &st) == 0 && at > st.st_size) {
        lseek(t->fd, 0, SEEK_SET);
        t->partial.clear();
    }
    ReadAll(t, lines);
    if (stat(t->path.c_str(), &st) != 0 || st.st_ino == t->ino)
        return; // not moved, or moved and no new one yet
    // Moved aside: what reached the old file before the move, then the new one.
    ReadAll(t, lines);
    close(t->fd);
    t->fd = -1;
    if (OpenPath(t))
        ReadAll(t, lines);
}

void SimTailClose(SimTail *t)
{
    if (t->fd >= 0)
        close(t->fd);
    t->fd = -1;
}

void SimInotifyDrain(int ifd, SimInotifyFn fn, void *ctx)
{
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(ifd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t off = 0; off < n;) {
            const struct inotify_event *ev = (const struct inotify_event *)(buf + off);
            fn(ev, ctx);
            // Records vary in size: len counts the name bytes after the fixed part, padding
            // included.
            off += (ssize_t)(sizeof(struct inotify_event) + ev->len);
        }
    }
}
