/* Drawing speed of the SDK against the memory-bandwidth limit, in one run: a full-screen fill at every
 * rotation (white and black, whose bytes are all alike, and mid greys, whose bytes differ) beside a memset of the same
 * framebuffer bytes; a screen of text at rotations 0 and 90 beside a memcpy of the same bytes from a rendered
 * copy; and a full-screen loop of ekdraw_set_pixel. The SDK and the plain copy take turns, and each figure is
 * the best of its runs: the program's own time, as drawing writes framebuffer memory and asks the emulator
 * for nothing.
 *
 * Runs on the emulated device: with no NOTEVA_DEVICE_ROOT it makes a temporary root, and it starts itself
 * again with the emulator's ioctl library preloaded when that is missing. */
#include "ekdraw.h"

#include "emulated_device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using emudev::now;

/* Best of runs of each of two jobs, in seconds, the two taking turns so that both see the same machine. */
template <typename F, typename G> void bestOfTurns(int runs, F &&sdk, G &&plain, double *sdkTime, double *plainTime)
{
    *sdkTime = *plainTime = 1e9;
    for (int i = 0; i < runs; i++) {
        double start = now();
        sdk(i);
        *sdkTime = std::min(*sdkTime, now() - start);
        start = now();
        plain(i);
        *plainTime = std::min(*plainTime, now() - start);
    }
}

void report(const char *what, double sdk, double plain, size_t bytes)
{
    std::printf("%-34s sdk %8.3f ms  plain %7.3f ms  (%5.1f GB/s)  ratio %6.2f\n", what, sdk * 1e3, plain * 1e3,
                bytes / plain / 1e9, sdk / plain);
}

int bench()
{
    ekdraw *draw = ekdraw_init(nullptr, nullptr);
    if (!draw)
        return 1;
    const size_t line = static_cast<size_t>(draw->line_length);
    const size_t fbWidth = draw->vinfo.xres;
    const size_t fbHeight = draw->vinfo.yres;
    const size_t rowBytes = fbWidth * draw->bytes_per_pixel;
    const size_t bytes = rowBytes * fbHeight;
    uint8_t *fb = ekdraw_get_fbuf(draw);
    std::printf("framebuffer %zux%zu, %d bytes per pixel, line length %zu\n", fbWidth, fbHeight,
                draw->bytes_per_pixel, line);

    auto memsetRows = [&](int i) {
        for (size_t y = 0; y < fbHeight; y++)
            std::memset(fb + y * line, i & 1 ? 0xFF : 0, rowBytes);
    };
    /* Each fill takes turns between two colours of its kind, so that no run finds the screen done already. */
    struct Fill {
        const char *what;
        int grey[2];
    } fills[] = {{"white/black", {255, 0}}, {"grey 128/96", {128, 96}}};
    char what[80];
    for (const Fill &f : fills) {
        const ekdraw_color colors[2] = {ekdraw_get_grey(draw, f.grey[0]), ekdraw_get_grey(draw, f.grey[1])};
        for (int rot : {0, 90, 180, 270}) {
            ekdraw_set_rotation(draw, rot);
            double sdk, plain;
            bestOfTurns(30, [&](int i) { ekdraw_fill_screen(draw, colors[i & 1]); }, memsetRows, &sdk, &plain);
            std::snprintf(what, sizeof what, "fill %s, rot %d", f.what, rot);
            report(what, sdk, plain, bytes);
        }
    }

    ekdraw_pen pen;
    pen.font = ekdraw_get_font(draw, "Courier", 10);
    pen.foreground = ekdraw_get_grey(draw, 0);
    pen.background = ekdraw_get_grey(draw, 255);
    std::vector<uint8_t> rendered(line * fbHeight);
    for (int rot : {0, 90}) {
        ekdraw_set_rotation(draw, rot);
        const int w = ekdraw_get_xres(draw);
        const int h = ekdraw_get_yres(draw);
        const int cols = w / static_cast<int>(pen.font->width);
        const int rows = h / static_cast<int>(pen.font->height);
        std::string text;
        for (int i = 0; i < cols; i++)
            text += ekdraw_text_characters[i % std::strlen(ekdraw_text_characters)];
        auto drawText = [&](int) {
            for (int r = 0; r < rows; r++) {
                ekep_point at = {0, static_cast<int32_t>(r * pen.font->height)};
                ekdraw_draw_text(draw, &pen, &at, text.c_str());
            }
        };
        /* The same text cells copied from a rendered screen: the cells' framebuffer rows and columns. */
        drawText(0);
        std::memcpy(rendered.data(), fb, rendered.size());
        const size_t cellsW = static_cast<size_t>(rot == 0 ? cols * pen.font->width : rows * pen.font->height);
        const size_t cellsH = static_cast<size_t>(rot == 0 ? rows * pen.font->height : cols * pen.font->width);
        const size_t firstByte = rot == 0 ? 0 : (fbWidth - cellsW) * draw->bytes_per_pixel;
        const size_t cellBytes = cellsW * draw->bytes_per_pixel;
        auto copyCells = [&](int) {
            for (size_t y = 0; y < cellsH; y++)
                std::memcpy(fb + y * line + firstByte, rendered.data() + y * line + firstByte, cellBytes);
        };
        double sdk, plain;
        bestOfTurns(15, drawText, copyCells, &sdk, &plain);
        std::snprintf(what, sizeof what, "text screen %dx%d chars, rot %d", cols, rows, rot);
        report(what, sdk, plain, cellBytes * cellsH);
    }
    ekdraw_set_rotation(draw, 0);

    const ekdraw_color colors[2] = {ekdraw_get_grey(draw, 0), ekdraw_get_grey(draw, 255)};
    const int w = ekdraw_get_xres(draw);
    const int h = ekdraw_get_yres(draw);
    double pixels, plain;
    bestOfTurns(
        5,
        [&](int i) {
            ekep_point p;
            for (p.y = 0; p.y < h; p.y++)
                for (p.x = 0; p.x < w; p.x++)
                    ekdraw_set_pixel(draw, colors[i & 1], &p);
        },
        memsetRows, &pixels, &plain);
    report("pixel loop (set_pixel)", pixels, plain, bytes);
    std::printf("pixel loop: %.1f ns per pixel\n", pixels / (static_cast<double>(w) * h) * 1e9);

    ekdraw_free(draw);
    return 0;
}

} // namespace

int main(int, char **argv)
{
    return emudev::runOnEmulatedRoot(argv, NOTEVA_MAKE_ROOT, "/tmp/sdk-bench-", bench);
}
