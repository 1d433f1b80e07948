/* Rectangle helpers shared by the SDK modules (not part of the public API). */
#ifndef EKRECT_H
#define EKRECT_H

#include "ekep.h"

#include <utility>

/* Callers may give the corners in any order; the modules work with a before b on both axes. */
static inline void ekrect_order(ekep_rect *r)
{
    if (r->a.x > r->b.x)
        std::swap(r->a.x, r->b.x);
    if (r->a.y > r->b.y)
        std::swap(r->a.y, r->b.y);
}

#endif
