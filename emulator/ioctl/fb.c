/* The EPDC framebuffer: screen information, the mode switch, and the update requests that copy framebuffer
 * memory onto the panel image. */
#include "emu.h"

#include <epdc_abi.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Answers framebuffer and EPDC requests from small state files instead of hardware. emu_fb_ioctl
   rejects unknown requests, lets emu_fault fail the call, then dispatches. Answers that depend on
   the mode start from an fb_state, which load_state takes from a cache or the mode file and
   put_var writes back. Resolution and row length are computed from that state by shared helpers,
   so the reported geometry and the bounds check on updates agree. Updates and marker waits go on
   to the emu_epdc functions. */
#define WAVEFORM_MODE_AUTO 257

/* The whole stored mode. rotate is 0 to 3, and odd values swap width and height; bpp is 8 or 16.
   Everything else reported about the screen is derived from these or fixed. */
struct fb_state {
    int rotate;
    int bpp;
    int grayscale;
};

/* The mode file is read again only when it changed (another program may set the mode). */
static pthread_mutex_t state_lock = PTHREAD_MUTEX_INITIALIZER;
/* The cached_* values are guarded by state_lock and mean nothing until cached is set. The path is
   part of the key, so a different state file never gets this file's mode. */
static char cached_path[PATH_MAX];
static struct stat cached_stat;
static struct fb_state cached_state;
static int cached;

static void read_state(const struct emu_node *node, struct fb_state *s);

static void load_state(const struct emu_node *node, struct fb_state *s)
{
    char path[PATH_MAX];
    emu_state_path(node, "fb.state", path);
    struct stat st;
    /* Without a mode file there is nothing to compare later, so the result of read_state is
       returned and not cached. */
    if (stat(path, &st) != 0) {
        read_state(node, s);
        return;
    }
    pthread_mutex_lock(&state_lock);
    /* The inode and device reveal a file replaced by another one; size and the nanosecond mtime
       reveal a rewrite in place. */
    int hit = cached && strcmp(path, cached_path) == 0 && st.st_ino == cached_stat.st_ino &&
              st.st_dev == cached_stat.st_dev && st.st_size == cached_stat.st_size &&
              st.st_mtim.tv_sec == cached_stat.st_mtim.tv_sec && st.st_mtim.tv_nsec == cached_stat.st_mtim.tv_nsec;
    if (hit)
        *s = cached_state;
    pthread_mutex_unlock(&state_lock);
    if (hit)
        return;
    /* The file is read without the lock, after the stat. If it changes in between, the cache holds
       new contents under the old stat, so the next call sees a mismatch and reads again. Taking
       the stat after the read could pin old contents to a new stat. */
    read_state(node, s);
    pthread_mutex_lock(&state_lock);
    snprintf(cached_path, sizeof cached_path, "%s", path);
    cached_stat = st;
    cached_state = *s;
    cached = 1;
    pthread_mutex_unlock(&state_lock);
}

/* Sets the defaults first, so a missing, unreadable or malformed file gives rotation 0 at 16 bits
   per pixel rather than an error. */
static void read_state(const struct emu_node *node, struct fb_state *s)
{
    s->rotate = 0;
    s->bpp = 16;
    s->grayscale = 0;
    char path[PATH_MAX], text[256];
    emu_state_path(node, "fb.state", path);
    if (emu_read_text(path, text, sizeof text) < 0)
        return;
    int r, b, g;
    /* The line is taken whole or not at all: "rotate=5 bpp=8 grayscale=1" parses, but its rotation
       is out of range, so the depth stays 16 too. Parsing into locals keeps a partial match out of
       *s. */
    if (sscanf(text, "rotate=%d bpp=%d grayscale=%d", &r, &b, &g) == 3 && r >= 0 && r <= 3 &&
        (b == 8 || b == 16)) {
        s->rotate = r;
        s->bpp = b;
        s->grayscale = g;
    }
}

/* The text must keep the format that read_state scans, or a saved mode would read back as the
   defaults. */
static int save_state(const struct emu_node *node, const struct fb_state *s)
{
    char path[PATH_MAX], text[128];
    emu_state_path(node, "fb.state", path);
    snprintf(text, sizeof text, "rotate=%d bpp=%d grayscale=%d\n", s->rotate, s->bpp, s->grayscale);
    return emu_write_text(path, text);
}

static unsigned xres_of(const struct fb_state *s) { return (s->rotate & 1) ? EMU_PANEL_H : EMU_PANEL_W; }
static unsigned yres_of(const struct fb_state *s) { return (s->rotate & 1) ? EMU_PANEL_W : EMU_PANEL_H; }
/* Bytes per row, with the width rounded up to a multiple of 32 pixels: 1000 pixels become 1024,
   which is 2048 bytes at 16 bpp. fill_var rounds xres_virtual the same way, and the two must stay
   in step. */
static unsigned line_length_of(const struct fb_state *s)
{
    return ((xres_of(s) + 31) & ~31u) * (unsigned)s->bpp / 8;
}

