/* PNG page display of the SDK against libpng alone: for each full-screen test page (grey 8, RGB, palette 16,
 * grey 1, palette 256) the time to open, decode and draw the whole page, beside the time libpng needs just to
 * decode the same file, in the same run, the two taking turns. At rotation 90 the portrait pages are turned onto the landscape
 * framebuffer (as the bench tools show them); at rotation 0 the same pages turned to landscape beforehand
 * (untimed) land on it as they are. The figures are the program's own time: drawing writes framebuffer memory
 * and asks the emulator for nothing. "draw" is the difference, what the SDK adds to the decoder.
 *
 * Runs on the emulated device: with no NOTEVA_DEVICE_ROOT it makes a temporary root (with the pages of the
 * build directory), and it starts itself again with the emulator's ioctl library preloaded. Arguments, when
 * given, pick pages by name ("grey8", "rgb", "palette16", "grey1", "palette256"). */
#include "ekpng.h"

#include "devroot.h"
#include "emulated_device.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using emudev::now;

char **g_argv;

/* Best of runs of each of two jobs, in seconds, the two taking turns so that both see the same machine; false
 * when a job fails. */
template <typename F, typename G> bool bestOfTurns(int runs, F &&sdk, G &&plain, double *sdkTime, double *plainTime)
{
    *sdkTime = *plainTime = 1e9;
    for (int i = 0; i < runs; i++) {
        double start = now();
        if (!sdk())
            return false;
        *sdkTime = std::min(*sdkTime, now() - start);
        start = now();
        if (!plain())
            return false;
        *plainTime = std::min(*plainTime, now() - start);
    }
    return true;
}

/* libpng alone: every row of the file decoded into one buffer. */
bool decodeOnly(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_bytep row = nullptr;
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_read_info(png, info);
        row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
        const int height = static_cast<int>(png_get_image_height(png, info));
        for (int y = 0; y < height; y++)
            png_read_row(png, row, nullptr);
        ok = true;
    }
    std::free(row);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

/* Writes the picture at from turned by 90 degrees to to, in the same pixel layout and palette. */
bool writeTurned(const std::string &from, const std::string &to)
{
    FILE *in = std::fopen(from.c_str(), "rb");
    if (!in)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(in);
        return false;
    }
    png_init_io(png, in);
    png_read_info(png, info);
    png_set_packing(png);
    const int w = static_cast<int>(png_get_image_width(png, info));
    const int h = static_cast<int>(png_get_image_height(png, info));
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const int channels = png_get_channels(png, info);
    std::vector<png_color> palette;
    png_colorp entries = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &entries, &n))
        palette.assign(entries, entries + n);
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; y++)
        png_read_row(png, pixels.data() + static_cast<size_t>(y) * w * channels, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);

    FILE *out = std::fopen(to.c_str(), "wb");
    if (!out)
        return false;
    png_structp wpng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop winfo = png_create_info_struct(wpng);
    if (setjmp(png_jmpbuf(wpng))) {
        png_destroy_write_struct(&wpng, &winfo);
        std::fclose(out);
        return false;
    }
    png_init_io(wpng, out);
    png_set_IHDR(wpng, winfo, h, w, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(wpng, winfo, palette.data(), static_cast<int>(palette.size()));
    png_write_info(wpng, winfo);
    png_set_packing(wpng);
    std::vector<uint8_t> row(static_cast<size_t>(h) * channels);
    for (int y = 0; y < w; y++) {
        /* Turned row y is source column y, read from the bottom up. */
        for (int x = 0; x < h; x++)
            std::memcpy(&row[static_cast<size_t>(x) * channels],
                        &pixels[(static_cast<size_t>(h - 1 - x) * w + y) * channels], channels);
        png_write_row(wpng, row.data());
    }
    png_write_end(wpng, winfo);
    png_destroy_write_struct(&wpng, &winfo);
    return std::fclose(out) == 0;
}

/* The SDK: open, draw the whole page at the rotation, close. */
bool drawPage(ekdraw *draw, const char *devicePath, int rotation)
{
    epdoc doc = {};
    doc.opt.rotation_angle = rotation;
    doc.opt.align_h = EPDOC_ALIGN_H_NONE;
    doc.opt.align_v = EPDOC_ALIGN_V_NONE;
    doc.opt.crop = {{0, 0}, {1872, 1872}};
    if (epdoc_open_png(&doc, devicePath) != 0)
        return false;
    const bool ok = doc.fbdraw(&doc, draw) == 0;
    doc.close(&doc);
    return ok;
}

bool picked(const char *name)
{
    if (!g_argv[1])
        return true;
    for (char **a = g_argv + 1; *a; a++)
        if (std::strcmp(*a, name) == 0)
            return true;
    return false;
}

int bench()
{
    ekdraw *draw = ekdraw_init(nullptr, nullptr);
    if (!draw)
        return 1;
    struct Page {
        const char *name;
        const char *what;
        const char *path;
    } pages[] = {
        {"grey8", "grey 8", "/usr/share/misc/page-0.png"},
        {"rgb", "RGB", "/usr/share/misc/page-1.png"},
        {"palette16", "palette 16", "/usr/share/misc/page-2.png"},
        {"grey1", "grey 1", "/usr/share/misc/page-3.png"},
        {"palette256", "palette 256", "/usr/share/misc/page-4.png"},
    };
    const int runs = 9;
    std::printf("full-screen pages (1404 x 1872 at rotation 90, turned to 1872 x 1404 at rotation 0), "
                "best of %d runs, program's own time\n", runs);
    int status = 0;
    for (const Page &page : pages) {
        if (!picked(page.name))
            continue;
        for (int rotation : {0, 90}) {
            const std::string device = rotation == 90 ? page.path : std::string("/tmp/") + page.name + "-0.png";
            char *file = devroot_path_dup(device.c_str());
            if (rotation == 0) {
                char *portrait = devroot_path_dup(page.path);
                if (!writeTurned(portrait, file))
                    std::fprintf(stderr, "%s: cannot turn %s\n", page.what, page.path);
                std::free(portrait);
            }
            double sdk, libpng;
            const bool ok = bestOfTurns(
                runs, [&] { return drawPage(draw, device.c_str(), rotation); }, [&] { return decodeOnly(file); },
                &sdk, &libpng);
            std::free(file);
            if (!ok) {
                std::fprintf(stderr, "%s: cannot read %s (build the page_pictures target)\n", page.what,
                             device.c_str());
                status = 1;
                continue;
            }
            std::printf("%-12s rot %2d  sdk decode+draw %7.2f ms  libpng decode %7.2f ms  draw %6.2f ms  "
                        "ratio %5.2f\n",
                        page.what, rotation, sdk * 1e3, libpng * 1e3, (sdk - libpng) * 1e3, sdk / libpng);
        }
    }
    ekdraw_set_rotation(draw, 0);
    ekdraw_free(draw);
    return status;
}

} // namespace

int main(int, char **argv)
{
    g_argv = argv;
    return emudev::runOnEmulatedRoot(argv, NOTEVA_MAKE_ROOT, "/tmp/sdk-png-bench-", bench, NOTEVA_BUILD_DIR);
}
