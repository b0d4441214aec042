/*
 * Helpers for time, files, loopback TCP, FIFOs, text lookup and Base64, which report failure
 * through their return values. File writes go through OpenForWrite, which makes missing folders;
 * SimPublishFile and SimCapAppendedLog add a temporary file and a rename on top of SimWriteFile.
 * SimFreeLoopbackPort tries ports by opening real listeners with SimListenLoopback. The only state
 * kept between calls is that function's random generator, under a mutex; the rest of an unfinished
 * FIFO line belongs to the caller.
 */
#include "simlib/util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <random>

uint64_t SimNowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint64_t SimNowUs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

void SimSleepMs(unsigned ms)
{
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    // nanosleep stores the time left in ts, so a sleep cut short by a signal goes on with the
    // remainder instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int SimMakeDirs(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    // Creates each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" and
    // "/a/b". Starting at 1 keeps a leading slash from producing an empty name.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i != path.size() && path[i] != '/')
            continue;
        std::string part = path.substr(0, i);
        // EEXIST is also reported when the name is a plain file, so the stat at the end decides
        // whether a folder is really there.
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

// The folders only when the file's folder is missing: a layout writes
// hundreds of files into folders that mostly exist.
static int OpenForWrite(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size_t slash = path.rfind('/');
    // A slash at position 0 means the file sits in the root folder, where there is nothing to
    // create.
    if (fd < 0 && errno == ENOENT && slash != std::string::npos && slash > 0) {
        if (SimMakeDirs(path.substr(0, slash)) != 0)
            return -1;
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    return fd;
}

int SimWriteFile(const std::string &path, const std::string &text)
{
    // In place, so a reader holding the file open (a GPIO value) sees the
    // change; a read-only file (the serial-number file) is replaced.
    int fd = OpenForWrite(path);
    // Removing a file needs write permission on its folder, not on the file itself, so this can
    // work where opening failed.
    if (fd < 0 && errno == EACCES && unlink(path.c_str()) == 0)
        fd = OpenForWrite(path);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of nothing counts as failure too, or the loop could spin without progress.
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += (size_t)n;
    }
    // Some file systems report a write error only at close, so its result is the function's
    // result.
    return close(fd);
}

bool SimReadFile(const std::string &path, std::string *text)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Cleared only once the file is open: when opening fails the caller's text is untouched, while
    // a later read error leaves the part read so far and returns false.
    text->clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return n == 0;
        }
        text->append(buf, (size_t)n);
    }
}

int SimCopyFile(const std::string &from, const std::string &to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    struct stat st;
    // The target is opened, and so truncated, only after the source has been opened and its size
    // read.
    int out = fstat(in, &st) == 0 ? OpenForWrite(to) : -1;
    int rc = out >= 0 ? 0 : -1;
    for (off_t done = 0; rc == 0 && done < st.st_size;) {
        // sendfile may copy less than asked and advances done itself, so the loop asks for the
        // rest. A return of 0 before the noted size means the source has shrunk, which counts as
        // failure.
        ssize_t n = sendfile(out, in, &done, (size_t)(st.st_size - done));
        if (n <= 0 && !(n < 0 && errno == EINTR))
            rc = -1;
    }
    if (out >= 0 && close(out) != 0)
        rc = -1;
    close(in);
    return rc;
}

std::vector<std::string> SimReadLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::string text;
    if (!SimReadFile(path, &text))
        return lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // A last line without a line feed still counts, while a final line feed adds no empty
        // line: "a\n\nb\n" gives "a", "" and "b".
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

