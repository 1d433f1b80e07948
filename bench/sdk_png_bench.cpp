/* PNG page display of the SDK against libpng alone: for the full 1404 x 1872 test pages in grey 8, RGB and
 * palette 16, the time to open, decode and draw the page turned onto the landscape framebuffer (as the bench
 * tools do) beside the time libpng needs just to decode the same file.
 *
 * Runs on the emulated device: with no NOTEVA_DEVICE_ROOT it makes a temporary root (with the pages of the
 * build directory), and it starts itself again with the emulator's ioctl library preloaded. */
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

/* Best of runs, in seconds: the least disturbed run on a shared machine. */
template <typename F> double best(int runs, F &&f)
{
    double t = 1e9;
    for (int i = 0; i < runs; i++) {
        double start = now();
        if (!f())
            return -1;
        t = std::min(t, now() - start);
    }
    return t;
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

/* The SDK: open, draw the whole page at rotation 90, close. */
bool drawPage(ekdraw *draw, const char *devicePath)
{
    epdoc doc = {};
    doc.opt.rotation_angle = 90;
    doc.opt.align_h = EPDOC_ALIGN_H_NONE;
    doc.opt.align_v = EPDOC_ALIGN_V_NONE;
    doc.opt.crop = {{0, 0}, {1404, 1872}};
    if (epdoc_open_png(&doc, devicePath) != 0)
        return false;
    const bool ok = doc.fbdraw(&doc, draw) == 0;
    doc.close(&doc);
    return ok;
}

int bench()
{
    ekdraw *draw = ekdraw_init(nullptr, nullptr);
    if (!draw)
        return 1;
    struct Page {
        const char *what;
        const char *path;
    } pages[] = {
        {"grey 8", "/usr/share/misc/page-0.png"},
        {"RGB", "/usr/share/misc/page-1.png"},
        {"palette 16", "/usr/share/misc/page-2.png"},
    };
    const int runs = 7;
    std::printf("full 1404 x 1872 pages drawn at rotation 90, best of %d runs\n", runs);
    int status = 0;
    for (const Page &page : pages) {
        char *file = devroot_path_dup(page.path);
        const double libpng = best(runs, [&] { return decodeOnly(file); });
        const double sdk = best(runs, [&] { return drawPage(draw, page.path); });
        std::free(file);
        if (libpng < 0 || sdk < 0) {
            std::fprintf(stderr, "%s: cannot read %s (build the page_pictures target)\n", page.what, page.path);
            status = 1;
            continue;
        }
        std::printf("%-12s sdk decode+draw %8.2f ms  libpng decode %8.2f ms  ratio %5.2f\n", page.what, sdk * 1e3,
                    libpng * 1e3, sdk / libpng);
    }
    ekdraw_set_rotation(draw, 0);
    ekdraw_free(draw);
    return status;
}

} // namespace

int main(int, char **argv)
{
    return emudev::runOnEmulatedRoot(argv, NOTEVA_MAKE_ROOT, "/tmp/sdk-png-bench-", bench, NOTEVA_BUILD_DIR);
}
