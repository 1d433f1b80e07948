/* Framebuffer drawing: pixels, rectangles, lines and bitmap-font text in a logical space that may be rotated
 * against the panel, cropped to an active area and scaled 2 x 2 for colour-filter panels. Drawing does not
 * refresh the panel: ask the attached controller for an update afterwards.
 * "Needs:" in a function's comment lists the preconditions it checks with assertions, which stop the process
 * in every build. */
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

/* Opens and maps the framebuffer dev (NULL: the configuration's "fb" key, "/dev/fb0" by default; through the
 * device root) and sets the handle up from the "libekdraw" group of config_file (NULL: the SDK's default
 * file): the pixel format from the depth (an unsupported depth is reported, and drawing then writes nothing),
 * "rotation" (not a quarter turn: a warning and 0), "cfa" ("none", "GR_BW" or "GR_BW_TR180") and the crop
 * margins "crop-left", "crop-top", "crop-right" and "crop-bottom" (margins that do not fit: a warning, and
 * the area they leave, empty at worst). No controller is attached.
 * Returns the handle (release it with ekdraw_free), or NULL when memory runs out, the configuration file
 * cannot be loaded, or after a message when the device cannot be opened, queried, or mapped, or the CFA is
 * unknown or set on a framebuffer that is not RGB 565. */
ekdraw *ekdraw_init(const char *dev, const char *config_file);
/* Unmaps and closes the framebuffer and releases the handle; an attached controller stays open.
 * Needs: draw non-NULL. */
void ekdraw_free(ekdraw *draw);

/* Attaches a controller (NULL: none) and gives it this module's rotation and scale, kept in step from then on
 * by ekdraw_set_rotation and ekdraw_set_cfa. The controller stays the caller's. Needs: draw non-NULL. */
void ekdraw_set_ekep(ekdraw *draw, ekep *ep);
/* The attached controller, or NULL. Needs: draw non-NULL. */
ekep *ekdraw_get_ekep(const ekdraw *draw);
/* The framebuffer's device path. Needs: draw non-NULL. The text belongs to the handle. */
const char *ekdraw_get_dev(const ekdraw *draw);
/* The framebuffer's open file descriptor (it belongs to the handle). Needs: draw non-NULL. */
int ekdraw_get_fd(const ekdraw *draw);
/* The mapped framebuffer memory (finfo.smem_len bytes). Needs: draw non-NULL. */
uint8_t *ekdraw_get_fbuf(const ekdraw *draw);
/* Logs the framebuffer's id, resolution, buffer size, virtual resolution, depth, palette and pixel format,
 * then the attached controller's details. Needs: draw non-NULL. */
void ekdraw_log_info(const ekdraw *draw);

/* The logical size: framebuffer size divided by the scale, swapped at 90 and 270 degrees.
 * Needs: draw non-NULL with a scale other than 0 (every handle from ekdraw_init has one). */
int ekdraw_get_xres(const ekdraw *draw);
int ekdraw_get_yres(const ekdraw *draw);
/* Fills stats with the framebuffer's resolutions, offsets, depth and pixel format. Needs: draw and stats
 * non-NULL. */
void ekdraw_get_stats(const ekdraw *draw, ekdraw_stats *stats);

/* The colour of channels r, g and b (0 to 255) for the pixel format and CFA. Needs: draw non-NULL. */
ekdraw_color ekdraw_get_color(const ekdraw *draw, unsigned r, unsigned g, unsigned b);
/* The grey of level grey; on RGB 565 rounded to a level all three channels show alike. Needs: draw non-NULL;
 * grey from 0 to 255. */
ekdraw_color ekdraw_get_grey(const ekdraw *draw, int grey);
/* Compares the bytes of a and b that the pixel format uses. Needs: draw non-NULL. Returns 0 when the two
 * colours are the same for the format, 1 otherwise. */
int ekdraw_colcmp(const ekdraw *draw, ekdraw_color a, ekdraw_color b);
/* Stores in *color the colour "0xRRGGBB" (exactly eight characters) or a colour name ("black", "white",
 * "red", "green", "blue", "cyan", "magenta", "yellow"). Needs: draw, color and name non-NULL. Returns 0, or -1
 * (*color untouched) after a message when no hexadecimal digit follows "0x" or the name is unknown. */
int ekdraw_str2col(const ekdraw *draw, ekdraw_color *color, const char *name);

/* Switches the colour filter: the pixel writer, the colour maker (colours made before belong to the old
 * filter), the scale (2 x 2 under a filter, else 1 x 1, given to the attached controller too) and the crop
 * area, set again from the configured margins. Needs: draw non-NULL; id below _EKDRAW_CFA_N_; a filter other
 * than EKDRAW_CFA_NONE only on an RGB 565 framebuffer. */
void ekdraw_set_cfa(ekdraw *draw, enum ekdraw_cfa_id id);
/* The colour filter. Needs: draw non-NULL. */
enum ekdraw_cfa_id ekdraw_get_cfa(const ekdraw *draw);
/* The filter named name ("none", "GR_BW", "GR_BW_TR180"). Needs: name non-NULL. Returns its ekdraw_cfa_id, or
 * -1 when no filter has that name. */
