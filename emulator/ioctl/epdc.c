/* The emulated EPDC driver behind one framebuffer node. As on the device, a send-update request only
 * captures its region and queues it; the driver's own thread puts the queue onto the panel image and into the
 * update log in request order, and a wait for completion waits for that thread and the waveform's time.
 *
 * While a process has updates queued it holds an exclusive flock on .emulator/panel.gray, so a reader that
 * takes a shared lock there (snapshot, viewer, test fixtures) sees every update sent before it looked. */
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

#define MARKER_SLOTS 256
#define FREE_BUFFERS 8
/* Beyond this much captured and not yet shown, senders wait as for a full queue on the device. */
#define QUEUE_LIMIT_BYTES (64u << 20)
/* Exit and exec wait this long at most for the queue to reach the panel. */
#define DRAIN_LIMIT_NS (10 * 1000000000LL)

struct item {
    struct item *next;
    uint64_t seq;
    struct mxcfb_update_data u;
    int valid; /* a refused request is only logged */
    int rotate, bpp;
    int64_t sent;
    uint8_t *pixels; /* the region's rows as the framebuffer held them, row after row */
    size_t capacity;
};

struct driver {
    struct driver *next;
    char node[PATH_MAX];
    char root[PATH_MAX];
    pthread_t thread;
    int has_thread;
    pthread_mutex_t lock;
    pthread_cond_t work, done;
    int stop;

    struct item *head, *tail;
    uint64_t next_seq, done_seq; /* requests queued and processed so far */
    size_t pending_bytes;

    const uint8_t *fb;
    size_t fb_len;
    uint8_t *panel;
    int panel_fd;
    int panel_locked;
    int log_fd;
    struct stat log_stat;
    int times_fd;
    struct stat times_stat;

    struct {
        uint32_t marker;
        int64_t done;
    } markers[MARKER_SLOTS];
    unsigned marker_next;

    struct {
        uint8_t *data;
        size_t capacity;
    } free_buffers[FREE_BUFFERS];
};

static pthread_mutex_t drivers_lock = PTHREAD_MUTEX_INITIALIZER;
static struct driver *drivers;
static pid_t drivers_pid; /* the process whose threads the drivers are */
static uint64_t caller_ns, driver_ns; /* time spent on the program's threads and on the drivers' */
static int64_t last_send_ns;          /* when the latest send-update request came in */

static uint8_t gray_of_565[65536];
static pthread_once_t gray_once = PTHREAD_ONCE_INIT;

static void make_gray_table(void)
{
    for (unsigned p = 0; p < 65536; p++) {
        unsigned r = (p >> 11) & 0x1f, g = (p >> 5) & 0x3f, b = p & 0x1f;
        r = (r << 3) | (r >> 2);
        g = (g << 2) | (g >> 4);
        b = (b << 3) | (b >> 2);
        gray_of_565[p] = (uint8_t)((77 * r + 150 * g + 29 * b) >> 8);
    }
}

/* A signal handler that sends its own update (a crash screen) must not find a lock held by the code it
 * interrupted: nothing runs on this thread while one is held. */
static void lock_driver(struct driver *d, sigset_t *old)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, old);
    pthread_mutex_lock(&d->lock);
}

static void unlock_driver(struct driver *d, const sigset_t *old)
{
    pthread_mutex_unlock(&d->lock);
    pthread_sigmask(SIG_SETMASK, old, NULL);
}

/* ---- files ---- */

static void state_file(const struct driver *d, const char *name, char *out)
{
    if (snprintf(out, PATH_MAX, "%s/.emulator/%s", d->root, name) >= PATH_MAX)
        out[0] = '\0'; /* too long to exist */
}

static void panel_path(const struct driver *d, char *out)
{
    state_file(d, "panel.gray", out);
}

