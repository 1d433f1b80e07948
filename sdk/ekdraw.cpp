/* The drawing handle: the framebuffer opened and mapped, the set-up from the configuration, the accessors
 * and the screen snapshot. Broken preconditions stop the process in every build, release builds included. */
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
#include "ekdraw_private.h"

using namespace ekdraw_impl;

namespace {

const char *const config_group = "libekdraw";
const char *const pixel_format_names[_EKDRAW_PIX_N_] = {"RGB 888", "RGB 8888", "RGB 565", "RGB 222"};

#ifndef EKSDK_SLIDESHOW
/* Snapshot of the framebuffer for ekdraw_save_screen, shared by all handles and kept until exit. */
uint8_t *g_saved_screen;
size_t g_saved_size;
#endif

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

#ifndef EKSDK_SLIDESHOW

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
