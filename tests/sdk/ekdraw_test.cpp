/*
 * Draws through the SDK's public calls on an emulated panel, then reads the 16-bit framebuffer
 * memory back and compares it with positions and colours worked out by hand. The fixture opens the
 * module from a configuration it writes itself, and attaches the controller only where a test
 * needs rotation or scale to be passed on. Reading back ignores rotation and crop, so a wrong turn
 * or a spilled pixel shows up in the counts. Ink is any nonzero pixel, which is why shapes are
 * drawn in white and erased with grey 0. Tests that open repeatedly in a loop must close in
 * between.
 */
#include "c_api.h"
#include "ekdraw.h"
#include "sdk_support.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Size of the visible area in framebuffer pixels. A quarter turn swaps the two for the logical
// screen, but pixel() and inked() keep using them unturned.
const int W = 1872; /* the emulated panel at rotate 0, 16 bits per pixel */
const int H = 1404;

// Holds one emulated root and at most one open module and controller. A test body may leave either
// open, since TearDown releases whatever is not null.
class EkdrawTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // The module goes before the controller attached to it. Both checks are needed, because a
        // test may stop at a failed assertion before either was opened, and freeing a null module
        // is an assertion failure.
        if (draw)
            ekdraw_free(draw);
        if (ep)
            ekep_free(ep);
    }

    /* Opens the drawing module on the default configuration file with extra keys in its group; its lines are
     * kept in openLines. */
    void open(const std::string &keys = "")
    {
        // The keys are appended straight after the group's header, so each needs its own newline,
        // as in "crop-left=10\ncrop-top=20\n".
        root.write("/system/etc/eksdk.ini", "[libekepaper]\n[libekdraw]\n" + keys);
        Output quiet;
        draw = ekdraw_init(nullptr, nullptr);
        quiet.finish();
        openLines = quiet.err();
        // A failed assertion here returns from open() only, not from the calling test. Loops that
        // dereference draw afterwards therefore check it again themselves.
        ASSERT_NE(draw, nullptr) << quiet.err();
    }

    // Needed before a second open() in the same test, because open() overwrites draw without
    // freeing it. Setting both pointers to null keeps TearDown from freeing them again.
    void close()
    {
        ekdraw_free(draw);
        draw = nullptr;
        if (ep)
            ekep_free(ep);
        ep = nullptr;
    }

    // Call after open(): the last step hands the controller to the module, and with it the
    // module's rotation and scale, which the tests read back from ep.
    void attachController()
    {
        Output quiet;
        ep = ekep_init(nullptr, nullptr, nullptr);
        quiet.finish();
        ASSERT_NE(ep, nullptr);
        ekdraw_set_ekep(draw, ep);
    }

    // Takes framebuffer coordinates, not logical ones, and checks no range. Rows are line_length
    // bytes apart, padding included: (7, 8) lies at byte 8 * 3776 + 7 * 2 = 30222. Columns from W
    // to 1887 are therefore readable too and hold the padding.
    uint16_t pixel(int x, int y) const
    {
        uint16_t v;
        std::memcpy(&v, ekdraw_get_fbuf(draw) + y * draw->line_length + x * 2, 2);
        return v;
    }

    /* Framebuffer pixels that are not 0, the colour of fresh memory. */
    int inked(int x0, int y0, int x1, int y1) const
    {
        // The bounds are half open, so (10, 10, 14, 13) looks at 4 x 3 pixels. Pixels drawn in
        // grey 0 count as untouched.
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += pixel(x, y) != 0;
        return n;
    }

    ekdraw_color grey(int level) const { return ekdraw_get_grey(draw, level); }

    // Declared first, so the root is created before anything is opened in it and destroyed after
    // everything else.
    SdkRoot root;
    ekdraw *draw = nullptr;
    ekep *ep = nullptr;
    std::string openLines;
};

TEST_F(EkdrawTest, InitMapsTheConfiguredFramebuffer)
{
    // Written here rather than through open(), because the test names the device in the
    // configuration and checks the module's own output line.
    root.write("/system/etc/eksdk.ini", "[libekdraw]\nfb=/dev/fb0\n");
    Output output;
    draw = ekdraw_init(nullptr, nullptr);
    output.finish();
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(output.err(), "[ekdraw] initialised with /dev/fb0\n");
    EXPECT_STREQ(ekdraw_get_dev(draw), "/dev/fb0");
    EXPECT_GE(ekdraw_get_fd(draw), 0);
    EXPECT_EQ(ekdraw_get_xres(draw), W);
    EXPECT_EQ(ekdraw_get_yres(draw), H);
    // No controller belongs to a freshly opened module; it stays null until ekdraw_set_ekep.
    EXPECT_EQ(ekdraw_get_ekep(draw), nullptr);
    ekdraw_stats stats;
    ekdraw_get_stats(draw, &stats);
    EXPECT_EQ(stats.xres, W);
    EXPECT_EQ(stats.yres, H);
    // Rows are wider than the visible 1872 pixels: 1888 pixels of 2 bytes give the 3776 bytes of
    // line_length, leaving 16 padding columns at the right.
    EXPECT_EQ(stats.vxres, 1888);
    EXPECT_EQ(stats.bpp, 16);
    EXPECT_EQ(stats.pixel_format, EKDRAW_PIX_RGB565);
    EXPECT_EQ(draw->line_length, 3776);
}

