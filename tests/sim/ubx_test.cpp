// UBX frames against the protocol's published example and their layout.
#include <gtest/gtest.h>

#include <string.h>

#include "simlib/ubx.h"

TEST(UbxTest, FramesAsTheProtocolLaysThemOut)
{
    // ACK-ACK of CFG-PRT, the checksum the protocol description shows.
    EXPECT_EQ(UbxFrame(0x05, 0x01, std::string("\x06\x01", 2)), std::string("\xB5\x62\x05\x01\x02\x00\x06\x01\x0F\x38", 10));
    std::string s = UbxRxmSfrbx(UBX_GNSS_GLONASS, 3, 0, 12, {0x01020304u, 0xA0B0C0D0u});
    ASSERT_EQ(s.size(), 6u + 8u + 8u + 2u);
    EXPECT_EQ(s.substr(2, 4), std::string("\x02\x13\x10\x00", 4));
    EXPECT_EQ(s.substr(6, 8), std::string("\x06\x03\x00\x0C\x02\x00\x02\x00", 8));
    EXPECT_EQ(s.substr(14, 8), std::string("\x04\x03\x02\x01\xD0\xC0\xB0\xA0", 8));
    std::string r = UbxRxmRawx(515190.5, 1562, 15);
    ASSERT_EQ(r.size(), 6u + 16u + 2u);
    double tow;
    memcpy(&tow, r.data() + 6, 8);
    EXPECT_EQ(tow, 515190.5);
    EXPECT_EQ(r.substr(14, 4), std::string("\x1A\x06\x0F\x00", 4));
}
