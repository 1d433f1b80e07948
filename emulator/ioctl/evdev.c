/* Input devices: the EVIOC* requests answered from .emulator/input/<node>.desc. The events themselves are
 * native input_event records that a feeder writes into the node's FIFO; they need no help from here. */
#include "emu.h"

#include <errno.h>
#include <linux/input.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

/* Answers evdev requests from a text description of the device, parsed afresh into a struct on the
   stack for each request, so an edited description counts from the next call. A request first
   needs a readable description, then passes fault injection, and only then reaches the code that
   answers it. Capabilities come from the description, while current key, LED, sound and switch
   state is reported as all zero. The one thing kept between calls is the table of grabs, shared by
   the threads of the process under a lock and cleaned up when a descriptor is forgotten. */
#define LONGS(bits) (((bits) + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long)))

/* The has_ flags tell a line that is absent, answered with ENOENT for phys and uniq, from one that
   is present but empty, answered with an empty string. */
struct desc {
    char name[256], phys[256], uniq[256];
    int has_phys, has_uniq, has_abs;
    struct input_id id;
    /* One bit per event code, rounded up to whole longs: KEY_CNT is 768, which makes 12 longs
       where a long has 64 bits. */
    unsigned long ev[LONGS(EV_CNT)], key[LONGS(KEY_CNT)], rel[LONGS(REL_CNT)], abs[LONGS(ABS_CNT)],
        msc[LONGS(MSC_CNT)], led[LONGS(LED_CNT)], snd[LONGS(SND_CNT)], sw[LONGS(SW_CNT)], ff[LONGS(FF_CNT)],
        prop[LONGS(INPUT_PROP_CNT)];
    struct input_absinfo absinfo[ABS_CNT];
};

/* Codes outside 0..max are ignored, so a number in the description cannot write past the array.
   With 64-bit longs, code 330 sets bit 10 of element 5. */
static void set_bit(unsigned long *bits, long bit, long max)
{
    if (bit >= 0 && bit <= max)
        bits[bit / (8 * sizeof(long))] |= 1UL << (bit % (8 * sizeof(long)));
}

/* Unlike set_bit this checks no range; its callers pass constants that lie within the bitmap. */
static int has_bit(const unsigned long *bits, long bit)
{
    return (bits[bit / (8 * sizeof(long))] >> (bit % (8 * sizeof(long)))) & 1;
}

static int any_bit(const unsigned long *bits, size_t longs)
{
    for (size_t i = 0; i < longs; i++)
        if (bits[i])
            return 1;
    return 0;
}

/* Splits the words in place, so the caller's text is used up. Words that are neither a number nor
   a known event name are skipped. */
static void set_bits(unsigned long *bits, long max, char *words)
{
    char *save = NULL;
    for (char *w = strtok_r(words, " \t", &save); w; w = strtok_r(NULL, " \t", &save)) {
        long v;
        if (emu_parse_code(w, &v) == 0)
            set_bit(bits, v, max);
    }
}

/* Returns -1 only when the description cannot be read. An empty one still makes a device, which
   reports nothing but EV_SYN. */
