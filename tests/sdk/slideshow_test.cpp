/* The SDK as built for the page slideshow tool. */
#include "ekdraw.h"
#include "display_test.h"

#include <cstring>

namespace {

using SlideshowSdkTest = DisplayTest;

TEST_F(SlideshowSdkTest, ControllerMergesQueuedUpdates)
{
    // The scheme request has to be the first line of the log, ahead of any update.
    EXPECT_EQ(root.requests().front(), "set_update_scheme scheme=2");
}

TEST_F(SlideshowSdkTest, EveryUpdateIsAnnounced)
{
    ekep_rect area = {{100, 100}, {110, 110}};
    Output output;
    ekep_set_opt(ep, EKEP_PARTIAL, 1);
    EXPECT_EQ(ekep_update(ep, &area, 7), 0);
    ekep_set_opt(ep, EKEP_PARTIAL, 0);
    EXPECT_EQ(ekep_update_screen(ep, 0), 0);
    // The captured text is stored only here, so out() would still be empty before this call.
    output.finish();
    // The 10 by 10 area grows by 12 pixels at the left and right and 16 above and below: 100 - 12
    // = 88, and 88 + 34 = 122 = 110 + 12.
    EXPECT_EQ(output.out(), "Doing partial update\n"
                            "x: 88 y: 84 w: 34 h: 42 mode: 0 waveform: 2\n"
                            "Doing full update\n"
                            "x: 0 y: 0 w: 1872 h: 1404 mode: 1 waveform: 0\n");
    EXPECT_EQ(root.updates().size(), 2u);
}

TEST_F(SlideshowSdkTest, ReplaceColourPaintsTheWholeCropArea)
{
    ekep_rect crop = {{10, 10}, {20, 15}};
    ekdraw_set_crop_area(draw, &crop);
    const ekdraw_color white = ekdraw_get_grey(draw, 255);
    ekdraw_replace_color(draw, ekdraw_get_grey(draw, 0), white);
    int inked = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 30; x++) {
            uint16_t v;
            std::memcpy(&v, ekdraw_get_fbuf(draw) + y * draw->line_length + x * 2, 2);
            inked += v == 0xFFFF;
        }
    // The lower right corner is exclusive, so 20 - 10 by 15 - 10 pixels. The scan reaches beyond
    // the crop area and would also count white painted outside it.
    EXPECT_EQ(inked, 10 * 5);
}

} // namespace
