// Style properties, lv_style_t objects and their setters.
#pragma once
#include "lv_types.h"
#include "lv_area.h"
#include "lv_color.h"

// Forward declarations are enough because styles hold just pointers to fonts and animations. Code
// that needs the contents includes the font header itself, as lv_style.cpp does for
// LV_FONT_DEFAULT.
struct _lv_font_t;
typedef struct _lv_font_t lv_font_t;
struct _lv_anim_t;

// The largest lv_coord_t. It lies above LV_COORD_MAX (8191), so it cannot be confused with a
// radius in the normal pixel range.
#define LV_RADIUS_CIRCLE 0x7FFF
// Zoom is in 1/256 steps: 128 is half size, 512 double. It is the default of
// LV_STYLE_TRANSFORM_ZOOM, where the general default of 0 would not mean original size.
#define LV_IMG_ZOOM_NONE 256

// Consecutive codes, not flags. Normal is 0 and therefore what an unset property gives.
enum { LV_BLEND_MODE_NORMAL, LV_BLEND_MODE_ADDITIVE, LV_BLEND_MODE_SUBTRACTIVE, LV_BLEND_MODE_MULTIPLY };
typedef uint8_t lv_blend_mode_t;

// Flags: underline and strikethrough together are 0x03.
enum { LV_TEXT_DECOR_NONE = 0x00, LV_TEXT_DECOR_UNDERLINE = 0x01, LV_TEXT_DECOR_STRIKETHROUGH = 0x02 };
typedef uint8_t lv_text_decor_t;

// Flags, one bit per side. FULL is the OR of the four sides (1 + 2 + 4 + 8 = 0x0F) and is the
// default of LV_STYLE_BORDER_SIDE; INTERNAL is a separate bit that FULL does not include. All but
// the top is FULL & ~TOP = 0x0D.
enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
};
typedef uint8_t lv_border_side_t;

// NONE is 0, so a gradient colour in a style has no direction until bg_grad_dir is set too.
enum { LV_GRAD_DIR_NONE = 0x00, LV_GRAD_DIR_VER = 0x01, LV_GRAD_DIR_HOR = 0x02 };
typedef uint8_t lv_grad_dir_t;

enum { LV_TEXT_ALIGN_AUTO, LV_TEXT_ALIGN_LEFT, LV_TEXT_ALIGN_CENTER, LV_TEXT_ALIGN_RIGHT };
typedef uint8_t lv_text_align_t;

// The default is 0, left to right, and not AUTO.
enum { LV_BASE_DIR_LTR = 0x00, LV_BASE_DIR_RTL = 0x01, LV_BASE_DIR_AUTO = 0x02 };
typedef uint8_t lv_base_dir_t;

