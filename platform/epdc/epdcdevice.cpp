/*
 * Opens and maps the framebuffer, then turns screen rectangles into update requests for its
 * driver. Drawing and showing are separate steps: pixels go into the memory behind image(), then
 * sendUpdate() names the area to show, and the marker it returns is what waitForUpdate() takes.
 * All of this depends on a successful open(), which fills the pointer, screen rectangle and row
 * length that the other methods read.
 */
#include "epdcdevice.h"

#include "devroot_qt.h"
#include "epdc_abi.h"

#include <QDebug>

#include <atomic>
#include <sys/ioctl.h>

namespace {

const char DevicePath[] = "/dev/fb0";
const int MonoTemperature = 24;

// Markers count over the whole process, whoever sends: the driver tells updates apart by them alone.
std::atomic<quint32> nextMarker{1};

// Either request failing makes the whole result unusable, because open() needs the memory size and
// row length from the fixed part and the resolution from the variable part.
bool readScreenInfo(int fd, fb_fix_screeninfo &fixedInfo, fb_var_screeninfo &varInfo)
{
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fixedInfo) == -1) {
        qWarning() << "Unable to get fixed info from framebuffer";
        return false;
    }
    if (ioctl(fd, FBIOGET_VSCREENINFO, &varInfo) == -1) {
        qWarning() << "Unable to get variable info from framebuffer";
        return false;
    }
    return true;
}

void checkId(const fb_fix_screeninfo &fixedInfo)
{
    // The id is a fixed-size array that need not end in a NUL, so the length is bounded by the
    // array's size.
    const QLatin1String id(fixedInfo.id, int(qstrnlen(fixedInfo.id, sizeof fixedInfo.id)));
    if (id != QLatin1String(EPDC_FB_ID))
        qWarning() << "Framebuffer has wrong id:" << id;
}

// 16-bit portrait on the unpanned frame, activated on the EPDC even when nothing else changed.
bool setMode(int fd, fb_var_screeninfo varInfo)
{
    // Fields not set here keep the values just read from the driver. The record is a by-value
    // copy, so the caller's own stays as it was and has to be read again after the switch.
    varInfo.bits_per_pixel = 16;
    varInfo.grayscale = 0;
    varInfo.xoffset = 0;
    varInfo.yoffset = 0;
    varInfo.activate = FB_ACTIVATE_FORCE_EPDC;
    varInfo.rotate = FB_ROTATE_CW;
    if (ioctl(fd, FBIOPUT_VSCREENINFO, &varInfo) == -1) {
        qWarning() << "Unable to activate EPDC";
        return false;
    }
    return true;
}

} // namespace

bool EpdcDevice::open()
{
    const QString devicePath = QLatin1String(DevicePath);
    m_file.setFileName(DeviceRoot::path(devicePath));
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
        qWarning() << "Unable to open framebuffer" << devicePath;
        return false;
    }
    const int fd = m_file.handle();
    fb_fix_screeninfo fixedInfo{};
    fb_var_screeninfo varInfo{};
    if (!readScreenInfo(fd, fixedInfo, varInfo))
        return false;
    checkId(fixedInfo);
    // The driver decides the real geometry of the new mode.
    if (!setMode(fd, varInfo) || !readScreenInfo(fd, fixedInfo, varInfo))
        return false;
    // The mapping belongs to m_file and goes away with it, so images over this memory must not
    // outlive the device object.
    uchar *memory = m_file.map(0, fixedInfo.smem_len);
    if (!memory) {
        qWarning() << "Unable to map framebuffer" << m_file.errorString();
        return false;
    }
    // Stored only after each step has succeeded, so a first open() that fails leaves isOpen()
    // false and the rectangle empty.
    m_memory = memory;
    m_rect = QRect(0, 0, int(varInfo.xres), int(varInfo.yres));
    m_lineLength = int(fixedInfo.line_length);
    m_mappedBytes = fixedInfo.smem_len;
    return true;
}

QImage EpdcDevice::image() const
{
    if (!m_memory)
        return QImage();
    // The format matches the 16 bits per pixel set in setMode(). The row length is passed
    // explicitly because rows may be padded: 1404 pixels need 2808 bytes, but the driver may use
    // more.
    return QImage(m_memory, m_rect.width(), m_rect.height(), m_lineLength, QImage::Format_RGB16);
}

quint32 EpdcDevice::sendUpdate(const QRect &region, Waveform waveform, bool full) const
{
    // intersected() would turn a negative-size rectangle around; such a request means nothing.
    const QRect shown = region.isEmpty() ? QRect() : region.intersected(m_rect);
    // Before a successful open() the screen rectangle is empty, so this also keeps requests from
    // going to an unopened file.
    if (shown.isEmpty())
        return 0;

    mxcfb_update_data update{};
    update.update_region.top = uint32_t(shown.y());
    update.update_region.left = uint32_t(shown.x());
    update.update_region.width = uint32_t(shown.width());
    update.update_region.height = uint32_t(shown.height());
    update.waveform_mode = waveform;
    update.update_mode = full ? UPDATE_MODE_FULL : UPDATE_MODE_PARTIAL;
    // The atomic increment gives callers on different threads different markers; the first one is
    // 1.
    update.update_marker = nextMarker++;
    // Mono is driven at a fixed temperature; everything else uses the panel's ambient reading.
    update.temp = waveform == Mono ? MonoTemperature : TEMP_USE_AMBIENT;
    update.flags = 0;
    ioctl(m_file.handle(), MXCFB_SEND_UPDATE, &update);
    return update.update_marker;
}

void EpdcDevice::waitForUpdate(quint32 marker) const
{
    mxcfb_update_marker_data data{};
    data.update_marker = marker;
    data.collision_test = 0;
    ioctl(m_file.handle(), MXCFB_WAIT_FOR_UPDATE_COMPLETE, &data);
}
