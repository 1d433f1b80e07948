/* SDK entry points below the public API: the parts of opening a handle that do not touch a device, so that a
 * handle over memory or a plain file (the fuzz targets in fuzz/) runs the same code as one over the device.
 * Not for the tools. */
#ifndef EKSDK_PRIVATE_H
#define EKSDK_PRIVATE_H

#include <stdint.h>

#include "ekdraw.h"
#include "ekinput.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A coordinate computed in 64 bits, held to the 32-bit range: callers and devices may give values near the
 * integer limits, and what lies beyond the range lies beyond any screen or axis as well. */
static inline int32_t ek_saturate(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : (int32_t)v);
}

/* The steps of ekdraw_init after the framebuffer is mapped: cached values from finfo and vinfo, then rotation,
 * CFA and crop area from the configuration. 0, or -1 after its line (the caller releases the handle). */
int ekdraw_setup(ekdraw *draw);

/* The rest of ekinput_init for a handle whose fd, event-type bits and axis ranges are read: the axes' spans,
 * angle 0, no callback, no time-out, the flags from the event types, the previous point all -1. */
void ekinput_setup(ekinput *in);

#ifdef __cplusplus
}
#endif

#endif
