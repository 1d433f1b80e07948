/* PNG documents: any file named like a page, opened and drawn with the placements the bench tools and other
 * callers use, onto fenced framebuffers of the panel's size at every depth the SDK draws (the panel's 16 bits,
 * and 8, 24 and 32). */
#include <stdlib.h>
#include <string.h>

#include "ekpng.h"
#include "sdk_fuzz_support.h"

namespace {

const int depths[] = {16, 8, 24, 32};
ekdraw *g_draws[sizeof depths / sizeof depths[0]];
const char *g_config;
const char *g_page;

struct placement {
    int rotation; /* -1: keep */
    int auto_rotate;
    ekep_point offset;
    ekep_rect crop;
    epdoc_align_h align_h;
    epdoc_align_v align_v;
};

const placement placements[] = {
    /* touchplot's and pageflip's full-screen page */
    {90, 0, {0, 0}, {{0, 0}, {1404, 1872}}, EPDOC_ALIGN_H_NONE, EPDOC_ALIGN_V_NONE},
    /* shifted off the top-left corner, part of the document cropped away */
    {0, 0, {-3, 5}, {{1, 2}, {100000, 100000}}, EPDOC_ALIGN_H_NONE, EPDOC_ALIGN_V_NONE},
    /* turned to the screen's orientation and centred */
    {-1, 1, {0, 0}, {{0, 0}, {100000, 100000}}, EPDOC_ALIGN_H_CENTER, EPDOC_ALIGN_V_MIDDLE},
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_config = fuzz_temp_path("eksdk.ini");
    const char group[] = "[libekdraw]\n";
    if (fuzz_write_file(g_config, reinterpret_cast<const uint8_t *>(group), strlen(group)) != 0)
        abort();
    for (size_t i = 0; i < sizeof depths / sizeof depths[0]; i++) {
        g_draws[i] = fuzz_framebuffer(1872, 1404, depths[i], ekconfig_init(g_config, "libekdraw"));
        if (!g_draws[i])
            abort();
    }
    g_page = fuzz_temp_path("page.png");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_write_file(g_page, data, size) != 0)
        abort();
    for (ekdraw *draw : g_draws)
        for (const placement &p : placements) {
            epdoc doc;
            memset(&doc, 0, sizeof doc);
            doc.opt.wfid = 7;
            doc.opt.rotation_angle = p.rotation;
            doc.opt.do_auto_rotate = p.auto_rotate;
            doc.opt.offset = p.offset;
            doc.opt.crop = p.crop;
            doc.opt.align_h = p.align_h;
            doc.opt.align_v = p.align_v;
            if (epdoc_open_png(&doc, g_page) != 0)
                return 0;
            doc.fbdraw(&doc, draw);
            doc.fbdraw(&doc, draw); /* the rows are read: refused, not read again */
            doc.close(&doc);
            ekdraw_set_rotation(draw, 0);
        }
    return 0;
}
