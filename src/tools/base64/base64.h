// Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#ifndef TOOLS_BASE64_BASE64_H
#define TOOLS_BASE64_BASE64_H

// New NUL-terminated text the caller frees; NULL when out of memory or on a
// negative length.
char *EncodeBase64(const unsigned char *data, int len);
// New zero-filled buffer of len + 1 bytes the caller frees, holding the
// decoded bytes (so decoded text is always NUL-terminated); *outlen gets the
// number of decoded bytes, 0 or less on failure. NULL only when the buffer
// cannot be had.
unsigned char *DecodeBase64(const char *text, int len, int *outlen);

#endif
