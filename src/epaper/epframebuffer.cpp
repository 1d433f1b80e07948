#include "epaper/epframebuffer.h"

#include "devroot_qt.h"
#include "epdc_abi.h"

#include <QDebug>
#include <QMutexLocker>

#include <limits>
#include <sys/ioctl.h>

namespace {

const char DevicePath[] = "/dev/fb0";
const int MonoTemperature = 24;

// Markers count over the whole process, whoever sends.
quint32 nextUpdateMarker = 1;

} // namespace

EPFramebuffer::EPFramebuffer()
{
    initialize();
}

EPFramebuffer::~EPFramebuffer() = default;

EPFramebuffer *EPFramebuffer::instance()
{
    static EPFramebuffer framebuffer;
    return &framebuffer;
}

bool EPFramebuffer::initialize()
{
    const QString devicePath = QLatin1String(DevicePath);
    m_deviceFile.setFileName(DeviceRoot::path(devicePath));
    if (!m_deviceFile.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
        qWarning() << "Unable to open framebuffer" << devicePath;
        return false;
    }
    const int fd = m_deviceFile.handle();

    fb_fix_screeninfo fixedInfo{};
    fb_var_screeninfo varInfo{};
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fixedInfo) == -1) {
        qWarning() << "Unable to get fixed info from framebuffer";
        return false;
    }
    if (ioctl(fd, FBIOGET_VSCREENINFO, &varInfo) == -1) {
        qWarning() << "Unable to get variable info from framebuffer";
        return false;
    }

    const QLatin1String id(fixedInfo.id, int(qstrnlen(fixedInfo.id, sizeof fixedInfo.id)));
    if (id != QLatin1String(EPDC_FB_ID))
        qWarning() << "Framebuffer has wrong id:" << id;

    // 16-bit portrait, activated on the EPDC even when nothing else changed.
    varInfo.bits_per_pixel = 16;
    varInfo.grayscale = 0;
    varInfo.yoffset = 0;
    varInfo.activate = FB_ACTIVATE_FORCE_EPDC;
    varInfo.rotate = FB_ROTATE_CW;
    if (ioctl(fd, FBIOPUT_VSCREENINFO, &varInfo) == -1) {
        qWarning() << "Unable to activate EPDC";
        return false;
    }

    // The driver decides the real geometry of the new mode.
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fixedInfo) == -1) {
        qWarning() << "Unable to get fixed info from framebuffer";
        return false;
    }
    if (ioctl(fd, FBIOGET_VSCREENINFO, &varInfo) == -1) {
        qWarning() << "Unable to get variable info from framebuffer";
        return false;
    }

    uchar *memory = m_deviceFile.map(0, fixedInfo.smem_len);
    if (!memory) {
        qWarning() << "Unable to map framebuffer" << m_deviceFile.errorString();
        return false;
    }
    framebufferImage = QImage(memory, int(varInfo.xres), int(varInfo.yres), int(fixedInfo.line_length),
                              QImage::Format_RGB16);
    qDebug() << "Framebuffer initialized:" << framebufferImage << fixedInfo.smem_len;
    return true;
}

qint64 EPFramebuffer::timeSinceLastUpdate() const
{
    QMutexLocker locker(&m_timerLock);
    if (!m_lastUpdateTimer.isValid())
        return std::numeric_limits<qint64>::max();
    return m_lastUpdateTimer.elapsed();
}

void EPFramebuffer::clearScreen()
{
    framebufferImage.fill(Qt::white);
    sendUpdate(framebufferImage.rect(), Initialize, FullUpdate, true);
}

void EPFramebuffer::sendUpdate(QRect rect, WaveformMode waveform, UpdateMode mode, bool sync)
{
    int flags = 0;
    if (mode == FullUpdate)
        flags |= CompleteRefresh;
    if (sync)
        flags |= Synchronous;
    sendUpdate(rect, waveform, flags);
}

void EPFramebuffer::sendUpdate(QRect rect, WaveformMode waveform, int flags)
{
    // intersected() would turn a negative-size rectangle around; such a request means nothing.
    const QRect region = rect.isEmpty() ? QRect() : rect.intersected(framebufferImage.rect());
    if (region.isEmpty())
        return;

    mxcfb_update_data update{};
    update.update_region.top = uint32_t(region.y());
    update.update_region.left = uint32_t(region.x());
    update.update_region.width = uint32_t(region.width());
    update.update_region.height = uint32_t(region.height());
    update.waveform_mode = uint32_t(waveform);
    update.update_mode = (flags & CompleteRefresh) ? UPDATE_MODE_FULL : UPDATE_MODE_PARTIAL;
    update.update_marker = nextUpdateMarker++;
    m_lastUpdateMarker = update.update_marker;
    // Mono is driven at a fixed temperature; everything else uses the panel's ambient reading.
    update.temp = waveform == Mono ? MonoTemperature : TEMP_USE_AMBIENT;
    update.flags = 0;

    // A refused update is not retried: the next frame sends the area again.
    ioctl(m_deviceFile.handle(), MXCFB_SEND_UPDATE, &update);

    if (flags & Synchronous)
        waitForLastUpdate();

    QMutexLocker locker(&m_timerLock);
    m_lastUpdateTimer.restart();
}

void EPFramebuffer::waitForLastUpdate()
{
    mxcfb_update_marker_data marker{};
    marker.update_marker = m_lastUpdateMarker;
    marker.collision_test = 0;
    ioctl(m_deviceFile.handle(), MXCFB_WAIT_FOR_UPDATE_COMPLETE, &marker);
}
