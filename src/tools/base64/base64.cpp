/*
 * Converts between bytes and Base64 text by pushing a Base64 filter onto an OpenSSL memory BIO and
 * collecting the result in a heap buffer for the caller. Encoding writes through the filter into
 * memory; decoding reads through it from the caller's text. Both functions free their BIOs before
 * returning, so the result never points into OpenSSL's storage.
 */
#include "tools/base64/base64.h"

#include <stdlib.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

char *EncodeBase64(const unsigned char *data, int len)
{
    if (len < 0 || (data == NULL && len > 0))
        return NULL;
    BIO *b64 = BIO_new(BIO_f_base64());
    BIO *mem = BIO_new(BIO_s_mem());
    if (b64 == NULL || mem == NULL) {
        BIO_free(b64);
        BIO_free(mem);
        return NULL;
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO *chain = BIO_push(b64, mem);
    int done = 0;
    while (done < len) {
        int n = BIO_write(chain, data + done, len - done);
        if (n <= 0)
            break;
        done += n;
    }
    char *out = NULL;
    // The flush writes out the last partial group with its padding: the single byte "A" becomes
    // "QQ==" only here.
    if (done == len && BIO_flush(chain) == 1) {
        BUF_MEM *bm = NULL;
        BIO_get_mem_ptr(mem, &bm);
        size_t n = bm != NULL ? bm->length : 0;
        out = (char *)malloc(n + 1);
        if (out != NULL) {
            if (n > 0)
                memcpy(out, bm->data, n);
            out[n] = '\0';
        }
    }
    BIO_free_all(chain);
    return out;
}

unsigned char *DecodeBase64(const char *text, int len, int *outlen)
{
    // The -1 stands until decoding has run, so it remains after a negative len or a failed
    // allocation.
    if (outlen != NULL)
        *outlen = -1;
    if (len < 0)
        return NULL;
    // One byte beyond the input so decoded text always ends in NUL.
    unsigned char *out = (unsigned char *)calloc((size_t)len + 1, 1);
    if (out == NULL || text == NULL || len == 0) {
        if (out != NULL && outlen != NULL)
            *outlen = 0;
        return out;
    }
    BIO *b64 = BIO_new(BIO_f_base64());
    BIO *mem = BIO_new_mem_buf(text, len);
    if (b64 == NULL || mem == NULL) {
        BIO_free(b64);
        BIO_free(mem);
        return out;
    }
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO *chain = BIO_push(b64, mem);
    int total = 0;
    int n = 0;
    while (total < len && (n = BIO_read(chain, out + total, len - total)) > 0)
        total += n;
    BIO_free_all(chain);
    if (outlen != NULL)
        *outlen = n < 0 ? n : total; // a bad character fails the whole text
    return out;
}
