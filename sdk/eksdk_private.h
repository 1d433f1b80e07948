/* SDK entry points below the public API: the parts of opening a handle that do not touch a device, so that a
 * handle over memory or a plain file (the fuzz targets in fuzz/) runs the same code as one over the device.
 * Not for the tools. */
#ifndef EKSDK_PRIVATE_H
#define EKSDK_PRIVATE_H

#include <stddef.h>
#include <stdint.h>

#include "ekdraw.h"
#include "ekinput.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A coordinate computed in 64 bits, held to the 32-bit range: callers and devices may give values near the
 * integer limits, and what lies beyond the range lies beyond any screen or axis as well. */
static inline int32_t ek_saturate(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : (int32_t)v);
}

/* The steps of ekdraw_init after the framebuffer is mapped: cached values from finfo and vinfo, then rotation,
 * CFA and crop area from the configuration. Needs: draw non-NULL. 0, or -1 after its line (the caller releases
 * the handle). */
int ekdraw_setup(ekdraw *draw);

/* Pixels written as the bytes the framebuffer holds ("cells"), for drawing many at once. The size of a cell (1,
 * 2 or 4 bytes), or 0 when pixels are not plain cells (colour filter blocks span two rows, 24-bit cells keep
 * a byte of their own, unknown depths are never written): then draw with ekdraw_set_pixel. Needs: draw
 * non-NULL. */
int ekdraw_get_cell_size(const ekdraw *draw);
/* The cell of a colour in the first ekdraw_get_cell_size bytes of cell. Needs: draw and cell non-NULL. */
void ekdraw_get_cell(const ekdraw *draw, ekdraw_color color, uint8_t cell[4]);
/* Writes rows of n cells each (row r at cells + r * n cells) to the logical pixels from (x, y + r) to the
 * right, exactly as ekdraw_set_pixel would one after another: turned by the rotation, outside the crop area
 * left alone. Needs: draw non-NULL; a cell size above 0; cells non-NULL unless n or rows is 0 or less (then
 * nothing is written). */
void ekdraw_put_cells(ekdraw *draw, int32_t x, int32_t y, const uint8_t *cells, int n, int rows);
/* Where cells can be written straight into the framebuffer: the address of logical pixel (x, y) when the
 * rows of n cells from (x, y) to (x, y + rows - 1) lie inside the crop area and each is a run of cells from
 * left to right (rotation 0, a cell size above 0), with *pitch the bytes from one row to the next; NULL when
 * the block has to go through ekdraw_put_cells. Needs: draw and pitch non-NULL. */
uint8_t *ekdraw_cells_rows(ekdraw *draw, int32_t x, int32_t y, int n, int rows, ptrdiff_t *pitch);

/* The built-in fonts' glyphs as bit masks, for drawing a whole row of text at a time. Entry f belongs to
 * ekdraw_fonts[f]; the glyph of character code c is slot ekdraw_glyph_slots[c] (0: the blank glyph). */
typedef struct ekdraw_font_masks {
    const uint32_t *rows;    /* rows[slot * height + j]: bit i is column i of row j */
    const uint64_t *columns; /* columns[slot * width + i]: bit j is row j of column i */
} ekdraw_font_masks;
extern const ekdraw_font_masks ekdraw_fonts_masks[];
extern const unsigned char ekdraw_glyph_slots[128];

/* The rest of ekinput_init for a handle whose fd, event-type bits and axis ranges are read: the axes' spans,
 * angle 0, no callback, no time-out, the flags from the event types, the previous point all -1. Needs: in
 * non-NULL. */
void ekinput_setup(ekinput *in);

#ifdef __cplusplus
}
#endif

#endif
