/* The SDK used from C, as the bench tools' own code may be. */
#include "c_api.h"

#include <stddef.h>

#include "ekdraw.h"

int c_api_draw_and_update(void)
{
    ekep *ep = ekep_init(NULL, NULL, NULL);
    if (!ep)
        return -1;
    ekdraw *draw = ekdraw_init(NULL, NULL);
    if (!draw) {
        ekep_free(ep);
        return -1;
    }
    ekdraw_set_ekep(draw, ep);
    ekep_set_opt(ep, EKEP_PARTIAL, 1);
    ekep_rect area = {{10, 10}, {20, 20}};
    ekdraw_fill_rect(draw, ekdraw_get_grey(draw, 255), &area);
    int ret = ekep_update(ep, &area, ekep_get_wfid(ep, "highlight/4GL"));
    ekdraw_free(draw);
    ekep_free(ep);
    return ret;
}
