/* Pixel formats other than the emulated panel's: this program answers the framebuffer's screen-information
 * requests itself (a 64 x 48 screen of the depth under test) and passes everything else on to the emulator. */
#include "ekdraw.h"
#include "sdk_support.h"

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <linux/fb.h>

namespace {

const unsigned kWidth = 64;
const unsigned kHeight = 48;
unsigned g_bpp; /* 0: pass the emulator's answers through */

} // namespace

// Defined in the program itself, this function comes before the C library's in the dynamic
// linker's search order, so calls from shared libraries arrive here as well.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    using Ioctl = int (*)(int, unsigned long, ...);
    // RTLD_NEXT finds the definition after this one; a plain call to ioctl would recurse. The
    // lookup is done once and kept.
    static Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    // The request goes on first and only a successful answer is changed, so failures and the
    // fields not set below remain the emulator's.
    int ret = next(fd, request, arg);
    if (ret < 0 || !g_bpp)
        return ret;
    if (request == FBIOGET_VSCREENINFO) {
        auto *v = static_cast<fb_var_screeninfo *>(arg);
        v->xres = v->xres_virtual = kWidth;
        v->yres = v->yres_virtual = kHeight;
        v->bits_per_pixel = g_bpp;
    } else if (request == FBIOGET_FSCREENINFO) {
        auto *f = static_cast<fb_fix_screeninfo *>(arg);
        f->line_length = 0; /* the drawing module then works it out from the width */
        // 64 * 48 * 4 = 12288 bytes, room for the deepest format in the table, 32 bits per pixel.
        f->smem_len = kWidth * kHeight * 4;
    }
    return ret;
}

namespace {

class FormatsTest : public testing::Test
{
protected:
    // g_bpp outlives the fixture, so without this reset a later test would still see the small
    // screen.
    void TearDown() override { g_bpp = 0; }

    // The depth has to be set before ekdraw_init, which asks for the screen information. Each
    // entry in keys needs its own newline.
    ekdraw *open(unsigned bpp, const std::string &keys = "")
    {
        root.write("/system/etc/eksdk.ini", "[libekdraw]\n" + keys);
        g_bpp = bpp;
        return ekdraw_init(nullptr, nullptr);
    }

    SdkRoot root;
};

// Orange (255, 128, 0) by format: RGB 565 gives 31 << 11 | 32 << 5 = 0xFC00, RGB 222 gives 3 << 4
// | 2 << 2 = 0x38, and 32 bits keep red in the lowest byte, 0x0080FF. A 24-bit screen draws in RGB
// 565 but steps 3 bytes per pixel.
TEST_F(FormatsTest, PixelFormatFollowsTheDepth)
{
    const struct {
        unsigned bpp;
        ekdraw_pixel_format format;
        const char *name;
        uint32_t orange;        /* the colour of (255, 128, 0) */
        const char *written;    /* the bytes of pixel (1, 1) after set_pixel, then the next pixel's */
        size_t stride;
    } cases[] = {
        {32, EKDRAW_PIX_RGB888X, "RGB 8888", 0x0080FF, "\xFF\x80\x00\x00\xAA", 4},
        {24, EKDRAW_PIX_RGB565, "RGB 565", 0xFC00, "\x00\xFC\xAA", 3},
        {16, EKDRAW_PIX_RGB565, "RGB 565", 0xFC00, "\x00\xFC\xAA", 2},
        {8, EKDRAW_PIX_RGB222, "RGB 222", 0x38, "\x38\xAA", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bpp);
        Output output;
        ekdraw *draw = open(c.bpp);
        ASSERT_NE(draw, nullptr);
        ekdraw_stats stats;
        ekdraw_get_stats(draw, &stats);
        EXPECT_EQ(stats.pixel_format, c.format);
        EXPECT_EQ(stats.bpp, static_cast<int>(c.bpp));
        EXPECT_EQ(draw->line_length, static_cast<int>(kWidth * c.bpp / 8));
        ekdraw_log_info(draw);
        output.finish();
        EXPECT_NE(output.err().find(std::string(". pixel format  : ") + c.name + "\n"), std::string::npos);

        ekdraw_color orange = ekdraw_get_color(draw, 255, 128, 0);
        EXPECT_EQ(orange.u32, c.orange);
        uint8_t *at = ekdraw_get_fbuf(draw) + draw->line_length + c.stride;
        // The filler differs from the zero bytes expected, so these cannot match merely because
        // the memory was already clear.
        std::memset(at, 0xAA, 8);
        ekep_point p = {1, 1};
        ekdraw_set_pixel(draw, orange, &p);
        const size_t n = std::strlen(c.written) + (c.bpp == 32 ? 2 : (c.bpp == 8 ? 0 : 1));
        EXPECT_EQ(std::memcmp(at, c.written, n), 0);

        /* Equality looks only at the bits the format has. */
        ekdraw_color high = orange;
        high.u32 |= 0xFF000000u;
        // The extra bits lie in the top byte, which counts only in the 32-bit format; there the
        // colours differ, elsewhere they are equal.
        EXPECT_EQ(ekdraw_colcmp(draw, orange, high) == 0, c.bpp != 32);

        ekdraw_fill_screen(draw, ekdraw_get_grey(draw, 255));
        uint8_t *last = ekdraw_get_fbuf(draw) + (kHeight - 1) * draw->line_length + (kWidth - 1) * c.stride;
        // White in RGB 222 sets just the six colour bits, 0x3F.
        EXPECT_EQ(last[0], c.bpp == 8 ? 0x3F : 0xFF) << "white reaches the last pixel";
        ekdraw_free(draw);
    }
}

TEST_F(FormatsTest, UnknownDepthIsReportedAndNothingIsDrawn)
{
    Output output;
    ekdraw *draw = open(40);
    output.finish();
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(output.err(), "[ekdraw] initialised with /dev/fb0\n[ekdraw] unsupported pixel format\n");
    // Clears the buffer after initialisation, so any byte found set below comes from the two
    // drawing calls.
    std::memset(ekdraw_get_fbuf(draw), 0, kWidth * kHeight * 4);
    ekdraw_fill_screen(draw, ekdraw_get_grey(draw, 255));
    ekep_point p = {3, 3};
    ekdraw_set_pixel(draw, ekdraw_get_grey(draw, 255), &p);
    for (unsigned i = 0; i < kWidth * kHeight * 4; i++)
        ASSERT_EQ(ekdraw_get_fbuf(draw)[i], 0) << i;
    ekdraw_free(draw);
}

TEST_F(FormatsTest, ColourFilterNeedsRgb565)
{
    Output output;
    // At 32 bits a filter in the configuration makes initialisation fail with null, whereas
    // setting one later on an open handle asserts.
    EXPECT_EQ(open(32, "cfa=GR_BW\n"), nullptr);
    output.finish();
    EXPECT_EQ(output.err(), "[ekdraw] initialised with /dev/fb0\n[ekdraw] CFA GR_BW needs an RGB 565 frame buffer\n");
    ekdraw *draw = open(32);
    ASSERT_NE(draw, nullptr);
    EXPECT_DEATH(ekdraw_set_cfa(draw, EKDRAW_CFA_GR_BW), "Assertion");
    ekdraw_free(draw);
}

} // namespace
