/*
 * Shows one image, optionally shifted and turned, from a file path or from image data in memory.
 * Setting a source reads its header and caches the size, which then drives the object's own size,
 * the default pivot and the drawing. A file path is copied and owned by the widget; other sources
 * are only pointed at and must outlive their use. Turning can take the picture outside the object,
 * so changes of source, angle or pivot also refresh the extra draw size.
 */
#include "lv_img.h"

#include <stdlib.h>

#include "lv_widget_util.h"

static void lv_img_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_img_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_img_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_img_class = {
    &lv_obj_class, lv_img_constructor, lv_img_destructor, NULL, lv_img_event,
    LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_FALSE, LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_img_t),
};

lv_obj_t* lv_img_create(lv_obj_t* parent)
{
    return _lv_widget_create(&lv_img_class, parent);
}

static void lv_img_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_img_t* img = (lv_img_t*)obj;
    img->src_type = LV_IMG_SRC_UNKNOWN;
    img->zoom = LV_IMG_ZOOM_NONE;
    img->antialias = 1;
    // Images let clicks through by default; a clickable image needs the flag set again.
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
}

// src_type decides ownership, so it must always match src: only a file path was allocated here.
static void free_src(lv_img_t* img)
{
    if (img->src_type == LV_IMG_SRC_FILE) free(const_cast<void*>(img->src));
    img->src = NULL;
    img->src_type = LV_IMG_SRC_UNKNOWN;
}

static void lv_img_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    free_src((lv_img_t*)obj);
}

// Until a pivot is set it is the centre of the current image and moves with its size: 41 x 20
// gives (20, 10).
static lv_point_t pivot_of(const lv_img_t* img)
{
    if (img->pivot_set) return img->pivot;
    lv_point_t p = {(lv_coord_t)(img->w / 2), (lv_coord_t)(img->h / 2)};
    return p;
}

// Pixels the turned image reaches beyond the object.
static lv_coord_t turned_overflow(lv_obj_t* obj)
{
    lv_img_t* img = (lv_img_t*)obj;
    if (img->angle == 0 || img->w == 0) return 0;
    lv_point_t pivot = pivot_of(img);
    lv_area_t a;
    // The area is relative to the image's top left corner, so negative values stick out to the
    // left or above. One margin serves the four sides, so the largest wins: with x1 = -12, y2 = 70
    // and h = 50 it is max(12, 70 - 49) = 21.
    _lv_img_buf_get_transformed_area(&a, img->w, img->h, img->angle, LV_IMG_ZOOM_NONE, &pivot);
    lv_coord_t w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    lv_coord_t ext = 0;
    if (-a.x1 > ext) ext = (lv_coord_t)-a.x1;
    if (-a.y1 > ext) ext = (lv_coord_t)-a.y1;
    if (a.x2 - (w - 1) > ext) ext = (lv_coord_t)(a.x2 - (w - 1));
    if (a.y2 - (h - 1) > ext) ext = (lv_coord_t)(a.y2 - (h - 1));
    return ext;
}

// Redraws twice on purpose: the first call covers the old margin, the second the new one. With
// only one, a part of the old or new picture could stay wrong on screen.
static void refresh_transform(lv_obj_t* obj)
{
    lv_obj_invalidate(obj);
    lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
}

void lv_img_set_src(lv_obj_t* obj, const void* src)
{
    lv_img_t* img = (lv_img_t*)obj;
    lv_obj_invalidate(obj);
    lv_img_src_t type = src ? lv_img_src_get_type(src) : LV_IMG_SRC_UNKNOWN;
    // The caller passed back the widget's own path, as lv_img_get_src returns it; there is nothing
    // to load.
    if (type == LV_IMG_SRC_FILE && img->src_type == LV_IMG_SRC_FILE && img->src == src) return;
    // Copied before free_src, since src may point into the path about to be freed.
    const void* new_src = type == LV_IMG_SRC_FILE ? _lv_widget_dup_src(src) : src;
    free_src(img);
    lv_img_header_t header = {};
    // An unusable source ends up with size 0, which makes the image take no room and draw_img skip
    // it. && and || stop early, so the decoder never sees a missing source.
    if (type == LV_IMG_SRC_UNKNOWN || type == LV_IMG_SRC_SYMBOL || !new_src ||
        lv_img_decoder_get_info(new_src, &header) != LV_RES_OK) {
        header.w = 0;
        header.h = 0;
    }
    img->src = new_src;
    img->src_type = new_src ? type : LV_IMG_SRC_UNKNOWN;
    img->w = (lv_coord_t)header.w;
    img->h = (lv_coord_t)header.h;
    img->cf = header.cf;
    // Needs the new w and h, as do the pivot and margin worked out in the next call.
    lv_obj_refresh_self_size(obj);
    refresh_transform(obj);
}

