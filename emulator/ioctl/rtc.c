/* The hardware clock: the host's UTC time plus the whole seconds in .emulator/rtc.offset. Its update interrupt
 * comes at every second boundary: a read on the device takes a pending one or blocks until the next, and
 * poll() on the device waits for it the same way. While .emulator/rtc.halted exists no interrupt comes, as
 * with a stopped oscillator. */
#include "emu.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>

/* Descriptors that were used as the rtc, so read() recognises them with one load; the inode check catches
 * a descriptor replaced behind close()'s back (dup2). */
#define RTC_FDS EMU_TRACKED_FDS
static struct {
    int on;
    dev_t dev;
    ino_t ino;
    int64_t taken; /* the last second whose interrupt was read, or that was current when it was armed */
} rtc_fds[RTC_FDS];

#define NS_PER_S 1000000000LL
#define HALT_CHECK_NS 50000000LL /* how soon a wait notices rtc.halted come or go */

/* The precise clock: time() lags a tick behind it, so a reading just after a boundary would miss it. The
 * offset is whole seconds, so the rtc's seconds turn with the host's. */
static int64_t now_second(void)
{
    return emu_now_ns(CLOCK_REALTIME) / NS_PER_S;
}

static void arm(int fd)
{
    __atomic_store_n(&rtc_fds[fd].taken, now_second(), __ATOMIC_RELEASE);
}

static void mark(int fd)
{
    struct stat st;
    if (fd < 0 || fd >= RTC_FDS || fstat(fd, &st) != 0)
        return;
    int was_on = __atomic_load_n(&rtc_fds[fd].on, __ATOMIC_ACQUIRE);
    if (!was_on || rtc_fds[fd].dev != st.st_dev || rtc_fds[fd].ino != st.st_ino)
        arm(fd);
    rtc_fds[fd].dev = st.st_dev;
    rtc_fds[fd].ino = st.st_ino;
    __atomic_store_n(&rtc_fds[fd].on, 1, __ATOMIC_RELEASE);
    emu_track_fd(fd, EMU_FD_RTC);
}

/* Whether fd is a descriptor the rtc handler marked (and still the same file). */
static int tracked(int fd)
{
    if (fd < 0 || fd >= RTC_FDS || !__atomic_load_n(&rtc_fds[fd].on, __ATOMIC_ACQUIRE))
        return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != rtc_fds[fd].dev || st.st_ino != rtc_fds[fd].ino) {
        __atomic_store_n(&rtc_fds[fd].on, 0, __ATOMIC_RELEASE);
        return 0;
    }
    return 1;
}

static int halted(int fd)
{
    struct emu_node node;
    char path[PATH_MAX];
    struct stat st;
    if (emu_identify(fd, &node) != EMU_RTC)
        return 0;
    emu_state_path(&node, "rtc.halted", path);
    return stat(path, &st) == 0;
}

static int interrupt_pending(int fd)
{
    return now_second() > __atomic_load_n(&rtc_fds[fd].taken, __ATOMIC_ACQUIRE) && !halted(fd);
}

/* Sleeps towards the next second boundary, or deadline (ns, realtime) when sooner; short steps while halted. */
static void wait_step(int fd, int64_t deadline)
{
    int64_t now = emu_now_ns(CLOCK_REALTIME);
    int64_t until = (__atomic_load_n(&rtc_fds[fd].taken, __ATOMIC_ACQUIRE) + 1) * NS_PER_S;
    if (until <= now || halted(fd))
        until = now + HALT_CHECK_NS;
    if (until > deadline)
        until = deadline;
    emu_sleep_until_ns(CLOCK_REALTIME, until);
}

void emu_rtc_forget(int fd)
{
    __atomic_store_n(&rtc_fds[fd].on, 0, __ATOMIC_RELEASE);
}

static long load_offset(const struct emu_node *node)
{
    char path[PATH_MAX], text[64];
    emu_state_path(node, "rtc.offset", path);
    return emu_read_text(path, text, sizeof text) > 0 ? strtol(text, NULL, 10) : 0;
}

