/* The i.MX EPDC framebuffer driver's update interface (records and request numbers of its ioctls).
 * The driver's own header is not available on a PC; these are the same layouts and numbers. */
#ifndef NOTEVA_EPDC_ABI_H
#define NOTEVA_EPDC_ABI_H

#include <linux/fb.h>
#include <linux/ioctl.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EPDC_FB_ID "mxc_epdc_fb"

#define UPDATE_MODE_PARTIAL 0x0
#define UPDATE_MODE_FULL 0x1

#define UPDATE_SCHEME_SNAPSHOT 0x0
#define UPDATE_SCHEME_QUEUE 0x1
#define UPDATE_SCHEME_QUEUE_AND_MERGE 0x2

#define TEMP_USE_AMBIENT 0x1000

#define FB_ACTIVATE_FORCE_EPDC 128

struct mxcfb_rect {
    uint32_t top;
    uint32_t left;
    uint32_t width;
    uint32_t height;
};

struct mxcfb_alt_buffer_data {
    uint32_t phys_addr;
    uint32_t width;
    uint32_t height;
    struct mxcfb_rect alt_update_region;
};

struct mxcfb_update_data {
    struct mxcfb_rect update_region;
    uint32_t waveform_mode;
    uint32_t update_mode;
    uint32_t update_marker;
    int32_t temp;
    uint32_t flags;
    int32_t dither_mode;
    int32_t quant_bit;
    struct mxcfb_alt_buffer_data alt_buffer_data;
};

struct mxcfb_update_marker_data {
    uint32_t update_marker;
    uint32_t collision_test;
};

#define MXCFB_SET_TEMPERATURE _IOW('F', 0x2C, int32_t)
#define MXCFB_SEND_UPDATE _IOW('F', 0x2E, struct mxcfb_update_data)
#define MXCFB_WAIT_FOR_UPDATE_COMPLETE _IOWR('F', 0x2F, struct mxcfb_update_marker_data)
#define MXCFB_SET_PWRDOWN_DELAY _IOW('F', 0x30, int32_t)
#define MXCFB_GET_PWRDOWN_DELAY _IOR('F', 0x31, int32_t)
#define MXCFB_SET_UPDATE_SCHEME _IOW('F', 0x32, uint32_t)

#ifdef __cplusplus
}
#endif

#endif