TEST_F(EkdrawTest, InitFailures)
{
    // Each case combines configuration keys with one line for the emulator's fault file, which
    // names a device, a request and the error it returns. An empty fault leaves the device
    // working, as for the unknown CFA, where the framebuffer opens first and only then the
    // identifier is refused.
    struct Case {
        const char *name;
        const char *keys;
        const char *fault;
        const char *lines;
    } cases[] = {
        {"missing device", "fb=/dev/fb7\n", "",
         "[ekdraw] failed to open device /dev/fb7: No such file or directory\n"
         "[ekdraw] failed to initialise frame buffer device\n"},
        {"fixed info", "", "dev/fb0 FBIOGET_FSCREENINFO EIO",
         "[ekdraw] failed to get fixed screen info: Input/output error\n"
         "[ekdraw] failed to initialise frame buffer device\n"},
        {"variable info", "", "dev/fb0 FBIOGET_VSCREENINFO ENOTTY",
         "[ekdraw] failed to get variable screen info: Inappropriate ioctl for device\n"
         "[ekdraw] failed to initialise frame buffer device\n"},
        {"unknown CFA", "cfa=RGBW\n", "",
         "[ekdraw] initialised with /dev/fb0\n[ekdraw] invalid CFA identifier: RGBW\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        root.write("/system/etc/eksdk.ini", std::string("[libekdraw]\n") + c.keys);
        // Rewritten for every case, so a fault from the case before does not carry over.
        root.write(".emulator/faults", std::string(c.fault) + "\n");
        Output output;
        EXPECT_EQ(ekdraw_init(nullptr, nullptr), nullptr);
        output.finish();
        EXPECT_EQ(output.err(), c.lines);
    }
    // Even with the device named in the call and no fault set, a missing configuration file makes
    // opening fail, and it does so without a message.
    root.remove("/system/etc/eksdk.ini");
    root.write(".emulator/faults", "");
    Output output;
    EXPECT_EQ(ekdraw_init("/dev/fb0", nullptr), nullptr);
    output.finish();
    EXPECT_EQ(output.err(), "") << "no configuration file, no drawing";
}

TEST_F(EkdrawTest, LogInfo)
{
    open();
    Output output;
    ekdraw_log_info(draw);
    output.finish();
    // The buffer size is 3776 bytes times 1408 rows, four rows more than the 1404 shown.
    EXPECT_EQ(output.err(), "[ekdraw] -- ekdraw info --\n"
                            "[ekdraw] . id            : mxc_epdc_fb\n"
                            "[ekdraw] . resolution    : 1872x1404\n"
                            "[ekdraw] . buffer size   : 5316608\n"
                            "[ekdraw] . virtual res.  : 1888x1404\n"
                            "[ekdraw] . bits per pixel: 16\n"
                            "[ekdraw] . palette       : color\n"
                            "[ekdraw] . pixel format  : RGB 565\n");
}

TEST_F(EkdrawTest, GreysOnRgb565KeepTheChannelsOnOneLevel)
{
    open();
    // Green has six bits and red and blue have five, so shifting each channel by itself could tint
    // a grey. Level 127 would give 15, 31, 15; made from 120 it gives 15, 30, 15, which is 0x7BCF.
    // Level 128 made from 132 gives 16, 33, 16, which is 0x8430.
    const struct {
        int grey;
        uint16_t rgb565;
    } cases[] = {
        {0, 0x0000},
        {127, 0x7BCF}, /* made from 120 */
        {128, 0x8430}, /* made from 132 */
        {255, 0xFFFF}, /* made from 252 */
    };
    for (const auto &c : cases)
        EXPECT_EQ(grey(c.grey).rgb565, c.rgb565) << c.grey;
    // A plain colour is not evened out like a grey: green 128 becomes 128 >> 2 = 32, so the result
    // is 0xF800 + (32 << 5) = 0xFC00.
    EXPECT_EQ(ekdraw_get_color(draw, 255, 128, 0).u32, 0xFC00u);
    // The death tests run the call in a child process, so the abort leaves this test's module
    // usable. They match the assertion's message and so need an SDK built with assertions on.
    EXPECT_DEATH(ekdraw_get_grey(draw, 256), "Assertion");
    EXPECT_DEATH(ekdraw_get_grey(draw, -1), "Assertion");
}

TEST_F(EkdrawTest, ColourNamesAndValues)
{
    open();
    struct Case {
        const char *name;
        int result;
        uint32_t value;
        const char *line;
    } cases[] = {
        {"0xFF8000", 0, 0xFC00, ""},
        {"red", 0, 0xF800, ""},
        {"yellow", 0, 0xFFE0, ""},
        {"cyan", 0, 0x07FF, ""},
        {"0xFF80", -1, 0, "[ekdraw] Invalid colour name: 0xFF80\n"},
        {"0xGGGGGG", -1, 0, "[ekdraw] Failed to parse RGB value: 0xGGGGGG\n"},
        {"Red", -1, 0, "[ekdraw] Invalid colour name: Red\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ekdraw_color color;
        // Starts from zero so that the 32-bit comparison below does not depend on leftover upper
        // bits.
        color.u32 = 0;
        Output output;
        EXPECT_EQ(ekdraw_str2col(draw, &color, c.name), c.result);
        output.finish();
        EXPECT_EQ(output.err(), c.line);
        if (c.result == 0) {
            EXPECT_EQ(color.u32, c.value);
        }
    }
    ekdraw_color a, b;
    // The two differ only above bit 15, which an RGB 565 comparison must ignore. The next value
    // differs in the lowest bit and must be noticed.
    a.u32 = 0x1234FFFF;
    b.u32 = 0x0000FFFF;
    EXPECT_EQ(ekdraw_colcmp(draw, a, b), 0) << "RGB 565 compares 16 bits";
    b.u32 = 0x0000FFFE;
    EXPECT_NE(ekdraw_colcmp(draw, a, b), 0);
}

TEST_F(EkdrawTest, FillAndOutlineEdges)
{
    open();
    const ekdraw_color ink = grey(255);
    // Fills leave out the second corner and outlines include it. This rectangle has no width, so
    // it fills nothing, yet its outline is a column of 11 pixels.
    ekep_rect line = {{10, 10}, {10, 20}};
    ekdraw_fill_rect(draw, ink, &line);
    EXPECT_EQ(inked(0, 0, 40, 40), 0) << "an empty fill draws nothing";

    ekdraw_draw_rect(draw, ink, &line);
    EXPECT_EQ(inked(0, 0, 40, 40), 11);
    EXPECT_EQ(inked(10, 10, 11, 21), 11) << "column x = 10 from y 10 to 20";
    ekdraw_fill_screen(draw, grey(0));

    ekep_rect box = {{14, 13}, {10, 10}}; /* corners in any order */
    ekdraw_fill_rect(draw, ink, &box);
    // The corners are put in order first, giving columns 10 to 13 and rows 10 to 12.
    EXPECT_EQ(inked(0, 0, 40, 40), 4 * 3);
    EXPECT_EQ(inked(10, 10, 14, 13), 4 * 3);
    ekdraw_fill_screen(draw, grey(0));

    ekdraw_draw_rect(draw, ink, &box);
    // Columns 10 to 14 and rows 10 to 13: two full rows of 5, then two side columns of 2 without
    // the corners already counted.
    EXPECT_EQ(inked(0, 0, 40, 40), 5 * 2 + 2 * 2);
    for (int x = 10; x <= 14; x++)
        EXPECT_TRUE(pixel(x, 10) && pixel(x, 13)) << x;
    EXPECT_TRUE(pixel(10, 11) && pixel(10, 12) && pixel(14, 11) && pixel(14, 12));

    ekdraw_fill_screen(draw, ink);
    EXPECT_EQ(pixel(0, 0), 0xFFFF);
    EXPECT_EQ(pixel(W - 1, H - 1), 0xFFFF);
    EXPECT_EQ(inked(W, 0, 1888, 2), 0) << "the padding past xres stays untouched";
}

TEST_F(EkdrawTest, OutlineAtTheScreenEdgeStaysInside)
{
    open();
    // As an outline includes its second corner, this one would reach column W and row H, just
    // outside the screen. It has to be drawn on W - 1 and H - 1 instead.
    ekep_rect all = {{0, 0}, {W, H}};
    ekdraw_draw_rect(draw, grey(255), &all);
    EXPECT_EQ(pixel(W - 1, 5), 0xFFFF);
    EXPECT_EQ(pixel(5, H - 1), 0xFFFF);
    EXPECT_EQ(pixel(W - 1, H - 1), 0xFFFF);
    EXPECT_EQ(inked(W, 0, 1888, H), 0);
}

TEST_F(EkdrawTest, RotationOfPoints)
{
    open();
    attachController();
    // With (x, y) logical, 90 degrees lands on (W - y - 1, x), 180 on (W - x - 1, H - y - 1) and
    // 270 on (y, H - x - 1). For (5, 7) at 90 degrees that is (1864, 5), written W - 8.
    const struct {
        int rot;
        ekep_point p;
        int fx, fy;
        int xres, yres;
    } cases[] = {
        {0, {5, 7}, 5, 7, W, H},
        {90, {0, 0}, W - 1, 0, H, W},
        {90, {5, 7}, W - 8, 5, H, W},
        {180, {5, 7}, W - 6, H - 8, W, H},
        {270, {5, 7}, 7, H - 6, H, W},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rot);
        // Passing the angle less a full turn checks that negative angles are reduced: -270 has to
        // read back as 90.
        ekdraw_set_rotation(draw, c.rot - 360);
        EXPECT_EQ(ekdraw_get_rotation(draw), c.rot);
        EXPECT_EQ(ekep_get_rotation(ep), c.rot) << "the controller follows";
        EXPECT_EQ(ekdraw_get_xres(draw), c.xres);
        EXPECT_EQ(ekdraw_get_yres(draw), c.yres);
        ekdraw_set_pixel(draw, grey(255), &c.p);
        EXPECT_EQ(pixel(c.fx, c.fy), 0xFFFF);
        EXPECT_EQ(inked(0, 0, W, H), 1);
        // Erased under the same rotation, so that the next case again finds exactly one inked
        // pixel.
        ekdraw_set_pixel(draw, grey(0), &c.p);
    }
    // The rotation is still 270 from the last case, so the logical screen is H wide and W high and
    // y = W is the first row below it.
    ekep_point outside = {0, W};
    ekdraw_set_pixel(draw, grey(255), &outside); /* past the rotated screen's bottom */
    EXPECT_EQ(inked(0, 0, W, H), 0);
    EXPECT_DEATH(ekdraw_set_rotation(draw, 45), "Assertion");
}

TEST_F(EkdrawTest, RotationFromTheConfigurationReachesTheController)
{
    open("rotation=90\n");
    // The logical width is already swapped before any controller exists; attaching one later must
    // pass the rotation on.
    EXPECT_EQ(ekdraw_get_xres(draw), H);
    attachController();
    EXPECT_EQ(ekep_get_rotation(ep), 90);
}

TEST_F(EkdrawTest, CropAreaLimitsDrawing)
{
    // The keys are margins measured inwards from each edge, not coordinates. Right 30 and bottom
    // 40 put the second corner at (1842, 1364), which is itself excluded.
    open("crop-left=10\ncrop-top=20\ncrop-right=30\ncrop-bottom=40\n");
    ekep_rect crop;
    ekdraw_get_crop_area(draw, &crop);
    EXPECT_EQ(crop.a.x, 10);
    EXPECT_EQ(crop.a.y, 20);
    EXPECT_EQ(crop.b.x, W - 30);
    EXPECT_EQ(crop.b.y, H - 40);

    const ekdraw_color ink = grey(255);
    // One pixel outside each edge plus the two extreme inside corners, so only the third and
    // fourth points may leave ink.
    const ekep_point points[] = {{9, 20}, {10, 19}, {10, 20}, {W - 31, H - 41}, {W - 30, 30}, {30, H - 40}};
    for (const ekep_point &p : points)
        ekdraw_set_pixel(draw, ink, &p);
    EXPECT_EQ(inked(0, 0, W, H), 2);
    EXPECT_EQ(pixel(10, 20), 0xFFFF);
    EXPECT_EQ(pixel(W - 31, H - 41), 0xFFFF);

    ekdraw_fill_screen(draw, ink);
    // Filling the screen honours the crop area too: 1832 x 1344 pixels.
    EXPECT_EQ(inked(0, 0, W, H), (W - 40) * (H - 60));

    // Each edge is limited by itself: three of them move to the crop area, while the bottom at 500
    // already lies inside and stays.
    ekep_rect r = {{-5, 0}, {W + 5, 500}};
    ekdraw_crop(draw, &r);
    EXPECT_EQ(r.a.x, 10);
    EXPECT_EQ(r.a.y, 20);
    EXPECT_EQ(r.b.x, W - 30);
    EXPECT_EQ(r.b.y, 500);
}

TEST_F(EkdrawTest, CropAreaIsGivenAndReadInLogicalCoordinates)
{
    open();
    ekdraw_set_rotation(draw, 90);
    ekep_rect area = {{100, 200}, {300, 250}};
    ekdraw_set_crop_area(draw, &area);
    ekep_rect back;
    ekdraw_get_crop_area(draw, &back);
    // The area is set and read under the same rotation, so a correct turn there and back restores
    // all four numbers exactly.
    EXPECT_EQ(std::memcmp(&back, &area, sizeof area), 0)
        << back.a.x << "," << back.a.y << " " << back.b.x << "," << back.b.y;

    // On the framebuffer this is columns W - 250 to W - 201 and rows 100 to 299. Turning reverses
    // which side is excluded, and an error of one there would show in the corner points below
    // although the count of 200 * 50 stayed right.
    ekdraw_fill_screen(draw, grey(255));
    EXPECT_EQ(inked(0, 0, W, H), 200 * 50);
    ekdraw_fill_screen(draw, grey(0));
    const ekep_point inside[] = {{100, 200}, {299, 249}};
    const ekep_point outside[] = {{99, 200}, {100, 199}, {300, 249}, {299, 250}};
    for (const ekep_point &p : inside)
        ekdraw_set_pixel(draw, grey(255), &p);
    for (const ekep_point &p : outside)
        ekdraw_set_pixel(draw, grey(255), &p);
    EXPECT_EQ(inked(0, 0, W, H), 2);

    ekep_rect huge = {{-50, -50}, {5000, 5000}};
    ekdraw_set_crop_area(draw, &huge);
    ekdraw_get_crop_area(draw, &back);
    EXPECT_EQ(back.a.x, 0);
    EXPECT_EQ(back.a.y, 0);
    // An oversized area is limited to the logical screen, which at 90 degrees is H wide and W
    // high.
    EXPECT_EQ(back.b.x, H);
    EXPECT_EQ(back.b.y, W);
}

/* Margins that do not fit the screen: the configured crop area is clamped into the framebuffer and never
 * inverted, so that no fill or outline writes outside the mapping (before, each of these crashed). */
TEST_F(EkdrawTest, ConfiguredCropMarginsAreClampedIntoTheScreen)
{
    struct Case {
        const char *keys;
        ekep_rect crop;
        const char *margins; /* of the warning line */
    } cases[] = {
        {"crop-bottom=-5\n", {{0, 0}, {W, H}}, "0 0 0 -5"},
        {"crop-top=-3000\n", {{0, 0}, {W, H}}, "0 -3000 0 0"},
        {"crop-left=-100000\n", {{0, 0}, {W, H}}, "-100000 0 0 0"},
        {"crop-right=-2147483648\ncrop-bottom=-2147483648\n", {{0, 0}, {W, H}}, "0 0 -2147483648 -2147483648"},
        {"crop-bottom=2000\n", {{0, 0}, {W, 0}}, "0 0 0 2000"},
        {"crop-left=2000\ncrop-top=10\n", {{W, 10}, {W, H}}, "2000 10 0 0"},
        {"crop-left=1000\ncrop-right=1000\n", {{1000, 0}, {1000, H}}, "1000 0 1000 0"},
        {"crop-top=2147483647\ncrop-bottom=2147483647\n", {{0, H}, {W, H}}, "0 2147483647 0 2147483647"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        open(c.keys);
        ASSERT_NE(draw, nullptr);
        // Clears the whole mapping directly, since ekdraw_fill_screen would reach only the crop
        // area and leave stray pixels from elsewhere.
        std::memset(ekdraw_get_fbuf(draw), 0, draw->finfo.smem_len);
        char line[200];
        snprintf(line, sizeof line,
                 "[ekdraw] initialised with /dev/fb0\n[ekdraw] Warning: crop margins %s do not fit the %dx%d "
                 "screen, crop area (%d %d %d %d)\n",
                 c.margins, W, H, c.crop.a.x, c.crop.a.y, c.crop.b.x, c.crop.b.y);
        EXPECT_EQ(openLines, line);
        ekep_rect crop;
        ekdraw_get_crop_area(draw, &crop);
        EXPECT_EQ(std::memcmp(&crop, &c.crop, sizeof crop), 0)
            << crop.a.x << "," << crop.a.y << " " << crop.b.x << "," << crop.b.y;

        /* Everything drawn lands inside the crop area, whatever is asked for. */
        const int area = (c.crop.b.x - c.crop.a.x) * (c.crop.b.y - c.crop.a.y);
        // The first four cases keep the full screen and the last four have an empty area, where
        // not a single pixel may appear.
        ekdraw_fill_screen(draw, grey(255));
        EXPECT_EQ(inked(0, 0, W, H), area);
        // Repeated at every rotation because the crop area is turned as well, and a clamped or
        // empty area must still hold afterwards.
        const ekep_rect everything = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}};
        for (int rot : {0, 90, 180, 270}) {
            ekdraw_set_rotation(draw, rot);
            ekdraw_fill_rect(draw, grey(255), &everything);
            ekdraw_draw_rect(draw, grey(255), &everything);
            const ekep_rect mark = {{498, 598}, {502, 602}};
            ekdraw_fill_rect(draw, grey(255), &mark); /* touchplot's first touch */
            ekdraw_draw_rect(draw, grey(255), &mark);
        }
        EXPECT_EQ(inked(0, 0, W, H), area);
        close();
    }
}

