/* Device root: where the device's own paths and programs live.
 *
 * On the device NOTEVA_DEVICE_ROOT is unset and every path and program is used exactly as given. On a PC the
 * variable names a directory that stands for the device's "/", so "/sys/class/x" opens "$ROOT/sys/class/x".
 * Messages always show the device path; only the file system access uses the mapped one. */
#ifndef NOTEVA_DEVROOT_H
#define NOTEVA_DEVROOT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEVROOT_ENV "NOTEVA_DEVICE_ROOT"

/* The root directory without trailing '/', or NULL when no root is set (unset or empty). */
const char *devroot_get(void);

/* Maps an absolute device path into the root; relative paths and paths without a root come back unchanged.
 * Writes at most outlen bytes including the terminating NUL into out and returns the length of the whole
 * result (as snprintf does), or -1 when path is NULL. */
int devroot_path(const char *path, char *out, size_t outlen);

/* devroot_path into a new string the caller frees; NULL on bad input or no memory. */
char *devroot_path_dup(const char *path);

/* The file to execute for a program. An absolute path is mapped like devroot_path. With a root set, a bare
 * name is searched only in the root's usr/sbin, usr/bin, sbin and bin, never on the host; when it is not
 * there the result is a path inside the root that does not exist, so starting it fails as a missing
 * program does on the device. Without a root the name comes back unchanged. Caller frees; NULL on bad input. */
char *devroot_program_dup(const char *program);

#ifdef __cplusplus
}
#endif

#endif
