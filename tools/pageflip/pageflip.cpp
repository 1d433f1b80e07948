/* pageflip: clears the e-paper panel and shows the five test pages of /usr/share/misc/ one after another,
 * two seconds each. */
#include <stdio.h>
#include <unistd.h>

#include "ekdraw.h"
#include "ekep.h"
#include "ekpng.h"

namespace {

ekdraw_color g_foreground;
ekdraw_color g_background;
int g_refresh_wfid;
int g_highlight_wfid;
char g_file_name[1000];

// Draws one page over a blank background and updates the panel. A file that cannot be opened or
// drawn only costs a message: the update still runs, and the page stays blank until the next call.
void show_page(ekep *ep, ekdraw *draw, const char *file)
{
    printf("Showing file %s\n", file);
    ekdraw_fill_screen(draw, g_background);

    epdoc doc = {};
    doc.opt.wfid = g_highlight_wfid;
    doc.opt.do_auto_rotate = 0;
    doc.opt.do_fill_background = 0;
    doc.opt.offset = {0, 0};
    doc.opt.align_h = EPDOC_ALIGN_H_NONE;
    doc.opt.align_v = EPDOC_ALIGN_V_NONE;
    doc.opt.rotation_angle = 90;
    doc.opt.crop = {{0, 0}, {1404, 1871}};
    if (epdoc_open_png(&doc, file) != 0) {
        printf("failed to open logo");
    } else {
        // close() belongs to a successful open, so it runs after a failed draw too, but not when
        // epdoc_open_png() failed.
        if (doc.fbdraw(&doc, draw) != 0)
            printf("failed to draw logo");
        doc.close(&doc);
    }

    // Leaves the context at rotation 0 whatever the page drawing did to it, so the next fill
    // starts from a known orientation.
    ekdraw_set_rotation(draw, 0);
    ekep_update_screen(ep, g_highlight_wfid);
}

} // namespace

int main()
{
    ekep *ep = ekep_init(NULL, NULL, NULL);
    if (!ep) {
        printf("failed to initialise ePDC");
        return 0;
    }
    ekdraw *draw = ekdraw_init(NULL, NULL);
    if (!draw) {
        printf("failed to initialise ekdraw");
        ekep_free(ep);
        return 0;
    }
    ekdraw_set_ekep(draw, ep);
    // The waveform numbers are looked up by name and must be known before the first update. The
    // mono waveform is only probed: no update here uses it, so its absence is no reason to stop.
    g_refresh_wfid = ekep_get_wfid(ep, "refresh");
    g_highlight_wfid = ekep_get_wfid(ep, "highlight/4GL");
    if (ekep_get_wfid(ep, "delta/mono") < 0)
        printf("Warning: no mono waveform");

    ekdraw_log_info(draw);
    const ekdraw_color black = ekdraw_get_grey(draw, 0);
    const ekdraw_color white = ekdraw_get_grey(draw, 255);
    g_foreground = black;
    g_background = white;

    // Partial updates are off for this first clear only; they are on again before the first page,
    // and the pages use the highlight waveform instead of the refresh one.
    ekep_set_opt(ep, EKEP_PARTIAL, 0);
    ekep_set_opt(ep, EKEP_SYNC_UPDATE, 1);
    ekdraw_fill_screen(draw, white);
    ekep_update_screen(ep, g_refresh_wfid);
    ekep_set_opt(ep, EKEP_PARTIAL, 1);

    for (int i = 0; i < 5; i++) {
        ekdraw_fill_screen(draw, g_background);
        snprintf(g_file_name, sizeof g_file_name, "/usr/share/misc/page-%d.png", i);
        show_page(ep, draw, g_file_name);
        ekep_update_screen(ep, g_highlight_wfid);
        sleep(2);
    }

    ekdraw_free(draw);
    ekep_free(ep);
    return 0;
}
