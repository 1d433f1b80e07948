/* Geometry and fills: the rotation and the crop area between logical and framebuffer coordinates, and the
 * points, lines, rectangles and fills drawn through them. Broken preconditions stop the process in every
 * build, release builds included. */
#undef NDEBUG
#include <assert.h>

#include "ekdraw.h"

#include <stddef.h>
#include <string.h>

#define EK_LOG_TAG "ekdraw"
#include "eklog.h"
#include "ekdraw_private.h"
#include "ekrect.h"

using namespace ekdraw_impl;

namespace {

/* The angle reduced into 0 to 359. */
int reduce_any_angle(int angle)
{
    int rot = angle % 360;
    return rot < 0 ? rot + 360 : rot;
}

int reduce_angle(int angle)
{
    int rot = reduce_any_angle(angle);
    assert(rot % 90 == 0);
    return rot;
}

/* One axis of ekdraw_apply_border: a span too short for two borders shrinks to its middle. */
void shrink_span(int32_t *lo, int32_t *hi, int border)
{
    const int32_t span = *hi - *lo;
    if (span < 2 * border) {
        *lo += span / 2;
        *hi = *lo;
    } else {
        *lo += border;
        *hi -= border;
    }
}

/* Both corners rotated as points and clamped into the crop area, bounds included. */
ekep_rect rotate_and_clamp(const ekdraw *draw, const ekep_rect *rect)
{
    ekep_rect r;
    r.a = rotate(draw, rect->a);
    r.b = rotate(draw, rect->b);
    const ekep_rect &c = draw->crop_area;
    r.a.x = clamp(r.a.x, c.a.x, c.b.x);
    r.b.x = clamp(r.b.x, c.a.x, c.b.x);
    r.a.y = clamp(r.a.y, c.a.y, c.b.y);
    r.b.y = clamp(r.b.y, c.a.y, c.b.y);
    ekrect_order(&r);
    return r;
}

/* Fills framebuffer rows [r.a.y, r.b.y) and columns [r.a.x, r.b.x). With whole cells the first row is made
 * by doubling one pixel and the others are copies of it (or a memset when all bytes agree). */
void fill_fb_rect(const ekdraw *draw, ekdraw_color color, const ekep_rect &r)
{
    if (r.b.x <= r.a.x || r.b.y <= r.a.y)
        return;
    if (!whole_cells(draw)) {
        const long step = static_cast<long>(draw->bytes_per_pixel) * draw->xs;
        for (int32_t y = r.a.y; y < r.b.y; y++) {
            uint8_t *p = address(draw, r.a.x, y);
            for (int32_t x = r.a.x; x < r.b.x; x++, p += step)
                draw->set_pixel(draw, p, color);
        }
        return;
    }
    const size_t px = static_cast<size_t>(draw->bytes_per_pixel);
    const size_t n = static_cast<size_t>(r.b.x - r.a.x) * px;
    uint8_t cell[4];
    cell_of(draw, color, cell);
    bool uniform = true;
    for (size_t i = 1; i < px; i++)
        uniform = uniform && cell[i] == cell[0];
    if (uniform) {
        for (int32_t y = r.a.y; y < r.b.y; y++)
            memset(address(draw, r.a.x, y), cell[0], n);
        return;
    }
    uint8_t *first = address(draw, r.a.x, r.a.y);
    memcpy(first, cell, px);
    for (size_t done = px; done < n;) {
        const size_t k = done < n - done ? done : n - done;
        memcpy(first + done, first, k);
        done += k;
    }
    for (int32_t y = r.a.y + 1; y < r.b.y; y++)
        memcpy(address(draw, r.a.x, y), first, n);
}

/* The framebuffer rectangle covering exactly the pixels of a logical rectangle turned by rot in a w x h
 * space; with the opposite angle and the turned size it maps back. */
ekep_rect rect_to_fb(const ekep_rect &r, int rot, int64_t w, int64_t h)
{
    ekep_rect out = r;
    switch (rot) {
    case 90:
        out.a.x = ek_saturate(w - r.b.y);
        out.b.x = ek_saturate(w - r.a.y);
        out.a.y = r.a.x;
        out.b.y = r.b.x;
        break;
    case 180:
        out.a.x = ek_saturate(w - r.b.x);
        out.b.x = ek_saturate(w - r.a.x);
        out.a.y = ek_saturate(h - r.b.y);
        out.b.y = ek_saturate(h - r.a.y);
        break;
    case 270:
        out.a.x = r.a.y;
        out.b.x = r.b.y;
        out.a.y = ek_saturate(h - r.b.x);
        out.b.y = ek_saturate(h - r.a.x);
        break;
    }
    return out;
}

} // namespace

