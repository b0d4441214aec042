// File access for drive letters: only 'E', mapped onto "/app/icon/" through
// the platform's path map ("E:sat.png" is /app/icon/sat.png).
#ifndef LVGL_MISC_LV_FS_H
#define LVGL_MISC_LV_FS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "../lv_conf.h"

#ifndef LV_FS_POSIX_LETTER
#define LV_FS_POSIX_LETTER 'E'
#endif
#ifndef LV_FS_POSIX_PATH
#define LV_FS_POSIX_PATH "/app/icon/"
#endif
#define LV_FS_MAX_PATH_LENGTH 256

typedef enum {
    LV_FS_RES_OK = 0,
    LV_FS_RES_HW_ERR,
    LV_FS_RES_FS_ERR,
    LV_FS_RES_NOT_EX,
    LV_FS_RES_FULL,
    LV_FS_RES_LOCKED,
    LV_FS_RES_DENIED,
    LV_FS_RES_BUSY,
    LV_FS_RES_TOUT,
    LV_FS_RES_NOT_IMP,
    LV_FS_RES_OUT_OF_MEM,
    LV_FS_RES_INV_PARAM,
    LV_FS_RES_UNKNOWN,
} lv_fs_res_t;

typedef enum {
    LV_FS_MODE_WR = 0x01,
    LV_FS_MODE_RD = 0x02,
} lv_fs_mode_t;

typedef enum {
    LV_FS_SEEK_SET = 0x00,
    LV_FS_SEEK_CUR = 0x01,
    LV_FS_SEEK_END = 0x02,
} lv_fs_whence_t;

typedef struct {
    int fd;
} lv_fs_file_t;

// Nothing to register: drive 'E' is always there. Kept for callers.
void lv_fs_posix_init(void);
bool lv_fs_is_ready(char letter);
// The unit path of "E:name" ("/app/icon/name"): 0, or -1 for another drive,
// an empty name, a name with "..", or one too long.
int lv_fs_unit_path(const char *path, char *out, size_t len);
// Opens regular files only (a link to one is refused).
lv_fs_res_t lv_fs_open(lv_fs_file_t *file_p, const char *path, lv_fs_mode_t mode);
lv_fs_res_t lv_fs_close(lv_fs_file_t *file_p);
lv_fs_res_t lv_fs_read(lv_fs_file_t *file_p, void *buf, uint32_t btr, uint32_t *br);
lv_fs_res_t lv_fs_write(lv_fs_file_t *file_p, const void *buf, uint32_t btw, uint32_t *bw);
lv_fs_res_t lv_fs_seek(lv_fs_file_t *file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_fs_tell(lv_fs_file_t *file_p, uint32_t *pos);
// Size of an open file.
lv_fs_res_t lv_fs_size(lv_fs_file_t *file_p, uint32_t *size);

#endif
