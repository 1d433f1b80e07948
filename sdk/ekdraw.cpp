/* Broken preconditions stop the process in every build, release builds included. */
#undef NDEBUG
#include <assert.h>

#include "ekdraw.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "devroot.h"

#define EK_LOG_TAG "ekdraw"
#include "eklog.h"
#include "ekrect.h"
#include "eksdk_private.h"

const unsigned char ekdraw_grey_4[4] = {0, 85, 170, 255};
const unsigned char ekdraw_grey_16[16] = {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255};
const char ekdraw_text_characters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                      "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ ";

namespace {

const char *const config_group = "libekdraw";
const char *const pixel_format_names[_EKDRAW_PIX_N_] = {"RGB 888", "RGB 8888", "RGB 565", "RGB 222"};
const char *const cfa_names[_EKDRAW_CFA_N_] = {"none", "GR_BW", "GR_BW_TR180"};

struct named_color {
    const char *name;
    unsigned r, g, b;
};

const named_color color_names[] = {
    {"black", 0, 0, 0},     {"white", 255, 255, 255}, {"red", 255, 0, 0},     {"green", 0, 255, 0},
    {"blue", 0, 0, 255},    {"cyan", 0, 255, 255},    {"magenta", 255, 0, 255}, {"yellow", 255, 255, 0},
};

#ifndef EKSDK_SLIDESHOW
/* Snapshot of the framebuffer for ekdraw_save_screen, shared by all handles and kept until exit. */
uint8_t *g_saved_screen;
size_t g_saved_size;
#endif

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

/* Geometry */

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

/* Size of the scaled, unrotated framebuffer. */
int fb_width(const ekdraw *draw)
{
    return static_cast<int>(draw->vinfo.xres) / draw->xs;
}

int fb_height(const ekdraw *draw)
{
    return static_cast<int>(draw->vinfo.yres) / draw->ys;
}

ekep_point rotate(const ekdraw *draw, ekep_point p)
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

int32_t clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

bool in_crop(const ekdraw *draw, ekep_point p)
{
    return ekdraw_is_point_in_area(&draw->crop_area, &p) != 0;
}

uint8_t *address(const ekdraw *draw, int32_t x, int32_t y)
{
    return draw->fbuf + draw->bytes_per_pixel * (static_cast<long>(draw->vinfo.xoffset) + x * draw->xs) +
           static_cast<long>(draw->line_length) * (static_cast<long>(draw->vinfo.yoffset) + y * draw->ys);
}

/* Writes a framebuffer point (already rotated) when it lies in the crop area. */
void plot(const ekdraw *draw, ekdraw_color color, ekep_point p)
{
    if (in_crop(draw, p))
        draw->set_pixel(draw, address(draw, p.x, p.y), color);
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

/* The configured rotation; one that is not a quarter turn is reported and replaced by the default 0, so that
 * the drawing module and the controller it hands the angle to agree on it. */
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

/* Opens and maps the framebuffer; -1 after its message. */
int open_framebuffer(ekdraw *draw, const char *dev)
{
    char *mapped = devroot_path_dup(dev);
    draw->fd = mapped ? open(mapped, O_RDWR) : -1;
    free(mapped);
    if (draw->fd < 0) {
        EK_LOG("failed to open device %s: %s\n", dev, strerror(errno));
        return -1;
    }
    if (ioctl(draw->fd, FBIOGET_FSCREENINFO, &draw->finfo) < 0) {
        EK_LOG("failed to get fixed screen info: %s\n", strerror(errno));
    } else if (ioctl(draw->fd, FBIOGET_VSCREENINFO, &draw->vinfo) < 0) {
        EK_LOG("failed to get variable screen info: %s\n", strerror(errno));
    } else if (!(draw->dev = strdup(dev))) {
        EK_LOG("failed to copy device path: %s\n", strerror(errno));
    } else {
        void *mem = mmap(NULL, draw->finfo.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, draw->fd, 0);
        if (mem != MAP_FAILED) {
            draw->fbuf = static_cast<uint8_t *>(mem);
            return 0;
        }
        EK_LOG("failed to mmap frame buffer: %s\n", strerror(errno));
        free(draw->dev);
        draw->dev = NULL;
    }
    close(draw->fd);
    return -1;
}

void release(ekdraw *draw)
{
    if (draw->fbuf)
        munmap(draw->fbuf, draw->finfo.smem_len);
    if (draw->fd >= 0)
        close(draw->fd);
    free(draw->dev);
    if (draw->config)
        ekconfig_free(draw->config);
    free(draw);
}

} // namespace

ekdraw *ekdraw_init(const char *dev, const char *config_file)
{
    ekdraw *draw = static_cast<ekdraw *>(calloc(1, sizeof *draw));
    if (!draw)
        return NULL;
    draw->fd = -1;
    draw->config = ekconfig_init(config_file, config_group);
    if (!draw->config) {
        free(draw);
        return NULL;
    }
    if (!dev)
        dev = ekconfig_get_str(draw->config, "fb", "/dev/fb0");
    if (open_framebuffer(draw, dev) < 0) {
        EK_LOG("failed to initialise frame buffer device\n");
        draw->fd = -1;
        release(draw);
        return NULL;
    }
    EK_LOG("initialised with %s\n", draw->dev);
    if (ekdraw_setup(draw) < 0) {
        release(draw);
        return NULL;
    }
    return draw;
}

int ekdraw_setup(ekdraw *draw)
{
    assert(draw);
    draw->bytes_per_pixel = static_cast<int>(draw->vinfo.bits_per_pixel / 8);
    draw->pixel_format = format_for_depth(draw->bytes_per_pixel);
    draw->line_length = draw->finfo.line_length ? static_cast<int>(draw->finfo.line_length)
                                                : static_cast<int>(draw->vinfo.xres) * draw->bytes_per_pixel;
    draw->rot = configured_rotation(draw->config);

    const char *cfa_name = ekconfig_get_str(draw->config, "cfa", "none");
    int cfa = ekdraw_get_cfa_id(cfa_name);
    if (cfa < 0) {
        EK_LOG("invalid CFA identifier: %s\n", cfa_name);
        return -1;
    }
    if (cfa != EKDRAW_CFA_NONE && draw->pixel_format != EKDRAW_PIX_RGB565) {
        /* The filter cells are written as RGB 565 greys; no other depth has a writer. */
        EK_LOG("CFA %s needs an RGB 565 frame buffer\n", cfa_name);
        return -1;
    }
    draw->cfa = static_cast<enum ekdraw_cfa_id>(cfa);
    apply_cfa(draw);
    return 0;
}

void ekdraw_free(ekdraw *draw)
{
    assert(draw);
    release(draw);
}

void ekdraw_set_ekep(ekdraw *draw, ekep *ep)
{
    assert(draw);
    draw->ekep = ep;
    if (ep) {
        ekep_set_rotation(ep, draw->rot);
        ekep_set_scale(ep, draw->xs, draw->ys);
    }
}

ekep *ekdraw_get_ekep(const ekdraw *draw)
{
    assert(draw);
    return draw->ekep;
}

const char *ekdraw_get_dev(const ekdraw *draw)
{
    assert(draw);
    return draw->dev;
}

int ekdraw_get_fd(const ekdraw *draw)
{
    assert(draw);
    return draw->fd;
}

uint8_t *ekdraw_get_fbuf(const ekdraw *draw)
{
    assert(draw);
    return draw->fbuf;
}

void ekdraw_log_info(const ekdraw *draw)
{
    assert(draw);
    const struct fb_var_screeninfo &v = draw->vinfo;
    const char *format = draw->pixel_format < _EKDRAW_PIX_N_ ? pixel_format_names[draw->pixel_format] : "?";
    EK_LOG("-- ekdraw info --\n");
    EK_LOG(". id            : %.16s\n", draw->finfo.id);
    EK_LOG(". resolution    : %ix%i\n", v.xres, v.yres);
    EK_LOG(". buffer size   : %u\n", draw->finfo.smem_len);
    EK_LOG(". virtual res.  : %ix%i\n", v.xres_virtual, v.yres_virtual);
    EK_LOG(". bits per pixel: %i\n", v.bits_per_pixel);
    EK_LOG(". palette       : %s\n", v.grayscale ? "greys" : "color");
    EK_LOG(". pixel format  : %s\n", format);
    if (draw->ekep)
        ekep_log_info(draw->ekep);
}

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

void ekdraw_get_stats(const ekdraw *draw, ekdraw_stats *stats)
{
    assert(draw);
    assert(stats);
    const struct fb_var_screeninfo &v = draw->vinfo;
    stats->xres = v.xres;
    stats->yres = v.yres;
    stats->vxres = v.xres_virtual;
    stats->vyres = v.yres_virtual;
    stats->xoffset = v.xoffset;
    stats->yoffset = v.yoffset;
    stats->bpp = v.bits_per_pixel;
    stats->pixel_format = draw->pixel_format;
}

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

int ekdraw_is_point_in_area(const ekep_rect *area, const ekep_point *point)
{
    assert(area);
    assert(point);
    return point->x >= area->a.x && point->x < area->b.x && point->y >= area->a.y && point->y < area->b.y;
}

void ekdraw_apply_border(ekep_rect *area, int border)
{
    assert(area);
    assert(area->b.x >= area->a.x && area->b.y >= area->a.y);
    int32_t w = area->b.x - area->a.x;
    int32_t h = area->b.y - area->a.y;
    if (w < 2 * border) {
        area->a.x += w / 2;
        area->b.x = area->a.x;
    } else {
        area->a.x += border;
        area->b.x -= border;
    }
    if (h < 2 * border) {
        area->a.y += h / 2;
        area->b.y = area->a.y;
    } else {
        area->a.y += border;
        area->b.y -= border;
    }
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

void ekdraw_save_screen(const ekdraw *draw)
{
    assert(draw);
    /* Another handle may have a bigger framebuffer than the one the buffer was made for. */
    if (!g_saved_screen || g_saved_size < draw->finfo.smem_len) {
        free(g_saved_screen);
        g_saved_size = 0;
        g_saved_screen = static_cast<uint8_t *>(malloc(draw->finfo.smem_len));
        if (!g_saved_screen) {
            printf("failed to allocate %lu bytes for storing framebuffer!\n",
                   static_cast<unsigned long>(draw->finfo.smem_len));
            return;
        }
        g_saved_size = draw->finfo.smem_len;
    }
    memcpy(g_saved_screen, draw->fbuf, draw->finfo.smem_len);
}

#endif
