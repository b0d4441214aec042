// The module status word: pending in the low byte, done in the high byte.
#include "upgrade/bt_upgrade.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateInfor, PendingThenDoneMovesTheBit)
{
    uint16_t start = getUpdateInfor();
    setUpdateInfor(GNSS_INFO | OS_INFO, 0);
    EXPECT_EQ(getUpdateInfor() & 0xFF, (start | GNSS_INFO | OS_INFO) & 0xFF);
    setUpdateInfor(GNSS_INFO, 1);
    EXPECT_EQ(getUpdateInfor() & GNSS_INFO, 0);
    EXPECT_EQ(getUpdateInfor() >> 8 & GNSS_INFO, GNSS_INFO);
    EXPECT_EQ(getUpdateInfor() & OS_INFO, OS_INFO);
    uint16_t before = getUpdateInfor();
    setUpdateInfor(LCD_INFO, 2); // no such mode
    EXPECT_EQ(getUpdateInfor(), before);
}

} // namespace
