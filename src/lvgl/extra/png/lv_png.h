// PNG files on the 'E' drive, decoded by libpng (see lv_img_decoder.h).
#ifndef LVGL_EXTRA_PNG_LV_PNG_H
#define LVGL_EXTRA_PNG_LV_PNG_H

#include <stdint.h>

#include "../../draw/lv_img_buf.h"
#include "../../misc/lv_types.h"

// Nothing to register: the decoder always knows PNG. Kept for callers.
void lv_png_init(void);

// Header of a PNG file already opened (path for messages only): checks the
// signature and the dimensions.
lv_res_t lv_png_get_info(const char *src, lv_img_header_t *header);
// Decodes the PNG file src ("E:name.png") into a malloc'ed w x h ARGB8888
// buffer (lv_color_t order); NULL for a missing, broken, too large file.
uint8_t *lv_png_decode(const char *src, lv_img_header_t *header);

#endif
