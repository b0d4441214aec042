// Processing of input: presses, clicks, drag scrolling and gestures.
#pragma once
#include "lv_hal_indev.h"

struct _lv_obj_t;

/* The read timer's callback: reads the device until it has nothing more and sends the events. */
void lv_indev_read_timer_cb(struct _lv_timer_t* timer);
void lv_indev_enable(lv_indev_t* indev, bool en);
/* The device being processed (inside an event from it), else NULL. */
lv_indev_t* lv_indev_get_act(void);
lv_indev_type_t lv_indev_get_type(const lv_indev_t* indev);
void lv_indev_reset(lv_indev_t* indev, struct _lv_obj_t* obj);
void lv_indev_reset_long_press(lv_indev_t* indev);
/* The last point (press point while pressed, release point after release). */
void lv_indev_get_point(const lv_indev_t* indev, lv_point_t* point);
lv_dir_t lv_indev_get_gesture_dir(const lv_indev_t* indev);
lv_dir_t lv_indev_get_scroll_dir(const lv_indev_t* indev);
struct _lv_obj_t* lv_indev_get_scroll_obj(const lv_indev_t* indev);
void lv_indev_get_vect(const lv_indev_t* indev, lv_point_t* point);
void lv_indev_wait_release(lv_indev_t* indev);
struct _lv_obj_t* lv_indev_get_obj_act(void);
struct _lv_timer_t* lv_indev_get_read_timer(lv_indev_t* indev);
/* Topmost clickable, visible object under point at or below obj. */
struct _lv_obj_t* lv_indev_search_obj(struct _lv_obj_t* obj, lv_point_t* point);