/* Margins that fit are taken as they are, without a line. */
TEST_F(EkdrawTest, ConfiguredCropMarginsThatFitAreKept)
{
    // The largest margins that still leave something: one column and one row, so only the last
    // pixel of the screen can be drawn.
    open("crop-left=1871\ncrop-top=1403\n");
    EXPECT_EQ(openLines, "[ekdraw] initialised with /dev/fb0\n");
    ekdraw_fill_screen(draw, grey(255));
    EXPECT_EQ(inked(0, 0, W, H), 1);
    EXPECT_EQ(pixel(W - 1, H - 1), 0xFFFF);
}

/* A configured rotation that is not a quarter turn is reported and replaced by 0; others are reduced like
 * ekdraw_set_rotation reduces them, so that drawing and controller agree. */
TEST_F(EkdrawTest, ConfiguredRotationIsReducedOrReplaced)
{
    struct Case {
        const char *value;
        int rot;
        ekep_point p;
        int fx, fy; /* where the logical point p lands in the framebuffer */
        const char *line;
    } cases[] = {
        {"45", 0, {5, 7}, 5, 7, "[ekdraw] Warning: invalid rotation 45 in the configuration, using 0\n"},
        {"-100", 0, {5, 7}, 5, 7, "[ekdraw] Warning: invalid rotation -100 in the configuration, using 0\n"},
        {"-90", 270, {5, 7}, 7, H - 6, ""},
        {"450", 90, {5, 7}, W - 8, 5, ""},
        {"-2147483648", 0, {5, 7}, 5, 7,
         "[ekdraw] Warning: invalid rotation -2147483648 in the configuration, using 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        open(std::string("rotation=") + c.value + "\n");
        ASSERT_NE(draw, nullptr);
        EXPECT_EQ(openLines, std::string("[ekdraw] initialised with /dev/fb0\n") + c.line);
        EXPECT_EQ(ekdraw_get_rotation(draw), c.rot);
        attachController();
        EXPECT_EQ(ekep_get_rotation(ep), c.rot) << "the controller agrees";
        const bool turned = c.rot == 90 || c.rot == 270;
        EXPECT_EQ(ekdraw_get_xres(draw), turned ? H : W);
        // Drawing one point shows that the pixels follow the reported rotation and not the number
        // in the file.
        ekdraw_set_pixel(draw, grey(255), &c.p);
        EXPECT_EQ(pixel(c.fx, c.fy), 0xFFFF);
        EXPECT_EQ(inked(0, 0, W, H), 1);
        ekdraw_set_pixel(draw, grey(0), &c.p);
        close();
    }
}

/* Fills and outlines at each rotation cover the framebuffer pixels of the logical rectangle turned. */
TEST_F(EkdrawTest, RotatedFillsAndOutlines)
{
    open();
    const ekep_rect r = {{10, 20}, {14, 23}}; /* 4 x 3 logical pixels */
    /* Both corners are turned as points, as ekdraw_set_pixel turns a point, and the fill runs from the smaller
     * to the larger coordinate, the larger excluded; the outline includes it. */
    struct Case {
        int rot;
        ekep_rect fill;               /* framebuffer pixels of the fill, b exclusive */
        int left, top, right, bottom; /* the outline's columns and rows, inclusive */
    } cases[] = {
        {0, {{10, 20}, {14, 23}}, 10, 20, 14, 23},
        /* (x, y) turns to (W - y - 1, x): the corners to (W - 21, 10) and (W - 24, 14) */
        {90, {{W - 24, 10}, {W - 21, 14}}, W - 24, 10, W - 21, 14},
        /* (W - x - 1, H - y - 1): (W - 11, H - 21) and (W - 15, H - 24) */
        {180, {{W - 15, H - 24}, {W - 11, H - 21}}, W - 15, H - 24, W - 11, H - 21},
        /* (y, H - x - 1): (20, H - 11) and (23, H - 15) */
        {270, {{20, H - 15}, {23, H - 11}}, 20, H - 15, 23, H - 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rot);
        ekdraw_set_rotation(draw, c.rot);
        ekdraw_fill_rect(draw, grey(255), &r);
        EXPECT_EQ(inked(0, 0, W, H), 12);
        // The same 12 pixels counted again within the expected rectangle: equal totals mean that
        // none lies outside it.
        EXPECT_EQ(inked(c.fill.a.x, c.fill.a.y, c.fill.b.x, c.fill.b.y), 12);
        ekdraw_fill_screen(draw, grey(0));

        ekdraw_draw_rect(draw, grey(255), &r);
        const int w = c.right - c.left + 1;
        const int h = c.bottom - c.top + 1;
        // Both rows at full width plus the sides without their corners: 2 * 5 + 2 * 2 = 14
        // unturned and 2 * 4 + 2 * 3 = 14 at a quarter turn.
        EXPECT_EQ(inked(0, 0, W, H), 2 * w + 2 * (h - 2));
        for (int x = c.left; x <= c.right; x++)
            EXPECT_TRUE(pixel(x, c.top) && pixel(x, c.bottom)) << x;
        for (int y = c.top; y <= c.bottom; y++)
            EXPECT_TRUE(pixel(c.left, y) && pixel(c.right, y)) << y;
        ekdraw_fill_screen(draw, grey(0));
    }
}

/* Coordinates at the integer limits are clamped, not wrapped round, at every rotation. */
TEST_F(EkdrawTest, CoordinatesAtTheIntegerLimits)
{
    open();
    const ekep_rect everything = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}};
    for (int rot : {0, 90, 180, 270}) {
        SCOPED_TRACE(rot);
        ekdraw_set_rotation(draw, rot);
        ekdraw_fill_rect(draw, grey(255), &everything);
        EXPECT_EQ(inked(0, 0, W, H), W * H);
        ekdraw_fill_screen(draw, grey(0));
        // Each point is outside in one coordinate only. Turning computes W - y - 1 or similar,
        // which overflows for the smallest integer unless the value is limited or rejected first.
        const ekep_point far[] = {{INT32_MIN, 0}, {0, INT32_MIN}, {INT32_MAX, 0}, {0, INT32_MAX}};
        for (const ekep_point &p : far)
            ekdraw_set_pixel(draw, grey(255), &p);
        EXPECT_EQ(inked(0, 0, W, H), 0);
        ekep_rect huge = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}};
        // Set to the whole logical screen here, so the next rotation starts without a smaller
        // crop.
        ekdraw_set_crop_area(draw, &huge);
        ekdraw_get_crop_area(draw, &huge);
        EXPECT_EQ(huge.a.x, 0);
        EXPECT_EQ(huge.a.y, 0);
        EXPECT_EQ(huge.b.x, ekdraw_get_xres(draw));
        EXPECT_EQ(huge.b.y, ekdraw_get_yres(draw));
    }
}