int ekdraw_get_cfa_id(const char *name);

/* Needs: area and point non-NULL. Returns 1 when the point lies in the area (a included, b not), 0 otherwise. */
int ekdraw_is_point_in_area(const ekep_rect *area, const ekep_point *point);
/* Moves each edge of area border pixels inwards (outwards when negative); an axis shorter than two borders
 * shrinks to an empty span at its middle. Needs: area non-NULL with a at or before b on both axes. */
void ekdraw_apply_border(ekep_rect *area, int border);
/* Clamps each coordinate of area into the crop area as the handle keeps it, in scaled framebuffer
 * coordinates (at rotation 0 the same as the logical ones). Needs: draw and area non-NULL. */
void ekdraw_crop(const ekdraw *draw, ekep_rect *area);
/* Sets the crop area, outside which nothing is drawn, to the logical area (a included, b not), clamped to the
 * screen. The area stays on the same framebuffer pixels when the rotation changes. Needs: draw and area
 * non-NULL; a at or before b on both axes. */
void ekdraw_set_crop_area(ekdraw *draw, const ekep_rect *area);
/* Stores the crop area in logical coordinates (a included, b not) in *area. Needs: draw and area non-NULL. */
void ekdraw_get_crop_area(const ekdraw *draw, ekep_rect *area);

/* Turns the logical space against the framebuffer by angle, reduced into 0 to 359, and gives the angle to the
 * attached controller. Needs: draw non-NULL; angle a multiple of 90 (negative ones count back from 360). */
void ekdraw_set_rotation(ekdraw *draw, int angle);
/* 0, 90, 180 or 270. Needs: draw non-NULL. */
int ekdraw_get_rotation(const ekdraw *draw);

/* Writes color at the logical point; a point outside the crop area is left alone. Needs: draw and point
 * non-NULL. */
void ekdraw_set_pixel(ekdraw *draw, ekdraw_color color, const ekep_point *point);
/* Fills the crop area with color. Needs: draw non-NULL. */
void ekdraw_fill_screen(ekdraw *draw, ekdraw_color color);
/* Fills the rectangle between the corners of rect (in any order) turned onto the framebuffer as points and
 * clamped into the crop area: the lower corner's row and column are filled, the higher corner's are not (at
 * rotation 0, a included and b not, whichever way round they were given). Needs: draw and rect non-NULL. */
void ekdraw_fill_rect(ekdraw *draw, ekdraw_color color, const ekep_rect *rect);
/* Draws the outline through both corners of rect (in any order, both included), turned and clamped as
 * ekdraw_fill_rect does; an edge clamped onto the far bound of the crop area is drawn one pixel inside it, and
 * nothing is drawn when the near corner lies outside it. Needs: draw and rect non-NULL. */
void ekdraw_draw_rect(ekdraw *draw, ekdraw_color color, const ekep_rect *rect);

/* A built-in font by name and size. name NULL: the configuration's "font-name", or the first font (whatever
 * the size) when that key is missing; size 0: the "font-size" key, or any size when that is missing or 0.
 * Needs: draw non-NULL. Returns the first font with that name and size, or NULL when none has them. */
const ekdraw_font *ekdraw_get_font(const ekdraw *draw, const char *name, unsigned size);
/* Draws text (NULL: nothing) glyph after glyph to the right of the logical point, its top-left corner: each
 * glyph a width x height cell of pen's font, ink in the foreground colour and the rest in the background one,
 * character codes taken modulo 128. Drawing stops at the first glyph whose corner lies outside the crop area;
 * glyphs are cut at the crop area. Needs: draw, pen, point and pen->font non-NULL; a scale other than 0. */
void ekdraw_draw_text(ekdraw *draw, const ekdraw_pen *pen, const ekep_point *point, const char *text);

#ifdef EKSDK_SLIDESHOW
/* Writes replacement, through ekdraw_set_pixel, at every logical point whose coordinates lie in the crop
 * area as ekdraw_crop sees it (at rotation 0, the crop area); current is not consulted. Needs: draw non-NULL. */
void ekdraw_replace_color(ekdraw *draw, ekdraw_color current, ekdraw_color replacement);
#else
/* Draws the line from coords->a to coords->b, both ends included, one pixel a step along its longer axis
 * after turning both onto the framebuffer; pixels outside the crop area are left alone. pressure and
 * thickness have no effect. Needs: draw and coords non-NULL. */
void ekdraw_draw_line(ekdraw *draw, ekdraw_color color, const ekep_rect *coords, float pressure, float thickness);
/* Copies the framebuffer memory into a buffer shared by all handles and kept for the life of the process,
 * grown when a handle's framebuffer is bigger. When memory runs out it prints a message on standard output
 * and nothing is kept. Needs: draw non-NULL. */
void ekdraw_save_screen(const ekdraw *draw);
#endif

#ifdef __cplusplus
}
#endif

#endif
