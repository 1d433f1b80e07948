/* The library's entry points: ioctl(), read() and poll() replace the C library's when preloaded. */
#include "emu.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

/* Sits between a program and the C library: functions exported under the library's own names see
   each call first, and pass on what the emulator does not serve through pointers found with dlsym.
   ioctl() picks its device by request type and then by descriptor, while read() and poll() offer
   the call to the rtc code. emu_track_fd marks descriptors that hold emulator state, and close()
   uses the marks to release it. The exit and exec wrappers finish queued panel work first, and the
   environment wrappers bracket the real call with a begin and end pair. */
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef ssize_t (*read_fn)(int, void *, size_t);
/* The _chk forms are what fortified builds call; the extra argument is the size of the destination
   buffer. */
typedef ssize_t (*read_chk_fn)(int, void *, size_t, size_t);
typedef int (*close_fn)(int);
typedef int (*poll_fn)(struct pollfd *, nfds_t, int);
typedef void (*exit_fn)(int);
typedef int (*execve_fn)(const char *, char *const[], char *const[]);
typedef int (*execv_fn)(const char *, char *const[]);
typedef int (*poll_chk_fn)(struct pollfd *, nfds_t, int, size_t);
typedef int (*setenv_fn)(const char *, const char *, int);
typedef int (*unsetenv_fn)(const char *);
typedef int (*putenv_fn)(char *);
typedef int (*clearenv_fn)(void);

/* The C library's own functions, found on first use. */
static void *real_ioctl, *real_read, *real_read_chk, *real_close, *real_poll, *real_poll_chk, *real_exit,
    *real_execve, *real_execv, *real_setenv, *real_unsetenv, *real_putenv, *real_clearenv;
/* One byte of EMU_FD_* bits per descriptor number. Zero means close() has nothing to release.
   Accessed atomically, without a lock. */
static unsigned char fd_flags[EMU_TRACKED_FDS];

/* RTLD_NEXT searches only the objects loaded after this one. A plain lookup could return the
   wrapper in this library, which would then call itself without end. */
static void *next_symbol(const char *name)
{
    void *fn = dlsym(RTLD_NEXT, name);
    if (!fn)
        abort(); /* without the C library's own function nothing can work */
    return fn;
}

/* The function in *slot, looked up when still unknown: another library's constructor may call in before
 * ours ran. */
static void *real_function(void **slot, const char *name)
{
    /* Two threads may both find the slot empty and both look the name up; they store the same
       address, so no lock is needed. */
    void *fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!fn) {
        fn = next_symbol(name);
        __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

/* Early lookup keeps dlsym out of later calls to these functions, which matters for _exit() and
   execve() in a signal handler or a forked child. The remaining functions are looked up at their
   first call. */
__attribute__((constructor)) static void resolve_real_functions(void)
{
    real_function(&real_ioctl, "ioctl");
    real_function(&real_read, "read");
    real_function(&real_close, "close");
    real_function(&real_exit, "_exit");
    real_function(&real_execve, "execve");
    real_function(&real_execv, "execv");
}

/* Adds to flags already set. Descriptors outside the table are ignored, so close() does no cleanup
   for them. A flag must fit in eight bits. */
void emu_track_fd(int fd, unsigned flag)
{
    if (fd >= 0 && fd < EMU_TRACKED_FDS)
        __atomic_or_fetch(&fd_flags[fd], (unsigned char)flag, __ATOMIC_ACQ_REL);
}

/* For the emulator's own use: calling ioctl() from inside the library would come back into the
   wrapper below. */
int emu_real_ioctl(int fd, unsigned long request, void *arg)
{
    return ((ioctl_fn)real_function(&real_ioctl, "ioctl"))(fd, request, arg);
}

ssize_t emu_real_read(int fd, void *buf, size_t count)
{
    return ((read_fn)real_function(&real_read, "read"))(fd, buf, count);
}

static int is_emulated_type(unsigned long request)
{
    /* Framebuffer and EPDC ('F'), evdev ('E') and rtc ('p'); everything else goes straight through
     * without looking at the descriptor. */
    unsigned type = _IOC_TYPE(request);
    return type == 'F' || type == 'E' || type == 'p';
}

EMU_API int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    /* Taken as a pointer whatever the request carries, and forwarded unchanged. */
    void *arg = va_arg(ap, void *);
    va_end(ap);

    if (is_emulated_type(request)) {
        /* Identifying the descriptor may disturb errno. It is put back on success and before
           forwarding; on failure the handler's value is left for the caller. */
        int saved = errno;
        int64_t start = emu_now_ns(CLOCK_MONOTONIC);
        struct emu_node node;
        /* Stays EMU_PASS for a descriptor that is not emulated. A handler can return it as well,
           to send the request on to the real ioctl(). */
        int result = EMU_PASS;
        switch (emu_identify(fd, &node)) {
        case EMU_FB:
            result = emu_fb_ioctl(fd, &node, request, arg);
            /* Only framebuffer calls are counted, and the time includes identifying the
               descriptor. */
            emu_epdc_add_caller_ns((uint64_t)(emu_now_ns(CLOCK_MONOTONIC) - start));
            break;
        case EMU_INPUT:
            result = emu_evdev_ioctl(fd, &node, request, arg);
            break;
        case EMU_RTC:
            result = emu_rtc_ioctl(fd, &node, request, arg);
            break;
        case EMU_NONE:
            break;
        }
        if (result != EMU_PASS) {
            if (result >= 0)
                errno = saved;
            return result;
        }
        errno = saved;
    }
    return emu_real_ioctl(fd, request, arg);
}

