/*
 * Turns scalable font files or memory buffers into lv_font_t records whose callbacks render glyphs
 * through FreeType on demand. lv_freetype_init must come first; lv_ft_font_init then opens or
 * shares a Face and fills in the metrics. Both glyph callbacks go through Render, which returns a
 * cached glyph or rasterises and stores a new one. Fonts share the faces, so the pixel size is set
 * again before use, and they share one byte budget for their bitmaps.
 */
#include "lv_freetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_OUTLINE_H
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "../../lv_conf.h"
#include "platform/platform.h"

// One open face per font file (or memory buffer), shared by every size made
// from it; one glyph cache per font.
typedef struct {
    std::string key;
    FT_Face face;
    // Number of FtFont records using the face; ReleaseFace closes it when this reaches 0.
    uint32_t refs;
    uint16_t size; // pixel size set on the face now (0: none)
} Face;

typedef struct {
    lv_font_glyph_dsc_t dsc;
    std::vector<uint8_t> bitmap;
} Glyph;

typedef struct {
    lv_font_t font; // first: the lv_font_t* handed out is this record
    Face *face;
    uint16_t size;
    uint16_t style;
    std::unordered_map<uint32_t, Glyph> glyphs;
} FtFont;

static FT_Library s_lib = nullptr;
static uint16_t s_max_faces = 0;
static uint32_t s_max_bytes = 0;
// Sum of the bitmap sizes in every font's glyph map. Render adds to it and DropGlyphs subtracts,
// so glyphs must not be removed any other way.
static uint32_t s_cached_bytes = 0;
static std::vector<Face *> s_faces;
static std::vector<FtFont *> s_fonts;

// Fonts larger than this are not opened (the Chinese fonts are about 17 MiB).
static const off_t kMaxFontFile = 64 * 1024 * 1024;
static const uint16_t kMaxFacesLimit = 64;

#ifndef LV_FREETYPE_CACHE_SIZE
#define LV_FREETYPE_CACHE_SIZE (256 * 1024)
#endif

bool lv_freetype_init(uint16_t max_faces, uint16_t max_sizes, uint32_t max_bytes)
{
    // A second call succeeds but keeps the limits of the first.
    if (s_lib)
        return true;
    if (FT_Init_FreeType(&s_lib) != 0) {
        s_lib = nullptr;
        return false;
    }
    // Both 0 and values above 64 become 64.
    s_max_faces = (max_faces == 0 || max_faces > kMaxFacesLimit) ? kMaxFacesLimit : max_faces;
    s_max_bytes = max_bytes ? max_bytes : LV_FREETYPE_CACHE_SIZE;
    s_cached_bytes = 0;
    return true;
}

static void ReleaseFace(Face *f)
{
    if (--f->refs)
        return;
    FT_Done_Face(f->face);
    for (size_t i = 0; i < s_faces.size(); i++) {
        if (s_faces[i] == f) {
            s_faces.erase(s_faces.begin() + (long)i);
            break;
        }
    }
    delete f;
}

static void DropGlyphs(FtFont *f)
{
    for (auto &g : f->glyphs)
        s_cached_bytes -= (uint32_t)g.second.bitmap.size();
    f->glyphs.clear();
}

void lv_ft_font_destroy(lv_font_t *font)
{
    if (!font)
        return;
    for (size_t i = 0; i < s_fonts.size(); i++) {
        // Only addresses are compared, so a pointer that is not in the list is ignored without
        // being read.
        if (&s_fonts[i]->font != font)
            continue;
        FtFont *f = s_fonts[i];
        s_fonts.erase(s_fonts.begin() + (long)i);
        // Must run before the delete, or the bytes of this font would stay counted in the budget.
        DropGlyphs(f);
        ReleaseFace(f->face);
        delete f;
        return;
    }
}

void lv_freetype_destroy(void)
{
    // Fonts go before the library, because releasing their faces still calls FreeType. Destroying
    // from the back shrinks s_fonts each time, which ends the loop.
    while (!s_fonts.empty())
        lv_ft_font_destroy(&s_fonts.back()->font);
    if (s_lib)
        FT_Done_FreeType(s_lib);
    s_lib = nullptr;
}

