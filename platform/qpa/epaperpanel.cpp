#include "epaperpanel.h"

#include "devroot.h"
#include "epdc_abi.h"

#include <QDebug>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
const char DevicePath[] = "/dev/fb0";
const uint32_t GrayscaleWaveform = 3;
} // namespace

EpaperPanel::EpaperPanel() = default;

EpaperPanel *EpaperPanel::instance()
{
    static EpaperPanel panel;
    return &panel;
}

bool EpaperPanel::open()
{
    if (m_tried)
        return !m_framebuffer.isNull();
    m_tried = true;
    char *path = devroot_path_dup(DevicePath);
    m_fd = path ? ::open(path, O_RDWR | O_CLOEXEC) : -1;
    free(path);
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    if (m_fd < 0 || ioctl(m_fd, FBIOGET_VSCREENINFO, &var) != 0) {
        qWarning() << "Unable to open framebuffer" << DevicePath;
        return false;
    }
    // 16-bit portrait, as the screen reports it.
    var.bits_per_pixel = 16;
    var.grayscale = 0;
    var.rotate = FB_ROTATE_CW;
    var.activate = FB_ACTIVATE_FORCE_EPDC;
    if (ioctl(m_fd, FBIOPUT_VSCREENINFO, &var) != 0 || ioctl(m_fd, FBIOGET_VSCREENINFO, &var) != 0
        || ioctl(m_fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        qWarning() << "Unable to set up framebuffer" << DevicePath;
        return false;
    }
    void *memory = mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (memory == MAP_FAILED) {
        qWarning() << "Unable to map framebuffer" << DevicePath;
        return false;
    }
    m_framebuffer = QImage(static_cast<uchar *>(memory), int(var.xres), int(var.yres), int(fix.line_length),
                           QImage::Format_RGB16);
    return true;
}

void EpaperPanel::show(const QImage &image, const QRegion &region, const QPoint &offset)
{
    if (!open())
        return;
    const QImage source = image.format() == QImage::Format_RGB16 ? image
                                                                 : image.convertToFormat(QImage::Format_RGB16);
    QRegion shown;
    for (const QRect &rect : region) {
        const QRect target = rect.translated(offset) & m_framebuffer.rect();
        const QRect from = target.translated(-offset) & source.rect();
        if (from.isEmpty())
            continue;
        const size_t bytes = size_t(from.width()) * 2;
        for (int y = 0; y < from.height(); ++y)
            std::memcpy(m_framebuffer.scanLine(target.y() + y) + target.x() * 2,
                        source.constScanLine(from.y() + y) + from.x() * 2, bytes);
        shown += target;
    }
    const QRect bounds = shown.boundingRect();
    if (bounds.isEmpty())
        return;
    mxcfb_update_data update{};
    update.update_region = {uint32_t(bounds.y()), uint32_t(bounds.x()), uint32_t(bounds.width()),
                            uint32_t(bounds.height())};
    update.waveform_mode = GrayscaleWaveform;
    update.update_mode = UPDATE_MODE_PARTIAL;
    update.update_marker = ++m_marker;
    update.temp = TEMP_USE_AMBIENT;
    // A refused update is not retried: the next flush sends its area again.
    ioctl(m_fd, MXCFB_SEND_UPDATE, &update);
}
