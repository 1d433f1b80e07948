/* Framebuffer drawing: pixels, rectangles, lines and bitmap-font text in a logical space that may be rotated
 * against the panel, cropped to an active area and scaled 2 x 2 for colour-filter panels. Drawing does not
 * refresh the panel: ask the attached controller for an update afterwards. */
#ifndef EKSDK_EKDRAW_H
#define EKSDK_EKDRAW_H

#include <linux/fb.h>
#include <stdint.h>

#include "ekconfig.h"
#include "ekep.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One colour laid out for the framebuffer's pixel format; make it with ekdraw_get_color, ekdraw_get_grey or
 * ekdraw_str2col. */
typedef union ekdraw_color {
    uint32_t rgb888;
    uint16_t rgb565;
    uint8_t rgb222;
    uint8_t b[4];
    uint32_t u32;
    struct {
        uint8_t r;
        uint8_t g;
        uint8_t b;
        uint8_t w;
    } rgbw;
} ekdraw_color;

enum ekdraw_pixel_format {
    EKDRAW_PIX_RGB888 = 0,
    EKDRAW_PIX_RGB888X = 1,
    EKDRAW_PIX_RGB565 = 2,
    EKDRAW_PIX_RGB222 = 3,
    _EKDRAW_PIX_N_ = 4,
};

enum ekdraw_cfa_id {
    EKDRAW_CFA_NONE = 0,
    EKDRAW_CFA_GR_BW = 1,
    EKDRAW_CFA_GR_BW_TR180 = 2,
    _EKDRAW_CFA_N_ = 3,
};

typedef struct ekdraw_stats {
    int32_t xres;
    int32_t yres;
    int32_t vxres;
    int32_t vyres;
    int32_t xoffset;
    int32_t yoffset;
    int32_t bpp;
    enum ekdraw_pixel_format pixel_format;
} ekdraw_stats;

/* A fixed-pitch bitmap font. data[c] is the glyph of character code c (0 to 127): width x height bits, row
 * after row from the top, each row left to right, packed from the least significant bit of each byte with no
 * filler between rows. A set bit is ink. */
typedef struct ekdraw_font {
    const char *name;
    unsigned size;
    unsigned width;
    unsigned height;
    const uint8_t *const *data;
} ekdraw_font;

typedef struct ekdraw_pen {
    const ekdraw_font *font;
    ekdraw_color foreground;
    ekdraw_color background;
} ekdraw_pen;

typedef struct ekdraw ekdraw;
/* Writes one colour at addr and returns the address of the next pixel. */
typedef uint8_t *(*ekdraw_set_pixel_fn)(const ekdraw *draw, uint8_t *addr, ekdraw_color color);
typedef ekdraw_color (*ekdraw_get_color_fn)(unsigned r, unsigned g, unsigned b);

struct ekdraw {
    int fd;
    ekconfig *config;
    char *dev;
    uint8_t *fbuf;
    struct fb_fix_screeninfo finfo;
    struct fb_var_screeninfo vinfo;
    int bytes_per_pixel;
    enum ekdraw_pixel_format pixel_format;
    int line_length;
    ekep_rect crop_area; /* framebuffer pixels divided by the scale, not rotated */
    int rot;
    int xs;
    int ys;
    enum ekdraw_cfa_id cfa;
    struct ekep *ekep;
    ekdraw_set_pixel_fn set_pixel;
    ekdraw_get_color_fn get_color;
};

extern const unsigned char ekdraw_grey_4[4];
extern const unsigned char ekdraw_grey_16[16];
/* The characters the fonts cover. */
extern const char ekdraw_text_characters[];
/* The built-in fonts; the first is the default. */
extern const ekdraw_font ekdraw_fonts[];
extern const unsigned ekdraw_fonts_n;

/* dev NULL: the configuration's "fb" key, "/dev/fb0" by default. config_file NULL: the SDK's default file. */
ekdraw *ekdraw_init(const char *dev, const char *config_file);
void ekdraw_free(ekdraw *draw);

/* Attaches a controller and gives it this module's rotation and scale (kept in step from then on). */
void ekdraw_set_ekep(ekdraw *draw, ekep *ep);
ekep *ekdraw_get_ekep(const ekdraw *draw);
const char *ekdraw_get_dev(const ekdraw *draw);
int ekdraw_get_fd(const ekdraw *draw);
uint8_t *ekdraw_get_fbuf(const ekdraw *draw);
void ekdraw_log_info(const ekdraw *draw);

/* The logical size: framebuffer size divided by the scale, swapped at 90 and 270 degrees. */
int ekdraw_get_xres(const ekdraw *draw);
int ekdraw_get_yres(const ekdraw *draw);
void ekdraw_get_stats(const ekdraw *draw, ekdraw_stats *stats);

ekdraw_color ekdraw_get_color(const ekdraw *draw, unsigned r, unsigned g, unsigned b);
ekdraw_color ekdraw_get_grey(const ekdraw *draw, int grey);
/* 0 when the two colours are the same for the pixel format. */
int ekdraw_colcmp(const ekdraw *draw, ekdraw_color a, ekdraw_color b);
/* "0xRRGGBB" or a colour name ("black", "white", "red", ...); 0, or -1 with a message. */
int ekdraw_str2col(const ekdraw *draw, ekdraw_color *color, const char *name);

void ekdraw_set_cfa(ekdraw *draw, enum ekdraw_cfa_id id);
enum ekdraw_cfa_id ekdraw_get_cfa(const ekdraw *draw);
int ekdraw_get_cfa_id(const char *name);

int ekdraw_is_point_in_area(const ekep_rect *area, const ekep_point *point);
void ekdraw_apply_border(ekep_rect *area, int border);
/* Clamps each coordinate of area into the crop area. */
void ekdraw_crop(const ekdraw *draw, ekep_rect *area);
void ekdraw_set_crop_area(ekdraw *draw, const ekep_rect *area);
void ekdraw_get_crop_area(const ekdraw *draw, ekep_rect *area);

void ekdraw_set_rotation(ekdraw *draw, int angle);
int ekdraw_get_rotation(const ekdraw *draw);

void ekdraw_set_pixel(ekdraw *draw, ekdraw_color color, const ekep_point *point);
void ekdraw_fill_screen(ekdraw *draw, ekdraw_color color);
void ekdraw_fill_rect(ekdraw *draw, ekdraw_color color, const ekep_rect *rect);
void ekdraw_draw_rect(ekdraw *draw, ekdraw_color color, const ekep_rect *rect);

/* name NULL: the configuration's "font-name" or the first font; size 0: the "font-size" key or any size. */
const ekdraw_font *ekdraw_get_font(const ekdraw *draw, const char *name, unsigned size);
void ekdraw_draw_text(ekdraw *draw, const ekdraw_pen *pen, const ekep_point *point, const char *text);

#ifdef EKSDK_SLIDESHOW
/* Writes the replacement colour to every point of the crop area. */
void ekdraw_replace_color(ekdraw *draw, ekdraw_color current, ekdraw_color replacement);
#else
/* pressure and thickness have no effect. */
void ekdraw_draw_line(ekdraw *draw, ekdraw_color color, const ekep_rect *coords, float pressure, float thickness);
/* Copies the framebuffer memory into a buffer kept for the life of the process. */
void ekdraw_save_screen(const ekdraw *draw);
#endif

#ifdef __cplusplus
}
#endif

#endif