TEST(EkdrawGeometry, PointInAreaAndBorders)
{
    const ekep_rect area = {{10, 20}, {30, 40}};
    const struct {
        ekep_point p;
        // The first corner belongs to the area and the second does not, so (29, 39) is the last
        // point inside.
        int in;
    } points[] = {{{10, 20}, 1}, {{29, 39}, 1}, {{30, 39}, 0}, {{29, 40}, 0}, {{9, 25}, 0}};
    for (const auto &c : points)
        EXPECT_EQ(ekdraw_is_point_in_area(&area, &c.p), c.in) << c.p.x << "," << c.p.y;

    const struct {
        ekep_rect in;
        int border;
        ekep_rect out;
    } borders[] = {
        {{{10, 20}, {30, 40}}, 5, {{15, 25}, {25, 35}}},
        {{{10, 20}, {30, 40}}, 10, {{20, 30}, {20, 30}}},
        {{{10, 20}, {15, 40}}, 3, {{12, 23}, {12, 37}}}, /* too narrow: both x edges to the middle */
    };
    for (const auto &c : borders) {
        ekep_rect r = c.in;
        ekdraw_apply_border(&r, c.border);
        EXPECT_EQ(std::memcmp(&r, &c.out, sizeof r), 0) << r.a.x << "," << r.a.y << " " << r.b.x << "," << r.b.y;
    }
    ekep_rect inverted = {{30, 20}, {10, 40}};
    EXPECT_DEATH(ekdraw_apply_border(&inverted, 1), "Assertion");
}

