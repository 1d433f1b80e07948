/* touchplot: marks every touch on the e-paper panel with a small black square. A row of buttons along the top
 * clears the screen, shows one of two test pages or switches those pages between full and partial updates;
 * beside them the battery's current and voltage. Without a touch screen it shows the two pages and ends. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ekdraw.h"
#include "ekep.h"
#include "ekinput.h"
#include "ekpng.h"

#include "devroot.h"

#define EK_LOG_TAG "tapmarks"
#include "eklog.h"

namespace {

// Written by the signal handler and read by the loop and the abort callback, hence volatile
// sig_atomic_t. Once 0 it stays 0, which ends run().
volatile sig_atomic_t g_run = 1;
// Toggled by the "full update" button. It inverts that button's colours and makes the image
// buttons switch partial updates off for their own refresh.
int g_fullupdate = 0;
ekdraw_color g_foreground;
ekdraw_color g_background;
ekdraw_color g_black;
int g_touch_xres, g_touch_yres, g_touch_pres;
int g_display_xres, g_display_yres;
int g_refresh_wfid;
int g_highlight_wfid;
// 1 from an accepted touch until its release; while it is set, further points are ignored, so a
// drag leaves one mark and not a trail.
int g_touching = 0;
int g_saved_power_off_delay;

struct button {
    ekep_rect area;
    const char *text;
};

// press() tests touches against the same coordinates written out as numbers, so moving a button
// means changing both places. Each area is 250 pixels wide, which draw_button() relies on for
// centring.
const button g_clean = {{{50, 50}, {300, 125}}, "clean"};
const button g_image1 = {{{686, 50}, {936, 125}}, "image 1"};
const button g_image2 = {{{936, 50}, {1186, 125}}, "image 2"};
const button g_full = {{{1572, 50}, {1822, 125}}, "full update"};

const char *const g_current_file = "/sys/class/power_supply/bq27441/current_now";
const char *const g_voltage_file = "/sys/class/power_supply/bq27441/voltage_now";

// Only sets the flag, which is all that is needed in a signal handler; drawing and cleanup happen
// in normal flow after the loop has seen it.
void on_sigint(int)
{
    g_run = 0;
}

int should_abort(void)
{
    return g_run ? 0 : 1;
}

// Fills the area first, then writes the text, and draws the frame last so that neither can cover
// it. Swapping fg and bg gives the inverted look of a switched-on button.
void draw_button(ekdraw *draw, const button &b, ekdraw_color fg, ekdraw_color bg)
{
    ekdraw_pen pen;
    pen.font = ekdraw_get_font(draw, "Courier", 24);
    pen.foreground = fg;
    pen.background = bg;
    ekdraw_fill_rect(draw, bg, &b.area);
    // The font has a fixed width, so length times character width is the text's extent. With 14
    // pixel characters "clean" takes 70, and the text starts at 50 + (250 - 70) / 2 = 140. Text of
    // 250 pixels or more starts at the left edge.
    const int width = static_cast<int>(strlen(b.text) * pen.font->width);
    ekep_point at = {b.area.a.x, 72};
    if (width <= 249)
        at.x = b.area.a.x + (250 - width) / 2;
    ekdraw_draw_text(draw, &pen, &at, b.text);
    ekdraw_draw_rect(draw, g_black, &b.area);
}

/* The battery attribute as an integer; 0 when nothing is read, -1 when the file cannot be opened. */
int read_battery(const char *device_path, int *value)
{
    // The path is a heap copy that this function frees right after opening. A null path is treated
    // like a file that cannot be opened, and *value is then left untouched.
    char *path = devroot_path_dup(device_path);
    FILE *f = path ? fopen(path, "r") : NULL;
    free(path);
    if (!f)
        return -1;
    if (fscanf(f, "%d", value) != 1)
        *value = 0;
    fclose(f);
    return 0;
}

void draw_reading(ekdraw *draw, int x, const char *format, int value)
{
    ekdraw_pen pen;
    pen.font = ekdraw_get_font(draw, "Courier", 24);
    pen.foreground = g_black;
    pen.background = ekdraw_get_grey(draw, 255);
    char text[64];
    snprintf(text, sizeof text, format, value);
    const ekep_point at = {x, 1};
    ekdraw_draw_text(draw, &pen, &at, text);
}

void draw_buttons(ekdraw *draw)
{
    draw_button(draw, g_clean, g_foreground, g_background);
    draw_button(draw, g_image1, g_foreground, g_background);
    draw_button(draw, g_image2, g_foreground, g_background);
    if (g_fullupdate)
        draw_button(draw, g_full, g_background, g_foreground);
    else
        draw_button(draw, g_full, g_foreground, g_background);

    const ekep_rect readout = {{270, 1}, {750, 40}};
    ekdraw_fill_rect(draw, g_background, &readout);
    int value = 0;
    if (read_battery(g_current_file, &value) == 0)
        draw_reading(draw, 270, "battery current: %d", value);
    else
        puts("unable to open file for reading current status");
    if (read_battery(g_voltage_file, &value) == 0)
        draw_reading(draw, 800, "battery voltage: %d", value);
    else
        puts("unable to open file for reading voltage status");
}

