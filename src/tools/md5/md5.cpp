/*
 * Computes MD5 digests of memory or of a file and gives them as 32 lower-case hex digits. A
 * context passes through MD5Init, then MD5Update as often as needed, then MD5Final, which pads the
 * message, writes the digest and clears the context, so the next hash must begin with MD5Init.
 * MD5Update collects input into 64-byte blocks for MD5Transform. The file variant reads through
 * one static buffer, which its mutex guards.
 */
#include "tools/md5/md5.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"
#include "tools/byteorder/byteorder.h"

// One set bit followed by zeros. MD5Final takes 1 to 64 bytes of it, so 64 are enough.
const unsigned char PADDING[64] = {0x80};

// This buffer and md5_num belong to whoever holds s_md5_file_mutex.
static unsigned char md5_data[1024];
static unsigned int md5_num;
static pthread_mutex_t s_md5_file_mutex = PTHREAD_MUTEX_INITIALIZER;

#define F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
// n must be 1 to 31, as a shift by 32 is undefined; the rounds use 4 to 23.
#define ROTATE_LEFT(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
// Sums are meant to wrap at 32 bits. The calls rotate the roles of a, b, c and d instead of moving
// the values.
#define STEP(f, a, b, c, d, x, s, ac)              \
    do {                                           \
        (a) += f((b), (c), (d)) + (x) + (uint32_t)(ac); \
        (a) = ROTATE_LEFT((a), (s));               \
        (a) += (b);                                \
    } while (0)

void MD5Init(MD5_CTX *context)
{
    context->count[0] = 0;
    context->count[1] = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xefcdab89u;
    context->state[2] = 0x98badcfeu;
    context->state[3] = 0x10325476u;
    memset(context->buffer, 0, sizeof(context->buffer));
}

void MD5Update(MD5_CTX *context, const unsigned char *input, unsigned int inputlen)
{
    // count holds bits, so this is the number of bytes waiting in the buffer: after 70 bytes, 560
    // >> 3 = 70 and 70 & 63 = 6.
    unsigned int index = (context->count[0] >> 3) & 0x3F;
    uint32_t bits = (uint32_t)inputlen << 3;
    context->count[0] += bits;
    // A sum smaller than what was added has wrapped, so one is carried into the high word.
    if (context->count[0] < bits)
        context->count[1]++;
    // Adds the top three bits of the length, which the shift by 3 pushed out.
    context->count[1] += (uint32_t)inputlen >> 29;

    unsigned int partlen = 64 - index;
    unsigned int i = 0;
    if (inputlen >= partlen) {
        memcpy(&context->buffer[index], input, partlen);
        MD5Transform(context->state, context->buffer);
        // Continues while a whole block remains. With 6 bytes waiting and 130 new ones, 58 fill
        // the buffer, 64 are hashed straight from the input and 8 are kept for the next call.
        for (i = partlen; i + 63 < inputlen; i += 64)
            MD5Transform(context->state, &input[i]);
        index = 0;
    }
    if (inputlen > i)
        memcpy(&context->buffer[index], &input[i], inputlen - i);
}

void MD5Final(MD5_CTX *context, unsigned char digest[16])
{
    unsigned char bits[8];
    // Must be taken before padding, because MD5Update counts the padding bytes too.
    MD5Encode(bits, context->count, 8);
    // Pad to 56 mod 64, then the bit count.
    unsigned int index = (context->count[0] >> 3) & 0x3F;
    // With 3 bytes waiting, 53 are added to reach 56. With 60 waiting the count no longer fits, so
    // 60 more run on to 120, which is 56 in the next block.
    unsigned int padlen = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, PADDING, padlen);
    // These 8 bytes complete the last block, so state is final afterwards.
    MD5Update(context, bits, 8);
    MD5Encode(digest, context->state, 16);
    memset(context, 0, sizeof(*context));
}

// len counts bytes and must be a multiple of 4, one word for each four; the same holds for
// MD5Decode.
void MD5Encode(unsigned char *output, const uint32_t *input, unsigned int len)
{
    for (unsigned int i = 0, j = 0; j < len; i++, j += 4)
        LePutU32(output + j, input[i]);
}

void MD5Decode(uint32_t *output, const unsigned char *input, unsigned int len)
{
    for (unsigned int i = 0, j = 0; j < len; i++, j += 4)
        output[i] = LeGetU32(input + j);
}

void MD5Transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t x[16];
    MD5Decode(x, block, 64);

    // Round 1
    STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2
    STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3
    STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4
    STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

    // The state from before the block is added back in, which chains each block to those before
    // it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    memset(x, 0, sizeof(x));
}

static void DigestToHex(const unsigned char digest[16], char *out)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        // High half first: 0xa5 becomes "a5". out needs 33 bytes with the terminator.
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    out[32] = '\0';
}

int Compute_string_md5(const unsigned char *data, unsigned int len, char *out)
{
    MD5_CTX ctx;
    unsigned char digest[16];
    MD5Init(&ctx);
    // NULL data hashes as an empty message, whatever len says.
    if (data != NULL)
        MD5Update(&ctx, data, len);
    MD5Final(&ctx, digest);
    DigestToHex(digest, out);
    return 0;
}

// Fills md5_data up to 1024 bytes; a short count means end of file.
static ssize_t ReadBlock(int fd)
{
    md5_num = 0;
    while (md5_num < sizeof(md5_data)) {
        // read may deliver less than asked, so the loop goes on until the block is full or the
        // file ends.
        ssize_t n = read(fd, md5_data + md5_num, sizeof(md5_data) - md5_num);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        md5_num += (unsigned int)n;
    }
    return (ssize_t)md5_num;
}

int Compute_file_md5(const char *path, char *out)
{
    if (path == NULL || out == NULL)
        return -1;
    int fd = PlatOpen(path, O_RDONLY);
    if (fd < 0) {
        // printf may change errno, so it is kept for perror.
        int e = errno;
        printf("\nopen %s failed\n", path);
        errno = e;
        perror("open");
        return -1;
    }
    // Held for the whole file, since another caller's block would overwrite the shared buffer
    // between reads.
    pthread_mutex_lock(&s_md5_file_mutex);
    MD5_CTX ctx;
    unsigned char digest[16];
    int ret = 0;
    MD5Init(&ctx);
    for (;;) {
        ssize_t n = ReadBlock(fd);
        if (n < 0) {
            int e = errno;
            printf("\nread %s failed\n", path);
            errno = e;
            perror("read");
            ret = -1;
            break;
        }
        MD5Update(&ctx, md5_data, (unsigned int)n);
        // A file of exactly 2048 bytes gives two full blocks and then 0, and an update with 0
        // bytes leaves the hash as it was.
        if (n < (ssize_t)sizeof(md5_data))
            break;
    }
    close(fd);
    // Runs after a read error as well, to clear the context; out is then left untouched.
    MD5Final(&ctx, digest);
    if (ret == 0)
        DigestToHex(digest, out);
    memset(md5_data, 0, sizeof(md5_data));
    md5_num = 0;
    pthread_mutex_unlock(&s_md5_file_mutex);
    return ret;
}