TEST_F(EkdrawTest, CfaBlocks)
{
    open("cfa=GR_BW\n");
    attachController();
    EXPECT_EQ(ekdraw_get_cfa(draw), EKDRAW_CFA_GR_BW);
    // Each logical pixel covers a 2 x 2 block of the framebuffer, so the logical screen halves in
    // both directions and the controller is told the scale of 2.
    EXPECT_EQ(ekdraw_get_xres(draw), W / 2);
    EXPECT_EQ(ekdraw_get_yres(draw), H / 2);
    int xs = 0, ys = 0;
    ekep_get_scale(ep, &xs, &ys);
    EXPECT_EQ(xs, 2);
    EXPECT_EQ(ys, 2);

    const ekdraw_color red = ekdraw_get_color(draw, 255, 0, 0);
    // With a filter a colour holds its channels in separate bytes, red lowest and the luminance on
    // top: 0.299 * 255 rounds to 76.
    EXPECT_EQ(red.u32, 255u + (76u << 24)) << "the white cell carries the luminance";
    const ekep_point p = {3, 4};
    ekdraw_set_pixel(draw, red, &p);
    // Logical (3, 4) is the block starting at (6, 8), with green and red above blue and white.
    // Pure red lights the red cell fully and the white cell at grey 76, which is 0x4A69 in RGB
    // 565.
    EXPECT_EQ(pixel(6, 8), 0x0000);
    EXPECT_EQ(pixel(7, 8), 0xFFFF);
    EXPECT_EQ(pixel(6, 9), 0x0000);
    EXPECT_EQ(pixel(7, 9), 0x4A69);
    EXPECT_EQ(inked(0, 0, 20, 20), 2);

    /* The turned filter is turned only in the upper half of the framebuffer. */
    ekdraw_set_cfa(draw, EKDRAW_CFA_GR_BW_TR180);
    const ekep_point upper = {3, 4};
    ekdraw_set_pixel(draw, red, &upper);
    EXPECT_EQ(pixel(6, 8), 0x4A69);
    EXPECT_EQ(pixel(7, 8), 0x0000);
    EXPECT_EQ(pixel(6, 9), 0xFFFF);
    EXPECT_EQ(pixel(7, 9), 0x0000);
    // Row H / 4 = 351 starts at framebuffer row 702, the first of the lower half, where the cells
    // are back in their normal order.
    const ekep_point lower = {3, H / 4};
    ekdraw_set_pixel(draw, red, &lower);
    EXPECT_EQ(pixel(7, H / 2), 0xFFFF);
    EXPECT_EQ(pixel(7, H / 2 + 1), 0x4A69);

    ekdraw_set_cfa(draw, EKDRAW_CFA_NONE);
    EXPECT_EQ(ekdraw_get_xres(draw), W);
    ekep_get_scale(ep, &xs, &ys);
    EXPECT_EQ(xs, 1);
    // The same red now packs as RGB 565, so a colour made under one filter must be made again
    // after switching to none.
    EXPECT_EQ(ekdraw_get_color(draw, 255, 0, 0).u32, 0xF800u);
    EXPECT_DEATH(ekdraw_set_cfa(draw, _EKDRAW_CFA_N_), "Assertion");

    EXPECT_EQ(ekdraw_get_cfa_id("GR_BW_TR180"), EKDRAW_CFA_GR_BW_TR180);
    EXPECT_EQ(ekdraw_get_cfa_id("none"), EKDRAW_CFA_NONE);
    EXPECT_EQ(ekdraw_get_cfa_id("gr_bw"), -1);
}

