// Label: a text in one of the long modes (wrapped, or scrolled back and forth
// when it is wider than the label).
#pragma once
#include "../core/lv_obj.h"

#define LV_LABEL_WAIT_CHAR_COUNT 3

enum {
    LV_LABEL_LONG_WRAP,
    LV_LABEL_LONG_DOT,              // drawn as WRAP here
    LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR,  // drawn as SCROLL here
    LV_LABEL_LONG_CLIP,
};
typedef uint8_t lv_label_long_mode_t;

typedef struct {
    lv_obj_t obj;
    char* text;
    lv_point_t offset;        // of the text while it scrolls
    lv_coord_t scroll_end;    // offset the running scroll animation aims at
    lv_label_long_mode_t long_mode;
    uint8_t static_txt : 1;
    uint8_t recolor : 1;
} lv_label_t;

extern const lv_obj_class_t lv_label_class;

lv_obj_t* lv_label_create(lv_obj_t* parent);
// NULL: refresh with the current text.
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The text is not copied: it must outlive the label.
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
// Accepted; colour commands in the text are not interpreted.
void lv_label_set_recolor(lv_obj_t* obj, bool en);
char* lv_label_get_text(const lv_obj_t* obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
bool lv_label_get_recolor(const lv_obj_t* obj);
