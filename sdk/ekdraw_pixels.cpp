/* Pixel formats: the colours of each format, the writers that lay a colour into framebuffer bytes, and
 * pixels written as whole cells, many at a time and whole rows at once. Broken preconditions stop the process in every
 * build, release builds included. */
#undef NDEBUG
#include <assert.h>

#include "ekdraw.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#define EK_LOG_TAG "ekdraw"
#include "eklog.h"
#include "ekdraw_private.h"

using namespace ekdraw_impl;

const unsigned char ekdraw_grey_4[4] = {0, 85, 170, 255};
const unsigned char ekdraw_grey_16[16] = {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255};

namespace {

const char *const cfa_names[_EKDRAW_CFA_N_] = {"none", "GR_BW", "GR_BW_TR180"};

struct named_color {
    const char *name;
    unsigned r, g, b;
};

const named_color color_names[] = {
    {"black", 0, 0, 0},     {"white", 255, 255, 255}, {"red", 255, 0, 0},     {"green", 0, 255, 0},
    {"blue", 0, 0, 255},    {"cyan", 0, 255, 255},    {"magenta", 255, 0, 255}, {"yellow", 255, 255, 0},
};

/* Colour makers */

ekdraw_color make_u32(uint32_t v)
{
    ekdraw_color c;
    c.u32 = v;
    return c;
}

ekdraw_color color_888(unsigned r, unsigned g, unsigned b)
{
    return make_u32(r + (g << 8) + (b << 16));
}

ekdraw_color color_565(unsigned r, unsigned g, unsigned b)
{
    return make_u32(((r / 8) << 11) + ((g / 4) << 5) + b / 8);
}

ekdraw_color color_222(unsigned r, unsigned g, unsigned b)
{
    return make_u32(((r / 64) << 4) + ((g / 64) << 2) + b / 64);
}

/* A colour-filter pixel carries the three channels and their luminance for the white sub-pixel. */
ekdraw_color color_cfa(unsigned r, unsigned g, unsigned b)
{
    unsigned w = (299 * r + 587 * g + 114 * b) / 1000;
    return make_u32(r + (g << 8) + (b << 16) + (w << 24));
}

/* Pixel writers */

uint8_t *write_888(const ekdraw *, uint8_t *addr, ekdraw_color c)
{
    addr[0] = c.b[0];
    addr[1] = c.b[1];
    addr[2] = c.b[2];
    return addr + 3;
}

uint8_t *write_8888(const ekdraw *, uint8_t *addr, ekdraw_color c)
{
    addr[0] = c.b[0];
    addr[1] = c.b[1];
    addr[2] = c.b[2];
    addr[3] = 0;
    return addr + 4;
}

uint8_t *write_565(const ekdraw *, uint8_t *addr, ekdraw_color c)
{
    memcpy(addr, c.b, 2);
    return addr + 2;
}

uint8_t *write_222(const ekdraw *, uint8_t *addr, ekdraw_color c)
{
    addr[0] = c.b[0];
    return addr + 1;
}

/* Drawing on a framebuffer of an unknown depth writes nothing. */
uint8_t *write_none(const ekdraw *draw, uint8_t *addr, ekdraw_color)
{
    return addr + (draw->bytes_per_pixel > 0 ? draw->bytes_per_pixel : 1);
}

uint16_t grey565(uint8_t v)
{
    return static_cast<uint16_t>(((v / 8) << 11) + ((v / 4) << 5) + v / 8);
}

void put16(uint8_t *addr, uint16_t v)
{
    addr[0] = static_cast<uint8_t>(v);
    addr[1] = static_cast<uint8_t>(v >> 8);
}

/* One logical pixel is a 2 x 2 block of filter cells: G R over B W, or turned by 180 degrees. */
uint8_t *write_block(const ekdraw *draw, uint8_t *addr, ekdraw_color c, bool turned)
{
    uint8_t *below = addr + draw->line_length;
    if (turned) {
        put16(addr, grey565(c.rgbw.w));
        put16(addr + 2, grey565(c.rgbw.b));
        put16(below, grey565(c.rgbw.r));
        put16(below + 2, grey565(c.rgbw.g));
    } else {
        put16(addr, grey565(c.rgbw.g));
        put16(addr + 2, grey565(c.rgbw.r));
        put16(below, grey565(c.rgbw.b));
        put16(below + 2, grey565(c.rgbw.w));
    }
    return addr + 4;
}

uint8_t *write_gr_bw(const ekdraw *draw, uint8_t *addr, ekdraw_color c)
{
    return write_block(draw, addr, c, false);
}

/* The upper half of this panel's filter is mounted turned by 180 degrees. */
uint8_t *write_gr_bw_tr180(const ekdraw *draw, uint8_t *addr, ekdraw_color c)
{
    long row = (addr - draw->fbuf) / draw->line_length;
    return write_block(draw, addr, c, row < static_cast<long>(draw->vinfo.yres / 2));
}

const ekdraw_set_pixel_fn writers[_EKDRAW_PIX_N_][_EKDRAW_CFA_N_] = {
    {write_888, NULL, NULL},
    {write_8888, NULL, NULL},
    {write_565, write_gr_bw, write_gr_bw_tr180},
    {write_222, NULL, NULL},
};

} // namespace

