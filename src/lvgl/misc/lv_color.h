// 32-bit colour only: blue, green, red, alpha bytes in memory (ARGB8888 word).
#pragma once
#include "lv_types.h"
#include "../lv_conf.h"

// Two views of the same four bytes. lv_color_make fills ch and lv_color_hex fills full; they agree
// because blue is the lowest byte on a little-endian CPU: 0xFF8000 is stored as 00 80 FF FF.
typedef union {
    struct {
        uint8_t blue;
        uint8_t green;
        uint8_t red;
        uint8_t alpha;
    } ch;
    uint32_t full;
} lv_color32_t;
typedef lv_color32_t lv_color_t;

typedef uint8_t lv_opa_t;
// Percentages of 255, rounded down: 50% is 127.5 and becomes 127.
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253
#define LV_COLOR_SIZE 32

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b)
{
    lv_color_t c;
    c.ch.red = r;
    c.ch.green = g;
    c.ch.blue = b;
    c.ch.alpha = 0xff;
    return c;
}
// The casts keep the low 8 bits, so 256 becomes 0 and is not clamped.
#define LV_COLOR_MAKE(r8, g8, b8) lv_color_make((uint8_t)(r8), (uint8_t)(g8), (uint8_t)(b8))
/* 0xRRGGBB; the colour is opaque. */
static inline lv_color_t lv_color_hex(uint32_t c)
{
    lv_color_t r;
    r.full = c | 0xFF000000u;
    return r;
}
// Short form 0xRGB. Doubling a digit is what makes F reach full 0xFF: 0xF80 becomes 0xFF8800.
static inline lv_color_t lv_color_hex3(uint32_t c)
{
    return lv_color_make((uint8_t)(((c >> 4) & 0xF0) | ((c >> 8) & 0xF)), (uint8_t)((c & 0xF0) | ((c & 0xF0) >> 4)),
                         (uint8_t)((c & 0xF) | ((c & 0xF) << 4)));
}
static inline uint32_t lv_color_to32(lv_color_t c) { return c.full; }
static inline lv_color_t lv_color_white(void) { return lv_color_make(0xff, 0xff, 0xff); }
static inline lv_color_t lv_color_black(void) { return lv_color_make(0, 0, 0); }
/* mix = 255 gives c1, 0 gives c2. */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
// Unweighted mean of red, green and blue, so pure red and pure green both give 85. Alpha is
// ignored.
uint8_t lv_color_brightness(lv_color_t c);
// Alpha takes part: the same RGB with different alpha is not equal.
static inline bool lv_color_eq(lv_color_t a, lv_color_t b) { return a.full == b.full; }
#define lv_color_chroma_key() lv_color_hex(0x00ff00)

// Values up to LV_PALETTE_GREY index the table in lv_palette_main. A new colour needs an entry at
// the same position there, before _LV_PALETTE_LAST.
typedef enum {
    LV_PALETTE_RED,
    LV_PALETTE_PINK,
    LV_PALETTE_PURPLE,
    LV_PALETTE_DEEP_PURPLE,
    LV_PALETTE_INDIGO,
    LV_PALETTE_BLUE,
    LV_PALETTE_LIGHT_BLUE,
    LV_PALETTE_CYAN,
    LV_PALETTE_TEAL,
    LV_PALETTE_GREEN,
    LV_PALETTE_LIGHT_GREEN,
    LV_PALETTE_LIME,
    LV_PALETTE_YELLOW,
    LV_PALETTE_AMBER,
    LV_PALETTE_ORANGE,
    LV_PALETTE_DEEP_ORANGE,
    LV_PALETTE_BROWN,
    LV_PALETTE_BLUE_GREY,
    LV_PALETTE_GREY,
    _LV_PALETTE_LAST,
    LV_PALETTE_NONE = 0xff,
} lv_palette_t;
lv_color_t lv_palette_main(lv_palette_t p);