static Face *OpenFace(const lv_ft_info_t *info)
{
    // A memory font is identified by its address alone, a file font by its name as given.
    std::string key = info->mem ? "mem:" + std::to_string((uintptr_t)info->mem) : std::string(info->name);
    for (Face *f : s_faces) {
        if (f->key == key) {
            f->refs++;
            return f;
        }
    }
    // Checked after the search, so a new size of an already open font works even at the limit.
    if (s_faces.size() >= s_max_faces)
        return nullptr;
    FT_Face face = nullptr;
    if (info->mem) {
        // FreeType reads from this buffer without copying it, so it must stay valid until the face
        // is closed.
        if (FT_New_Memory_Face(s_lib, (const FT_Byte *)info->mem, (FT_Long)info->mem_size, 0, &face) != 0)
            return nullptr;
    } else {
        struct stat st;
        std::string real = PlatPathStr(info->name);
        if (real.empty() || PlatStat(info->name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFontFile)
            return nullptr;
        if (FT_New_Face(s_lib, real.c_str(), 0, &face) != 0)
            return nullptr;
    }
    // Bitmap-only fonts are refused, since Render needs outlines to scale, slant and embolden.
    if (!(face->face_flags & FT_FACE_FLAG_SCALABLE)) {
        FT_Done_Face(face);
        return nullptr;
    }
    Face *f = new Face();
    f->key = key;
    f->face = face;
    f->refs = 1;
    s_faces.push_back(f);
    return f;
}

// The face is shared: set this font's size before using it.
static FT_Face Sized(const FtFont *f)
{
    // On failure the recorded size stays unchanged, so the next call tries again.
    if (f->face->size != f->size && FT_Set_Pixel_Sizes(f->face->face, 0, f->size) == 0)
        f->face->size = f->size;
    return f->face->face;
}

static Glyph *Render(FtFont *f, uint32_t letter)
{
    auto it = f->glyphs.find(letter);
    if (it != f->glyphs.end())
        return &it->second;
    FT_Face face = Sized(f);
    FT_UInt index = FT_Get_Char_Index(face, letter);
    // Index 0 means the font has no such character; nothing is cached and the caller is told there
    // is no glyph.
    if (index == 0)
        return nullptr;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0)
        return nullptr;
    if (f->style & FT_FONT_STYLE_ITALIC) {
        // 16.16 fixed point: x grows by 0x366A / 65536 = 0.21 of y, so a point 20 pixels above the
        // baseline moves right by about 4.
        FT_Matrix shear = {0x10000, 0x0366A, 0, 0x10000}; // about 12 degrees
        FT_Outline_Transform(&face->glyph->outline, &shear);
    }
    if (f->style & FT_FONT_STYLE_BOLD)
        FT_GlyphSlot_Embolden(face->glyph);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return nullptr;
    const FT_Bitmap &bm = face->glyph->bitmap;
    Glyph g;
    g.dsc = lv_font_glyph_dsc_t();
    // Advances come in 1/64 pixel and are rounded to the nearest: 543 gives (543 + 32) >> 6 = 8.
    g.dsc.adv_w = (uint16_t)((face->glyph->advance.x + 32) >> 6);
    g.dsc.box_w = (uint16_t)bm.width;
    g.dsc.box_h = (uint16_t)bm.rows;
    g.dsc.ofs_x = (int16_t)face->glyph->bitmap_left;
    // Distance from the baseline to the bitmap's bottom edge: top 10 with 13 rows gives -3, a
    // glyph reaching 3 pixels below the line.
    g.dsc.ofs_y = (int16_t)(face->glyph->bitmap_top - (int)bm.rows);
    g.dsc.bpp = 8;
    g.bitmap.resize((size_t)bm.width * bm.rows);
    // Copied row by row because FreeType's rows may be padded to pitch, while the cached bitmap is
    // packed at width.
    for (unsigned y = 0; y < bm.rows; y++)
        memcpy(&g.bitmap[(size_t)y * bm.width], bm.buffer + (long)y * bm.pitch, bm.width);
    // Over the budget: start the caches afresh (pointers handed out earlier
    // were only valid until this query anyway).
    if (s_cached_bytes + g.bitmap.size() > s_max_bytes) {
        // Clears this font's map too; g is still a local, so it survives. A glyph larger than the
        // whole budget is therefore still stored, alone.
        for (FtFont *o : s_fonts)
            DropGlyphs(o);
    }
    s_cached_bytes += (uint32_t)g.bitmap.size();
    return &f->glyphs.emplace(letter, std::move(g)).first->second;
}

