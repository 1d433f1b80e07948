/* PNG documents on an emulated framebuffer: every pixel layout converted pixel by pixel, the refused files,
 * placement and the update area, and damaged files. Test files are written with libpng itself. */
#include "ekpng.h"
#include "display_test.h"
#include "png_writer.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The expected positions in the tests below are worked out from this size, so another emulated
// panel would need new numbers there.
const int W = 1872; /* the emulated panel at rotation 0 */
const int H = 1404;

// Returns the raw bytes. A file that cannot be opened gives an empty string, so callers find out
// by looking for a chunk in the result.
std::string readFile(const std::string &path)
{
    std::string data;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            data.append(buf, n);
        std::fclose(f);
    }
    return data;
}

// Replaces a file that already exists. The assertion on failure returns from this helper only and
// not from the calling test; it is also why the helper returns nothing, as googletest allows
// ASSERT only in void functions.
void writeBytes(const std::string &path, const std::string &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

/* Offset of the first byte of a chunk's data. */
size_t chunkData(const std::string &png, const char *type)
{
    // Takes the first place where the four type letters occur. In a PNG the IHDR letters stand at
    // 12, after the 8-byte signature and the 4-byte length, so its data begins at 16. A type that
    // is not found stays npos instead of turning into a small offset.
    size_t pos = png.find(type);
    return pos == std::string::npos ? pos : pos + 4;
}

// Tests that draw go the same way: file() writes an image, document() prepares the options,
// epdoc_open_png() fills the document, doc.fbdraw() paints it, doc.close() ends it, and pixel() is
// compared with grey(), colour() or white.
class PngTest : public DisplayTest
{
protected:
    // The base class runs first, and draw is tested before use: a null draw leaves white unset
    // instead of being handed to the library.
    void SetUp() override
    {
        DisplayTest::SetUp();
        if (draw)
            white = ekdraw_get_grey(draw, 255);
    }

    /* Writes the file into the root under the device path /tmp/NAME and returns the device path. */
    std::string file(const std::string &name, const PngFile &spec)
    {
        // Two views of one file: the test's own file access goes through root.path(), while
        // epdoc_open_png() is given the device path. EXPECT is used because ASSERT cannot stand in
        // a function that returns a value.
        std::string device = "/tmp/" + name;
        EXPECT_TRUE(writePng(root.path(device), spec));
        return device;
    }

    // The default crop is larger than any image used here, so it ends up as the whole image. The
    // rotation is fixed at 0 because -1 asks for automatic rotation. Everything else is zero,
    // including priv, which the tests of refused files rely on.
    epdoc document(ekep_rect crop = {{0, 0}, {100000, 100000}}, ekep_point offset = {0, 0})
    {
        epdoc doc = {};
        doc.opt.wfid = 7;
        doc.opt.rotation_angle = 0;
        doc.opt.offset = offset;
        doc.opt.align_h = EPDOC_ALIGN_H_NONE;
        doc.opt.align_v = EPDOC_ALIGN_V_NONE;
        doc.opt.crop = crop;
        return doc;
    }

    // Reads 16 bits straight from the framebuffer, so x and y are panel coordinates whatever
    // rotation is set. Rows are line_length bytes apart, which need not be 2 x width. There is no
    // range check: callers must stay inside W x H.
    uint16_t pixel(int x, int y) const
    {
        uint16_t v;
        std::memcpy(&v, ekdraw_get_fbuf(draw) + y * draw->line_length + x * 2, 2);
        return v;
    }

    // Expected values come from ekdraw's own conversion, so the tests check which pixel got which
    // colour and not how a colour is packed into RGB565.
    uint16_t grey(int level) const { return ekdraw_get_grey(draw, level).rgb565; }
    uint16_t colour(int r, int g, int b) const { return ekdraw_get_color(draw, r, g, b).rgb565; }

    // The fill before a drawing and the value expected wherever the document must not paint.
    ekdraw_color white;
};

TEST_F(PngTest, EveryPixelLayoutReachesTheFramebuffer)
{
    /* Sample s of pixel (c, r) and the colour it must become. */
    struct Case {
        const char *name;
        // A paletteSize of 0 means that the image has no palette; bitDepth then gives the number
        // of levels.
        int colorType, bitDepth, channels, paletteSize;
        ekpng_format format;
        // The exact text on standard error from opening, drawing and closing together; an empty
        // string demands silence.
        const char *lines;
    } cases[] = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1, 1, 0, EKPNG_Y1, ""},
        {"grey 2", PNG_COLOR_TYPE_GRAY, 2, 1, 0, EKPNG_Y2, ""},
        {"grey 4", PNG_COLOR_TYPE_GRAY, 4, 1, 0, EKPNG_Y4, ""},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, 1, 0, EKPNG_Y8, ""},
        {"grey alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 0, EKPNG_YA88,
         "[ekpng] Warning: ignoring alpha channel in greyscale image\n"},
        {"RGB", PNG_COLOR_TYPE_RGB, 8, 3, 0, EKPNG_RGB888, ""},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, 0, EKPNG_RGBA8888,
         "[ekpng] Warning: ignoring alpha channel in colour image\n"},
        {"palette 2", PNG_COLOR_TYPE_PALETTE, 1, 1, 2, EKPNG_PALETTE_2, ""},
        {"palette 4", PNG_COLOR_TYPE_PALETTE, 2, 1, 4, EKPNG_PALETTE_4, ""},
        {"palette 16", PNG_COLOR_TYPE_PALETTE, 4, 1, 16, EKPNG_PALETTE_16, ""},
        {"palette 11 of 16", PNG_COLOR_TYPE_PALETTE, 4, 1, 11, EKPNG_PALETTE_16, ""},
        {"palette 256", PNG_COLOR_TYPE_PALETTE, 8, 1, 256, EKPNG_PALETTE_256, ""},
    };
    /* Odd sizes so that sub-byte rows end inside a byte. */
    const int w = 37, h = 5;
    // At 1 bit, 37 pixels take five bytes and leave three bits unused. If those were drawn, the
    // white pixel expected right of the image would be overwritten.
    const ekep_point at = {101, 203};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With a palette the samples stay below the number of entries: 11 entries at 4 bits give
        // indexes 0 to 10, though 15 would fit.
        const int levels = c.paletteSize ? c.paletteSize : 1 << c.bitDepth;
        // Neighbours in a row differ, and so do the channels of one pixel: at 8 bits pixel (0, 0)
        // has 0, 41 and 82. A shifted column or swapped channels therefore changes the result.
        auto sample = [&](int col, int row, int channel) { return (col * 7 + row * 3 + channel * 41) % levels; };
        const PngFile spec = patternedPng(w, h, c.colorType, c.bitDepth, c.channels, c.paletteSize, sample);
        const std::string path = file("layout.png", spec);

        // Each round uses the same place on the screen, so without the fill pixels left by the
        // previous layout could pass for newly drawn ones.
        ekdraw_fill_screen(draw, white);
        epdoc doc = document({{0, 0}, {w, h}}, at);
        Output output;
        ASSERT_EQ(epdoc_open_png(&doc, path.c_str()), 0);
        // The decoder's state hangs on doc.priv, so the format has to be looked at between open
        // and close.
        EXPECT_EQ(static_cast<ekpng *>(doc.priv)->format, c.format);
        EXPECT_EQ(doc.width, w);
        EXPECT_EQ(doc.height, h);
        EXPECT_EQ(doc.fbdraw(&doc, draw), 0);
        doc.close(&doc);
        output.finish();
        EXPECT_EQ(output.err(), c.lines);

        int wrong = 0;
        for (int row = 0; row < h; row++)
            for (int col = 0; col < w; col++) {
                const int s = sample(col, row, 0);
                uint16_t expected;
                // Alpha never enters the expected colour: RGBA takes the branch for three or more
                // channels and reads channels 0 to 2, and grey with alpha falls through to the
                // grey branch and reads channel 0.
                if (c.paletteSize) {
                    const png_color e = spec.palette[s];
                    expected = colour(e.red, e.green, e.blue);
                } else if (c.channels >= 3) {
                    expected = colour(s, sample(col, row, 1), sample(col, row, 2));
                } else {
                    // Stretches the levels over 0 to 255: 2 bits give 0, 85, 170 and 255, 4 bits
                    // give steps of 17, and 8 bits stay as they are.
                    expected = grey(s * 255 / (levels - 1));
                }
                // Every wrong pixel is counted but only the first five are printed, so a wholly
                // wrong image does not flood the log.
                if (pixel(at.x + col, at.y + row) != expected && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << col << "," << row << ": " << pixel(at.x + col, at.y + row)
                                  << " expected " << expected;
            }
        EXPECT_EQ(wrong, 0);
        /* Nothing beside the document. */
        EXPECT_EQ(pixel(at.x + w, at.y), white.rgb565);
        EXPECT_EQ(pixel(at.x - 1, at.y), white.rgb565);
        EXPECT_EQ(pixel(at.x, at.y + h), white.rgb565);
    }
}

