/*
 * Copies flushed window pixels into the mapped framebuffer, then sends one update over the
 * bounding box of the copied rectangles.
 */
#include "epaperpanel.h"

#include <cstring>

EpaperPanel::EpaperPanel() = default;

EpaperPanel *EpaperPanel::instance()
{
    static EpaperPanel panel;
    return &panel;
}

bool EpaperPanel::open()
{
    if (!m_tried) {
        // Set before the attempt, so a failed open is not tried again on later flushes.
        m_tried = true;
        if (m_device.open())
            m_framebuffer = m_device.image();
    }
    return !m_framebuffer.isNull();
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
        // Clipped on the screen, then moved back to window coordinates: with offset (1400, 0) on a
        // 1404-pixel-wide framebuffer, a 10x10 rectangle at the window's origin copies only its
        // left 4 columns.
        const QRect from = target.translated(-offset) & source.rect();
        if (from.isEmpty())
            continue;
        // Both images are RGB16, two bytes per pixel.
        const size_t bytes = size_t(from.width()) * 2;
        for (int y = 0; y < from.height(); ++y)
            std::memcpy(m_framebuffer.scanLine(target.y() + y) + target.x() * 2,
                        source.constScanLine(from.y() + y) + from.x() * 2, bytes);
        shown += target;
    }
    // A refused update is not retried: the next flush sends its area again.
    m_device.sendUpdate(shown.boundingRect(), EpdcDevice::Grayscale, false);
}
