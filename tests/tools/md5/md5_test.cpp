/*
 * Checks the string, incremental and file forms of MD5 against published digests and the md5sum
 * tool. The incremental test feeds one text through MD5Init, MD5Update and MD5Final, in that
 * order, and formats the 16 raw bytes itself, while the other two forms write hex text. File tests
 * run in a scratch root, where the tested call takes the device path and md5sum the real one.
 */
#include "tools/md5/md5.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "support/shell.h"
#include "support/test_root.h"

struct Md5Case {
    const char *text;
    const char *digest;
};

// RFC 1321, appendix A.5.
static const Md5Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Suite)
{
    for (const Md5Case &c : kRfc1321) {
        char out[33];
        // Filled with x so that a digest left without its terminator would fail the string
        // comparison.
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(Compute_string_md5((const unsigned char *)c.text, (unsigned)strlen(c.text), out), 0);
        EXPECT_STREQ(out, c.digest) << '"' << c.text << '"';
    }
}

// Chunks that straddle the 64-byte blocks give the one-shot digest.
TEST(Md5, UpdateInChunksMatchesOneShot)
{
    const Md5Case &c = kRfc1321[6];
    // On the 80-character text, pieces of 63, 64 and 65 leave 17, 16 and 15 for a last, shorter
    // update.
    for (unsigned chunk : {1u, 7u, 63u, 64u, 65u}) {
        MD5_CTX ctx;
        unsigned char digest[16];
        MD5Init(&ctx);
        unsigned len = (unsigned)strlen(c.text);
        for (unsigned i = 0; i < len; i += chunk)
            MD5Update(&ctx, (const unsigned char *)c.text + i, len - i < chunk ? len - i : chunk);
        MD5Final(&ctx, digest);
        char hex[33];
        for (int i = 0; i < 16; i++)
            snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.digest) << "chunk " << chunk;
    }
}

class Md5File : public TestRoot {};

static std::string Md5sum(const std::string &real_path)
{
    return ShellOutput("md5sum '" + real_path + "'").substr(0, 32);
}

TEST_F(Md5File, MatchesMd5sumAroundTheReadBlock)
{
    for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 3000u}) {
        std::string data;
        // Without the shift term the pattern would repeat every 256 bytes, and the full 1024-byte
        // blocks of a file would all look alike.
        for (size_t i = 0; i < size; i++)
            data.push_back((char)((i * 31 + 7) ^ (i >> 8)));
        WriteFile("/userdata/upgrade/pkg.bin", data);
        std::string want = Md5sum(Real("/userdata/upgrade/pkg.bin"));
        ASSERT_EQ(want.size(), 32u);
        char out[33];
        ASSERT_EQ(Compute_file_md5("/userdata/upgrade/pkg.bin", out), 0);
        EXPECT_EQ(std::string(out), want) << size << " bytes";
    }
}

TEST_F(Md5File, MissingFileFails)
{
    char out[33] = "unchanged";
    EXPECT_EQ(Compute_file_md5("/userdata/upgrade/none.bin", out), -1);
    // A failed call leaves the caller's text as it was.
    EXPECT_STREQ(out, "unchanged");
}
