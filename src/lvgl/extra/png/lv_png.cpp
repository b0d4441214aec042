/*
 * Reads PNG files through lv_fs and decodes them with libpng into tightly packed 4-byte pixels.
 * Both entry points open the file with OpenChecked and test its start with ParseHead, so size
 * limits apply before any pixel memory is allocated. lv_png_get_info stops at the header, while
 * lv_png_decode loads the whole file and returns a malloc'ed buffer that the caller must free.
 */
#include "lv_png.h"

#include <png.h>
#include <stdlib.h>
#include <string.h>

#include "../../draw/lv_img_decoder.h"
#include "../../misc/lv_fs.h"

void lv_png_init(void)
{
}

// Signature and IHDR: 8 + 4 (length) + 4 ("IHDR") + 13 bytes of data.
static const uint32_t kHeadSize = 8 + 8 + 13;

static uint32_t BigEndian32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Checks the start of a PNG file; fills header for an image we accept.
static lv_res_t ParseHead(const uint8_t *head, uint32_t len, lv_img_header_t *header)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length test comes first so that the compares never look at bytes that were not read. The
    // chunk length is at offset 8, its name at 12, width at 16 and height at 20.
    if (len < kHeadSize || memcmp(head, sig, 8) != 0 || memcmp(head + 12, "IHDR", 4) != 0 ||
        BigEndian32(head + 8) != 13)
        return LV_RES_INV;
    uint32_t w = BigEndian32(head + 16), h = BigEndian32(head + 20);
    // Larger values would not fit the 11-bit fields of the header.
    if (w == 0 || h == 0 || w > LV_IMG_MAX_SIDE || h > LV_IMG_MAX_SIDE)
        return LV_RES_INV;
    *header = lv_img_header_t();
    header->cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    header->w = w;
    header->h = h;
    return LV_RES_OK;
}

// Opens src and checks its size; the file's length in *size.
static lv_res_t OpenChecked(const char *src, lv_fs_file_t *f, uint32_t *size)
{
    if (lv_fs_open(f, src, LV_FS_MODE_RD) != LV_FS_RES_OK)
        return LV_RES_INV;
    // On failure the file is closed here, so callers close it only after LV_RES_OK.
    if (lv_fs_size(f, size) != LV_FS_RES_OK || *size < kHeadSize || *size > LV_IMG_MAX_FILE_SIZE) {
        lv_fs_close(f);
        return LV_RES_INV;
    }
    return LV_RES_OK;
}

lv_res_t lv_png_get_info(const char *src, lv_img_header_t *header)
{
    lv_fs_file_t f;
    uint32_t size = 0, got = 0;
    if (OpenChecked(src, &f, &size) != LV_RES_OK)
        return LV_RES_INV;
    uint8_t head[kHeadSize];
    lv_fs_res_t r = lv_fs_read(&f, head, kHeadSize, &got);
    lv_fs_close(&f);
    if (r != LV_FS_RES_OK)
        return LV_RES_INV;
    // A short read is caught there through got.
    return ParseHead(head, got, header);
}

uint8_t *lv_png_decode(const char *src, lv_img_header_t *header)
{
    lv_fs_file_t f;
    uint32_t size = 0, got = 0;
    if (OpenChecked(src, &f, &size) != LV_RES_OK)
        return nullptr;
    uint8_t *file = (uint8_t *)malloc(size);
    if (!file) {
        lv_fs_close(&f);
        return nullptr;
    }
    lv_fs_res_t r = lv_fs_read(&f, file, size, &got);
    lv_fs_close(&f);
    // header is filled in here, so it may be set even when decoding fails later and null is
    // returned.
    if (r != LV_FS_RES_OK || got != size || ParseHead(file, got, header) != LV_RES_OK) {
        free(file);
        return nullptr;
    }
    png_image img;
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    uint8_t *pixels = nullptr;
    // libpng reads from file without copying it, so the buffer is freed only after the decode.
    if (png_image_begin_read_from_memory(&img, file, size) && img.width == header->w && img.height == header->h) {
        // Blue, green, red, alpha bytes: lv_color_t's order.
        img.format = PNG_FORMAT_BGRA;
        // PNG_IMAGE_SIZE depends on the format, which must be set before. At most this is 2047 x
        // 2047 x 4 = 16760836 bytes.
        pixels = (uint8_t *)malloc(PNG_IMAGE_SIZE(img));
        if (pixels && !png_image_finish_read(&img, nullptr, pixels, 0, nullptr)) {
            free(pixels);
            pixels = nullptr;
        }
    }
    // Releases libpng's state when the read was begun but never finished, as after a size mismatch
    // or a failed malloc.
    png_image_free(&img);
    free(file);
    return pixels;
}
