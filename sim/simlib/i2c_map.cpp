/*
 * Keeps a device's registers in a 256-byte file, with a write log beside it. Creation and updates
 * both change the map under an exclusive flock; an update passes a copy through the caller's
 * function and stores only the differences. Parsing a log line touches no file.
 */
#include "simlib/i2c_map.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "simlib/util.h"

std::string SimI2cMapPath(const std::string &root, const char *bus, int addr)
{
    char name[8];
    // Seven address bits always give two hex digits, so 0x8c and 0x0c both name "0x0c".
    snprintf(name, sizeof(name), "0x%02x", addr & 0x7f);
    return root + "/host/i2c/" + bus + "/" + name;
}

std::string SimI2cLogPath(const std::string &root, const char *bus, int addr)
{
    return SimI2cMapPath(root, bus, addr) + ".log";
}

static int Lock(int fd, int how)
{
    // A signal can interrupt the wait for the lock; only other errors give up.
    while (flock(fd, how) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

int SimI2cMapCreate(const std::string &path, const uint8_t regs[SIM_I2C_REGS])
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || SimMakeDirs(path.substr(0, slash)) != 0)
        return -1;
    // No O_TRUNC: the file would be emptied before the lock is held.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int rc = Lock(fd, LOCK_EX) == 0 && pwrite(fd, regs, SIM_I2C_REGS, 0) == SIM_I2C_REGS &&
                     ftruncate(fd, SIM_I2C_REGS) == 0
                 ? 0
                 : -1;
    // Closing the descriptor also releases the flock.
    close(fd);
    if (rc == 0)
        rc = SimWriteFile(path + ".log", "");
    unlink((path + ".log.1").c_str());
    return rc;
}

void SimI2cMapRemove(const std::string &path)
{
    unlink(path.c_str());
    unlink((path + ".log").c_str());
    unlink((path + ".log.1").c_str());
}

int SimI2cMapUpdate(int fd, SimI2cEdit fn, void *ctx)
{
    uint8_t before[SIM_I2C_REGS], regs[SIM_I2C_REGS];
    if (fd < 0 || Lock(fd, LOCK_EX) != 0)
        return -1;
    // Registers past the end of a short file count as 0.
    memset(before, 0, sizeof(before));
    int rc = pread(fd, before, sizeof(before), 0) >= 0 ? 0 : -1;
    if (rc == 0) {
        memcpy(regs, before, sizeof(regs));
        // fn runs with the lock held, so locking this map through another open would block
        // forever.
        fn(regs, ctx);
        // Runs of changed bytes, each one write.
        for (int k = 0; k < SIM_I2C_REGS && rc == 0;) {
            if (regs[k] == before[k]) {
                k++;
                continue;
            }
            int end = k;
            while (end < SIM_I2C_REGS && regs[end] != before[end])
                end++;
            // Changes in registers 3, 4 and 9 give two writes: two bytes at offset 3, one at 9.
            if (pwrite(fd, regs + k, (size_t)(end - k), k) != end - k)
                rc = -1;
            k = end;
        }
    }
    Lock(fd, LOCK_UN);
    return rc;
}

bool SimI2cParseWrite(const std::string &line, int *reg, uint8_t *bytes, int *count, int max)
{
    const char *p = line.c_str();
    char *end;
    // The time only has to be there; its value is dropped.
    strtoull(p, &end, 10);
    if (end == p || strncmp(end, " W 0x", 5) != 0)
        return false;
    p = end + 5;
    long r = strtol(p, &end, 16);
    if (end == p || r < 0 || r > 0xff)
        return false;
    *reg = (int)r;
    *count = 0;
    // "120 W 0x31 08" gives register 0x31 and one byte, 8; bytes beyond max are ignored.
    for (p = end; *p == ' ' && *count < max; p = end) {
        long b = strtol(p + 1, &end, 16);
        if (end == p + 1 || b < 0 || b > 0xff)
            return false;
        bytes[(*count)++] = (uint8_t)b;
    }
    return true;
}
