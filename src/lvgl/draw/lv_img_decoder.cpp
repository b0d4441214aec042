/*
 * Gives callers pixels for an image source, either straight from an in-memory descriptor or from a
 * PNG file decoded through a most-recently-used cache. lv_img_decoder_open finds or decodes the
 * file in Lookup, counts itself as a user of the entry and lends out its pixels.
 * lv_img_decoder_close must follow, as it gives that use back and frees an entry that was unlinked
 * meanwhile. The list head s_cache is shared by opening, trimming and invalidating.
 */
#include "lv_img_decoder.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "../extra/png/lv_png.h"
#include "../misc/lv_fs.h"
#include "lv_draw_img.h"
#include "platform/platform.h"

// Decoded files, most recently used first. An entry in use (opened and not
// yet closed) is never freed: it is only unlinked and freed at its close.
typedef struct CacheEntry {
    std::string src;
    off_t size;
    struct timespec mtime;
    lv_img_header_t header;
    uint8_t *pixels;
    // Number of opens not yet closed; the pixels must stay allocated while it is above 0.
    uint32_t users;
    // Set once the entry has left the list with users remaining, so the last close knows it must
    // free it.
    bool dropped;
    struct CacheEntry *next;
} CacheEntry;

static CacheEntry *s_cache = nullptr;
static const uint32_t kCacheBytes = 8u * 1024 * 1024;
static const uint32_t kCacheEntries = 64;

// Succeeds only for a regular file, whose size and time then tell whether a cached copy is still
// current.
static bool FileStamp(const char *src, struct stat *st)
{
    char unit[LV_FS_MAX_PATH_LENGTH];
    return lv_fs_unit_path(src, unit, sizeof(unit)) == 0 && PlatLstat(unit, st) == 0 && S_ISREG(st->st_mode);
}

static void FreeEntry(CacheEntry *e)
{
    free(e->pixels);
    delete e;
}

// Unlinks e (freed now, or at its last close).
static void Drop(CacheEntry **link)
{
    CacheEntry *e = *link;
    *link = e->next;
    // From here an entry in use is reachable only through the user_data of its open descriptors.
    e->next = nullptr;
    if (e->users)
        e->dropped = true;
    else
        FreeEntry(e);
}

static void Trim(void)
{
    uint32_t bytes = 0, n = 0;
    for (CacheEntry **l = &s_cache; *l;) {
        CacheEntry *e = *l;
        uint32_t sz = (uint32_t)e->header.w * e->header.h * 4;
        // The front entry is kept whatever its size: Lookup has just put it there and its caller
        // has not counted itself yet. Entries in use stay too but count towards the totals, so the
        // limits can be exceeded. With three idle 1024 x 1024 images of 4 MiB, the first two fill
        // the 8 MiB and the third is dropped.
        if (n > 0 && (bytes + sz > kCacheBytes || n >= kCacheEntries) && !e->users) {
            // Drop has already moved *l to the next entry, so l must not advance.
            Drop(l);
            continue;
        }
        bytes += sz;
        n++;
        l = &e->next;
    }
}

static CacheEntry *Lookup(const char *src)
{
    struct stat st;
    bool exists = FileStamp(src, &st);
    for (CacheEntry **l = &s_cache; *l; l = &(*l)->next) {
        CacheEntry *e = *l;
        if (e->src != src)
            continue;
        // A stale entry is dropped and the file decoded again below, while earlier opens keep the
        // old pixels.
        if (!exists || e->size != st.st_size || e->mtime.tv_sec != st.st_mtim.tv_sec ||
            e->mtime.tv_nsec != st.st_mtim.tv_nsec) {
            Drop(l); // rewritten or gone
            break;
        }
        *l = e->next; // to the front
        e->next = s_cache;
        s_cache = e;
        return e;
    }
    if (!exists)
        return nullptr;
    lv_img_header_t header;
    uint8_t *pixels = lv_png_decode(src, &header);
    if (!pixels)
        return nullptr;
    CacheEntry *e = new CacheEntry();
    e->src = src;
    // The stamp was taken before decoding, so a file changed in between shows a different size or
    // time at the next lookup.
    e->size = st.st_size;
    e->mtime = st.st_mtim;
    e->header = header;
    e->pixels = pixels;
    e->next = s_cache;
    s_cache = e;
    Trim();
    return e;
}

static bool VariableOk(const lv_img_dsc_t *d)
{
    if (!d->data || d->header.w == 0 || d->header.h == 0)
        return false;
    if (d->header.cf != LV_IMG_CF_TRUE_COLOR && d->header.cf != LV_IMG_CF_TRUE_COLOR_ALPHA)
        return false;
    // Without this check a short buffer would be read past its end by code that trusts w and h.
    return d->data_size >= lv_img_buf_get_img_size((lv_coord_t)d->header.w, (lv_coord_t)d->header.h, d->header.cf);
}

lv_res_t lv_img_decoder_get_info(const void *src, lv_img_header_t *header)
{
    switch (lv_img_src_get_type(src)) {
    case LV_IMG_SRC_VARIABLE: {
        const lv_img_dsc_t *d = (const lv_img_dsc_t *)src;
        if (!VariableOk(d))
            return LV_RES_INV;
        *header = d->header;
        return LV_RES_OK;
    }
    case LV_IMG_SRC_FILE:
        return lv_png_get_info((const char *)src, header);
    default:
        return LV_RES_INV;
    }
}

lv_res_t lv_img_decoder_open(lv_img_decoder_dsc_t *dsc, const void *src, lv_color_t color, int32_t frame_id)
{
    *dsc = lv_img_decoder_dsc_t();
    dsc->src = src;
    dsc->color = color;
    dsc->frame_id = frame_id;
    switch (lv_img_src_get_type(src)) {
    case LV_IMG_SRC_VARIABLE: {
        const lv_img_dsc_t *d = (const lv_img_dsc_t *)src;
        if (!VariableOk(d))
            return LV_RES_INV;
        dsc->header = d->header;
        // Lent from the caller's descriptor, not copied. user_data stays null, so close frees
        // nothing.
        dsc->img_data = d->data;
        return LV_RES_OK;
    }
    case LV_IMG_SRC_FILE: {
        CacheEntry *e = Lookup((const char *)src);
        if (!e) {
            dsc->error_msg = "cannot decode";
            return LV_RES_INV;
        }
        e->users++;
        dsc->header = e->header;
        dsc->img_data = e->pixels;
        dsc->user_data = e;
        return LV_RES_OK;
    }
    default:
        return LV_RES_INV;
    }
}

void lv_img_decoder_close(lv_img_decoder_dsc_t *dsc)
{
    CacheEntry *e = (CacheEntry *)dsc->user_data;
    // Clearing the pointers makes a second close of the same descriptor do nothing.
    dsc->user_data = nullptr;
    dsc->img_data = nullptr;
    if (!e)
        return;
    if (e->users)
        e->users--;
    if (e->dropped && e->users == 0)
        FreeEntry(e);
}

void lv_img_cache_invalidate_src(const void *src)
{
    if (src && lv_img_src_get_type(src) != LV_IMG_SRC_FILE)
        return;
    for (CacheEntry **l = &s_cache; *l;) {
        // Drop relinks *l by itself, so only the other branch steps forward.
        if (!src || (*l)->src == (const char *)src)
            Drop(l);
        else
            l = &(*l)->next;
    }
}
