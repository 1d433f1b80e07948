/*
 * Drives an i.MX EPDC framebuffer through ioctl calls on one open descriptor. Initialisation fills
 * the caller's struct epdc with the waveform table and the operations, then opens the device,
 * checks its identity, records the panel size and switches the pixel depth. Each operation finds
 * the descriptor again through the private data hung on that struct, so it may run only between a
 * successful initialisation and the release. An update turns a panel rectangle and a table row
 * into one request and repeats it while the device is busy.
 */
#include "ekep_imx.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "devroot.h"
#include "epdc_abi.h"

#define EK_LOG_TAG "ekep"
#include "eklog.h"

/* The slideshow build lets the controller merge queued updates; the others show each update as sent. */
#ifdef EKSDK_SLIDESHOW
#define EKEP_UPDATE_SCHEME UPDATE_SCHEME_QUEUE_AND_MERGE
#else
#define EKEP_UPDATE_SCHEME UPDATE_SCHEME_SNAPSHOT
#endif

namespace {

// Owned by epdc->priv; imx_free closes the descriptor and frees the structure.
struct imx_priv {
    int fd;
};

/* Row index = waveform id used everywhere in the SDK. */
const struct epdc_wfdef g_wflist[] = {
    {"refresh", NULL, NULL, 0, 800},
    {"refresh", "mono", NULL, 1, 400},
    {"delta", NULL, NULL, 3, 800},
    {"delta", "mono", NULL, 6, 100},
    {"fast", "mono", "3SF", 7, 100},
    {"fast", "mono", "6SF", 6, 160},
    {"fast", "mono", "9SF", 5, 220},
    {"highlight", "4GL", NULL, 2, 100},
};

// Sent as the temperature of each update request.
const unsigned update_temperature = 24;
// Microseconds, so 50 ms between two attempts.
const useconds_t busy_retry_us = 50 * 1000;

imx_priv *priv_of(struct epdc *epdc)
{
    return static_cast<imx_priv *>(epdc->priv);
}

// Clears both pointers after releasing them, and accepts a NULL priv, so a second call on the same
// struct does nothing.
void imx_free(struct epdc *epdc)
{
    imx_priv *p = priv_of(epdc);
    free(epdc->dev);
    epdc->dev = NULL;
    if (p) {
        close(p->fd);
        free(p);
    }
    epdc->priv = NULL;
}

void unsupported(int id)
{
    EK_LOG("Unsupported hardware option id: %d\n", id);
}

// Only the power-off delay and the temperature can be set; other ids are logged and give -1.
int imx_set_opt(struct epdc *epdc, enum ekep_hw_opt id, int value)
{
    int32_t v = value;
    switch (id) {
    case EKEP_POWER_OFF_DELAY_MS:
        return ioctl(priv_of(epdc)->fd, MXCFB_SET_PWRDOWN_DELAY, &v) < 0 ? -1 : 0;
    case EKEP_TEMPERATURE:
        return ioctl(priv_of(epdc)->fd, MXCFB_SET_TEMPERATURE, &v) < 0 ? -1 : 0;
    default:
        unsupported(id);
        return -1;
    }
}

int imx_get_opt(struct epdc *epdc, enum ekep_hw_opt id, int *value)
{
    // The delay is the one option that can be read back. *value is written only on success.
    if (id != EKEP_POWER_OFF_DELAY_MS) {
        unsupported(id);
        return -1;
    }
    int32_t v = 0;
    if (ioctl(priv_of(epdc)->fd, MXCFB_GET_PWRDOWN_DELAY, &v) < 0)
        return -1;
    *value = v;
    return 0;
}

// The area arrives in panel pixels, already clamped by do_update, with b exclusive, so width and
// height are plain differences: (88, 84)-(212, 216) gives 124 x 132.
int imx_update(struct epdc *epdc, const ekep_rect *area, const struct epdc_wfdef *wf, unsigned opts)
{
#ifdef EKSDK_SLIDESHOW
    puts((opts & EKEP_PARTIAL) ? "Doing partial update" : "Doing full update");
#endif
    struct mxcfb_update_data data;
    // The full-panel branch sets no top or left and relies on these zeros, as do the request
    // fields that are never assigned.
    memset(&data, 0, sizeof data);
    if (opts & EKEP_PARTIAL) {
        data.update_region.top = area->a.y;
        data.update_region.left = area->a.x;
        data.update_region.width = area->b.x - area->a.x;
        data.update_region.height = area->b.y - area->a.y;
        data.update_mode = UPDATE_MODE_PARTIAL;
    } else {
        /* The controller refreshes the whole panel whatever area was asked for. */
        data.update_region.width = epdc->xres;
        data.update_region.height = epdc->yres;
        data.update_mode = UPDATE_MODE_FULL;
    }
    // The device gets the row's epdc_id and not the row number: row 2, "delta", is sent as 3.
    data.waveform_mode = wf->epdc_id;
    data.update_marker = 0;
    data.temp = update_temperature;
    data.flags = 0;
    printf("x: %d y: %d w: %d h: %d mode: %d waveform: %d\n", data.update_region.left, data.update_region.top,
           data.update_region.width, data.update_region.height, data.update_mode, data.waveform_mode);

    // EAGAIN means the device cannot take the request yet, so the call blocks here until it can.
    // Any other error ends the update with -1.
    while (ioctl(priv_of(epdc)->fd, MXCFB_SEND_UPDATE, &data) < 0) {
        // Saved at once because the logging may change errno.
        int err = errno;
        if (err != EAGAIN) {
            EK_LOG("SEND_UPDATE error: %d %s\n", err, strerror(err));
            return -1;
        }
        EK_LOG("update retry\n");
        usleep(busy_retry_us);
    }
    return 0;
}

/* Opens the device and puts the framebuffer into the mode the SDK draws in. */
int open_device(struct epdc *epdc, imx_priv *p)
{
    // The path is mapped first; when that gives NULL, -1 stands in for the descriptor and the open
    // failure path below handles both cases.
    char *mapped = devroot_path_dup(epdc->dev);
    p->fd = mapped ? open(mapped, O_RDWR) : -1;
    free(mapped);
    if (p->fd < 0) {
        puts("Failed to open device");
        return -1;
    }

    struct fb_fix_screeninfo finfo;
    struct fb_var_screeninfo vinfo;
    const char *failure = NULL;
    // The checks stop at the first failure. Comparing the driver's id before anything is written
    // keeps another kind of framebuffer from being reconfigured.
    if (ioctl(p->fd, FBIOGET_FSCREENINFO, &finfo) < 0)
        failure = "failed to get info";
    else if (strncmp(finfo.id, EPDC_FB_ID, sizeof finfo.id) != 0)
        failure = "Invalid epdc fb name";
    else if (ioctl(p->fd, FBIOGET_VSCREENINFO, &vinfo) < 0)
        failure = "failed to get vinfo";
    if (!failure) {
        // The full-panel update and the area conversions in ekep.cpp rely on this size.
        epdc->xres = vinfo.xres;
        epdc->yres = vinfo.yres;
        // The structure just read is changed in place and written back whole, so the settings not
        // named here keep their current values.
        vinfo.bits_per_pixel = 16;
        vinfo.grayscale = 0;
        vinfo.yoffset = 0;
        vinfo.activate = FB_ACTIVATE_FORCE_EPDC;
        if (ioctl(p->fd, FBIOPUT_VSCREENINFO, &vinfo) < 0)
            failure = "pikkkkk";
    }
    if (failure) {
        puts(failure);
        // The descriptor is closed here, but p and the device name stay with the caller, which
        // frees them.
        close(p->fd);
        return -1;
    }

    uint32_t scheme = EKEP_UPDATE_SCHEME;
    int ret = ioctl(p->fd, MXCFB_SET_UPDATE_SCHEME, &scheme);
    /* Only reported: a controller that refuses the scheme still takes updates. */
    int err = errno;
    printf("set update scheme errno: %s (%d), retval: %s (%d)\n", strerror(err), err, strerror(ret), ret);
    return 0;
}

} // namespace

