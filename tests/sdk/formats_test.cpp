/* Pixel formats other than the emulated panel's: this program answers the framebuffer's screen-information
 * requests itself (a 64 x 48 screen of the depth under test) and passes everything else on to the emulator. */
#include "ekdraw.h"
#include "ekpng.h"
#include "eksdk_private.h"
#include "png_writer.h"
#include "sdk_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <linux/fb.h>
#include <string>
#include <vector>

namespace {

// Checks drawing at 8, 16, 24 and 32 bits per pixel by comparing raw framebuffer bytes. Each test
// opens a draw context through the fixture, which writes the configuration and sets the depth that
// the replaced ioctl reports. One test checks colour values and byte order, and two draw the same
// picture twice, first with ekdraw_set_pixel as the reference and then with the faster path, and
// compare the two results. The last two cover a depth the library does not support and a colour
// filter that the depth rules out. The depth is a global, so it must be set before ekdraw_init and
// cleared after each test.
const unsigned kWidth = 64;
const unsigned kHeight = 48;
unsigned g_bpp; /* 0: pass the emulator's answers through */

} // namespace

// Being defined in the program itself, this is found before the other definitions of ioctl, and
// RTLD_NEXT then finds the one it displaced. The real call runs first, so a failure is returned
// untouched and the fields not overwritten here keep the emulator's values. The noexcept matches
// the C library's own declaration.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    using Ioctl = int (*)(int, unsigned long, ...);
    static Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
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
        // 64 * 48 * 4 = 12288 bytes, enough for the deepest supported format. The tests fill and
        // compare this whole range at each depth, so it must agree with their own byte counts.
        f->smem_len = kWidth * kHeight * 4;
    }
    return ret;
}

namespace {

class FormatsTest : public testing::Test
{
protected:
    // Runs after a failed assertion too, so a depth never leaks into the next test's setup.
    void TearDown() override { g_bpp = 0; }

    // Writes the configuration and sets the depth before ekdraw_init, which depends on both. The
    // result may be null, which one test expects. Otherwise the caller releases it with
    // ekdraw_free.
    ekdraw *open(unsigned bpp, const std::string &keys = "")
    {
        root.write("/system/etc/eksdk.ini", "[libekdraw]\n" + keys);
        g_bpp = bpp;
        return ekdraw_init(nullptr, nullptr);
    }