// Carries no tag of its own: the field column of LV_STYLE_PROP_LIST decides which member is valid
// for a property, and reader and writer must both follow it. What ptr refers to is not owned.
// lv_style_reset frees just the property array, so fonts, images and animations must outlive the
// style.
typedef union {
    // Holds the integer, enum and bool properties; coordinates keep their sign and their percent
    // or content tag.
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

/* One list drives the property ids, the setters of lv_style_t and of local styles, and the getters:
   PROP_(name, NAME, C type, value field, inherited) */
#define LV_STYLE_PROP_LIST(PROP_)                                                   \
    PROP_(width, WIDTH, lv_coord_t, num, 0)                                         \
    PROP_(min_width, MIN_WIDTH, lv_coord_t, num, 0)                                 \
    PROP_(max_width, MAX_WIDTH, lv_coord_t, num, 0)                                 \
    PROP_(height, HEIGHT, lv_coord_t, num, 0)                                       \
    PROP_(min_height, MIN_HEIGHT, lv_coord_t, num, 0)                               \
    PROP_(max_height, MAX_HEIGHT, lv_coord_t, num, 0)                               \
    PROP_(x, X, lv_coord_t, num, 0)                                                 \
    PROP_(y, Y, lv_coord_t, num, 0)                                                 \
    PROP_(align, ALIGN, lv_align_t, num, 0)                                         \
    PROP_(transform_width, TRANSFORM_WIDTH, lv_coord_t, num, 0)                     \
    PROP_(transform_height, TRANSFORM_HEIGHT, lv_coord_t, num, 0)                   \
    PROP_(translate_x, TRANSLATE_X, lv_coord_t, num, 0)                             \
    PROP_(translate_y, TRANSLATE_Y, lv_coord_t, num, 0)                             \
    PROP_(transform_zoom, TRANSFORM_ZOOM, lv_coord_t, num, 0)                       \
    PROP_(transform_angle, TRANSFORM_ANGLE, lv_coord_t, num, 0)                     \
    PROP_(pad_top, PAD_TOP, lv_coord_t, num, 0)                                     \
    PROP_(pad_bottom, PAD_BOTTOM, lv_coord_t, num, 0)                               \
    PROP_(pad_left, PAD_LEFT, lv_coord_t, num, 0)                                   \
    PROP_(pad_right, PAD_RIGHT, lv_coord_t, num, 0)                                 \
    PROP_(pad_row, PAD_ROW, lv_coord_t, num, 0)                                     \
    PROP_(pad_column, PAD_COLUMN, lv_coord_t, num, 0)                               \
    PROP_(bg_color, BG_COLOR, lv_color_t, color, 0)                                 \
    PROP_(bg_opa, BG_OPA, lv_opa_t, num, 0)                                         \
    PROP_(bg_grad_color, BG_GRAD_COLOR, lv_color_t, color, 0)                       \
    PROP_(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t, num, 0)                          \
    PROP_(bg_main_stop, BG_MAIN_STOP, lv_coord_t, num, 0)                           \
    PROP_(bg_grad_stop, BG_GRAD_STOP, lv_coord_t, num, 0)                           \
    PROP_(bg_img_src, BG_IMG_SRC, const void*, ptr, 0)                              \
    PROP_(bg_img_opa, BG_IMG_OPA, lv_opa_t, num, 0)                                 \
    PROP_(bg_img_recolor, BG_IMG_RECOLOR, lv_color_t, color, 0)                     \
    PROP_(bg_img_recolor_opa, BG_IMG_RECOLOR_OPA, lv_opa_t, num, 0)                 \
    PROP_(bg_img_tiled, BG_IMG_TILED, bool, num, 0)                                 \
    PROP_(border_color, BORDER_COLOR, lv_color_t, color, 0)                         \
    PROP_(border_opa, BORDER_OPA, lv_opa_t, num, 0)                                 \
    PROP_(border_width, BORDER_WIDTH, lv_coord_t, num, 0)                           \
    PROP_(border_side, BORDER_SIDE, lv_border_side_t, num, 0)                       \
    PROP_(border_post, BORDER_POST, bool, num, 0)                                   \
    PROP_(outline_width, OUTLINE_WIDTH, lv_coord_t, num, 0)                         \
    PROP_(outline_color, OUTLINE_COLOR, lv_color_t, color, 0)                       \
    PROP_(outline_opa, OUTLINE_OPA, lv_opa_t, num, 0)                               \
    PROP_(outline_pad, OUTLINE_PAD, lv_coord_t, num, 0)                             \
    PROP_(shadow_width, SHADOW_WIDTH, lv_coord_t, num, 0)                           \
    PROP_(shadow_ofs_x, SHADOW_OFS_X, lv_coord_t, num, 0)                           \
    PROP_(shadow_ofs_y, SHADOW_OFS_Y, lv_coord_t, num, 0)                           \
    PROP_(shadow_spread, SHADOW_SPREAD, lv_coord_t, num, 0)                         \
    PROP_(shadow_color, SHADOW_COLOR, lv_color_t, color, 0)                         \
    PROP_(shadow_opa, SHADOW_OPA, lv_opa_t, num, 0)                                 \
    PROP_(img_opa, IMG_OPA, lv_opa_t, num, 0)                                       \
    PROP_(img_recolor, IMG_RECOLOR, lv_color_t, color, 0)                           \
    PROP_(img_recolor_opa, IMG_RECOLOR_OPA, lv_opa_t, num, 0)                       \
    PROP_(line_width, LINE_WIDTH, lv_coord_t, num, 0)                               \
    PROP_(line_dash_width, LINE_DASH_WIDTH, lv_coord_t, num, 0)                     \
    PROP_(line_dash_gap, LINE_DASH_GAP, lv_coord_t, num, 0)                         \
    PROP_(line_rounded, LINE_ROUNDED, bool, num, 0)                                 \
    PROP_(line_color, LINE_COLOR, lv_color_t, color, 0)                             \
    PROP_(line_opa, LINE_OPA, lv_opa_t, num, 0)                                     \
    PROP_(arc_width, ARC_WIDTH, lv_coord_t, num, 0)                                 \
    PROP_(arc_rounded, ARC_ROUNDED, bool, num, 0)                                   \
    PROP_(arc_color, ARC_COLOR, lv_color_t, color, 0)                               \
    PROP_(arc_opa, ARC_OPA, lv_opa_t, num, 0)                                       \
    PROP_(arc_img_src, ARC_IMG_SRC, const void*, ptr, 0)                            \
    PROP_(text_color, TEXT_COLOR, lv_color_t, color, 1)                             \
    PROP_(text_opa, TEXT_OPA, lv_opa_t, num, 1)                                     \
    PROP_(text_font, TEXT_FONT, const lv_font_t*, ptr, 1)                           \
    PROP_(text_letter_space, TEXT_LETTER_SPACE, lv_coord_t, num, 1)                 \
    PROP_(text_line_space, TEXT_LINE_SPACE, lv_coord_t, num, 1)                     \
    PROP_(text_decor, TEXT_DECOR, lv_text_decor_t, num, 1)                          \
    PROP_(text_align, TEXT_ALIGN, lv_text_align_t, num, 1)                          \
    PROP_(radius, RADIUS, lv_coord_t, num, 0)                                       \
    PROP_(clip_corner, CLIP_CORNER, bool, num, 0)                                   \
    PROP_(opa, OPA, lv_opa_t, num, 0)                                               \
    PROP_(anim, ANIM, const struct _lv_anim_t*, ptr, 0)                             \
    PROP_(anim_time, ANIM_TIME, uint32_t, num, 0)                                   \
    PROP_(anim_speed, ANIM_SPEED, uint32_t, num, 0)                                 \
    PROP_(blend_mode, BLEND_MODE, lv_blend_mode_t, num, 0)                          \
    PROP_(layout, LAYOUT, uint16_t, num, 0)                                         \
    PROP_(base_dir, BASE_DIR, lv_base_dir_t, num, 1)                                \
    PROP_(flex_flow, FLEX_FLOW, uint8_t, num, 0)                                    \
    PROP_(flex_main_place, FLEX_MAIN_PLACE, uint8_t, num, 0)                        \
    PROP_(flex_cross_place, FLEX_CROSS_PLACE, uint8_t, num, 0)                      \
    PROP_(flex_track_place, FLEX_TRACK_PLACE, uint8_t, num, 0)                      \
    PROP_(flex_grow, FLEX_GROW, uint8_t, num, 0)

// Pastes the upper-case name into an id: the WIDTH row yields LV_STYLE_WIDTH.
#define _LV_STYLE_PROP_ID(name, NAME, type, field, inh) LV_STYLE_##NAME,
// Ids follow the order of the list, starting after LV_STYLE_PROP_INV: WIDTH is 1, MIN_WIDTH 2.
// _LV_STYLE_NUM_BUILT_IN_PROPS ends up one past the last id, which is also the length of the table
// in lv_style.cpp. Inserting a row in the middle renumbers the rows after it, so code holding
// numeric ids must be rebuilt.
typedef enum {
    LV_STYLE_PROP_INV = 0,
    LV_STYLE_PROP_LIST(_LV_STYLE_PROP_ID) _LV_STYLE_NUM_BUILT_IN_PROPS,
    // A wildcard for queries and notifications, not a property to store. It is far above the
    // built-in ids, so it must be bounds-checked before use as an index.
    LV_STYLE_PROP_ANY = 0xFFFF,
} _lv_style_id_t;
#undef _LV_STYLE_PROP_ID
// Sixteen bits, just enough for LV_STYLE_PROP_ANY.
typedef uint16_t lv_style_prop_t;

/* Property flags as LVGL reports them. */
#define LV_STYLE_PROP_INHERIT (1 << 10)
// The built-in ids are plain counters far below 1 << 10 and do not contain these flag bits.
// Testing an id against them tells nothing; ask lv_style_prop_is_inherited,
// lv_style_prop_has_layout_effect or lv_style_prop_has_ext_draw_effect.
#define LV_STYLE_PROP_LAYOUT_REFR (1 << 13)
#define LV_STYLE_PROP_EXT_DRAW (1 << 14)

// In LVGL a selector is a state in the low 16 bits ORed with a part above them. An lv_style_t
// stores neither.
typedef uint32_t lv_style_selector_t;

// One slot of a style; prop tells which member of value to read.
typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} _lv_style_prop_value_t;

