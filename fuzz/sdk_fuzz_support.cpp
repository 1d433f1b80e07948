#include "sdk_fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "devroot.h"
#include "eksdk_private.h"

namespace {

std::string g_folder;

/* The folder holds only the files the targets wrote. */
void removeFolder()
{
    if (DIR *dir = opendir(g_folder.c_str())) {
        while (const dirent *entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlink((g_folder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    rmdir(g_folder.c_str());
}

/* Wide enough that a write well outside the mapping faults instead of landing in other memory. */
const size_t fence = 256u << 20;

} // namespace

const char *fuzz_temp_path(const char *name)
{
    if (g_folder.empty()) {
        /* The SDK maps absolute paths into a device root when one is set; these files are the host's. */
        unsetenv(DEVROOT_ENV);
        /* In memory where there is a memory file system: a file rewritten for every input must not wait for
         * a disk. */
        char folder[] = "/dev/shm/noteva-fuzz-XXXXXX";
        char fallback[] = "/tmp/noteva-fuzz-XXXXXX";
        const char *made = mkdtemp(folder);
        if (!made)
            made = mkdtemp(fallback);
        if (!made) {
            perror("mkdtemp");
            abort();
        }
        g_folder = made;
        atexit(removeFolder);
    }
    char *path = strdup((g_folder + "/" + name).c_str());
    if (!path)
        abort();
    return path;
}

int fuzz_write_file(const char *path, const uint8_t *data, size_t size)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && done == size ? 0 : -1;
}

ekdraw *fuzz_framebuffer(int xres, int yres, int bits_per_pixel, ekconfig *config)
{
    ekdraw *draw = static_cast<ekdraw *>(calloc(1, sizeof *draw));
    if (!draw)
        abort();
    /* The emulated panel's layout: lines padded to 32 pixels, the memory a few lines longer than the screen. */
    draw->fd = -1;
    draw->config = config;
    draw->vinfo.xres = static_cast<unsigned>(xres);
    draw->vinfo.yres = static_cast<unsigned>(yres);
    draw->vinfo.xres_virtual = (static_cast<unsigned>(xres) + 31) & ~31u;
    draw->vinfo.yres_virtual = static_cast<unsigned>(yres);
    draw->vinfo.bits_per_pixel = static_cast<unsigned>(bits_per_pixel);
    draw->finfo.line_length = draw->vinfo.xres_virtual * static_cast<unsigned>(bits_per_pixel / 8);
    draw->finfo.smem_len = draw->finfo.line_length * (static_cast<unsigned>(yres) + 4);
    strcpy(draw->finfo.id, "mxc_epdc_fb");

    void *area = mmap(NULL, fence + draw->finfo.smem_len + fence, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED || mprotect(static_cast<uint8_t *>(area) + fence, draw->finfo.smem_len,
                                       PROT_READ | PROT_WRITE) != 0) {
        perror("framebuffer memory");
        abort();
    }
    draw->fbuf = static_cast<uint8_t *>(area) + fence;
    if (ekdraw_setup(draw) < 0) {
        fuzz_framebuffer_free(draw);
        return NULL;
    }
    return draw;
}

void fuzz_framebuffer_free(ekdraw *draw)
{
    munmap(draw->fbuf - fence, fence + draw->finfo.smem_len + fence);
    ekconfig_free(draw->config);
    free(draw);
}
