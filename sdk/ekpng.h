/* PNG documents: decoded row by row and converted to the framebuffer's colours through the drawing module. */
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

int epdoc_ekpng_fbdraw(epdoc *doc, ekdraw *draw);
int epdoc_ekpng_update(epdoc *doc, ekdraw *draw);
void epdoc_ekpng_close(epdoc *doc);

#ifdef __cplusplus
}
#endif

#endif
