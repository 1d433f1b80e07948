/* Image documents drawn into the framebuffer through the drawing module and sent to the panel through its
 * controller, with placement options (rotation, alignment, offset, crop, background fill, waveform).
 * "Needs:" in a function's comment lists the preconditions it checks with assertions, which stop the process
 * in every build. */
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

/* Opens the PNG file file (through the device root; NULL: standard input, when opt.doc_type is "png"), reads
 * its header and sets width, height, priv and the operations (epdoc_ekpng_fbdraw, epdoc_ekpng_update,
 * epdoc_ekpng_close). Set opt before opening. Needs: doc non-NULL. Returns 0, or -1 (doc untouched): without
 * a message when the name does not end in ".png" (or standard input is not of type "png"), after one when
 * the file is not a regular file that opens, or is not a PNG the decoder takes (interlaced, an unsupported
 * pixel format, beyond the decoder's limits), or memory runs out. */
int epdoc_open_png(epdoc *doc, const char *file);

/* Turns the drawing rotation by 90 degrees (0 and 180 forward, 90 and 270 back) when the document is
 * landscape and the logical screen portrait or the other way round, and stores the rotation in
 * opt.rotation_angle. Needs: doc and draw non-NULL. */
void epdoc_auto_rotate(epdoc *doc, ekdraw *draw);
/* Sets opt.offset on each axis whose alignment is not NONE, from the document's and the logical screen's
 * size (centred: the difference halved, rounded towards 0). Needs: doc and draw non-NULL. */
void epdoc_align_offset(epdoc *doc, ekdraw *draw);
/* Clamps opt.crop to the document: negative corners to 0, far ones to the width and height. Needs: doc
 * non-NULL. */
void epdoc_fixup_crop(epdoc *doc);
/* Whether name ends with ext (case-sensitive). Needs: name and ext non-NULL. Returns 0 when it does, -1
 * otherwise. */
int epdoc_extcmp(const char *name, const char *ext);

#ifdef __cplusplus
}
#endif

#endif
