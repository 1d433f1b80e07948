/* Finding the device node behind a descriptor, and the small file helpers the handlers share. */
#include "emu.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The root's resolved path, recomputed only when the variable changes (tests change it between roots). */
static pthread_mutex_t root_lock = PTHREAD_MUTEX_INITIALIZER;
static char root_env[PATH_MAX];
static char root_real[PATH_MAX];
static int root_ok;

/* A kernel reads no environment, so a program may change its own while other threads are in ioctl(); the
 * library does read it there, and a variable added meanwhile can move the whole table under getenv(). Every
 * change the program makes goes through the library's setenv() and friends, which hold this lock. */
static pthread_rwlock_t env_lock = PTHREAD_RWLOCK_INITIALIZER;

/* A child made by fork() has one thread: a change another thread was making when it forked is not its own. */
static void env_lock_in_child(void)
{
    pthread_rwlock_init(&env_lock, NULL);
}

__attribute__((constructor)) static void env_lock_handlers(void)
{
    pthread_atfork(NULL, NULL, env_lock_in_child);
}

void emu_env_change_begin(void)
{
    pthread_rwlock_wrlock(&env_lock);
}

void emu_env_change_end(void)
{
    pthread_rwlock_unlock(&env_lock);
}

static int current_root(char *out)
{
    char env[PATH_MAX];
    pthread_rwlock_rdlock(&env_lock);
    const char *value = getenv("NOTEVA_DEVICE_ROOT");
    int usable = value && *value && strlen(value) < PATH_MAX;
    if (usable)
        strcpy(env, value);
    pthread_rwlock_unlock(&env_lock);
    if (!usable)
        return -1;
    pthread_mutex_lock(&root_lock);
    if (!root_ok || strcmp(env, root_env) != 0) {
        root_ok = realpath(env, root_real) != NULL;
        if (root_ok)
            strcpy(root_env, env);
    }
    int ok = root_ok;
    if (ok)
        strcpy(out, root_real);
    pthread_mutex_unlock(&root_lock);
    return ok ? 0 : -1;
}

enum emu_kind emu_identify(int fd, struct emu_node *node)
{
    node->kind = EMU_NONE;
    if (fd < 0 || current_root(node->root) != 0)
        return EMU_NONE;

    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    /* readlink adds no terminator, hence the byte held back here and the NUL written below. */
    ssize_t n = readlink(link, node->path, sizeof node->path - 1);
    if (n <= 0)
        return EMU_NONE;
    node->path[n] = '\0';

    size_t rlen = strlen(node->root);
    /* The slash test keeps a sibling out: with root /tmp/dev, the path /tmp/dev2/fb0 shares the
       prefix but has '2' at that position. */
    if (strncmp(node->path, node->root, rlen) != 0 || node->path[rlen] != '/')
        return EMU_NONE;
    /* This points into the same struct, so a copied emu_node would still refer to the path of the
       one it was copied from. */
    node->rel = node->path + rlen + 1;

    if (strcmp(node->rel, "dev/fb0") == 0)
        node->kind = EMU_FB;
    else if (strncmp(node->rel, "dev/input/", 10) == 0)
        node->kind = EMU_INPUT;
    else if (strcmp(node->rel, "dev/rtc") == 0 || strcmp(node->rel, "dev/rtc0") == 0)
        node->kind = EMU_RTC;
    return node->kind;
}

void emu_state_path(const struct emu_node *node, const char *name, char *out)
{
    if (snprintf(out, PATH_MAX, "%s/.emulator/%s", node->root, name) >= PATH_MAX)
        out[0] = '\0'; /* too long to exist */
}

/* Loops because a read may return less than asked. An error after some bytes ends the text there
   instead of giving -1, and size must be at least 1 for the terminator. */
ssize_t emu_read_text(const char *path, char *buf, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t len = 0;
    while (len + 1 < size) {
        ssize_t n = emu_real_read(fd, buf + len, size - 1 - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        len += (size_t)n;
    }
    close(fd);
    buf[len] = '\0';
    return (ssize_t)len;
}

int emu_write_text(const char *path, const char *text)
{
    char tmp[PATH_MAX + 32];
    /* Process and thread id keep two writers off the same temporary file, and the shared directory
       lets rename replace the target in one step. */
    snprintf(tmp, sizeof tmp, "%s.%d.%ld", path, (int)getpid(), (long)gettid());
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    size_t len = strlen(text);
    int ok = write(fd, text, len) == (ssize_t)len;
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

void emu_append_line(const char *path, const char *line)
{
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char buf[1024];
    int n = snprintf(buf, sizeof buf, "%s\n", line);
    /* A line of more than 1022 characters is dropped whole rather than cut, since it would not fit
       with its newline and NUL. */
    if (n > 0 && (size_t)n < sizeof buf) {
        ssize_t w = write(fd, buf, (size_t)n);
        (void)w; /* a record that cannot be written changes nothing for the program */
    }
    close(fd);
}

int emu_parse_code(const char *word, long *value)
{
    char *end;
    errno = 0;
    long v = strtol(word, &end, 0);
    /* Base 0 reads "0x35" as 53 and "010" as 8. A word that is not wholly a number, or is out of
       range, goes on to the name table. */
    if (end != word && *end == '\0' && errno == 0) {
        *value = v;
        return 0;
    }
    for (const struct emu_input_name *n = emu_input_names; n->name; n++) {
        if (strcmp(n->name, word) == 0) {
            *value = n->value;
            return 0;
        }
    }
    return -1;
}

int64_t emu_now_ns(int clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void emu_sleep_until_ns(int clock, int64_t deadline)
{
    struct timespec ts = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
    /* The deadline is absolute, so starting again after a signal does not lengthen the sleep. */
    while (clock_nanosleep(clock, TIMER_ABSTIME, &ts, NULL) == EINTR) {
    }
}