/* Every layout at every rotation, partly off the screen and cut by a crop area, or whole inside it and cut by
 * the document's crop in the middle of a byte of samples (rows then go straight into the framebuffer at 0
 * degrees), lands exactly where and as ekdraw_set_pixel puts each of its pixels; also on a colour filter,
 * which is drawn pixel by pixel. */
TEST_F(PngTest, EveryLayoutAtEveryRotationMatchesPixelByPixel)
{
    const struct {
        const char *name;
        int colorType, bitDepth, channels, paletteSize;
    } layouts[] = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1, 1, 0},
        {"grey 2", PNG_COLOR_TYPE_GRAY, 2, 1, 0},
        {"grey 4", PNG_COLOR_TYPE_GRAY, 4, 1, 0},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, 1, 0},
        {"grey alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 0},
        {"RGB", PNG_COLOR_TYPE_RGB, 8, 3, 0},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, 0},
        {"palette 2", PNG_COLOR_TYPE_PALETTE, 1, 1, 2},
        {"palette 4", PNG_COLOR_TYPE_PALETTE, 2, 1, 4},
        {"palette 16", PNG_COLOR_TYPE_PALETTE, 4, 1, 16},
        {"palette 256", PNG_COLOR_TYPE_PALETTE, 8, 1, 256},
    };
    /* Odd sizes: sub-byte rows end inside a byte, and the rows come in more than one batch. */
    const int w = 37, h = 45;
    // The comparison runs over the whole framebuffer memory, so a stray write anywhere in it is
    // found, even far from the image.
    const size_t bytes = draw->finfo.smem_len;
    std::vector<uint8_t> expected(bytes);
    for (const auto &l : layouts) {
        const int levels = l.paletteSize ? l.paletteSize : 1 << l.bitDepth;
        // The col * row term keeps the pattern from looking the same after a turn. At two levels
        // it would otherwise be a plain checkerboard; with it a pixel is 0 only where column and
        // row are both even.
        auto sample = [&](int col, int row, int ch) { return (col * 7 + row * 3 + ch * 41 + col * row) % levels; };
        const PngFile spec = patternedPng(w, h, l.colorType, l.bitDepth, l.channels, l.paletteSize, sample);
        const std::string path = file("layout.png", spec);
        for (ekdraw_cfa_id cfa : {EKDRAW_CFA_NONE, EKDRAW_CFA_GR_BW})
            for (int rot : {0, 90, 180, 270})
                for (int corner = 0; corner < 3; corner++) {
                    SCOPED_TRACE(std::string(l.name) + " cfa " + std::to_string(cfa) + " rot " +
                                 std::to_string(rot) + " corner " + std::to_string(corner));
                    // The order matters: the screen's width and height follow the rotation, so
                    // they are read after it is set, and the crop area and positions are computed
                    // from them.
                    ekdraw_set_cfa(draw, cfa);
                    ekdraw_set_rotation(draw, rot);
                    const int xres = ekdraw_get_xres(draw), yres = ekdraw_get_yres(draw);
                    // The four margins, 5, 7, 9 and 3, all differ, so mixing up two edges under a
                    // rotation shows.
                    const ekep_rect crop = {{5, 7}, {xres - 9, yres - 3}};
                    ekdraw_set_crop_area(draw, &crop);
                    // Corner 0 starts left of and above the screen, corner 1 runs off the right
                    // and bottom edges with 20 of 37 columns and 30 of 45 rows on the screen, and
                    // corner 2 lies wholly inside the crop area.
                    const ekep_point at = corner == 0   ? ekep_point{-3, -5}
                                          : corner == 1 ? ekep_point{xres - 20, yres - 30}
                                                        : ekep_point{11, 13};
                    // Three columns in is bit 3 of the first byte at 1 bit, bit 6 at 2 bits and
                    // the second half of the second byte at 4 bits, so unpacking must begin inside
                    // a byte.
                    const ekep_point from = corner == 2 ? ekep_point{3, 2} : ekep_point{0, 0};

                    ekdraw_fill_screen(draw, white);
                    // Builds the reference picture. The offset places the image's own corner and
                    // not the crop's, so a column keeps its place on the screen when the columns
                    // before it are cut away.
                    for (int row = from.y; row < h; row++)
                        for (int col = from.x; col < w; col++) {
                            const ekep_point p = {at.x + col, at.y + row};
                            // Only the screen's edges are tested here; cutting at the crop area is
                            // left to ekdraw_set_pixel().
                            if (p.x < 0 || p.x >= xres || p.y < 0 || p.y >= yres)
                                continue;
                            const int s = sample(col, row, 0);
                            ekdraw_color c;
                            if (l.paletteSize) {
                                const png_color e = spec.palette[s];
                                c = ekdraw_get_color(draw, e.red, e.green, e.blue);
                            } else if (l.channels >= 3) {
                                c = ekdraw_get_color(draw, s, sample(col, row, 1), sample(col, row, 2));
                            } else {
                                c = ekdraw_get_grey(draw, s * 255 / (levels - 1));
                            }
                            ekdraw_set_pixel(draw, c, &p);
                        }
                    // Kept aside because the document is drawn into the same framebuffer next,
                    // from the same white fill and with the same rotation and crop area.
                    std::memcpy(expected.data(), ekdraw_get_fbuf(draw), bytes);

                    ekdraw_fill_screen(draw, white);
                    epdoc doc = document({from, {w, h}}, at);
                    // Has to agree with the rotation the reference was drawn at, as document()
                    // asks for 0 degrees.
                    doc.opt.rotation_angle = rot;
                    Output quiet;
                    ASSERT_EQ(epdoc_open_png(&doc, path.c_str()), 0);
                    EXPECT_EQ(doc.fbdraw(&doc, draw), 0);
                    doc.close(&doc);
                    quiet.finish();
                    const uint8_t *fb = ekdraw_get_fbuf(draw);
                    // Gives the offset of the first differing byte, or the full size when there is
                    // none, so a bad combination reports one failure and not thousands. Dividing
                    // by line_length turns it into a panel row, not a row of the rotated screen.
                    const size_t first = std::mismatch(fb, fb + bytes, expected.data()).first - fb;
                    EXPECT_EQ(first, bytes) << "first difference at framebuffer byte " << first << " (row "
                                            << first / draw->line_length << ")";
                }
        ekdraw_set_cfa(draw, EKDRAW_CFA_NONE);
        ekdraw_set_rotation(draw, 0);
    }
}

