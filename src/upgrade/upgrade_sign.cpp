/*
 * Decides which files of an upgrade folder may be used, from a signed list kept in the folder
 * itself. UpgradeManifestLoad comes first: it reads the list and its signature, checks the
 * signature over the raw bytes and then parses them into the caller's UpgradeManifest. The other
 * two public functions work from that filled struct, one hashing a named file, the other deleting
 * what is not listed. The text and key buffers are static, so loading runs under one lock.
 */
#include "upgrade/upgrade_sign.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/storage/storage.h"
#include "platform/platform.h"
#include "tools/log/log.h"

#define SIGN_MANIFEST_MAX (64 * 1024)
#define SIGN_KEYS_MAX (64 * 1024)
#define SIGN_LEN 64

// A regular file (no link followed) of dir, or the unit path itself when dir
// is NULL, read whole into buf; its length, or -1 when it is missing, not
// regular or longer than len.
static long SignReadFile(const char *dir, const char *name, unsigned char *buf, size_t len)
{
    char path[512];
    int n = dir != NULL ? snprintf(path, sizeof(path), "%s/%s", dir, name) : snprintf(path, sizeof(path), "%s", name);
    if (n < 0 || (size_t)n >= sizeof(path))
        return -1;
    int fd = PlatOpen(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    long got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size <= len) {
        got = 0;
        ssize_t r;
        while ((size_t)got < len && (r = read(fd, buf + got, len - (size_t)got)) > 0)
            got += r;
        // A read error or a file that shrank leaves got short of the stated size; a partial buffer
        // is reported as -1.
        if (got != st.st_size)
            got = -1;
    }
    close(fd);
    return got;
}

// 1 when one of the trusted Ed25519 keys verifies sig over data. Called
// under the manifest lock, which also guards the key buffer.
static int SignVerify(const unsigned char *data, size_t len, const unsigned char *sig)
{
    static unsigned char keys[SIGN_KEYS_MAX];
    long klen = SignReadFile(NULL, UPGRADE_KEYS_FILE, keys, sizeof(keys));
    int ok = 0;
    BIO *bio = klen > 0 ? BIO_new_mem_buf(keys, (int)klen) : NULL;
    EVP_PKEY *key;
    // Each turn takes the next public key of the PEM text; NULL ends the loop at the end of the
    // text or at a block that cannot be parsed.
    while (!ok && bio != NULL && (key = PEM_read_bio_PUBKEY(bio, NULL, NULL, NULL)) != NULL) {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        // Ed25519 does its own hashing, hence the NULL digest and the single call over the whole
        // text. Keys of another type are passed over.
        if (ctx != NULL && EVP_PKEY_id(key) == EVP_PKEY_ED25519 &&
            EVP_DigestVerifyInit(ctx, NULL, NULL, NULL, key) == 1 &&
            EVP_DigestVerify(ctx, sig, SIGN_LEN, data, len) == 1)
            ok = 1;
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
    }
    BIO_free(bio);
    if (klen <= 0)
        LogWrite(LOG_INFO, "no trusted upgrade key\r\n");
    return ok;
}

