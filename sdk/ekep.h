/* E-paper display controller: opens the EPDC framebuffer, looks waveforms up by name and sends updates for
 * rectangles given in the caller's rotated and scaled coordinates.
 * "Needs:" in a function's comment lists the preconditions it checks with assertions, which stop the process
 * in every build. */
#ifndef EKSDK_EKEP_H
#define EKSDK_EKEP_H

#include <stddef.h>
#include <stdint.h>

#include "ekconfig.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ekep_point {
    int32_t x;
    int32_t y;
} ekep_point;

/* a is the top-left corner, b the corner just past the bottom-right one. */
typedef struct ekep_rect {
    ekep_point a;
    ekep_point b;
} ekep_rect;

typedef struct ekep_waveform_info {
    const char *type;
    const char *palette; /* may be NULL */
    const char *opt;     /* may be NULL */
    unsigned duration_ms;
} ekep_waveform_info;

enum ekep_update_opt {
    EKEP_SYNC_UPDATE = 1,
    EKEP_WAIT_POWER_OFF = 2,
    EKEP_BW_IMAGE = 4,
    EKEP_PARTIAL = 8,
};

enum ekep_hw_opt {
    EKEP_POWER_OFF_DELAY_MS = 0,
    EKEP_CLEAR_ON_EXIT = 1,
    EKEP_TEMPERATURE_AUTO = 2,
    EKEP_TEMPERATURE = 3,
    _EKEP_HW_OPT_N_ = 4,
};

/* One waveform of a controller driver. */
struct epdc_wfdef {
    const char *type;
    const char *palette;
    const char *opt;
    int32_t epdc_id;
    unsigned duration_ms;
};

/* A controller driver: its data and the operations it fills in (each may be NULL). */
struct epdc {
    const char *description;
    const struct epdc_wfdef *wflist;
    size_t wflist_n;
    unsigned xres;
    unsigned yres;
    int can_sync;
    char *dev;
    void (*free)(struct epdc *epdc);
    void (*log_info)(struct epdc *epdc);
    int (*set_opt)(struct epdc *epdc, enum ekep_hw_opt id, int value);
    int (*get_opt)(struct epdc *epdc, enum ekep_hw_opt id, int *value);
    int (*update)(struct epdc *epdc, const ekep_rect *area, const struct epdc_wfdef *wf, unsigned opts);
    int (*wait_power)(struct epdc *epdc, int state);
    void *priv;
};

typedef struct ekep {
    struct epdc epdc;
    ekconfig *config;
    const char *mode;
    char *mode_buffer;
    unsigned opts;
    int rot;
    int xs;
    int ys;
} ekep;

/* Opens the controller of the framebuffer dev (NULL: "/dev/fb0") with the built-in i.MX driver, puts the
 * framebuffer into the 16-bit mode the SDK draws in, and reads the "libekepaper" group of config_file (NULL:
 * the SDK's default file). mode is ignored: "imx" is the only driver. Rotation 0, scale 1 x 1, no options.
 * Returns the handle (release it with ekep_free), or NULL when memory runs out, the configuration file
 * cannot be loaded, or after a message when the device cannot be opened, is not the EPDC framebuffer or
 * refuses the mode. */
ekep *ekep_init(const char *dev, const char *mode, const char *config_file);
/* Closes the device and releases the handle. Needs: ep non-NULL. */
void ekep_free(ekep *ep);

/* The driver's name ("imx"). Needs: ep non-NULL. The text belongs to the handle. */
const char *ekep_get_mode(const ekep *ep);
/* The driver's description, a fixed text. Needs: ep non-NULL. */
const char *ekep_get_description(const ekep *ep);
/* The device path the handle opened. Needs: ep non-NULL. The text belongs to the handle. */
const char *ekep_get_dev(const ekep *ep);
/* Logs the driver's own details, when the driver has any (the built-in one logs nothing). Needs: ep non-NULL. */
void ekep_log_info(ekep *ep);

/* Fills info with waveform n's type, palette, option and duration (the texts belong to the driver).
 * Needs: ep and info non-NULL. Returns 0, or -1 (info untouched) when n is not a waveform id. */
int ekep_get_waveform_info(const ekep *ep, int n, ekep_waveform_info *info);
/* The waveform id of "type/palette/opt"; palette and opt may be left out ("fast/mono": any), anything after a
 * third '/' is ignored. Needs: ep non-NULL. Returns the first waveform that matches every field given; failing
 * that, the last one that lacks a field given but matches all it has; failing that, and for a NULL path, 0
 * (the first waveform); -1 when memory for a long path runs out. */