// A refusal has to leave the document untouched as well: -1 is returned, the message matches
// exactly, nothing goes to standard output and priv stays null, so there is nothing to close.
TEST_F(PngTest, RefusedFiles)
{
    // Makes a row function whose bytes are all 1. The count is one byte for each sample, or two at
    // 16 bits: four 16-bit RGB pixels need 4 x 3 x 2 = 24. The inner lambda copies the count
    // because it is called after the outer one has returned.
    auto flat = [](int bytes) { return [bytes](int) { return std::vector<uint8_t>(bytes, 1); }; };
    struct Case {
        const char *name;
        const char *file; /* device path; "" writes /tmp/refused.png from spec */
        PngFile spec;
        // Empty for names that do not end in .png: those are turned down without a message.
        const char *lines;
    } cases[] = {
        {"16-bit grey", "", {4, 2, PNG_COLOR_TYPE_GRAY, 16, false, {}, flat(8)},
         "[ekpng] Unsupported pixel format: channels=1 bits=16 palette=0\n"},
        {"16-bit RGB", "", {4, 2, PNG_COLOR_TYPE_RGB, 16, false, {}, flat(24)},
         "[ekpng] Unsupported pixel format: channels=3 bits=16 palette=0\n"},
        {"interlaced", "", {4, 4, PNG_COLOR_TYPE_GRAY, 8, true, {}, flat(4)},
         "[ekpng] Interlaced format is not supported\n"},
        {"palette 255 of 8 bits", "", {4, 2, PNG_COLOR_TYPE_PALETTE, 8, false, palette(255), flat(4)},
         "[ekpng] Unsupported pixel format: channels=1 bits=8 palette=255\n"},
        {"palette 3 of 2 bits", "", {4, 2, PNG_COLOR_TYPE_PALETTE, 2, false, palette(3), flat(4)},
         "[ekpng] Unsupported pixel format: channels=1 bits=2 palette=3\n"},
        {"palette 1 of 1 bit", "", {4, 2, PNG_COLOR_TYPE_PALETTE, 1, false, palette(1), flat(4)},
         "[ekpng] Unsupported pixel format: channels=1 bits=1 palette=1\n"},
        {"wider than a page can be", "", {16385, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, flat(16385)},
         "[ekpng] Error processing PNG file\n"},
        {"upper-case extension", "/tmp/page.PNG", {}, ""},
        {"name shorter than the extension", "png", {}, ""},
        {"missing file", "/tmp/none.png", {}, "[ekpng] failed to open file: /tmp/none.png\n"},
    };
    // A valid image under this name, so that only the extension can be the reason for the refusal.
    ASSERT_TRUE(writePng(root.path("/tmp/page.PNG"), {2, 2, PNG_COLOR_TYPE_GRAY, 8, false, {}, flat(2)}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.file;
        if (path.empty())
            path = file("refused.png", c.spec);
        epdoc doc = document();
        Output output;
        EXPECT_EQ(epdoc_open_png(&doc, path.c_str()), -1);
        output.finish();
        EXPECT_EQ(output.err(), c.lines);
        EXPECT_EQ(output.out(), "");
        EXPECT_EQ(doc.priv, nullptr);
    }
}

// A null path means standard input, and it is accepted only when doc_type is "png", since there is
// no file name to go by.
TEST_F(PngTest, StandardInputWhenTheTypeIsPng)
{
    const std::string path = file("stdin.png", {3, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, [](int) {
                                                    return std::vector<uint8_t>{0, 128, 255};
                                                }});
    epdoc doc = document();
    doc.opt.doc_type = "jpeg";
    EXPECT_EQ(epdoc_open_png(&doc, nullptr), -1);

    // Descriptor 0 is swapped for the image and put back afterwards. Until then the result is only
    // kept in a variable: an ASSERT in between would leave the test with the image as its standard
    // input.
    const int saved = dup(STDIN_FILENO);
    const int fd = open(root.path(path).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, STDIN_FILENO);
    close(fd);
    doc.opt.doc_type = "png";
    ekdraw_fill_screen(draw, white);
    const int opened = epdoc_open_png(&doc, nullptr);
    if (opened == 0) {
        EXPECT_EQ(doc.fbdraw(&doc, draw), 0);
        doc.close(&doc);
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    // The end-of-file and error flags belong to the stdin stream and not to the descriptor, so
    // they would outlast the dup2() that restores it.
    std::clearerr(stdin);
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(pixel(0, 0), grey(0));
    EXPECT_EQ(pixel(1, 0), grey(128));
    EXPECT_EQ(pixel(2, 0), grey(255));
    EXPECT_NE(fcntl(STDIN_FILENO, F_GETFD), -1) << "closing the document left standard input open";
}

/* A 32 x 32 RGB image whose pixels all differ in RGB565: red 8 x column, green 4 x row. */
PngFile numbered()
{
    // RGB565 keeps five bits of red and six of green, so 8 and 4 are one step each. The largest
    // values, 248 and 124, still fit a byte.
    return {32, 32, PNG_COLOR_TYPE_RGB, 8, false, {}, [](int row) {
                std::vector<uint8_t> data;
                for (int col = 0; col < 32; col++)
                    data.insert(data.end(), {static_cast<uint8_t>(8 * col), static_cast<uint8_t>(4 * row), 0});
                return data;
            }};
}

// The drawn window begins at offset plus crop start, moved up to 0 if negative. With offset -10
// and a crop from column 15, column 15 lands at 5 and 32 - 15 = 17 columns remain. With nothing
// left to draw, fbdraw() still succeeds.
TEST_F(PngTest, PlacementByOffsetAndCrop)
{
    struct Case {
        const char *name;
        ekep_point offset;
        ekep_rect crop;
        /* expected: screen start, first document pixel, size */
        int sx, sy, col, row, w, h;
    } cases[] = {
        {"whole image", {0, 0}, {{0, 0}, {32, 32}}, 0, 0, 0, 0, 32, 32},
        {"offset and crop", {10, 5}, {{4, 2}, {20, 30}}, 14, 7, 4, 2, 16, 28},
        {"negative offset", {-10, -6}, {{0, 0}, {32, 32}}, 0, 0, 10, 6, 22, 26},
        {"negative offset inside the crop", {-10, 0}, {{15, 0}, {32, 32}}, 5, 0, 15, 0, 17, 32},
        {"crop larger than the image", {3, 3}, {{0, 0}, {500, 500}}, 3, 3, 0, 0, 32, 32},
        {"cut at the screen's corner", {W - 12, H - 4}, {{0, 0}, {32, 32}}, W - 12, H - 4, 0, 0, 12, 4},
        {"off the screen", {W, 0}, {{0, 0}, {32, 32}}, 0, 0, 0, 0, 0, 0},
        {"empty crop", {0, 0}, {{8, 8}, {8, 20}}, 0, 0, 0, 0, 0, 0},
    };
    const std::string path = file("numbered.png", numbered());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ekdraw_fill_screen(draw, white);
        epdoc doc = document(c.crop, c.offset);
        ASSERT_EQ(epdoc_open_png(&doc, path.c_str()), 0);
        EXPECT_EQ(doc.fbdraw(&doc, draw), 0);
        doc.close(&doc);

        /* Check the window and a margin of 8 pixels around it. */
        int wrong = 0;
        // The margin starts at the smaller of window and offset, so pixels that the crop should
        // have removed are seen too. For offset 10 and window start 14 the scan covers columns 2
        // to 57. The case off the screen scans the top left corner, where wrapped pixels could
        // turn up.
        const int x0 = std::max(0, std::min(c.sx, c.offset.x) - 8), y0 = std::max(0, std::min(c.sy, c.offset.y) - 8);
        for (int y = y0; y < std::min(H, y0 + 56); y++)
            for (int x = x0; x < std::min(W, x0 + 56); x++) {
                const bool inside = x >= c.sx && x < c.sx + c.w && y >= c.sy && y < c.sy + c.h;
                // Goes back from the screen to the image: in the second case screen (14, 7) is
                // column 4, row 2, so red 32 and green 8. An empty window has no inside, and white
                // is expected everywhere.
                const uint16_t expected =
                    inside ? colour(8 * (c.col + x - c.sx), 4 * (c.row + y - c.sy), 0) : white.rgb565;
                if (pixel(x, y) != expected && wrong++ < 5)
                    ADD_FAILURE() << "screen " << x << "," << y << ": " << pixel(x, y) << " expected " << expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(PngTest, FullPageRotatedOntoTheLandscapePanel)
{
    /* A black portrait page; the crop that ends one row early leaves the panel's first column white. */
    const std::string path = file("page.png", {1404, 1872, PNG_COLOR_TYPE_GRAY, 1, false, {}, [](int) {
                                                   return std::vector<uint8_t>(1404, 0);
                                               }});
    for (int lastRow : {1872, 1871}) {
        SCOPED_TRACE(lastRow);
        ekdraw_fill_screen(draw, white);
        epdoc doc = document({{0, 0}, {1404, lastRow}});
        // At 90 degrees the page's rows become panel columns, the last page row being column 0,
        // and 1404 x 1872 fills the panel exactly.
        doc.opt.rotation_angle = 90;
        ASSERT_EQ(epdoc_open_png(&doc, path.c_str()), 0);
        EXPECT_EQ(doc.fbdraw(&doc, draw), 0);
        doc.close(&doc);
        // Drawing leaves the screen at the document's rotation. The next round starts from 0
        // again; pixel() does not depend on it.
        ekdraw_set_rotation(draw, 0);
        int whiteInFirstColumn = 0, whiteElsewhere = 0;
        // Each comparison adds 0 or 1 to one of two counters. A white pixel outside column 0 means
        // a gap in the page; the short crop must leave exactly the H pixels of column 0.
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                (x == 0 ? whiteInFirstColumn : whiteElsewhere) += pixel(x, y) == white.rgb565;
        EXPECT_EQ(whiteElsewhere, 0);
        EXPECT_EQ(whiteInFirstColumn, lastRow == 1872 ? 0 : H);
    }
}

TEST_F(PngTest, UpdateCoversTheDrawnArea)
{
    const std::string path = file("numbered.png", numbered());
    ekep_set_opt(ep, EKEP_PARTIAL, 1);
    struct Case {
        const char *name;
        ekep_point offset;
        ekep_rect crop;
        int fill;
        // First case: left 14 - 12 = 2, top 7 - 16 cut to 0, right 30 + 12 = 42 and bottom 35 + 16
        // = 51, hence 40 x 51. At the corner the right and bottom edges stop at the screen, which
        // leaves 1872 - 1838 = 34 by 1404 - 1374 = 30. A filled background touches the whole
        // screen.
        long left, top, width, height;
    } cases[] = {
        /* (14, 7)-(30, 35), grown by 12 and 16 pixels */
        {"offset and crop", {10, 5}, {{4, 2}, {20, 30}}, 0, 2, 0, 40, 51},
        /* (0, 0)-(22, 26) */
        {"negative offset", {-10, -6}, {{0, 0}, {32, 32}}, 0, 0, 0, 34, 42},
        /* (1850, 1390)-(1872, 1404) */
        {"cut at the screen's corner", {W - 22, H - 14}, {{0, 0}, {32, 32}}, 0, 1838, 1374, 34, 30},
        {"background filled", {10, 5}, {{4, 2}, {20, 30}}, 1, 0, 0, W, H},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        epdoc doc = document(c.crop, c.offset);
        doc.opt.do_fill_background = c.fill;
        doc.opt.background = white;
        ASSERT_EQ(epdoc_open_png(&doc, path.c_str()), 0);
        Output quiet;
        EXPECT_EQ(doc.fbdraw(&doc, draw), 0);
        // Comes after fbdraw() because the area to refresh is the one that was drawn.
        EXPECT_EQ(doc.update(&doc, draw), 0);
        quiet.finish();
        doc.close(&doc);
        const auto update = root.updates().back();
        EXPECT_EQ(update.at("left"), c.left);
        EXPECT_EQ(update.at("top"), c.top);
        EXPECT_EQ(update.at("width"), c.width);
        EXPECT_EQ(update.at("height"), c.height);
        // The number recorded is not the wfid: document() asks for 7 and the update carries 2.
        EXPECT_EQ(update.at("waveform"), 2) << "highlight/4GL";
    }
}

// No file is opened: both helpers work from the document's width, height and options alone.
TEST_F(PngTest, AlignmentAndAutomaticRotation)
{
    epdoc doc = {};
    doc.width = 100;
    doc.height = 51;
    doc.opt.offset = {7, 9};
    struct Align {
        epdoc_align_h h;
        epdoc_align_v v;
        int x, y;
    } aligns[] = {
        {EPDOC_ALIGN_H_NONE, EPDOC_ALIGN_V_NONE, 7, 9},
        {EPDOC_ALIGN_H_CENTER, EPDOC_ALIGN_V_MIDDLE, 886, 676},
        {EPDOC_ALIGN_H_RIGHT, EPDOC_ALIGN_V_BOTTOM, 1772, 1353},
        {EPDOC_ALIGN_H_LEFT, EPDOC_ALIGN_V_TOP, 0, 0},
    };
    // The document is reused, so each result is the next round's starting offset. The first case
    // must keep 7, 9, and the last must replace 1772, 1353 by 0, 0. Centring rounds down: (1404 -
    // 51) / 2 gives 676.
    for (const Align &a : aligns) {
        doc.opt.align_h = a.h;
        doc.opt.align_v = a.v;
        epdoc_align_offset(&doc, draw);
        EXPECT_EQ(doc.opt.offset.x, a.x) << a.h;
        EXPECT_EQ(doc.opt.offset.y, a.y) << a.v;
    }

    // When page and screen differ in orientation, 0 changes places with 90 and 180 with 270;
    // otherwise the rotation stays. Only the orientation counts and not the size, as the 300 x 400
    // page shows.
    struct Turn {
        int rotation, width, height, expected;
    } turns[] = {
        {0, 1404, 1872, 90},   /* portrait page, landscape screen */
        {0, 1872, 1404, 0},    /* same orientation */
        {90, 1404, 1872, 90},  /* the screen is portrait at 90 */
        {90, 1872, 1404, 0},
        {270, 1872, 1404, 180},
        {180, 300, 400, 270},
    };
    for (const Turn &t : turns) {
        SCOPED_TRACE(t.rotation);
        ekdraw_set_rotation(draw, t.rotation);
        doc.width = t.width;
        doc.height = t.height;
        // Set again in each round because the call replaces -1 with the angle it chose.
        doc.opt.rotation_angle = -1;
        epdoc_auto_rotate(&doc, draw);
        EXPECT_EQ(doc.opt.rotation_angle, t.expected);
        // The angle must reach the drawing layer and the display layer alike, or drawing and
        // refresh would use different coordinates.
        EXPECT_EQ(ekdraw_get_rotation(draw), t.expected);
        EXPECT_EQ(ekep_get_rotation(ep), t.expected);
    }
}

// The comparison returns 0 for a match, as strcmp() does, respects case and looks only at the end
// of the name. "png" is shorter than ".png", so it must be refused without reading before its
// start.
TEST(EpdocHelpers, ExtensionAndCrop)
{
    EXPECT_EQ(epdoc_extcmp("page-0.png", ".png"), 0);
    EXPECT_EQ(epdoc_extcmp(".png", ".png"), 0);
    EXPECT_NE(epdoc_extcmp("page-0.PNG", ".png"), 0);
    EXPECT_NE(epdoc_extcmp("png", ".png"), 0);
    EXPECT_NE(epdoc_extcmp("page.png.gz", ".png"), 0);

    epdoc doc = {};
    doc.width = 30;
    doc.height = 20;
    // Each edge is limited by itself: -5 becomes 0 and 40 becomes the width 30, while 3 and 10
    // already lie inside the height and stay.
    doc.opt.crop = {{-5, 3}, {40, 10}};
    epdoc_fixup_crop(&doc);
    EXPECT_EQ(doc.opt.crop.a.x, 0);
    EXPECT_EQ(doc.opt.crop.a.y, 3);
    EXPECT_EQ(doc.opt.crop.b.x, 30);
    EXPECT_EQ(doc.opt.crop.b.y, 10);
}

TEST_F(PngTest, DamagedFilesNeverCrash)
{
    /* Noise does not compress: the image data is larger than what the decoder reads at once. */
    PngFile noisy = {256, 128, PNG_COLOR_TYPE_GRAY, 8, false, {}, [](int row) {
                         std::vector<uint8_t> data;
                         for (int col = 0; col < 256; col++) {
                             // Scrambles the pixel's index, which is unique in the image, with
                             // wrapping unsigned arithmetic. There is no random source, so each
                             // run tests the same bytes.
                             uint32_t x = static_cast<uint32_t>(row * 256 + col) * 2654435761u;
                             x ^= x >> 15;
                             x *= 2246822519u;
                             data.push_back(static_cast<uint8_t>(x >> 24));
                         }
                         return data;
                     }};
    const std::string good = readFile(root.path(file("good.png", noisy)));
    const size_t idat = chunkData(good, "IDAT");
    const size_t ihdr = chunkData(good, "IHDR");
    ASSERT_NE(idat, std::string::npos);

    std::string flippedData = good;
    // Halfway between the start of the image data and the end of the file. XOR with a value other
    // than zero is certain to change the byte.
    flippedData[idat + (good.size() - idat) / 2] ^= 0x5a;
    std::string flippedHeader = good;
    // The second byte of the big-endian width: 256 becomes 65792, and the header's checksum no
    // longer matches either.
    flippedHeader[ihdr + 1] ^= 0x01;

    struct Case {
        const char *name;
        std::string data;
        // Opening gets as far as the header, so damage in the image data shows only when drawing,
        // while a damaged header stops the open.
        bool opens;
        const char *openLine;
    } cases[] = {
        {"cut in the image data", good.substr(0, idat + (good.size() - idat) / 2), true, ""},
        {"image data changed", flippedData, true, ""},
        {"header changed", flippedHeader, false, "[ekpng] Error processing PNG file\n"},
        {"cut in the header", good.substr(0, 20), false, "[ekpng] Error processing PNG file\n"},
        {"not a PNG", "P5 64 64 255\n", false, "[ekpng] Error processing PNG file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(root.path("/tmp/damaged.png"), c.data);
        ekdraw_fill_screen(draw, white);
        epdoc doc = document();
        Output output;
        const int opened = epdoc_open_png(&doc, "/tmp/damaged.png");
        output.finish();
        EXPECT_EQ(output.err(), c.openLine);
        EXPECT_EQ(opened, c.opens ? 0 : -1);
        // A failed open leaves nothing to draw or close.
        if (opened != 0)
            continue;
        Output drawing;
        EXPECT_EQ(doc.fbdraw(&doc, draw), -1);
        EXPECT_EQ(doc.fbdraw(&doc, draw), -1) << "a broken decoder is not used again";
        drawing.finish();
        // Only the start of the text is fixed, since the rest depends on the decoder. rfind() with
        // position 0 matches at the very beginning or not at all.
        EXPECT_EQ(drawing.err().rfind("[ekpng] Error decoding PNG image data: ", 0), 0u) << drawing.err();
        /* The rows before the damage are drawn. */
        for (int col = 0; col < 256; col++)
            ASSERT_EQ(pixel(col, 0), grey(noisy.row(0)[col])) << col;
        doc.close(&doc);
    }
}

/* A page that is not a regular file fails to open like a missing one: a FIFO without a writer hung the open
 * (pageflip waited for ever), a directory failed only in the decoder. */
TEST_F(PngTest, OnlyRegularFilesOpen)
{
    // Asserted, because if the FIFO were not created the open would fail as for a missing file,
    // with the same message, and the test would pass without having tested anything.
    ASSERT_EQ(mkfifo(root.path("/tmp/fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(root.path("/tmp/folder.png").c_str(), 0700), 0);
    /* In a child with an alarm, so that a hanging open fails the test instead of hanging it. */
    EXPECT_EXIT(
        {
            alarm(10);
            epdoc doc = document();
            _exit(epdoc_open_png(&doc, "/tmp/fifo.png") == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "\\[ekpng +[0-9]+\\] failed to open file: /tmp/fifo.png\n");
    // A directory can be opened for reading on Linux, so opening alone does not turn it down; the
    // message shows that it is refused before the decoder starts.
    epdoc doc = document();
    Output output;
    EXPECT_EQ(epdoc_open_png(&doc, "/tmp/folder.png"), -1);
    output.finish();
    EXPECT_EQ(output.err(), "[ekpng] failed to open file: /tmp/folder.png\n");
    EXPECT_EQ(doc.priv, nullptr);
}

/* The 1 x 1 grey file with an ancillary chunk of `length` bytes declared after its header; `data` of it follow. */
std::string withChunk(const std::string &good, const char *type, uint32_t length, const std::string &data)
{
    // Signature 8, length and type 8, header data 13, checksum 4: the new chunk goes in at byte
    // 33, directly behind IHDR.
    const size_t afterHeader = 8 + 8 + 13 + 4;
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += static_cast<char>((length >> shift) & 0xFF);
    chunk += type;
    chunk += data;
    // The checksum covers type and data but not the length. When fewer bytes are given than
    // declared there is no place for it, and a reader that trusts the length takes the rest of the
    // file as chunk data.
    if (data.size() == length) {
        const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef *>(type), 4),
                                reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk += static_cast<char>((crc >> shift) & 0xFF);
    }
    return good.substr(0, afterHeader) + chunk + good.substr(afterHeader);
}

/* A text chunk that declares 2^31 - 1 bytes made the decoder allocate and clear 1.8 GB before it failed at
 * the end of the file: the decoder's chunk-size and memory limits refuse it at its header. */
TEST_F(PngTest, OversizedChunksAreRefusedAtTheirHeader)
{
    const std::string good = readFile(root.path(file("small.png", {1, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, [](int) {
                                                                    return std::vector<uint8_t>{7};
                                                                }})));
    // withChunk() counts on IHDR being the first chunk.
    ASSERT_EQ(good.substr(12, 4), "IHDR");
    writeBytes(root.path("/tmp/huge-text.png"), withChunk(good, "tEXt", 0x7FFFFFFF, "Comment"));

    // A process of its own, so that wait4() reports the memory peak of this one open and the alarm
    // cannot end the test run. The child leaves with _exit() to skip the exit handlers and
    // buffered output inherited from the test.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        epdoc doc = document();
        _exit(epdoc_open_png(&doc, "/tmp/huge-text.png") == -1 ? 0 : 1);
    }
    int status = 0;
    struct rusage usage = {};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    // A child ended by the alarm has no exit status, so this is checked before the status is read.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Linux gives ru_maxrss in kilobytes, so the limit is 512 MB, far below what clearing the
    // declared size would take.
    EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "peak resident kilobytes of the open";

    // Opened once more in this process because the child's messages were not captured.
    epdoc doc = document();
    Output output;
    EXPECT_EQ(epdoc_open_png(&doc, "/tmp/huge-text.png"), -1);
    output.finish();
    EXPECT_EQ(output.err(), "[ekpng] Error processing PNG file\n");

    /* Texts of a size a page can carry still open and draw. */
    const std::string text = std::string("Comment\0", 8) + std::string(99992, 'x');
    // The explicit length 8 keeps the zero byte that ends the keyword. 8 + 99992 is the declared
    // 100000, so withChunk() adds a checksum and the chunk is valid.
    writeBytes(root.path("/tmp/text.png"), withChunk(good, "tEXt", 100000, text));
    ASSERT_EQ(epdoc_open_png(&doc, "/tmp/text.png"), 0);
    EXPECT_EQ(doc.fbdraw(&doc, draw), 0);
    doc.close(&doc);
    EXPECT_EQ(pixel(0, 0), grey(7));

    /* The widest document a page can be. */
    const std::string wide = file("wide.png", {16384, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, [](int) {
                                                   return std::vector<uint8_t>(16384, 7);
                                               }});
    // One pixel less than the width of 16385 that RefusedFiles expects to be turned down, so the
    // two tests fix the limit from both sides.
    ASSERT_EQ(epdoc_open_png(&doc, wide.c_str()), 0);
    EXPECT_EQ(doc.width, 16384);
    doc.close(&doc);
}

// A 4-bit image may have fewer than 16 entries, so its samples can name colours that do not exist.
// The row holds each index from 0 to 15 once, with entries for 0 to 2 only.
TEST_F(PngTest, PaletteIndexesPastTheEntriesShowBlack)
{
    const std::string path = file("short.png", {16, 1, PNG_COLOR_TYPE_PALETTE, 4, false, palette(3), [](int) {
                                                    std::vector<uint8_t> data;
                                                    for (int i = 0; i < 16; i++)
                                                        data.push_back(static_cast<uint8_t>(i));
                                                    return data;
                                                }});
    epdoc doc = document();
    ASSERT_EQ(epdoc_open_png(&doc, path.c_str()), 0);
    Output quiet;
    doc.fbdraw(&doc, draw);
    quiet.finish();
    doc.close(&doc);
    // Index 2 is the last real entry and must keep its colour, which shows that the black begins
    // exactly at index 3.
    EXPECT_EQ(pixel(2, 0), colour(106, 202, 241));
    for (int i = 3; i < 16; i++)
        EXPECT_EQ(pixel(i, 0), colour(0, 0, 0)) << i;
}

} // namespace