// Set up by lv_style_init and emptied by lv_style_reset. prop_cnt never exceeds prop_cap, and
// props is null while prop_cap is 0. Plain assignment copies the pointer, so two copies would
// share one array and resetting both would free it twice.
typedef struct {
    _lv_style_prop_value_t* props; /* malloc'd */
    // Slots from this index up to prop_cap hold no valid data.
    uint16_t prop_cnt;
    // Removing properties does not lower it; lv_style_reset gives the memory back.
    uint16_t prop_cap;
} lv_style_t;

/* Transitions are not animated here: the descriptor is kept for the interface only. */
typedef struct {
    // In LVGL this list ends with a 0 entry, LV_STYLE_PROP_INV.
    const lv_style_prop_t* props;
    void* user_data;
    void* path_xcb;
    uint32_t time;
    uint32_t delay;
} lv_style_transition_dsc_t;

// For a fresh, possibly uninitialised object. It overwrites the pointer without freeing it, so a
// style already in use goes through lv_style_reset instead.
void lv_style_init(lv_style_t* style);
// Needs an initialised style, since it frees props. The style is empty and usable straight
// afterwards, and a second reset does no harm because freeing null is allowed.
void lv_style_reset(lv_style_t* style);
// Replaces the value if the property exists, else appends it. Just the array changes: no object is
// told from here, so redrawing or a new layout is up to the caller.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
// False when the property was not there.
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
/* LV_RES_OK and *value when the style has the property. */
lv_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
// True after init or reset, and also once the last property is removed, even though the array is
// then still allocated.
bool lv_style_is_empty(const lv_style_t* style);
/* Built-in value of a property when no style gives it. */
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
// True for the text properties and base_dir, the rows with 1 in the last column. LV_STYLE_PROP_ANY
// gives false.
bool lv_style_prop_is_inherited(lv_style_prop_t prop);
/* The property changes the object's size or position (so the layout must be refreshed). */
bool lv_style_prop_has_layout_effect(lv_style_prop_t prop);
/* The property may change how far drawing reaches past the object (outline, shadow). */
bool lv_style_prop_has_ext_draw_effect(lv_style_prop_t prop);

