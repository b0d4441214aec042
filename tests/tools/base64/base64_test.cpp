/*
 * Checks the encoder and decoder against published vectors, a long binary round trip, a fixed long
 * encoding and malformed text. Both return a buffer the caller frees.
 */
#include "tools/base64/base64.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

struct B64Case {
    const char *plain;
    const char *coded;
};

// RFC 4648, section 10.
static const B64Case kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsBothWays)
{
    for (const B64Case &c : kRfc4648) {
        char *enc = EncodeBase64((const unsigned char *)c.plain, (int)strlen(c.plain));
        ASSERT_NE(enc, nullptr);
        EXPECT_STREQ(enc, c.coded) << c.plain;
        free(enc);

        // A value no decode should leave, so that even the empty text must have its length stored.
        int n = -5;
        unsigned char *dec = DecodeBase64(c.coded, (int)strlen(c.coded), &n);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(n, (int)strlen(c.plain)) << c.coded;
        // This comparison also needs a null byte after the decoded data.
        EXPECT_STREQ((const char *)dec, c.plain) << c.coded;
        free(dec);
    }
}

TEST(Base64, LongBinaryRoundTripsOnOneLine)
{
    std::string data;
    // The i / 256 term shifts the pattern in each block of 256; zero bytes occur, hence memcmp and
    // not a string comparison below.
    for (int i = 0; i < 5000; i++)
        data.push_back((char)(i * 7 + i / 256));
    char *enc = EncodeBase64((const unsigned char *)data.data(), (int)data.size());
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(strchr(enc, '\n'), nullptr);
    // Padded groups of four: 5000 bytes make 1667 groups, 6668 characters.
    EXPECT_EQ(strlen(enc), (data.size() + 2) / 3 * 4);

    int n = 0;
    unsigned char *dec = DecodeBase64(enc, (int)strlen(enc), &n);
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(n, (int)data.size());
    EXPECT_EQ(memcmp(dec, data.data(), data.size()), 0);
    free(dec);
    free(enc);
}

TEST(Base64, OverFortyEightBytesMatchesBase64Tool)
{
    // 61 bytes: twenty full groups and one byte over, hence the "==" at the end.
    const char *text = "0123456789012345678901234567890123456789012345678901234567890";
    char *enc = EncodeBase64((const unsigned char *)text, (int)strlen(text));
    ASSERT_NE(enc, nullptr);
    EXPECT_STREQ(enc, "MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw"
                 "MTIzNDU2Nzg5MA==");
    free(enc);
}

TEST(Base64, BadTextDecodesToNothing)
{
    for (const char *bad : {"Zm9v!!!!", "@@@@"}) {
        int n = 99;
        unsigned char *dec = DecodeBase64(bad, (int)strlen(bad), &n);
        ASSERT_NE(dec, nullptr);
        // Refused text still yields a buffer to free; the length alone tells, and 99 must not
        // survive.
        EXPECT_LE(n, 0) << bad;
        free(dec);
    }
}
