/* E-paper display controller: opens the EPDC framebuffer, looks waveforms up by name and sends updates for
 * rectangles given in the caller's rotated and scaled coordinates. */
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

/* dev NULL: "/dev/fb0". The mode is always "imx". config_file NULL: the SDK's default file. */
ekep *ekep_init(const char *dev, const char *mode, const char *config_file);
void ekep_free(ekep *ep);

const char *ekep_get_mode(const ekep *ep);
const char *ekep_get_description(const ekep *ep);
const char *ekep_get_dev(const ekep *ep);
void ekep_log_info(ekep *ep);

int ekep_get_waveform_info(const ekep *ep, int n, ekep_waveform_info *info);
/* Waveform id by "type/palette/opt"; a name that matches nothing gives 0, the first waveform. */
int ekep_get_wfid(const ekep *ep, const char *path);
int ekep_get_wfid_split(const ekep *ep, const char *type, const char *palette, const char *opt);

void ekep_set_rotation(ekep *ep, int angle);
int ekep_get_rotation(const ekep *ep);
void ekep_set_scale(ekep *ep, int xs, int ys);
void ekep_get_scale(const ekep *ep, int *xs, int *ys);

void ekep_set_opt(ekep *ep, unsigned opts, int en);
int ekep_get_opt(const ekep *ep, unsigned opts);
int ekep_set_hw_opt(ekep *ep, enum ekep_hw_opt id, int value);
int ekep_get_hw_opt(ekep *ep, enum ekep_hw_opt id, int *value);

/* Updates return 0 on success (and for invalid areas, which are skipped with a warning), -1 on errors. */
int ekep_update(ekep *ep, const ekep_rect *area, int wfid);
int ekep_update_opts(ekep *ep, const ekep_rect *area, int wfid, int opts);
int ekep_update_screen(ekep *ep, int wfid);
int ekep_update_screen_new(ekep *ep, int wfid, const ekep_rect *area, int dosync);
int ekep_wait_power(ekep *ep, int state);

#ifdef __cplusplus
}
#endif

#endif