// Only draws; the caller must update the panel afterwards. This lets press() add the buttons on
// top of the page and show both in one refresh. When the file cannot be opened, the background
// alone remains.
void show_image(ekdraw *draw, const char *file)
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
    // A portrait page of 1404 by 1872, which the 90 degree rotation lays out as 1872 by 1404, the
    // landscape layout that the button row is made for.
    doc.opt.crop = {{0, 0}, {1404, 1872}};
    if (epdoc_open_png(&doc, file) != 0) {
        puts("failed to open logo");
    } else {
        if (doc.fbdraw(&doc, draw) != 0)
            puts("failed to draw logo");
        doc.close(&doc);
    }
    // Back to rotation 0, since the buttons drawn next use unrotated coordinates.
    ekdraw_set_rotation(draw, 0);
}

/* Whole-screen update with the highlight waveform after a button redrew the screen. */
void refresh(ekep *ep)
{
    ekep_update_screen(ep, g_highlight_wfid);
}

// Takes display coordinates, already scaled by handle_point(). Between calls partial updates are
// on: a branch that switches them off does so before its refresh and switches them on again after
// it.
void press(ekep *ep, ekdraw *draw, int x, int y)
{
    // The edges do not count as hits: y = 50 and y = 125 are outside the row. Likewise x = 936,
    // the border shared by the two image buttons, belongs to neither and gets a mark instead.
    const int in_row = y > 50 && y <= 124;
    if (in_row && x > 50 && x < 300) {
        ekdraw_fill_screen(draw, g_background);
        draw_buttons(draw);
        refresh(ep);
    } else if (in_row && x > 686 && x < 936) {
        show_image(draw, "/usr/share/misc/page-1.png");
        draw_buttons(draw);
        if (g_fullupdate)
            ekep_set_opt(ep, EKEP_PARTIAL, 0);
        refresh(ep);
        ekep_set_opt(ep, EKEP_PARTIAL, 1);
    } else if (in_row && x > 936 && x <= 1185) {
        if (g_fullupdate)
            ekep_set_opt(ep, EKEP_PARTIAL, 0);
        show_image(draw, "/usr/share/misc/page-0.png");
        draw_buttons(draw);
        refresh(ep);
        ekep_set_opt(ep, EKEP_PARTIAL, 1);
    } else if (in_row && x > 1572 && x <= 1821) {
        // The new mode applies to this very refresh: switching to full updates shows the inverted
        // button with partial updates off, switching back shows it with them on.
        g_fullupdate = !g_fullupdate;
        if (g_fullupdate) {
            puts("changing to full update");
            ekep_set_opt(ep, EKEP_PARTIAL, 0);
        } else {
            puts("changing to partial update");
        }
        draw_buttons(draw);
        refresh(ep);
        ekep_set_opt(ep, EKEP_PARTIAL, 1);
    } else {
        // The mark is centred on the touch: (400, 600) gives a square from (398, 598) to (402,
        // 602).
        const ekep_rect mark = {{x - 2, y - 2}, {x + 2, y + 2}};
        ekdraw_fill_rect(draw, g_black, &mark);
        ekdraw_save_screen(draw);
        refresh(ep);
    }
}

/* Only the start of a touch acts; the release (with a real position) re-arms. */
void handle_point(ekep *ep, ekdraw *draw, const ekinput_point &pt)
{
    if (g_touching) {
        if (pt.on == 0 && pt.x > 0 && pt.y > 0)
            g_touching = 0;
        return;
    }
    if (pt.on != 1)
        return;
    g_touching = 1;
    // Scales from touch to display units per axis, multiplying before dividing because the
    // arithmetic is in integers. With a touch range of 4096 and a display width of 1872, x = 1024
    // becomes 1024 * 1872 / 4096 = 468; dividing first would give 0.
    int x = pt.x;
    int y = pt.y;
    /* A device without axis ranges reports nothing to scale by. */
    if (g_touch_xres != g_display_xres && g_touch_xres != 0)
        x = x * g_display_xres / g_touch_xres;
    if (g_touch_yres != g_display_yres && g_touch_yres != 0)
        y = y * g_display_yres / g_touch_yres;
    press(ep, draw, x, y);
}

