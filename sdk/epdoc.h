/* Image documents drawn into the framebuffer through the drawing module and sent to the panel through its
 * controller, with placement options (rotation, alignment, offset, crop, background fill, waveform). */
#ifndef EKSDK_EPDOC_H
#define EKSDK_EPDOC_H

#include "ekdraw.h"
#include "ekep.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum epdoc_align_h {
    EPDOC_ALIGN_H_NONE = 256,
    EPDOC_ALIGN_H_LEFT = 257,
    EPDOC_ALIGN_H_CENTER = 258,
    EPDOC_ALIGN_H_RIGHT = 259,
} epdoc_align_h;

typedef enum epdoc_align_v {
    EPDOC_ALIGN_V_NONE = 512,
    EPDOC_ALIGN_V_TOP = 513,
    EPDOC_ALIGN_V_MIDDLE = 514,
    EPDOC_ALIGN_V_BOTTOM = 515,
} epdoc_align_v;

/* Set by the caller before opening. */
typedef struct epdoc_opt {
    int wfid;                 /* waveform of update */
    int do_auto_rotate;       /* rotation from the document's and the screen's orientation */
    int rotation_angle;       /* drawing rotation when not automatic; negative: leave it unchanged */
    int do_fill_background;   /* fill the whole screen with background first */
    ekdraw_color background;
    ekep_point offset;        /* screen position of the document's top-left corner, may be negative */
    epdoc_align_h align_h;
    epdoc_align_v align_v;
    ekep_rect crop;           /* the part of the document to show, in document pixels, b exclusive */
    const char *doc_type;     /* type name when reading standard input ("png") */
} epdoc_opt;

typedef struct epdoc {
    epdoc_opt opt;
    int (*fbdraw)(struct epdoc *doc, ekdraw *draw);
    int (*update)(struct epdoc *doc, ekdraw *draw);
    void (*close)(struct epdoc *doc);
    int width;
    int height;
    void *priv;
} epdoc;

/* Opens a PNG file (NULL: standard input, when opt.doc_type is "png") and sets the operations; 0 or -1. */
int epdoc_open_png(epdoc *doc, const char *file);

/* Turns the drawing rotation by 90 degrees when the document's orientation differs from the screen's and
 * stores the result in opt.rotation_angle. */
void epdoc_auto_rotate(epdoc *doc, ekdraw *draw);
/* Sets opt.offset from the alignment options and the logical screen size. */
void epdoc_align_offset(epdoc *doc, ekdraw *draw);
/* Clamps opt.crop to the document. */
void epdoc_fixup_crop(epdoc *doc);
/* 0 when name ends with ext (case-sensitive). */
int epdoc_extcmp(const char *name, const char *ext);

#ifdef __cplusplus
}
#endif

#endif