static int open_panel(struct driver *d)
{
    const size_t len = (size_t)EMU_PANEL_W * EMU_PANEL_H;
    char path[PATH_MAX];
    panel_path(d, path);
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    flock(fd, LOCK_EX);
    struct stat st;
    void *p = MAP_FAILED;
    if (fstat(fd, &st) == 0 && ((size_t)st.st_size >= len || ftruncate(fd, (off_t)len) == 0))
        p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return -1;
    }
    if ((size_t)st.st_size < len) /* a panel that never showed anything is white */
        memset((char *)p + st.st_size, 0xff, len - (size_t)st.st_size);
    if (d->panel)
        munmap(d->panel, len);
    if (d->panel_fd >= 0)
        close(d->panel_fd);
    d->panel = p;
    d->panel_fd = fd;
    d->panel_locked = 1;
    return 0;
}

/* Before the first update of a busy spell: a test may have replaced or removed the panel file meanwhile. */
static void lock_panel(struct driver *d)
{
    char path[PATH_MAX];
    panel_path(d, path);
    struct stat now, mine;
    if (d->panel_fd >= 0 && stat(path, &now) == 0 && fstat(d->panel_fd, &mine) == 0 &&
        now.st_ino == mine.st_ino && now.st_dev == mine.st_dev) {
        flock(d->panel_fd, LOCK_EX);
        d->panel_locked = 1;
        return;
    }
    open_panel(d);
}

static void unlock_panel(struct driver *d)
{
    if (d->panel_locked && d->panel_fd >= 0)
        flock(d->panel_fd, LOCK_UN);
    d->panel_locked = 0;
}

/* Record files stay open; one is opened again only when a test removed or replaced it. */
static void append_record(struct driver *d, int *fd, struct stat *opened, const char *name, const char *line)
{
    char path[PATH_MAX];
    state_file(d, name, path);
    struct stat st;
    if (*fd < 0 || stat(path, &st) != 0 || st.st_ino != opened->st_ino || st.st_dev != opened->st_dev) {
        if (*fd >= 0)
            close(*fd);
        *fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (*fd < 0 || fstat(*fd, opened) != 0)
            return;
    }
    char buf[1024];
    int n = snprintf(buf, sizeof buf, "%s\n", line);
    if (n > 0 && (size_t)n < sizeof buf) {
        ssize_t w = write(*fd, buf, (size_t)n);
        (void)w; /* a record that cannot be written changes nothing for the program */
    }
}

static void write_log(struct driver *d, const char *line)
{
    append_record(d, &d->log_fd, &d->log_stat, "updates.log", line);
}

