#include <poll.h>
#include <unistd.h>

#include "platform/platform.h"
#include "simlib/layout.h"
#include "support/test_root.h"

namespace {

class GpioEdgeTest : public TestRoot {};

// A simulator's edge wakes the waiter, which then reads the new level; an
// edge nobody waits for is lost, as on the unit.
TEST_F(GpioEdgeTest, SimulatedEdgeWakesThePoller)
{
    ASSERT_EQ(LayOutDevice(), 0);
    ASSERT_EQ(SimGpioEdge(root_, 84, 0), 0); // nobody waits yet
    int fd = PlatGpioEdgeOpen(84);
    ASSERT_GE(fd, 0);
    struct pollfd p = {fd, PlatGpioEdgeEvents(), 0};
    EXPECT_EQ(poll(&p, 1, 50), 0);
    ASSERT_EQ(SimGpioEdge(root_, 84, 1), 0);
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    char value[16];
    ASSERT_GT(PlatGpioEdgeRead(fd, 84, value, sizeof(value)), 0);
    EXPECT_EQ(value[0], '1');
    p.revents = 0;
    EXPECT_EQ(poll(&p, 1, 50), 0); // the edge was taken
    close(fd);
}

} // namespace