EMU_API ssize_t read(int fd, void *buf, size_t count)
{
    ssize_t result;
    /* A nonzero return means the rtc code handled the call and filled in result, which may itself
       be an error. */
    if (emu_rtc_read(fd, buf, count, &result))
        return result;
    return emu_real_read(fd, buf, count);
}

EMU_API ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    ssize_t result;
    /* An oversized count is never emulated, since that could write past the buffer. It goes to the
       real __read_chk, which aborts the program. */
    if (count <= buflen && emu_rtc_read(fd, buf, count, &result))
        return result;
    return ((read_chk_fn)real_function(&real_read_chk, "__read_chk"))(fd, buf, count, buflen);
}

EMU_API int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    int result;
    if (emu_rtc_poll(fds, nfds, timeout, &result))
        return result;
    return ((poll_fn)real_function(&real_poll, "poll"))(fds, nfds, timeout);
}

EMU_API int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen)
{
    int result;
    /* Dividing avoids the overflow that multiplying nfds could cause. With 8-byte entries and
       fdslen 20, at most 2 entries pass. */
    if (nfds <= fdslen / sizeof *fds && emu_rtc_poll(fds, nfds, timeout, &result))
        return result;
    return ((poll_chk_fn)real_function(&real_poll_chk, "__poll_chk"))(fds, nfds, timeout, fdslen);
}

EMU_API int close(int fd)
{
    if (fd >= 0 && fd < EMU_TRACKED_FDS && __atomic_load_n(&fd_flags[fd], __ATOMIC_ACQUIRE)) {
        /* Swapping in zero lets just one of several racing closers do the cleanup. It comes before
           the real close because the number can be reused right after that, and a late clear would
           wipe the new owner's flags. */
        unsigned flags = __atomic_exchange_n(&fd_flags[fd], 0, __ATOMIC_ACQ_REL);
        if (flags & EMU_FD_RTC)
            emu_rtc_forget(fd);
        if (flags & EMU_FD_GRAB)
            emu_evdev_forget(fd);
    }
    return ((close_fn)real_function(&real_close, "close"))(fd);
}

/* Leaving without exit() or replacing the image: what the driver has queued reaches the panel first (a crash
 * handler's last picture, a program that exits right after its update). */
EMU_API void _exit(int status)
{
    emu_epdc_finish_all();
    ((exit_fn)real_function(&real_exit, "_exit"))(status);
    /* The call goes through an ordinary function pointer, so the compiler must be told that it
       does not return. */
    __builtin_unreachable();
}

EMU_API int execve(const char *path, char *const argv[], char *const envp[])
{
    /* The queue is finished before the outcome is known, so a failed exec returns to a program
       whose updates are already done. */
    emu_epdc_finish_all();
    return ((execve_fn)real_function(&real_execve, "execve"))(path, argv, envp);
}

/* Needs its own wrapper because the C library's execv reaches the system call internally, without
   passing through the execve above. */
EMU_API int execv(const char *path, char *const argv[])
{
    emu_epdc_finish_all();
    return ((execv_fn)real_function(&real_execv, "execv"))(path, argv);
}

/* Changes of the environment, ordered with the library's own reads of it (see emu_env_change_begin). */
EMU_API int setenv(const char *name, const char *value, int overwrite)
{
    /* Begin and end must stay paired on every path, which is why the result is held in a local
       until the end call has run. */
    emu_env_change_begin();
    int result = ((setenv_fn)real_function(&real_setenv, "setenv"))(name, value, overwrite);
    emu_env_change_end();
    return result;
}

EMU_API int unsetenv(const char *name)
{
    emu_env_change_begin();
    int result = ((unsetenv_fn)real_function(&real_unsetenv, "unsetenv"))(name);
    emu_env_change_end();
    return result;
}

EMU_API int putenv(char *string)
{
    emu_env_change_begin();
    /* The C library stores this very pointer in the environment, so the string is handed on as it
       is and must outlive the call. */
    int result = ((putenv_fn)real_function(&real_putenv, "putenv"))(string);
    emu_env_change_end();
    return result;
}

EMU_API int clearenv(void)
{
    emu_env_change_begin();
    /* Removes every variable at once; later reads of the environment find nothing until something
       is set again. */
    int result = ((clearenv_fn)real_function(&real_clearenv, "clearenv"))();
    emu_env_change_end();
    return result;
}