    SdkRoot root;
};

TEST_F(FormatsTest, PixelFormatFollowsTheDepth)
{
    const struct {
        unsigned bpp;
        ekdraw_pixel_format format;
        const char *name;
        // At 32 bits red is the low byte: 255 + (128 << 8) = 0x0080FF. In RGB 565 it is (31 << 11)
        // + (32 << 5) = 0xFC00, and in RGB 222 it is (3 << 4) + (2 << 2) = 0x38.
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
        // The reported line length is 0, so this is the library's own result: 64 * 24 / 8 = 192
        // bytes at 24 bits. That depth uses RGB 565 colours but still steps 3 bytes per pixel.
        EXPECT_EQ(draw->line_length, static_cast<int>(kWidth * c.bpp / 8));
        ekdraw_log_info(draw);
        output.finish();
        EXPECT_NE(output.err().find(std::string(". pixel format  : ") + c.name + "\n"), std::string::npos);

        ekdraw_color orange = ekdraw_get_color(draw, 255, 128, 0);
        EXPECT_EQ(orange.u32, c.orange);
        // Pixel (1, 1) lies one line and one pixel into the buffer, at byte 192 + 3 = 195 for 24
        // bits.
        uint8_t *at = ekdraw_get_fbuf(draw) + draw->line_length + c.stride;
        std::memset(at, 0xAA, 8);
        ekep_point p = {1, 1};
        ekdraw_set_pixel(draw, orange, &p);
        const size_t n = std::strlen(c.written) + (c.bpp == 32 ? 2 : (c.bpp == 8 ? 0 : 1));
        EXPECT_EQ(std::memcmp(at, c.written, n), 0);

        /* Equality looks only at the bits the format has. */
        ekdraw_color high = orange;
        // Only the top byte changes. At 32 bits it is part of the compared value, so the colours
        // differ; a 16-bit or 8-bit colour has no such bits, so they still compare equal.
        high.u32 |= 0xFF000000u;
        EXPECT_EQ(ekdraw_colcmp(draw, orange, high) == 0, c.bpp != 32);

        ekdraw_fill_screen(draw, ekdraw_get_grey(draw, 255));
        uint8_t *last = ekdraw_get_fbuf(draw) + (kHeight - 1) * draw->line_length + (kWidth - 1) * c.stride;
        // White in RGB 222 sets six bits, hence 0x3F; in the other formats the first byte of a
        // white pixel is 0xFF.
        EXPECT_EQ(last[0], c.bpp == 8 ? 0x3F : 0xFF) << "white reaches the last pixel";
        ekdraw_free(draw);
    }
}

/* Fills, text and rows of cells at every depth and rotation write the bytes that ekdraw_set_pixel writes
 * pixel by pixel, inside a crop area, leaving every other byte (and the third byte of 24-bit cells) alone. */
TEST_F(FormatsTest, WholeRowsMatchPixelByPixelAtEveryDepth)
{
    // The whole reported memory, not just the visible part: at 8 bits the picture takes 3072 of
    // the 12288 bytes, and a stray write beyond it still shows as a difference.
    const size_t bytes = kWidth * kHeight * 4;
    std::vector<uint8_t> expected(bytes);
    for (unsigned bpp : {8u, 16u, 24u, 32u}) {
        ekdraw *draw = open(bpp, "crop-left=3\ncrop-top=2\ncrop-right=5\ncrop-bottom=1\n");
        ASSERT_NE(draw, nullptr);
        const ekdraw_color orange = ekdraw_get_color(draw, 255, 128, 0);
        const ekdraw_color teal = ekdraw_get_color(draw, 0, 128, 128);
        ekdraw_pen pen = {ekdraw_get_font(draw, "Courier", 8), orange, teal};
        const ekep_point at = {6, 6}; /* inside the crop area at every rotation */
        const char *text = "Ag|x~abcdefgh";
        /* a block of 9 x 7 colours placed over the top-left corner */
        std::vector<ekdraw_color> block;
        // 63 = 9 * 7 colours. The components stay within 0 to 255: the largest are 62 * 4 = 248,
        // 255 and 62 * 3 = 186.
        for (int i = 0; i < 63; i++)
            block.push_back(ekdraw_get_color(draw, i * 4, 255 - i, i * 3));
        // The negative origin makes the block start off the screen, so whole source rows and
        // leading cells must be skipped. Row 1, column 2 of the block, index 11, is the cell that
        // belongs at (0, 0).
        const ekep_point blockAt = {-2, -1};
        const int cellSize = ekdraw_get_cell_size(draw);
        // A size of 0 means the 24-bit layout has no cell form, and both halves of the "cells"
        // operation then return without drawing.
        EXPECT_EQ(cellSize, bpp == 24 ? 0 : static_cast<int>(bpp / 8));

        struct Op {
            const char *name;
            // Both halves must draw the same picture. They capture by reference and run later in
            // the rotation loop, so sizes and the crop area are read for the rotation then in
            // force.
            std::function<void()> rows, pixels;
        } ops[] = {
            {"fill", [&] { ekdraw_fill_screen(draw, orange); },
             [&] {
                 for (int y = 0; y < ekdraw_get_yres(draw); y++)
                     for (int x = 0; x < ekdraw_get_xres(draw); x++) {
                         const ekep_point p = {x, y};
                         ekdraw_set_pixel(draw, orange, &p);
                     }
             }},
            {"text", [&] { ekdraw_draw_text(draw, &pen, &at, text); },
             [&] {
                 ekep_rect crop;
                 ekdraw_get_crop_area(draw, &crop);
                 ekep_point origin = at;
                 // The origin is tested once per character: text stops at the first one starting
                 // outside the crop area, while a glyph that only partly sticks out is drawn and
                 // left to ekdraw_set_pixel to clip.
                 for (const char *c = text; *c && ekdraw_is_point_in_area(&crop, &origin); c++) {
                     for (unsigned j = 0; j < pen.font->height; j++)
                         for (unsigned i = 0; i < pen.font->width; i++) {
                             // Glyph rows are packed without padding, lowest bit first. With a
                             // width of 5, row 1, column 4 is bit 9: byte 1, bit 1.
                             const unsigned bit = j * pen.font->width + i;
                             const bool ink = (pen.font->data[static_cast<int>(*c)][bit / 8] >> (bit % 8)) & 1;
                             const ekep_point p = {origin.x + static_cast<int>(i), origin.y + static_cast<int>(j)};
                             ekdraw_set_pixel(draw, ink ? orange : teal, &p);
                         }
                     origin.x += static_cast<int>(pen.font->width);
                 }
             }},
            {"cells",
             [&] {
                 if (!cellSize)
                     return;
                 std::vector<uint8_t> cells(block.size() * cellSize);
                 for (size_t i = 0; i < block.size(); i++) {
                     // Four bytes hold the largest cell; only cellSize of them are copied, so the
                     // cells lie tightly packed.
                     uint8_t cell[4];
                     ekdraw_get_cell(draw, block[i], cell);
                     std::memcpy(&cells[i * cellSize], cell, cellSize);
                 }
                 ekdraw_put_cells(draw, blockAt.x, blockAt.y, cells.data(), 9, 7);
             },
             [&] {
                 if (!cellSize)
                     return;
                 for (int r = 0; r < 7; r++)
                     for (int c = 0; c < 9; c++) {
                         const ekep_point p = {blockAt.x + c, blockAt.y + r};
                         ekdraw_set_pixel(draw, block[r * 9 + c], &p);
                     }
             }},
        };
        for (int rot : {0, 90, 180, 270})
            for (const Op &op : ops) {
                SCOPED_TRACE(std::to_string(bpp) + " bits, " + std::to_string(rot) + " degrees, " + op.name);
                ekdraw_set_rotation(draw, rot);
                // Both passes start from the same 0xAA background, so a byte that only one of them
                // writes is seen as a difference.
                std::memset(ekdraw_get_fbuf(draw), 0xAA, bytes);
                op.pixels();
                std::memcpy(expected.data(), ekdraw_get_fbuf(draw), bytes);
                std::memset(ekdraw_get_fbuf(draw), 0xAA, bytes);
                op.rows();
                const uint8_t *fb = ekdraw_get_fbuf(draw);
                // The offset of the first differing byte, or the full size when the buffers are
                // equal.
                const size_t first = std::mismatch(fb, fb + bytes, expected.data()).first - fb;
                EXPECT_EQ(first, bytes) << "first difference at byte " << first;
                // Two untouched buffers would also compare equal, so this makes sure something was
                // drawn, except where the format has no cells.
                if (cellSize || std::string(op.name) != "cells") {
                    EXPECT_NE(std::memcmp(fb, std::vector<uint8_t>(bytes, 0xAA).data(), bytes), 0) << "drew nothing";
                }
            }
        ekdraw_free(draw);
    }
}

/* A PNG document draws at every depth what ekdraw_set_pixel draws pixel by pixel: the grey levels of each
 * sample depth (white is 255 whatever the depth), colours and palette entries. */
TEST_F(FormatsTest, PngDocumentsMatchPixelByPixelAtEveryDepth)
{
    const struct {
        const char *name;
        int colorType, bitDepth, channels, paletteSize;
    } layouts[] = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1, 1, 0},  {"grey 2", PNG_COLOR_TYPE_GRAY, 2, 1, 0},
        {"grey 4", PNG_COLOR_TYPE_GRAY, 4, 1, 0},  {"grey 8", PNG_COLOR_TYPE_GRAY, 8, 1, 0},
        {"RGB", PNG_COLOR_TYPE_RGB, 8, 3, 0},      {"palette 16", PNG_COLOR_TYPE_PALETTE, 4, 1, 16},
    };
    // 13 samples take 13, 26 or 52 bits at depths 1, 2 and 4, none a multiple of 8.
    const int w = 13, h = 5; /* sub-byte rows end inside a byte */
    const ekep_point at = {3, 4};
    const size_t bytes = kWidth * kHeight * 4;
    std::vector<uint8_t> expected(bytes);
    for (unsigned bpp : {8u, 16u, 24u, 32u}) {
        ekdraw *draw = open(bpp);
        ASSERT_NE(draw, nullptr);
        for (const auto &layout : layouts) {
            SCOPED_TRACE(std::to_string(bpp) + " bits, " + layout.name);
            const int levels = layout.paletteSize ? layout.paletteSize : 1 << layout.bitDepth;
            // Used both to build the file and to compute the expected pixels, so the two cannot
            // drift apart. The remainder keeps values below levels: at 4 bits, column 2, row 1
            // gives 17 % 16 = 1.
            auto sample = [&](int col, int row, int channel) { return (col * 7 + row * 3 + channel * 41) % levels; };
            const PngFile spec = patternedPng(w, h, layout.colorType, layout.bitDepth, layout.channels,
                                              layout.paletteSize, sample);
            ASSERT_TRUE(writePng(root.path("/tmp/layout.png"), spec));

            std::memset(ekdraw_get_fbuf(draw), 0xAA, bytes);
            for (int row = 0; row < h; row++)
                for (int col = 0; col < w; col++) {
                    const int s = sample(col, row, 0);
                    ekdraw_color colour;
                    // A palette sample is an index, an RGB sample one of three components, and a
                    // grey sample is stretched to 0 to 255: 2-bit levels become 0, 85, 170 and
                    // 255.
                    if (layout.paletteSize)
                        colour = ekdraw_get_color(draw, spec.palette[s].red, spec.palette[s].green,
                                                  spec.palette[s].blue);
                    else if (layout.channels == 3)
                        colour = ekdraw_get_color(draw, s, sample(col, row, 1), sample(col, row, 2));
                    else
                        colour = ekdraw_get_grey(draw, s * 255 / (levels - 1));
                    const ekep_point p = {at.x + col, at.y + row};
                    ekdraw_set_pixel(draw, colour, &p);
                }
            std::memcpy(expected.data(), ekdraw_get_fbuf(draw), bytes);

            std::memset(ekdraw_get_fbuf(draw), 0xAA, bytes);
            epdoc doc = {};
            // With alignment off, the offset alone places the page, and the crop takes in the full
            // 13 x 5 image, matching the reference pixels from (3, 4) on.
            doc.opt.offset = at;
            doc.opt.align_h = EPDOC_ALIGN_H_NONE;
            doc.opt.align_v = EPDOC_ALIGN_V_NONE;
            doc.opt.crop = {{0, 0}, {w, h}};
            // The file was written through root.path, whereas the library gets the plain path, so
            // this relies on the test root being in effect.
            ASSERT_EQ(epdoc_open_png(&doc, "/tmp/layout.png"), 0);
            EXPECT_EQ(doc.fbdraw(&doc, draw), 0);
            doc.close(&doc);
            const uint8_t *fb = ekdraw_get_fbuf(draw);
            const size_t first = std::mismatch(fb, fb + bytes, expected.data()).first - fb;
            EXPECT_EQ(first, bytes) << "first difference at byte " << first << ": "
                                    << int(fb[std::min(first, bytes - 1)]) << " instead of "
                                    << int(expected[std::min(first, bytes - 1)]);
        }
        ekdraw_free(draw);
    }
}

