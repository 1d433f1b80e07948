/*
 * Maps device paths and program names to host files by putting the root from the environment in
 * front of them. The root is looked up anew on each call and nothing is cached, so a changed
 * variable takes effect at once. The functions that return new strings build on the same root
 * lookup and trimming.
 */
#include "devroot.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *const program_dirs[] = {"usr/sbin", "usr/bin", "sbin", "bin"};

const char *devroot_get(void)
{
    const char *root = getenv(DEVROOT_ENV);
    if (!root || !*root)
        return NULL;
    return root;
}

/* The root without trailing slashes: "/tmp/r/" and "/tmp/r" map alike. */
static size_t root_length(const char *root)
{
    size_t n = strlen(root);
    /* Stopping at one character keeps a root of "/" from shrinking to an empty string. */
    while (n > 1 && root[n - 1] == '/')
        n--;
    return n;
}

int devroot_path(const char *path, char *out, size_t outlen)
{
    if (!path)
        return -1;
    const char *root = devroot_get();
    if (!root || path[0] != '/')
        return snprintf(out, outlen, "%s", path);
    return snprintf(out, outlen, "%.*s%s", (int)root_length(root), root, path);
}

char *devroot_path_dup(const char *path)
{
    /* The first pass only measures; the variable must not change before the second pass fills the
       buffer. */
    int n = devroot_path(path, NULL, 0);
    if (n < 0)
        return NULL;
    char *out = malloc((size_t)n + 1);
    if (out)
        devroot_path(path, out, (size_t)n + 1);
    return out;
}

char *devroot_program_dup(const char *program)
{
    if (!program)
        return NULL;
    const char *root = devroot_get();
    if (!root || strchr(program, '/'))
        return devroot_path_dup(program);

    size_t rlen = root_length(root);
    char *candidate = NULL;
    for (size_t i = 0; i < sizeof program_dirs / sizeof program_dirs[0]; i++) {
        free(candidate);
        /* The 3 covers two slashes and the NUL: "/tmp/r", "usr/bin" and "ls" need 6 + 7 + 2 + 3 =
           18 bytes. */
        size_t n = rlen + strlen(program_dirs[i]) + strlen(program) + 3;
        candidate = malloc(n);
        if (!candidate)
            return NULL;
        snprintf(candidate, n, "%.*s/%s/%s", (int)rlen, root, program_dirs[i], program);
        if (access(candidate, X_OK) == 0)
            return candidate;
    }
    /* Not in the root: the last candidate does not exist, so running it fails like a missing program. */
    return candidate;
}
