#include "support/web_peer.h"

#include <stdio.h>
#include <stdlib.h>

std::string ShellOutput(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string WebPeer(const std::string &ops)
{
    const char *v = getenv("RECEIVER_IPC_KEY_OFFSET");
    int off = v != nullptr ? atoi(v) : 0;
    if (off == 0)
        return ""; // never the unit's real keys
    // Each op quoted: formats such as "<I" are not for the shell.
    std::string quoted;
    size_t start = 0;
    while (start < ops.size()) {
        size_t end = ops.find(' ', start);
        if (end == std::string::npos)
            end = ops.size();
        if (end > start)
            quoted += " '" + ops.substr(start, end - start) + "'";
        start = end + 1;
    }
    auto keys = [&](int shm, int sem) { return std::to_string(shm + off) + ":" + std::to_string(sem + off); };
    return ShellOutput(std::string("/usr/bin/python3 ") + TESTS_DIR + "/common/sharedmemory/shm_peer.py " +
                       keys(3456, 3000) + " " + keys(2345, 2000) + " " + keys(4567, 4000) + quoted + " 2>&1");
}

std::string WebPeerGet(const std::string &seg, int off, const std::string &fmt)
{
    std::string out = WebPeer("get:" + seg + ":" + std::to_string(off) + ":" + fmt);
    std::string head = seg + ":" + std::to_string(off) + "=";
    if (out.compare(0, head.size(), head) != 0)
        return "";
    out.erase(0, head.size());
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void WebPeerPostOperation(int entry)
{
    WebPeer("set:mon:0:B:" + std::to_string(entry) + " set:mon:1:b:2");
}
