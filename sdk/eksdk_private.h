/* SDK entry points below the public API: the parts of opening a handle that do not touch a device, so that a
 * handle over memory or a plain file (the fuzz targets in fuzz/) runs the same code as one over the device.
 * Not for the tools. */
#ifndef EKSDK_PRIVATE_H
#define EKSDK_PRIVATE_H

#include "ekdraw.h"
#include "ekinput.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The steps of ekdraw_init after the framebuffer is mapped: cached values from finfo and vinfo, then rotation,
 * CFA and crop area from the configuration. 0, or -1 after its line (the caller releases the handle). */
int ekdraw_setup(ekdraw *draw);

/* The state of ekinput_init's step 5 for a handle whose fd, bits and axes are set: angle 0, no callback, no
 * time-out, the flags from the event types, the previous point all -1. */
void ekinput_setup(ekinput *in);

#ifdef __cplusplus
}
#endif

#endif
