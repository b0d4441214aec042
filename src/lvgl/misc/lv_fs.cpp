/*
 * Implements drive-letter file access on POSIX descriptors. lv_fs_open has lv_fs_unit_path
 * translate the name, opens the result through PlatOpen and keeps the descriptor in lv_fs_file_t.
 * Read, write, seek, tell and size work directly on that descriptor until lv_fs_close resets it to
 * -1, so they need a successful open first. System errors are folded into the few lv_fs_res_t
 * codes.
 */
#include "lv_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

void lv_fs_posix_init(void)
{
}

bool lv_fs_is_ready(char letter)
{
    return letter == LV_FS_POSIX_LETTER;
}

int lv_fs_unit_path(const char *path, char *out, size_t len)
{
    if (!path || path[0] != LV_FS_POSIX_LETTER || path[1] != ':')
        return -1;
    const char *name = path + 2;
    if (name[0] == '/') // "E:/x.png" names the same file as "E:x.png"
        name++;
    // The test is for two dots anywhere, so "a..b.png" is refused along with "../x.png".
    if (name[0] == '\0' || strstr(name, ".."))
        return -1;
    size_t n = strlen(LV_FS_POSIX_PATH) + strlen(name);
    // n leaves out the terminator, hence >=: "E:sat.png" with the default folder gives 10 + 7 = 17
    // and needs a buffer of 18.
    if (n >= len || n >= LV_FS_MAX_PATH_LENGTH)
        return -1;
    memcpy(out, LV_FS_POSIX_PATH, strlen(LV_FS_POSIX_PATH));
    memcpy(out + strlen(LV_FS_POSIX_PATH), name, strlen(name) + 1);
    return 0;
}

lv_fs_res_t lv_fs_open(lv_fs_file_t *file_p, const char *path, lv_fs_mode_t mode)
{
    // Set before anything can fail, so lv_fs_close rejects a handle whose open did not succeed.
    file_p->fd = -1;
    char unit[LV_FS_MAX_PATH_LENGTH];
    if (lv_fs_unit_path(path, unit, sizeof(unit)) != 0)
        return path && path[0] != LV_FS_POSIX_LETTER ? LV_FS_RES_NOT_EX : LV_FS_RES_INV_PARAM;
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link; O_CLOEXEC
    // keeps the descriptor from passing to an exec'd program.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    // Read-write keeps existing content, while write alone empties the file.
    if ((mode & LV_FS_MODE_WR) && (mode & LV_FS_MODE_RD))
        flags |= O_RDWR | O_CREAT;
    else if (mode & LV_FS_MODE_WR)
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else
        flags |= O_RDONLY | O_NONBLOCK; // a FIFO in the folder must not hang the screen
    int fd = PlatOpen(unit, flags, 0644);
    if (fd < 0)
        return errno == ENOENT ? LV_FS_RES_NOT_EX : LV_FS_RES_DENIED;
    // Checked on the descriptor, not the path, so the answer concerns the file that was really
    // opened. A directory can be opened for reading and is turned away here.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return LV_FS_RES_DENIED;
    }
    // O_NONBLOCK was wanted for the open alone and is cleared before the file is handed out. The
    // write modes never set it and skip the fcntl.
    if (!(flags & O_NONBLOCK) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
        file_p->fd = fd;
        return LV_FS_RES_OK;
    }
    close(fd);
    return LV_FS_RES_FS_ERR;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t *file_p)
{
    if (file_p->fd < 0)
        return LV_FS_RES_INV_PARAM;
    close(file_p->fd);
    file_p->fd = -1;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t *file_p, void *buf, uint32_t btr, uint32_t *br)
{
    uint32_t got = 0;
    while (got < btr) {
        ssize_t n = read(file_p->fd, (char *)buf + got, btr - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (br)
                *br = got;
            return LV_FS_RES_FS_ERR;
        }
        // End of file is not an error: the result is LV_FS_RES_OK with *br below btr, so callers
        // must compare the count.
        if (n == 0)
            break;
        got += (uint32_t)n;
    }
    if (br)
        *br = got;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t *file_p, const void *buf, uint32_t btw, uint32_t *bw)
{
    uint32_t put = 0;
    while (put < btw) {
        ssize_t n = write(file_p->fd, (const char *)buf + put, btw - put);
        if (n < 0 && errno == EINTR)
            continue;
        // Stopping on 0 as well avoids looping forever without progress; the short count then
        // yields LV_FS_RES_FS_ERR, with *bw telling how much was written.
        if (n <= 0)
            break;
        put += (uint32_t)n;
    }
    if (bw)
        *bw = put;
    return put == btw ? LV_FS_RES_OK : LV_FS_RES_FS_ERR;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t *file_p, uint32_t pos, lv_fs_whence_t whence)
{
    // A whence value outside the enum counts as LV_FS_SEEK_SET.
    int w = whence == LV_FS_SEEK_CUR ? SEEK_CUR : whence == LV_FS_SEEK_END ? SEEK_END : SEEK_SET;
    return lseek(file_p->fd, (off_t)pos, w) < 0 ? LV_FS_RES_FS_ERR : LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t *file_p, uint32_t *pos)
{
    off_t p = lseek(file_p->fd, 0, SEEK_CUR);
    if (p < 0)
        return LV_FS_RES_FS_ERR;
    *pos = (uint32_t)p;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_size(lv_fs_file_t *file_p, uint32_t *size)
{
    // Sizes beyond 32 bits are reported as UINT32_MAX instead of wrapping to a small number.
    struct stat st;
    if (fstat(file_p->fd, &st) != 0)
        return LV_FS_RES_FS_ERR;
    *size = st.st_size > (off_t)UINT32_MAX ? UINT32_MAX : (uint32_t)st.st_size;
    return LV_FS_RES_OK;
}
