/*
 * Shared helpers for the command code: cutting and converting text, replacing files durably, and
 * running programs with their failures logged. The text functions mostly work in place, so fields
 * and parameters are pointers into the caller's buffer and live only as long as it does.
 * SafeWriteFile builds on WriteAll and SyncFolderOf, and SystemCallArgs collects its arguments for
 * SystemCallExe.
 */
#include "analysis/symbolanalysis/symbolanalysis.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "tools/log/log.h"

#define SYSCALL_MAX_ARGS 64

int Split(char *text, const char *sep, char **fields, int cap, int *count)
{
    if (text == NULL || sep == NULL || *text == '\0' || *sep == '\0' || fields == NULL ||
        count == NULL || cap <= 0)
        return -1;
    int n = 0;
    char *rest = text;
    // Stops one slot early so that the last one can take the unsplit remainder: with cap 8, seven
    // fields are cut and the eighth holds all the rest. Any character of sep separates, and
    // neighbouring separators give empty fields.
    while (rest != NULL && n < cap - 1)
        fields[n++] = strsep(&rest, sep);
    if (rest != NULL)
        fields[n++] = rest;
    *count = n;
    return 0;
}

int SplitLineCopy(const char *line, int len, char *copy, size_t size, const char *sep, char **fields, int cap,
                  int *count)
{
    if (line == NULL || copy == NULL || size == 0)
        return -1;
    // A len of 0 or less gives an empty copy, which Split then refuses with -1. A line too long
    // for copy is cut to size - 1 characters.
    size_t n = len > 0 ? strnlen(line, (size_t)len) : 0;
    if (n > size - 1)
        n = size - 1;
    memcpy(copy, line, n);
    copy[n] = '\0';
    // Split stops at the first NUL, so anything after the first CR or LF is left out of the
    // fields.
    ReplaceEnterCharacterWithNULL(copy);
    return Split(copy, sep, fields, cap, count);
}

int A2aFunction(char *buf, int len)
{
    if (buf == NULL)
        return -1;
    for (int i = 0; i < len; i++) {
        if (buf[i] >= 'A' && buf[i] <= 'Z')
            buf[i] = (char)(buf[i] - 'A' + 'a');
    }
    return 1;
}

int a2AFunction(char *buf, int len)
{
    if (buf == NULL)
        return -1;
    for (int i = 0; i < len; i++) {
        if (buf[i] >= 'a' && buf[i] <= 'z')
            buf[i] = (char)(buf[i] - 'a' + 'A');
    }
    return 1;
}

void ReplaceEnterCharacterWithNULL(char *text)
{
    if (text == NULL)
        return;
    // Length first: the loop writes NULs into the text.
    size_t len = strlen(text);
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\r' || text[i] == '\n')
            text[i] = '\0';
    }
}

int ReplaceSubstring(char *text, const char *from, const char *to)
{
    if (text == NULL || from == NULL || to == NULL)
        return -1;
    char *pos = strstr(text, from);
    if (pos == NULL)
        return -1;
    size_t fromlen = strlen(from);
    size_t tolen = strlen(to);
    char *tail = pos + fromlen;
    // The tail moves first, with its NUL, because the new text may overwrite its start; memmove
    // allows the overlap. Only the first match is replaced, and the buffer must have room for the
    // growth if to is longer than from.
    memmove(pos + tolen, tail, strlen(tail) + 1);
    memcpy(pos, to, tolen);
    return 0;
}

uint16_t Create_ASCII_Msg_Comma_Index(char *sentence, uint8_t *index)
{
    if (index == NULL)
        return 0;
    memset(index, 0, ASCII_MSG_INDEX_MAX);
    // This reads a fixed position, so the buffer must have at least ASCII_MSG_BUF_MIN bytes, with
    // a NUL in the last of them.
    if (sentence == NULL || sentence[ASCII_MSG_BUF_MIN - 1] != '\0')
        return 0;
    uint16_t n = 0;
    // Each separator becomes a NUL, so every field ends up as a string of its own. "AB,12,5" gives
    // offsets 2 and 5.
    for (int i = 0; sentence[i] != '\0' && i <= ASCII_MSG_OFFSET_MAX && n < ASCII_MSG_INDEX_MAX; i++) {
        if (sentence[i] == ',' || sentence[i] == '*') {
            sentence[i] = '\0';
            index[n++] = (uint8_t)i;
        }
    }
    return n;
}

char *ASCII_Msg_Parameter_Extract(char *sentence, const uint8_t *index, uint8_t field)
{
    if (field == 0 || field >= ASCII_MSG_INDEX_MAX || index == NULL)
        return sentence;
    // Field n starts just after separator n: with offsets 2 and 5, field 1 starts at 3 and field 2
    // at 6. Unused offsets are 0, so field must not exceed the count returned by the indexing.
    return sentence + index[field - 1] + 1;
}

int TextToFinite(const char *text, const char *trail, double *out)
{
    char *end = NULL;
    double v = strtod(text, &end);
    // strtod also accepts "inf" and "nan" and turns overflow into infinity; isfinite refuses them
    // all. out is written only on success.
    if (end == text || !isfinite(v))
        return -1;
    end += strspn(end, trail);
    if (*end != '\0')
        return -1;
    *out = v;
    return 0;
}

