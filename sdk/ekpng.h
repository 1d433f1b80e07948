/* PNG documents: decoded row by row and converted to the framebuffer's colours through the drawing module.
 * "Needs:" in a function's comment lists the preconditions it checks with assertions, which stop the process
 * in every build. */
#ifndef EKSDK_EKPNG_H
#define EKSDK_EKPNG_H

#include <png.h>
#include <stdio.h>

#include "epdoc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ekpng_format {
    EKPNG_Y1 = 0,
    EKPNG_Y2 = 1,
    EKPNG_Y4 = 2,
    EKPNG_Y8 = 3,
    EKPNG_YA88 = 4,
    EKPNG_RGB888 = 5,
    EKPNG_RGBA8888 = 6,
    EKPNG_PALETTE_2 = 7,
    EKPNG_PALETTE_4 = 8,
    EKPNG_PALETTE_16 = 9,
    EKPNG_PALETTE_256 = 10,
} ekpng_format;

/* Type data of a PNG document. */
typedef struct ekpng {
    FILE *f; /* the open file, or stdin */
    png_structp png;
    png_infop info;
    png_bytep row_data; /* one decoded row */
    size_t row_bytes;
    ekpng_format format;
    int rows_read;       /* rows decoded so far */
    int broken;          /* the decoder failed; nothing more is decoded */
    char error[128];     /* the decoder's last error message */
} ekpng;

/* The operations epdoc_open_png sets for a PNG document; call them through doc->fbdraw, doc->update and
 * doc->close. Each needs doc non-NULL and opened by epdoc_open_png and not yet closed (doc->priv non-NULL). */

/* Sets the drawing rotation (opt.do_auto_rotate: epdoc_auto_rotate; else opt.rotation_angle unless negative),
 * the offset from the alignment, fills the screen with opt.background when asked, and decodes and draws the
 * part of the document opt.crop selects at opt.offset, cut to the logical screen. Rows are decoded once, in
 * order: draw a document once per opening. Needs: draw non-NULL. Returns 0 (also when nothing of the document
 * lies on the screen), or -1 after a message when decoding fails or failed before, rows the drawing needs
 * were already decoded, or memory runs out. */
int epdoc_ekpng_fbdraw(epdoc *doc, ekdraw *draw);
/* Sends the update of what epdoc_ekpng_fbdraw drew with waveform opt.wfid to the controller attached to draw:
 * the whole screen with opt.do_fill_background, else the crop at the offset cut to the screen. Needs: draw
 * non-NULL. Returns ekep_update_screen's or ekep_update's result, or -1 after a message when draw has no
 * controller. */
int epdoc_ekpng_update(epdoc *doc, ekdraw *draw);
/* Closes the file (not standard input), releases the decoder and sets doc->priv to NULL. */
void epdoc_ekpng_close(epdoc *doc);

#ifdef __cplusplus
}
#endif

#endif
