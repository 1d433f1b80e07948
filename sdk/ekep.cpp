/* Broken preconditions stop the process in every build, release builds included. */
#undef NDEBUG
#include <assert.h>

#include "ekep.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "ekep_imx.h"

#define EK_LOG_TAG "ekep"
#include "eklog.h"
#include "eksdk_private.h"

namespace {

// This name goes into the driver module name and is what ekep_get_mode returns, whatever mode the
// caller asked for.
const char *const builtin_mode = "imx";
// The group handed to ekconfig_init together with the configuration file.
const char *const config_group = "libekepaper";

/* Panel limits the update area is clamped to, and how far an area grows to cover the edges the
 * controller's processing blurs. */
const int32_t panel_right = 1872;
const int32_t panel_bottom = 1404;
// Both margins are in panel pixels and are added after scaling, so they stay the same at every
// scale.
const int32_t grow_x = 12;
const int32_t grow_y = 16;

/* The synchronous flag of ekep_update_screen_new; the built-in driver does not consult it. */
int g_dosync = 1;

/* The name a driver module for mode would have; the built-in driver needs no module, so the name is only
 * made and released. 0, or -1 when it cannot be made. */
int check_module_name(const char *mode)
{
    // With "imx" the name is mod_ekepaper_imx.so, 19 characters. That does not fit in 16 bytes
    // with its terminator, so the buffer grows to 20 and the name is printed again.
    size_t size = 16;
    char *name = static_cast<char *>(malloc(size));
    if (!name) {
        puts("MOD NAME NILLL");
        return -1;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
    /* A first try in the small buffer tells the length a longer name needs. */
    int n = snprintf(name, size, "mod_ekepaper_%s.so", mode);
#pragma GCC diagnostic pop
    if (n >= 0 && static_cast<size_t>(n) >= size) {
        size = static_cast<size_t>(n) + 1;
        // The result goes into a second pointer because realloc leaves the old block allocated
        // when it fails, and that block must still be freed.
        char *grown = static_cast<char *>(realloc(name, size));
        if (!grown) {
            free(name);
            puts("unable to make module name");
            return -1;
        }
        name = grown;
        snprintf(name, size, "mod_ekepaper_%s.so", mode);
    }
    free(name);
    return 0;
}

// Brings any multiple of 90 into 0, 90, 180 or 270, the values to_panel and screen_area compare
// against: 450 gives 90 and -90 gives 270. An angle such as 45 stops the process.
int reduce_angle(int angle)
{
    int rot = angle % 360;
    if (rot < 0)
        rot += 360;
    assert(rot % 90 == 0);
    return rot;
}

/* A point in panel coordinates, computed in 64 bits: caller coordinates near the integer limits must not
 * wrap round onto the panel. */
struct panel_point {
    int64_t x, y;
};

// Scales a caller's point and turns it into panel coordinates. xs goes with the panel's x axis and
// ys with its y axis, so at 90 and 270 degrees xs multiplies the caller's y. With xres 1872, scale
// 1 and 90 degrees, (100, 50) becomes (1822, 100).
panel_point to_panel(const ekep *ep, ekep_point p)
{
    const int64_t xres = ep->epdc.xres;
    const int64_t yres = ep->epdc.yres;
    const int64_t xs = ep->xs;
    const int64_t ys = ep->ys;
    panel_point out;
    switch (ep->rot) {
    case 90:
        out.x = xres - xs * p.y;
        out.y = ys * p.x;
        break;
    case 180:
        out.x = xres - xs * p.x;
        out.y = yres - ys * p.y;
        break;
    case 270:
        out.x = xs * p.y;
        out.y = yres - ys * p.x;
        break;
    default:
        out.x = xs * p.x;
        out.y = ys * p.y;
        break;
    }
    return out;
}

// Finds the best row for a name. An exact match, or the first row that agrees on the fields given,
// returns at once; a row that leaves a requested field NULL is remembered as a fallback, and a
// later one replaces it. In the i.MX table "fast" with "mono" gives row 4, while "delta", "mono"
// and an unknown option first remembers row 2, then row 3, and returns 3. With no match or an
// empty list the result is 0.
int search(const struct epdc_wfdef *list, size_t n, const char *type, const char *palette, const char *opt)
{
    int result = 0;
    for (size_t i = 0; i < n; i++) {
        const struct epdc_wfdef *wf = &list[i];
        if (strcmp(wf->type, type) != 0)
            continue;
        if (!palette)
            return static_cast<int>(i);
        if (!wf->palette) {
            result = static_cast<int>(i);
            continue;
        }
        if (strcmp(wf->palette, palette) != 0)
            continue;
        if (!opt)
            return static_cast<int>(i);
        if (!wf->opt) {
            result = static_cast<int>(i);
            continue;
        }
        if (strcmp(wf->opt, opt) == 0)
            return static_cast<int>(i);
    }
    return result;
}

// The common end of the update calls: maps the area to the panel, orders its corners, grows it,
// clamps it and hands it to the driver. At rotation 0 and scale 1, (100, 100)-(200, 200) is sent
// as (88, 84)-(212, 216).
int do_update(ekep *ep, const ekep_rect *area, int wfid, unsigned opts)
{
    panel_point a = to_panel(ep, area->a);
    panel_point b = to_panel(ep, area->b);
    // Rotation can exchange the corners: at 90 degrees the larger caller y becomes the smaller
    // panel x. The growing and clamping below need a to be the top-left corner.
    if (a.x > b.x)
        std::swap(a.x, b.x);
    if (a.y > b.y)
        std::swap(a.y, b.y);
    // Growing comes before clamping so that the margin cannot push the area past the panel limits.
    // An area from x = 2000 to 2100 becomes 1988 to 2112, is clamped to 1988 to 1872 and is then
    // skipped.
    a.x -= grow_x;
    b.x += grow_x;
    a.y -= grow_y;
    b.y += grow_y;
    if (a.x <= 0)
        a.x = 0;
    if (a.y <= 0)
        a.y = 0;
    if (b.x >= panel_right)
        b.x = panel_right;
    if (b.y > panel_bottom - 1)
        b.y = panel_bottom;

    /* An area wholly off the panel comes out of the clamping inverted: as empty as one with a = b. */
    if (a.x >= b.x || a.y >= b.y || !ep->epdc.update || wfid < 0 ||
        static_cast<size_t>(wfid) >= ep->epdc.wflist_n) {
        /* The area may lie beyond the 32-bit range. */
        EK_LOG("Warning: skipping invalid update (%d %d %d %d) %d\n", ek_saturate(a.x), ek_saturate(a.y),
               ek_saturate(b.x), ek_saturate(b.y), wfid);
        return 0;
    }
    /* Now 0 <= a < b <= the panel limits in both directions. */
    ekep_rect r;
    // The narrowing loses nothing here, because the clamping has brought the values well inside 32
    // bits.
    r.a.x = static_cast<int32_t>(a.x);
    r.a.y = static_cast<int32_t>(a.y);
    r.b.x = static_cast<int32_t>(b.x);
    r.b.y = static_cast<int32_t>(b.y);
    return ep->epdc.update(&ep->epdc, &r, &ep->epdc.wflist[wfid], opts);
}

// The whole panel in the caller's coordinates, the inverse of what to_panel does to it. A 1872 x
// 1404 panel at scale 2 and 90 degrees gives (0, 0)-(702, 936), which to_panel turns back into the
// full panel. A zero scale would divide by zero, hence the assertion.
ekep_rect screen_area(const ekep *ep)
{
    assert(ep->xs != 0 && ep->ys != 0);
    ekep_rect r;
    r.a.x = 0;
    r.a.y = 0;
    int32_t w = static_cast<int32_t>(ep->epdc.xres) / ep->xs;
    int32_t h = static_cast<int32_t>(ep->epdc.yres) / ep->ys;
    if (ep->rot == 90 || ep->rot == 270) {
        r.b.x = h;
        r.b.y = w;
    } else {
        r.b.x = w;
        r.b.y = h;
    }
    return r;
}

} // namespace

// Builds the object in steps and undoes the earlier ones when a step fails, so the caller gets
// either a complete controller, to be released with ekep_free, or NULL.
ekep *ekep_init(const char *dev, const char *mode, const char *config_file)
{
    (void)mode; /* only the built-in driver exists */
    // Zeroed memory leaves the driver's operations NULL until the driver fills them in.
    ekep *ep = static_cast<ekep *>(calloc(1, sizeof *ep));
    if (!ep)
        return NULL;
    ep->config = ekconfig_init(config_file, config_group);
    if (!ep->config) {
        free(ep);
        return NULL;
    }
    ep->mode_buffer = strdup(builtin_mode);
    if (!ep->mode_buffer) {
        ekconfig_free(ep->config);
        free(ep);
        return NULL;
    }
    memset(&ep->epdc, 0, sizeof ep->epdc);
    ep->mode = ep->mode_buffer;

    int ret = check_module_name(ep->mode);
    if (ret == 0)
        ret = ekep_imx_init(&ep->epdc, dev);
    EK_LOG("mode: %s\n", ep->mode);
    // A failed ekep_imx_init has already released its own device name and descriptor, so only what
    // was allocated here is freed.
    if (ret < 0) {
        EK_LOG("Failed to initialise ePDC\n");
        free(ep->mode_buffer);
        ekconfig_free(ep->config);
        free(ep);
        return NULL;
    }
    EK_LOG("description: %s\n", ep->epdc.description);
    EK_LOG("device: %s\n", ep->epdc.dev);
    // With no options set, the i.MX driver refreshes the full panel for any area; EKEP_PARTIAL has
    // to be turned on before areas matter.
    ep->opts = 0;
    ep->rot = 0;
    ep->xs = 1;
    ep->ys = 1;
    return ep;
}

// The driver's own release runs first because its struct epdc is embedded in ep. mode only points
// at mode_buffer and is not freed separately.
void ekep_free(ekep *ep)
{
    assert(ep);
    if (ep->epdc.free)
        ep->epdc.free(&ep->epdc);
    free(ep->mode_buffer);
    ekconfig_free(ep->config);
    free(ep);
}

const char *ekep_get_mode(const ekep *ep)
{
    assert(ep);
    return ep->mode;
}

const char *ekep_get_description(const ekep *ep)
{
    assert(ep);
    return ep->epdc.description;
}

const char *ekep_get_dev(const ekep *ep)
{
    assert(ep);
    return ep->epdc.dev;
}

void ekep_log_info(ekep *ep)
{
    assert(ep);
    if (ep->epdc.log_info)
        ep->epdc.log_info(&ep->epdc);
}

// The strings stay the property of the driver's table and must not be freed. Counting n up from 0
// until -1 comes back walks all waveforms; info is left untouched on -1.
int ekep_get_waveform_info(const ekep *ep, int n, ekep_waveform_info *info)
{
    assert(ep);
    assert(info);
    if (n < 0 || static_cast<size_t>(n) >= ep->epdc.wflist_n)
        return -1;
    const struct epdc_wfdef *wf = &ep->epdc.wflist[n];
    info->type = wf->type;
    info->palette = wf->palette;
    info->opt = wf->opt;
    info->duration_ms = wf->duration_ms;
    return 0;
}

// Splits a copy of the path, since the caller's string is const and the splitting writes
// terminators into it. A NULL path selects row 0. Only a failed allocation gives -1, which must
// not be passed on: the update calls assert wfid >= 0.
int ekep_get_wfid(const ekep *ep, const char *path)
{
    assert(ep);
    if (!path)
        return 0;
    char local[64];
    char *heap = NULL;
    char *copy = local;
    size_t len = strlen(path);
    // A path of 64 characters already needs the heap, because the terminator would be the 65th
    // byte.
    if (len >= sizeof local) {
        heap = static_cast<char *>(malloc(len + 1));
        if (!heap) {
            EK_LOG("Failed to allocate path buffer: %s\n", strerror(errno));
            return -1;
        }
        copy = heap;
    }
    memcpy(copy, path, len + 1);

    /* type/palette/opt; missing fields stay NULL, anything after a third '/' is ignored */
    char *fields[3] = {copy, NULL, NULL};
    // "delta/mono" gives the fields "delta", "mono" and NULL, and so row 3 of the i.MX table.
    for (int i = 1; i < 3; i++) {
        char *slash = strchr(fields[i - 1], '/');
        if (!slash)
            break;
        *slash = '\0';
        fields[i] = slash + 1;
    }
    if (fields[2]) {
        char *slash = strchr(fields[2], '/');
        if (slash)
            *slash = '\0';
    }
    int id = search(ep->epdc.wflist, ep->epdc.wflist_n, fields[0], fields[1], fields[2]);
    free(heap);
    return id;
}

// Takes the fields ready split and, unlike ekep_get_wfid, reports an empty waveform list with -1.
int ekep_get_wfid_split(const ekep *ep, const char *type, const char *palette, const char *opt)
{
    assert(ep);
    if (ep->epdc.wflist_n == 0)
        return -1;
    if (!type)
        return 0;
    return search(ep->epdc.wflist, ep->epdc.wflist_n, type, palette, opt);
}

void ekep_set_rotation(ekep *ep, int angle)
{
    assert(ep);
    ep->rot = reduce_angle(angle);
}

int ekep_get_rotation(const ekep *ep)
{
    assert(ep);
    return ep->rot;
}

// The factors are stored unchecked; the whole-screen calls assert that neither is 0.
void ekep_set_scale(ekep *ep, int xs, int ys)
{
    assert(ep);
    ep->xs = xs;
    ep->ys = ys;
}

void ekep_get_scale(const ekep *ep, int *xs, int *ys)
{
    assert(ep);
    assert(xs && ys);
    *xs = ep->xs;
    *ys = ep->ys;
}

void ekep_set_opt(ekep *ep, unsigned opts, int en)
{
    assert(ep);
    if (en)
        ep->opts |= opts;
    else
        ep->opts &= ~opts;
}

// With several bits in opts, one of them being set is enough for 1.
int ekep_get_opt(const ekep *ep, unsigned opts)
{
    assert(ep);
    return (ep->opts & opts) ? 1 : 0;
}

int ekep_set_hw_opt(ekep *ep, enum ekep_hw_opt id, int value)
{
    assert(ep);
    assert(id >= 0 && id < _EKEP_HW_OPT_N_);
    if (!ep->epdc.set_opt)
        return -1;
    return ep->epdc.set_opt(&ep->epdc, id, value);
}

int ekep_get_hw_opt(ekep *ep, enum ekep_hw_opt id, int *value)
{
    assert(ep);
    assert(id >= 0 && id < _EKEP_HW_OPT_N_);
    assert(value);
    if (!ep->epdc.get_opt)
        return -1;
    return ep->epdc.get_opt(&ep->epdc, id, value);
}

int ekep_update(ekep *ep, const ekep_rect *area, int wfid)
{
    assert(ep);
    assert(area);
    assert(wfid >= 0);
    return do_update(ep, area, wfid, ep->opts);
}

// opts replaces the options stored by ekep_set_opt for this call and is not merged with them.
int ekep_update_opts(ekep *ep, const ekep_rect *area, int wfid, int opts)
{
    assert(ep);
    assert(area);
    assert(wfid >= 0);
    return do_update(ep, area, wfid, static_cast<unsigned>(opts));
}

int ekep_update_screen(ekep *ep, int wfid)
{
    assert(ep);
    assert(wfid >= 0);
    ekep_rect area = screen_area(ep);
    return do_update(ep, &area, wfid, ep->opts);
}

int ekep_update_screen_new(ekep *ep, int wfid, const ekep_rect *area, int dosync)
{
    assert(ep);
    assert(area);
    assert(wfid >= 0);
    assert(ep->xs != 0 && ep->ys != 0);
    // The flag is shared by all controllers in the process and returns to 1 afterwards, so dosync
    // lasts for one call.
    g_dosync = dosync;
    int ret = do_update(ep, area, wfid, ep->opts);
    g_dosync = 1;
    return ret;
}

int ekep_wait_power(ekep *ep, int state)
{
    assert(ep);
    // A driver without this operation, such as the i.MX one, makes the call return 0 at once.
    if (!ep->epdc.wait_power)
        return 0;
    return ep->epdc.wait_power(&ep->epdc, state);
}