static void fill_var(const struct fb_state *s, struct fb_var_screeninfo *v)
{
    memset(v, 0, sizeof *v);
    v->xres = xres_of(s);
    v->yres = yres_of(s);
    v->xres_virtual = (v->xres + 31) & ~31u;
    v->yres_virtual = v->yres;
    v->bits_per_pixel = (unsigned)s->bpp;
    v->grayscale = (unsigned)s->grayscale;
    /* 16 bits means RGB565 with red in the top five bits; at 8 bits all three colours describe the
       same single byte. */
    if (s->bpp == 16) {
        v->red = (struct fb_bitfield){11, 5, 0};
        v->green = (struct fb_bitfield){5, 6, 0};
        v->blue = (struct fb_bitfield){0, 5, 0};
    } else {
        v->red = v->green = v->blue = (struct fb_bitfield){0, 8, 0};
    }
    /* A 10.3" panel at 227 dpi. */
    v->width = (s->rotate & 1) ? 157 : 210;
    v->height = (s->rotate & 1) ? 210 : 157;
    v->pixclock = 6250;
    v->left_margin = 16;
    v->right_margin = 104;
    v->upper_margin = 4;
    v->lower_margin = 12;
    v->hsync_len = 16;
    v->vsync_len = 1;
    v->vmode = FB_VMODE_NONINTERLACED;
    v->rotate = (unsigned)s->rotate;
}

static void fill_fix(const struct emu_node *node, const struct fb_state *s, struct fb_fix_screeninfo *f)
{
    memset(f, 0, sizeof *f);
    char path[PATH_MAX], text[64];
    emu_state_path(node, "fb.id", path);
    if (emu_read_text(path, text, sizeof text) >= 0)
        text[strcspn(text, "\r\n")] = '\0';
    else
        snprintf(text, sizeof text, "%s", EPDC_FB_ID);
    size_t len = strlen(text);
    /* Copies at most one byte less than the field holds; the memset above supplies the terminating
       zero. */
    memcpy(f->id, text, len < sizeof f->id ? len : sizeof f->id - 1);
    f->smem_start = 0x8f000000;
    f->smem_len = EMU_SMEM_LEN;
    f->type = FB_TYPE_PACKED_PIXELS;
    f->visual = s->bpp == 16 ? FB_VISUAL_TRUECOLOR : FB_VISUAL_STATIC_PSEUDOCOLOR;
    f->xpanstep = 1;
    f->ypanstep = 1;
    f->line_length = line_length_of(s);
    f->accel = FB_ACCEL_NONE;
}

/* Only depth, rotation and grayscale are taken from the caller. Any resolution or timing in *v is
   ignored and overwritten with what the resulting mode really gives. */