namespace ekdraw_impl {

/* The crop area of the configured margins, clamped into the framebuffer the way ekdraw_set_crop_area clamps
 * and never inverted: whatever the file says, drawing stays inside the mapping. A margin set that does not
 * fit leaves an empty area (nothing is drawn) and says so. */
void configure_crop_area(ekdraw *draw)
{
    ekconfig *config = draw->config;
    const int left = ekconfig_get_int(config, "crop-left", 0);
    const int top = ekconfig_get_int(config, "crop-top", 0);
    const int right = ekconfig_get_int(config, "crop-right", 0);
    const int bottom = ekconfig_get_int(config, "crop-bottom", 0);
    const int32_t w = fb_width(draw);
    const int32_t h = fb_height(draw);
    ekep_rect r;
    r.a.x = clamp(ek_saturate(left), 0, w);
    r.a.y = clamp(ek_saturate(top), 0, h);
    r.b.x = clamp(ek_saturate(int64_t{w} - right), 0, w);
    r.b.y = clamp(ek_saturate(int64_t{h} - bottom), 0, h);
    if (r.b.x < r.a.x)
        r.b.x = r.a.x;
    if (r.b.y < r.a.y)
        r.b.y = r.a.y;
    if (left < 0 || top < 0 || right < 0 || bottom < 0 || r.a.x == r.b.x || r.a.y == r.b.y)
        EK_LOG("Warning: crop margins %d %d %d %d do not fit the %dx%d screen, crop area (%d %d %d %d)\n", left,
               top, right, bottom, w, h, r.a.x, r.a.y, r.b.x, r.b.y);
    draw->crop_area = r;
}

int configured_rotation(ekconfig *config)
{
    const int angle = ekconfig_get_int(config, "rotation", 0);
    const int rot = reduce_any_angle(angle);
    if (rot % 90 != 0) {
        EK_LOG("Warning: invalid rotation %d in the configuration, using 0\n", angle);
        return 0;
    }
    return rot;
}

} // namespace ekdraw_impl

int ekdraw_get_xres(const ekdraw *draw)
{
    assert(draw);
    assert(draw->xs != 0 && draw->ys != 0);
    return (draw->rot == 90 || draw->rot == 270) ? fb_height(draw) : fb_width(draw);
}

int ekdraw_get_yres(const ekdraw *draw)
{
    assert(draw);
    assert(draw->xs != 0 && draw->ys != 0);
    return (draw->rot == 90 || draw->rot == 270) ? fb_width(draw) : fb_height(draw);
}

int ekdraw_is_point_in_area(const ekep_rect *area, const ekep_point *point)
{
    assert(area);
    assert(point);
    return point_in_area(*area, *point);
}

void ekdraw_apply_border(ekep_rect *area, int border)
{
    assert(area);
    assert(area->b.x >= area->a.x && area->b.y >= area->a.y);
    shrink_span(&area->a.x, &area->b.x, border);
    shrink_span(&area->a.y, &area->b.y, border);
}

void ekdraw_crop(const ekdraw *draw, ekep_rect *area)
{
    assert(draw);
    assert(area);
    const ekep_rect &c = draw->crop_area;
    area->a.x = clamp(area->a.x, c.a.x, c.b.x);
    area->b.x = clamp(area->b.x, c.a.x, c.b.x);
    area->a.y = clamp(area->a.y, c.a.y, c.b.y);
    area->b.y = clamp(area->b.y, c.a.y, c.b.y);
}

void ekdraw_set_crop_area(ekdraw *draw, const ekep_rect *area)
{
    assert(draw);
    assert(area);
    assert(area->b.x >= area->a.x && area->b.y >= area->a.y);
    const int w = fb_width(draw);
    const int h = fb_height(draw);
    ekep_rect r = rect_to_fb(*area, draw->rot, w, h);
    r.a.x = clamp(r.a.x, 0, w);
    r.b.x = clamp(r.b.x, 0, w);
    r.a.y = clamp(r.a.y, 0, h);
    r.b.y = clamp(r.b.y, 0, h);
    draw->crop_area = r;
}

