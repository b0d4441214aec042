/*
 * Drives a pseudo-terminal through a symlink under the test root, the way a program opens a serial
 * port by its device path. The first test sends every byte value both ways, then closes and
 * reopens the slave end; the second covers paths the link call refuses.
 */
#include "simlib/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_root.h"

class SimPtyTest : public TestRoot {};

static std::string AllBytes()
{
    std::string s;
    // The counter is an int because an 8-bit one would never reach 256.
    for (int i = 0; i < 256; i++)
        s += (char)i;
    return s;
}

TEST_F(SimPtyTest, RawRoundTripThroughLink)
{
    SimPty pty;
    ASSERT_EQ(SimPtyOpen(&pty), 0);
    MakeDirs("/dev");
    ASSERT_EQ(symlink("/dev/pts/no-such-pty", Real("/dev/ttyS1").c_str()), 0); // stale
    ASSERT_EQ(SimPtyLink(pty, root_, "/dev/ttyS1"), 0);
    char target[PATH_MAX] = {0};
    // readlink adds no terminator; the zeroed last byte supplies it.
    ASSERT_GT(readlink(Real("/dev/ttyS1").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_EQ(std::string(target), pty.slave_path);

    int fd = open(Real("/dev/ttyS1").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const std::string all = AllBytes();
    // 0xff occurs only at the end of the 256 bytes, so waiting for it collects them all.
    const std::string last(1, '\xff');

    ASSERT_EQ(SimWriteAll(pty.master, all.data(), all.size()), 0);
    EXPECT_EQ(SimReadUntil(fd, last, 2000), all);
    EXPECT_EQ(SimReadFor(pty.master, 200), ""); // nothing echoed

    ASSERT_EQ(SimWriteAll(fd, all.data(), all.size()), 0);
    EXPECT_EQ(SimReadUntil(pty.master, last, 2000), all);
    EXPECT_EQ(SimReadFor(fd, 200), "");

    // The receiver closing its end leaves the master quiet, not hung up.
    close(fd);
    struct pollfd pfd = {pty.master, POLLIN, 0};
    // poll reports a hang-up even when only POLLIN is requested, so 0 rules that out too.
    EXPECT_EQ(poll(&pfd, 1, 100), 0);

    fd = open(Real("/dev/ttyS1").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(SimWriteAll(fd, "abc\r\ndef", 8), 0);
    // The read must stop right after the delimiter and leave "def" for the next one.
    EXPECT_EQ(SimReadUntil(pty.master, "\r\n", 2000), "abc\r\n");
    EXPECT_EQ(SimReadFor(pty.master, 200), "def");
    EXPECT_EQ(SimReadUntil(pty.master, "\r\n", 100), ""); // time-out with nothing
    close(fd);
    SimPtyClose(&pty);
    EXPECT_EQ(pty.master, -1);
}

TEST_F(SimPtyTest, LinkRefusesAFolder)
{
    SimPty pty;
    ASSERT_EQ(SimPtyOpen(&pty), 0);
    MakeDirs("/dev/ttyS2");
    EXPECT_EQ(SimPtyLink(pty, root_, "/dev/ttyS2"), -1);
    EXPECT_EQ(SimPtyLink(pty, root_, "dev/ttyS3"), -1);
    SimPtyClose(&pty);
}