static bool GetGlyphDsc(const lv_font_t *font, lv_font_glyph_dsc_t *dsc, uint32_t letter, uint32_t letter_next)
{
    FtFont *f = (FtFont *)font->dsc;
    if (letter == '\t')
        letter = ' ';
    Glyph *g = Render(f, letter);
    if (!g)
        return false;
    *dsc = g->dsc;
    // Kerning depends on the pair, so it is added to the caller's copy and never to the cached
    // advance. An offset of -70 becomes (-70 + 32) >> 6 = -1 pixel.
    if (letter_next && FT_HAS_KERNING(f->face->face)) {
        FT_Face face = Sized(f);
        FT_Vector k;
        FT_UInt a = FT_Get_Char_Index(face, letter), b = FT_Get_Char_Index(face, letter_next);
        if (b && FT_Get_Kerning(face, a, b, FT_KERNING_DEFAULT, &k) == 0)
            dsc->adv_w = (uint16_t)(dsc->adv_w + ((k.x + 32) >> 6));
    }
    return true;
}

static const uint8_t *GetGlyphBitmap(const lv_font_t *font, uint32_t letter)
{
    FtFont *f = (FtFont *)font->dsc;
    Glyph *g = Render(f, letter == '\t' ? ' ' : letter);
    // The pointer belongs to the cache and lasts until the glyphs are dropped. Blank glyphs such
    // as a space have no bitmap and give null.
    return g && !g->bitmap.empty() ? g->bitmap.data() : nullptr;
}

bool lv_ft_font_init(lv_ft_info_t *info)
{
    info->font = nullptr;
    if (!s_lib || info->weight == 0 || (!info->mem && (!info->name || !info->name[0])))
        return false;
    Face *face = OpenFace(info);
    if (!face)
        return false;
    FtFont *f = new FtFont();
    f->face = face;
    f->size = info->weight;
    f->style = info->style;
    if (FT_Set_Pixel_Sizes(face->face, 0, info->weight) != 0) {
        // Forgets the recorded size, so that other fonts sharing this face set theirs again before
        // rendering.
        face->size = 0;
        ReleaseFace(face);
        delete f;
        return false;
    }
    face->size = info->weight;
    const FT_Size_Metrics &m = face->face->size->metrics;
    f->font.get_glyph_dsc = GetGlyphDsc;
    f->font.get_glyph_bitmap = GetGlyphBitmap;
    // Rounded up to whole pixels: 1000 / 64 = 15.6 gives 16.
    f->font.line_height = (lv_coord_t)((m.height + 63) >> 6);
    // The descender is negative below the baseline, and the shift rounds it downwards: -250 gives
    // -4, so base_line is 4.
    f->font.base_line = (lv_coord_t)(-(m.descender >> 6));
    f->font.subpx = 0;
    f->font.underline_position = (int8_t)(FT_MulFix(face->face->underline_position, m.y_scale) >> 6);
    f->font.underline_thickness = (int8_t)(FT_MulFix(face->face->underline_thickness, m.y_scale) >> 6);
    // Lets the callbacks get back from the lv_font_t to this record.
    f->font.dsc = f;
    s_fonts.push_back(f);
    info->font = &f->font;
    return true;
}
