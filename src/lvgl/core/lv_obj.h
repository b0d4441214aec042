// The base object: every widget embeds lv_obj_t as its first member.
#pragma once
#include "../lv_conf.h"
#include "../misc/lv_types.h"
#include "../misc/lv_area.h"
#include "../misc/lv_color.h"
#include "../misc/lv_style.h"
#include "../misc/lv_math.h"
#include "../misc/lv_mem.h"

struct _lv_obj_t;
typedef struct _lv_obj_t lv_obj_t;
struct _lv_disp_t;
struct _lv_event_t;
typedef struct _lv_event_t lv_event_t;

// Bits that can be combined: an object that is FOCUSED and PRESSED at once has 0x0022.
enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    LV_STATE_ANY = 0xFFFF,
};
typedef uint16_t lv_state_t;

// Parts start above the 16 state bits, so a part and states fit together in one selector: KNOB
// with PRESSED is 0x030020. Parts are numbers, not bits: KNOB (0x030000) contains the bits of
// SCROLLBAR and INDICATOR, so compare them whole.
enum {
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_TICKS = 0x060000,
    LV_PART_CURSOR = 0x070000,
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000,
};
typedef uint32_t lv_part_t;

// One bit each, apart from SCROLL_CHAIN, which joins two. Bits 20 to 22 and bit 31 have no name
// here.
enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 19),
    LV_OBJ_FLAG_LAYOUT_1 = (1L << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1L << 26),
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    LV_OBJ_FLAG_USER_4 = (1L << 30),
};
typedef uint32_t lv_obj_flag_t;

enum { LV_SCROLLBAR_MODE_OFF, LV_SCROLLBAR_MODE_ON, LV_SCROLLBAR_MODE_ACTIVE, LV_SCROLLBAR_MODE_AUTO };
typedef uint8_t lv_scrollbar_mode_t;

enum { LV_SCROLL_SNAP_NONE, LV_SCROLL_SNAP_START, LV_SCROLL_SNAP_END, LV_SCROLL_SNAP_CENTER };
typedef uint8_t lv_scroll_snap_t;

typedef struct _lv_event_dsc_t _lv_event_dsc_t;

/* Rarely used attributes, allocated on demand. */
typedef struct {
    // Ordered back to front: the pointer search walks from the end, so the last child is hit
    // first. The destructor frees this array.
    lv_obj_t** children;
    uint32_t child_cnt;
    _lv_event_dsc_t* event_dsc;
    uint8_t event_dsc_cnt;
    lv_point_t scroll;
    lv_coord_t ext_click_pad;
    lv_coord_t ext_draw_size;
    lv_scrollbar_mode_t scrollbar_mode;
    lv_scroll_snap_t scroll_snap_x;
    lv_scroll_snap_t scroll_snap_y;
    // Starts as LV_DIR_ALL, not zero, when the block is allocated.
    lv_dir_t scroll_dir;
} _lv_obj_spec_attr_t;

typedef struct {
    // Held by pointer, so the style has to stay in place as long as an object uses it.
    const lv_style_t* style;
    // Part and state together; the largest pair, LV_PART_ANY with LV_STATE_ANY, is 0x0FFFFF and
    // fits in 24 bits.
    uint32_t selector : 24;
    uint32_t is_local : 1;
    uint32_t is_trans : 1;
} _lv_obj_style_t;

struct _lv_obj_class_t;

struct _lv_obj_t {
    // Start of the base_class chain that lv_obj_has_class follows.
    const struct _lv_obj_class_t* class_p;
    lv_obj_t* parent;
    // NULL until lv_obj_allocate_spec_attr runs, so check it or the child count before reading
    // through it.
    _lv_obj_spec_attr_t* spec_attr;
    _lv_obj_style_t* styles;
    void* user_data;
    lv_area_t coords;
    // Change it through lv_obj_add_flag and lv_obj_clear_flag, which also ask for redraw and
    // layout where needed.
    lv_obj_flag_t flags;
    // Changes go through lv_obj_add_state and lv_obj_clear_state, so that the styles are
    // refreshed.
    lv_state_t state;
    uint16_t layout_inv : 1;
    uint16_t scr_layout_inv : 1;
    uint16_t skip_trans : 1;
    // Six bits hold at most 63 styles per object.
    uint16_t style_cnt : 6;
    uint16_t h_layout : 1;
    uint16_t w_layout : 1;
    uint16_t being_deleted : 1;
};

#include "lv_obj_class.h"
#include "lv_event.h"
#include "lv_obj_tree.h"
#include "lv_obj_pos.h"
#include "lv_obj_scroll.h"
#include "lv_obj_style.h"
#include "lv_obj_draw.h"

extern const struct _lv_obj_class_t lv_obj_class;

/* Sets up the toolkit once; later calls do nothing. */
void lv_init(void);
/* Frees every display, input device and object (tests start afresh after it). */
void lv_deinit(void);
bool lv_is_initialized(void);

/* A screen when parent is NULL. */
lv_obj_t* lv_obj_create(lv_obj_t* parent);

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_clear_flag(lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_clear_state(lv_obj_t* obj, lv_state_t state);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
// One matching bit is enough here, whereas lv_obj_has_flag needs every bit.
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);

// The base destructor does not free user_data; releasing it is left to whoever set it.
static inline void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) { obj->user_data = user_data; }
static inline void* lv_obj_get_user_data(lv_obj_t* obj) { return obj->user_data; }

// Exact class only, and false for NULL; lv_obj_has_class accepts derived classes but needs a valid
// object.
bool lv_obj_check_type(const lv_obj_t* obj, const struct _lv_obj_class_t* class_p);
/* The object is of this class or derives from it. */
bool lv_obj_has_class(const lv_obj_t* obj, const struct _lv_obj_class_t* class_p);
const struct _lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
/* The pointer still names a live object (it is in some display's tree). */
bool lv_obj_is_valid(const lv_obj_t* obj);
// Call it before writing through spec_attr; repeated calls keep the block.
void lv_obj_allocate_spec_attr(lv_obj_t* obj);