void ekdraw_get_crop_area(const ekdraw *draw, ekep_rect *area)
{
    assert(draw);
    assert(area);
    /* The opposite turn; at 90 and 270 degrees the framebuffer's width and height trade places. */
    int back = (360 - draw->rot) % 360;
    bool turned = draw->rot == 90 || draw->rot == 270;
    int w = turned ? fb_height(draw) : fb_width(draw);
    int h = turned ? fb_width(draw) : fb_height(draw);
    *area = rect_to_fb(draw->crop_area, back, w, h);
}

void ekdraw_set_rotation(ekdraw *draw, int angle)
{
    assert(draw);
    draw->rot = reduce_angle(angle);
    if (draw->ekep)
        ekep_set_rotation(draw->ekep, draw->rot);
}

int ekdraw_get_rotation(const ekdraw *draw)
{
    assert(draw);
    return draw->rot;
}

void ekdraw_set_pixel(ekdraw *draw, ekdraw_color color, const ekep_point *point)
{
    assert(draw);
    assert(point);
    plot(draw, color, rotate(draw, *point));
}

void ekdraw_fill_screen(ekdraw *draw, ekdraw_color color)
{
    assert(draw);
    fill_fb_rect(draw, color, draw->crop_area);
}

void ekdraw_fill_rect(ekdraw *draw, ekdraw_color color, const ekep_rect *rect)
{
    assert(draw);
    assert(rect);
    fill_fb_rect(draw, color, rotate_and_clamp(draw, rect));
}

void ekdraw_draw_rect(ekdraw *draw, ekdraw_color color, const ekep_rect *rect)
{
    assert(draw);
    assert(rect);
    ekep_rect r = rotate_and_clamp(draw, rect);
    /* A far edge clamped onto the crop bound would lie outside the crop area: draw it one pixel inside. */
    const ekep_rect &c = draw->crop_area;
    if (r.b.x >= c.b.x && r.b.x > c.a.x)
        r.b.x = c.b.x - 1;
    if (r.b.y >= c.b.y && r.b.y > c.a.y)
        r.b.y = c.b.y - 1;
    if (!in_crop(draw, r.a) || r.b.x < r.a.x || r.b.y < r.a.y)
        return;
    for (int32_t y = r.a.y; y <= r.b.y; y++) {
        draw->set_pixel(draw, address(draw, r.a.x, y), color);
        draw->set_pixel(draw, address(draw, r.b.x, y), color);
    }
    for (int32_t x = r.a.x; x <= r.b.x; x++) {
        draw->set_pixel(draw, address(draw, x, r.a.y), color);
        draw->set_pixel(draw, address(draw, x, r.b.y), color);
    }
}

#ifdef EKSDK_SLIDESHOW

void ekdraw_replace_color(ekdraw *draw, ekdraw_color current, ekdraw_color replacement)
{
    assert(draw);
    (void)current; /* every point gets the replacement */
    const ekep_rect &c = draw->crop_area;
    for (int32_t y = c.a.y; y < c.b.y; y++) {
        for (int32_t x = c.a.x; x < c.b.x; x++) {
            ekep_point p = {x, y};
            ekdraw_set_pixel(draw, replacement, &p);
        }
    }
}

#else

void ekdraw_draw_line(ekdraw *draw, ekdraw_color color, const ekep_rect *coords, float pressure, float thickness)
{
    assert(draw);
    assert(coords);
    (void)pressure;
    (void)thickness;
    ekep_point a = rotate(draw, coords->a);
    ekep_point b = rotate(draw, coords->b);
    int32_t dx = b.x - a.x;
    int32_t dy = b.y - a.y;
    if (dx == 0 && dy == 0) {
        plot(draw, color, a);
        return;
    }
    bool flat = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    int32_t steps = flat ? dx : dy;
    int32_t dir = steps < 0 ? -1 : 1;
    for (int32_t i = 0; i != steps + dir; i += dir) {
        ekep_point p;
        if (flat) {
            p.x = a.x + i;
            p.y = a.y + i * dy / dx;
        } else {
            p.y = a.y + i;
            p.x = a.x + i * dx / dy;
        }
        plot(draw, color, p);
    }
}

#endif
