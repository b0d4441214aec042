/*
 * Forks the Python peer with its output on a pipe and builds one-shot helpers on that.
 * WebPeerStart and WebPeerFinish belong together: the second empties the pipe, closes it and reaps
 * the child. WebPeer splits its text into ops for one such run, and the get and post helpers go
 * through it, reading values back from the printed "seg:off=value" text.
 */
#include "support/web_peer.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/wait.h"

WebPeerProc WebPeerStart(const std::vector<std::string> &ops, bool with_stderr)
{
    const char *v = getenv("RECEIVER_IPC_KEY_OFFSET");
    int off = v != nullptr ? atoi(v) : 0;
    if (off == 0)
        return {-1, -1}; // never the unit's real keys
    // One "shm:sem" pair per segment, both moved by the same offset: with 100, 3456 and 3000
    // become "3556:3100".
    auto keys = [&](int shm, int sem) { return std::to_string(shm + off) + ":" + std::to_string(sem + off); };
    std::vector<std::string> args = {"/usr/bin/python3", std::string(TESTS_DIR) + "/common/sharedmemory/shm_peer.py",
                                     keys(3456, 3000), keys(2345, 2000), keys(4567, 4000)};
    args.insert(args.end(), ops.begin(), ops.end());
    // The pointers refer into the strings of args, so args must not change from here until execv.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, -1};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        if (with_stderr)
            dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held this write end open, its read would never reach the end of the output.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {-1, -1};
    }
    return {pid, fds[0]};
}

int WebPeerFinish(WebPeerProc p, std::string *out)
{
    if (p.pid < 0)
        return -1;
    char buf[512];
    ssize_t n;
    // Reading comes before waitpid: a child blocked on a full pipe would never exit.
    while ((n = read(p.out, buf, sizeof(buf))) > 0)
        out->append(buf, (size_t)n);
    close(p.out);
    int status = 0;
    waitpid(p.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string WebPeerRun(const std::vector<std::string> &ops, bool with_stderr)
{
    std::string out;
    EXPECT_EQ(WebPeerFinish(WebPeerStart(ops, with_stderr), &out), 0) << out;
    return out;
}

std::string WebPeer(const std::string &ops)
{
    std::vector<std::string> list;
    size_t start = 0;
    while (start < ops.size()) {
        size_t end = ops.find(' ', start);
        if (end == std::string::npos)
            end = ops.size();
        if (end > start)
            list.push_back(ops.substr(start, end - start));
        start = end + 1;
    }
    std::string out;
    WebPeerFinish(WebPeerStart(list, true), &out);
    return out;
}

std::string WebPeerGet(const std::string &seg, int off, const std::string &fmt)
{
    std::string out = WebPeer("get:" + seg + ":" + std::to_string(off) + ":" + fmt);
    std::string head = seg + ":" + std::to_string(off) + "=";
    // Error text shares this output, so anything not starting with the expected tag counts as a
    // failure.
    if (out.compare(0, head.size(), head) != 0)
        return "";
    out.erase(0, head.size());
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::vector<int> WebPeerSeries(const std::string &out, const std::string &seg, int off)
{
    std::vector<int> seen;
    const std::string tag = seg + ":" + std::to_string(off) + "=";
    // Only neighbouring repeats are dropped: 3, 3, 4, 3 gives 3, 4, 3.
    for (size_t at = 0; (at = out.find(tag, at)) != std::string::npos; at += tag.size()) {
        int v = atoi(out.c_str() + at + tag.size());
        if (seen.empty() || seen.back() != v)
            seen.push_back(v);
    }
    return seen;
}

void WebPeerPostOperation(int entry)
{
    WebPeer("set:mon:0:B:" + std::to_string(entry) + " set:mon:1:b:2");
}

std::string WebPeerRunOperation(int entry)
{
    WebPeerPostOperation(entry);
    std::string state;
    WaitUntil(
        [&] {
            state = WebPeerGet("mon", 1, "b");
            return state != "2";
        },
        10000);
    return state;
}