static const char *request_name(unsigned long request)
{
    switch (request) {
    case RTC_UIE_ON: return "RTC_UIE_ON";
    case RTC_UIE_OFF: return "RTC_UIE_OFF";
    case RTC_RD_TIME: return "RTC_RD_TIME";
    case RTC_SET_TIME: return "RTC_SET_TIME";
    default: return NULL;
    }
}

int emu_rtc_ioctl(int fd, const struct emu_node *node, unsigned long request, void *arg)
{
    const char *name = request_name(request);
    if (!name) {
        errno = ENOTTY;
        return -1;
    }
    mark(fd);
    int err = emu_fault(node, name);
    if (err) {
        errno = err;
        return -1;
    }
    if (request == RTC_UIE_ON)
        arm(fd);
    if (request == RTC_UIE_ON || request == RTC_UIE_OFF)
        return 0;
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    if (request == RTC_RD_TIME) {
        time_t t = (time_t)now_second() + load_offset(node);
        struct tm tm;
        gmtime_r(&t, &tm);
        struct rtc_time rt = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon,
                              tm.tm_year, tm.tm_wday, tm.tm_yday, 0};
        memcpy(arg, &rt, sizeof rt);
        return 0;
    }
    /* RTC_SET_TIME keeps the new time as an offset from the host clock. */
    struct rtc_time rt;
    memcpy(&rt, arg, sizeof rt);
    struct tm tm = {.tm_sec = rt.tm_sec, .tm_min = rt.tm_min, .tm_hour = rt.tm_hour, .tm_mday = rt.tm_mday,
                    .tm_mon = rt.tm_mon, .tm_year = rt.tm_year};
    time_t t = timegm(&tm);
    if (t == (time_t)-1) {
        errno = EINVAL;
        return -1;
    }
    char path[PATH_MAX], text[32];
    emu_state_path(node, "rtc.offset", path);
    snprintf(text, sizeof text, "%ld\n", (long)(t - (time_t)now_second()));
    return emu_write_text(path, text) == 0 ? 0 : (errno = EIO, -1);
}

int emu_rtc_read(int fd, void *buf, size_t count, ssize_t *result)
{
    if (!tracked(fd))
        return 0;
    if (count != sizeof(unsigned int) && count < sizeof(unsigned long)) {
        errno = EINVAL;
        *result = -1;
        return 1;
    }
    int nonblocking = fcntl(fd, F_GETFL) & O_NONBLOCK;
    while (!interrupt_pending(fd)) {
        if (nonblocking) {
            errno = EAGAIN;
            *result = -1;
            return 1;
        }
        wait_step(fd, INT64_MAX);
    }
    __atomic_store_n(&rtc_fds[fd].taken, now_second(), __ATOMIC_RELEASE);
    unsigned long data = (1UL << 8) | RTC_UF | RTC_IRQF; /* one update interrupt */
    if (count == sizeof(unsigned int)) {
        unsigned int word = (unsigned int)data;
        memcpy(buf, &word, sizeof word);
        *result = sizeof word;
    } else {
        memcpy(buf, &data, sizeof data);
        *result = sizeof data;
    }
    return 1;
}

int emu_rtc_poll(struct pollfd *fds, nfds_t nfds, int timeout, int *result)
{
    if (nfds != 1 || !(fds[0].events & (POLLIN | POLLRDNORM)) || !tracked(fds[0].fd))
        return 0;
    int fd = fds[0].fd;
    int64_t deadline = timeout < 0 ? INT64_MAX : emu_now_ns(CLOCK_REALTIME) + (int64_t)timeout * 1000000;
    for (;;) {
        if (interrupt_pending(fd)) {
            fds[0].revents = fds[0].events & (POLLIN | POLLRDNORM);
            *result = 1;
            return 1;
        }
        if (emu_now_ns(CLOCK_REALTIME) >= deadline) {
            fds[0].revents = 0;
            *result = 0;
            return 1;
        }
        wait_step(fd, deadline);
    }
}
