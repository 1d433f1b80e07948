/* PNG page display of the SDK against libpng alone: for the full 1404 x 1872 test pages in grey 8, RGB and
 * palette 16, the time to open, decode and draw the page turned onto the landscape framebuffer (as the bench
 * tools do) beside the time libpng needs just to decode the same file.
 *
 * Runs on the emulated device: with no NOTEVA_DEVICE_ROOT it makes a temporary root (with the pages of the
 * build directory), and it starts itself again with the emulator's ioctl library preloaded. */
#include "ekpng.h"

#include "devroot.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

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

std::string quote(const std::string &s)
{
    return "'" + s + "'";
}

} // namespace

int main(int, char **argv)
{
    const char *preload = getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, EMULATOR_IOCTL_LIB))
        return bench();

    std::string root;
    if (!getenv("NOTEVA_DEVICE_ROOT") || !*getenv("NOTEVA_DEVICE_ROOT")) {
        char tmpl[] = "/tmp/sdk-png-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            return 1;
        root = tmpl;
        setenv("NOTEVA_BUILD_DIR", NOTEVA_BUILD_DIR, 0);
        if (std::system((quote(NOTEVA_MAKE_ROOT) + " " + quote(root)).c_str()) != 0)
            return 1;
        setenv("NOTEVA_DEVICE_ROOT", root.c_str(), 1);
    }
    pid_t pid = fork();
    if (pid == 0) {
        setenv("LD_PRELOAD", EMULATOR_IOCTL_LIB, 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!root.empty() && std::system(("rm -rf " + quote(root)).c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", root.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
