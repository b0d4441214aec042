// The host's screen, pointer and the harness FIFO of the platform layer.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "simlib/util.h"
#include "support/test_root.h"

namespace {

class ScreenPortTest : public TestRoot {};

TEST_F(ScreenPortTest, HarnessFilesArePlainNamesUnderHost)
{
    struct Case {
        const char *name;
        bool ok;
    } cases[] = {
        {"s.png", true}, {"tree.json", true}, {"..png", true}, {"", false}, {".", false},
        {"..", false},   {"a/b.png", false},  {"../x.png", false}, {"/tmp/x.png", false},
    };
    for (const Case &c : cases) {
        char out[4096];
        int rc = PlatUiFilePath(c.name, out, sizeof(out));
        EXPECT_EQ(rc == 0, c.ok) << c.name;
        if (rc == 0) {
            EXPECT_EQ(std::string(out), root_ + "/host/" + c.name);
        }
    }
}

// A person's "echo ... > cmd" arrives whole; the FIFO stays open between
// writers, so the reader never sees end of file.
TEST_F(ScreenPortTest, CommandFifoTakesLinesOfSeparateWriters)
{
    int fd = PlatUiCommandOpen();
    ASSERT_GE(fd, 0);
    std::string got;
    for (const char *line : {"tap 10 20", "shot s.png"}) {
        ASSERT_EQ(SimFifoSend(root_ + "/host/ui/cmd", line), 0);
        struct pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        char buf[64];
        ssize_t n = read(fd, buf, sizeof(buf));
        ASSERT_GT(n, 0);
        got.append(buf, (size_t)n);
        struct pollfd again = {fd, POLLIN, 0};
        EXPECT_EQ(poll(&again, 1, 0), 0); // no end of file after the writer closed
    }
    EXPECT_EQ(got, "tap 10 20\nshot s.png\n");
    close(fd);
}

TEST_F(ScreenPortTest, PortraitScreenAndLiveViewOnlyWhenAsked)
{
    PlatDisplay d;
    ASSERT_EQ(PlatDisplayOpen(&d), 0);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 360);
    EXPECT_GE(d.stride, d.width);
    char path[4096];
    EXPECT_EQ(PlatDisplayLivePath(path, sizeof(path)), -1);
    WriteFile("/host/ui/live", "");
    ASSERT_EQ(PlatDisplayLivePath(path, sizeof(path)), 0);
    EXPECT_EQ(std::string(path), root_ + "/host/ui/screen.png");
}

} // namespace