int SimConnectLoopback(int port, unsigned tries)
{
    for (unsigned i = 0; i < tries; i++) {
        if (i > 0)
            SimSleepMs(100);
        // Each attempt gets a new socket, since the state of one whose connect failed is not
        // specified. The pause comes only between attempts, so 3 tries wait 200 ms at most.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

// The first port of the kernel's range for outgoing connections.
static int EphemeralLow(void)
{
    int low = 32768, high = 60999;
    FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    if (f != NULL) {
        if (fscanf(f, "%d %d", &low, &high) != 2)
            low = 32768;
        fclose(f);
    }
    return low;
}

// Below the range the kernel takes client ports from: a port free now is
// not taken by a connection of another test before its server binds it.
int SimFreeLoopbackPort(void)
{
    static std::mt19937 rng(std::random_device{}());
    static std::mutex mu;
    // With the default range starting at 32768, the candidates are 10000 to 32767, which is 22768
    // ports. When the range starts at 10001 or lower the loop is skipped and the kernel chooses.
    int low = 10000, high = EphemeralLow() - 1;
    for (int tries = 0; high > low && tries < 1000; tries++) {
        int port;
        {
            // The generator is shared by all threads; the lock covers only the draw, not the trial
            // of the port.
            std::lock_guard<std::mutex> lock(mu);
            port = low + (int)(rng() % (unsigned)(high - low + 1));
        }
        int bound = -1;
        int fd = SimListenLoopback(port, &bound);
        if (fd >= 0) {
            // The listener is closed again, so the port is not reserved: the caller should bind it
            // soon.
            close(fd);
            return bound;
        }
    }
    int bound = -1;
    int fd = SimListenLoopback(0, &bound);
    if (fd < 0)
        return -1;
    close(fd);
    return bound;
}

int SimListenLoopback(int port, int *bound)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Lets a server bind its port again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    if (bind(fd, (struct sockaddr *)&sa, sizeof(sa)) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, (struct sockaddr *)&sa, &len) != 0) {
        // getsockname has replaced the address by this point on success, which is how a request
        // for port 0 yields the real port number.
        close(fd);
        return -1;
    }
    *bound = ntohs(sa.sin_port);
    return fd;
}