// Generates one typed setter per row, so a wrong value type can show up at compile time. num is
// cleared first, then the member named by the field column is written through a cast to its own
// type. lv_style_set_width(style, LV_PCT(50)) stores num = 8242 under LV_STYLE_WIDTH. decltype
// makes this C++, so the header cannot be included from a C source.
#define _LV_STYLE_SETTER(name, NAME, type, field, inh)                  \
    static inline void lv_style_set_##name(lv_style_t* style, type value) \
    {                                                                     \
        lv_style_value_t v;                                               \
        v.num = 0;                                                        \
        v.field = (decltype(v.field))value;                               \
        lv_style_set_prop(style, LV_STYLE_##NAME, v);                     \
    }
// Has to stand before the combined setters below, which call the functions it creates.
LV_STYLE_PROP_LIST(_LV_STYLE_SETTER)
#undef _LV_STYLE_SETTER

static inline void lv_style_set_pad_all(lv_style_t* style, lv_coord_t value)
{
    // Writes four separate properties, so a later lv_style_set_pad_left overrides one side and
    // leaves the others. The row and column gaps are not part of it.
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
// Left and right together; top and bottom keep what they had.
static inline void lv_style_set_pad_hor(lv_style_t* style, lv_coord_t value)
{
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
static inline void lv_style_set_pad_ver(lv_style_t* style, lv_coord_t value)
{
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
// The spacing between rows and columns of children, as opposed to the inner edge that
// lv_style_set_pad_all sets.
static inline void lv_style_set_pad_gap(lv_style_t* style, lv_coord_t value)
{
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
// One value for both directions, which makes a square in pixels. With LV_PCT the two sides may
// still differ, since width and height are stored as separate percentages.
static inline void lv_style_set_size(lv_style_t* style, lv_coord_t value)
{
    lv_style_set_width(style, value);
    lv_style_set_height(style, value);
}