// On failure both pointers are freed and reset to NULL, so the caller must not call epdc->free as
// well.
int ekep_imx_init(struct epdc *epdc, const char *dev)
{
    imx_priv *p = static_cast<imx_priv *>(calloc(1, sizeof *p));
    if (!p) {
        puts("LOL IS NULL");
        return -1;
    }
    epdc->dev = strdup(dev ? dev : "/dev/fb0");
    if (!epdc->dev) {
        puts("LOL IS no device");
        free(p);
        return -1;
    }
    epdc->description = "Freescale i.MX6SL frame buffer driver";
    epdc->wflist = g_wflist;
    epdc->wflist_n = sizeof g_wflist / sizeof g_wflist[0];
    // NULL operations below mark what this driver lacks; ekep_log_info and ekep_wait_power test
    // for them before calling.
    epdc->can_sync = 0;
    epdc->free = imx_free;
    epdc->log_info = NULL;
    epdc->set_opt = imx_set_opt;
    epdc->get_opt = imx_get_opt;
    epdc->update = imx_update;
    epdc->wait_power = NULL;
    epdc->priv = p;

    if (open_device(epdc, p) < 0) {
        free(p);
        epdc->priv = NULL;
        free(epdc->dev);
        epdc->dev = NULL;
        return -1;
    }
    return 0;
}