int SimAcceptClient(int listen_fd)
{
    int fd = accept4(listen_fd, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// Copy, then truncate: the writers keep their descriptors, and with
// O_APPEND they go on at the new end. What is written between the two
// steps is lost, which a log can afford.
int SimCapAppendedLog(const std::string &path, size_t limit)
{
    struct stat st;
    // A limit of 0 turns the cap off, and a missing file or one that is not regular is left alone.
    if (limit == 0 || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (size_t)st.st_size <= limit)
        return 0;
    std::string text;
    if (!SimReadFile(path, &text))
        return -1;
    std::string old = path + ".1", tmp = old + ".tmp";
    // The copy reaches its final name by rename, so an older ".1" stays whole until the new one is
    // complete. The log is emptied only after that; on failure it keeps its contents.
    if (SimWriteFile(tmp, text) != 0 || rename(tmp.c_str(), old.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return truncate(path.c_str(), 0);
}

int SimPublishFile(const std::string &path, const std::string &text)
{
    // The temporary file is in the same folder, since rename replaces a file atomically only
    // within one file system.
    std::string tmp = path + ".tmp";
    if (SimWriteFile(tmp, text) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

std::string SimStateValue(const std::string &text, const std::string &key, const std::string &def)
{
    // The equals sign is part of the match, so key "vol" does not find "volume=3". The first
    // matching line wins: in "a=1\nvol=7\n" the line starts at 4 and ends at 9, so one character
    // from 8 is returned, "7".
    std::string k = key + "=";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, k.size(), k) == 0)
            return text.substr(at + k.size(), end - at - k.size());
        at = end + 1;
    }
    return def;
}

int SimFifoOpen(const std::string &path)
{
    // mkfifo fails on a name that exists, so what an earlier run left is removed first.
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0)
        return -1;
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

int SimFifoSend(const std::string &path, const std::string &line)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    // Without this check a regular file at the path would swallow the line as if it had been
    // delivered.
    if (!S_ISFIFO(st.st_mode)) {
        errno = ENOENT;
        return -1;
    }
    // No reader: ENXIO instead of waiting for one.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string l = line + "\n";
    // Writes of up to PIPE_BUF bytes, line feed included, are atomic, so lines from several
    // senders do not mix. A longer line is refused with EMSGSIZE rather than split.
    ssize_t n = l.size() <= PIPE_BUF ? write(fd, l.data(), l.size()) : -1;
    // Saved because close may change errno, which the caller reads.
    int err = errno;
    close(fd);
    errno = l.size() <= PIPE_BUF ? err : EMSGSIZE;
    return n == (ssize_t)l.size() ? 0 : -1;
}

void SimFifoLines(int fd, std::string *partial, void (*fn)(void *ctx, const std::string &line), void *ctx)
{
    char buf[1024];
    ssize_t n;
    // Reads until nothing waits, so fd should be non-blocking, as SimFifoOpen makes it.
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        partial->append(buf, (size_t)n);
    size_t nl;
    while ((nl = partial->find('\n')) != std::string::npos) {
        std::string line = partial->substr(0, nl);
        // Taken out before the call, so *partial already holds only what follows the line when fn
        // runs.
        partial->erase(0, nl + 1);
        fn(ctx, line);
    }
}

std::string SimHeaderValue(const std::string &request, const char *name)
{
    size_t at = 0;
    size_t len = strlen(name);
    // Matching starts after the first CR LF, so the request line itself is never taken for a
    // header.
    while ((at = request.find("\r\n", at)) != std::string::npos) {
        at += 2;
        // The colon must follow directly, so "Host" does not match "Hostname: x".
        if (strncasecmp(request.c_str() + at, name, len) == 0 && request.compare(at + len, 1, ":") == 0) {
            size_t v = request.find_first_not_of(' ', at + len + 1);
            size_t end = request.find("\r\n", at);
            // An empty value would let the search for a non-blank run into the next line; v >= end
            // catches that.
            return v == std::string::npos || v >= end ? std::string() : request.substr(v, end - v);
        }
    }
    return std::string();
}

static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string SimBase64Encode(const std::string &s)
{
    std::string o;
    for (size_t i = 0; i < s.size(); i += 3) {
        // Going through uint8_t keeps bytes from 0x80 up from being sign-extended over the other
        // bits. "M" (0x4D) becomes 0x4D0000, whose top sextets are 19 and 16, giving "TQ==".
        uint32_t v = (uint32_t)(uint8_t)s[i] << 16;
        if (i + 1 < s.size())
            v |= (uint32_t)(uint8_t)s[i + 1] << 8;
        if (i + 2 < s.size())
            v |= (uint8_t)s[i + 2];
        o += kBase64[(v >> 18) & 63];
        o += kBase64[(v >> 12) & 63];
        o += i + 1 < s.size() ? kBase64[(v >> 6) & 63] : '=';
        o += i + 2 < s.size() ? kBase64[v & 63] : '=';
    }
    return o;
}

int SimBase64Decode(const std::string &text, std::string *bytes)
{
    if (text.size() % 4 != 0)
        return -1;
    size_t pad = 0;
    // At most two signs count as padding; an equals sign further forward fails the alphabet lookup
    // below.
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=')
        pad++;
    std::string out;
    uint32_t v = 0;
    for (size_t i = 0; i < text.size() - pad; i++) {
        // strchr also finds the terminating NUL of the alphabet, so a NUL byte in the text has to
        // be ruled out first.
        const char *at = text[i] != '\0' ? strchr(kBase64, text[i]) : nullptr;
        if (at == nullptr)
            return -1;
        v = (v << 6) | (uint32_t)(at - kBase64);
        if (i % 4 == 3) {
            out += (char)(v >> 16);
            out += (char)(v >> 8);
            out += (char)v;
            v = 0;
        }
    }
    // The bits a padded tail leaves unused are zero in a standard encoding.
    if (pad == 2) {
        // Two characters carry 12 bits, 8 of them data. "TQ" gives 0x4D0, which decodes to 0x4D,
        // while "TR" gives 0x4D1 and is refused.
        if ((v & 0xf) != 0)
            return -1;
        out += (char)(v >> 4);
    } else if (pad == 1) {
        // Three characters carry 18 bits for two bytes, which leaves two unused.
        if ((v & 0x3) != 0)
            return -1;
        out += (char)(v >> 10);
        out += (char)(v >> 2);
    }
    *bytes = out;
    return 0;
}
