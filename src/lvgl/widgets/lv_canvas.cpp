/*
 * Lets a program paint into its own pixel buffer and shows the result through the image widget it
 * derives from. The canvas carries an image descriptor that points at the buffer and is handed to
 * the image as its source, so display needs no code here. Pixel functions write to the buffer
 * directly, while the shape functions wrap it in a temporary draw context and use the normal draw
 * calls. Until a buffer is set these functions leave everything unchanged, and after painting they
 * invalidate the object.
 */
#include "lv_canvas.h"

#include "lv_widget_util.h"

static void lv_canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);

const lv_obj_class_t lv_canvas_class = {
    &lv_img_class, lv_canvas_constructor, NULL, NULL, NULL,
    LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_canvas_t),
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent)
{
    return _lv_widget_create(&lv_canvas_class, parent);
}

static void lv_canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj)
{
    lv_canvas_t* c = (lv_canvas_t*)obj;
    c->dsc.header.cf = LV_IMG_CF_TRUE_COLOR;
}

// The pixels are neither copied nor cleared. The descriptor must be complete before
// lv_img_set_src, which reads the size from it. The same descriptor address is passed each time,
// and the image's early return covers file sources only, so a new buffer or size is picked up.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, lv_coord_t w, lv_coord_t h, lv_img_cf_t cf)
{
    lv_canvas_t* c = (lv_canvas_t*)obj;
    c->dsc.header.cf = cf;
    c->dsc.header.w = (uint32_t)w;
    c->dsc.header.h = (uint32_t)h;
    c->dsc.data = static_cast<const uint8_t*>(buf);
    c->dsc.data_size = lv_img_buf_get_img_size(w, h, cf);
    lv_img_set_src(obj, &c->dsc);
}

// Gives NULL without a buffer or outside the canvas, which makes callers ignore such points. Rows
// follow each other without padding: at width 100, pixel (5, 2) is index 2 * 100 + 5 = 205.
static lv_color_t* px_at(lv_canvas_t* c, lv_coord_t x, lv_coord_t y)
{
    if (!c->dsc.data || x < 0 || y < 0 || x >= (lv_coord_t)c->dsc.header.w || y >= (lv_coord_t)c->dsc.header.h)
        return NULL;
    lv_color_t* px = (lv_color_t*)const_cast<uint8_t*>(c->dsc.data);
    return &px[(size_t)y * c->dsc.header.w + x];
}

// The pixels changed under the image: redraw (the image cache holds only files).
static void changed(lv_obj_t* obj)
{
    lv_obj_invalidate(obj);
}

void lv_canvas_set_px_color(lv_obj_t* obj, lv_coord_t x, lv_coord_t y, lv_color_t color)
{
    lv_canvas_t* c = (lv_canvas_t*)obj;
    lv_color_t* px = px_at(c, x, y);
    if (!px) return;
    // Setting a colour keeps the pixel's opacity in the alpha format; in other formats alpha is
    // forced to opaque, whatever the given colour carries.
    uint8_t alpha = px->ch.alpha;
    *px = color;
    px->ch.alpha = c->dsc.header.cf == LV_IMG_CF_TRUE_COLOR_ALPHA ? alpha : 0xFF;
    changed(obj);
}

void lv_canvas_set_px_opa(lv_obj_t* obj, lv_coord_t x, lv_coord_t y, lv_opa_t opa)
{
    lv_canvas_t* c = (lv_canvas_t*)obj;
    lv_color_t* px = px_at(c, x, y);
    if (!px || c->dsc.header.cf != LV_IMG_CF_TRUE_COLOR_ALPHA) return;
    px->ch.alpha = opa;
    changed(obj);
}

// A point outside the canvas reads as black, so the result alone can't tell it from a black pixel.
lv_color_t lv_canvas_get_px(lv_obj_t* obj, lv_coord_t x, lv_coord_t y)
{
    lv_color_t* px = px_at((lv_canvas_t*)obj, x, y);
    return px ? *px : lv_color_black();
}

lv_img_dsc_t* lv_canvas_get_img(lv_obj_t* obj)
{
    return &((lv_canvas_t*)obj)->dsc;
}