// An unsupported depth does not make ekdraw_init fail: it returns a usable context and logs a
// message, and later drawing calls leave the memory as it was.
TEST_F(FormatsTest, UnknownDepthIsReportedAndNothingIsDrawn)
{
    Output output;
    ekdraw *draw = open(40);
    output.finish();
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(output.err(), "[ekdraw] initialised with /dev/fb0\n[ekdraw] unsupported pixel format\n");
    // The buffer is zeroed and the drawing is white, so a single written pixel would show.
    std::memset(ekdraw_get_fbuf(draw), 0, kWidth * kHeight * 4);
    ekdraw_fill_screen(draw, ekdraw_get_grey(draw, 255));
    ekep_point p = {3, 3};
    ekdraw_set_pixel(draw, ekdraw_get_grey(draw, 255), &p);
    for (unsigned i = 0; i < kWidth * kHeight * 4; i++)
        ASSERT_EQ(ekdraw_get_fbuf(draw)[i], 0) << i;
    ekdraw_free(draw);
}

// The filter is refused in two ways: from the configuration, ekdraw_init logs the reason and
// returns null; through ekdraw_set_cfa on an open context, an assertion ends the process.
TEST_F(FormatsTest, ColourFilterNeedsRgb565)
{
    Output output;
    EXPECT_EQ(open(32, "cfa=GR_BW\n"), nullptr);
    output.finish();
    EXPECT_EQ(output.err(), "[ekdraw] initialised with /dev/fb0\n[ekdraw] CFA GR_BW needs an RGB 565 frame buffer\n");
    // Opening again rewrites the configuration without the cfa key, so this time the 32-bit
    // context is created.
    ekdraw *draw = open(32);
    ASSERT_NE(draw, nullptr);
    // The failing call runs in a child process, so the context here survives and still has to be
    // freed.
    EXPECT_DEATH(ekdraw_set_cfa(draw, EKDRAW_CFA_GR_BW), "Assertion");
    ekdraw_free(draw);
}

} // namespace