void lv_img_set_offset_x(lv_obj_t* obj, lv_coord_t x)
{
    ((lv_img_t*)obj)->offset.x = x;
    lv_obj_invalidate(obj);
}

void lv_img_set_offset_y(lv_obj_t* obj, lv_coord_t y)
{
    ((lv_img_t*)obj)->offset.y = y;
    lv_obj_invalidate(obj);
}

void lv_img_set_angle(lv_obj_t* obj, int16_t angle)
{
    lv_img_t* img = (lv_img_t*)obj;
    // 3600 is a full turn, and the stored angle is kept in 0 to 3599: 4500 becomes 900, and -900
    // becomes 2700. % keeps the sign, hence the second step.
    angle = (int16_t)(angle % 3600);
    if (angle < 0) angle = (int16_t)(angle + 3600);
    if (angle == img->angle) return;
    lv_obj_invalidate(obj);
    img->angle = angle;
    refresh_transform(obj);
}

// Relative to the image's top left corner. From now on the pivot stays put, even if a source of
// another size is set.
void lv_img_set_pivot(lv_obj_t* obj, lv_coord_t x, lv_coord_t y)
{
    lv_img_t* img = (lv_img_t*)obj;
    lv_obj_invalidate(obj);
    img->pivot.x = x;
    img->pivot.y = y;
    img->pivot_set = 1;
    refresh_transform(obj);
}

void lv_img_set_zoom(lv_obj_t* obj, uint16_t zoom)
{
    ((lv_img_t*)obj)->zoom = zoom;
}

void lv_img_set_antialias(lv_obj_t* obj, bool antialias)
{
    ((lv_img_t*)obj)->antialias = antialias;
    lv_obj_invalidate(obj);
}

void lv_img_set_size_mode(lv_obj_t* obj, lv_img_size_mode_t mode)
{
    LV_UNUSED(obj);
    LV_UNUSED(mode);
}

const void* lv_img_get_src(lv_obj_t* obj)
{
    return ((lv_img_t*)obj)->src;
}

lv_coord_t lv_img_get_offset_x(lv_obj_t* obj)
{
    return ((lv_img_t*)obj)->offset.x;
}

lv_coord_t lv_img_get_offset_y(lv_obj_t* obj)
{
    return ((lv_img_t*)obj)->offset.y;
}

uint16_t lv_img_get_angle(lv_obj_t* obj)
{
    return (uint16_t)((lv_img_t*)obj)->angle;
}

void lv_img_get_pivot(lv_obj_t* obj, lv_point_t* pivot)
{
    *pivot = pivot_of((lv_img_t*)obj);
}

uint16_t lv_img_get_zoom(lv_obj_t* obj)
{
    return ((lv_img_t*)obj)->zoom;
}

bool lv_img_get_antialias(lv_obj_t* obj)
{
    return ((lv_img_t*)obj)->antialias;
}

static void draw_img(lv_obj_t* obj, lv_event_t* e)
{
    lv_img_t* img = (lv_img_t*)obj;
    if (!img->src || img->w == 0 || img->h == 0) return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_area_t coords;
    // The offset moves the whole picture inside the object; it doesn't change the object's size.
    coords.x1 = (lv_coord_t)(content.x1 + img->offset.x);
    coords.y1 = (lv_coord_t)(content.y1 + img->offset.y);
    coords.x2 = (lv_coord_t)(coords.x1 + img->w - 1);
    coords.y2 = (lv_coord_t)(coords.y1 + img->h - 1);
    lv_draw_img_dsc_t dsc;
    lv_draw_img_dsc_init(&dsc);
    lv_obj_init_draw_img_dsc(obj, LV_PART_MAIN, &dsc);
    dsc.angle = img->angle;
    dsc.pivot = pivot_of(img);
    dsc.antialias = img->antialias;
    lv_draw_img(lv_event_get_draw_ctx(e), &dsc, &coords, img->src);
}

static void lv_img_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    if (lv_obj_event_base(&lv_img_class, e) != LV_RES_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target(e);
    if (code == LV_EVENT_GET_SELF_SIZE) {
        lv_img_t* img = (lv_img_t*)obj;
        lv_point_t* p = lv_event_get_self_size_info(e);
        // Takes the larger of the image and what was already asked for.
        if (img->w > p->x) p->x = img->w;
        if (img->h > p->y) p->y = img->h;
    } else if (code == LV_EVENT_REFR_EXT_DRAW_SIZE) {
        lv_event_set_ext_draw_size(e, turned_overflow(obj));
    } else if (code == LV_EVENT_DRAW_MAIN) {
        draw_img(obj, e);
    }
}
