/* What the units of the drawing module share (ekdraw.cpp, the handle; ekdraw_geometry.cpp; ekdraw_pixels.cpp;
 * ekdraw_text.cpp): the way from a logical point to the framebuffer's bytes, inline because every pixel takes
 * it, and the steps each unit does for the others. Not for callers outside the module. */
#ifndef EKSDK_EKDRAW_PRIVATE_H
#define EKSDK_EKDRAW_PRIVATE_H

#include <stdint.h>

#include "ekdraw.h"
#include "eksdk_private.h"

namespace ekdraw_impl {

/* Size of the scaled, unrotated framebuffer. */
inline int fb_width(const ekdraw *draw)
{
    return static_cast<int>(draw->vinfo.xres) / draw->xs;
}

inline int fb_height(const ekdraw *draw)
{
    return static_cast<int>(draw->vinfo.yres) / draw->ys;
}

/* A logical point turned into the scaled framebuffer's space. */
inline ekep_point rotate(const ekdraw *draw, ekep_point p)
{
    const int64_t w = fb_width(draw);
    const int64_t h = fb_height(draw);
    ekep_point out = p;
    switch (draw->rot) {
    case 90:
        out.x = ek_saturate(w - p.y - 1);
        out.y = p.x;
        break;
    case 180:
        out.x = ek_saturate(w - p.x - 1);
        out.y = ek_saturate(h - p.y - 1);
        break;
    case 270:
        out.x = p.y;
        out.y = ek_saturate(h - p.x - 1);
        break;
    }
    return out;
}

inline int32_t clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

/* a inclusive, b exclusive. */
inline bool point_in_area(const ekep_rect &area, ekep_point p)
{
    return p.x >= area.a.x && p.x < area.b.x && p.y >= area.a.y && p.y < area.b.y;
}

inline bool in_crop(const ekdraw *draw, ekep_point p)
{
    return point_in_area(draw->crop_area, p);
}

/* The first byte of scaled framebuffer pixel (x, y). */
inline uint8_t *address(const ekdraw *draw, int32_t x, int32_t y)
{
    return draw->fbuf + draw->bytes_per_pixel * (static_cast<long>(draw->vinfo.xoffset) + x * draw->xs) +
           static_cast<long>(draw->line_length) * (static_cast<long>(draw->vinfo.yoffset) + y * draw->ys);
}

/* Writes a framebuffer point (already rotated) when it lies in the crop area. */
inline void plot(const ekdraw *draw, ekdraw_color color, ekep_point p)
{
    if (in_crop(draw, p))
        draw->set_pixel(draw, address(draw, p.x, p.y), color);
}

/* Geometry (ekdraw_geometry.cpp) */

/* The configured rotation; one that is not a quarter turn is reported and replaced by the default 0, so that
 * the drawing module and the controller it hands the angle to agree on it. */
int configured_rotation(ekconfig *config);
/* The crop area from the configured margins (the scale must be set). */
void configure_crop_area(ekdraw *draw);

/* Pixel formats (ekdraw_pixels.cpp) */

/* The format the writers use for a depth; _EKDRAW_PIX_N_ (after a message) when none fits. */
enum ekdraw_pixel_format format_for_depth(int bytes_per_pixel);
/* The writer, colour maker, scale and crop area for the pixel format and CFA; the controller's scale too. */
void apply_cfa(ekdraw *draw);
/* Whether each pixel is a cell of bytes_per_pixel bytes that the writer fills whole on one framebuffer row, so
 * that pixels can be copied as bytes. */
bool whole_cells(const ekdraw *draw);
/* The bytes the writer puts down for one colour. */
void cell_of(const ekdraw *draw, ekdraw_color color, uint8_t cell[4]);

} // namespace ekdraw_impl

#endif
