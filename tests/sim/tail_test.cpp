// Following a log that its writer moves aside when full.
#include "simlib/tail.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include "simlib/util.h"
#include "support/test_root.h"

namespace {

class TailTest : public TestRoot {
protected:
    void Append(const std::string &path, const std::string &text)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
        close(fd);
    }
    // Waits for the tail's next event; true when one concerned it.
    bool Event(int ifd, SimTail *t)
    {
        struct pollfd p = {ifd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1)
            return false;
        struct Ctx {
            SimTail *t;
            int ifd;
            bool hit;
        } c = {t, ifd, false};
        SimInotifyDrain(
            ifd, [](const struct inotify_event *ev, void *ctx) {
                Ctx *c = (Ctx *)ctx;
                c->hit = SimTailEvent(c->t, c->ifd, ev) || c->hit;
            },
            &c);
        return c.hit;
    }
};

TEST_F(TailTest, NoLineLostWhenTheLogMovesAside)
{
    const std::string log = root_ + "/outputs.log";
    int ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(ifd, 0);
    SimTail t;
    ASSERT_EQ(SimTailOpen(&t, log, ifd), 0);
    std::vector<std::string> lines;
    SimTailRead(&t, &lines); // not there yet
    EXPECT_TRUE(lines.empty());
    Append(log, "1\n2\n3");
    ASSERT_TRUE(Event(ifd, &t));
    SimTailRead(&t, &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "2"})); // 3 is not complete yet
    // The writer ends its line, moves the log aside and starts a new one.
    Append(log, "\n4\n");
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    Append(log, "5\n");
    ASSERT_TRUE(Event(ifd, &t));
    SimTailRead(&t, &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    // Further appends reach the follower of the new file.
    Append(log, "6\n");
    ASSERT_TRUE(Event(ifd, &t));
    SimTailRead(&t, &lines);
    EXPECT_EQ(lines.back(), "6");
    // Another file in the folder is no event of the tail.
    Append(root_ + "/other.log", "x\n");
    EXPECT_FALSE(Event(ifd, &t));
    // Emptied in place: read again from its start.
    ASSERT_EQ(truncate(log.c_str(), 0), 0);
    Append(log, "7\n");
    SimTailRead(&t, &lines);
    EXPECT_EQ(lines.back(), "7");
    EXPECT_EQ(lines.size(), 7u);
    SimTailClose(&t);
    close(ifd);
}

} // namespace