static int put_var(const struct emu_node *node, struct fb_var_screeninfo *v)
{
    if ((v->bits_per_pixel != 8 && v->bits_per_pixel != 16) || v->rotate > 3 || v->xoffset || v->yoffset) {
        errno = EINVAL;
        return -1;
    }
    /* Grayscale is forced to 0 at 16 bits. At 8 bits a zero becomes 1, and a nonzero value is
       kept. */
    struct fb_state s = {(int)v->rotate, (int)v->bits_per_pixel, v->bits_per_pixel == 8 ? 1 : 0};
    if (v->bits_per_pixel == 8 && v->grayscale)
        s.grayscale = (int)v->grayscale;
    /* FB_ACTIVATE_TEST gets the same checks and the same filled-in answer, but the stored mode
       stays as it was. */
    if ((v->activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_TEST && save_state(node, &s) != 0) {
        errno = EIO;
        return -1;
    }
    /* fill_var clears the whole structure, so the caller's activate flags are carried across it. */
    unsigned activate = v->activate;
    fill_var(&s, v);
    v->activate = activate;
    return 0;
}

/* ---- requests ---- */

static void log_request(const struct emu_node *node, const char *line)
{
    emu_epdc_log(node, line);
}

static int send_update(const struct emu_node *node, const struct mxcfb_update_data *u)
{
    const struct mxcfb_rect *r = &u->update_region;
    struct fb_state s;
    load_state(node, &s);
    /* The 64-bit type keeps the edge sums below from wrapping: left 10 with width 4294967295 would
       add up to 9 in 32 bits and pass as being on screen. */
    const uint64_t xres = xres_of(&s), yres = yres_of(&s);
    /* The driver refuses what it cannot show, as the device does; it still logs it. */
    int valid = !((u->update_mode != UPDATE_MODE_PARTIAL && u->update_mode != UPDATE_MODE_FULL) ||
                  (u->waveform_mode > 255 && u->waveform_mode != WAVEFORM_MODE_AUTO) || r->left >= xres ||
                  r->top >= yres || (uint64_t)r->left + r->width > xres || (uint64_t)r->top + r->height > yres);
    /* Sent even when invalid, with the verdict passed along, and before EINVAL is returned. If
       sending fails, errno stays as emu_epdc_send left it. */
    if (emu_epdc_send(node, u, s.rotate, s.bpp, line_length_of(&s), valid) != 0)
        return -1;
    if (!valid) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

/* Blocks until the marker's completion time on the monotonic clock. A time already past returns at
   once, and the call reports success either way. */
static int wait_for_update(const struct emu_node *node, struct mxcfb_update_marker_data *m)
{
    char line[128];
    snprintf(line, sizeof line, "wait marker=%u collision_test=%u", m->update_marker, m->collision_test);
    log_request(node, line);
    int64_t done = emu_epdc_marker_done(node, m->update_marker);
    if (done > emu_now_ns(CLOCK_MONOTONIC))
        emu_sleep_until_ns(CLOCK_MONOTONIC, done);
    m->collision_test = 0; /* no collision */
    return 0;
}

/* Also serves as the list of supported requests: NULL makes emu_fb_ioctl answer ENOTTY. The
   returned name is the key handed to emu_fault, so a new request needs an entry here as well as a
   case in the switch there. */
static const char *request_name(unsigned long request)
{
    switch (request) {
    case FBIOGET_VSCREENINFO: return "FBIOGET_VSCREENINFO";
    case FBIOPUT_VSCREENINFO: return "FBIOPUT_VSCREENINFO";
    case FBIOGET_FSCREENINFO: return "FBIOGET_FSCREENINFO";
    case FBIOPAN_DISPLAY: return "FBIOPAN_DISPLAY";
    case FBIOBLANK: return "FBIOBLANK";
    case MXCFB_SEND_UPDATE: return "MXCFB_SEND_UPDATE";
    case MXCFB_WAIT_FOR_UPDATE_COMPLETE: return "MXCFB_WAIT_FOR_UPDATE_COMPLETE";
    case MXCFB_SET_UPDATE_SCHEME: return "MXCFB_SET_UPDATE_SCHEME";
    case MXCFB_SET_PWRDOWN_DELAY: return "MXCFB_SET_PWRDOWN_DELAY";
    case MXCFB_GET_PWRDOWN_DELAY: return "MXCFB_GET_PWRDOWN_DELAY";
    case MXCFB_SET_TEMPERATURE: return "MXCFB_SET_TEMPERATURE";
    default: return NULL;
    }
}

int emu_fb_ioctl(int fd, const struct emu_node *node, unsigned long request, void *arg)
{
    (void)fd;
    const char *name = request_name(request);
    if (!name) {
        errno = ENOTTY;
        return -1;
    }
    int err = emu_fault(node, name);
    if (err) {
        errno = err;
        return -1;
    }
    /* FBIOBLANK passes its blank level in place of a pointer, and level 0 is valid. An injected
       fault takes precedence over this check. */
    if (!arg && request != FBIOBLANK) {
        errno = EFAULT;
        return -1;
    }

    struct fb_state s;
    char path[PATH_MAX], text[64], line[128];
    switch (request) {
    case FBIOGET_VSCREENINFO:
        load_state(node, &s);
        fill_var(&s, arg);
        return 0;
    case FBIOPUT_VSCREENINFO:
        return put_var(node, arg);
    case FBIOGET_FSCREENINFO:
        load_state(node, &s);
        fill_fix(node, &s, arg);
        return 0;
    /* Accepted without any effect on the stored state. */
    case FBIOPAN_DISPLAY:
    case FBIOBLANK:
        return 0;
    case MXCFB_SEND_UPDATE:
        return send_update(node, arg);
    case MXCFB_WAIT_FOR_UPDATE_COMPLETE:
        return wait_for_update(node, arg);
    case MXCFB_SET_UPDATE_SCHEME: {
        uint32_t scheme = *(const uint32_t *)arg;
        /* Logged before the range check, so refused schemes appear in the log too. */
        snprintf(line, sizeof line, "set_update_scheme scheme=%u", scheme);
        log_request(node, line);
        if (scheme > UPDATE_SCHEME_QUEUE_AND_MERGE) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }
    case MXCFB_SET_PWRDOWN_DELAY: {
        int32_t delay = *(const int32_t *)arg;
        snprintf(line, sizeof line, "set_pwrdown_delay delay=%d", delay);
        log_request(node, line);
        /* This file is the only store for the delay; MXCFB_GET_PWRDOWN_DELAY reads it back. */
        emu_state_path(node, "pwrdown_delay", path);
        snprintf(text, sizeof text, "%d\n", delay);
        return emu_write_text(path, text) == 0 ? 0 : (errno = EIO, -1);
    }
    case MXCFB_GET_PWRDOWN_DELAY: {
        log_request(node, "get_pwrdown_delay");
        emu_state_path(node, "pwrdown_delay", path);
        /* Stays 0 when no delay was ever set or the file is empty. */
        int32_t delay = 0;
        if (emu_read_text(path, text, sizeof text) > 0)
            delay = (int32_t)strtol(text, NULL, 10);
        memcpy(arg, &delay, sizeof delay);
        return 0;
    }
    case MXCFB_SET_TEMPERATURE: {
        snprintf(line, sizeof line, "set_temperature temp=%d", *(const int32_t *)arg);
        log_request(node, line);
        return 0;
    }
    }
    /* Reached only by a request that request_name knows but the switch does not handle. */
    errno = ENOTTY;
    return -1;
}