namespace ekdraw_impl {

/* Whether each pixel is a cell of bytes_per_pixel bytes that the writer fills whole on one framebuffer row, so
 * that pixels can be copied as bytes. Colour-filter blocks span two rows, 24-bit cells carry a 565 pixel and
 * leave their third byte, and an unknown depth is never written. */
bool whole_cells(const ekdraw *draw)
{
    return draw->cfa == EKDRAW_CFA_NONE && draw->set_pixel != write_none &&
           (draw->bytes_per_pixel == 1 || draw->bytes_per_pixel == 2 || draw->bytes_per_pixel == 4);
}

/* The bytes the writer puts down for one colour. */
void cell_of(const ekdraw *draw, ekdraw_color color, uint8_t cell[4])
{
    memset(cell, 0, 4);
    draw->set_pixel(draw, cell, color);
}

void apply_cfa(ekdraw *draw)
{
    assert(draw->pixel_format < _EKDRAW_PIX_N_ || draw->cfa == EKDRAW_CFA_NONE);
    assert(draw->cfa < _EKDRAW_CFA_N_);
    if (draw->pixel_format < _EKDRAW_PIX_N_) {
        draw->set_pixel = writers[draw->pixel_format][draw->cfa];
        assert(draw->set_pixel);
    } else {
        draw->set_pixel = write_none;
    }

    if (draw->cfa != EKDRAW_CFA_NONE)
        draw->get_color = color_cfa;
    else if (draw->pixel_format == EKDRAW_PIX_RGB565)
        draw->get_color = color_565;
    else if (draw->pixel_format == EKDRAW_PIX_RGB222)
        draw->get_color = color_222;
    else
        draw->get_color = color_888;

    draw->xs = draw->ys = (draw->cfa == EKDRAW_CFA_NONE) ? 1 : 2;

    configure_crop_area(draw);

    if (draw->ekep)
        ekep_set_scale(draw->ekep, draw->xs, draw->ys);
}

enum ekdraw_pixel_format format_for_depth(int bytes_per_pixel)
{
    switch (bytes_per_pixel) {
    case 1:
        return EKDRAW_PIX_RGB222;
    case 2:
    case 3: /* the controller drives 24-bit modes as 565 */
        return EKDRAW_PIX_RGB565;
    case 4:
        return EKDRAW_PIX_RGB888X;
    default:
        EK_LOG("unsupported pixel format\n");
        return _EKDRAW_PIX_N_;
    }
}

} // namespace ekdraw_impl

ekdraw_color ekdraw_get_color(const ekdraw *draw, unsigned r, unsigned g, unsigned b)
{
    assert(draw);
    return draw->get_color(r, g, b);
}

ekdraw_color ekdraw_get_grey(const ekdraw *draw, int grey)
{
    assert(draw);
    assert(grey >= 0 && grey <= 255);
    if (draw->pixel_format == EKDRAW_PIX_RGB565) {
        /* Keep the 6-bit green channel on the level the 5-bit red and blue can show. */
        grey = (grey & ~7) + (grey >= 128 ? 4 : 0);
    }
    return draw->get_color(grey, grey, grey);
}

int ekdraw_colcmp(const ekdraw *draw, ekdraw_color a, ekdraw_color b)
{
    assert(draw);
    switch (draw->pixel_format) {
    case EKDRAW_PIX_RGB565:
        return a.rgb565 != b.rgb565;
    case EKDRAW_PIX_RGB222:
        return a.rgb222 != b.rgb222;
    default:
        return a.u32 != b.u32;
    }
}

