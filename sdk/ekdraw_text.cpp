/* Text in the bitmap fonts: glyph by glyph through the pixel writers, or, for the built-in fonts on plain
 * cells, whole rows of text at a time from the fonts' bit masks. Broken preconditions stop the process in every
 * build, release builds included. */
#undef NDEBUG
#include <assert.h>

#include "ekdraw.h"

#include <stddef.h>
#include <string.h>

#include "ekdraw_private.h"

using namespace ekdraw_impl;

const char ekdraw_text_characters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                      "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ ";

const ekdraw_font *ekdraw_get_font(const ekdraw *draw, const char *name, unsigned size)
{
    assert(draw);
    if (!name) {
        name = ekconfig_get_str(draw->config, "font-name", NULL);
        if (!name)
            return &ekdraw_fonts[0];
    }
    if (size == 0)
        size = static_cast<unsigned>(ekconfig_get_int(draw->config, "font-size", 0));
    for (unsigned i = 0; i < ekdraw_fonts_n; i++) {
        const ekdraw_font *font = &ekdraw_fonts[i];
        if (strcmp(font->name, name) == 0 && (size == 0 || font->size == size))
            return font;
    }
    return NULL;
}

namespace {

/* The same pixels as writing each one on its own, but along rows: without rotation a glyph row is a run of
 * framebuffer pixels, cut to the crop area. */
void draw_glyph_unrotated(const ekdraw *draw, const ekdraw_pen *pen, const uint8_t *glyph, ekep_point origin,
                          int cols, int rows)
{
    const ekep_rect &c = draw->crop_area;
    const ekdraw_set_pixel_fn write = draw->set_pixel;
    /* One pixel is bytes_per_pixel * xs bytes on, where ekdraw_set_pixel puts it (24-bit cells hold 16 bits). */
    const long step = static_cast<long>(draw->bytes_per_pixel) * draw->xs;
    const int first = origin.x < c.a.x ? c.a.x - origin.x : 0;
    const int last = c.b.x - origin.x < cols ? c.b.x - origin.x : cols;
    for (int j = 0; j < rows; j++) {
        const int32_t y = origin.y + j;
        if (y < c.a.y || y >= c.b.y)
            continue;
        unsigned bit = static_cast<unsigned>(j) * pen->font->width + first;
        uint8_t *p = address(draw, origin.x + first, y);
        for (int i = first; i < last; i++, bit++, p += step) {
            bool ink = (glyph[bit / 8] >> (bit % 8)) & 1;
            write(draw, p, ink ? pen->foreground : pen->background);
        }
    }
}

/* Each pixel of the cell rotated on its own. */
void draw_glyph_rotated(const ekdraw *draw, const ekdraw_pen *pen, const uint8_t *glyph, ekep_point origin,
                        int cols, int rows)
{
    for (int j = 0; j < rows; j++) {
        unsigned bit = static_cast<unsigned>(j) * pen->font->width;
        for (int i = 0; i < cols; i++, bit++) {
            bool ink = (glyph[bit / 8] >> (bit % 8)) & 1;
            ekep_point p = {origin.x + i, origin.y + j};
            plot(draw, ink ? pen->foreground : pen->background, rotate(draw, p));
        }
    }
}

/* The cells of the 256 ways eight pixels in a row can be ink (a set bit) or paper, for one pen: eight cells per
 * byte value, from the least significant bit on (forward) or from the most significant bit on (backward). A
 * rotation draws in one direction only. */
template <int B> using cell_table = uint8_t[256][8 * B];

template <int B> struct pen_table {
    alignas(64) cell_table<B> cells; /* no entry straddles a cache line */
    uint8_t ink[4], paper[4];
    bool backward;
    bool made;
};

/* The table of a pen and direction. The last one made is kept, one per thread and cell size: text is mostly drawn
 * line after line with one pen, and making the table costs as much as drawing a short line. */
template <int B> const cell_table<B> &table_of(const ekdraw *draw, const ekdraw_pen *pen, bool backward)
{
    static thread_local pen_table<B> t;
    uint8_t ink[4], paper[4];
    cell_of(draw, pen->foreground, ink);
    cell_of(draw, pen->background, paper);
    if (t.made && t.backward == backward && memcmp(t.ink, ink, B) == 0 && memcmp(t.paper, paper, B) == 0)
        return t.cells;
    uint8_t half[16][4 * B];
    for (int v = 0; v < 16; v++)
        for (int i = 0; i < 4; i++)
            memcpy(half[v] + i * B, (v >> (backward ? 3 - i : i)) & 1 ? ink : paper, B);
    for (int b = 0; b < 256; b++) {
        memcpy(t.cells[b], half[backward ? b >> 4 : b & 15], 4 * B);
        memcpy(t.cells[b] + 4 * B, half[backward ? b & 15 : b >> 4], 4 * B);
    }
    t.made = true;
    t.backward = backward;
    memcpy(t.ink, ink, B);
    memcpy(t.paper, paper, B);
    return t.cells;
}

/* Pixels from bit masks onto consecutive cells, eight at a time through the pen's table, the last few four,
 * two and one at a time, so that nothing past the run is touched. */
template <int B> struct bit_run {
    const cell_table<B> *cells; /* forward for forward() and push(), backward for backward() */
    uint8_t *dst;
    uint64_t acc; /* pending pixels, the first in the least significant bit */
    int n;

    /* Adds k pixels, the first in the least significant bit: k at most 56, bits only below bit k. */
    void push(uint64_t bits, int k)
    {
        acc |= bits << n;
        n += k;
        for (; n >= 8; n -= 8, acc >>= 8, dst += 8 * B)
            memcpy(dst, (*cells)[acc & 255], 8 * B);
    }
    void finish()
    {
        if (n & 4) {
            memcpy(dst, (*cells)[acc & 15], 4 * B);
            dst += 4 * B;
            acc >>= 4;
        }
        if (n & 2) {
            memcpy(dst, (*cells)[acc & 3], 2 * B);
            dst += 2 * B;
            acc >>= 2;
        }
        if (n & 1) {
            memcpy(dst, (*cells)[acc & 1], B);
            dst += B;
        }
        acc = 0;
        n = 0;
    }
    /* Writes k pixels (k at most 64), the first in bit 0 (forward) or in bit k - 1 (backward). From eight
     * pixels on, the last eight are written again over the ones before instead of going one by one. */
    void forward(uint64_t bits, int k)
    {
        if (k < 8) {
            acc = bits;
            n = k;
            finish();
            return;
        }
        for (int p = 0; p + 8 <= k; p += 8)
            memcpy(dst + p * B, (*cells)[(bits >> p) & 255], 8 * B);
        if (k % 8)
            memcpy(dst + (k - 8) * B, (*cells)[(bits >> (k - 8)) & 255], 8 * B);
        dst += k * B;
    }
    void backward(uint64_t bits, int k)
    {
        if (k < 8) {
            backward_short(bits, k);
            return;
        }
        for (int p = 0; p + 8 <= k; p += 8)
            memcpy(dst + p * B, (*cells)[(bits >> (k - 8 - p)) & 255], 8 * B);
        if (k % 8)
            memcpy(dst + (k - 8) * B, (*cells)[bits & 255], 8 * B);
        dst += k * B;
    }
    void backward_short(uint64_t bits, int k)
    {
        if (k & 4) {
            k -= 4;
            memcpy(dst, (*cells)[((bits >> k) & 15) << 4], 4 * B);
            dst += 4 * B;
        }
        if (k & 2) {
            k -= 2;
            memcpy(dst, (*cells)[((bits >> k) & 3) << 6], 2 * B);
            dst += 2 * B;
        }
        if (k & 1) {
            memcpy(dst, (*cells)[(bits & 1) << 7], B);
            dst += B;
        }
    }
};

uint64_t low_bits(int k)
{
    return k >= 64 ? ~0ull : (1ull << k) - 1;
}

/* Text that the glyph loop would draw, given as a whole: count glyphs from the logical (x0, y0), cut at x1
 * and y1, all inside the crop area. */
struct text_span {
    const char *text;
    int count;
    int64_t x0, x1;
    int32_t y0, y1;
};

/* The columns of the glyphs of a text span, each rows pixels long from its glyph's top. */
struct glyph_columns {
    const uint64_t *masks; /* the font's column masks */
    const char *text;
    int count;
    int width;      /* columns of a glyph */
    int last_shown; /* columns of the last glyph */
    int rows;
};

/* One glyph column after another down the framebuffer, next bytes apart, each as pieces of eight pixels through
 * the table of the direction the column runs in (backward: its first pixel is its last row). The last piece
 * ends with the column and overlaps the one before with the same cells. Kept out of draw_span so that its
 * loops run in registers. */
template <int B, bool backward>
__attribute__((noinline)) void draw_columns(const cell_table<B> &table, const glyph_columns &g, uint8_t *dst,
                                            ptrdiff_t next)
{
    /* Locals, as the framebuffer's bytes could alias g's fields. */
    const uint64_t *const masks = g.masks;
    const char *const text = g.text;
    const int count = g.count;
    const int width = g.width;
    const int pieces = (g.rows + 7) / 8;
    /* Backwards the last piece is a column's low byte, forwards the first. */
    const int moved = g.rows - 8;
    const ptrdiff_t last_piece = moved * B;
    for (int k = 0; k < count; k++) {
        const uint64_t *column = masks + ekdraw_glyph_slots[static_cast<unsigned char>(text[k]) % 128] * width;
        const uint64_t *end = column + (k == count - 1 ? g.last_shown : width);
        if (pieces == 2) {
            for (; column < end; column++, dst += next) {
                memcpy(dst, table[(backward ? *column >> moved : *column) & 255], 8 * B);
                memcpy(dst + last_piece, table[(backward ? *column : *column >> moved) & 255], 8 * B);
            }
            continue;
        }
        /* Taller columns piece by piece, each piece down all columns of the glyph. */
        for (int p = 0; p < pieces; p++) {
            const int first_pixel = p + 1 < pieces ? 8 * p : moved;
            const int shift = backward ? moved - first_pixel : first_pixel;
            uint8_t *d = dst + first_pixel * B;
            for (const uint64_t *c = column; c < end; c++, d += next)
                memcpy(d, table[(*c >> shift) & 255], 8 * B);
        }
        dst += (end - column) * next;
    }
}

/* Columns of fewer than eight pixels, in groups of four, two and one. */
template <int B>
void draw_short_columns(const cell_table<B> &cells, const glyph_columns &g, bool backward, uint8_t *dst,
                        ptrdiff_t next)
{
    const uint64_t shown_rows = low_bits(g.rows);
    for (int k = 0; k < g.count; k++) {
        const uint64_t *column = g.masks + ekdraw_glyph_slots[static_cast<unsigned char>(g.text[k]) % 128] * g.width;
        const int n = k == g.count - 1 ? g.last_shown : g.width;
        for (int i = 0; i < n; i++, dst += next) {
            bit_run<B> run = {&cells, dst, 0, 0};
            if (backward)
                run.backward(column[i] & shown_rows, g.rows);
            else
                run.forward(column[i] & shown_rows, g.rows);
        }
    }
}

/* The rows of a batch of glyphs: rows[k][j] is row j of glyph k. */
struct row_batch {
    const uint32_t *const *rows;
    int count;
    int width;     /* columns of a glyph */
    int end_shown; /* columns of the last glyph */
    int height;
};

/* Glyph rows along framebuffer rows at 0 degrees, the first row at dst, the others line bytes apart. Each glyph
 * row is written as whole groups of eight pixels (bytes of them), spilling into the next glyph, which overwrites
 * it; the last two glyphs, whose spill could leave the span, go bit by bit. Out of line, as draw_columns. */
template <int B, int bytes>
__attribute__((noinline)) void draw_rows(const cell_table<B> &cells, const row_batch &g, uint8_t *dst,
                                         ptrdiff_t line)
{
    /* Locals, as the framebuffer's bytes could alias g's fields. */
    const uint32_t *const *const rows = g.rows;
    const int count = g.count;
    const ptrdiff_t advance = static_cast<ptrdiff_t>(g.width) * B;
    const uint64_t end_mask = low_bits(g.end_shown);
    for (int j = 0; j < g.height; j++, dst += line) {
        uint8_t *d = dst;
        int k = 0;
        for (; k < count - 2; k++, d += advance) {
            const uint32_t bits = rows[k][j];
            for (int i = 0; i < bytes; i++)
                memcpy(d + 8 * i * B, cells[(bits >> 8 * i) & 255], 8 * B);
        }
        bit_run<B> run = {&cells, d, 0, 0};
        for (; k < count - 1; k++)
            run.push(rows[k][j], g.width);
        run.push(rows[count - 1][j] & end_mask, g.end_shown);
        run.finish();
    }
}

/* A text span from the built-in fonts' masks, along framebuffer rows: at 0 and 180 degrees a framebuffer row is
 * one row of every glyph, at 90 and 270 degrees one column of one glyph; 180 and 90 run backwards. */
template <int B>
void draw_span(const ekdraw *draw, const ekdraw_pen *pen, const ekdraw_font_masks *masks, const text_span &t)
{
    const cell_table<B> &cells = table_of<B>(draw, pen, draw->rot == 90 || draw->rot == 180);
    const int fw = static_cast<int>(pen->font->width);
    const int fh = static_cast<int>(pen->font->height);
    const int64_t w = fb_width(draw);
    const int64_t h = fb_height(draw);
    const int rows = t.y1 - t.y0;
    const int last = t.count - 1;
    const int last_shown = static_cast<int>(t.x1 - (t.x0 + static_cast<int64_t>(last) * fw));
    auto slot = [&](int k) { return ekdraw_glyph_slots[static_cast<unsigned char>(t.text[k]) % 128]; };
    const ptrdiff_t line = draw->line_length;

    if (draw->rot == 90 || draw->rot == 270) {
        uint8_t *dst = draw->rot == 90 ? address(draw, static_cast<int32_t>(w - t.y1), static_cast<int32_t>(t.x0))
                                       : address(draw, t.y0, static_cast<int32_t>(h - 1 - t.x0));
        const ptrdiff_t next = draw->rot == 90 ? line : -line;
        const glyph_columns g = {masks->columns, t.text, t.count, fw, last_shown, rows};
        if (rows < 8)
            draw_short_columns<B>(cells, g, draw->rot == 90, dst, next);
        else if (draw->rot == 90)
            draw_columns<B, true>(cells, g, dst, next);
        else
            draw_columns<B, false>(cells, g, dst, next);
        return;
    }

    /* Row masks of a batch of glyphs at a time, looked up once for all their rows. */
    enum { batch = 64 };
    const uint32_t *glyph_rows[batch];
    for (int first = 0; first <= last; first += batch) {
        const int end = first + batch <= last + 1 ? first + batch : last + 1;
        for (int k = first; k < end; k++)
            glyph_rows[k - first] = masks->rows + slot(k) * fh;
        const int end_shown = end - 1 == last ? last_shown : fw;
        const uint64_t end_mask = low_bits(end_shown);
        const int64_t left = t.x0 + static_cast<int64_t>(first) * fw;
        const int64_t right = left + static_cast<int64_t>(end - 1 - first) * fw + end_shown;
        if (draw->rot == 0) {
            const row_batch g = {glyph_rows, end - first, fw, end_shown, rows};
            uint8_t *dst = address(draw, static_cast<int32_t>(left), t.y0);
            switch ((fw + 7) / 8) {
            case 1: draw_rows<B, 1>(cells, g, dst, line); break;
            case 2: draw_rows<B, 2>(cells, g, dst, line); break;
            case 3: draw_rows<B, 3>(cells, g, dst, line); break;
            default: draw_rows<B, 4>(cells, g, dst, line); break;
            }
            continue;
        }
        for (int j = 0; j < rows; j++) {
            uint8_t *dst = address(draw, static_cast<int32_t>(w - right), static_cast<int32_t>(h - 1 - t.y0 - j));
            bit_run<B> run = {&cells, dst, 0, 0};
            run.backward(glyph_rows[end - 1 - first][j] & end_mask, end_shown);
            for (int k = end - 2; k >= first; k--)
                run.backward(glyph_rows[k - first][j], fw);
        }
    }
}

/* Whether a glyph row's spill lands inside the next glyph, and rows and columns fit the masks and runs. */
bool spill_fits(const ekdraw_font *font)
{
    const unsigned spill = (8 - font->width % 8) % 8;
    return font->width >= spill && font->width <= 32 && font->height <= 56;
}

/* The masks of a built-in font whose cells the bit runs can carry, or NULL. */
const ekdraw_font_masks *masks_of(const ekdraw_font *font)
{
    for (unsigned f = 0; f < ekdraw_fonts_n; f++)
        if (font == &ekdraw_fonts[f])
            return spill_fits(font) ? &ekdraw_fonts_masks[f] : NULL;
    return NULL;
}

/* Draws the text at once when it can: plain cells and a built-in font. */
bool draw_text_at_once(const ekdraw *draw, const ekdraw_pen *pen, const ekep_point &origin, const char *text)
{
    const ekdraw_font_masks *masks = masks_of(pen->font);
    if (!masks || !whole_cells(draw))
        return false;
    ekep_rect crop;
    ekdraw_get_crop_area(draw, &crop);
    /* The glyph loop stops at the first origin outside the crop area; every origin before lies inside. */
    if (!ekdraw_is_point_in_area(&crop, &origin))
        return true;
    const int64_t fw = pen->font->width;
    text_span t;
    t.text = text;
    t.x0 = origin.x;
    t.y0 = origin.y;
    t.count = 0;
    while (text[t.count] && t.x0 + t.count * fw < crop.b.x)
        t.count++;
    if (t.count == 0)
        return true;
    t.x1 = t.x0 + t.count * fw < crop.b.x ? t.x0 + t.count * fw : crop.b.x;
    t.y1 = static_cast<int32_t>(origin.y + static_cast<int64_t>(pen->font->height) < crop.b.y
                                    ? origin.y + static_cast<int64_t>(pen->font->height)
                                    : crop.b.y);
    switch (draw->bytes_per_pixel) {
    case 1: draw_span<1>(draw, pen, masks, t); break;
    case 2: draw_span<2>(draw, pen, masks, t); break;
    default: draw_span<4>(draw, pen, masks, t); break;
    }
    return true;
}

} // namespace

void ekdraw_draw_text(ekdraw *draw, const ekdraw_pen *pen, const ekep_point *point, const char *text)
{
    assert(draw);
    assert(pen);
    assert(point);
    assert(pen->font);
    assert(draw->xs != 0 && draw->ys != 0);
    if (!text || draw_text_at_once(draw, pen, *point, text))
        return;
    const ekdraw_font *font = pen->font;
    const int screen_w = ekdraw_get_xres(draw);
    const int screen_h = ekdraw_get_yres(draw);
    ekep_point origin = *point;
    for (const char *s = text; *s; s++) {
        if (!in_crop(draw, rotate(draw, origin)))
            break;
        const uint8_t *glyph = font->data[static_cast<unsigned char>(*s) % 128];
        int cols = static_cast<int>(font->width);
        int rows = static_cast<int>(font->height);
        if (cols > screen_w - origin.x)
            cols = screen_w - origin.x;
        if (rows > screen_h - origin.y)
            rows = screen_h - origin.y;
        if (draw->rot == 0)
            draw_glyph_unrotated(draw, pen, glyph, origin, cols, rows);
        else
            draw_glyph_rotated(draw, pen, glyph, origin, cols, rows);
        origin.x += static_cast<int32_t>(font->width);
    }
}
