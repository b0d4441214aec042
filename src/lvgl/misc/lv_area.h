/*
 * Defines the pixel geometry shared by the drawing and layout code: 16-bit coordinates, points,
 * rectangles with inclusive corners, and the alignment and direction codes. A coordinate can also
 * carry a percentage or a content-size request, because the macros reserve bits 13 and 14 as a
 * type tag. Code that receives a coordinate from a style therefore tests the tag first and decodes
 * the number afterwards. The rectangle helpers do no such decoding and expect plain pixels.
 */
#pragma once
#include "lv_types.h"

typedef int16_t lv_coord_t;

typedef struct {
    lv_coord_t x;
    lv_coord_t y;
} lv_point_t;

/* Both corners belong to the area: x1 = 10 and x2 = 19 cover 10 pixels, and x2 = x1 - 1 gives
   width 0. */
typedef struct {
    lv_coord_t x1;
    lv_coord_t y1;
    lv_coord_t x2;
    lv_coord_t y2;
} lv_area_t;

enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
};
typedef uint8_t lv_align_t;

/* One bit per side, so directions combine with OR and are tested with AND: HOR is 3, VER is 12,
   ALL is 15. */
enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
};
typedef uint8_t lv_dir_t;

/* Coordinates carry a type in their top bits: plain pixels or a special value (percent, content). */
#define _LV_COORD_TYPE_SHIFT (13U)
/* 0x6000. Small negative pixels have both bits set by two's complement, which is why tag 3 also
   means pixels: -5 is 0xFFFB and masks to 0x6000. */
#define _LV_COORD_TYPE_MASK (3 << _LV_COORD_TYPE_SHIFT)
#define _LV_COORD_TYPE(x) ((x)&_LV_COORD_TYPE_MASK)
#define _LV_COORD_PLAIN(x) ((x) & ~_LV_COORD_TYPE_MASK)
#define _LV_COORD_TYPE_PX (0 << _LV_COORD_TYPE_SHIFT)
#define _LV_COORD_TYPE_SPEC (1 << _LV_COORD_TYPE_SHIFT)
#define _LV_COORD_TYPE_PX_NEG (3 << _LV_COORD_TYPE_SHIFT)
#define LV_COORD_IS_PX(x) (_LV_COORD_TYPE(x) == _LV_COORD_TYPE_PX || _LV_COORD_TYPE(x) == _LV_COORD_TYPE_PX_NEG)
#define LV_COORD_IS_SPEC(x) (_LV_COORD_TYPE(x) == _LV_COORD_TYPE_SPEC)
#define LV_COORD_SET_SPEC(x) ((x) | _LV_COORD_TYPE_SPEC)
/* 8191, the largest value that leaves the tag bits clear. */
#define LV_COORD_MAX ((1 << _LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
/* Negative percentages are stored above 1000: LV_PCT(-20) is 1020 with the tag, 9212, and
   LV_COORD_GET_PCT turns 1020 back into -20. The argument is evaluated more than once and must
   stay within -1000..1000. */
#define LV_PCT(x) ((x) < 0 ? LV_COORD_SET_SPEC(1000 - (x)) : LV_COORD_SET_SPEC(x))
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && _LV_COORD_PLAIN(x) <= 2000))
/* Meaningful only after LV_COORD_IS_PCT: a plain 50 pixels also reads as 50 here. */
#define LV_COORD_GET_PCT(x) (_LV_COORD_PLAIN(x) > 1000 ? 1000 - _LV_COORD_PLAIN(x) : _LV_COORD_PLAIN(x))
/* 2001 is one past the percentage range, so this value is special but not a percentage. */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2001)

void lv_area_set(lv_area_t* area_p, lv_coord_t x1, lv_coord_t y1, lv_coord_t x2, lv_coord_t y2);
static inline void lv_area_copy(lv_area_t* dest, const lv_area_t* src) { *dest = *src; }
static inline lv_coord_t lv_area_get_width(const lv_area_t* a) { return (lv_coord_t)(a->x2 - a->x1 + 1); }
static inline lv_coord_t lv_area_get_height(const lv_area_t* a) { return (lv_coord_t)(a->y2 - a->y1 + 1); }
void lv_area_set_width(lv_area_t* area_p, lv_coord_t w);
void lv_area_set_height(lv_area_t* area_p, lv_coord_t h);
uint32_t lv_area_get_size(const lv_area_t* area_p);
void lv_area_move(lv_area_t* area, lv_coord_t x_ofs, lv_coord_t y_ofs);
void lv_area_increase(lv_area_t* area, lv_coord_t w_extra, lv_coord_t h_extra);
/* Intersection into res_p; false when the areas do not meet. */
bool _lv_area_intersect(lv_area_t* res_p, const lv_area_t* a1_p, const lv_area_t* a2_p);
/* Smallest area holding both. */
void _lv_area_join(lv_area_t* a_res_p, const lv_area_t* a1_p, const lv_area_t* a2_p);
bool _lv_area_is_point_on(const lv_area_t* a_p, const lv_point_t* p_p, lv_coord_t radius);
bool _lv_area_is_on(const lv_area_t* a1_p, const lv_area_t* a2_p);
/* aholder_p fully holds ain_p. */
bool _lv_area_is_in(const lv_area_t* ain_p, const lv_area_t* aholder_p, lv_coord_t radius);
/* Where a rectangle of size to_align lands when aligned to base. */
void lv_area_align(const lv_area_t* base, lv_area_t* to_align, lv_align_t align, lv_coord_t ofs_x, lv_coord_t ofs_y);