int ekdraw_str2col(const ekdraw *draw, ekdraw_color *color, const char *name)
{
    assert(draw);
    assert(color);
    assert(name);
    if (strlen(name) == 8 && strncmp(name, "0x", 2) == 0) {
        unsigned rgb;
        if (sscanf(name, "0x%X", &rgb) != 1) {
            EK_LOG("Failed to parse RGB value: %s\n", name);
            return -1;
        }
        *color = ekdraw_get_color(draw, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        return 0;
    }
    for (const named_color &c : color_names) {
        if (strcmp(c.name, name) == 0) {
            *color = ekdraw_get_color(draw, c.r, c.g, c.b);
            return 0;
        }
    }
    EK_LOG("Invalid colour name: %s\n", name);
    return -1;
}

void ekdraw_set_cfa(ekdraw *draw, enum ekdraw_cfa_id id)
{
    assert(draw);
    assert(id >= 0 && id < _EKDRAW_CFA_N_);
    draw->cfa = id;
    apply_cfa(draw);
}

enum ekdraw_cfa_id ekdraw_get_cfa(const ekdraw *draw)
{
    assert(draw);
    return draw->cfa;
}

int ekdraw_get_cfa_id(const char *name)
{
    assert(name);
    for (int i = 0; i < _EKDRAW_CFA_N_; i++) {
        if (strcmp(cfa_names[i], name) == 0)
            return i;
    }
    return -1;
}

namespace {

/* Copies cells of B bytes step bytes apart, taking every stride-th cell. */
template <int B>
void store_run(uint8_t *p, ptrdiff_t step, const uint8_t *cells, ptrdiff_t stride, int32_t n)
{
    for (int32_t i = 0; i < n; i++, p += step, cells += stride * B)
        memcpy(p, cells, B);
}

/* Where the processor has 16-byte vectors; elsewhere the compiler would take a vector apart cell by cell. */
#if defined(__has_builtin) && (defined(__SSE2__) || defined(__ARM_NEON))
#if __has_builtin(__builtin_shufflevector) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define EKDRAW_VECTOR_TILES 1
#endif
#endif

#ifdef EKDRAW_VECTOR_TILES
typedef uint16_t cells8 __attribute__((vector_size(16)));
typedef uint32_t pairs4 __attribute__((vector_size(16)));
typedef uint64_t quads2 __attribute__((vector_size(16)));

/* Turned 16-bit cells eight by eight with the compiler's portable vectors (SSE2, NEON): eight rows of eight
 * cells transposed by interleaving cells, then pairs, then quadruples. Returns the columns done (all rows). */
int32_t store_vector_tiles(uint8_t *p, ptrdiff_t dx, ptrdiff_t dy, const uint8_t *cells, int n, int32_t width,
                           int32_t height)
{
    const ptrdiff_t row = static_cast<ptrdiff_t>(n) * 2;
    const bool down = dy < 0; /* cells that go to the lower address of a framebuffer run come first */
    const int32_t columns = width & ~7;
    for (int32_t c = 0; c < columns; c += 8) {
        int32_t r = 0;
        for (; r + 8 <= height; r += 8) {
            /* Unrolled, the tile stays in registers instead of going through the stack. */
            cells8 in[8];
#pragma GCC unroll 8
            for (int i = 0; i < 8; i++)
                memcpy(&in[i], cells + (r + (down ? 7 - i : i)) * row + c * 2, 16);
            pairs4 a[8];
#pragma GCC unroll 4
            for (int i = 0; i < 8; i += 2) {
                a[i] = reinterpret_cast<pairs4>(__builtin_shufflevector(in[i], in[i + 1], 0, 8, 1, 9, 2, 10, 3, 11));
                a[i + 1] =
                    reinterpret_cast<pairs4>(__builtin_shufflevector(in[i], in[i + 1], 4, 12, 5, 13, 6, 14, 7, 15));
            }
            /* a[0], a[2], a[4], a[6]: columns 0 to 3 of rows (0 1), (2 3), (4 5), (6 7); the odd ones 4 to 7 */
            quads2 b[8];
#pragma GCC unroll 2
            for (int h = 0; h < 2; h++) {
                const pairs4 *lo = a + h, *hi = a + 4 + h;
                b[4 * h + 0] = reinterpret_cast<quads2>(__builtin_shufflevector(lo[0], lo[2], 0, 4, 1, 5));
                b[4 * h + 1] = reinterpret_cast<quads2>(__builtin_shufflevector(lo[0], lo[2], 2, 6, 3, 7));
                b[4 * h + 2] = reinterpret_cast<quads2>(__builtin_shufflevector(hi[0], hi[2], 0, 4, 1, 5));
                b[4 * h + 3] = reinterpret_cast<quads2>(__builtin_shufflevector(hi[0], hi[2], 2, 6, 3, 7));
            }
            /* b[4h + 0]: rows 0-3 of columns 4h, 4h + 1; b[4h + 1]: of 4h + 2, 4h + 3; b[4h + 2], b[4h + 3]: rows
             * 4-7 of the same */
            uint8_t *first = p + r * dy + (down ? 7 * dy : 0);
#pragma GCC unroll 2
            for (int h = 0; h < 2; h++)
#pragma GCC unroll 2
                for (int k = 0; k < 2; k++) {
                    const quads2 even = __builtin_shufflevector(b[4 * h + k], b[4 * h + 2 + k], 0, 2);
                    const quads2 odd = __builtin_shufflevector(b[4 * h + k], b[4 * h + 2 + k], 1, 3);
                    memcpy(first + (c + 4 * h + 2 * k) * dx, &even, 16);
                    memcpy(first + (c + 4 * h + 2 * k + 1) * dx, &odd, 16);
                }
        }
        for (int j = 0; j < 8; j++)
            for (int32_t k = r; k < height; k++)
                memcpy(p + (c + j) * dx + k * dy, cells + k * row + (c + j) * 2, 2);
    }
    return columns;
}
#endif

/* Turned 16-bit cells four by four: four rows of four cells read as 64-bit words, transposed in registers and
 * written as four framebuffer runs of four cells. Returns the columns done (all rows of them); the rest go one
 * cell at a time. The lanes of a word are its cells in memory order only on a little-endian processor. */
int32_t store_tiles(uint8_t *p, ptrdiff_t dx, ptrdiff_t dy, const uint8_t *cells, int n, int32_t width,
                    int32_t height)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t even16 = 0x0000FFFF0000FFFFull;
    const uint64_t low32 = 0x00000000FFFFFFFFull;
    const ptrdiff_t row = static_cast<ptrdiff_t>(n) * 2;
    const int32_t columns = width & ~3;
    for (int32_t c = 0; c < columns; c += 4) {
        int32_t r = 0;
        for (; r + 4 <= height; r += 4) {
            uint64_t in[4];
            for (int i = 0; i < 4; i++)
                memcpy(&in[i], cells + (r + i) * row + c * 2, 8);
            /* Cells that go to the lower address of a framebuffer run come first. */
            const bool down = dy < 0;
            const uint64_t a = in[down ? 3 : 0], b = in[down ? 2 : 1], d2 = in[down ? 1 : 2], d3 = in[down ? 0 : 3];
            const uint64_t t0 = (a & even16) | ((b & even16) << 16);
            const uint64_t t1 = ((a >> 16) & even16) | (b & ~even16);
            const uint64_t t2 = (d2 & even16) | ((d3 & even16) << 16);
            const uint64_t t3 = ((d2 >> 16) & even16) | (d3 & ~even16);
            const uint64_t out[4] = {(t0 & low32) | (t2 << 32), (t1 & low32) | (t3 << 32),
                                     (t0 >> 32) | (t2 & ~low32), (t1 >> 32) | (t3 & ~low32)};
            uint8_t *first = p + r * dy + (down ? 3 * dy : 0);
            for (int i = 0; i < 4; i++)
                memcpy(first + (c + i) * dx, &out[i], 8);
        }
        for (int i = 0; i < 4; i++)
            store_run<2>(p + (c + i) * dx + r * dy, dy, cells + (static_cast<ptrdiff_t>(r) * n + c + i) * 2, n,
                         height - r);
    }
    return columns;
#else
    (void)p, (void)dx, (void)dy, (void)cells, (void)n, (void)width, (void)height;
    return 0;
#endif
}

/* A block of cells (row r at cells + r * n cells) onto the framebuffer: from p, dx bytes to the next logical x
 * and dy to the next logical y. The inner loop runs along framebuffer rows, which at 90 and 270 degrees are
 * the block's columns: each cache line is written whole instead of one pixel per framebuffer row. */
template <int B>
void store_block(uint8_t *p, ptrdiff_t dx, ptrdiff_t dy, const uint8_t *cells, int n, int32_t width, int32_t height)
{
    if (dx == B) {
        for (int32_t r = 0; r < height; r++)
            memcpy(p + r * dy, cells + static_cast<ptrdiff_t>(r) * n * B, static_cast<size_t>(width) * B);
    } else if (dx == -B) {
        for (int32_t r = 0; r < height; r++)
            store_run<B>(p + r * dy, dx, cells + static_cast<ptrdiff_t>(r) * n * B, 1, width);
    } else {
        int32_t c = 0;
        if (B == 2) {
#ifdef EKDRAW_VECTOR_TILES
            c = store_vector_tiles(p, dx, dy, cells, n, width, height);
#endif
            c += store_tiles(p + c * dx, dx, dy, cells + static_cast<ptrdiff_t>(c) * 2, n, width - c, height);
        }
        for (; c < width; c++)
            store_run<B>(p + c * dx, dy, cells + static_cast<ptrdiff_t>(c) * B, n, height);
    }
}

} // namespace

