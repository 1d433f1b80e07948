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

/* Emulates the framebuffer driver on top of plain files. The current mode lives in a state file
   that is read again for each request needing it, so processes sharing the root see the same mode.
   An update is logged, checked against that mode, given a completion time under its marker, and
   copied at once, turned and reduced to gray, into the panel image. Waiting on a marker only
   sleeps until that time. Markers are kept in memory, so a process can wait only for updates it
   sent itself. */
#define WAVEFORM_MODE_AUTO 257

struct fb_state {
    int rotate;
    int bpp;
    int grayscale;
};

/* The defaults go in first and are replaced only when the whole line parses with a valid rotation
   and depth, so a damaged state file never gives a half-changed mode. */
static void load_state(const struct emu_node *node, struct fb_state *s)
{
    s->rotate = 0;
    s->bpp = 16;
    s->grayscale = 0;
    char path[PATH_MAX], text[256];
    emu_state_path(node, "fb.state", path);
    if (emu_read_text(path, text, sizeof text) < 0)
        return;
    int r, b, g;
    if (sscanf(text, "rotate=%d bpp=%d grayscale=%d", &r, &b, &g) == 3 && r >= 0 && r <= 3 &&
        (b == 8 || b == 16)) {
        s->rotate = r;
        s->bpp = b;
        s->grayscale = g;
    }
}

static int save_state(const struct emu_node *node, const struct fb_state *s)
{
    char path[PATH_MAX], text[128];
    emu_state_path(node, "fb.state", path);
    snprintf(text, sizeof text, "rotate=%d bpp=%d grayscale=%d\n", s->rotate, s->bpp, s->grayscale);
    return emu_write_text(path, text);
}

/* Odd rotations are the portrait ones and swap the panel's sides. */
static unsigned xres_of(const struct fb_state *s) { return (s->rotate & 1) ? EMU_PANEL_H : EMU_PANEL_W; }
static unsigned yres_of(const struct fb_state *s) { return (s->rotate & 1) ? EMU_PANEL_W : EMU_PANEL_H; }
static unsigned line_length_of(const struct fb_state *s)
{
    /* Rows are padded to a multiple of 32 pixels: 1404 becomes 1408, or 2816 bytes at 16 bpp, and
       1872 becomes 1888, or 3776 bytes. */
    return ((xres_of(s) + 31) & ~31u) * (unsigned)s->bpp / 8;
}