int ekep_get_wfid(const ekep *ep, const char *path);
/* The same with the fields given apart (palette and opt may be NULL: any). Needs: ep non-NULL. Returns the id
 * chosen as ekep_get_wfid does, 0 for a NULL type or no match, -1 when the driver has no waveforms. */
int ekep_get_wfid_split(const ekep *ep, const char *type, const char *palette, const char *opt);

/* The rotation of the caller's coordinates against the panel, angle reduced into 0 to 359 (ekdraw_set_ekep
 * and ekdraw_set_rotation keep it in step with the drawing module). Needs: ep non-NULL; angle a multiple of 90
 * (negative ones count back from 360). */
void ekep_set_rotation(ekep *ep, int angle);
/* 0, 90, 180 or 270. Needs: ep non-NULL. */
int ekep_get_rotation(const ekep *ep);
/* Panel pixels per caller pixel on each axis (2 x 2 on colour-filter panels; the drawing module sets it).
 * Needs: ep non-NULL (ekep_update_screen and ekep_update_screen_new need both other than 0). */
void ekep_set_scale(ekep *ep, int xs, int ys);
/* Stores the scale in *xs and *ys. Needs: ep, xs and ys non-NULL. */
void ekep_get_scale(const ekep *ep, int *xs, int *ys);

/* Sets (en non-zero) or clears the ekep_update_opt bits in opts for later updates. Needs: ep non-NULL. */
void ekep_set_opt(ekep *ep, unsigned opts, int en);
/* 1 when any bit of opts is set, 0 otherwise. Needs: ep non-NULL. */
int ekep_get_opt(const ekep *ep, unsigned opts);
/* Sets a controller option: the built-in driver takes EKEP_POWER_OFF_DELAY_MS and EKEP_TEMPERATURE.
 * Needs: ep non-NULL; id below _EKEP_HW_OPT_N_. Returns 0, or -1 when the driver refuses the option (with a
 * message) or the device fails. */
int ekep_set_hw_opt(ekep *ep, enum ekep_hw_opt id, int value);
/* Reads a controller option into *value: the built-in driver knows EKEP_POWER_OFF_DELAY_MS only.
 * Needs: ep and value non-NULL; id below _EKEP_HW_OPT_N_. Returns 0, or -1 (*value untouched) when the
 * driver refuses the option (with a message) or the device fails. */
int ekep_get_hw_opt(ekep *ep, enum ekep_hw_opt id, int *value);

/* Shows area (in the caller's rotated and scaled coordinates, corners in any order) with waveform wfid and the
 * options set by ekep_set_opt. The area is turned onto the panel, grown by the margin the controller blurs,
 * and clamped to the panel; without EKEP_PARTIAL the controller refreshes the whole panel. The request is
 * printed on standard output and sent again while the controller is busy.
 * Needs: ep and area non-NULL; wfid >= 0. Returns 0 on success, and for an area off the panel or a wfid
 * beyond the driver's waveforms (skipped with a warning); -1 when the device refuses the update. */
int ekep_update(ekep *ep, const ekep_rect *area, int wfid);
/* ekep_update with opts (ekep_update_opt bits) in place of the options set by ekep_set_opt, which stay as
 * they are. Needs: ep and area non-NULL; wfid >= 0. Returns as ekep_update. */
int ekep_update_opts(ekep *ep, const ekep_rect *area, int wfid, int opts);
/* ekep_update of the whole logical screen (the panel divided by the scale, turned by the rotation).
 * Needs: ep non-NULL; wfid >= 0; a scale other than 0 on both axes. Returns as ekep_update. */
int ekep_update_screen(ekep *ep, int wfid);
/* ekep_update of area; dosync asks for a synchronous update, which the built-in driver does not offer.
 * Needs: ep and area non-NULL; wfid >= 0; a scale other than 0 on both axes. Returns as ekep_update. */
int ekep_update_screen_new(ekep *ep, int wfid, const ekep_rect *area, int dosync);
/* Waits until the panel's power is in state, when the driver can tell (the built-in one cannot).
 * Needs: ep non-NULL. Returns 0 at once without such a driver, otherwise the driver's 0 or -1. */
int ekep_wait_power(ekep *ep, int state);

#ifdef __cplusplus
}
#endif

#endif
