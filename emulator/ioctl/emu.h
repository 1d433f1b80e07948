/* Internals of the emulated device's ioctl library.
 *
 * Device nodes are plain files and FIFOs under the root named by NOTEVA_DEVICE_ROOT; a descriptor is
 * recognised by the path it was opened with (/proc/self/fd). The library keeps its own records in the
 * root's .emulator/ directory:
 *   fb.state        "rotate=R bpp=B grayscale=G": the framebuffer mode last set (defaults 0, 16, 0)
 *   fb.id           optional; its first line replaces the fixed info id "mxc_epdc_fb"
 *   panel.gray      what the panel shows: 1872 x 1404 bytes of 8-bit gray, rows of the panel at rotate 0
 *                   (absent = white); exclusively flocked while a process has updates queued, so a reader
 *                   that takes a shared lock sees every update sent before. Framebuffer pixel (x, y) at rotate R lands on panel pixel
 *                   R=0 (x, y), R=1 (1871-y, x), R=2 (1871-x, 1403-y), R=3 (y, 1403-x).
 *   updates.times   one line per update request, in the order of updates.log: "marker=M sent=NS shown=NS",
 *                   CLOCK_MONOTONIC ns at which the program sent it and the driver showed it (before its log line)
 *   pwrdown_delay   the last power-down delay set
 *   rtc.halted      present: the rtc gives no update interrupts (a stopped oscillator)
 *   updates.log, durations, faults, rtc.offset, input/<node>.desc: see the device contract. */
#ifndef NOTEVA_EMU_H
#define NOTEVA_EMU_H

#include <limits.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define EMU_API __attribute__((visibility("default")))

#define EMU_PANEL_W 1872
#define EMU_PANEL_H 1404
#define EMU_SMEM_LEN 5316608u /* 1408 x 1888 x 2: room for either orientation's virtual width */

/* Returned by handlers for requests the emulated node does not take: the real ioctl gets them. */
#define EMU_PASS (-1000)

enum emu_kind { EMU_NONE, EMU_FB, EMU_INPUT, EMU_RTC };

struct emu_node {
    enum emu_kind kind;
    char root[PATH_MAX]; /* resolved root directory */
    char path[PATH_MAX]; /* the descriptor's file */
    const char *rel;     /* path relative to root, e.g. "dev/fb0" */
};

struct emu_input_name {
    const char *name;
    int value;
};
extern const struct emu_input_name emu_input_names[];

/* Real C library functions. */
int emu_real_ioctl(int fd, unsigned long request, void *arg);
ssize_t emu_real_read(int fd, void *buf, size_t count);

/* Fills node for fd and returns its kind; EMU_NONE when fd is not a device node under the root. */
enum emu_kind emu_identify(int fd, struct emu_node *node);
/* Around every change of the process environment: the library's own reads of it wait meanwhile. */
void emu_env_change_begin(void);
void emu_env_change_end(void);

/* root/.emulator/name into out (PATH_MAX bytes). */
void emu_state_path(const struct emu_node *node, const char *name, char *out);
/* Reads at most size-1 bytes of a small file, NUL-terminated; the length, or -1 when it cannot be read. */
ssize_t emu_read_text(const char *path, char *buf, size_t size);
/* Replaces a small file at once, so that readers in other processes never see half of it. */
int emu_write_text(const char *path, const char *text);
/* Appends one line (newline added) with a single write, so lines of several processes never mix. */
void emu_append_line(const char *path, const char *line);
/* The numeric value of a "0x" hex, octal or decimal number or an input event code name. */
int emu_parse_code(const char *word, long *value);
int64_t emu_now_ns(int clock);
void emu_sleep_until_ns(int clock, int64_t deadline);

/* 0, or the errno that .emulator/faults injects for this request on this node (counts consumed). */
int emu_fault(const struct emu_node *node, const char *request);

/* The emulated EPDC driver (epdc.c). A send captures the region (valid: the driver takes it; a refused one
 * is only logged) and queues it for the driver's thread. Requests that are only logged, and the wait, come
 * after every update the process sent before them. */
struct mxcfb_update_data;
int emu_epdc_send(const struct emu_node *node, const struct mxcfb_update_data *u, int rotate, int bpp,
                  unsigned line_length, int valid);
void emu_epdc_log(const struct emu_node *node, const char *line);
/* Completion time (CLOCK_MONOTONIC ns) of the latest update with this marker; 0 when none is known. */
int64_t emu_epdc_marker_done(const struct emu_node *node, uint32_t marker);
/* Every queued update shown and logged, before the process ends or replaces itself. */
void emu_epdc_finish_all(void);
void emu_epdc_add_caller_ns(uint64_t ns);

/* Request handlers: a result for the caller (0 or more, or -1 with errno set) or EMU_PASS. */
int emu_fb_ioctl(int fd, const struct emu_node *node, unsigned long request, void *arg);
int emu_evdev_ioctl(int fd, const struct emu_node *node, unsigned long request, void *arg);
int emu_rtc_ioctl(int fd, const struct emu_node *node, unsigned long request, void *arg);

/* Descriptors that hold emulator state (an rtc marked for read(), an input grab): close() forgets it, so
 * a descriptor number reused for another open starts clean. One byte per descriptor keeps close() cheap. */
#define EMU_TRACKED_FDS 4096
#define EMU_FD_RTC 1u
#define EMU_FD_GRAB 2u
void emu_track_fd(int fd, unsigned flag);
void emu_evdev_forget(int fd);
void emu_rtc_forget(int fd);

/* read() on a descriptor the rtc handler marked: 1 and the result in *result, 0 for other descriptors. */
int emu_rtc_read(int fd, void *buf, size_t count, ssize_t *result);
/* poll() for input on one such descriptor waits for its update interrupt: 1 and the result in *result;
 * 0 for any other call, which the C library's poll() then answers. */
int emu_rtc_poll(struct pollfd *fds, nfds_t nfds, int timeout, int *result);

#endif