int ekdraw_get_cell_size(const ekdraw *draw)
{
    assert(draw);
    return whole_cells(draw) ? draw->bytes_per_pixel : 0;
}

void ekdraw_get_cell(const ekdraw *draw, ekdraw_color color, uint8_t cell[4])
{
    assert(draw);
    assert(cell);
    cell_of(draw, color, cell);
}

void ekdraw_put_cells(ekdraw *draw, int32_t x, int32_t y, const uint8_t *cells, int n, int rows)
{
    assert(draw);
    assert(whole_cells(draw));
    assert(cells || n <= 0 || rows <= 0);
    if (n <= 0 || rows <= 0)
        return;
    ekep_rect crop;
    ekdraw_get_crop_area(draw, &crop);
    const int64_t x0 = x > crop.a.x ? x : crop.a.x;
    const int64_t x1 = static_cast<int64_t>(x) + n < crop.b.x ? static_cast<int64_t>(x) + n : crop.b.x;
    const int64_t y0 = y > crop.a.y ? y : crop.a.y;
    const int64_t y1 = static_cast<int64_t>(y) + rows < crop.b.y ? static_cast<int64_t>(y) + rows : crop.b.y;
    if (x0 >= x1 || y0 >= y1)
        return;
    const ekep_point start = rotate(draw, {static_cast<int32_t>(x0), static_cast<int32_t>(y0)});
    uint8_t *p = address(draw, start.x, start.y);
    const ptrdiff_t bpp = draw->bytes_per_pixel;
    const ptrdiff_t line = draw->line_length;
    ptrdiff_t dx = bpp, dy = line;
    switch (draw->rot) {
    case 90: dx = line; dy = -bpp; break;
    case 180: dx = -bpp; dy = -line; break;
    case 270: dx = -line; dy = bpp; break;
    }
    const uint8_t *from = cells + ((y0 - y) * n + (x0 - x)) * bpp;
    const int32_t w = static_cast<int32_t>(x1 - x0);
    const int32_t h = static_cast<int32_t>(y1 - y0);
    switch (bpp) {
    case 1: store_block<1>(p, dx, dy, from, n, w, h); break;
    case 2: store_block<2>(p, dx, dy, from, n, w, h); break;
    default: store_block<4>(p, dx, dy, from, n, w, h); break;
    }
}

uint8_t *ekdraw_cells_rows(ekdraw *draw, int32_t x, int32_t y, int n, int rows, ptrdiff_t *pitch)
{
    assert(draw);
    assert(pitch);
    if (!whole_cells(draw) || draw->rot != 0 || n <= 0 || rows <= 0)
        return NULL;
    /* Unturned, the logical crop area is the framebuffer's. */
    const ekep_rect &crop = draw->crop_area;
    if (x < crop.a.x || y < crop.a.y || static_cast<int64_t>(x) + n > crop.b.x ||
        static_cast<int64_t>(y) + rows > crop.b.y)
        return NULL;
    *pitch = draw->line_length;
    return address(draw, x, y);
}