// Overwrites each pixel instead of blending, so a low opa makes the canvas itself transparent.
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa)
{
    lv_canvas_t* c = (lv_canvas_t*)obj;
    if (!c->dsc.data) return;
    lv_color_t v = color;
    v.ch.alpha = c->dsc.header.cf == LV_IMG_CF_TRUE_COLOR_ALPHA ? opa : 0xFF;
    lv_color_t* px = (lv_color_t*)const_cast<uint8_t*>(c->dsc.data);
    size_t n = (size_t)c->dsc.header.w * c->dsc.header.h;
    for (size_t i = 0; i < n; i++) px[i] = v;
    changed(obj);
}

// A draw context over the canvas buffer (canvas-relative coordinates).
struct CanvasCtx {
    // ctx keeps pointers to the area member of this same object, so a CanvasCtx must not be copied
    // and has to live until the draw call returns.
    explicit CanvasCtx(lv_canvas_t* c)
    {
        lv_area_set(&area, 0, 0, (lv_coord_t)(c->dsc.header.w - 1), (lv_coord_t)(c->dsc.header.h - 1));
        ctx = lv_draw_ctx_t();
        ctx.buf = const_cast<uint8_t*>(c->dsc.data);
        ctx.buf_area = &area;
        ctx.clip_area = &area;
        // Callers test this before drawing; with a zero width or height the area above would be
        // meaningless.
        ok = c->dsc.data && c->dsc.header.w > 0 && c->dsc.header.h > 0;
    }
    lv_area_t area;
    lv_draw_ctx_t ctx;
    bool ok;
};

void lv_canvas_draw_rect(lv_obj_t* obj, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h,
                         const lv_draw_rect_dsc_t* draw_dsc)
{
    CanvasCtx cc((lv_canvas_t*)obj);
    if (!cc.ok || w <= 0 || h <= 0) return;
    // Areas include both ends: x 10 and w 5 cover columns 10 to 14. Parts beyond the canvas are
    // cut by clip_area.
    lv_area_t coords = {x, y, (lv_coord_t)(x + w - 1), (lv_coord_t)(y + h - 1)};
    lv_draw_rect(&cc.ctx, draw_dsc, &coords);
    changed(obj);
}

void lv_canvas_draw_text(lv_obj_t* obj, lv_coord_t x, lv_coord_t y, lv_coord_t max_w,
                         lv_draw_label_dsc_t* draw_dsc, const char* txt)
{
    CanvasCtx cc((lv_canvas_t*)obj);
    if (!cc.ok || !txt) return;
    // No height is given, so the text may run down to the last canvas row.
    lv_area_t coords = {x, y, (lv_coord_t)(x + max_w - 1), cc.area.y2};
    lv_draw_label(&cc.ctx, draw_dsc, &coords, txt, NULL);
    changed(obj);
}

void lv_canvas_draw_img(lv_obj_t* obj, lv_coord_t x, lv_coord_t y, const void* src,
                        const lv_draw_img_dsc_t* draw_dsc)
{
    CanvasCtx cc((lv_canvas_t*)obj);
    lv_img_header_t header;
    // The image's size comes from its header; a source that can't be read draws nothing.
    if (!cc.ok || !src || lv_img_decoder_get_info(src, &header) != LV_RES_OK) return;
    lv_area_t coords = {x, y, (lv_coord_t)(x + header.w - 1), (lv_coord_t)(y + header.h - 1)};
    lv_draw_img(&cc.ctx, draw_dsc, &coords, src);
    changed(obj);
}

void lv_canvas_draw_line(lv_obj_t* obj, const lv_point_t points[], uint32_t point_cnt,
                         const lv_draw_line_dsc_t* draw_dsc)
{
    CanvasCtx cc((lv_canvas_t*)obj);
    if (!cc.ok || point_cnt < 2) return;
    // Each neighbouring pair is drawn as its own line, so 4 points give 3 segments and the shape
    // isn't closed.
    for (uint32_t i = 0; i + 1 < point_cnt; i++) lv_draw_line(&cc.ctx, draw_dsc, &points[i], &points[i + 1]);
    changed(obj);
}

void lv_canvas_draw_arc(lv_obj_t* obj, lv_coord_t x, lv_coord_t y, lv_coord_t r, int32_t start_angle,
                        int32_t end_angle, const lv_draw_arc_dsc_t* draw_dsc)
{
    CanvasCtx cc((lv_canvas_t*)obj);
    if (!cc.ok || r <= 0) return;
    // x and y are the centre of the arc, not a corner of its box.
    lv_point_t c = {x, y};
    lv_draw_arc(&cc.ctx, draw_dsc, &c, (uint16_t)r, (uint16_t)start_angle, (uint16_t)end_angle);
    changed(obj);
}
