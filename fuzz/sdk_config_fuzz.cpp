/* The configuration file: any text as eksdk.ini, read by the drawing module as ekdraw_init reads it and then
 * drawn with, and every key the SDK knows read through each accessor. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "ekdraw.h"
#include "sdk_fuzz_support.h"

namespace {

const char *g_file;

const char *const keys[] = {"fb", "rotation", "cfa", "crop-left", "crop-top", "crop-right", "crop-bottom",
                            "font-name", "font-size"};

/* Everything a caller can ask the drawing module to draw, at every rotation, with the configured crop area,
 * fonts and colour filter. */
void draw_everything(ekdraw *draw)
{
    const ekdraw_color ink = ekdraw_get_grey(draw, 0);
    const ekdraw_color paper = ekdraw_get_grey(draw, 255);
    ekdraw_fill_screen(draw, paper);
    ekdraw_pen pen = {ekdraw_get_font(draw, NULL, 0), ink, paper};
    for (int rot = 0; rot < 360; rot += 90) {
        ekdraw_set_rotation(draw, rot);
        const int w = ekdraw_get_xres(draw);
        const int h = ekdraw_get_yres(draw);
        const ekep_rect rects[] = {
            {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}},
            {{0, 0}, {w, h}},
            {{w - 3, h - 3}, {w + 2, h + 2}},
            {{-2, -2}, {2, 2}},
        };
        for (const ekep_rect &r : rects) {
            ekdraw_fill_rect(draw, ink, &r);
            ekdraw_draw_rect(draw, paper, &r);
            ekep_rect cropped = r;
            ekdraw_crop(draw, &cropped);
            ekdraw_set_pixel(draw, ink, &r.a);
            ekdraw_set_pixel(draw, ink, &r.b);
        }
        const ekep_rect line = {{-5, -5}, {w + 5, h / 2}};
        ekdraw_draw_line(draw, ink, &line, 1.0f, 1.0f);
        if (pen.font) {
            const ekep_point at[] = {{0, 0}, {w - 3, h - 3}, {-1, 0}};
            for (const ekep_point &p : at)
                ekdraw_draw_text(draw, &pen, &p, "Ag|");
        }
    }
    ekep_rect crop;
    ekdraw_get_crop_area(draw, &crop);
    ekdraw_set_crop_area(draw, &crop);
    ekdraw_fill_screen(draw, ink);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_file = fuzz_temp_path("eksdk.ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_write_file(g_file, data, size) != 0)
        abort();

    ekconfig *config = ekconfig_init(g_file, "libekdraw");
    if (!config)
        return 0;
    /* A small screen: the crop margins matter, not the size. */
    if (ekdraw *draw = fuzz_framebuffer(96, 64, 16, config)) {
        draw_everything(draw);
        ekdraw_set_cfa(draw, ekdraw_get_cfa(draw) == EKDRAW_CFA_NONE ? EKDRAW_CFA_GR_BW_TR180 : EKDRAW_CFA_NONE);
        draw_everything(draw);
        fuzz_framebuffer_free(draw);
    }

    /* The cache is keyed by the key alone: each key through every accessor, in both orders. */
    for (const char *group : {"libekdraw", "libekepaper"}) {
        config = ekconfig_init(g_file, group);
        if (!config)
            return 0;
        for (const char *key : keys) {
            ekconfig_get_str(config, key, "default");
            ekconfig_get_int(config, key, 0);
            ekconfig_get_hex(config, key, 0);
            ekconfig_get_i2c_addr(config, key, 0x50);
        }
        for (const char *key : keys) {
            ekconfig_get_i2c_addr(config, key, 0x50);
            ekconfig_get_hex(config, key, 0);
            ekconfig_get_int(config, key, 0);
            ekconfig_get_str(config, key, NULL);
        }
        ekconfig_free(config);
    }
    return 0;
}
