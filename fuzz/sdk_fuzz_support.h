/* What the SDK fuzz targets share: files in a folder of the process's own, and a drawing handle over memory
 * laid out like the emulated panel's framebuffer, fenced by inaccessible pages so that a write outside the
 * mapping faults at once. */
#ifndef NOTEVA_FUZZ_SDK_FUZZ_SUPPORT_H
#define NOTEVA_FUZZ_SDK_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include "ekdraw.h"

/* The path of name in the process's temporary folder (made on first use, removed at exit); the text lives as
 * long as the process. */
const char *fuzz_temp_path(const char *name);
/* Replaces the file's content; 0 or -1. */
int fuzz_write_file(const char *path, const uint8_t *data, size_t size);

/* A drawing handle of xres x yres and bits_per_pixel (8, 16, 24 or 32) over fenced memory, set up from config
 * (which it then owns) as ekdraw_init sets up a mapped device. NULL when the configuration is refused (the
 * config is released). */
ekdraw *fuzz_framebuffer(int xres, int yres, int bits_per_pixel, ekconfig *config);
void fuzz_framebuffer_free(ekdraw *draw);

#endif
