// The screen harness: pointer moves through the input port, the screen image
// as PNG and the object tree as JSON.
#include "module/oled/ui_harness.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <png.h>

#include <cjson/cJSON.h>

#include <vector>

#include "lvgl/lvgl.h"
#include "module/oled/lv_port_disp.h"
#include "module/oled/lv_port_indev.h"
#include "platform/platform.h"

// Tick per step of a swipe and of UiHarnessStep.
static const int kStepMs = 10;

// The new state is stored before the input device is read; a read first would still deliver the
// previous point.
static void PointerTo(int x, int y, int pressed)
{
    PlatPointerSet(x, y, pressed);
    LvPortIndevWake();
    LvPortIndevRead();
}

void UiHarnessPress(int x, int y)
{
    PointerTo(x, y, 1);
}

void UiHarnessRelease(int x, int y)
{
    PointerTo(x, y, 0);
}

void UiHarnessTap(int x, int y)
{
    UiHarnessPress(x, y);
    UiHarnessRelease(x, y);
}

void UiHarnessSwipe(int x1, int y1, int x2, int y2, int ms)
{
    // At least one step, so a swipe shorter than 10 ms does not divide by zero below. Integer
    // division drops the rest: 35 ms gives 3 steps of 11 ms, 33 ms of tick in total.
    int steps = ms / kStepMs > 0 ? ms / kStepMs : 1;
    UiHarnessPress(x1, y1);
    for (int i = 1; i <= steps; i++) {
        // The tick moves before the read, so LVGL sees time pass between two points. The timer
        // handler is not called in this loop; UiHarnessStep does that.
        lv_tick_inc((uint32_t)(ms / steps));
        // Multiplied before divided and always counted from the start point, so rounding does not
        // add up and the last step lands exactly on (x2, y2): 0 to 100 in 3 steps gives 33, 66,
        // 100.
        UiHarnessPress(x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
    }
    UiHarnessRelease(x2, y2);
}

void UiHarnessStep(uint32_t ms)
{
    while (ms > 0) {
        // The step never exceeds what is left, so the unsigned ms cannot wrap below zero: 25 ms
        // runs as 10, 10 and 5.
        uint32_t step = ms < (uint32_t)kStepMs ? ms : (uint32_t)kStepMs;
        lv_tick_inc(step);
        lv_timer_handler();
        ms -= step;
    }
}

// ---- PNG ----------------------------------------------------------------------

static int WritePngRows(FILE *f, const uint32_t *pixels, int width, int height, int stride)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png != NULL ? png_create_info_struct(png) : NULL;
    // One test for both failures: info is also NULL when png could not be created.
    if (info == NULL) {
        png_destroy_write_struct(&png, NULL);
        return -1;
    }
    // Built before setjmp: a libpng error jumps back there, and a vector created after it would be
    // skipped without its destructor.
    std::vector<png_byte> row((size_t)width * 3);
    // With no error handler given, libpng reports a failure in the calls below by jumping here,
    // and the second return of setjmp is not 0.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 1); // the live view is rewritten on every refresh
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        // The stride counts pixels, not bytes, and must be at least width; pixels past width in a
        // row are skipped.
        const uint32_t *src = pixels + (size_t)y * stride;
        for (int x = 0; x < width; x++) {
            // The colour sits as alpha, red, green, blue from the top byte down: 0xFFFF8040
            // becomes the bytes FF, 80, 40, and the alpha is dropped.
            row[(size_t)x * 3] = (png_byte)(src[x] >> 16);
            row[(size_t)x * 3 + 1] = (png_byte)(src[x] >> 8);
            row[(size_t)x * 3 + 2] = (png_byte)src[x];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    return 0;
}

// Writes through a temporary file and renames it: a viewer that reloads the
// file never sees half of it. 0 or -1.
template <typename F>
static int ReplaceFile(const char *path, const char *mode, F write)
{
    char tmp[PATH_MAX];
    // snprintf returns the length it needed, so a path that would be cut is refused. The temporary
    // file sits beside the target, which keeps the rename within one file system.
    if (snprintf(tmp, sizeof(tmp), "%s.%d.tmp", path, (int)getpid()) >= (int)sizeof(tmp))
        return -1;
    FILE *f = fopen(tmp, mode);
    if (f == NULL)
        return -1;
    int rc = write(f);
    // Closing flushes the buffered bytes, so a full disk may show up only here. The file is closed
    // even when write has failed.
    if (fclose(f) != 0)
        rc = -1;
    // Any failure up to here removes the temporary file and leaves the old file at path as it was.
    if (rc != 0 || rename(tmp, path) != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

int UiHarnessWritePng(const char *path, const uint32_t *pixels, int width, int height, int stride)
{
    if (pixels == NULL || width <= 0 || height <= 0)
        return -1;
    return ReplaceFile(path, "wb", [&](FILE *f) { return WritePngRows(f, pixels, width, height, stride); });
}

int UiHarnessShot(const char *png_path)
{
    // Changes since the last refresh are only marked invalid; without this the pixels would still
    // show the old screen.
    lv_refr_now(NULL);
    const PlatDisplay *d = LvPortDisplay();
    return UiHarnessWritePng(png_path, d->pixels, d->width, d->height, d->stride);
}

// ---- tree ----------------------------------------------------------------------

struct KindRow {
    const lv_obj_class_t *cls;
    const char *name;
};

static const KindRow kKinds[] = {
    {&lv_label_class, "label"},   {&lv_btn_class, "btn"},           {&lv_imgbtn_class, "imgbtn"},
    {&lv_img_class, "img"},       {&lv_canvas_class, "canvas"},     {&lv_arc_class, "arc"},
    {&lv_bar_class, "bar"},       {&lv_spinner_class, "spinner"},   {&lv_roller_class, "roller"},
    {&lv_switch_class, "switch"}, {&lv_dropdown_class, "dropdown"}, {&lv_led_class, "led"},
    {&lv_obj_class, "obj"},
};

static const char *KindName(const lv_obj_t *obj)
{
    // This is the object's own class, not a base class: a widget derived from lv_obj that has no
    // row of its own becomes "other", not "obj".
    const lv_obj_class_t *cls = lv_obj_get_class(obj);
    for (const KindRow &k : kKinds)
        if (k.cls == cls)
            return k.name;
    return "other";
}

// A variable source is a pointer to image data, not text, so just the word is written. A symbol
// source or none adds no "src" key.
static void AddImageSource(cJSON *node, const void *src)
{
    if (src == NULL)
        return;
    if (lv_img_src_get_type(src) == LV_IMG_SRC_FILE)
        cJSON_AddStringToObject(node, "src", (const char *)src);
    else if (lv_img_src_get_type(src) == LV_IMG_SRC_VARIABLE)
        cJSON_AddStringToObject(node, "src", "variable");
}

// Adds its children by recursion. A child node belongs to its parent's array once added, so
// deleting the root frees the whole tree.
static cJSON *TreeNode(lv_obj_t *obj)
{
    cJSON *node = cJSON_CreateObject();
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    cJSON_AddStringToObject(node, "kind", KindName(obj));
    cJSON_AddNumberToObject(node, "x", a.x1);
    cJSON_AddNumberToObject(node, "y", a.y1);
    // LVGL areas include both edges: x1 = 10 and x2 = 19 are 10 pixels.
    cJSON_AddNumberToObject(node, "w", a.x2 - a.x1 + 1);
    cJSON_AddNumberToObject(node, "h", a.y2 - a.y1 + 1);
    const lv_obj_class_t *cls = lv_obj_get_class(obj);
    if (cls == &lv_label_class)
        cJSON_AddStringToObject(node, "text", lv_label_get_text(obj));
    else if (cls == &lv_img_class)
        AddImageSource(node, lv_img_get_src(obj));
    else if (cls == &lv_imgbtn_class)
        AddImageSource(node, lv_imgbtn_get_src_middle(obj, LV_IMGBTN_STATE_RELEASED));
    cJSON_AddBoolToObject(node, "hidden", lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN));
    cJSON_AddBoolToObject(node, "clickable", lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICKABLE));
    cJSON_AddBoolToObject(node, "checked", lv_obj_has_state(obj, LV_STATE_CHECKED));
    cJSON_AddBoolToObject(node, "pressed", lv_obj_has_state(obj, LV_STATE_PRESSED));
    cJSON *children = cJSON_AddArrayToObject(node, "children");
    uint32_t n = lv_obj_get_child_cnt(obj);
    for (uint32_t i = 0; i < n; i++)
        cJSON_AddItemToArray(children, TreeNode(lv_obj_get_child(obj, (int32_t)i)));
    return node;
}

std::string UiHarnessTreeJson(void)
{
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *top = lv_layer_top();
    cJSON *root = cJSON_CreateObject();
    if (scr != NULL) {
        // Layout changes are applied late; without this the coordinates could be those from before
        // the last change.
        lv_obj_update_layout(scr);
        cJSON_AddItemToObject(root, "screen", TreeNode(scr));
    }
    if (top != NULL) {
        lv_obj_update_layout(top);
        cJSON_AddItemToObject(root, "top", TreeNode(top));
    }
    char *text = cJSON_Print(root);
    // cJSON_Print gives NULL when memory runs out; the caller then still gets valid JSON. The text
    // is copied before it is freed.
    std::string out = text != NULL ? text : "{}";
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

int UiHarnessTree(const char *json_path)
{
    std::string text = UiHarnessTreeJson();
    return ReplaceFile(json_path, "w",
                       [&](FILE *f) { return fwrite(text.data(), 1, text.size(), f) == text.size() ? 0 : -1; });
}

// ---- command lines -----------------------------------------------------------------

int UiHarnessExec(const char *line)
{
    char verb[16], name[NAME_MAX + 1], path[PATH_MAX], end;
    int a, b, c, d, e;
    if (sscanf(line, "%15s", verb) != 1)
        return -1;
    // The trailing %c catches surplus text: "tap 10 20" converts two values and passes, "tap 10 20
    // x" converts three and is refused. The blank before it skips spaces at the end.
    if (strcmp(verb, "press") == 0 && sscanf(line, "press %d %d %c", &a, &b, &end) == 2) {
        UiHarnessPress(a, b);
        return 0;
    }
    if (strcmp(verb, "release") == 0 && sscanf(line, "release %d %d %c", &a, &b, &end) == 2) {
        UiHarnessRelease(a, b);
        return 0;
    }
    if (strcmp(verb, "tap") == 0 && sscanf(line, "tap %d %d %c", &a, &b, &end) == 2) {
        UiHarnessTap(a, b);
        return 0;
    }
    // The bound on the time keeps one command to at most 1000 steps of 10 ms.
    if (strcmp(verb, "swipe") == 0 && sscanf(line, "swipe %d %d %d %d %d %c", &a, &b, &c, &d, &e, &end) == 5 &&
        e >= 0 && e <= 10000) {
        UiHarnessSwipe(a, b, c, d, e);
        return 0;
    }
    bool shot = strcmp(verb, "shot") == 0, tree = strcmp(verb, "tree") == 0;
    // "%*s" skips the verb without counting it, so one conversion means a name and nothing after
    // it. A name over 255 characters spills into %c and is refused.
    if ((shot || tree) && sscanf(line, "%*s %255s %c", name, &end) == 1 &&
        PlatUiFilePath(name, path, sizeof(path)) == 0)
        return shot ? UiHarnessShot(path) : UiHarnessTree(path);
    return -1;
}