/* Clears and rebuilds the whole struct from the state, so anything the caller had in it is lost. */
static void fill_var(const struct fb_state *s, struct fb_var_screeninfo *v)
{
    memset(v, 0, sizeof *v);
    v->xres = xres_of(s);
    v->yres = yres_of(s);
    v->xres_virtual = (v->xres + 31) & ~31u;
    v->yres_virtual = v->yres;
    v->bits_per_pixel = (unsigned)s->bpp;
    v->grayscale = (unsigned)s->grayscale;
    if (s->bpp == 16) {
        /* RGB565: each entry gives the lowest bit and the number of bits of a channel. */
        v->red = (struct fb_bitfield){11, 5, 0};
        v->green = (struct fb_bitfield){5, 6, 0};
        v->blue = (struct fb_bitfield){0, 5, 0};
    } else {
        /* All three channels name the same byte, which makes the pixel a gray level. */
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
    /* At least one byte stays zero from the memset, so an id is cut to 15 characters and remains
       terminated. */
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

/* Takes only rotation, depth and grayscale from the caller. The resolution asked for is ignored,
   and the struct comes back describing the mode that really results. */
static int put_var(const struct emu_node *node, struct fb_var_screeninfo *v)
{
    /* Panning offsets are refused, because the screen always starts at the beginning of the
       memory. */
    if ((v->bits_per_pixel != 8 && v->bits_per_pixel != 16) || v->rotate > 3 || v->xoffset || v->yoffset) {
        errno = EINVAL;
        return -1;
    }
    /* 8 bpp is always gray: a caller's 0 becomes 1 and other values are kept. At 16 bpp grayscale
       is forced to 0. */
    struct fb_state s = {(int)v->rotate, (int)v->bits_per_pixel, v->bits_per_pixel == 8 ? 1 : 0};
    if (v->bits_per_pixel == 8 && v->grayscale)
        s.grayscale = (int)v->grayscale;
    /* A test request gets the same checks and the same answer, but leaves the saved mode alone. */
    if ((v->activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_TEST && save_state(node, &s) != 0) {
        errno = EIO;
        return -1;
    }
    /* Kept aside because fill_var clears the struct. */
    unsigned activate = v->activate;
    fill_var(&s, v);
    v->activate = activate;
    return 0;
}

/* ---- update markers: when each update of this process completes ---- */

#define MARKER_SLOTS 256
static pthread_mutex_t marker_lock = PTHREAD_MUTEX_INITIALIZER;
/* A ring: the newest entry overwrites the oldest, so a marker with 256 later updates behind it is
   no longer known and counts as complete. */
static struct {
    uint32_t marker;
    int64_t done; /* CLOCK_MONOTONIC ns */
} markers[MARKER_SLOTS];
/* Counts updates rather than slots; the remainder by MARKER_SLOTS is the next slot to write. */
static unsigned marker_next;

static void remember_marker(uint32_t marker, int64_t done)
{
    pthread_mutex_lock(&marker_lock);
    markers[marker_next % MARKER_SLOTS].marker = marker;
    markers[marker_next % MARKER_SLOTS].done = done;
    marker_next++;
    pthread_mutex_unlock(&marker_lock);
}

/* Completion time of the latest update with this marker; 0 when none is known (already complete). */
static int64_t marker_done(uint32_t marker)
{
    int64_t done = 0;
    pthread_mutex_lock(&marker_lock);
    unsigned n = marker_next < MARKER_SLOTS ? marker_next : MARKER_SLOTS;
    /* Goes from newest to oldest, so a reused marker gives its latest update. With marker_next at
       3 the slots visited are 2, 1, 0. */
    for (unsigned i = 1; i <= n; i++) {
        unsigned slot = (marker_next - i) % MARKER_SLOTS;
        if (markers[slot].marker == marker) {
            done = markers[slot].done;
            break;
        }
    }
    pthread_mutex_unlock(&marker_lock);
    return done;
}

/* The first line "WAVEFORM MS" with this waveform and a positive time wins. Without a file or a
   matching line the answer is 0, and the update is complete as soon as it is sent. */
static int64_t duration_ms(const struct emu_node *node, uint32_t waveform)
{
    char path[PATH_MAX], text[4096];
    emu_state_path(node, "durations", path);
    if (emu_read_text(path, text, sizeof text) < 0)
        return 0;
    char *save = NULL;
    for (char *line = strtok_r(text, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
        long wf, ms;
        if (sscanf(line, "%ld %ld", &wf, &ms) == 2 && wf == (long)waveform && ms > 0)
            return ms;
    }
    return 0;
}

/* ---- the panel image ---- */

static inline uint8_t gray565(uint16_t p)
{
    unsigned r = (p >> 11) & 0x1f, g = (p >> 5) & 0x3f, b = p & 0x1f;
    /* Repeating the top bits at the bottom stretches each channel to the full 0..255: 31 becomes
       248 + 7 = 255, where a plain shift would stop at 248. */
    r = (r << 3) | (r >> 2);
    g = (g << 2) | (g >> 4);
    b = (b << 3) | (b >> 2);
    /* The weights add up to 256, so white stays 255. Pure red gives 77 * 255 / 256, cut to 76. */
    return (uint8_t)((77 * r + 150 * g + 29 * b) >> 8);
}

/* Works in two ways. With O_RDWR it locks the file, grows it to len and hands back the open
   descriptor, which the caller must unlock and close after unmapping. Otherwise it maps an
   existing file for reading, closes the descriptor itself and leaves fd_out alone, so that may be
   NULL. */
static void *map_file(const char *path, int flags, size_t len, int *fd_out)
{
    int fd = open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return NULL;
    if (flags & O_RDWR) {
        /* Taken before the size is read, so two processes cannot both find the file short and one
           of them whiten what the other has drawn. */
        flock(fd, LOCK_EX);
        struct stat st;
        if (fstat(fd, &st) != 0 || ((size_t)st.st_size < len && ftruncate(fd, (off_t)len) != 0)) {
            close(fd);
            return NULL;
        }
        void *p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            close(fd);
            return NULL;
        }
        /* ftruncate fills with zeros, which would be black. Only the part beyond the old size is
           whitened. */
        if ((size_t)st.st_size < len) /* a panel that never showed anything is white */
            memset((char *)p + st.st_size, 0xff, len - (size_t)st.st_size);
        *fd_out = fd;
        return p;
    }
    struct stat st;
    void *p = MAP_FAILED;
    /* A file that is too short is refused, because touching mapped pages beyond its end raises
       SIGBUS. The mapping outlives the close below. */
    if (fstat(fd, &st) == 0 && (size_t)st.st_size >= len)
        p = mmap(NULL, len, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? NULL : p;
}

/* The rectangle must already lie within the current mode, as send_update makes sure; nothing is
   clipped here. If either file cannot be mapped, the panel stays as it was and the caller is not
   told. */
static void copy_to_panel(const struct emu_node *node, const struct fb_state *s, const struct mxcfb_rect *r,
                          int mono)
{
    const unsigned line = line_length_of(s);
    const size_t fb_len = (size_t)line * yres_of(s);
    char path[PATH_MAX];
    int panel_fd = -1;
    /* A signal handler that sends its own update (a crash screen) must not find the panel locked by the code it
     * interrupted: on the device the driver finishes the request first. */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    /* Opens the node again by its path, so it sees what the program has written to the file or to
       a shared mapping of it. */
    const uint8_t *fb = map_file(node->path, O_RDONLY, fb_len, NULL);
    if (!fb) {
        /* Every way out has to restore the mask, or the thread would go on with its signals
           blocked. */
        pthread_sigmask(SIG_SETMASK, &old, NULL);
        return;
    }
    emu_state_path(node, "panel.gray", path);
    uint8_t *panel = map_file(path, O_RDWR | O_CREAT, (size_t)EMU_PANEL_W * EMU_PANEL_H, &panel_fd);
    if (panel) {
        /* Framebuffer (x, y) to panel (px, py) as one step per x and one per y. */
        long origin, step_x, step_y;
        const long W = EMU_PANEL_W, H = EMU_PANEL_H;
        /* At rotate 1, pixel (10, 20) lands at 1871 + 10 * 1872 - 20 = 20571, which is row 10,
           column 1851 of the panel. */
        switch (s->rotate) {
        case 1: origin = W - 1; step_x = W; step_y = -1; break;
        case 2: origin = (H - 1) * W + W - 1; step_x = -1; step_y = -W; break;
        case 3: origin = (H - 1) * W; step_x = -W; step_y = 1; break;
        default: origin = 0; step_x = 1; step_y = W; break;
        }
        for (unsigned y = r->top; y < r->top + r->height; y++) {
            /* Rows are `line` bytes apart, padding included, not width times pixel size. */
            const uint8_t *src = fb + (size_t)y * line + (size_t)r->left * (unsigned)(s->bpp / 8);
            uint8_t *dst = panel + origin + (long)y * step_y + (long)r->left * step_x;
            for (unsigned i = 0; i < r->width; i++, dst += step_x) {
                uint8_t g;
                if (s->bpp == 16) {
                    uint16_t p;
                    memcpy(&p, src + 2 * i, 2);
                    g = gray565(p);
                } else {
                    g = src[i];
                }
                *dst = mono ? (g >= 128 ? 255 : 0) : g;
            }
        }
        munmap(panel, (size_t)EMU_PANEL_W * EMU_PANEL_H);
        /* Released only after the whole rectangle is written, so updates from several processes do
           not mix within the image. */
        flock(panel_fd, LOCK_UN);
        close(panel_fd);
    }
    munmap((void *)fb, fb_len);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
}

/* ---- requests ---- */

static void log_request(const struct emu_node *node, const char *line)
{
    char path[PATH_MAX];
    emu_state_path(node, "updates.log", path);
    emu_append_line(path, line);
}

/* Refuses bad updates with EINVAL, and returns without waiting for the duration to pass. */
static int send_update(const struct emu_node *node, const struct mxcfb_update_data *u)
{
    /* Read first, so time spent on logging and copying counts towards the update's duration
       instead of adding to it. */
    int64_t sent = emu_now_ns(CLOCK_MONOTONIC);
    const struct mxcfb_rect *r = &u->update_region;
    const struct mxcfb_alt_buffer_data *a = &u->alt_buffer_data;
    char line[512];
    snprintf(line, sizeof line,
             "top=%u left=%u width=%u height=%u waveform=%u mode=%u marker=%u temp=%d flags=%u dither=%d "
             "quant=%d alt_addr=%u alt_width=%u alt_height=%u alt_top=%u alt_left=%u alt_rwidth=%u "
             "alt_rheight=%u",
             r->top, r->left, r->width, r->height, u->waveform_mode, u->update_mode, u->update_marker, u->temp,
             u->flags, u->dither_mode, u->quant_bit, a->phys_addr, a->width, a->height,
             a->alt_update_region.top, a->alt_update_region.left, a->alt_update_region.width,
             a->alt_update_region.height);
    /* Written before the checks, so a refused update still shows in the log. */
    log_request(node, line);

    struct fb_state s;
    load_state(node, &s);
    /* 64 bits keep the sums below from wrapping: left 10 with width 4294967295 would come to 9 in
       32 bits and pass. */
    const uint64_t xres = xres_of(&s), yres = yres_of(&s);
    /* The driver refuses what it cannot show, as the device does. */
    if ((u->update_mode != UPDATE_MODE_PARTIAL && u->update_mode != UPDATE_MODE_FULL) ||
        (u->waveform_mode > 255 && u->waveform_mode != WAVEFORM_MODE_AUTO) || r->left >= xres ||
        r->top >= yres || (uint64_t)r->left + r->width > xres || (uint64_t)r->top + r->height > yres) {
        errno = EINVAL;
        return -1;
    }
    /* Milliseconds to nanoseconds: 450 in the durations file sets completion 450000000 ns after
       sending. */
    remember_marker(u->update_marker, sent + duration_ms(node, u->waveform_mode) * 1000000);
    /* Waveform 1 shows only black and white, split at gray 128. The image holds the final result
       from now on, even while the marker is still pending. */
    copy_to_panel(node, &s, r, u->waveform_mode == 1);
    return 0;
}

static int wait_for_update(const struct emu_node *node, struct mxcfb_update_marker_data *m)
{
    char line[128];
    snprintf(line, sizeof line, "wait marker=%u collision_test=%u", m->update_marker, m->collision_test);
    log_request(node, line);
    /* An unknown marker gives 0, which is already past, so the wait returns at once with success. */
    int64_t done = marker_done(m->update_marker);
    if (done > emu_now_ns(CLOCK_MONOTONIC))
        emu_sleep_until_ns(CLOCK_MONOTONIC, done);
    m->collision_test = 0; /* no collision */
    return 0;
}

/* Doubles as the list of supported requests, since NULL makes the caller answer ENOTTY. A request
   added to the switch below must be added here too, or it never gets there. */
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
    /* An injected failure comes before everything else, so it leaves no log line and changes no
       state. */
    int err = emu_fault(node, name);
    if (err) {
        errno = err;
        return -1;
    }
    /* FBIOBLANK carries its blanking level in the argument itself, where 0 is a valid value and
       not a missing pointer. */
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
    case FBIOPAN_DISPLAY:
    case FBIOBLANK:
        return 0;
    case MXCFB_SEND_UPDATE:
        return send_update(node, arg);
    case MXCFB_WAIT_FOR_UPDATE_COMPLETE:
        return wait_for_update(node, arg);
    case MXCFB_SET_UPDATE_SCHEME: {
        uint32_t scheme = *(const uint32_t *)arg;
        snprintf(line, sizeof line, "set_update_scheme scheme=%u", scheme);
        log_request(node, line);
        /* As with updates, a refused scheme has already been logged. */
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
        emu_state_path(node, "pwrdown_delay", path);
        snprintf(text, sizeof text, "%d\n", delay);
        /* The file is how the value reaches MXCFB_GET_PWRDOWN_DELAY, also from another process on
           the same root. */
        return emu_write_text(path, text) == 0 ? 0 : (errno = EIO, -1);
    }
    case MXCFB_GET_PWRDOWN_DELAY: {
        log_request(node, "get_pwrdown_delay");
        emu_state_path(node, "pwrdown_delay", path);
        /* Remains the answer while no delay has been set or the file is empty. */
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
    errno = ENOTTY;
    return -1;
}