static int64_t duration_ms(const struct driver *d, uint32_t waveform)
{
    char path[PATH_MAX], text[4096];
    state_file(d, "durations", path);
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

/* ---- the driver's thread ---- */

static void format_update(const struct mxcfb_update_data *u, char *line, size_t size)
{
    const struct mxcfb_rect *r = &u->update_region;
    const struct mxcfb_alt_buffer_data *a = &u->alt_buffer_data;
    snprintf(line, size,
             "top=%u left=%u width=%u height=%u waveform=%u mode=%u marker=%u temp=%d flags=%u dither=%d "
             "quant=%d alt_addr=%u alt_width=%u alt_height=%u alt_top=%u alt_left=%u alt_rwidth=%u "
             "alt_rheight=%u",
             r->top, r->left, r->width, r->height, u->waveform_mode, u->update_mode, u->update_marker, u->temp,
             u->flags, u->dither_mode, u->quant_bit, a->phys_addr, a->width, a->height,
             a->alt_update_region.top, a->alt_update_region.left, a->alt_update_region.width,
             a->alt_update_region.height);
}

/* Framebuffer pixel (x, y) at rotate R lands on panel pixel R=0 (x, y), R=1 (W-1-y, x), R=2 (W-1-x, H-1-y),
 * R=3 (y, H-1-x): one step per x and one per y. */
static void show_on_panel(struct driver *d, const struct item *it)
{
    if (!d->panel || !it->pixels)
        return;
    const struct mxcfb_rect *r = &it->u.update_region;
    const long W = EMU_PANEL_W, H = EMU_PANEL_H;
    long origin, step_x, step_y;
    switch (it->rotate) {
    case 1: origin = W - 1; step_x = W; step_y = -1; break;
    case 2: origin = (H - 1) * W + W - 1; step_x = -1; step_y = -W; break;
    case 3: origin = (H - 1) * W; step_x = -W; step_y = 1; break;
    default: origin = 0; step_x = 1; step_y = W; break;
    }
    const int mono = it->u.waveform_mode == 1; /* Mono shows only black and white */
    const size_t row_bytes = (size_t)r->width * (size_t)(it->bpp / 8);
    /* In tiles, so that a turned panel is written a few cache lines at a time rather than a column. */
    enum { TILE = 64 };
    for (unsigned ty = 0; ty < r->height; ty += TILE) {
        const unsigned rows = r->height - ty < TILE ? r->height - ty : TILE;
        for (unsigned tx = 0; tx < r->width; tx += TILE) {
            const unsigned cols = r->width - tx < TILE ? r->width - tx : TILE;
            for (unsigned y = ty; y < ty + rows; y++) {
                const uint8_t *src = it->pixels + y * row_bytes;
                uint8_t *dst = d->panel + origin + (long)(r->top + y) * step_y + (long)(r->left + tx) * step_x;
                if (it->bpp == 16) {
                    const uint8_t *p = src + 2 * tx;
                    for (unsigned i = 0; i < cols; i++, dst += step_x, p += 2) {
                        uint8_t g = gray_of_565[p[0] | (p[1] << 8)];
                        *dst = mono ? (g >= 128 ? 255 : 0) : g;
                    }
                } else {
                    const uint8_t *p = src + tx;
                    for (unsigned i = 0; i < cols; i++, dst += step_x)
                        *dst = mono ? (p[i] >= 128 ? 255 : 0) : p[i];
                }
            }
        }
    }
}

static void recycle(struct driver *d, struct item *it)
{
    if (it->pixels) {
        int slot = -1;
        for (int i = 0; i < FREE_BUFFERS; i++) {
            if (!d->free_buffers[i].data) {
                slot = i;
                break;
            }
            if (slot < 0 || d->free_buffers[i].capacity < d->free_buffers[slot].capacity)
                slot = i;
        }
        if (d->free_buffers[slot].data && d->free_buffers[slot].capacity >= it->capacity) {
            free(it->pixels);
        } else {
            free(d->free_buffers[slot].data);
            d->free_buffers[slot].data = it->pixels;
            d->free_buffers[slot].capacity = it->capacity;
        }
    }
    free(it);
}

static void *run_driver(void *arg)
{
    struct driver *d = arg;
    pthread_mutex_lock(&d->lock);
    for (;;) {
        while (!d->head && !d->stop)
            pthread_cond_wait(&d->work, &d->lock);
        if (!d->head)
            break;
        struct item *it = d->head;
        d->head = it->next;
        if (!d->head)
            d->tail = NULL;
        pthread_mutex_unlock(&d->lock);

        int64_t start = emu_now_ns(CLOCK_MONOTONIC);
        char line[512];
        int64_t done = it->sent;
        if (it->valid) {
            show_on_panel(d, it);
            done += duration_ms(d, it->u.waveform_mode) * 1000000;
        }
        /* For benchmarks: when the program asked, and when the update was on the panel. Written before the
         * log line, so that whoever sees the line finds its times. */
        snprintf(line, sizeof line, "marker=%u sent=%lld shown=%lld", it->u.update_marker, (long long)it->sent,
                 (long long)emu_now_ns(CLOCK_MONOTONIC));
        append_record(d, &d->times_fd, &d->times_stat, "updates.times", line);
        format_update(&it->u, line, sizeof line);
        write_log(d, line);
        __atomic_add_fetch(&driver_ns, (uint64_t)(emu_now_ns(CLOCK_MONOTONIC) - start), __ATOMIC_RELAXED);

        pthread_mutex_lock(&d->lock);
        if (it->valid) {
            d->markers[d->marker_next % MARKER_SLOTS].marker = it->u.update_marker;
            d->markers[d->marker_next % MARKER_SLOTS].done = done;
            d->marker_next++;
        }
        d->done_seq = it->seq;
        d->pending_bytes -= it->capacity;
        recycle(d, it);
        if (!d->head)
            unlock_panel(d);
        pthread_cond_broadcast(&d->done);
    }
    pthread_mutex_unlock(&d->lock);
    return NULL;
}

/* ---- drivers ---- */

static void close_files(struct driver *d)
{
    if (d->panel_fd >= 0)
        close(d->panel_fd);
    if (d->log_fd >= 0)
        close(d->log_fd);
    if (d->times_fd >= 0)
        close(d->times_fd);
}

static void end_thread(struct driver *d);

static void stop_driver(struct driver *d)
{
    end_thread(d);
    if (d->panel)
        munmap(d->panel, (size_t)EMU_PANEL_W * EMU_PANEL_H);
    if (d->fb)
        munmap((void *)d->fb, d->fb_len);
    close_files(d);
    for (int i = 0; i < FREE_BUFFERS; i++)
        free(d->free_buffers[i].data);
    pthread_mutex_destroy(&d->lock);
    pthread_cond_destroy(&d->work);
    pthread_cond_destroy(&d->done);
    free(d);
}

static const int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, 0};

