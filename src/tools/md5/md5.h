// MD5 message digest (RFC 1321) and the hex digests of texts and files.
#ifndef TOOLS_MD5_MD5_H
#define TOOLS_MD5_MD5_H

#include <stdint.h>

// Named as in RFC 1321; do not include <openssl/md5.h> next to this header.
typedef struct {
    uint32_t count[2];      // message length in bits, low word first
    uint32_t state[4];      // A, B, C, D
    unsigned char buffer[64];
} MD5_CTX;

extern const unsigned char PADDING[64];

void MD5Init(MD5_CTX *context);
void MD5Update(MD5_CTX *context, const unsigned char *input, unsigned int inputlen);
void MD5Final(MD5_CTX *context, unsigned char digest[16]);
void MD5Transform(uint32_t state[4], const unsigned char block[64]);
void MD5Encode(unsigned char *output, const uint32_t *input, unsigned int len);
void MD5Decode(uint32_t *output, const unsigned char *input, unsigned int len);

// 32 lower-case hex characters and a NUL into out (33 bytes); 0.
int Compute_string_md5(const unsigned char *data, unsigned int len, char *out);
// Same for a whole file at a unit path; 0, or -1 when it cannot be read.
// Uses a static buffer: one caller at a time (serialised inside).
int Compute_file_md5(const char *path, char *out);

#endif