TEST_F(EkdrawTest, CfaFillCoversWholeBlocks)
{
    open("cfa=GR_BW\n");
    // Two logical pixels, (1, 1) and (2, 1), become two blocks on columns 2 to 5 and rows 2 to 3.
    // White leaves no cell at 0, so all 8 count.
    ekep_rect r = {{1, 1}, {3, 2}};
    ekdraw_fill_rect(draw, ekdraw_get_color(draw, 255, 255, 255), &r);
    EXPECT_EQ(inked(0, 0, 10, 10), 2 * 4);
    EXPECT_EQ(inked(2, 2, 6, 4), 2 * 4);
}

// Glyph bits are packed without a gap between rows, lowest bit first. In a font 9 wide, row 1
// column 0 is bit 9, the second bit of byte 1. The table holds 128 glyphs, so c must be a 7-bit
// code.
bool glyphInk(const ekdraw_font *font, char c, unsigned col, unsigned row)
{
    unsigned bit = row * font->width + col;
    return (font->data[static_cast<unsigned char>(c)][bit / 8] >> (bit % 8)) & 1;
}

TEST_F(EkdrawTest, TextDrawsGlyphCellsInPenColours)
{
    open();
    ekdraw_pen pen;
    pen.font = ekdraw_get_font(draw, "Courier", 10);
    ASSERT_NE(pen.font, nullptr);
    pen.foreground = grey(255);
    // Blue 8 becomes 8 >> 3 = 1, so the paper is 0x0001: nonzero, and every pixel of a cell counts
    // as inked.
    pen.background = ekdraw_get_color(draw, 0, 0, 8); /* not the memory's 0, to see the cell */
    const ekep_point at = {100, 50};
    ekdraw_draw_text(draw, &pen, &at, "Ag");
    for (int i = 0; i < 2; i++) {
        char c = "Ag"[i];
        for (unsigned row = 0; row < 15; row++)
            for (unsigned col = 0; col < 9; col++) {
                uint16_t expected = glyphInk(pen.font, c, col, row) ? 0xFFFF : 0x0001;
                // Cells follow each other without a gap, so the second glyph starts at x = 109.
                ASSERT_EQ(pixel(100 + i * 9 + col, 50 + row), expected) << c << " " << col << "," << row;
            }
    }
    EXPECT_EQ(inked(0, 0, W, H), 2 * 9 * 15);

    ekdraw_draw_text(draw, &pen, &at, nullptr);
    EXPECT_EQ(inked(0, 0, W, H), 2 * 9 * 15);
    pen.font = nullptr;
    EXPECT_DEATH(ekdraw_draw_text(draw, &pen, &at, "x"), "Assertion");
}

TEST_F(EkdrawTest, TextIsCutAtTheScreenEdgeAndStopsOutsideTheCrop)
{
    open("crop-left=10\n");
    ekdraw_pen pen;
    pen.font = ekdraw_get_font(draw, "Courier", 10);
    // Ink and paper are both white, so the counts below measure whole cells and do not depend on
    // the glyphs.
    pen.foreground = grey(255);
    pen.background = grey(255);

    const ekep_point left = {5, 0};
    ekdraw_draw_text(draw, &pen, &left, "abc");
    EXPECT_EQ(inked(0, 0, W, H), 0) << "text starting outside the crop draws nothing";

    // Five columns of the first cell fit. The next origin is W + 4, outside the crop, and ends the
    // text; a wrap would have shown at the start of the following rows.
    const ekep_point edge = {W - 5, 100};
    ekdraw_draw_text(draw, &pen, &edge, "abc");
    EXPECT_EQ(inked(W - 5, 100, W, 115), 5 * 15);
    EXPECT_EQ(inked(0, 0, W, H), 5 * 15) << "nothing wraps or spills";

    const ekep_point bottom = {20, H - 4};
    ekdraw_draw_text(draw, &pen, &bottom, "ab");
    // Only four of the 15 rows fit below, for two cells of 9 columns each.
    EXPECT_EQ(inked(20, H - 4, 38, H), 18 * 4);
}

TEST_F(EkdrawTest, TextStopsAtTheCropsRightEdge)
{
    open("crop-right=20\n");
    ekdraw_pen pen;
    pen.font = ekdraw_get_font(draw, "Courier", 10);
    pen.foreground = grey(255);
    pen.background = grey(255);
    const ekep_point at = {W - 32, 0};
    /* Origins W-32 and W-23 lie in the crop (drawn up to its edge W-20); W-14 lies past it and stops. */
    ekdraw_draw_text(draw, &pen, &at, "abcd");
    // Nine columns from the first cell and three from the second, which is cut at the crop edge.
    EXPECT_EQ(inked(0, 0, W, H), 12 * 15);
    EXPECT_EQ(inked(W - 32, 0, W - 20, 15), 12 * 15);
}

TEST_F(EkdrawTest, TextFollowsTheRotation)
{
    open();
    ekdraw_set_rotation(draw, 90);
    ekdraw_pen pen;
    pen.font = ekdraw_get_font(draw, "Lucida", 8);
    pen.foreground = grey(255);
    // Paper of grey 0 leaves only the glyph's own pixels inked, so the turned shape can be
    // compared bit by bit.
    pen.background = grey(0);
    const ekep_point at = {0, 0};
    ekdraw_draw_text(draw, &pen, &at, "|");
    int ink = 0;
    for (unsigned row = 0; row < 12; row++)
        for (unsigned col = 0; col < 7; col++) {
            bool expected = glyphInk(pen.font, '|', col, row);
            ink += expected;
            /* logical (col, row) lands on framebuffer (W - row - 1, col) */
            EXPECT_EQ(pixel(W - row - 1, col) != 0, expected) << col << "," << row;
        }
    // Guards against an empty glyph, for which all comparisons above would pass without testing
    // anything.
    EXPECT_GT(ink, 0);
}

