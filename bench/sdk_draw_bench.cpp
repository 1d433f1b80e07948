/* Drawing speed of the SDK against the memory-bandwidth limit: a full-screen fill, a screen of text and a
 * full-screen loop of ekdraw_set_pixel, each beside a plain memset/memcpy of the same framebuffer bytes.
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

/* Best of runs, in seconds: the least disturbed run on a shared machine. */
template <typename F> double best(int runs, F &&f)
{
    double t = 1e9;
    for (int i = 0; i < runs; i++) {
        double start = now();
        f(i);
        t = std::min(t, now() - start);
    }
    return t;
}

void report(const char *what, double sdk, double plain, size_t bytes)
{
    std::printf("%-28s sdk %8.3f ms  plain %7.3f ms  (%5.2f GB/s)  ratio %6.2f\n", what, sdk * 1e3, plain * 1e3,
                bytes / plain / 1e9, sdk / plain);
}

int bench()
{
    ekdraw *draw = ekdraw_init(nullptr, nullptr);
    if (!draw)
        return 1;
    const int w = ekdraw_get_xres(draw);
    const int h = ekdraw_get_yres(draw);
    const size_t rowBytes = static_cast<size_t>(w) * draw->bytes_per_pixel;
    const size_t bytes = rowBytes * h;
    uint8_t *fb = ekdraw_get_fbuf(draw);
    const ekdraw_color colors[2] = {ekdraw_get_grey(draw, 0), ekdraw_get_grey(draw, 255)};
    std::printf("framebuffer %dx%d, %d bytes per pixel, line length %d\n", w, h, draw->bytes_per_pixel,
                draw->line_length);

    auto memsetRows = [&](int i) {
        for (int y = 0; y < h; y++)
            std::memset(fb + static_cast<size_t>(y) * draw->line_length, i & 1 ? 0xFF : 0, rowBytes);
    };
    double plainFill = best(30, memsetRows);
    double fill = best(30, [&](int i) { ekdraw_fill_screen(draw, colors[i & 1]); });
    report("full-screen fill", fill, plainFill, bytes);

    ekdraw_pen pen;
    pen.font = ekdraw_get_font(draw, "Courier", 10);
    pen.foreground = colors[0];
    pen.background = colors[1];
    const int cols = w / static_cast<int>(pen.font->width);
    const int rows = h / static_cast<int>(pen.font->height);
    std::string line;
    for (int i = 0; i < cols; i++)
        line += ekdraw_text_characters[i % std::strlen(ekdraw_text_characters)];
    double text = best(5, [&](int) {
        for (int r = 0; r < rows; r++) {
            ekep_point at = {0, static_cast<int32_t>(r * pen.font->height)};
            ekdraw_draw_text(draw, &pen, &at, line.c_str());
        }
    });
    /* The same text cells copied from a rendered screen. */
    const size_t textRowBytes = static_cast<size_t>(cols) * pen.font->width * draw->bytes_per_pixel;
    const int textLines = rows * static_cast<int>(pen.font->height);
    std::vector<uint8_t> rendered(static_cast<size_t>(draw->line_length) * h);
    std::memcpy(rendered.data(), fb, rendered.size());
    double plainText = best(30, [&](int) {
        for (int y = 0; y < textLines; y++) {
            size_t off = static_cast<size_t>(y) * draw->line_length;
            std::memcpy(fb + off, rendered.data() + off, textRowBytes);
        }
    });
    char what[64];
    std::snprintf(what, sizeof what, "text screen (%dx%d chars)", cols, rows);
    report(what, text, plainText, textRowBytes * textLines);

    double pixels = best(5, [&](int i) {
        ekep_point p;
        for (p.y = 0; p.y < h; p.y++)
            for (p.x = 0; p.x < w; p.x++)
                ekdraw_set_pixel(draw, colors[i & 1], &p);
    });
    report("pixel loop (set_pixel)", pixels, plainFill, bytes);
    std::printf("pixel loop: %.1f ns per pixel\n", pixels / (static_cast<double>(w) * h) * 1e9);

    ekdraw_free(draw);
    return 0;
}

} // namespace

int main(int, char **argv)
{
    return emudev::runOnEmulatedRoot(argv, NOTEVA_MAKE_ROOT, "/tmp/sdk-bench-", bench);
}