// Returns 0 after the demonstration without touch and 1 after the interactive loop, also when a
// read error ended it. main() picks its cleanup by this: 1 implies that touch is not null, so it
// is freed there without a test.
int run(ekinput *touch, ekep *ep, ekdraw *draw)
{
    if (!touch) {
        puts("Failed to initialize input device");
        show_image(draw, "/usr/share/misc/page-0.png");
        ekep_update_screen(ep, g_highlight_wfid);
        show_image(draw, "/usr/share/misc/page-1.png");
        ekep_update_screen(ep, g_highlight_wfid);
        return 0;
    }

    draw_buttons(draw);
    refresh(ep);

    // The cleared structure leaves sa_flags at 0, so without SA_RESTART a blocking system call is
    // interrupted by SIGINT instead of being resumed. The previous action is kept and put back
    // after the loop.
    struct sigaction action, previous;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
    ekinput_set_abort_cb(touch, should_abort);
    ekinput_set_opt(touch, EKINPUT_OPT_ACCEPT_SIGNALS, 1);

    ekinput_point pt;
    memset(&pt, 0, sizeof pt);
    while (g_run) {
        if (ekinput_read_point(touch, &pt) < 0) {
            EK_LOG("ERROR: failed to read touch point\n");
            g_run = 0;
            break;
        }
        // A signal may arrive during a read that still reports success; checking again keeps pt
        // from being handled as a touch after the stop request.
        if (!g_run)
            break;
        handle_point(ep, draw, pt);
    }

    sigaction(SIGINT, &previous, NULL);
    return 1;
}

} // namespace

int main()
{
    /* Lines show as they happen, also when the output goes to a log. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    // A missing input device is not fatal: without touch, run() falls back to the demonstration.
    // The display objects are required, and their failure paths release whatever was opened
    // before.
    ekinput *touch = ekinput_init("/dev/input/touchscreen0");
    if (!touch)
        EK_LOG("failed to initialise touchpoint\n");
    ekinput *pen = ekinput_init("/dev/input/event1");

    ekep *ep = ekep_init(NULL, NULL, NULL);
    if (!ep) {
        EK_LOG("failed to initialise ePDC\n");
        if (touch)
            ekinput_free(touch);
        if (pen)
            ekinput_free(pen);
        return -1;
    }
    ekdraw *draw = ekdraw_init(NULL, NULL);
    if (!draw) {
        EK_LOG("failed to initialise ekdraw\n");
        ekep_free(ep);
        if (touch)
            ekinput_free(touch);
        if (pen)
            ekinput_free(pen);
        return -1;
    }
    ekdraw_set_ekep(draw, ep);

    g_refresh_wfid = ekep_get_wfid(ep, "refresh");
    g_highlight_wfid = ekep_get_wfid(ep, "highlight/4GL");
    if (ekep_get_wfid(ep, "delta/mono") < 0)
        EK_LOG("Warning: no mono waveform\n");
    if (touch)
        ekinput_log_info(touch);
    ekdraw_log_info(draw);

    g_black = ekdraw_get_grey(draw, 0);
    const ekdraw_color white = ekdraw_get_grey(draw, 255);
    g_foreground = g_black;
    g_background = white;
    // Without a touch device the ranges keep their initial 0, which the scaling in handle_point()
    // treats as unknown.
    if (touch) {
        g_touch_xres = ekinput_get_xres(touch);
        g_touch_yres = ekinput_get_yres(touch);
        g_touch_pres = ekinput_get_pres(touch);
    }
    g_display_xres = ekdraw_get_xres(draw);
    g_display_yres = ekdraw_get_yres(draw);

    ekep_set_opt(ep, EKEP_PARTIAL, 0);
    ekep_set_opt(ep, EKEP_SYNC_UPDATE, 1);
    ekep_set_opt(ep, EKEP_PARTIAL, 1);
    /* Restored at the end only when it could be read. */
    const int have_delay = ekep_get_hw_opt(ep, EKEP_POWER_OFF_DELAY_MS, &g_saved_power_off_delay) == 0;
    ekep_set_hw_opt(ep, EKEP_POWER_OFF_DELAY_MS, 500);

    // Clears the panel with the refresh waveform before run() draws anything, so the buttons or
    // the demonstration pages start on white.
    ekdraw_fill_screen(draw, white);
    ekep_update_screen(ep, g_refresh_wfid);

    if (run(touch, ep, draw)) {
        if (have_delay)
            ekep_set_hw_opt(ep, EKEP_POWER_OFF_DELAY_MS, g_saved_power_off_delay);
        ekep_set_opt(ep, EKEP_PARTIAL, 0);
        ekinput_free(touch);
        if (pen)
            ekinput_free(pen);
        ekep_free(ep);
        ekdraw_free(draw);
        EK_LOG("done.\n");
        return 0;
    }

    /* The demonstration without a touch screen ends here. */
    if (pen)
        ekinput_free(pen);
    ekdraw_free(draw);
    ekep_free(ep);
    return 0;
}