/* Text drawn a row at a time lands where each glyph pixel drawn on its own would: every rotation, glyphs cut
 * at the screen's and the crop area's edges, the stop at the first origin outside the crop area. */
TEST_F(EkdrawTest, TextAtEveryRotationMatchesItsGlyphCells)
{
    open("crop-left=3\ncrop-top=5\ncrop-right=7\ncrop-bottom=2\n");
    // Three distinct values tell the outcomes apart: 0 for untouched, 0x0001 for paper and 0xFFFF
    // for ink.
    const uint16_t ink = 0xFFFF, paper = ekdraw_get_color(draw, 0, 0, 8).rgb565;
    struct Case {
        const char *font;
        unsigned size;
        int x, y; /* from the logical screen's right and bottom edges when negative */
        const char *text;
    } cases[] = {
        {"Courier", 10, 40, 30, "Ag|~ 0\x7f\xc1"},
        {"Lucida", 24, 11, 9, "WMgj"},
        {"Courier", 8, -20, -4, "abcdefgh"}, /* cut at the crop's far edges */
        {"Courier", 10, -24, 50, "abc"},     /* at 0 degrees the last glyph loses one column */
        {"Lucida", 8, -3, 100, "xyz"},      /* at the right edge: cut, or outside the crop */
        {"Courier", 24, 2, 100, "ab"},       /* at the left edge: inside or outside the crop */
        {"Lucida", 24, 30, -13, "Wg"},       /* cut to 6 to 11 rows by the crop's far edge */
        {"Courier", 18, 60, -20, "Ag"},      /* cut to 13 to 18 rows */
    };
    // A model of the visible screen, W pixels per row without the framebuffer's padding, so it is
    // indexed differently from pixel().
    std::vector<uint16_t> expected(static_cast<size_t>(W) * H);
    for (int rot : {0, 90, 180, 270}) {
        ekdraw_set_rotation(draw, rot);
        const int xres = ekdraw_get_xres(draw), yres = ekdraw_get_yres(draw);
        ekep_rect crop;
        // Read after turning, because the same margins give another logical area at each rotation.
        ekdraw_get_crop_area(draw, &crop);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(rot) + " " + c.font + " " + std::to_string(c.size) + " " + c.text);
            std::memset(ekdraw_get_fbuf(draw), 0, draw->finfo.smem_len);
            std::fill(expected.begin(), expected.end(), 0);
            ekdraw_pen pen;
            pen.font = ekdraw_get_font(draw, c.font, c.size);
            ASSERT_NE(pen.font, nullptr);
            pen.foreground.u32 = ink;
            pen.background.u32 = paper;
            // Negative positions count back from the far edge of the turned screen: -20 is 1852 at
            // 0 degrees and 1384 at 90.
            const ekep_point at = {c.x < 0 ? xres + c.x : c.x, c.y < 0 ? yres + c.y : c.y};
            ekdraw_draw_text(draw, &pen, &at, c.text);

            ekep_point origin = at;
            // The model stops at the first origin outside the crop area, even if later text would
            // come back in view, while a cell that starts inside is cut pixel by pixel.
            for (const char *s = c.text; *s && ekdraw_is_point_in_area(&crop, &origin); s++) {
                for (unsigned row = 0; row < pen.font->height; row++)
                    for (unsigned col = 0; col < pen.font->width; col++) {
                        const ekep_point p = {origin.x + static_cast<int>(col), origin.y + static_cast<int>(row)};
                        if (!ekdraw_is_point_in_area(&crop, &p))
                            continue;
                        /* the turns of RotationOfPoints */
                        const int fx = rot == 0 ? p.x : rot == 90 ? W - p.y - 1 : rot == 180 ? W - p.x - 1 : p.y;
                        const int fy = rot == 0 ? p.y : rot == 90 ? p.x : rot == 180 ? H - p.y - 1 : H - p.x - 1;
                        // Character codes are taken modulo 128, so \xc1 has to look like "A".
                        expected[static_cast<size_t>(fy) * W + fx] =
                            glyphInk(pen.font, static_cast<char>(*s & 0x7f), col, row) ? ink : paper;
                    }
                origin.x += static_cast<int>(pen.font->width);
            }
            // All differences are counted, but only the first five are described, so a text drawn
            // in the wrong place does not flood the output.
            int wrong = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    if (pixel(x, y) != expected[static_cast<size_t>(y) * W + x] && wrong++ < 5)
                        ADD_FAILURE() << "framebuffer " << x << "," << y << ": " << pixel(x, y) << " expected "
                                      << expected[static_cast<size_t>(y) * W + x];
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(inked(W, 0, 1888, H), 0) << "the padding past xres stays untouched";
        }
    }
}

/* Text drawn with one pen after another takes each pen's colours, in either direction along the framebuffer. */
TEST_F(EkdrawTest, TextTakesTheColoursOfEachPenInTurn)
{
    open();
    const ekdraw_color white = grey(255), blue = ekdraw_get_color(draw, 0, 0, 8);
    const ekdraw_color red = ekdraw_get_color(draw, 255, 0, 0);
    const struct {
        // The second pen swaps the first one's colours, the third changes only the paper, and the
        // last returns to the first. Anything kept from the previous pen would give a wrong colour
        // in one of these steps.
        ekdraw_color foreground, background;
    } pens[] = {{white, blue}, {blue, white}, {blue, red}, {white, blue}};
    // At 0 degrees a glyph row runs along a framebuffer row; at 90 it runs down a column.
    for (int rot : {0, 90}) {
        ekdraw_set_rotation(draw, rot);
        for (const auto &c : pens) {
            SCOPED_TRACE(std::to_string(rot) + " degrees, ink " + std::to_string(c.foreground.u32) + " paper " +
                         std::to_string(c.background.u32));
            const ekdraw_pen pen = {ekdraw_get_font(draw, "Courier", 10), c.foreground, c.background};
            const ekep_point at = {100, 50};
            ekdraw_draw_text(draw, &pen, &at, "Ag");
            for (int i = 0; i < 2; i++)
                for (unsigned row = 0; row < 15; row++)
                    for (unsigned col = 0; col < 9; col++) {
                        const int x = 100 + i * 9 + static_cast<int>(col), y = 50 + static_cast<int>(row);
                        const bool ink = glyphInk(pen.font, "Ag"[i], col, row);
                        const uint16_t expected = (ink ? c.foreground : c.background).rgb565;
                        ASSERT_EQ(rot == 0 ? pixel(x, y) : pixel(W - y - 1, x), expected) << col << "," << row;
                    }
        }
    }
}

