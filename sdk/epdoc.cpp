/* Broken preconditions stop the process in every build, release builds included. */
#undef NDEBUG
#include <assert.h>

#include "epdoc.h"

#include <string.h>

// Compares strictly, so a square document or screen counts as portrait. From 90 or 270 the angle
// steps back and otherwise forward, so 270 becomes 180 and 180 becomes 270, and a right angle
// never leaves 0 to 270.
void epdoc_auto_rotate(epdoc *doc, ekdraw *draw)
{
    assert(doc);
    assert(draw);
    const int doc_landscape = doc->height < doc->width;
    const int screen_landscape = ekdraw_get_yres(draw) < ekdraw_get_xres(draw);
    int angle = ekdraw_get_rotation(draw);
    if (doc_landscape != screen_landscape) {
        angle += (angle == 90 || angle == 270) ? -90 : 90;
        ekdraw_set_rotation(draw, angle);
        // Read back so that the option holds the angle the drawing module reports, not the one
        // requested.
        angle = ekdraw_get_rotation(draw);
    }
    doc->opt.rotation_angle = angle;
}

// Needs the final rotation, because the screen size is the logical one. A document larger than the
// screen gets a negative offset: 1000 pixels centred on 800 start at -100.
void epdoc_align_offset(epdoc *doc, ekdraw *draw)
{
    assert(doc);
    assert(draw);
    const int w = ekdraw_get_xres(draw);
    const int h = ekdraw_get_yres(draw);
    switch (doc->opt.align_h) {
    case EPDOC_ALIGN_H_CENTER: doc->opt.offset.x = (w - doc->width) / 2; break;
    case EPDOC_ALIGN_H_RIGHT: doc->opt.offset.x = w - doc->width; break;
    case EPDOC_ALIGN_H_LEFT: doc->opt.offset.x = 0; break;
    case EPDOC_ALIGN_H_NONE: break;
    }
    switch (doc->opt.align_v) {
    case EPDOC_ALIGN_V_MIDDLE: doc->opt.offset.y = (h - doc->height) / 2; break;
    case EPDOC_ALIGN_V_BOTTOM: doc->opt.offset.y = h - doc->height; break;
    case EPDOC_ALIGN_V_TOP: doc->opt.offset.y = 0; break;
    case EPDOC_ALIGN_V_NONE: break;
    }
}

void epdoc_fixup_crop(epdoc *doc)
{
    assert(doc);
    ekep_rect *crop = &doc->opt.crop;
    if (crop->a.x < 0)
        crop->a.x = 0;
    if (crop->a.y < 0)
        crop->a.y = 0;
    if (crop->b.x > doc->width)
        crop->b.x = doc->width;
    if (crop->b.y > doc->height)
        crop->b.y = doc->height;
}

int epdoc_extcmp(const char *name, const char *ext)
{
    assert(name);
    assert(ext);
    const size_t n = strlen(name);
    const size_t e = strlen(ext);
    // Keeps the unsigned n - e below from wrapping; an empty ext matches every name.
    if (n < e)
        return -1;
    return strcmp(name + n - e, ext) == 0 ? 0 : -1;
}