uint8_t checksum(const void *data, int len)
{
    const uint8_t *p = (const uint8_t *)data;
    uint8_t sum = 0;
    // XOR of the bytes, so 0x01 and 0x03 give 0x02. A null pointer or a len of 0 or less gives 0.
    for (int i = 0; p != NULL && i < len; i++)
        sum ^= p[i];
    return sum;
}

static int WriteAll(int fd, const char *data, size_t len)
{
    while (len > 0) {
        // write may take only part of the data or be interrupted by a signal, so the loop goes on
        // from where it stopped.
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        data += n;
        len -= (size_t)n;
    }
    return 0;
}

// Makes the rename itself durable.
static int SyncFolderOf(const char *real_path)
{
    char dir[PATH_MAX];
    snprintf(dir, sizeof(dir), "%s", real_path);
    char *slash = strrchr(dir, '/');
    if (slash == NULL)
        return 0;
    // For a file directly under the root the slash itself must stay, or the folder name would be
    // empty.
    if (slash == dir)
        slash[1] = '\0';
    else
        *slash = '\0';
    int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -1;
    int ret = fsync(fd);
    close(fd);
    return ret;
}

int SafeWriteFile(const char *path, const char *text)
{
    if (path == NULL || text == NULL)
        return -1;
    char real[PATH_MAX];
    char tmp[PATH_MAX];
    // The temporary lies beside the target, so the rename stays within one file system and
    // replaces the old file in one step.
    if (PlatPath(path, real, sizeof(real)) != 0 ||
        snprintf(tmp, sizeof(tmp), "%s.XXXXXX", real) >= (int)sizeof(tmp)) {
        LogWrite(LOG_INFO, "open %s failed: %s\n", path, strerror(ENAMETOOLONG));
        return -1;
    }
    // A unique name, so two writers of one file never share a temporary.
    // mkstemp spoils the template when it fails: log a copy.
    char tmpl[PATH_MAX];
    snprintf(tmpl, sizeof(tmpl), "%s", tmp);
    int fd = mkstemp(tmp);
    if (fd < 0) {
        LogWrite(LOG_INFO, "open %s failed: %s\n", tmpl, strerror(errno));
        return -1;
    }
    const char *what = NULL;
    // mkstemp creates the file for its owner only, hence the change of mode. The data is synced
    // before the rename, so the real name does not come to stand for unwritten content.
    if (fchmod(fd, 0664) != 0)
        what = "fchmod";
    else if (WriteAll(fd, text, strlen(text)) != 0)
        what = "write";
    else if (fsync(fd) != 0)
        what = "fsync";
    if (what != NULL) {
        LogWrite(LOG_INFO, "%s failed: %s\n", what, strerror(errno));
        close(fd);
        unlink(tmp);
        return -1;
    }
    if (close(fd) != 0) {
        LogWrite(LOG_INFO, "close failed: %s\n", strerror(errno));
        unlink(tmp);
        return -1;
    }
    if (rename(tmp, real) != 0) {
        LogWrite(LOG_INFO, "rename failed: %s\n", strerror(errno));
        unlink(tmp);
        return -1;
    }
    // The new content is already in place here; -1 means only that the rename may not survive a
    // power loss.
    if (SyncFolderOf(real) != 0) {
        LogWrite(LOG_INFO, "fsync failed: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

static void JoinArgs(const char *const argv[], char *out, size_t len)
{
    size_t used = 0;
    out[0] = '\0';
    for (int i = 0; argv != NULL && argv[i] != NULL && used < len; i++) {
        // snprintf returns the length it wanted, so a cut text pushes used to len or beyond and
        // ends the loop.
        int n = snprintf(out + used, len - used, i == 0 ? "%s" : " %s", argv[i]);
        if (n < 0)
            break;
        used += (size_t)n;
    }
}

// Returns 1 for success and 0 for failure, unlike the helpers here that return 0 and -1. Only a
// normal exit with code 0 counts as success.
int SystemCallExe(const char *const argv[])
{
    char cmd[1024];
    JoinArgs(argv, cmd, sizeof(cmd));
    int status = PlatRun(argv, NULL, 0);
    if (status == -1) {
        LogWrite(LOG_ERROR, "System call:%s error!\r\n", cmd);
        return 0;
    }
    if (!WIFEXITED(status)) {
        LogWrite(LOG_ERROR, "System call:%s command exe error;error code:%d\r\n", cmd,
                 WIFSIGNALED(status) ? WTERMSIG(status) : status);
        return 0;
    }
    if (WEXITSTATUS(status) != 0) {
        LogWrite(LOG_ERROR, "System call:%s error at last!\r\n", cmd);
        return 0;
    }
    return 1;
}

// The list must end with a null pointer, since nothing else marks its end.
int SystemCallArgs(const char *prog, ...)
{
    const char *argv[SYSCALL_MAX_ARGS + 1];
    int n = 0;
    argv[n++] = prog;
    va_list ap;
    va_start(ap, prog);
    const char *a;
    while (prog != NULL && (a = va_arg(ap, const char *)) != NULL) {
        // The program name counts towards the 64. One argument more and the command is logged and
        // not run, rather than run with a shortened list.
        if (n == SYSCALL_MAX_ARGS) {
            va_end(ap);
            argv[n] = NULL;
            char cmd[1024];
            JoinArgs(argv, cmd, sizeof(cmd));
            LogWrite(LOG_ERROR, "System call:%s error!\r\n", cmd);
            return 0;
        }
        argv[n++] = a;
    }
    va_end(ap);
    argv[n] = NULL;
    return SystemCallExe(argv);
}
