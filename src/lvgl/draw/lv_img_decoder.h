// Image decoder: in-memory sources and PNG files from the 'E' drive, with a
// small cache of decoded files (checked against the file's size and time).
#ifndef LVGL_DRAW_LV_IMG_DECODER_H
#define LVGL_DRAW_LV_IMG_DECODER_H

#include <stdint.h>

#include "../misc/lv_color.h"
#include "../misc/lv_types.h"
#include "lv_img_buf.h"

typedef struct {
    const void *src;
    lv_color_t color;
    int32_t frame_id;
    lv_img_header_t header;
    const uint8_t *img_data; // w x h ARGB8888 (LV_IMG_CF_TRUE_COLOR_ALPHA)
    void *user_data;         // the decoder's own: cache entry
    const char *error_msg;
} lv_img_decoder_dsc_t;

// Header of a source without decoding the pixels: LV_RES_OK or LV_RES_INV
// (missing, broken or too large file, unknown source).
lv_res_t lv_img_decoder_get_info(const void *src, lv_img_header_t *header);
// Decoded pixels of src in dsc->img_data, until lv_img_decoder_close.
lv_res_t lv_img_decoder_open(lv_img_decoder_dsc_t *dsc, const void *src, lv_color_t color, int32_t frame_id);
void lv_img_decoder_close(lv_img_decoder_dsc_t *dsc);
// Forget decoded files: src, or every file for NULL.
void lv_img_cache_invalidate_src(const void *src);

// Largest image the decoder accepts (also the header's 11-bit limit).
#define LV_IMG_MAX_SIDE 2047
// Largest PNG file it reads.
#define LV_IMG_MAX_FILE_SIZE (4 * 1024 * 1024)

#endif
