/*
 * Turns the bytes the encoders produce into text and strings that a test can compare. Queued
 * replies are drained into strings, while frame streams are written to files in the caller's
 * folder and run through a Python script or convbin. Nothing is asserted here: a bad frame or a
 * failed Python run shows up in the returned text.
 */
#include "common/message/frame_check.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "module/bt/bt.h"
#include "support/shell.h"
#include "tools/msg_process/msg_process.h"

std::vector<std::string> DrainReplies()
{
    std::vector<std::string> out;
    if (WifiBtQueue() == nullptr)
        return out;
    // An element taken from the queue belongs to this loop, which frees it after copying. One
    // without data still yields an empty string, so the number of pieces stays right.
    while (tmsg_element *e = get_msg_from_buffer_timeout(WifiBtQueue(), 0)) {
        out.emplace_back(e->dt != nullptr ? std::string(e->dt, (size_t)e->dt_len) : std::string());
        free_tmsg_element(e);
    }
    return out;
}

std::string RawBytes(const void *p, int n)
{
    return std::string((const char *)p, (size_t)n);
}

static void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// zlib inverts the CRC's start value and result by itself; starting from 0xFFFFFFFF and inverting
// the result again cancels both, which leaves a CRC that starts at 0. With a 28-byte header and a
// 1-byte payload it is read at offset 29 and the next frame starts at 33.
static const char kWalk[] = R"(import sys, struct, zlib
d = open(sys.argv[1], 'rb').read()
i = 0
while i < len(d):
    if d[i:i+3] not in (b'\xaa\x44\x12', b'\xbb\x33\x12') or i + 28 > len(d):
        print('junk', i)
        break
    hl = d[i+3]
    mid, = struct.unpack_from('<H', d, i + 4)
    n, = struct.unpack_from('<H', d, i + 8)
    end = i + hl + n
    if end + 4 > len(d):
        print('junk', i)
        break
    crc, = struct.unpack_from('<I', d, end)
    ok = (zlib.crc32(d[i:end], 0xFFFFFFFF) ^ 0xFFFFFFFF) == crc
    print(mid, end + 4 - i, 'ok' if ok else 'bad')
    i = end + 4
)";

std::string PythonFrameWalk(const std::string &dir, const std::string &stream)
{
    WriteFile(dir + "/walk.py", kWalk);
    WriteFile(dir + "/frames.bin", stream);
    std::string cmd = "/usr/bin/python3 '" + dir + "/walk.py' '" + dir + "/frames.bin'";
    int status;
    std::string out = ShellOutput(cmd, &status);
    // The extra line makes sure that a crashed script cannot match an expected list.
    if (status != 0)
        out += "python failed\n";
    return out;
}

std::string ConvbinTrace(const std::string &dir, const std::string &stream)
{
    WriteFile(dir + "/frames.oem", stream);
    // convbin writes convbin.trace into its working folder; its own exit
    // status (it may crash after decoding when no observation came) is not
    // what is checked here.
    std::string cmd = "cd '" + dir + "' && (convbin -r nov -trace 3 -d '" + dir + "' frames.oem >/dev/null 2>&1; true) 2>/dev/null";
    ShellOutput(cmd);
    std::ifstream t(dir + "/convbin.trace");
    std::stringstream ss;
    ss << t.rdbuf();
    return ss.str();
}
