/* The built-in controller driver for the i.MX EPDC framebuffer. */
#ifndef EKSDK_EKEP_IMX_H
#define EKSDK_EKEP_IMX_H

#include "ekep.h"

/* Fills epdc for the device dev (a device path; NULL: "/dev/fb0"). 0 on success, -1 after printing why. */
int ekep_imx_init(struct epdc *epdc, const char *dev);

#endif