// Lower case is required because SignFileDigest prints lower case and the two are compared with
// strcmp; the length of 64 also makes the copy fit the 65-byte field.
static int SignIsDigest(const char *s)
{
    if (strlen(s) != 64)
        return 0;
    for (const char *p = s; *p; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return 0;
    return 1;
}

// Keeps a listed name to a single path component that fits its field: 127 characters go in with
// the terminator, 128 are refused.
static int SignPlainName(const char *s)
{
    size_t len = strlen(s);
    if (len == 0 || len >= sizeof(((UpgradeManifest *)0)->name[0]) || strcmp(s, ".") == 0 || strcmp(s, "..") == 0)
        return 0;
    return strchr(s, '/') == NULL && strchr(s, '\\') == NULL;
}

// Entries are copied as they pass, so m may be partly filled on -1; UpgradeManifestLoad clears it
// then. A 33rd entry fails the whole list. An empty "files" object gives 0 with no names.
static int SignParse(const char *text, UpgradeManifest *m)
{
    cJSON *root = cJSON_Parse(text);
    cJSON *files = cJSON_GetObjectItemCaseSensitive(root, "files");
    int rc = cJSON_IsObject(files) ? 0 : -1;
    m->count = 0;
    const cJSON *item;
    cJSON_ArrayForEach(item, files) {
        if (rc != 0 || m->count >= UPGRADE_MANIFEST_MAX || !cJSON_IsString(item) || !SignPlainName(item->string) ||
            !SignIsDigest(item->valuestring)) {
            rc = -1;
            break;
        }
        strcpy(m->name[m->count], item->string);
        strcpy(m->sha256[m->count], item->valuestring);
        m->count++;
    }
    cJSON_Delete(root);
    return rc;
}

int UpgradeManifestLoad(const char *dir, UpgradeManifest *m)
{
    static unsigned char text[SIGN_MANIFEST_MAX + 1];
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    unsigned char sig[SIGN_LEN + 1];
    memset(m, 0, sizeof(*m));
    pthread_mutex_lock(&lock);
    long len = SignReadFile(dir, UPGRADE_MANIFEST_NAME, text, SIGN_MANIFEST_MAX);
    long slen = SignReadFile(dir, UPGRADE_MANIFEST_SIG, sig, sizeof(sig));
    int rc = -1;
    if (len < 0 || slen != SIGN_LEN) {
        LogWrite(LOG_INFO, "upgrade manifest or signature missing in %s\r\n", dir);
    } else if (!SignVerify(text, (size_t)len, sig)) {
        LogWrite(LOG_INFO, "upgrade manifest of %s: signature not trusted\r\n", dir);
    } else {
        // SignReadFile adds no terminator; the spare byte holds it even for a full 65536-byte
        // manifest, where it lands at index 65536.
        text[len] = '\0';
        rc = SignParse((const char *)text, m);
        if (rc != 0)
            LogWrite(LOG_INFO, "upgrade manifest of %s malformed\r\n", dir);
    }
    pthread_mutex_unlock(&lock);
    if (rc != 0)
        memset(m, 0, sizeof(*m));
    return rc;
}

static int SignListed(const UpgradeManifest *m, const char *name)
{
    for (int i = 0; i < m->count; i++)
        if (strcmp(m->name[i], name) == 0)
            return i;
    return -1;
}

// SHA-256 of a regular file (no link followed) as 64 lower-case hex.
static int SignFileDigest(const char *dir, const char *name, char out[65])
{
    char path[512];
    int n = snprintf(path, sizeof(path), "%s/%s", dir, name);
    if (n < 0 || (size_t)n >= sizeof(path))
        return -1;
    int fd = PlatOpen(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    int rc = ctx != NULL && EVP_DigestInit_ex(ctx, EVP_sha256(), NULL) == 1 ? 0 : -1;
    unsigned char buf[65536];
    ssize_t r = 0;
    while (rc == 0 && (r = read(fd, buf, sizeof(buf))) > 0)
        if (EVP_DigestUpdate(ctx, buf, (size_t)r) != 1)
            rc = -1;
    unsigned char md[32];
    unsigned int mdlen = 0;
    // r keeps the last read's result: 0 is the end of the file, below 0 an error, which must not
    // pass as the digest of a shorter file.
    if (rc == 0 && (r < 0 || EVP_DigestFinal_ex(ctx, md, &mdlen) != 1 || mdlen != sizeof(md)))
        rc = -1;
    EVP_MD_CTX_free(ctx);
    close(fd);
    // Each step writes two digits and a terminator that the next step overwrites: byte 31 fills
    // places 62 and 63 and ends the string at 64.
    for (unsigned i = 0; rc == 0 && i < sizeof(md); i++)
        snprintf(out + 2 * i, 3, "%02x", md[i]);
    return rc;
}

int UpgradeManifestCheckFile(const UpgradeManifest *m, const char *dir, const char *name)
{
    int i = SignListed(m, name);
    char digest[65];
    if (i < 0) {
        LogWrite(LOG_INFO, "upgrade file %s not in the manifest\r\n", name);
        return -1;
    }
    if (SignFileDigest(dir, name, digest) != 0 || strcmp(digest, m->sha256[i]) != 0) {
        LogWrite(LOG_INFO, "upgrade file %s does not match the manifest\r\n", name);
        return -1;
    }
    return 0;
}

int UpgradeManifestPrune(const UpgradeManifest *m, const char *dir)
{
    int dfd = RecordOpenDir(dir);
    // On success the stream owns dfd and closedir closes it; a separate close is due when
    // fdopendir fails.
    DIR *d = dfd >= 0 ? fdopendir(dfd) : NULL;
    if (d == NULL) {
        if (dfd >= 0)
            close(dfd);
        return -1;
    }
    int rc = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 ||
            strcmp(e->d_name, UPGRADE_MANIFEST_NAME) == 0 || strcmp(e->d_name, UPGRADE_MANIFEST_SIG) == 0 ||
            SignListed(m, e->d_name) >= 0)
            continue;
        // A failed removal is noted in rc and the sweep goes on, so one stubborn entry does not
        // keep the others.
        if (RecordRemoveAt(dirfd(d), e->d_name) != 0)
            rc = -1;
    }
    closedir(d);
    return rc;
}
