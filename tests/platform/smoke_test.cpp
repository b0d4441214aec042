/*
 * Checks that a unit path resolves below the test's root.
 */
#include "support/test_root.h"
#include "platform/platform.h"
#include "platform/host/host.h"

class PlatformTest : public TestRoot {};
TEST_F(PlatformTest, MapsUnderRoot)
{
    EXPECT_EQ(PlatPathStr("/app/x"), root_ + "/app/x");
}
