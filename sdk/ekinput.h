/* Input events from a Linux event device: a point per synchronisation report, or a key press or release.
 * Devices are opened by path or found by a regular expression on their names; points can be rotated; a
 * blocking read can wake up periodically or after a time-out and be aborted through a callback. */
#ifndef EKSDK_EKINPUT_H
#define EKSDK_EKINPUT_H

#include <linux/input.h>
#include <stdint.h>
#include <sys/select.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ekinput_point {
    struct timeval time; /* of the event that closed the sample */
    int32_t x;
    int32_t y;
    int32_t p;      /* pressure */
    int32_t on;     /* touching */
    int32_t btn;    /* first button */
    int32_t rubber; /* eraser tool */
} ekinput_point;

typedef struct ekinput_key {
    struct timeval time;
    unsigned code;
    int on; /* 1 pressed, 0 released */
} ekinput_key;

/* Lists of devices end with an entry whose device is NULL. */
typedef struct ekinput_dev_name {
    char *device;
    char *name;
} ekinput_dev_name;

enum ekinput_capability {
    EKINPUT_CAP_BUTTONS = 0,
    EKINPUT_CAP_SYNC = 1,
    EKINPUT_CAP_ABS_COORD = 2,
    EKINPUT_CAP_REL_COORD = 3,
    _EKINPUT_CAP_MAX_ = 4,
};

enum ekinput_opt {
    EKINPUT_OPT_USE_REL_COORDS = 0,
    EKINPUT_OPT_ACCEPT_SIGNALS = 1,
    EKINPUT_OPT_ROTATION_ANGLE = 2,
};

/* Non-zero: stop the read. */
typedef int (*ekinput_abort_cb_t)(void);

typedef struct ekinput_axis {
    struct input_absinfo abs;
    int32_t res; /* maximum - minimum, 0 when the device has no such axis */
} ekinput_axis;

typedef struct ekinput {
    int fd;
    fd_set fds;
    char name[64];
    char *dev;
    struct input_id id;
    unsigned long bits; /* event types */
    ekinput_axis x;
    ekinput_axis y;
    ekinput_axis p;
    struct {
        unsigned rel_coord : 1;
        unsigned abs_coord : 1;
        unsigned use_rel_coords : 1;
        unsigned data_received : 1; /* since the last report */
        unsigned log_all : 1;
        unsigned accept_signals : 1;
        unsigned timeout : 1; /* armed */
    } flags;
    int angle; /* 0, 90, 180 or 270 */
    ekinput_point previous;
    ekinput_abort_cb_t abort_cb;
    struct timeval poll_timeout; /* both 0: wait without limit */
} ekinput;

/* Linux key names indexed by key code; NULL for codes without a name. */
extern const char *const ekinput_key_names[];
extern const unsigned ekinput_n_key_names;

ekinput *ekinput_init(const char *path);
/* Opens the first device in input_dir (NULL: "/dev/input") whose name matches the basic regular expression. */
ekinput *ekinput_init_from_name(const char *regex, const char *input_dir);
/* The devices "event*" of input_dir (NULL: "/dev/input") that open; the working directory becomes
 * input_dir. */
ekinput_dev_name *ekinput_get_device_names(const char *input_dir);
void ekinput_free_device_names(ekinput_dev_name *list);
ekinput_dev_name *ekinput_search_device(ekinput_dev_name *list, const char *regex);
void ekinput_free(ekinput *in);

/* The code whose name this is, 0 when none. */
unsigned ekinput_get_key_code(const char *name);

void ekinput_log_info(const ekinput *in);
/* On: a line per raw event. */
void ekinput_set_full_log(ekinput *in, int on);
const char *ekinput_get_dev(const ekinput *in);
const char *ekinput_get_name(const ekinput *in);
int ekinput_get_capability(const ekinput *in, enum ekinput_capability cap);
/* Axis ranges, x and y exchanged at 90 and 270 degrees. */
int ekinput_get_xres(const ekinput *in);
int ekinput_get_yres(const ekinput *in);
int ekinput_get_pres(const ekinput *in);

void ekinput_set_abort_cb(ekinput *in, ekinput_abort_cb_t cb);
/* Wake up after this long without events to ask the abort callback. */
void ekinput_set_poll_us(ekinput *in, unsigned long us);
/* The same, and ekinput_is_timeout reports 1 once it passed without events (later waits have no limit). */
void ekinput_set_timeout_us(ekinput *in, unsigned long us);
int ekinput_is_timeout(const ekinput *in);

/* 0 or the negative error number. */
int ekinput_grab(ekinput *in, int grab);
int ekinput_get_opt(const ekinput *in, enum ekinput_opt opt);
void ekinput_set_opt(ekinput *in, enum ekinput_opt opt, int value);

/* 0 with a sample (or when the abort callback stopped the read), -1 on errors. The point is updated in place:
 * fields no event reports keep what the caller left in them. */
int ekinput_read_point(ekinput *in, ekinput_point *point);
int ekinput_read_key(ekinput *in, ekinput_key *key);

#ifdef __cplusplus
}
#endif

#endif
