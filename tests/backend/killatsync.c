/* Preloaded into a child: the process is killed the moment it asks to sync a file whose name ends in
 * $KILL_AT_SYNC_OF, after that file's last write and before its sync, where a power cut hurts most. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void killIfNamed(int fd)
{
    const char *suffix = getenv("KILL_AT_SYNC_OF");
    char link[64], path[PATH_MAX];
    if (!suffix || !*suffix)
        return;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return;
    path[n] = '\0';
    const size_t length = strlen(suffix);
    if ((size_t)n >= length && strcmp(path + n - length, suffix) == 0)
        raise(SIGKILL);
}

int fsync(int fd)
{
    killIfNamed(fd);
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}

int fdatasync(int fd)
{
    killIfNamed(fd);
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return real(fd);
}