/* The thread takes no signals sent to the process: the program's handlers run on the program's threads.
 * A fault of its own still reaches the program's handler, as it would on any thread. */
static int start_thread(struct driver *d)
{
    sigset_t all, old;
    sigfillset(&all);
    for (int i = 0; fault_signals[i]; i++)
        sigdelset(&all, fault_signals[i]);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    d->has_thread = pthread_create(&d->thread, NULL, run_driver, d) == 0;
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    return d->has_thread;
}

/* Everything queued is processed and the thread ended; the driver keeps its files and markers. */
static void end_thread(struct driver *d)
{
    sigset_t old;
    lock_driver(d, &old);
    d->stop = 1;
    pthread_cond_signal(&d->work);
    unlock_driver(d, &old);
    if (d->has_thread)
        pthread_join(d->thread, NULL);
    d->has_thread = 0;
    d->stop = 0;
}

static struct driver *new_driver(const struct emu_node *node)
{
    struct driver *d = calloc(1, sizeof *d);
    if (!d)
        return NULL;
    snprintf(d->node, sizeof d->node, "%s", node->path);
    snprintf(d->root, sizeof d->root, "%s", node->root);
    pthread_mutex_init(&d->lock, NULL);
    pthread_cond_init(&d->work, NULL);
    pthread_cond_init(&d->done, NULL);
    d->panel_fd = -1;
    d->log_fd = -1;
    d->times_fd = -1;

    int fd = open(node->path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
        void *p = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            d->fb = p;
            d->fb_len = (size_t)st.st_size;
        }
    }
    if (fd >= 0)
        close(fd);
    if (open_panel(d) == 0)
        unlock_panel(d);

    if (!start_thread(d)) {
        stop_driver(d);
        return NULL;
    }
    return d;
}

static void drain(struct driver *d, int64_t deadline);
static void forget_inherited_drivers(void);

/* A child made by clone() without fork's handlers (a test framework's death test does so) holds a copy of
 * its parent's drivers, their locks perhaps taken by threads it does not have: it must touch none of them. */
static int drivers_inherited(void)
{
    pid_t owner = __atomic_load_n(&drivers_pid, __ATOMIC_RELAXED);
    return owner != 0 && owner != getpid();
}

/* The driver of this node; a program moves to another root only in tests, and the old root's driver is
 * finished and let go then, so that its files can go. */
static struct driver *driver_for(const struct emu_node *node, int create)
{
    if (drivers_inherited())
        forget_inherited_drivers();
    pthread_mutex_lock(&drivers_lock);
    struct driver *d = drivers;
    while (d && strcmp(d->node, node->path) != 0)
        d = d->next;
    if (!d && create) {
        struct driver *old = drivers;
        drivers = NULL;
        while (old) {
            struct driver *next = old->next;
            drain(old, emu_now_ns(CLOCK_MONOTONIC) + DRAIN_LIMIT_NS);
            stop_driver(old);
            old = next;
        }
        pthread_once(&gray_once, make_gray_table);
        d = new_driver(node);
        if (d) {
            d->next = drivers;
            drivers = d;
            __atomic_store_n(&drivers_pid, getpid(), __ATOMIC_RELAXED);
        }
    }
    pthread_mutex_unlock(&drivers_lock);
    return d;
}

/* Waits (signals blocked, lock held by the caller) until everything queued so far is processed; never on
 * the driver's own thread (a fault handler running there), which would wait for itself. */
