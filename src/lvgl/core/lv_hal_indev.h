// Input device driver: a pointer (touch) read through read_cb.
#pragma once
#include "../lv_conf.h"
#include "../misc/lv_area.h"

struct _lv_obj_t;
struct _lv_disp_t;
struct _lv_timer_t;
struct _lv_indev_drv_t;

typedef enum {
    LV_INDEV_TYPE_NONE,
    LV_INDEV_TYPE_POINTER,
    LV_INDEV_TYPE_KEYPAD,
    LV_INDEV_TYPE_BUTTON,
    LV_INDEV_TYPE_ENCODER,
} lv_indev_type_t;

typedef enum { LV_INDEV_STATE_RELEASED = 0, LV_INDEV_STATE_PRESSED } lv_indev_state_t;

typedef struct {
    // Filled with the last raw point before read_cb runs, so a callback may leave it alone when it
    // has no new position.
    lv_point_t point;
    uint32_t key;
    uint32_t btn_id;
    int16_t enc_diff;
    lv_indev_state_t state;
    // True makes the read timer's callback read again at once. It is cleared before each read, so
    // a callback draining a queue sets it every time more samples wait.
    bool continue_reading;
} lv_indev_data_t;

// The device stores a pointer to this struct, not a copy, so the struct has to outlive the device;
// register and update also write read_timer into it.
typedef struct _lv_indev_drv_t {
    lv_indev_type_t type;
    void (*read_cb)(struct _lv_indev_drv_t* indev_drv, lv_indev_data_t* data);
    void (*feedback_cb)(struct _lv_indev_drv_t*, uint8_t);
    void* user_data;
    struct _lv_disp_t* disp;
    struct _lv_timer_t* read_timer;
    uint8_t scroll_limit;
    uint8_t scroll_throw;
    uint8_t gesture_min_velocity;
    uint8_t gesture_limit;
    uint16_t long_press_time;
    uint16_t long_press_repeat_time;
} lv_indev_drv_t;

typedef struct _lv_indev_proc_t {
    // Holds the previous read's state while the current one is processed, so RELEASED here during
    // a press marks a new touch.
    lv_indev_state_t state;
    uint8_t long_pr_sent : 1;
    uint8_t reset_query : 1;
    uint8_t disabled : 1;
    uint8_t wait_until_release : 1;
    struct {
        lv_point_t act_point;
        lv_point_t last_point;
        // As the driver reported it, before act_point is clamped to the display.
        lv_point_t last_raw_point;
        lv_point_t vect;
        // Movement added up only until a scroll target is found.
        lv_point_t scroll_sum;
        lv_point_t scroll_throw_vect;
        lv_point_t scroll_throw_vect_ori;
        struct _lv_obj_t* act_obj;
        struct _lv_obj_t* last_obj;
        struct _lv_obj_t* scroll_obj;
        struct _lv_obj_t* last_pressed;
        lv_area_t scroll_area;
        lv_point_t gesture_sum;
        lv_point_t press_point;
        lv_point_t release_point;
        lv_dir_t scroll_dir : 4;
        lv_dir_t gesture_dir : 4;
        uint8_t gesture_sent : 1;
    } pointer;
    uint32_t pr_timestamp;
    uint32_t longpr_rep_timestamp;
} _lv_indev_proc_t;

typedef struct _lv_indev_t {
    struct _lv_indev_drv_t* driver;
    _lv_indev_proc_t proc;
    struct _lv_obj_t* cursor;
    void* group;
    const lv_point_t* btn_points;
} lv_indev_t;

void lv_indev_drv_init(lv_indev_drv_t* driver);
/* Creates the device and its read timer (period LV_INDEV_DEF_READ_PERIOD). */
lv_indev_t* lv_indev_drv_register(lv_indev_drv_t* driver);
void lv_indev_drv_update(lv_indev_t* indev, lv_indev_drv_t* new_drv);
void lv_indev_delete(lv_indev_t* indev);
lv_indev_t* lv_indev_get_next(lv_indev_t* indev);
void _lv_indev_read(lv_indev_t* indev, lv_indev_data_t* data);
