/* Input events: a device described by the input's head (axis ranges, event types, options) delivering the
 * events that follow, read as points and then again as keys.
 *
 * Layout, little-endian: flags (1 byte: bit 0 relative coordinates, bit 1 a line per event), rotation angle
 * (int16), event-type bits (uint32), then minimum and maximum (int32 each) of ABS_X, ABS_Y and ABS_PRESSURE;
 * then events of 8 bytes each: type and code (uint16), value (int32). */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "ekinput.h"
#include "eksdk_private.h"
#include "sdk_fuzz_support.h"

namespace {

const char *g_file;

const size_t head_size = 1 + 2 + 4 + 3 * 2 * 4;
const size_t event_size = 8;

template <typename T> T take(const uint8_t *&p)
{
    T v;
    memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_file = fuzz_temp_path("events");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < head_size)
        return 0;
    const uint8_t *p = data;
    const uint8_t flags = take<uint8_t>(p);
    const int16_t angle = take<int16_t>(p);
    const uint32_t types = take<uint32_t>(p);
    int32_t ranges[3][2];
    for (auto &range : ranges) {
        range[0] = take<int32_t>(p);
        range[1] = take<int32_t>(p);
    }

    std::vector<struct input_event> events;
    for (long n = 0; p + event_size <= data + size; n++) {
        struct input_event ev;
        memset(&ev, 0, sizeof ev);
        ev.input_event_sec = n / 100;
        ev.input_event_usec = n % 100 * 10000;
        ev.type = take<uint16_t>(p);
        ev.code = take<uint16_t>(p);
        ev.value = take<int32_t>(p);
        events.push_back(ev);
    }
    if (fuzz_write_file(g_file, reinterpret_cast<const uint8_t *>(events.data()), events.size() * sizeof events[0]))
        abort();

    ekinput *in = static_cast<ekinput *>(calloc(1, sizeof *in));
    in->fd = open(g_file, O_RDONLY | O_CLOEXEC);
    if (in->fd < 0)
        abort();
    in->bits = types;
    ekinput_axis *axes[] = {&in->x, &in->y, &in->p};
    for (int i = 0; i < 3; i++) {
        axes[i]->abs.minimum = ranges[i][0];
        axes[i]->abs.maximum = ranges[i][1];
    }
    ekinput_setup(in);
    ekinput_set_opt(in, EKINPUT_OPT_USE_REL_COORDS, flags & 1);
    ekinput_set_full_log(in, flags & 2);
    ekinput_set_opt(in, EKINPUT_OPT_ROTATION_ANGLE, angle);
    ekinput_get_xres(in);
    ekinput_get_yres(in);
    ekinput_log_info(in);

    /* Each read takes at least one event; the end of the file fails the next. */
    ekinput_point point;
    memset(&point, 0, sizeof point);
    while (ekinput_read_point(in, &point) == 0) {
    }
    lseek(in->fd, 0, SEEK_SET);
    ekinput_key key;
    while (ekinput_read_key(in, &key) == 0) {
    }
    ekinput_free(in);
    return 0;
}