static void wait_processed(struct driver *d, uint64_t seq, int64_t deadline)
{
    if (d->has_thread && pthread_equal(d->thread, pthread_self()))
        return;
    while (d->done_seq < seq) {
        if (deadline) {
            struct timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            int64_t left = deadline - emu_now_ns(CLOCK_MONOTONIC);
            if (left <= 0)
                return;
            int64_t at = (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec + left;
            ts.tv_sec = (time_t)(at / 1000000000);
            ts.tv_nsec = (long)(at % 1000000000);
            pthread_cond_timedwait(&d->done, &d->lock, &ts);
        } else {
            pthread_cond_wait(&d->done, &d->lock);
        }
    }
}

static void drain(struct driver *d, int64_t deadline)
{
    sigset_t old;
    lock_driver(d, &old);
    wait_processed(d, d->next_seq, deadline);
    unlock_driver(d, &old);
}

static uint8_t *take_buffer(struct driver *d, size_t bytes, size_t *capacity)
{
    int best = -1;
    for (int i = 0; i < FREE_BUFFERS; i++) {
        if (d->free_buffers[i].data && d->free_buffers[i].capacity >= bytes &&
            (best < 0 || d->free_buffers[i].capacity < d->free_buffers[best].capacity))
            best = i;
    }
    if (best >= 0) {
        uint8_t *data = d->free_buffers[best].data;
        *capacity = d->free_buffers[best].capacity;
        d->free_buffers[best].data = NULL;
        d->free_buffers[best].capacity = 0;
        return data;
    }
    *capacity = bytes;
    return malloc(bytes ? bytes : 1);
}

int emu_epdc_send(const struct emu_node *node, const struct mxcfb_update_data *u, int rotate, int bpp,
                  unsigned line_length, int valid)
{
    struct driver *d = driver_for(node, 1);
    if (!d) {
        errno = ENOMEM;
        return -1;
    }
    struct item *it = calloc(1, sizeof *it);
    if (!it) {
        errno = ENOMEM;
        return -1;
    }
    it->u = *u;
    it->rotate = rotate;
    it->bpp = bpp;
    it->sent = emu_now_ns(CLOCK_MONOTONIC);
    __atomic_store_n(&last_send_ns, it->sent, __ATOMIC_RELAXED);
    const struct mxcfb_rect *r = &u->update_region;
    const size_t row_bytes = (size_t)r->width * (size_t)(bpp / 8);
    it->valid = valid;
    const size_t end = r->height ? (size_t)(r->top + r->height - 1) * line_length +
                                       (size_t)r->left * (size_t)(bpp / 8) + row_bytes
                                 : 0;
    sigset_t old;
    if (valid && row_bytes && r->height && d->fb && end <= d->fb_len) {
        const size_t bytes = row_bytes * r->height;
        lock_driver(d, &old);
        it->pixels = take_buffer(d, bytes, &it->capacity);
        unlock_driver(d, &old);
        if (!it->pixels) {
            free(it);
            errno = ENOMEM;
            return -1;
        }
        const uint8_t *src = d->fb + (size_t)r->top * line_length + (size_t)r->left * (size_t)(bpp / 8);
        for (unsigned y = 0; y < r->height; y++)
            memcpy(it->pixels + y * row_bytes, src + (size_t)y * line_length, row_bytes);
    }

    lock_driver(d, &old);
    while (d->pending_bytes > QUEUE_LIMIT_BYTES)
        pthread_cond_wait(&d->done, &d->lock);
    if (!d->panel_locked)
        lock_panel(d);
    it->seq = ++d->next_seq;
    d->pending_bytes += it->capacity;
    if (d->tail)
        d->tail->next = it;
    else
        d->head = it;
    d->tail = it;
    pthread_cond_signal(&d->work);
    unlock_driver(d, &old);
    return 0;
}

void emu_epdc_log(const struct emu_node *node, const char *line)
{
    struct driver *d = driver_for(node, 0);
    if (!d) {
        char path[PATH_MAX];
        emu_state_path(node, "updates.log", path);
        emu_append_line(path, line);
        return;
    }
    sigset_t old;
    lock_driver(d, &old);
    wait_processed(d, d->next_seq, 0);
    write_log(d, line);
    unlock_driver(d, &old);
}

int64_t emu_epdc_marker_done(const struct emu_node *node, uint32_t marker)
{
    struct driver *d = driver_for(node, 0);
    if (!d)
        return 0;
    int64_t done = 0;
    sigset_t old;
    lock_driver(d, &old);
    wait_processed(d, d->next_seq, 0);
    unsigned n = d->marker_next < MARKER_SLOTS ? d->marker_next : MARKER_SLOTS;
    for (unsigned i = 1; i <= n; i++) {
        unsigned slot = (d->marker_next - i) % MARKER_SLOTS;
        if (d->markers[slot].marker == marker) {
            done = d->markers[slot].done;
            break;
        }
    }
    unlock_driver(d, &old);
    return done;
}

void emu_epdc_finish_all(void)
{
    if (drivers_inherited()) {
        forget_inherited_drivers();
        return;
    }
    int64_t deadline = emu_now_ns(CLOCK_MONOTONIC) + DRAIN_LIMIT_NS;
    pthread_mutex_lock(&drivers_lock);
    for (struct driver *d = drivers; d; d = d->next)
        drain(d, deadline);
    pthread_mutex_unlock(&drivers_lock);
}

void emu_epdc_add_caller_ns(uint64_t ns)
{
    __atomic_add_fetch(&caller_ns, ns, __ATOMIC_RELAXED);
}

/* For benchmarks: the emulated driver's time inside the program's framebuffer requests, and on its own
 * threads, since the process started. */
EMU_API void noteva_emu_fb_times(uint64_t *in_requests_ns, uint64_t *on_driver_ns)
{
    if (in_requests_ns)
        *in_requests_ns = __atomic_load_n(&caller_ns, __ATOMIC_RELAXED);
    if (on_driver_ns)
        *on_driver_ns = __atomic_load_n(&driver_ns, __ATOMIC_RELAXED);
}

/* For benchmarks: CLOCK_MONOTONIC ns at which the latest send-update request of this process came in. */
EMU_API int64_t noteva_emu_fb_last_send(void)
{
    return __atomic_load_n(&last_send_ns, __ATOMIC_RELAXED);
}

/* ---- process life ---- */

/* The drivers' threads end over a fork (after processing what was queued) and start again in the parent, so
 * that the process forks with only the program's own threads. Under qemu-user a child that starts a thread
 * aborts when its parent had other threads at the fork: qemu 7.2 keeps their CPUs in its tables, and the
 * child's new thread gets the number of one of them. */
static void before_fork(void)
{
    pthread_mutex_lock(&drivers_lock);
    if (!drivers_inherited())
        for (struct driver *d = drivers; d; d = d->next)
            end_thread(d);
}

static void after_fork_parent(void)
{
    if (!drivers_inherited())
        for (struct driver *d = drivers; d; d = d->next)
            start_thread(d);
    pthread_mutex_unlock(&drivers_lock);
}

/* The child has none of the drivers' threads, and its queue belongs to the parent's. Its copy of the
 * panel's descriptor shares the parent's lock, so it is closed, never unlocked. */
static void after_fork_child(void)
{
    forget_inherited_drivers();
}

/* The parent's drivers stay allocated in the child: a child made without fork's handlers may have copied a
 * lock in any state, so nothing of them is freed, only kept where a leak check sees them as still held. */
static struct driver *inherited_drivers;

static void forget_inherited_drivers(void)
{
    struct driver *last = NULL;
    for (struct driver *d = drivers; d; d = d->next) {
        close_files(d);
        last = d;
    }
    if (last) {
        last->next = inherited_drivers;
        inherited_drivers = drivers;
    }
    drivers = NULL;
    drivers_pid = 0;
    caller_ns = driver_ns = 0;
    pthread_mutex_init(&drivers_lock, NULL);
}

__attribute__((constructor)) static void watch_forks(void)
{
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);
}

/* A program that exits right after its last request still gets it onto the panel. */
__attribute__((destructor)) static void finish_at_exit(void)
{
    emu_epdc_finish_all();
}
