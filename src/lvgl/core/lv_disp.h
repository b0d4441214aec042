// Screens, layers and screen loading.
#pragma once
#include "lv_hal_disp.h"

struct _lv_obj_t;

// OVER slides the new screen over the old, MOVE shifts both together, OUT takes the old one away
// to uncover the new. LEFT means towards the left, so an OVER_LEFT screen enters from the right
// edge.
typedef enum {
    LV_SCR_LOAD_ANIM_NONE,
    LV_SCR_LOAD_ANIM_OVER_LEFT,
    LV_SCR_LOAD_ANIM_OVER_RIGHT,
    LV_SCR_LOAD_ANIM_OVER_TOP,
    LV_SCR_LOAD_ANIM_OVER_BOTTOM,
    LV_SCR_LOAD_ANIM_MOVE_LEFT,
    LV_SCR_LOAD_ANIM_MOVE_RIGHT,
    LV_SCR_LOAD_ANIM_MOVE_TOP,
    LV_SCR_LOAD_ANIM_MOVE_BOTTOM,
    LV_SCR_LOAD_ANIM_FADE_IN,
    // A second name for the same value, so FADE_OUT still follows directly after FADE_IN.
    LV_SCR_LOAD_ANIM_FADE_ON = LV_SCR_LOAD_ANIM_FADE_IN,
    LV_SCR_LOAD_ANIM_FADE_OUT,
    LV_SCR_LOAD_ANIM_OUT_LEFT,
    LV_SCR_LOAD_ANIM_OUT_RIGHT,
    LV_SCR_LOAD_ANIM_OUT_TOP,
    LV_SCR_LOAD_ANIM_OUT_BOTTOM,
} lv_scr_load_anim_t;

struct _lv_obj_t* lv_disp_get_scr_act(lv_disp_t* disp);
// Set only while an animated load is moving; NULL otherwise.
struct _lv_obj_t* lv_disp_get_scr_prev(lv_disp_t* disp);
void lv_disp_load_scr(struct _lv_obj_t* scr);
struct _lv_obj_t* lv_disp_get_layer_top(lv_disp_t* disp);
struct _lv_obj_t* lv_disp_get_layer_sys(lv_disp_t* disp);
void lv_disp_set_bg_color(lv_disp_t* disp, lv_color_t color);
void lv_disp_set_bg_opa(lv_disp_t* disp, lv_opa_t opa);
/* Moves or fades the new screen in over time ms after delay ms; auto_del deletes the old one at the end. */
void lv_scr_load_anim(struct _lv_obj_t* scr, lv_scr_load_anim_t anim_type, uint32_t time, uint32_t delay,
                      bool auto_del);
// In milliseconds; NULL asks for the most recent activity on any display.
uint32_t lv_disp_get_inactive_time(const lv_disp_t* disp);
void lv_disp_trig_activity(lv_disp_t* disp);
struct _lv_timer_t* _lv_disp_get_refr_timer(lv_disp_t* disp);

// These shortcuts work on the default display and give NULL while there is none.
static inline struct _lv_obj_t* lv_scr_act(void) { return lv_disp_get_scr_act(lv_disp_get_default()); }
static inline struct _lv_obj_t* lv_layer_top(void) { return lv_disp_get_layer_top(lv_disp_get_default()); }
static inline struct _lv_obj_t* lv_layer_sys(void) { return lv_disp_get_layer_sys(lv_disp_get_default()); }
static inline void lv_scr_load(struct _lv_obj_t* scr) { lv_disp_load_scr(scr); }