TEST_F(EkdrawTest, FontLookup)
{
    open();
    const struct {
        const char *name;
        unsigned size;
        int index; /* into ekdraw_fonts; -1: none */
    } cases[] = {
        {"Courier", 24, 4}, {"Lucida", 0, 6},   {"Lucida", 8, 11}, {"Courier", 0, 0},
        {"Courier", 11, -1}, {"Helvetica", 10, -1}, {nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        const ekdraw_font *font = ekdraw_get_font(draw, c.name, c.size);
        EXPECT_EQ(font, c.index < 0 ? nullptr : &ekdraw_fonts[c.index])
            << (c.name ? c.name : "(null)") << " " << c.size;
    }
}

TEST_F(EkdrawTest, FontLookupTakesTheConfiguredDefaults)
{
    open("font-name=Lucida\nfont-size=14\n");
    EXPECT_EQ(ekdraw_get_font(draw, nullptr, 0), &ekdraw_fonts[8]);
    // A given name overrides only the name: the size still comes from the configuration, giving
    // Courier 14. The reverse case below gives Lucida 24.
    EXPECT_EQ(ekdraw_get_font(draw, "Courier", 0), &ekdraw_fonts[2]);
    EXPECT_EQ(ekdraw_get_font(draw, nullptr, 24), &ekdraw_fonts[10]);
}

TEST(EkdrawFonts, TwelveFixedCellsWithAGlyphForEveryPrintableCharacter)
{
    const struct {
        const char *name;
        unsigned size, width, height;
    } expected[] = {
        {"Courier", 10, 9, 15}, {"Courier", 12, 10, 17}, {"Courier", 14, 11, 19}, {"Courier", 18, 15, 24},
        {"Courier", 24, 20, 32}, {"Courier", 8, 6, 11},  {"Lucida", 10, 8, 16},   {"Lucida", 12, 10, 18},
        {"Lucida", 14, 12, 22},  {"Lucida", 18, 15, 28}, {"Lucida", 24, 20, 38},  {"Lucida", 8, 7, 12},
    };
    ASSERT_EQ(ekdraw_fonts_n, 12u);
    for (unsigned i = 0; i < 12; i++) {
        const ekdraw_font &f = ekdraw_fonts[i];
        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(f.size));
        EXPECT_STREQ(f.name, expected[i].name);
        EXPECT_EQ(f.size, expected[i].size);
        EXPECT_EQ(f.width, expected[i].width);
        EXPECT_EQ(f.height, expected[i].height);
        // Rounds the cell's bits up to whole bytes: 9 x 15 = 135 bits need 17.
        const size_t bytes = (f.width * f.height + 7) / 8;
        auto blank = [&](int code) {
            for (size_t k = 0; k < bytes; k++)
                if (f.data[code][k])
                    return false;
            return true;
        };
        for (int code = 0; code < 128; code++)
            EXPECT_EQ(blank(code), code <= 32 || code == 127) << code;
        /* Distinct characters look distinct. */
        for (char c : std::string("O0Il1|"))
            for (char d : std::string("O0Il1|"))
                if (c < d) {
                    EXPECT_NE(std::memcmp(f.data[(int)c], f.data[(int)d], bytes), 0) << c << d;
                }
    }
    // Letters in both cases, digits, 32 punctuation marks and the space make the 95 printable
    // ASCII characters.
    EXPECT_EQ(std::strlen(ekdraw_text_characters), 26u * 2 + 10 + 32 + 1);
    EXPECT_EQ(ekdraw_grey_16[15], 255);
    EXPECT_EQ(ekdraw_grey_4[1], 85);
}

TEST_F(EkdrawTest, LinesStepAlongTheLongerAxis)
{
    open();
    ekep_rect flat = {{10, 10}, {20, 13}};
    ekdraw_draw_line(draw, grey(255), &flat, 1.0f, 1.0f);
    // The x distance of 10 exceeds the y distance of 3, so there is one pixel per column with both
    // ends included: 11.
    EXPECT_EQ(inked(0, 0, 40, 40), 11);
    EXPECT_TRUE(pixel(10, 10) && pixel(20, 13));
    ekdraw_fill_screen(draw, grey(0));

    ekep_rect steep = {{5, 30}, {3, 10}};
    ekdraw_draw_line(draw, grey(255), &steep, 0, 0);
    // Here y is longer and runs backwards, so 20 steps give 21 pixels.
    EXPECT_EQ(inked(0, 0, 40, 40), 21);
    EXPECT_TRUE(pixel(5, 30) && pixel(3, 10));
    ekdraw_fill_screen(draw, grey(0));

    ekep_rect dot = {{7, 7}, {7, 7}};
    ekdraw_draw_line(draw, grey(255), &dot, 0, 0);
    EXPECT_EQ(inked(0, 0, 40, 40), 1);
    // Columns 0, 1 and 2 of this line are on the screen; together with the dot, which was not
    // erased, that makes 4.
    ekep_rect off = {{-10, 0}, {2, 0}};
    ekdraw_draw_line(draw, grey(255), &off, 0, 0);
    EXPECT_EQ(inked(0, 0, 40, 40), 4);

    ekdraw_save_screen(draw); /* a copy nothing reads; it must not disturb the framebuffer */
    EXPECT_EQ(inked(0, 0, 40, 40), 4);
}

TEST(SdkFromC, DrawsAndUpdatesThePanel)
{
    SdkRoot root;
    Output quiet;
    EXPECT_EQ(c_api_draw_and_update(), 0);
    quiet.finish();
    auto updates = root.updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].at("waveform"), 2);
    // The area asked for runs from 10 to 20, but the update sent is widened to columns 0 to 31.
    EXPECT_EQ(updates[0].at("left"), 0);
    EXPECT_EQ(updates[0].at("width"), 32);
    /* The panel shows the framebuffer over the update's region only. */
    EXPECT_EQ(root.emu().panelPixel(15, 15), 255);
    EXPECT_EQ(root.emu().panelPixel(5, 5), 0);
    EXPECT_EQ(root.emu().panelPixel(40, 40), 255);
}

TEST(EkdrawPreconditions, NullArgumentsAreProgrammingErrors)
{
    // A valid point, so that in each call only the null pointer can set off the assertion.
    ekep_point p = {0, 0};
    EXPECT_DEATH(ekdraw_free(nullptr), "Assertion");
    EXPECT_DEATH(ekdraw_get_xres(nullptr), "Assertion");
    EXPECT_DEATH(ekdraw_set_pixel(nullptr, ekdraw_color(), &p), "Assertion");
    EXPECT_DEATH(ekdraw_is_point_in_area(nullptr, &p), "Assertion");
    EXPECT_DEATH(ekdraw_get_cfa_id(nullptr), "Assertion");
}

} // namespace