static int load_desc(const struct emu_node *node, struct desc *d)
{
    memset(d, 0, sizeof *d);
    /* emu_identify gives the input kind only to paths that begin with dev/input/, so a slash is
       there to be found. */
    const char *base = strrchr(node->rel, '/') + 1;
    char path[PATH_MAX], file[PATH_MAX];
    snprintf(file, sizeof file, "input/%s.desc", base);
    emu_state_path(node, file, path);
    char text[8192];
    if (emu_read_text(path, text, sizeof text) < 0)
        return -1;

    char *save = NULL;
    /* set_bits runs its own strtok_r on the value inside this loop; the separate save pointers
       keep the two scans apart. */
    for (char *line = strtok_r(text, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
        char *eq = strchr(line, '=');
        /* Nothing is trimmed: a key must start in the first column and touch the equals sign, or
           it matches none of the names below. */
        if (!eq || line[0] == '#')
            continue;
        *eq = '\0';
        const char *key = line;
        char *value = eq + 1;
        if (strcmp(key, "name") == 0) {
            snprintf(d->name, sizeof d->name, "%s", value);
        } else if (strcmp(key, "phys") == 0) {
            snprintf(d->phys, sizeof d->phys, "%s", value);
            d->has_phys = 1;
        } else if (strcmp(key, "uniq") == 0) {
            snprintf(d->uniq, sizeof d->uniq, "%s", value);
            d->has_uniq = 1;
        } else if (strcmp(key, "id") == 0) {
            unsigned long v[4] = {0};
            char *p = value;
            /* Each strtoul moves p past the number it read, and fields that are not there become
               0: "0x18 0x1" gives bus 0x18, vendor 1, product 0 and version 0. */
            for (int i = 0; i < 4; i++)
                v[i] = strtoul(p, &p, 0);
            d->id = (struct input_id){(__u16)v[0], (__u16)v[1], (__u16)v[2], (__u16)v[3]};
        } else if (strcmp(key, "ev") == 0) {
            set_bits(d->ev, EV_MAX, value);
        } else if (strcmp(key, "key") == 0) {
            set_bits(d->key, KEY_MAX, value);
        } else if (strcmp(key, "rel") == 0) {
            set_bits(d->rel, REL_MAX, value);
        } else if (strcmp(key, "msc") == 0) {
            set_bits(d->msc, MSC_MAX, value);
        } else if (strcmp(key, "led") == 0) {
            set_bits(d->led, LED_MAX, value);
        } else if (strcmp(key, "sw") == 0) {
            set_bits(d->sw, SW_MAX, value);
        } else if (strcmp(key, "prop") == 0) {
            set_bits(d->prop, INPUT_PROP_MAX, value);
        } else if (strcmp(key, "abs") == 0) {
            char code[64];
            long v[5] = {0};
            long c;
            /* Code, minimum and maximum are required; fuzz, flat and resolution stay 0 when left
               out. "ABS_X 0 1871" converts three fields and is accepted, "ABS_X 0" is not. */
            if (sscanf(value, "%63s %ld %ld %ld %ld %ld", code, &v[0], &v[1], &v[2], &v[3], &v[4]) >= 3 &&
                emu_parse_code(code, &c) == 0 && c >= 0 && c <= ABS_MAX) {
                set_bit(d->abs, c, ABS_MAX);
                /* The leading 0 is the axis's current value, which the description cannot set. */
                d->absinfo[c] = (struct input_absinfo){0, (__s32)v[0], (__s32)v[1], (__s32)v[2], (__s32)v[3],
                                                       (__s32)v[4]};
            }
        }
    }
    /* A device with keys or axes reports those event types even when the ev line forgets one. */
    if (any_bit(d->key, LONGS(KEY_CNT)))
        set_bit(d->ev, EV_KEY, EV_MAX);
    if (any_bit(d->abs, LONGS(ABS_CNT)))
        set_bit(d->ev, EV_ABS, EV_MAX);
    if (any_bit(d->rel, LONGS(REL_CNT)))
        set_bit(d->ev, EV_REL, EV_MAX);
    set_bit(d->ev, EV_SYN, EV_MAX);
    d->has_abs = any_bit(d->abs, LONGS(ABS_CNT));
    return 0;
}

/* As the kernel does: as much of the bitmap as fits, and the number of bytes copied. */
static int bits_to_user(const unsigned long *bits, unsigned max, void *arg, unsigned size)
{
    /* The full length is in whole longs. For keys that is 96 bytes, so a caller with a 64-byte
       buffer gets the first 64 and the result 64. */
    unsigned len = (unsigned)(LONGS(max + 1) * sizeof(long));
    if (len > size)
        len = size;
    memcpy(arg, bits, len);
    return (int)len;
}

/* The result counts the terminating NUL. A string that does not fit is cut at size and then
   carries no NUL. */
static int str_to_user(const char *s, void *arg, unsigned size)
{
    unsigned len = (unsigned)strlen(s) + 1;
    if (len > size)
        len = size;
    memcpy(arg, s, len);
    return (int)len;
}

/* Serves the requests for current state: same lengths as bits_to_user, but nothing is pressed or
   lit. */
static int zeros_to_user(unsigned max, void *arg, unsigned size)
{
    unsigned len = (unsigned)(LONGS(max + 1) * sizeof(long));
    if (len > size)
        len = size;
    memset(arg, 0, len);
    return (int)len;
}

/* ---- grabs, per process: a second descriptor cannot grab a grabbed device; closing lets go ---- */

#define MAX_GRABS 32
static pthread_mutex_t grab_lock = PTHREAD_MUTEX_INITIALIZER;
/* The first grab_count entries are in use, in no fixed order, and are touched only under
   grab_lock. Device and inode identify the node, so two descriptors opened separately on it still
   meet here. */
static struct {
    int fd;
    dev_t dev;
    ino_t ino;
} grabs[MAX_GRABS];
static int grab_count;

static int same_file(int fd, dev_t dev, ino_t ino)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

/* Drops outdated entries for this node on the way to finding its holder, then takes or releases
   the grab. */
static int grab(int fd, int on)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    int err = 0;
    pthread_mutex_lock(&grab_lock);
    int found = -1;
    for (int i = 0; i < grab_count; i++) {
        if (grabs[i].dev != st.st_dev || grabs[i].ino != st.st_ino)
            continue;
        if (grabs[i].fd != fd && !same_file(grabs[i].fd, grabs[i].dev, grabs[i].ino)) {
            /* The last entry fills the gap, and stepping i back makes the loop look at it too.
               With three entries and i = 1, entry 2 moves to slot 1 and slot 1 is examined again. */
            grabs[i--] = grabs[--grab_count]; /* its descriptor now names another file */
            continue;
        }
        found = i;
    }
    if (on) {
        /* A second grab through the descriptor that already holds the device is refused as well. A
           full table gives the same EBUSY. */
        if (found >= 0 || grab_count == MAX_GRABS)
            err = EBUSY;
        else
            grabs[grab_count++] = (typeof(grabs[0])){fd, st.st_dev, st.st_ino};
        /* Marks the descriptor so that closing it leads to emu_evdev_forget. */
        if (!err)
            emu_track_fd(fd, EMU_FD_GRAB);
    } else {
        /* Only the descriptor that took the grab can release it. */
        if (found < 0 || grabs[found].fd != fd)
            err = EINVAL;
        else
            grabs[found] = grabs[--grab_count];
    }
    pthread_mutex_unlock(&grab_lock);
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

/* Goes by descriptor number alone, without looking at the file, because the number may soon stand
   for another one. */
void emu_evdev_forget(int fd)
{
    pthread_mutex_lock(&grab_lock);
    for (int i = 0; i < grab_count; i++)
        if (grabs[i].fd == fd)
            grabs[i--] = grabs[--grab_count];
    pthread_mutex_unlock(&grab_lock);
}

/* Gives the name that a line in the faults file must use. Requests of fixed size are compared
   whole; the others carry the caller's buffer size in the request number, so only direction and
   number are compared. EVIOCGBIT covers the bitmaps of all event types, and a request without a
   name of its own is called EVIOC. */
static const char *request_name(unsigned long request)
{
    unsigned nr = _IOC_NR(request), dir = _IOC_DIR(request);
    if (request == EVIOCGVERSION) return "EVIOCGVERSION";
    if (request == EVIOCGID) return "EVIOCGID";
    if (request == EVIOCGREP) return "EVIOCGREP";
    if (request == EVIOCSREP) return "EVIOCSREP";
    if (request == EVIOCGRAB) return "EVIOCGRAB";
    if (request == EVIOCREVOKE) return "EVIOCREVOKE";
    if (request == EVIOCSCLOCKID) return "EVIOCSCLOCKID";
    if (request == EVIOCGEFFECTS) return "EVIOCGEFFECTS";
    if (dir == _IOC_READ) {
        switch (nr) {
        case 0x06: return "EVIOCGNAME";
        case 0x07: return "EVIOCGPHYS";
        case 0x08: return "EVIOCGUNIQ";
        case 0x09: return "EVIOCGPROP";
        case 0x0a: return "EVIOCGMTSLOTS";
        case 0x18: return "EVIOCGKEY";
        case 0x19: return "EVIOCGLED";
        case 0x1a: return "EVIOCGSND";
        case 0x1b: return "EVIOCGSW";
        }
        if (nr >= 0x20 && nr <= 0x20 + EV_MAX) return "EVIOCGBIT";
        if (nr >= 0x40 && nr <= 0x40 + ABS_MAX) return "EVIOCGABS";
    }
    if (dir == _IOC_WRITE && nr >= 0xc0 && nr <= 0xc0 + ABS_MAX) return "EVIOCSABS";
    return "EVIOC";
}

static int get_bits(const struct desc *d, unsigned ev, void *arg, unsigned size)
{
    switch (ev) {
    /* Type 0 is EV_SYN, whose place in this request is used for the bitmap of supported event
       types. */
    case 0: return bits_to_user(d->ev, EV_MAX, arg, size);
    case EV_KEY: return bits_to_user(d->key, KEY_MAX, arg, size);
    case EV_REL: return bits_to_user(d->rel, REL_MAX, arg, size);
    case EV_ABS: return bits_to_user(d->abs, ABS_MAX, arg, size);
    case EV_MSC: return bits_to_user(d->msc, MSC_MAX, arg, size);
    case EV_LED: return bits_to_user(d->led, LED_MAX, arg, size);
    case EV_SND: return bits_to_user(d->snd, SND_MAX, arg, size);
    case EV_FF: return bits_to_user(d->ff, FF_MAX, arg, size);
    case EV_SW: return bits_to_user(d->sw, SW_MAX, arg, size);
    }
    errno = EINVAL;
    return -1;
}

int emu_evdev_ioctl(int fd, const struct emu_node *node, unsigned long request, void *arg)
{
    /* Requests of another ioctl family, such as terminal ones, go to the real ioctl. */
    if (_IOC_TYPE(request) != 'E')
        return EMU_PASS;
    struct desc d;
    if (load_desc(node, &d) != 0) { /* not an input device, just a FIFO */
        errno = ENOTTY;
        return -1;
    }
    /* Comes before the argument checks, so an injected errno wins over EFAULT and EINVAL. */
    int err = emu_fault(node, request_name(request));
    if (err) {
        errno = err;
        return -1;
    }
    /* Must stay ahead of the null check below, because releasing a grab passes 0 as the argument. */
    if (request == EVIOCGRAB) /* the flag is passed as an int value, not a pointer */
        return grab(fd, (int)(intptr_t)arg != 0);
    if (request == EVIOCREVOKE)
        return arg ? (errno = EINVAL, -1) : 0;
    if (!arg) {
        errno = EFAULT;
        return -1;
    }

    unsigned nr = _IOC_NR(request), dir = _IOC_DIR(request), size = _IOC_SIZE(request);
    if (request == EVIOCGVERSION) {
        *(int *)arg = EV_VERSION;
        return 0;
    }
    if (request == EVIOCGID) {
        memcpy(arg, &d.id, sizeof d.id);
        return 0;
    }
    if (request == EVIOCGREP) {
        /* EV_REP has to be named on the ev line; load_desc does not add it by itself. */
        if (!has_bit(d.ev, EV_REP)) {
            errno = ENOSYS;
            return -1;
        }
        ((unsigned *)arg)[0] = 250;
        ((unsigned *)arg)[1] = 33;
        return 0;
    }
    /* Accepted without effect: a later EVIOCGREP still reports the fixed values, and event
       timestamps are whatever the feeder writes. */
    if (request == EVIOCSREP || request == EVIOCSCLOCKID)
        return 0;
    if (request == EVIOCGEFFECTS) {
        *(int *)arg = 0;
        return 0;
    }
    if (dir == _IOC_READ) {
        switch (nr) {
        case 0x06: return str_to_user(d.name, arg, size);
        case 0x07: return d.has_phys ? str_to_user(d.phys, arg, size) : (errno = ENOENT, -1);
        case 0x08: return d.has_uniq ? str_to_user(d.uniq, arg, size) : (errno = ENOENT, -1);
        case 0x09: return bits_to_user(d.prop, INPUT_PROP_MAX, arg, size);
        case 0x0a: { /* EVIOCGMTSLOTS: a code, then one value per slot; no finger is down */
            __u32 code = 0;
            if (size >= sizeof code)
                memcpy(&code, arg, sizeof code);
            /* The size test comes first, since a shorter buffer leaves code at 0. Only multitouch
               axis codes from TOUCH_MAJOR to TOOL_Y are taken, and only for a device with slots. */
            if (size < sizeof code || !has_bit(d.abs, ABS_MT_SLOT) || code < ABS_MT_TOUCH_MAJOR ||
                code > ABS_MT_TOOL_Y) {
                errno = EINVAL;
                return -1;
            }
            __s32 rest = code == ABS_MT_TRACKING_ID ? -1 : 0;
            /* Fills whole values only: a 44-byte buffer holds the code and ten slots. A tracking
               id of -1 marks a slot without contact. */
            for (unsigned off = sizeof(__u32); off + sizeof rest <= size; off += sizeof rest)
                memcpy((char *)arg + off, &rest, sizeof rest);
            return 0;
        }
        case 0x18: return zeros_to_user(KEY_MAX, arg, size);
        case 0x19: return zeros_to_user(LED_MAX, arg, size);
        case 0x1a: return zeros_to_user(SND_MAX, arg, size);
        case 0x1b: return zeros_to_user(SW_MAX, arg, size);
        }
        if (nr >= 0x20 && nr <= 0x20 + EV_MAX)
            return get_bits(&d, nr - 0x20, arg, size);
        /* The axis is the offset from 0x40, so 0x75 asks for axis 0x35. On a device with some
           axes, one that is not described answers all zeros instead of failing. */
        if (nr >= 0x40 && nr <= 0x40 + ABS_MAX) {
            if (!d.has_abs) {
                errno = EINVAL;
                return -1;
            }
            /* A caller with a shorter struct gets the leading fields. The result is 0 here, not a
               byte count as for names and bitmaps. */
            size_t len = size < sizeof(struct input_absinfo) ? size : sizeof(struct input_absinfo);
            memcpy(arg, &d.absinfo[nr - 0x40], len);
            return 0;
        }
    }
    /* The new limits are not stored; the next EVIOCGABS shows the description's again. */
    if (dir == _IOC_WRITE && nr >= 0xc0 && nr <= 0xc0 + ABS_MAX)
        return d.has_abs ? 0 : (errno = EINVAL, -1);
    errno = EINVAL;
    return -1;
}
