/*
 * Helps tests that run rover programs: one part polls a loopback port until a server answers, the
 * other takes RTCM 3 reports out of gpsd's JSON and checks them against raw frames. The JSON is
 * searched as text, so it relies on the class member coming first and on one report per line.
 */
#include "support/rover_tools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "simlib/util.h"

static struct sockaddr_in Loopback(int port)
{
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
}

bool TcpListening(int port, int ms)
{
    uint64_t end = SimNowMs() + (uint64_t)ms;
    for (;;) {
        // Each try needs a fresh socket, since one whose connect failed cannot be reused portably.
        // The deadline is checked after the try, so even ms 0 makes one.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = Loopback(port);
        int rc = fd >= 0 ? connect(fd, (struct sockaddr *)&a, sizeof(a)) : -1;
        if (fd >= 0)
            close(fd);
        if (rc == 0)
            return true;
        if (SimNowMs() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<GpsdFrame> GpsdRtcm3(const std::string &json)
{
    std::vector<GpsdFrame> out;
    size_t at = 0;
    while ((at = json.find("{\"class\":\"RTCM3\"", at)) != std::string::npos) {
        size_t end = json.find('\n', at);
        if (end == std::string::npos)
            break;
        std::string line = json.substr(at, end - at);
        GpsdFrame f;
        size_t t = line.find("\"type\":"), l = line.find("\"length\":"), d = line.find("\"data\":[");
        f.type = t != std::string::npos ? atoi(line.c_str() + t + 7) : -1;
        f.length = l != std::string::npos ? atoi(line.c_str() + l + 9) : -1;
        // Stops at each quoted hex number and appends one byte; without a data member the loop
        // never runs.
        for (size_t x = d; x != std::string::npos && (x = line.find("\"0x", x + 1)) != std::string::npos;)
            f.data += (char)strtoul(line.c_str() + x + 1, nullptr, 16);
        out.push_back(f);
        at = end;
    }
    return out;
}

bool GpsdSameFrame(const std::string &frame, const GpsdFrame &f)
{
    // The least that holds a 3-byte header, the two bytes with the message number and a 3-byte
    // CRC.
    if (frame.size() < 8)
        return false;
    std::string body = frame.substr(3, frame.size() - 6);
    // The number is the body's first 12 bits: 0x3E 0xD0 gives 992 + 13 = 1005.
    int type = (uint8_t)body[0] << 4 | (uint8_t)body[1] >> 4;
    return f.type == type && f.length == (int)body.size() && (f.data.empty() || f.data == body);
}
