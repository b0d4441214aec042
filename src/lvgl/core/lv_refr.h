// Redrawing: invalid areas are collected, redrawn through the draw context and flushed.
#pragma once
#include "lv_hal_disp.h"

struct _lv_obj_t;
struct _lv_draw_ctx_t;
struct _lv_timer_t;

void _lv_refr_init(void);
/* Redraws now (disp NULL: every display). */
void lv_refr_now(lv_disp_t* disp);
/* Marks an area of the display for redraw (area NULL: everything) and wakes the refresh timer. */
void _lv_inv_area(lv_disp_t* disp, const lv_area_t* area_p);
lv_disp_t* _lv_refr_get_disp_refreshing(void);
/* Draws obj and its children clipped to draw_ctx's clip area. */
void lv_obj_redraw(struct _lv_draw_ctx_t* draw_ctx, struct _lv_obj_t* obj);
/* The display refresh timer's callback. */
void _lv_disp_refr_timer(struct _lv_timer_t* timer);
