/* Broken preconditions stop the process in every build, release builds included. */
#undef NDEBUG
#include <assert.h>

#include "ekinput.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "devroot.h"

#define EK_LOG_TAG "ekinput"
#include "eklog.h"
#include "eksdk_private.h"

namespace {

// Used when the caller passes no directory of its own.
const char *const default_input_dir = "/dev/input";

/* Opens without waiting for a writer: an emulated node is a FIFO, and a device that nobody feeds must not
 * block enumeration. Reads block again once the device is open. */
int open_device(const char *path)
{
    char *mapped = devroot_path_dup(path);
    if (!mapped) {
        errno = ENOMEM;
        return -1;
    }
    const int fd = open(mapped, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Kept because free may change errno, which ekinput_init prints when opening fails.
    const int err = errno;
    free(mapped);
    if (fd < 0) {
        errno = err;
        return -1;
    }
    // Clears just the non-blocking flag and keeps the others. If the flags cannot be read, the
    // descriptor is returned as it is.
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// An axis the device does not have fails the query and is left all zero, which set_range turns
// into a resolution of 0.
void read_axis(int fd, int code, ekinput_axis *axis)
{
    memset(axis, 0, sizeof *axis);
    if (ioctl(fd, EVIOCGABS(code), &axis->abs) < 0)
        memset(&axis->abs, 0, sizeof axis->abs);
}

void set_range(ekinput_axis *axis)
{
    // The subtraction is done in 64 bits since a negative minimum could overflow 32. A range of 0
    // to 4095 gives 4095, the largest offset and not the number of steps.
    axis->res = ek_saturate(int64_t{axis->abs.maximum} - axis->abs.minimum);
}

/* The event-type queries; 0, or -1 after the line of the first that failed. */
int query_device(ekinput *in)
{
    // Clearing the buffer and offering one byte less than its size keeps the name terminated even
    // when the device fills all of the space.
    memset(in->name, 0, sizeof in->name);
    if (ioctl(in->fd, EVIOCGNAME(sizeof in->name - 1), in->name) < 0) {
        in->name[0] = '\0';
        EK_LOG("failed to get the event device name\n");
        return -1;
    }
    if (ioctl(in->fd, EVIOCGID, &in->id) < 0) {
        EK_LOG("failed to get the input id\n");
        return -1;
    }
    // Event type 0 asks for the mask of supported types; has_type later tests one bit of it for
    // each type.
    if (ioctl(in->fd, EVIOCGBIT(0, sizeof in->bits), &in->bits) < 0) {
        EK_LOG("failed to get the event bitmasks\n");
        return -1;
    }
    return 0;
}

int has_type(const ekinput *in, int type)
{
    return (in->bits >> type) & 1;
}

// Keeps apart the outcomes next_event treats differently: a time-out or an accepted signal may be
// waited out, a failure may not.
enum wait_result { WAIT_READ_FAILED, WAIT_FAILED, WAIT_INTERRUPTED, WAIT_TIMEOUT, WAIT_EVENT };

/* Waits for one event. */
wait_result wait_event(ekinput *in, struct input_event *ev)
{
    // select overwrites the set and, on Linux, the time left, so the set is rebuilt and the time
    // copied for each wait.
    FD_ZERO(&in->fds);
    FD_SET(in->fd, &in->fds);
    struct timeval tv = in->poll_timeout;
    // A zero time means waiting without limit; passing it to select as it stands would return
    // immediately instead.
    const int limited = tv.tv_sec != 0 || tv.tv_usec != 0;
    const int r = select(in->fd + 1, &in->fds, NULL, NULL, limited ? &tv : NULL);
    // The flag stays 1 here, so an abort callback that ends the read lets the caller learn of the
    // time-out from ekinput_is_timeout.
    if (r == 0 && in->flags.timeout) {
        /* The time-out passed: report it and wait without limit from now on. */
        in->poll_timeout.tv_sec = 0;
        in->poll_timeout.tv_usec = 0;
        return WAIT_TIMEOUT;
    }
    // Any other outcome ends the single time-out. The period itself stays and from then on works
    // as a polling interval.
    in->flags.timeout = 0;
    if (r == 0)
        return WAIT_TIMEOUT;
    if (r < 0)
        return errno == EINTR ? WAIT_INTERRUPTED : WAIT_FAILED;
    // A partial event cannot be used, so a short read counts as a failure.
    if (read(in->fd, ev, sizeof *ev) != static_cast<ssize_t>(sizeof *ev)) {
        EK_LOG("failed to read input event\n");
        return WAIT_READ_FAILED;
    }
    if (in->flags.log_all)
        EK_LOG("ev: %02X, %04X, %i\n", ev->type, ev->code, ev->value);
    return WAIT_EVENT;
}

/* 1 with an event, 0 when the abort callback stopped the read, -1 on errors. */
int next_event(ekinput *in, struct input_event *ev)
{
    // Repeats the wait until there is an event or a reason to stop. The abort callback is asked
    // only after a time-out or an accepted signal, so without a poll time or signals it never gets
    // a chance to run.
    for (;;) {
        const wait_result r = wait_event(in, ev);
        if (r == WAIT_EVENT)
            return 1;
        /* Only an interrupted wait is a signal; other failures would repeat for ever. */
        if (r == WAIT_TIMEOUT || (r == WAIT_INTERRUPTED && in->flags.accept_signals)) {
            if (in->abort_cb && in->abort_cb())
                return 0;
            continue;
        }
        return -1;
    }
}

// Key repeats arrive with the value 2 and count as pressed.
int key_value(const struct input_event &ev)
{
    return ev.value != 0 ? 1 : 0;
}

/* Adds a relative move to the previous coordinate, kept inside the axis. On an axis without a maximum the sum
 * saturates at the integer limit instead of wrapping round. */
int32_t move(int32_t previous, int32_t delta, const ekinput_axis &axis)
{
    // With a range of 0 to 104, 100 plus 7 gives 104 and 5 minus 10 gives 0. A maximum of 0 stands
    // for no upper limit, while the minimum is applied regardless.
    int32_t v = ek_saturate(int64_t{previous} + delta);
    if (v < axis.abs.minimum)
        v = axis.abs.minimum;
    if (axis.abs.maximum != 0 && v > axis.abs.maximum)
        v = axis.abs.maximum;
    return v;
}

/* Applies one event to the point; 1 when it closes the sample. */
int apply_event(ekinput *in, ekinput_point *pt, const struct input_event &ev)
{
    switch (ev.type) {
    case EV_SYN:
        switch (ev.code) {
        // A report closes the sample only when something was stored since the last one, so reports
        // that follow ignored events are passed over.
        case SYN_REPORT: return in->flags.data_received ? 1 : 0;
        case SYN_CONFIG: EK_LOG("SYN_CONFIG\n"); break;
        case SYN_MT_REPORT: EK_LOG("SYN_MT_REPORT\n"); break;
        default: EK_LOG("Unexpected synchro event\n"); break;
        }
        return 0;
    case EV_KEY:
        switch (ev.code) {
        case BTN_TOOL_RUBBER: pt->rubber = key_value(ev); break;
        case BTN_TOUCH: pt->on = key_value(ev); break;
        case BTN_0: pt->btn = key_value(ev); break;
        // Other keys leave data_received alone and so cannot complete a point by themselves.
        default: return 0;
        }
        break;
    case EV_REL:
        if (!in->flags.use_rel_coords)
            return 0;
        switch (ev.code) {
        // The base is the last finished sample, which is kept unrotated; pt may still hold rotated
        // values from an earlier read.
        case REL_X: pt->x = move(in->previous.x, ev.value, in->x); break;
        case REL_Y:
            puts("GOT REL Y");
            pt->y = move(in->previous.y, ev.value, in->y);
            break;
        default: EK_LOG("unexpected REL event: %02X %02X\n", ev.code, ev.value); return 0;
        }
        break;
    case EV_ABS:
        // A device can report both kinds of movement; only the kind chosen by use_rel_coords is
        // taken.
        if (in->flags.use_rel_coords)
            return 0;
        switch (ev.code) {
        case ABS_X: pt->x = ev.value; break;
        case ABS_Y: pt->y = ev.value; break;
        case ABS_PRESSURE: pt->p = ev.value; break;
        default: EK_LOG("unexpected absolute event %d\n", ev.code); return 0;
        }
        break;
    default:
        EK_LOG("UNEXPECTED EVENT: type=0x%04X, code=0x%04X, value=0x%08X\n", ev.type, ev.code,
               static_cast<unsigned>(ev.value));
        return 0;
    }
    // Reached only by events that changed the point; it lets the next SYN_REPORT finish the
    // sample.
    in->flags.data_received = 1;
    return 0;
}

// Turns a finished point within the axis ranges. With x.res 1000 and y.res 800, (200, 100) becomes
// (100, 800) at 90 degrees, (800, 700) at 180 and (700, 200) at 270.
void rotate(const ekinput *in, ekinput_point *pt)
{
    // Both old values are copied first because each assignment overwrites one that the other may
    // need.
    const int32_t x = pt->x;
    const int32_t y = pt->y;
    switch (in->angle) {
    case 90: pt->x = y; pt->y = ek_saturate(int64_t{in->x.res} - x); break;
    case 180: pt->x = ek_saturate(int64_t{in->x.res} - x); pt->y = ek_saturate(int64_t{in->y.res} - y); break;
    case 270: pt->x = ek_saturate(int64_t{in->y.res} - y); pt->y = x; break;
    default: break;
    }
}

} // namespace

// Opens and queries the device and returns an object to be released with ekinput_free, or NULL.
// The path is copied, so the caller keeps its own string.
ekinput *ekinput_init(const char *path)
{
    assert(path);
    ekinput *in = static_cast<ekinput *>(calloc(1, sizeof *in));
    if (!in)
        return NULL;
    in->fd = open_device(path);
    // A failure is only noted here, so that one block below releases whatever was obtained.
    int failed = 0;
    if (in->fd < 0) {
        EK_LOG("failed to open event device (%s): %s\n", path, strerror(errno));
        failed = 1;
    } else {
        failed = query_device(in) != 0;
    }
    in->dev = strdup(path);
    if (in->fd >= 0) {
        read_axis(in->fd, ABS_X, &in->x);
        read_axis(in->fd, ABS_Y, &in->y);
        read_axis(in->fd, ABS_PRESSURE, &in->p);
    }
    if (failed || !in->dev) {
        EK_LOG("failed to initialise event device\n");
        if (in->fd >= 0)
            close(in->fd);
        free(in->dev);
        free(in);
        return NULL;
    }
    // Must follow the axis and mask queries, since the ranges and the coordinate flags are
    // computed from them.
    ekinput_setup(in);
    return in;
}

// Puts the settings back to their defaults: no rotation, no callback, no time limit and all
// options off. The descriptor, the names and the axis data stay, so it can also be called on an
// open device.
void ekinput_setup(ekinput *in)
{
    assert(in);
    set_range(&in->x);
    set_range(&in->y);
    set_range(&in->p);
    in->angle = 0;
    in->abort_cb = NULL;
    in->poll_timeout.tv_sec = 0;
    in->poll_timeout.tv_usec = 0;
    memset(&in->flags, 0, sizeof in->flags);
    in->flags.abs_coord = has_type(in, EV_ABS);
    in->flags.rel_coord = has_type(in, EV_REL);
    // -1 marks values not seen yet. ekinput_read_point hands it on for an axis that has never
    // reported.
    in->previous.x = in->previous.y = in->previous.p = -1;
    in->previous.on = in->previous.btn = in->previous.rubber = -1;
}

void ekinput_free(ekinput *in)
{
    assert(in);
    close(in->fd);
    free(in->dev);
    free(in);
}

// Accepts names such as event3 and leaves out others in the directory, such as mouse0 or the by-id
// folder.
static int is_event_node(const struct dirent *entry)
{
    return strncmp(entry->d_name, "event", 5) == 0;
}

// Lists the devices that can be opened, as an array ended by an entry whose device is NULL. NULL
// means the directory could not be read or the array not allocated; a directory without usable
// devices gives an empty list. Release it with ekinput_free_device_names.
ekinput_dev_name *ekinput_get_device_names(const char *input_dir)
{
    const char *dir = input_dir ? input_dir : default_input_dir;
    char *mapped = devroot_path_dup(dir);
    // This changes the working directory of the whole process, and it stays changed after the
    // call.
    const int changed = mapped ? chdir(mapped) : -1;
    free(mapped);
    if (changed != 0) {
        EK_LOG("failed to change to %s\n", dir);
        return NULL;
    }
    struct dirent **entries = NULL;
    /* Number order, so that event10 follows event9. */
    const int n = scandir(".", &entries, is_event_node, versionsort);
    if (n < 0) {
        EK_LOG("failed to scan the input directory (%s)\n", dir);
        return NULL;
    }
    // The additional zeroed element is the end mark, even if every node opens.
    ekinput_dev_name *list = static_cast<ekinput_dev_name *>(calloc(n + 1, sizeof *list));
    int count = 0;
    for (int i = 0; i < n; i++) {
        // The loop runs without a list too, because scandir's entries still have to be freed one
        // by one.
        if (list) {
            // The 2 covers the slash and the terminator: "/dev/input" and "event3" need 10 + 6 + 2
            // = 18 bytes.
            const size_t len = strlen(dir) + strlen(entries[i]->d_name) + 2;
            char *path = static_cast<char *>(malloc(len));
            // Each node is opened just long enough to read its name. One that cannot be opened or
            // queried is left out, and count does not advance, so the list has no gaps.
            ekinput *in = path ? (snprintf(path, len, "%s/%s", dir, entries[i]->d_name), ekinput_init(path)) : NULL;
            if (in) {
                // The list takes over path here; only a path that was not listed is freed in the
                // other branch.
                list[count].device = path;
                list[count].name = strdup(in->name);
                count++;
                ekinput_free(in);
            } else {
                free(path);
            }
        }
        free(entries[i]);
    }
    free(entries);
    return list;
}

void ekinput_free_device_names(ekinput_dev_name *list)
{
    if (!list)
        return;
    for (ekinput_dev_name *e = list; e->device; e++) {
        free(e->device);
        free(e->name);
    }
    free(list);
}

// Returns the first entry whose name matches, in list order, or NULL. The result points into the
// list and is valid only until the list is freed.
ekinput_dev_name *ekinput_search_device(ekinput_dev_name *list, const char *regex)
{
    assert(list);
    assert(regex);
    regex_t re;
    // Without REG_EXTENDED this is POSIX basic syntax, and an unanchored pattern may match
    // anywhere in the name.
    const int err = regcomp(&re, regex, REG_NOSUB);
    if (err != 0) {
        char text[256];
        regerror(err, &re, text, sizeof text);
        EK_LOG("regcomp failed: %s\n", text);
        return NULL;
    }
    ekinput_dev_name *found = NULL;
    for (ekinput_dev_name *e = list; e->device && !found; e++)
        if (e->name && regexec(&re, e->name, 0, NULL, 0) == 0)
            found = e;
    regfree(&re);
    return found;
}

// Enumerates, picks the first match and opens it again, since enumeration closed it.
ekinput *ekinput_init_from_name(const char *regex, const char *input_dir)
{
    assert(regex);
    ekinput_dev_name *list = ekinput_get_device_names(input_dir);
    if (!list) {
        EK_LOG("failed to enumerate devices\n");
        return NULL;
    }
    ekinput_dev_name *entry = ekinput_search_device(list, regex);
    ekinput *in = NULL;
    if (!entry)
        EK_LOG("failed to find device by name: %s\n", regex);
    else
        in = ekinput_init(entry->device);
    // Comes after the opening because entry points into this list.
    ekinput_free_device_names(list);
    return in;
}

// A linear search that skips codes without a name. 0 is the answer for an unknown name, so it
// cannot be told from code 0.
unsigned ekinput_get_key_code(const char *name)
{
    assert(name);
    for (unsigned code = 0; code < ekinput_n_key_names; code++)
        if (ekinput_key_names[code] && strcmp(ekinput_key_names[code], name) == 0)
            return code;
    return 0;
}

void ekinput_log_info(const ekinput *in)
{
    assert(in);
    EK_LOG("-- input event info --\n");
    EK_LOG(". device name      : %s\n", in->name);
    EK_LOG(". resolution       : %i x %i\n", in->x.res, in->y.res);
    EK_LOG(". pressure res.    : %i\n", in->p.res);
    EK_LOG(". rotation angle   : %d\n", in->angle);
    EK_LOG(". has buttons      : %s\n", has_type(in, EV_KEY) ? "yes" : "no");
    EK_LOG(". has abs. coords. : %s\n", has_type(in, EV_ABS) ? "yes" : "no");
    EK_LOG(". has rel. coords. : %s\n", has_type(in, EV_REL) ? "yes" : "no");
}

void ekinput_set_full_log(ekinput *in, int on)
{
    assert(in);
    in->flags.log_all = on ? 1 : 0;
}

const char *ekinput_get_dev(const ekinput *in)
{
    assert(in);
    return in->dev;
}

const char *ekinput_get_name(const ekinput *in)
{
    assert(in);
    return in->name;
}

int ekinput_get_capability(const ekinput *in, enum ekinput_capability cap)
{
    assert(in);
    assert(cap >= 0 && cap < _EKINPUT_CAP_MAX_);
    // Indexed by the capability, so the order must follow enum ekinput_capability.
    static const int types[_EKINPUT_CAP_MAX_] = {EV_KEY, EV_SYN, EV_ABS, EV_REL};
    return has_type(in, types[cap]);
}

// Swaps the axes at 90 and 270 degrees to match rotate: at 90 the reported x is the device's y and
// runs up to y.res.
int ekinput_get_xres(const ekinput *in)
{
    assert(in);
    return (in->angle == 90 || in->angle == 270) ? in->y.res : in->x.res;
}

int ekinput_get_yres(const ekinput *in)
{
    assert(in);
    return (in->angle == 90 || in->angle == 270) ? in->x.res : in->y.res;
}

int ekinput_get_pres(const ekinput *in)
{
    assert(in);
    return in->p.res;
}

void ekinput_set_abort_cb(ekinput *in, ekinput_abort_cb_t cb)
{
    assert(in);
    in->abort_cb = cb;
}

// Sets how long a wait lasts before the abort callback is asked; 2500000 becomes 2 s and 500000
// us. 0 removes the limit.
void ekinput_set_poll_us(ekinput *in, unsigned long us)
{
    assert(in);
    in->poll_timeout.tv_sec = static_cast<time_t>(us / 1000000);
    in->poll_timeout.tv_usec = static_cast<suseconds_t>(us % 1000000);
}

// Uses the same period as polling, but marked as a single time-out: once it has passed, wait_event
// clears the period.
void ekinput_set_timeout_us(ekinput *in, unsigned long us)
{
    ekinput_set_poll_us(in, us);
    in->flags.timeout = 1;
}

// Also 1 while the time-out is armed but has not passed, so the answer is meaningful only after a
// read has ended.
int ekinput_is_timeout(const ekinput *in)
{
    assert(in);
    return in->flags.timeout;
}

int ekinput_grab(ekinput *in, int grab)
{
    assert(in);
    // EVIOCGRAB takes the number itself as its argument, not a pointer to it.
    if (ioctl(in->fd, EVIOCGRAB, static_cast<intptr_t>(grab ? 1 : 0)) == 0)
        return 0;
    // Saved before logging so that the negated code returned is that of the ioctl.
    const int err = errno;
    EK_LOG("failed to %sgrab event device: %s\n", grab ? "" : "un-", strerror(err));
    return -err;
}

int ekinput_get_opt(const ekinput *in, enum ekinput_opt opt)
{
    assert(in);
    switch (opt) {
    case EKINPUT_OPT_USE_REL_COORDS: return in->flags.use_rel_coords;
    case EKINPUT_OPT_ACCEPT_SIGNALS: return in->flags.accept_signals;
    case EKINPUT_OPT_ROTATION_ANGLE: return in->angle;
    }
    assert(!"invalid ekinput option");
    return -1;
}

void ekinput_set_opt(ekinput *in, enum ekinput_opt opt, int value)
{
    assert(in);
    switch (opt) {
    case EKINPUT_OPT_USE_REL_COORDS: in->flags.use_rel_coords = value ? 1 : 0; return;
    case EKINPUT_OPT_ACCEPT_SIGNALS: in->flags.accept_signals = value ? 1 : 0; return;
    case EKINPUT_OPT_ROTATION_ANGLE:
        // An angle that is not a multiple of 90 is ignored and the old one kept, so rotate sees
        // only its four cases. -90 is stored as 270.
        if (value % 90 != 0)
            return;
        value %= 360;
        in->angle = value < 0 ? value + 360 : value;
        return;
    }
    assert(!"invalid ekinput option");
}

// Collects events until a report completes a sample, then fills gaps and rotates. Returns 0 for a
// sample and also when the abort callback stopped the wait, -1 on errors. Set x, y and p to
// negative values before the call: an axis that reports nothing keeps what the caller passed, and
// only negative values are replaced from the previous sample.
int ekinput_read_point(ekinput *in, ekinput_point *point)
{
    assert(in);
    assert(point);
    if (in->x.res == 0 && in->y.res == 0 && in->p.res == 0)
        EK_LOG("Warning: input device has no axis\n");
    struct input_event ev;
    for (;;) {
        const int r = next_event(in, &ev);
        if (r <= 0)
            return r;
        if (apply_event(in, point, ev))
            break;
    }
    in->flags.data_received = 0;
    // ev is the closing SYN_REPORT here, so the point carries the time of the report.
    point->time.tv_sec = ev.input_event_sec;
    point->time.tv_usec = ev.input_event_usec;
    if (point->x < 0)
        point->x = in->previous.x;
    if (point->y < 0)
        point->y = in->previous.y;
    if (point->p < 0)
        point->p = in->previous.p;
    // Stored before rotating: previous must stay in device coordinates, or the next relative move
    // or filled gap would be rotated twice.
    in->previous = *point;
    rotate(in, point);
    return 0;
}

// Returns one key change once its closing synchronisation arrives. If several keys change within
// one report, the last one is returned. As with points, 0 also means that the abort callback
// stopped the wait.
int ekinput_read_key(ekinput *in, ekinput_key *key)
{
    assert(in);
    assert(key);
    int seen = 0;
    for (;;) {
        struct input_event ev;
        const int r = next_event(in, &ev);
        if (r <= 0)
            return r;
        if (ev.type == EV_KEY) {
            key->code = ev.code;
            key->on = ev.value != 0;
            seen = 1;
        } else if (ev.type == EV_SYN) {
            // A synchronisation with no key event before it belongs to other input and is skipped.
            if (seen) {
                key->time.tv_sec = ev.input_event_sec;
                key->time.tv_usec = ev.input_event_usec;
                return 0;
            }
        } else if (ev.type != EV_MSC) {
            EK_LOG("UNEXPECTED EVENT:type=0x%04X, code=0x%04X, value=0x%08X\n", ev.type, ev.code,
                   static_cast<unsigned>(ev.value));
        }
    }
}
