/* Input events from a Linux event device: a point per synchronisation report, or a key press or release.
 * Devices are opened by path or found by a regular expression on their names; points can be rotated; a
 * blocking read can wake up periodically or after a time-out and be aborted through a callback.
 * "Needs:" in a function's comment lists the preconditions it checks with assertions, which stop the process
 * in every build. */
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

/* Opens the event device path (through the device root) and reads its name, id, event types and the ranges
 * of its x, y and pressure axes. Angle 0, relative moves and signals ignored, no callback, no time-out.
 * Needs: path non-NULL. Returns the handle (release it with ekinput_free), or NULL after a message when the
 * device cannot be opened or queried, or memory runs out. */
ekinput *ekinput_init(const char *path);
/* Opens the first device of ekinput_get_device_names(input_dir) whose name matches the basic regular
 * expression regex. Needs: regex non-NULL. Returns the handle, or NULL after a message when the directory
 * cannot be listed, the expression does not compile, no name matches or the device does not open. */
ekinput *ekinput_init_from_name(const char *regex, const char *input_dir);
/* Lists the devices "event*" of input_dir (NULL: "/dev/input") that open, in number order (event10 after
 * event9), as paths "input_dir/eventN" with their names; the working directory becomes input_dir. Returns
 * the list (release it with ekinput_free_device_names; empty when no device opens), or NULL when the
 * directory cannot be entered or scanned (with a message) or memory for the list runs out. */
ekinput_dev_name *ekinput_get_device_names(const char *input_dir);
/* Releases a list of ekinput_get_device_names; NULL does nothing. */
void ekinput_free_device_names(ekinput_dev_name *list);
/* The first entry of list whose name matches the basic regular expression regex. Needs: list and regex
 * non-NULL. Returns the entry (it belongs to the list), or NULL when none matches or the expression does not
 * compile (with the compiler's message). */
ekinput_dev_name *ekinput_search_device(ekinput_dev_name *list, const char *regex);
/* Closes the device and releases the handle. Needs: in non-NULL. */
void ekinput_free(ekinput *in);

/* The key code whose Linux name this is ("KEY_POWER"). Needs: name non-NULL. Returns the code, or 0 when no
 * key has that name. */
unsigned ekinput_get_key_code(const char *name);

/* Logs the name, axis ranges, angle and event types. Needs: in non-NULL. */
void ekinput_log_info(const ekinput *in);
/* On (non-zero): a line per raw event read. Needs: in non-NULL. */
void ekinput_set_full_log(ekinput *in, int on);
/* The path given to ekinput_init. Needs: in non-NULL. The text belongs to the handle. */
const char *ekinput_get_dev(const ekinput *in);
/* The device's name as it reports it. Needs: in non-NULL. The text belongs to the handle. */
const char *ekinput_get_name(const ekinput *in);
/* 1 when the device reports the event type of cap, 0 otherwise. Needs: in non-NULL; cap an
 * ekinput_capability below _EKINPUT_CAP_MAX_. */
int ekinput_get_capability(const ekinput *in, enum ekinput_capability cap);
/* Axis ranges (maximum - minimum, 0 for a missing axis), x and y exchanged at 90 and 270 degrees.
 * Needs: in non-NULL. */
int ekinput_get_xres(const ekinput *in);
int ekinput_get_yres(const ekinput *in);
/* The pressure axis's range, 0 when the device has none. Needs: in non-NULL. */
int ekinput_get_pres(const ekinput *in);

/* The callback that the reads ask, at each wake-up (and, with EKINPUT_OPT_ACCEPT_SIGNALS, after each signal),
 * whether to stop; NULL: never stop. Needs: in non-NULL. */
void ekinput_set_abort_cb(ekinput *in, ekinput_abort_cb_t cb);
/* Reads wake up after us microseconds without events to ask the abort callback, and wait again; 0: wait
 * without limit. Needs: in non-NULL. */
void ekinput_set_poll_us(ekinput *in, unsigned long us);
/* The same, and arms a time-out: when the next wait passes us without events, the abort callback is asked
 * and later waits have no limit; an event first disarms it (us then stays the poll interval).
 * Needs: in non-NULL. */
void ekinput_set_timeout_us(ekinput *in, unsigned long us);
/* 1 from ekinput_set_timeout_us until a wait ends otherwise than by the time-out passing, 0 after: 1 after a
 * read that the abort callback stopped tells that the time-out passed. Needs: in non-NULL. */
int ekinput_is_timeout(const ekinput *in);

/* Takes (grab non-zero) or gives back exclusive use of the device. Needs: in non-NULL. Returns 0, or the
 * negative error number after a message. */
int ekinput_grab(ekinput *in, int grab);
/* The option's value: 0 or 1, or the angle for EKINPUT_OPT_ROTATION_ANGLE. Needs: in non-NULL; opt an
 * ekinput_opt. */
int ekinput_get_opt(const ekinput *in, enum ekinput_opt opt);
/* Sets an option: EKINPUT_OPT_USE_REL_COORDS (points from relative moves, absolute events ignored; the other
 * way round when 0), EKINPUT_OPT_ACCEPT_SIGNALS (a signal wakes a read up like a time-out instead of failing
 * it), EKINPUT_OPT_ROTATION_ANGLE (a multiple of 90, reduced into 0 to 359; other angles are ignored).
 * Needs: in non-NULL; opt an ekinput_opt. */
void ekinput_set_opt(ekinput *in, enum ekinput_opt opt, int value);

/* Blocks until a synchronisation report closes a sample that changed something, or the abort callback
 * stops the read. The point is updated in place: fields no event reports keep what the caller left in them,
 * a negative x, y or pressure takes the previous sample's, and x and y are turned by the angle.
 * Needs: in and point non-NULL. Returns 0 with a sample (or when the abort callback stopped the read), -1
 * when the wait or the read fails (a signal fails it too unless signals are accepted). */
int ekinput_read_point(ekinput *in, ekinput_point *point);
/* Blocks until a synchronisation report follows a key event, and stores the last key's code, state and the
 * report's time in *key. Needs: in and key non-NULL. Returns as ekinput_read_point. */
int ekinput_read_key(ekinput *in, ekinput_key *key);

#ifdef __cplusplus
}
#endif

#endif
